/*
 * oxi_bitvec.h
 *    A cursor that writes a stream of values of 0 to 64 bits into a caller's buffer, least
 *    significant bit first, or reads such a stream back. Bit p of the stream is bit p mod 8 of byte
 *    p / 8: the bit stream of packed groups, so batches of 32 values go through the group drivers
 *    whenever the position is at a byte boundary.
 *
 *    Write mode (initialised with length 0): appends and copies, then codBitVecFinish or
 *    codBitVecAsPtr before the buffer is used. Read mode (length above 0): seeks, skips, picks and
 *    pops; the batch pops need the unpack variant chosen first (codBitPackSetSimdType).
 *
 *    Appends never write past capacity bytes and report a full buffer by result. Batch pops read only
 *    the whole values left. A skip, pop or pick past length bytes is a breach of the caller's
 *    contract and ends the process. Positions are 32-bit: capacity and length stay below 2^29.
 */
#ifndef OXI_BITVEC_H
#define OXI_BITVEC_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

/*
 * The stream position is bytePos * 8 + bitPos. bitBuffer is the staging word: in write mode its low
 * bitPos bits are appended but not yet stored and its higher bits are 0; in read mode it holds the
 * 8 bytes from bytePos, zeros past length. length counts stored bytes in write mode and readable
 * bytes in read mode. The vector never allocates, grows or frees byteBuffer.
 */
typedef struct StCodBitVec {
    CodUint8* byteBuffer;
    CodUint64 bitBuffer;
    CodUint32 capacity;
    CodUint32 length;
    CodUint32 bytePos;
    CodUint32 bitPos; /* 0 to 63 */
    CodBool readOnly; /* shown in the out-of-bound message only */
} CodBitVec;

/* Write mode at position 0 for length 0, otherwise read mode at bit 0. */
OXI_EXPORT void codBitVecInit(CodUint8* buffer, CodUint32 capacity, CodUint32 length, CodBitVec* bitVec);
/* Moves to bit bitPos from the start (not checked against length). */
OXI_EXPORT void codBitVecSeek(CodBitVec* bitVec, CodUint32 bitPos);
/* Skips bitsNum bits; ends the process when they reach past length. */
OXI_EXPORT void codBitVecNext(CodBitVec* bitVec, CodUint32 bitsNum);
/* Appends the low bitsNum (0 to 64) bits of bits; FALSE, with nothing changed, when they do not fit. */
OXI_EXPORT CodBool codBitVecAppend64(CodBitVec* bitVec, CodUint32 bitsNum, CodUint64 bits);
/* codBitVecAppend64 of a 32-bit value (bitsNum 0 to 32). */
OXI_EXPORT CodBool codBitVecAppend32(CodBitVec* bitVec, CodUint32 bitsNum, CodUint32 bits);
/* Appends batch values at width bitsNum (0 to 32) up to the first that does not fit; returns their number. */
OXI_EXPORT CodUint32 codBitVecAppendBatch32(CodBitVec* bitVec, CodUint32 bitsNum, const CodUint32* batch,
                                            CodUint32 batchLen);
/* The same for 64-bit values (bitsNum 0 to 64). */
OXI_EXPORT CodUint32 codBitVecAppendBatch64(CodBitVec* bitVec, CodUint32 bitsNum, const CodUint64* batch,
                                            CodUint32 batchLen);
/* Appends valueNum copies of one bit (1 for TRUE), as many as fit. */
OXI_EXPORT void codBitVecAppendBools(CodBitVec* bitVec, CodUint32 valueNum, CodBool value);
/* Appends num bits of srcBits from bit srcBeginPos, as many as fit; returns the number copied. */
OXI_EXPORT CodUint32 codBitVecCopy(CodBitVec* bitVec, const CodUint8* srcBits, CodUint32 srcBeginPos, CodUint32 num);
/* Stores the staged bits and writes the stored length in bytes; appends go on at the next byte. */
OXI_EXPORT void codBitVecAsPtr(CodBitVec* bitVec, CodUint32* length);
/* Stores the staged bits (last byte zero-filled) and ends write mode. */
OXI_EXPORT void codBitVecFinish(CodBitVec* bitVec);
/* Reads the next bitsNum (0 to 64) bits; ends the process when they reach past length. */
OXI_EXPORT void codBitVecPop64(CodBitVec* bitVec, CodUint32 bitsNum, CodUint64* bits);
/* codBitVecPop64 into 32 bits (bitsNum 0 to 32). */
OXI_EXPORT void codBitVecPop32(CodBitVec* bitVec, CodUint32 bitsNum, CodUint32* bits);
/* The value the next pop of bitsNum bits gives, without moving; the same bound as a pop. */
OXI_EXPORT void codBitVecPick64(CodBitVec* bitVec, CodUint32 bitsNum, CodUint64* bits);
OXI_EXPORT void codBitVecPick32(CodBitVec* bitVec, CodUint32 bitsNum, CodUint32* bits);
/* Reads up to batchLen values of width bitsNum (0 to 32), only whole values left; returns their number. */
OXI_EXPORT CodUint32 codBitVecPopBatch32(CodBitVec* bitVec, CodUint32 bitsNum, CodUint32* batch, CodUint32 batchLen);
/* The same for 64-bit values (bitsNum 0 to 64). */
OXI_EXPORT CodUint32 codBitVecPopBatch64(CodBitVec* bitVec, CodUint32 bitsNum, CodUint64* batch, CodUint32 batchLen);
/* Ends the process for a read of readNum bits past the end, naming the vector's fields. */
OXI_EXPORT void panicBitVecReadOutOfBound(CodUint32 readNum, const CodBitVec* vec) __attribute__((noreturn));

COD_EXTERN_C_END

#endif /* OXI_BITVEC_H */
