/*
 * oxi_byte_table_internal.h
 *    Brace lists of 256 entries computed at compile time, for exported tables indexed by a byte.
 *
 * An exported table must stay a plain C array, which a constexpr function cannot initialise
 * directly; COD_BYTE_TABLE(f) expands to f(0), f(1), ..., f(255) instead. Internal to the library.
 */
#ifndef OXI_BYTE_TABLE_INTERNAL_H
#define OXI_BYTE_TABLE_INTERNAL_H

#define COD_BYTE_ROW_(f, b)                                                                                  \
    f((b) + 0), f((b) + 1), f((b) + 2), f((b) + 3), f((b) + 4), f((b) + 5), f((b) + 6), f((b) + 7), f((b) + 8), \
        f((b) + 9), f((b) + 10), f((b) + 11), f((b) + 12), f((b) + 13), f((b) + 14), f((b) + 15)

#define COD_BYTE_TABLE(f)                                                                                    \
    COD_BYTE_ROW_(f, 0), COD_BYTE_ROW_(f, 16), COD_BYTE_ROW_(f, 32), COD_BYTE_ROW_(f, 48), COD_BYTE_ROW_(f, 64), \
        COD_BYTE_ROW_(f, 80), COD_BYTE_ROW_(f, 96), COD_BYTE_ROW_(f, 112), COD_BYTE_ROW_(f, 128),              \
        COD_BYTE_ROW_(f, 144), COD_BYTE_ROW_(f, 160), COD_BYTE_ROW_(f, 176), COD_BYTE_ROW_(f, 192),            \
        COD_BYTE_ROW_(f, 208), COD_BYTE_ROW_(f, 224), COD_BYTE_ROW_(f, 240)

#endif /* OXI_BYTE_TABLE_INTERNAL_H */
