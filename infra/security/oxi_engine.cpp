/*
 * oxi_engine.cpp
 *    The process-wide operation table and its wrappers.
 *
 * The wrappers pass their arguments to the slot unchanged. An empty slot (no engine initialised
 * yet) records error 512 and gives the operation's failure result rather than a call through null.
 */
#include "security/oxi_engine.h"

#include <cstddef>

#include "error/oxi_error_base.h"

static_assert(offsetof(SecurityCallBackSet, loaded) == OXI_SECURITY_SLOT_COUNT * sizeof(void*),
              "56 slots come before the state bytes");
static_assert(offsetof(SecurityCallBackSet, evpEncodeBlock) == 31 * sizeof(void*), "slot 31");
static_assert(offsetof(SecurityCallBackSet, md5Init) == 33 * sizeof(void*), "slot 33");
static_assert(offsetof(SecurityCallBackSet, checkUsage) == 55 * sizeof(void*), "slot 55");

SecurityCallBackSet gSecurityCbSet;

namespace {

template <typename Slot>
bool slotReady(Slot slot)
{
    if (slot != nullptr) {
        return true;
    }
    COD_RAISE(ERR_CMM_INIT_LIB_FAILED, "failed to init dynamic library %s", "crypto");
    return false;
}

}  // namespace

CodInt32 oxiEvpEncodeBlock(CodUint8* t, const CodUint8* f, CodInt32 dlen)
{
    return slotReady(gSecurityCbSet.evpEncodeBlock) ? gSecurityCbSet.evpEncodeBlock(t, f, dlen) : -1;
}

CodInt32 oxiEvpDecodeBlock(CodUint8* t, const CodUint8* f, CodInt32 dlen)
{
    return slotReady(gSecurityCbSet.evpDecodeBlock) ? gSecurityCbSet.evpDecodeBlock(t, f, dlen) : -1;
}

CodInt32 oxiMd5Init(OXI_MD5_CTX c)
{
    return slotReady(gSecurityCbSet.md5Init) ? gSecurityCbSet.md5Init(c) : 0;
}

CodInt32 oxiMd5Update(OXI_MD5_CTX c, const void* data, CodSize len)
{
    return slotReady(gSecurityCbSet.md5Update) ? gSecurityCbSet.md5Update(c, data, len) : 0;
}

CodInt32 oxiMd5Final(CodUint8* md, OXI_MD5_CTX c)
{
    return slotReady(gSecurityCbSet.md5Final) ? gSecurityCbSet.md5Final(md, c) : 0;
}
