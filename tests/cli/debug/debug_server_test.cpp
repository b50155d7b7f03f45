// The PL debugger client against zortestd at the newest protocol version.
#include "cli/debug/debug_server_tests.h"

std::vector<std::string> debugServerOptions()
{
    return {};
}
