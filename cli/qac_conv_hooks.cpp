/*
 * qac_conv_hooks.cpp
 *    Weak stand-ins for the LOB, execute and cursor calls of the conversions and parameter
 *    encoders while their own files are not in the tree: each fails with error 4 naming what is
 *    missing, and the real definition replaces it. The whole file goes once those files are in.
 */
#include "error/oxi_cmm_errors.h"
#include "qac_conv_internal.h"
#include "qac_handle_internal.h"
#include "qac_param_internal.h"

#define QAC_WEAK __attribute__((weak))

extern "C" {

QAC_WEAK QacResult qacLobDecodeColumn(QacConnection*, const CodUint8*, CodUint32, CodUint8, QacLobLocator*)
{
    return qacNotAvailable("lob column decoding");
}

QAC_WEAK QacResult qacLobRead(QacHandle, QacLobLocator*, CodUint64*, QacPointer, CodUint64)
{
    return qacNotAvailable("lob read");
}

QAC_WEAK CodBool qacLobReadIsEof(QacHandle, QacLobLocator*)
{
    return COD_TRUE;
}

QAC_WEAK QacResult qacLobGetLength(QacHandle, QacLobLocator*, CodUint64*)
{
    return qacNotAvailable("lob length");
}

QAC_WEAK QacResult qacLobDoFreeTemporary(QacConnection*, QacLobLocator*)
{
    return qacNotAvailable("temporary lob");
}

QAC_WEAK void qacLobFreeCache(QacEnv* env, QacCache* cache)
{
    if (cache->buf != nullptr) {
        qacFree(env, cache->buf);
    }
    cache->buf = nullptr;
    cache->bufSize = 0;
    cache->len = 0;
    cache->readPos = 0;
}

QAC_WEAK QacResult qacLobImplicitUpload(QacConnection*, CodUint8, const CodUint8*, CodUint32, QacLobLocator** out)
{
    *out = nullptr;
    return qacNotAvailable("implicit lob upload");
}

QAC_WEAK QacResult qacFetchCursor(QacStatement*)
{
    return qacNotAvailable("fetch cursor");
}

QAC_WEAK QacResult qacCheckUdtColumn(QacStatement*)
{
    return qacNotAvailable("udt column check");
}

QAC_WEAK QacResult qacRequestExecute(QacStatement*, CsPacket*, CsPacket*, CodBool, CodBool)
{
    return qacNotAvailable("execute request");
}

}  // extern "C"
