// The PL debugger client against zortestd that allows no protocol version from 8 on: the older
// request and answer layouts, and the client's CMD_MORE_DATA pulls.
#include "cli/debug/debug_server_tests.h"

std::vector<std::string> debugServerOptions()
{
    return {"--max-version", "0x1000007"};
}

TEST_F(DebugServerTest, ConnectionUsesTheOlderLayout)
{
    EXPECT_LT(conn_->connVer, static_cast<CodUint32>(CONN_VER_8));
}
