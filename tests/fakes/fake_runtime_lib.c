/*
 * A stand-in for the libraries the system opens at run time. Built once per variant by the test
 * suite (fakes.cmake): each FAKE_* definition adds the entry points of one library, as functions
 * that do nothing. A variant that must lack an entry point is built with that name defined to
 * another one, so the library exports the renamed function instead.
 */
#include "algorithm/oxi_compress.h"
#include "oxi_jni.h"
#include "security/oxi_gmssl.h"
#include "security/oxi_pcie.h"
#include "security/oxi_ssl.h"
#include "security/oxi_ukey.h"

#define FAKE(name) \
    int name(void) \
    {              \
        return 0;  \
    }
#define FAKE_FIELD(field, name) FAKE(name)

/* Which variant this is, so a test can tell which file was opened. */
const char* zor_fake_library_name(void)
{
    return FAKE_NAME;
}

#ifdef FAKE_CRYPTO_VERSION
unsigned long OpenSSL_version_num(void)
{
    return FAKE_CRYPTO_VERSION;
}
#endif

#ifdef FAKE_UKEY
OXI_UKEY_SYMS(FAKE)
#endif

#ifdef FAKE_PCIE
OXI_PCIE_SYMS(FAKE_FIELD)
#endif

#ifdef FAKE_GMSSL
OXI_GMSSL_SYMS_HEAD(FAKE_FIELD)
OXI_GMSSL_SYMS_MID(FAKE_FIELD)
OXI_GMSSL_SYMS_TAIL(FAKE_FIELD)
#endif

#ifdef FAKE_SSL_1_0
/* A 1.0-style TLS library: no OPENSSL_init_ssl, TLS_*_method or SSL_CTX_set_options. */
#define OPENSSL_init_ssl zor_fake_absent_1
#define TLS_server_method zor_fake_absent_2
#define TLS_client_method zor_fake_absent_3
#define SSL_CTX_set_options zor_fake_absent_4
OXI_SSL_SYMS(FAKE)
#endif

#ifdef FAKE_JNI
OXI_JNI_SYMS(FAKE)
#endif

#ifdef FAKE_ZSTD
OXI_ZSTD_SYMS(FAKE)
#endif

#ifdef FAKE_LZ4
OXI_LZ4_SYMS(FAKE)
#endif

#if defined(FAKE_ZLIB_UNRESOLVED) || defined(FAKE_CRYPTO_UNRESOLVED)
/*
 * A library built against another version of its dependencies: an entry point needs a function
 * that no loaded library defines, which the dynamic linker finds out only when told to bind all.
 */
extern unsigned long zor_fake_defined_nowhere(void);
#endif

#ifdef FAKE_ZLIB_UNRESOLVED
unsigned long compressBound(void)
{
    return zor_fake_defined_nowhere();
}
FAKE(compress2)
FAKE(uncompress)
#endif

#ifdef FAKE_CRYPTO_UNRESOLVED
unsigned long OpenSSL_version_num(void)
{
    return zor_fake_defined_nowhere();
}
#endif
