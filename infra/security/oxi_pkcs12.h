/*
 * oxi_pkcs12.h
 *    The PKCS#12 functions of libcrypto used by the wallet, bound when the OpenSSL back end loads
 *    the library.
 */
#ifndef OXI_PKCS12_H
#define OXI_PKCS12_H

#include "io/oxi_device.h"
#include "oxi_types.h"
#include "security/oxi_encrypt.h"

COD_EXTERN_C_BEGIN

/* (field, name it is bound from), in table order; the stack entries use the generic stack calls. */
#define OXI_PKCS_SYMS(X)                                                                                  \
    X(i2d_PKCS12_bio, "i2d_PKCS12_bio") X(PKCS12_free, "PKCS12_free") X(PKCS12_init, "PKCS12_init")       \
    X(PKCS12_set_mac, "PKCS12_set_mac") X(PKCS12_verify_mac, "PKCS12_verify_mac")                         \
    X(d2i_PKCS12_bio, "d2i_PKCS12_bio") X(PKCS12_add_safe, "PKCS12_add_safe")                             \
    X(PKCS12_pack_authsafes, "PKCS12_pack_authsafes") X(PKCS7_free, "PKCS7_free")                         \
    X(PKCS12_SAFEBAG_new, "PKCS12_SAFEBAG_new") X(PKCS12_SAFEBAG_free, "PKCS12_SAFEBAG_free")             \
    X(PKCS12_BAGS_new, "PKCS12_BAGS_new") X(OBJ_nid2obj, "OBJ_nid2obj")                                   \
    X(ASN1_OCTET_STRING_new, "ASN1_OCTET_STRING_new") X(ASN1_OCTET_STRING_free, "ASN1_OCTET_STRING_free") \
    X(PKCS12_BAGS_free, "PKCS12_BAGS_free") X(ASN1_OCTET_STRING_set, "ASN1_OCTET_STRING_set")             \
    X(ASN1_TYPE_new, "ASN1_TYPE_new") X(ASN1_TYPE_set, "ASN1_TYPE_set")                                   \
    X(PKCS12_SAFEBAG_get_nid, "PKCS12_SAFEBAG_get_nid")                                                   \
    X(PKCS12_unpack_authsafes, "PKCS12_unpack_authsafes")                                                 \
    X(PKCS12_unpack_p7encdata, "PKCS12_unpack_p7encdata") X(OBJ_obj2nid, "OBJ_obj2nid")                   \
    X(sk_PKCS7_num, "OPENSSL_sk_num") X(sk_PKCS7_value, "OPENSSL_sk_value")                               \
    X(sk_PKCS7_pop_free, "OPENSSL_sk_pop_free") X(sk_PKCS12_SAFEBAG_new_null, "OPENSSL_sk_new_null")      \
    X(sk_PKCS12_SAFEBAG_free, "OPENSSL_sk_free") X(sk_PKCS12_SAFEBAG_push, "OPENSSL_sk_push")             \
    X(sk_PKCS12_SAFEBAG_num, "OPENSSL_sk_num") X(sk_PKCS12_SAFEBAG_value, "OPENSSL_sk_value")             \
    X(sk_PKCS12_SAFEBAG_pop_free, "OPENSSL_sk_pop_free")

#define OXI_PKCS_SLOT(field, name) CodPointer field;

typedef struct StPkcsCallBackSet {
    OXI_PKCS_SYMS(OXI_PKCS_SLOT)
    CodUint32 cryptoVersion;
} PkcsCallBackSet;

OXI_EXPORT extern PkcsCallBackSet gPkcsCbSet;

/*
 * Records the version; for a 1.1.1 library binds every name (the first missing one: error 511).
 * A 3.x library is bound when it has every name (else the wallet stays unavailable); an older
 * one binds nothing. Succeeds but for a 1.1.1 library that lacks a name.
 */
OXI_EXPORT CodResult oxiLibPkcsGetSyms(CodPointer handle, CodUint32 cryptoVersion);

