/*
 * oxi_ssl.cpp
 *    Binding the TLS library.
 */
#include "security/oxi_ssl.h"

#include <iterator>

#include "utils/oxi_lib_syms_internal.h"

namespace {

// Fills an SSLCallBackSet with function pointers looked up by name in an opened TLS library. Each
// row pairs a slot's offset in the table with its symbol name, and oxiLibSSLGetSyms walks the rows
// in three passes: required names, optional names that leave a bit in supportFlag when absent,
// then the older names those bits call for.
#define OXI_SSL_ROW(name) constexpr OxiSymRow k_##name = {offsetof(SSLCallBackSet, name), #name};
OXI_SSL_SYMS(OXI_SSL_ROW)

constexpr OxiSymRow kRequired[] = {
    k_SSL_CTX_free, k_SSL_CTX_use_certificate_chain_file, k_SSL_CTX_use_PrivateKey_file,
    k_SSL_CTX_check_private_key, k_SSL_CTX_ctrl, k_SSL_CTX_set_cipher_list, k_SSL_set_bio, k_SSL_new,
    k_SSL_set_verify, k_SSL_accept, k_SSL_CTX_load_verify_locations, k_SSL_connect, k_SSL_write, k_SSL_read,
    k_SSL_pending, k_SSL_shutdown, k_SSL_free, k_SSL_CTX_new, k_SSL_get_rbio,
};
// A name added to or dropped from the list must be matched here, or the build stops.
static_assert(std::size(kRequired) == 19, "19 required functions");
constexpr OxiSymRow kSetHost = {offsetof(SSLCallBackSet, SSL_set1_host), "SSL_set1_host"};
constexpr OxiSymRow kSetPasswdCb = {offsetof(SSLCallBackSet, SSL_CTX_set_default_passwd_cb),
                                    "SSL_CTX_set_default_passwd_cb"};
constexpr OxiSymRow kInitFallback[] = {k_SSL_load_error_strings, k_SSL_library_init};
constexpr OxiSymRow kMethodFallback[] = {k_SSLv23_server_method, k_SSLv23_client_method};

}  // namespace

CodResult oxiLibSSLGetSyms(CodPointer handle, CodPointer table)
{
    auto* set = static_cast<SSLCallBackSet*>(table);
    if (oxiResolveSyms(handle, set, kRequired) != 0) {
        return -1;
    }
    // Cleared before the optional lookups, since the bits are only ever OR-ed in.
    set->supportFlag = 0;
    if (!oxiTryResolveSym(handle, set, k_OPENSSL_init_ssl)) {
        set->supportFlag |= OXI_SSL_LACK_INIT;
    }
    bool server = oxiTryResolveSym(handle, set, k_TLS_server_method);
    bool client = oxiTryResolveSym(handle, set, k_TLS_client_method);
    // One bit covers the pair: with just one of the two found, both SSLv23 methods are still
    // required below.
    if (!server || !client) {
        set->supportFlag |= OXI_SSL_LACK_TLS_METHOD;
    }
    if (!oxiTryResolveSym(handle, set, k_SSL_CTX_set_options)) {
        set->supportFlag |= OXI_SSL_LACK_SET_OPTION;
    }
    if (!oxiTryResolveSym(handle, set, kSetHost)) {
        set->supportFlag |= OXI_SSL_LACK_SET_HOST;
    }
    (void)oxiTryResolveSym(handle, set, kSetPasswdCb);
    // Asked for only now, because OpenSSL 1.1 and later no longer export these two names.
    if ((set->supportFlag & OXI_SSL_LACK_INIT) && oxiResolveSyms(handle, set, kInitFallback) != 0) {
        return -1;
    }
    if ((set->supportFlag & OXI_SSL_LACK_TLS_METHOD) && oxiResolveSyms(handle, set, kMethodFallback) != 0) {
        return -1;
    }
    return 0;
}
