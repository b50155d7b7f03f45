/*
 * oxi_types.h
 *    Base scalar types, results and the small shared records of every interface.
 *
 * This header compiles as C and as C++. Everything a library exports carries OXI_EXPORT; the
 * libraries are built with hidden visibility, so anything without it stays internal.
 */
#ifndef OXI_TYPES_H
#define OXI_TYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define COD_EXTERN_C_BEGIN extern "C" {
#define COD_EXTERN_C_END }
#else
#define COD_EXTERN_C_BEGIN
#define COD_EXTERN_C_END
#endif

#define OXI_EXPORT __attribute__((visibility("default")))

#define COD_LIKELY(x) __builtin_expect(!!(x), 1)
#define COD_UNLIKELY(x) __builtin_expect(!!(x), 0)

COD_EXTERN_C_BEGIN

typedef uint8_t CodBool;
typedef char CodChar;
typedef uint16_t CodChar16;
typedef int8_t CodInt8;
typedef int16_t CodInt16;
typedef int32_t CodInt32;
typedef int64_t CodInt64;
typedef uint8_t CodUint8;
typedef uint16_t CodUint16;
typedef uint32_t CodUint32;
typedef uint64_t CodUint64;
typedef float CodFloat;
typedef double CodDouble;
typedef size_t CodSize;
typedef void* CodPointer;
typedef uintptr_t CodUintPtr;

#define COD_TRUE ((CodBool)1)
#define COD_FALSE ((CodBool)0)

/*
 * Result of most functions. The values are those of EnCodResult; the type itself is a plain
 * 32-bit integer so that C++ code can return -1 without a cast, with the same size and values.
 */
typedef enum EnCodResult {
    COD_SUCCESS = 0,
    COD_SUCCESS_WITH_INFO = 1,
    COD_ERROR = -1,
} EnCodResult;
typedef CodInt32 CodResult;

/* Counted text: not NUL-terminated, does not own its bytes; len counts bytes. */
typedef struct StCodText {
    CodChar* str;
    CodUint32 len;
    CodUint8 aux;
} CodText;

/* Counted text of 16-bit units; len counts units. */
typedef struct StUtf16Text {
    CodChar16* str;
    CodUint32 len;
    CodUint8 aux;
} Utf16Text;

/* Counted bytes: never owns its data; little-endian when read as a number. */
typedef struct StCodBytes {
    CodUint8* data;
    CodUint32 size;
    CodUint32 reserved;
} CodBytes;

/* A place in a statement text, set by the parsers. */
typedef struct StCodTextPos {
    CodUint32 line;
    CodUint32 column;
    CodUint32 offset;
} CodTextPos;

typedef enum EnCodCaseMode {
    CASE_SENS = 0,
    CASE_INS = 1,
} CodCaseMode;

typedef CodUint32 CodError;

/* A Unicode code point. */
typedef CodUint32 CodWChar;

/* Microseconds since 1970-01-01 00:00:00 of a wall clock, with no zone attached. */
typedef CodInt64 CodDate;

/* Counters shared between threads: changed only with the __atomic builtins. */
typedef volatile CodInt32 CodAtomicInt32;
typedef volatile CodInt64 CodAtomicInt64;

COD_EXTERN_C_END

#endif /* OXI_TYPES_H */
