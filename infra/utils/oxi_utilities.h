/*
 * oxi_utilities.h
 *    Address and port validation, hexadecimal digits of a byte, sleeping and option parsing.
 */
#ifndef OXI_UTILITIES_H
#define OXI_UTILITIES_H

#include <getopt.h>

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

/* The C library's long option record. */
typedef struct option CodOption;

/* Four numbers 0 to 255 joined by dots, exactly as "%d.%d.%d.%d" prints them. */
OXI_EXPORT CodBool codIsValidIPV4(const CodChar* ipaddr);
/*
 * At most 45 characters; an IPv4-mapped address, or 1 to 4 hexadecimal digits per group, at most
 * 8 groups, fewer only with one "::"; a link-local address (first group FE80) needs a zone "%...".
 */
OXI_EXPORT CodBool codIsValidIPv6(const CodChar* ipaddr);
/* "host:port": a valid IPv4 host of at most 15 characters and a port below 65536 of at most 5 digits. */
OXI_EXPORT CodBool codIsValidIPV4Port(const CodChar* ipaddrPort);
/* "[host]:port": a valid IPv6 host of at most 45 characters and a port as above. */
OXI_EXPORT CodBool codIsValidIPV6Port(const CodChar* ipaddrPort);
/* The whole string as an unsigned 32-bit number; false (error popped) when it is not one. */
OXI_EXPORT CodBool CodPortStr2Uint32(const CodChar* str, CodUint32* port);
/* The two lower-case hexadecimal digits of a byte, high digit first. */
OXI_EXPORT void codUint8ToHexStr(CodUint8 dec, CodChar* hex1, CodChar* hex2);
/* Sleeps ms milliseconds. */
OXI_EXPORT void codSleep(CodUint32 ms);
/* The C library's getopt_long. */
OXI_EXPORT CodInt32 codGetOptLong(CodInt32 argc, CodChar* const* argv, const CodChar* shortOpts,
                                  const CodOption* longOpts, CodInt32* longInd);
/* The argument of the option getopt_long returned last. */
OXI_EXPORT CodChar* codGetOptArg(void);

COD_EXTERN_C_END

#endif /* OXI_UTILITIES_H */