/* The wallet file's size on the distributed file system, and the buffer of its I/O. */
#define OXI_PKCS12_BUF_SIZE 1048576u

/* The library's PKCS#12 record; only the library reads it. */
typedef struct StOxiPkcs12 OxiPkcs12;

/* The user data of a wallet file's I/O channel. */
typedef struct StPkcs12FileCtrl {
    DeviceType type;
    CodBool isCached;
    CodInt32 handle;
    CodUint32 currOffset;
    CodUint8* buf; /* OXI_PKCS12_BUF_SIZE bytes, 512-byte aligned */
} Pkcs12FileCtrl;

/* Channel callbacks (the channel's user data is a Pkcs12FileCtrl): bytes moved, or -1. */
OXI_EXPORT CodInt32 pkcs12ReadFsCallBack(CodPointer bio, CodChar* buf, CodInt32 size);
OXI_EXPORT CodInt32 pkcs12ReadQfsCallBack(CodPointer bio, CodChar* buf, CodInt32 size);
OXI_EXPORT CodInt32 pkcs12WriteFsCallBack(CodPointer bio, const CodChar* buf, CodInt32 size);
OXI_EXPORT CodInt32 pkcs12WriteQfsCallBack(CodPointer bio, const CodChar* buf, CodInt32 size);

/* By DeviceType; entry 0 is empty. */
OXI_EXPORT extern CodInt32 (*const gPkcs12ReadCallback[DEVICE_COUNT])(CodPointer, CodChar*, CodInt32);
OXI_EXPORT extern CodInt32 (*const gPkcs12WriteCallback[DEVICE_COUNT])(CodPointer, const CodChar*, CodInt32);

/* ENCRYPT_ALGO_AES_256 gives NID 427; any other algorithm -1 (nothing recorded). */
OXI_EXPORT CodResult pkcs12GetEncrAlgNid(EncrAlgo algo, CodInt32* nid);

/*
 * The wallet file path holds one secret under AES-256-CBC in a PKCS#12 file whose MAC and cipher
 * take the password (2048 iterations each). A path starting with "+" is on the distributed file
 * system (a 1048576-byte file). Errors: 621 writing, 622 reading or a wrong password ("verify p12
 * password failed"), 4 for content other than one secret, 618 for a crypto library older than
 * 1.1.1. A wrong password or failure leaves the file and *p12 as they were.
 */
/* A new, empty wallet; the file must not exist. */
OXI_EXPORT CodResult oxiP12CreateNewFile(const CodChar* pass, CodUint32 passLen, const CodChar* filePath);
/* Reads the wallet and checks its password; *p12 is the caller's to free. */
OXI_EXPORT CodResult oxiP12LoadPkcs12(const CodChar* pass, CodUint32 passLen, const CodChar* path, OxiPkcs12** p12);
OXI_EXPORT CodResult oxiP12VerifyMac(OxiPkcs12* p12, const CodChar* pass, CodUint32 passLen);
/*
 * Replaces the wallet's content by the secret: the password must match *p12; the file is
 * replaced whole (written beside it, synced, renamed over it); *p12 then holds the new content.
 */
OXI_EXPORT CodResult oxiP12SaveSecret(const CodChar* pass, CodUint32 passLen, const CodChar* path,
                                      const CodUint8* secret, CodUint32 sLen, EncrAlgo algo, OxiPkcs12** p12);
/* Copies the secret of sLen bytes; *loadCnt counts secrets read (0 for an empty wallet). */
OXI_EXPORT CodResult oxiP12LoadSecret(OxiPkcs12* p12, const CodChar* pass, CodUint32 passLen, CodUint8* secret,
                                      CodUint32 sLen, CodUint32* loadCnt);
/* Null is ignored. */
OXI_EXPORT void oxiP12FreePkcs12(OxiPkcs12* p12);

COD_EXTERN_C_END

#endif /* OXI_PKCS12_H */
