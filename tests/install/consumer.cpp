// A C++ program built through find_package(zor) against an installed tree alone: it links the
// client library, which brings the infrastructure library with it. Argument: host:port.
#include <cstdio>
#include <cstring>
#include <string>

#include "fetch_row.h"
#include "oxi_inc.h"
#include "utils/oxi_crc32.h"

int main(int argc, char** argv)
{
    crcInit();
    const std::string check = "123456789";
    if (codCrc32(check.data(), check.size()) != 0xE3069283u) {
        std::fprintf(stderr, "consumer.cpp: unexpected CRC-32C from libzor_infra\n");
        return 1;
    }
    if (qacGetVersion() == nullptr || std::strlen(qacGetVersion()) == 0) {
        std::fprintf(stderr, "consumer.cpp: no version text from libzorcli\n");
        return 1;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: consumer_cpp host:port\n");
        return 2;
    }
    return fetchRow("c++ consumer", argv[1]);
}
