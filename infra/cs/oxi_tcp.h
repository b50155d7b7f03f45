/*
 * oxi_tcp.h
 *    TCP links: process set-up and address helpers.
 */
#ifndef OXI_TCP_H
#define OXI_TCP_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

/* Once per process, under a spin lock: a broken pipe must not end the process. Always 0. */
OXI_EXPORT CodResult tcpInit(void);
/* True when ip parses as IPv6 and is IPv4-mapped (::ffff:a.b.c.d). */
OXI_EXPORT CodBool tcpIsIPV4MapIPV6(const CodChar* ip);
/*
 * "%" and the interface name of an IPv6 scope index into buf, or an empty text when the index is
 * 0 or has no name; a null buf is ignored.
 */
OXI_EXPORT void tcpIdx2Interface(CodUint32 index, CodChar* buf, CodUint32 size);

COD_EXTERN_C_END

#endif /* OXI_TCP_H */
