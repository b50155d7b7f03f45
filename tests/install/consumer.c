/* A C program built through pkg-config against an installed tree alone. */
#include <stdio.h>
#include <string.h>

#include "oxi_inc.h"
#include "utils/oxi_crc32.h"

int main(void)
{
    crcInit();
    if (strcmp(oxiGetVersion(), OXI_VERSION) != 0 || codCrc32("123456789", 9) != 0xE3069283u) {
        fprintf(stderr, "consumer.c: unexpected answer from libzor_infra\n");
        return 1;
    }
    puts("c consumer ok");
    return 0;
}
