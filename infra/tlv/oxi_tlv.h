/*
 * oxi_tlv.h
 *    Typed value writers and readers that do not care where the bytes go: the operation tables,
 *    the plain instance over one flat buffer, the black-hole writer, the instance over inter-node
 *    messages, and the decoding of fixed-capacity strings.
 *
 * The operations add no tags, types or lengths of their own: a caller that wants type-length-value
 * writes the type and length itself (writeUint16AndUint8, or skipInt32 to keep room for a length
 * and writeInt32At to fill it in). Values are stored in the writing machine's byte order,
 * unaligned, one right after the other. Every operation takes its instance's context first and
 * returns 0, or -1 with its error.
 */
#ifndef OXI_TLV_H
#define OXI_TLV_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

/* The slots in this order. */
typedef struct StTlvWriter {
    /* Keeps 4 bytes as they are; *pos names them for writeInt32At. */
    CodResult (*skipInt32)(CodPointer ctx, CodUint64* pos);
    CodResult (*writeInt32At)(CodPointer ctx, CodUint64 pos, CodInt32 value);
    /* 3 bytes: the u16, then the u8. */
    CodResult (*writeUint16AndUint8)(CodPointer ctx, CodUint16 value16, CodUint8 value8);
    CodResult (*writeInt8)(CodPointer ctx, CodInt8 value);
    CodResult (*writeInt16)(CodPointer ctx, CodInt16 value);
    CodResult (*writeInt32)(CodPointer ctx, CodInt32 value);
    CodResult (*writeInt64)(CodPointer ctx, CodInt64 value);
    CodResult (*writeUint8)(CodPointer ctx, CodUint8 value);
    CodResult (*writeUint16)(CodPointer ctx, CodUint16 value);
    CodResult (*writeUint32)(CodPointer ctx, CodUint32 value);
    CodResult (*writeUint64)(CodPointer ctx, CodUint64 value);
    CodResult (*writeFloat)(CodPointer ctx, float value);
    CodResult (*writeDouble)(CodPointer ctx, double value);
    /* The bytes only. */
    CodResult (*writeBytes)(CodPointer ctx, const void* data, CodUint16 length);
    CodResult (*writeLongBytes)(CodPointer ctx, const void* data, CodInt32 length);
} TlvWriter;

/* The mirror of the writer, slots in this order. */
typedef struct StTlvReader {
    CodResult (*readUint16AndUint8)(CodPointer ctx, CodUint16* value16, CodUint8* value8);
    CodResult (*readInt8)(CodPointer ctx, CodInt8* value);
    CodResult (*readInt16)(CodPointer ctx, CodInt16* value);
    CodResult (*readInt32)(CodPointer ctx, CodInt32* value);
    CodResult (*readInt64)(CodPointer ctx, CodInt64* value);
    CodResult (*readUint8)(CodPointer ctx, CodUint8* value);
    CodResult (*readUint16)(CodPointer ctx, CodUint16* value);
    CodResult (*readUint32)(CodPointer ctx, CodUint32* value);
    CodResult (*readUint64)(CodPointer ctx, CodUint64* value);
    CodResult (*readFloat)(CodPointer ctx, float* value);
    CodResult (*readDouble)(CodPointer ctx, double* value);
    CodResult (*readBytes)(CodPointer ctx, void* data, CodUint16 length);
    CodResult (*readLongBytes)(CodPointer ctx, void* data, CodInt32 length);
} TlvReader;

/* Context of the plain writer: writes at currentPos, never at or past bufEnd. */
typedef struct StTlvPlainWriter {
    CodChar* buf;
    CodChar* bufEnd;     /* one past the last usable byte */
    CodChar* currentPos;
} TlvPlainWriter;

/* Context of the plain reader; a failed read leaves the position and the output alone. */
typedef struct StTlvPlainReader {
    const CodChar* buf;
    const CodChar* bufEnd;
    const CodChar* currentPos;
} TlvPlainReader;

typedef struct StTlvDecoder {
    CodPointer readCtx;
    const TlvReader* reader;
    CodInt32 length;
    CodInt32 remain;     /* lowered by every byte the decoding reads */
} TlvDecoder;

/*
 * Plain instance: error 42 "write TLV data out of boundary" / 43 "read TLV data out of boundary";
 * a position from skipInt32 is the address of the 4 bytes, and writeInt32At refuses (42) one
 * that does not lie in the bytes written so far.
 */
OXI_EXPORT const TlvWriter* tlvGetPlainWriter(void);
OXI_EXPORT const TlvReader* tlvGetPlainReader(void);
/* Every operation succeeds and writes nothing; skipInt32 leaves the position as it was. */
OXI_EXPORT const TlvWriter* tlvGetBlackHoleWriter(void);
/*
 * Over an IcsMsgBuilder (reserve, then write) and an IcsMsgReader (readData), with their errors;
 * a position from skipInt32 is a message offset.
 */
OXI_EXPORT const TlvWriter* icsMsgGetTlvWriter(void);
OXI_EXPORT const TlvReader* icsMsgGetTlvReader(void);

/*
 * Reads a u16 length and that many bytes into text (capacity bytes); the last byte must be the
 * text's NUL. Error 41 "invalid TLV data" for a length of 0 or above capacity or a missing NUL;
 * the reader's error when a read fails.
 */
OXI_EXPORT CodResult tlvDecodeFixedString(TlvDecoder* decoder, CodChar* text, CodUint16 capacity);

COD_EXTERN_C_END

#endif /* OXI_TLV_H */
