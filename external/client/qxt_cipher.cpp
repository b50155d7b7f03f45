/*
 * qxt_cipher.cpp
 *    Byte strings as 32-bit words, four at a time multiplied by an integer matrix of determinant
 *    +-1 and offset by a salt; the inverse is integral too, so every word comes back exactly.
 */
#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "adr/oxi_log_base.h"
#include "algorithm/oxi_algorithm.h"
#include "error/oxi_error_base.h"
#include "qxt_cipher_internal.h"
#include "qxt_client.h"

// Encodes and decodes byte strings with a matrix pair held in one process-wide box. The first use
// fills the box under a spin lock, from the environment variable if it parses as a usable matrix
// and otherwise from the built-in one; afterwards it is only read. Encoding writes a head with a
// random salt and the input length, then four doubles for every four words. Decoding subtracts the
// same salt offsets, multiplies by the inverse and cuts the result to the recorded length. Both
// directions rely on doubles holding every intermediate integer exactly, which is what the matrix
// checks guarantee.
static CryptionBox gCryptionBox;

/* Built in: the product of two unit triangular matrices, so no pivot is ever zero. */
static const CodDouble gQxtBuiltinKey[16] = {1, 2, 1, 3, 2, 5, 4, 7, 1, 5, 8, 8, 3, 7, 7, 15};

/* Largest magnitude of an encoded value: four products of a word and an entry, plus the offset. */
static const CodDouble QXT_MAX_ENTRY = 1000.0;
// Up to this magnitude a double represents every integer exactly.
static const CodDouble QXT_EXACT_LIMIT = 9007199254740992.0; /* 2^53 */

/* Gauss-Jordan elimination without row exchanges; false on a zero pivot. */
static CodBool qxtInvert(const CodDouble key[16], CodDouble inverse[16])
{
    CodDouble work[16];
    memcpy(work, key, sizeof(work));
    for (int i = 0; i < 16; i++) {
        // Indexes 0, 5, 10 and 15 are the diagonal, so inverse starts as the identity and receives
        // the same row operations as work.
        inverse[i] = (i % 5 == 0) ? 1.0 : 0.0;
    }
    for (int p = 0; p < 4; p++) {
        if (work[p * 4 + p] == 0.0) {
            return COD_FALSE;
        }
        for (int r = p + 1; r < 4; r++) {
            CodDouble factor = work[r * 4 + p] / work[p * 4 + p];
            for (int c = 0; c < 4; c++) {
                work[r * 4 + c] -= factor * work[p * 4 + c];
                inverse[r * 4 + c] -= factor * inverse[p * 4 + c];
            }
        }
    }
    // The second pass clears the entries above the diagonal from the last column backwards. The
    // divisions are sound because the first pass has already refused a zero in any of the four
    // pivots.
    for (int p = 3; p >= 0; p--) {
        for (int r = p - 1; r >= 0; r--) {
            CodDouble factor = work[r * 4 + p] / work[p * 4 + p];
            for (int c = 0; c < 4; c++) {
                work[r * 4 + c] -= factor * work[p * 4 + c];
                inverse[r * 4 + c] -= factor * inverse[p * 4 + c];
            }
        }
    }
    for (int r = 0; r < 4; r++) {
        CodDouble pivot = work[r * 4 + r];
        for (int c = 0; c < 4; c++) {
            inverse[r * 4 + c] /= pivot;
        }
    }
    return COD_TRUE;
}

