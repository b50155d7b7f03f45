/*
 * qxt_cipher_internal.h
 *    The obfuscation matrix of qxtEncrypt and qxtDecrypt, shared by every side that exchanges data.
 */
#ifndef QXT_CIPHER_INTERNAL_H
#define QXT_CIPHER_INTERNAL_H

#include "oxi_types.h"
#include "lock/oxi_spinlock.h"

COD_EXTERN_C_BEGIN

/* The environment variable that replaces the built-in matrix: sixteen integers, row by row. */
#define QXT_CIPHER_MATRIX_ENV "ZOR_QXT_CIPHER_MATRIX"

typedef struct StCryptionBox {
    SpinLock initLock;
    volatile CodBool initialized;
    CodDouble encodeKey[16];
    CodDouble decodeKey[16];
} CryptionBox;

/*
 * Parses text as a usable matrix into key: sixteen integers from -1000 to 1000 separated by
 * commas, of determinant 1 or -1, eliminating without row exchanges into an inverse that keeps
 * every product exact. On success inverse holds that inverse; false otherwise.
 */
CodBool qxtParseCipherMatrix(const CodChar* text, CodDouble key[16], CodDouble inverse[16]);
/* The box after its first use (initialised once, whatever the number of threads). */
const CryptionBox* qxtGetCryptionBox(void);

COD_EXTERN_C_END

#endif /* QXT_CIPHER_INTERNAL_H */
