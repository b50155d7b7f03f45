// A C++ program built through find_package(zor) against an installed tree alone: it links the
// client library, which brings the infrastructure library with it.
#include <cstdio>
#include <cstring>
#include <string>

#include "oxi_inc.h"
#include "qacli.h"
#include "utils/oxi_crc32.h"

int main()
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
    std::puts("c++ consumer ok");
    return 0;
}