// key is filled while parsing, so after a false result key and inverse may hold partial data and
// must be overwritten or ignored.
CodBool qxtParseCipherMatrix(const CodChar* text, CodDouble key[16], CodDouble inverse[16])
{
    const CodChar* p = text;
    for (int i = 0; i < 16; i++) {
        char* end = NULL;
        // strtol reports an out-of-range number through errno and never resets it, so an old value
        // would make a good number look bad.
        errno = 0;
        long v = strtol(p, &end, 10);
        if (end == p || errno != 0 || v < -1000 || v > 1000) {
            return COD_FALSE;
        }
        key[i] = (CodDouble)v;
        // Blanks after a number are skipped here and those before one by strtol, so "1 , 2" is
        // accepted.
        while (*end == ' ') {
            end++;
        }
        if (i < 15) {
            if (*end != ',') {
                return COD_FALSE;
            }
            p = end + 1;
        } else if (*end != '\0') {
            return COD_FALSE;
        }
    }
    if (!qxtInvert(key, inverse)) {
        return COD_FALSE;
    }
    /* A determinant of +-1 makes the inverse integral: round it and prove it by multiplying back. */
    CodDouble maxInverse = 0;
    // For a determinant such as 2 the true inverse has fractions; rounding alters them and the
    // product below is no longer the identity.
    for (int i = 0; i < 16; i++) {
        inverse[i] = nearbyint(inverse[i]);
        maxInverse = fmax(maxInverse, fabs(inverse[i]));
    }
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            CodDouble sum = 0;
            for (int k = 0; k < 4; k++) {
                sum += key[r * 4 + k] * inverse[k * 4 + c];
            }
            if (sum != (r == c ? 1.0 : 0.0)) {
                return COD_FALSE;
            }
        }
    }
    /* Decoding multiplies values up to 4 * 1000 * 2^32 + 2^32 by the inverse: keep it exact. */
    CodDouble maxEncoded = 4.0 * QXT_MAX_ENTRY * 4294967296.0 + 4294967296.0;
    // With entries up to 1000 this accepts an inverse whose largest magnitude is 131 and refuses
    // 132, since 16004 * 132 exceeds 2^21.
    return 4.0 * maxInverse * maxEncoded < QXT_EXACT_LIMIT ? COD_TRUE : COD_FALSE;
}

static void initCryptionBox(void)
{
    // The acquire load pairs with the release store below: a thread that sees the flag set also
    // sees both finished matrices and can skip the lock.
    if (__atomic_load_n(&gCryptionBox.initialized, __ATOMIC_ACQUIRE)) {
        return;
    }
    spinLock(&gCryptionBox.initLock, SPINLOCK_OTHERS);
    // Tested again under the lock, as another thread may have filled the box while this one
    // waited.
    if (!gCryptionBox.initialized) {
        const char* setting = getenv(QXT_CIPHER_MATRIX_ENV);
        if (setting == NULL || !qxtParseCipherMatrix(setting, gCryptionBox.encodeKey, gCryptionBox.decodeKey)) {
            if (setting != NULL) {
                COD_LOG(COD_LOG_LEVEL_WARN, 0, "[QXT] %s is not a usable matrix, the built-in one is used",
                        QXT_CIPHER_MATRIX_ENV);
            }
            // Replaces whatever a failed parse left in encodeKey. The pivots of the built-in
            // matrix are all 1, so the result of qxtInvert needs no test.
            memcpy(gCryptionBox.encodeKey, gQxtBuiltinKey, sizeof(gQxtBuiltinKey));
            (void)qxtInvert(gCryptionBox.encodeKey, gCryptionBox.decodeKey);
            for (int i = 0; i < 16; i++) {
                gCryptionBox.decodeKey[i] = nearbyint(gCryptionBox.decodeKey[i]);
            }
        }
        __atomic_store_n(&gCryptionBox.initialized, COD_TRUE, __ATOMIC_RELEASE);
    }
    spinUnlock(&gCryptionBox.initLock);
}

const CryptionBox* qxtGetCryptionBox(void)
{
    initCryptionBox();
    return &gCryptionBox;
}

// The product wraps modulo 2^32, which keeps the offset below 2^32 and reproducible: index 3 with
// salt 2^31 gives 2^31. Both directions must number the words identically.
static inline CodDouble qxtSaltOffset(CodUint32 index, CodUint32 salt)
{
    return (CodDouble)(CodUint32)(index * salt);
}

