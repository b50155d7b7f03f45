/*
 * oxi_netconfig.h
 *    Address lists ("10.0.0.0/8,fe80::/10"): reading them into a list the caller owns, and the
 *    test whether a link's peer lies inside one.
 */
#ifndef OXI_NETCONFIG_H
#define OXI_NETCONFIG_H

#include "oxi_types.h"
#include "cs/oxi_link.h"

COD_EXTERN_C_BEGIN

/* Size of the text of an IPv6 mask: 39 characters and the terminator. */
#define NET_IPV6_MASK_TEXT_SIZE 40

/* An address and its mask, of the same family. */
typedef struct StNetConfigItem {
    SocketAddr addr;
    SocketAddr maskAddr;
} NetConfigItem;

/* The item at index, or null past the last one. */
typedef NetConfigItem* (*NetGetItem)(CodPointer list, CodUint32 index);
/* Appends an empty item to the list and gives it; a failure (its error recorded) fails loadNodes. */
typedef CodResult (*NetListNewItem)(CodPointer list, NetConfigItem** item);

/*
 * Reads a ","-separated list of addresses with optional "/prefix" into the list; an item whose
 * address and mask are already there is skipped. 6026 for a bad address, an IPv4 prefix beyond
 * 32 or a text ending with ","; 404 for an IPv6 prefix beyond 128. A bad item fails the list
 * before any item is appended.
 */
OXI_EXPORT CodResult loadNodes(CodPointer list, NetGetItem getItem, NetListNewItem newItem, const CodChar* text);
/*
 * True when the link's peer lies inside one of the first count items: same family and equal in
 * every bit the mask sets. An IPv4-mapped IPv6 peer is taken as the IPv4 address it carries.
 */
OXI_EXPORT CodBool netItemInList(CodPointer list, CodUint32 count, NetGetItem getItem, const CsLink* link);
/* The IPv6 mask of prefix (above 128: 128) as 8 groups of 4 hex digits, into 40 bytes. */
OXI_EXPORT void tcpIpv6IntPre2Char(CodUint8 prefix, CodChar* text);

COD_EXTERN_C_END

#endif /* OXI_NETCONFIG_H */
