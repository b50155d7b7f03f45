/*
 * oxi_ssl.h
 *    The TLS library's function table, bound by name from row 1 of the run-time library table.
 */
#ifndef OXI_SSL_H
#define OXI_SSL_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

/* Table order. */
#define OXI_SSL_SYMS(X)                                                                                      \
    X(SSL_CTX_free) X(SSL_CTX_use_certificate_chain_file) X(SSL_CTX_use_PrivateKey_file)                     \
    X(SSL_CTX_check_private_key) X(SSL_CTX_set_options) X(SSL_CTX_set_cipher_list) X(SSL_set_bio) X(SSL_new) \
    X(SSL_set_verify) X(SSL_accept) X(SSL_CTX_load_verify_locations) X(SSL_connect) X(SSL_write) X(SSL_read) \
    X(SSL_pending) X(SSL_shutdown) X(SSL_free) X(SSL_CTX_new) X(OPENSSL_init_ssl) X(SSL_CTX_ctrl)            \
    X(TLS_server_method) X(TLS_client_method) X(SSL_get_rbio) X(SSL_load_error_strings) X(SSL_library_init)  \
    X(SSLv23_server_method) X(SSLv23_client_method)

/* What an older TLS library lacks (bits of supportFlag). */
typedef enum EnOxiSSLLackFlag {
    OXI_SSL_LACK_INIT = 1,       /* no OPENSSL_init_ssl: a 1.0-style library */
    OXI_SSL_LACK_TLS_METHOD = 2, /* no TLS_server_method or no TLS_client_method */
    OXI_SSL_LACK_SET_OPTION = 4, /* no SSL_CTX_set_options function */
    OXI_SSL_LACK_SET_HOST = 8,   /* no SSL_set1_host: a client cannot check the server's name */
} OxiSSLLackFlag;

#define OXI_SSL_SLOT(name) CodPointer name;

typedef struct StSSLCallBackSet {
    OXI_SSL_SYMS(OXI_SSL_SLOT)
    CodUint64 supportFlag;
    CodPointer SSL_set1_host; /* optional: the name a client checks the server's certificate for */
    /* optional: where a context asks for a key's password; null leaves the library's terminal prompt */
    CodPointer SSL_CTX_set_default_passwd_cb;
} SSLCallBackSet;

/*
 * The symbol loader of row 1 (table is an SSLCallBackSet): the required functions, the optional
 * ones with their lack bits, then the fall-backs those bits require; error 511.
 */
OXI_EXPORT CodResult oxiLibSSLGetSyms(CodPointer handle, CodPointer table);

COD_EXTERN_C_END

#endif /* OXI_SSL_H */
