/*
 * oxi_shmpool_internal.h
 *    Seam of the segment keys for tests; not exported.
 */
#ifndef OXI_SHMPOOL_INTERNAL_H
#define OXI_SHMPOOL_INTERNAL_H

#include "oxi_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Seeds the key generator of codShmAlloc. */
typedef void (*CodShmSeeder)(CodUint32* seed);

/* Replaces the seeder (null: codRandomize); returns the previous one. */
CodShmSeeder codSetShmSeeder(CodShmSeeder seeder);

#ifdef __cplusplus
}
#endif

#endif /* OXI_SHMPOOL_INTERNAL_H */