// in and out must not overlap, because the head is written before the input is read.
CodResult qxtEncrypt(const CodBytes* in, CodBytes* out, CodUint32 bufSize)
{
    initCryptionBox();
    CodUint64 words = ((CodUint64)in->size + 3) / 4;
    // Rounds up to whole blocks of four words. For 17 bytes, 5 words become 8, and with the head
    // (8 + 1) * 8 = 72 bytes are needed. Empty input yields the head alone.
    words = (words + 3) / 4 * 4;
    if ((CodUint64)bufSize < (words + 1) * 8) {
        COD_RAISE(ERR_CMM_BUFFER_SIZE_TOO_SMALL, "the %s buffer size is too small", "encryption");
        return -1;
    }
    CodUint32 salt = codRandomGetUint32();
    CodUint32 head[2] = {salt, in->size};
    memcpy(out->data, head, sizeof(head));
    out->size = 8;
    for (CodUint64 b = 0; b < words / 4; b++) {
        CodUint32 block[4] = {0, 0, 0, 0};
        CodUint64 from = b * 16;
        CodUint64 n = in->size - from < 16 ? in->size - from : 16;
        // The last block may be short; its remaining bytes stay zero and the length in the head
        // lets qxtDecrypt drop them.
        memcpy(block, in->data + from, n);
        CodUint32 w = (CodUint32)(b * 4);
        CodDouble y[4];
        for (int i = 0; i < 4; i++) {
            CodDouble sum = 0;
            for (int j = 0; j < 4; j++) {
                sum += (CodDouble)block[j] * gCryptionBox.encodeKey[i * 4 + j];
            }
            y[i] = sum + qxtSaltOffset(w + (CodUint32)i, salt);
        }
        memcpy(out->data + out->size, y, sizeof(y));
        out->size += 32;
    }
    return 0;
}

CodResult qxtDecrypt(const CodBytes* in, CodBytes* out, CodUint32 bufSize)
{
    initCryptionBox();
    // Accepts the 8-byte head followed by whole groups of four doubles: 8, 40 and 72 bytes pass,
    // 48 does not.
    if (in->size < 8 || in->size % 8 != 0 || (in->size / 8 - 1) % 4 != 0) {
        COD_RAISE(ERR_CMM_DATA_FORMAT_ERROR, "illegal data format");
        return -1;
    }
    CodUint32 doubles = in->size / 8 - 1;
    // Whole blocks are written before the length is applied, so the room needed is the padded
    // size: 72 bytes of input need 32, even if only 17 are kept.
    if ((CodUint64)bufSize < (CodUint64)doubles * 4) {
        COD_RAISE(ERR_CMM_BUFFER_SIZE_TOO_SMALL, "the %s buffer size is too small", "decryption");
        return -1;
    }
    CodUint32 head[2];
    memcpy(head, in->data, sizeof(head));
    CodUint32 salt = head[0];
    CodUint32 size = 0;
    for (CodUint32 b = 0; b < doubles / 4; b++) {
        CodDouble y[4];
        memcpy(y, in->data + 8 + (CodUint64)b * 32, sizeof(y));
        CodUint32 w = b * 4;
        for (int i = 0; i < 4; i++) {
            y[i] -= qxtSaltOffset(w + (CodUint32)i, salt);
        }
        CodUint32 block[4];
        for (int i = 0; i < 4; i++) {
            CodDouble sum = 0;
            for (int j = 0; j < 4; j++) {
                sum += gCryptionBox.decodeKey[i * 4 + j] * y[j];
            }
            // Conversion truncates, so a value slightly under its integer, such as 6.9995, must be
            // lifted to give 7 and not 6. The largest word plus 0.001 is still below 2^32.
            sum += 0.001;
            /* Bytes from elsewhere may decode to anything: only what truncates to a word is a word. */
            if (!(sum > -1.0 && sum < 4294967296.0)) {
                COD_RAISE(ERR_CMM_DATA_FORMAT_ERROR, "illegal data format");
                return -1;
            }
            block[i] = (CodUint32)sum;
        }
        memcpy(out->data + size, block, sizeof(block));
        size += 16;
    }
    // The recorded length may be smaller than the decoded blocks because of padding, but a larger
    // one would expose bytes that were never written.
    if (head[1] > size) {
        COD_RAISE(ERR_CMM_DATA_FORMAT_ERROR, "illegal data format");
        return -1;
    }
    out->size = head[1];
    return 0;
}
