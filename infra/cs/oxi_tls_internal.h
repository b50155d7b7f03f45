/*
 * oxi_tls_internal.h
 *    What the TLS and TLCP files of the links share.
 */
#ifndef OXI_TLS_INTERNAL_H
#define OXI_TLS_INTERNAL_H

/* Routes kind-4 links through their TLS or TLCP session; the first call installs, later ones do nothing. */
void oxiTlsInstallLinkHooks(void);

#endif /* OXI_TLS_INTERNAL_H */
