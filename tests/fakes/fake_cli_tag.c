/*
 * A stand-in of the client library's build-tag entry, preloaded ahead of libzorcli so that a
 * program sees another build's library. FAKE_TAG_UPPER gives this build's tag in upper case,
 * otherwise FAKE_TAG is returned.
 */
#include <ctype.h>

#include "oxi_inc.h"

const char* qacGetVersion(void)
{
#ifdef FAKE_TAG_UPPER
    static char tag[sizeof(OXI_VERSION)];
    for (unsigned i = 0; i < sizeof(OXI_VERSION); i++) {
        tag[i] = (char)toupper((unsigned char)OXI_VERSION[i]);
    }
    return tag;
#else
    return FAKE_TAG;
#endif
}
