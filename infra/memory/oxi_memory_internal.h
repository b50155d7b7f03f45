/*
 * oxi_memory_internal.h
 *    Seams of the memory routines for tests; not exported.
 */
#ifndef OXI_MEMORY_INTERNAL_H
#define OXI_MEMORY_INTERNAL_H

#include <stddef.h>

/* Maps length bytes for a huge-page buffer; null on failure. */
typedef void* (*CodLargePageMapper)(size_t length);

/* Replaces the mapper (null: the huge-page mmap); returns the previous one. */
CodLargePageMapper codSetLargePageMapper(CodLargePageMapper mapper);

#endif /* OXI_MEMORY_INTERNAL_H */
