/*
 * oxi_pkcs12.h
 *    The PKCS#12 functions of libcrypto used by the wallet, bound when the OpenSSL back end loads
 *    the library.
 */
#ifndef OXI_PKCS12_H
#define OXI_PKCS12_H

#include "oxi_types.h"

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
 * Records the version; for a 1.1.1 library binds every name (the first missing one: error 511),
 * for any other version binds nothing and succeeds.
 */
OXI_EXPORT CodResult oxiLibPkcsGetSyms(CodPointer handle, CodUint32 cryptoVersion);

COD_EXTERN_C_END

#endif /* OXI_PKCS12_H */
