/*
 * oxi_disk_internal.h
 *    Inside the raw-disk reader: where the read markers come from, so that a test can make a
 *    marker collide with the data.
 */
#ifndef OXI_DISK_INTERNAL_H
#define OXI_DISK_INTERNAL_H

#include "oxi_types.h"

typedef CodUint32 (*DiskMarkerSource)(void);

/* Sets the marker source of diskRead (null: the default random source). */
void diskSetMarkerSource(DiskMarkerSource source);

#endif /* OXI_DISK_INTERNAL_H */
