/*
 * oxi_selftest.h
 *    The self test of the loaded security engine, keys derived from texts, and the SM2 signature
 *    of a set of files.
 *
 * The file-signing key is the HMAC-SM3 key of key derivation and of the file digest, and the
 * signer id of file signatures: stored keys and signatures depend on it. Its value comes from
 * the environment variable ZORDB_FILE_SIGN_KEY (1 to 64 bytes), read once at first use; without
 * it a built-in 18-byte key is used.
 */
#ifndef OXI_SELFTEST_H
#define OXI_SELFTEST_H

#include "collection/oxi_array.h"
#include "oxi_types.h"

COD_EXTERN_C_BEGIN

#define OXI_FILE_SIGN_KEY_ENV "ZORDB_FILE_SIGN_KEY"
#define OXI_FILE_SIGN_KEY_MAX 64

/*
 * Random bits, SM2 encryption, an SM3 known answer and SM4-CBC on the loaded engine, in that
 * order up to the first failure, each logged at INFO. 0 when all pass; else -1 with 601 naming
 * the failed test (or the random source's error).
 */
OXI_EXPORT CodResult oxiSecurityLoadPostCheck(void);
/* Zero and one bits of len bytes, each frequency being its count over len * 8. */
OXI_EXPORT void oxiGetRandomFrequency(const CodUint8* bytes, CodUint32 len, CodInt32* zeroCount,
                                      CodFloat* zeroFrequency, CodInt32* oneCount, CodFloat* oneFrequency);
/*
 * 64 upper-case hexadecimal characters and a NUL into result: HMAC-SM3 under the file-signing key
 * of the text fed 50 times. 618 when no engine is loaded.
 */
OXI_EXPORT CodResult oxiShuffleEncryptKey(const CodChar* source, CodChar* result);
/* AES-128-CTR under the key derived from key; the output is as long as the input. */
OXI_EXPORT CodResult oxiEncryptAes128WithShuffleKey(const CodUint8* plain, CodUint32 plainLen, const CodChar* key,
                                                    CodUint8* out, CodUint32* outLen);
OXI_EXPORT CodResult oxiDecryptAes128WithShuffleKey(const CodUint8* cipher, CodUint32 cipherLen, const CodChar* key,
                                                    CodUint8* plain, CodUint32* plainLen);
/*
 * HMAC-SM3 under the file-signing key of the contents of the files (NUL-terminated paths) in
 * order, read through workBuf in pieces of bufSize bytes: 64 upper-case hexadecimal characters
 * and a NUL into result, *resultLen 64. A file shorter than when it was opened: 618.
 */
OXI_EXPORT CodResult oxiCalcFilesHmac(ObjectArray* files, CodUint8* workBuf, CodUint32 bufSize, CodChar* result,
                                      CodUint32* resultLen);
/* The SM2 signature (hexadecimal DER) of the files' digest; *sigLen: room on entry, length on return. */
OXI_EXPORT CodResult oxiSignFilesSm2(ObjectArray* files, CodUint8* workBuf, CodUint32 bufSize,
                                     const CodText* privateKey, CodChar* signature, CodUint32* sigLen);
/* 0 when signature is the files' signature under pubKey; else the engine's error. */
OXI_EXPORT CodResult oxiVerifyFilesSm2(ObjectArray* files, CodUint8* workBuf, CodUint32 bufSize,
                                       const CodText* pubKey, const CodText* signature);

COD_EXTERN_C_END

#endif /* OXI_SELFTEST_H */
