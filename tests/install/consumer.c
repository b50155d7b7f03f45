/* A C program built through pkg-config against an installed tree alone. Argument: host:port. */
#include <stdio.h>
#include <string.h>

#include "fetch_row.h"
#include "oxi_inc.h"
#include "utils/oxi_crc32.h"

int main(int argc, char** argv)
{
    crcInit();
    if (strcmp(oxiGetVersion(), OXI_VERSION) != 0 || codCrc32("123456789", 9) != 0xE3069283u) {
        fprintf(stderr, "consumer.c: unexpected answer from libzor_infra\n");
        return 1;
    }
    if (argc != 2) {
        fprintf(stderr, "usage: consumer_c host:port\n");
        return 2;
    }
    return fetchRow("c consumer", argv[1]);
}
