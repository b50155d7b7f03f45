/*
 * oxi_filter_dispatch.cpp
 *    The dispatch of a block-versus-scalar comparison: the fast and normal tables by codec and
 *    storage type, the boolean path, the decode on first need, and filterVectorOpScalar.
 */
#include <array>
#include <cstring>

#include "filter/oxi_bitfilter.h"
#include "filter/oxi_filter.h"
#include "filter/oxi_filter_internal.h"
#include "filter/oxi_plainfilter.h"
#include "number/oxi_large_int.h"
#include "number/oxi_number.h"

#define PLAIN_TABLE(T) \
    const SpecVectorOpScalarProc gPlain##T##OpProc[FILTER_OP_BUTT] = {plainLt##T, plainLe##T, plainEq##T, plainGt##T, plainGe##T};
PLAIN_TABLE(I8)
PLAIN_TABLE(U8)
PLAIN_TABLE(I16)
PLAIN_TABLE(U16)
PLAIN_TABLE(I32)
PLAIN_TABLE(U32)
PLAIN_TABLE(I64)
PLAIN_TABLE(U64)
PLAIN_TABLE(I128)
PLAIN_TABLE(Number)
#undef PLAIN_TABLE
const SpecVectorFastOpScalarProc gBitU32OpProc[FILTER_OP_BUTT] = {bitLtU32, bitLeU32, bitEqU32, bitGtU32, bitGeU32};

const SpecVectorOpScalarProc gUnSupportOpProc[FILTER_OP_BUTT] = {};
const SpecVectorFastOpScalarProc gInvalidFastOp[FILTER_OP_BUTT] = {};

namespace {

// ---- the boolean path ----

CodUint64 boolLt(CodUint64 w, CodBool s)
{
    return s ? ~w : 0;
}
CodUint64 boolLe(CodUint64 w, CodBool s)
{
    return s ? ~0ULL : ~w;
}
CodUint64 boolEq(CodUint64 w, CodBool s)
{
    return s ? w : ~w;
}
CodUint64 boolGt(CodUint64 w, CodBool s)
{
    return s ? 0 : w;
}
CodUint64 boolGe(CodUint64 w, CodBool s)
{
    return s ? w : ~0ULL;
}

void boolV2S(CodFilterVector* vector, CodUint8* value, CodInt32 valueLen, CodBitVec* bitVec, boolCmpFunc func)
{
    if (valueLen < 0 || filterCheckScalar(TYPE_BOOL, static_cast<CodUint32>(valueLen), 1) != COD_SUCCESS) {
        return;
    }
    const CosDecodeResult& decoded = vector->decodeResult;
    const CodUint32 n = decoded.meta.valueCount;
    const CodUint8* data = decoded.vector.data;
    const CodBool s = value[0] & 1;
    CodUint32 k = 0;
    for (; 64 * static_cast<CodUint64>(k + 1) < n; k++) {
        CodUint64 word;
        std::memcpy(&word, data + 8 * static_cast<CodUint64>(k), sizeof(word));
        codBitVecAppend64(bitVec, 64, func(word, s));
    }
    // The last 1 to 64 values byte by byte: the decoded bitmap need not hold a whole last word.
    for (CodUint32 at = 64 * k; at < n; at += 8) {
        CodUint32 left = n - at;
        codBitVecAppend64(bitVec, left < 8 ? left : 8, func(data[at / 8], s));
    }
}

// ---- the tables ----

enum Cell : CodUint8 { None, Dflt, Unsup, Bool, PI8, PU8, PI16, PU16, PI32, PU32, PI64, PU64, PI128, PNum };

constexpr const SpecVectorOpScalarProc* tableOf(Cell cell)
{
    switch (cell) {
        case Dflt: return gDefaultOpProc;
        case Unsup: return gUnSupportOpProc;
        case Bool: return gBoolOpProc;
        case PI8: return gPlainI8OpProc;
        case PU8: return gPlainU8OpProc;
        case PI16: return gPlainI16OpProc;
        case PU16: return gPlainU16OpProc;
        case PI32: return gPlainI32OpProc;
        case PU32: return gPlainU32OpProc;
        case PI64: return gPlainI64OpProc;
        case PU64: return gPlainU64OpProc;
        case PI128: return gPlainI128OpProc;
        case PNum: return gPlainNumberOpProc;
        default: return nullptr;
    }
}

using Row = std::array<Cell, TYPE_BUTT>;

// A codec whose every type takes one table; TYPE_COL_LOB stays empty for every codec.
constexpr Row uniform(Cell cell, Cell forBool)
{
    Row row{};
    row.fill(cell);
    row[TYPE_BOOL] = forBool;
    row[TYPE_COL_LOB] = None;
    return row;
}

// By storage type: BOOL I8 U8 I16 U16 I32 U32 I64 U64 FIXED VAR FLOAT DOUBLE NUMBER LOB N32 N64 N128 COL_LOB
constexpr std::array<Row, CODEC_BUTT> kNormalPlan = {{
    /* CODEC_PLAIN */ {Dflt, PI8, PU8, PI16, PU16, PI32, PU32, PI64, PU64, Dflt, Dflt, Dflt, Dflt, PNum, Dflt, PI32,
                       PI64, PI128, None},
    /* CODEC_DICT_AUX */ uniform(Dflt, Dflt),
    /* CODEC_DICT_PLAIN */ {None, None, None, None, None, PI32, PU32, PI64, PU64, None, None, Dflt, Dflt, None, Dflt,
                            PI32, PI64, PI128, None},
    /* CODEC_DICT */ {None, None, None, None, None, PI32, PU32, PI64, PU64, None, None, Dflt, Dflt, None, Dflt, PI32,
                      PI64, PI128, None},
    /* CODEC_BIT_RLE_HYBRID */ {Dflt, PI8, PU8, PI16, PU16, PI32, None, PI64, PU64, Dflt, Dflt, Dflt, Dflt, Dflt, Dflt,
                                PI32, PI64, PI128, None},
    /* CODEC_BOOL */ uniform(Unsup, Bool),
    /* CODEC_NUMBER */ uniform(Unsup, Unsup),
    /* CODEC_AUTO */ uniform(None, None),
}};

CodResult dispatchDefault(CodFilterOp op, CodFilterVector* vector, CodUint8* value, CodInt32 valueLen,
                          CodBitVec* bitVec)
{
    if (filterDecodeVector(vector) != COD_SUCCESS) {
        return COD_ERROR;
    }
    // The comparator goes by the type the decoder gave, which may not be the type checked so far.
    const CodUint32 decodedType = vector->decodeResult.meta.typeInfo.dataType;
    if (filterCheckScalar(decodedType, static_cast<CodUint32>(valueLen), filterCompareWidth(decodedType)) !=
        COD_SUCCESS) {
        return COD_ERROR;
    }
    gDefaultOpProc[op](vector, value, valueLen, bitVec);
    codBitVecFinish(bitVec);
    return COD_SUCCESS;
}

}  // namespace

void boolLtV2S(CodFilterVector* vector, CodUint8* value, CodInt32 valueLen, CodBitVec* bitVec)
{
    boolV2S(vector, value, valueLen, bitVec, boolLt);
}

void boolLeV2S(CodFilterVector* vector, CodUint8* value, CodInt32 valueLen, CodBitVec* bitVec)
{
    boolV2S(vector, value, valueLen, bitVec, boolLe);
}

void boolEqV2S(CodFilterVector* vector, CodUint8* value, CodInt32 valueLen, CodBitVec* bitVec)
{
    boolV2S(vector, value, valueLen, bitVec, boolEq);
}

void boolGtV2S(CodFilterVector* vector, CodUint8* value, CodInt32 valueLen, CodBitVec* bitVec)
{
    boolV2S(vector, value, valueLen, bitVec, boolGt);
}

void boolGeV2S(CodFilterVector* vector, CodUint8* value, CodInt32 valueLen, CodBitVec* bitVec)
{
    boolV2S(vector, value, valueLen, bitVec, boolGe);
}

const SpecVectorOpScalarProc gBoolOpProc[FILTER_OP_BUTT] = {boolLtV2S, boolLeV2S, boolEqV2S, boolGtV2S, boolGeV2S};

CodResult filterDecodeVector(CodFilterVector* vector)
{
    if ((vector->decodeResultFlag & COD_FILTER_VECTOR_DECODED) != 0) {
        return COD_SUCCESS;
    }
    CosDecodeContext& ctx = vector->decodeContext;
    if (ctx.decodeBlock == nullptr) {
        FILTER_INTERNAL_ERROR("unexpected null pointer");
        return COD_ERROR;
    }
    CosDecodeAssist assist{vector->meta, vector->extentData, nullptr, vector->blockOffset, 0};
    if (ctx.decodeBlock(ctx.stack, ctx.memCtx, vector->aux, &assist, COD_FALSE, vector->meta->typeInfo.dataType,
                        &vector->decodeResult) != COD_SUCCESS) {
        return COD_ERROR;
    }
    vector->decodeResultFlag |= COD_FILTER_VECTOR_DECODED;
    return COD_SUCCESS;
}

CodResult filterNumberToColumnForm(const CodUint8* value, CodUint8 precision, CodInt8 scale, CodUint8* out,
                                   CodUint32* outLen)
{
    ColPlainNumber plain;
    std::memcpy(&plain, value, sizeof(plain));
    // A bound of more digits than the column holds (the stand-in 10^precision of a point that no
    // value equals, or a clipped bound) orders against every value of the column as 10^precision
    // does, and 10^precision still fits the column's integer: it is written, not refused.
    if (scale != COL_NUMBER_NO_SCALE && precision >= 1 && precision <= COD_NUMBER_MAX_DIGITS) {
        const CodHugeInt& top = gDecimalExponents[precision];
        const unsigned __int128 limit = (static_cast<unsigned __int128>(top.item64[1]) << 64) | top.item64[0];
        const unsigned __int128 magnitude =
            (static_cast<unsigned __int128>(plain.intVal.item64[1]) << 64) | plain.intVal.item64[0];
        if (magnitude >= limit) {
            const __int128 signedValue =
                plain.negative != 0 ? -static_cast<__int128>(limit) : static_cast<__int128>(limit);
            const CodUint32 width = precision <= 9 ? 4 : (precision <= 18 ? 8 : 16);
            if (width == 4) {
                const auto v = static_cast<CodInt32>(signedValue);
                std::memcpy(out, &v, sizeof(v));
            } else if (width == 8) {
                const auto v = static_cast<CodInt64>(signedValue);
                std::memcpy(out, &v, sizeof(v));
            } else {
                std::memcpy(out, &signedValue, sizeof(signedValue));
            }
            *outLen = width;
            return COD_SUCCESS;
        }
    }
    CodBytes bytes{out, 0, 0};
    if (codColPlainNumber2colNumber(&plain, precision, scale, &bytes) != COD_SUCCESS) {
        return COD_ERROR;
    }
    *outLen = bytes.size;
    return COD_SUCCESS;
}

void filterSet(CodFilterOpProc* opProc, CosCodecType codec, StorageDataType type, const SpecVectorFastOpScalarProc* proc)
{
    opProc->fastOpProc[codec][type] = proc;
}

void filterInit(CodFilterOpProc* opProc)
{
    for (auto& row : opProc->fastOpProc) {
        for (auto& slot : row) {
            slot = gInvalidFastOp;
        }
    }
    filterSet(opProc, CODEC_BIT_RLE_HYBRID, TYPE_UINT32, gBitU32OpProc);
    for (StorageDataType type : {TYPE_NUMBER, TYPE_NUMBER32, TYPE_NUMBER64, TYPE_NUMBER128}) {
        filterSet(opProc, CODEC_NUMBER, type, gNumberOpProc);
    }
    for (CodUint32 codec = 0; codec < CODEC_BUTT; codec++) {
        for (CodUint32 type = 0; type < TYPE_BUTT; type++) {
            opProc->normalOpProc[codec][type] = tableOf(kNormalPlan[codec][type]);
        }
    }
}

CodResult filterVectorOpScalar(CodFilterOpProc* opProc, CodFilterOp op, CodFilterVector* vector, CodUint8* value,
                               CodInt32 valueLen, CodUint64* resultBitmap)
{
    if (opProc == nullptr || vector == nullptr || value == nullptr || resultBitmap == nullptr ||
        vector->meta == nullptr) {
        FILTER_INTERNAL_ERROR("unexpected null pointer");
        return COD_ERROR;
    }
    const CosCodecMeta& meta = *vector->meta;
    const CodUint32 codec = meta.typeInfo.codecType;
    CodUint32 type = meta.typeInfo.dataType;
    if (codec == CODEC_DICT_PLAIN || codec == CODEC_DICT) {
        if (vector->decodeContext.getDictionaryDataType == nullptr) {
            FILTER_INTERNAL_ERROR("unexpected null pointer");
            return COD_ERROR;
        }
        type = vector->decodeContext.getDictionaryDataType(vector->aux);
    }
    // Every index below comes from stored block metadata: checked before any table is read.
    if (static_cast<CodUint32>(op) >= FILTER_OP_BUTT || valueLen < 0) {
        FILTER_INTERNAL_ERROR("invalid filter operator or scalar length");
        return COD_ERROR;
    }
    if (codec >= CODEC_BUTT || type >= TYPE_BUTT) {
        codReportInternalError(__FILE__, __LINE__, "data corrupted");
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: data corrupted, codec %u storage type %u", codec, type);
        return COD_ERROR;
    }
    // The kernels and the conversion read a scalar at its type's width: a shorter one is refused
    // before any of them reads it.
    if (filterCheckScalar(type, static_cast<CodUint32>(valueLen), filterBoundWidth(type)) != COD_SUCCESS) {
        return COD_ERROR;
    }
    const CodUint32 words = meta.valueCount / 64 + (meta.valueCount % 64 != 0 ? 1 : 0);
    CodBitVec bitVec;
    codBitVecInit(reinterpret_cast<CodUint8*>(resultBitmap), words * 8, 0, &bitVec);

    if (type == TYPE_NUMBER && meta.typeInfo.scale == COL_NUMBER_NO_SCALE) {
        return dispatchDefault(op, vector, value, valueLen, &bitVec);
    }
    const SpecVectorFastOpScalarProc* fast = opProc->fastOpProc[codec][type];
    if (fast != nullptr && fast[op] != nullptr) {
        if (fast[op](vector, value, valueLen, &bitVec) != COD_SUCCESS) {
            return COD_ERROR;
        }
        codBitVecFinish(&bitVec);
        return COD_SUCCESS;
    }
    // Fixed-scale blocks hold scaled integers: the default comparators read the scalar in that form
    // too, so it is converted for both paths.
    CodUint8* scalar = value;
    CodInt32 scalarLen = valueLen;
    CodUint8 converted[sizeof(ColPlainNumber)] = {};
    if (filterIsFixedScaleNumber(meta.typeInfo.dataType)) {
        // A dictionary block was checked by its value type, not by this one.
        if (filterCheckScalar(meta.typeInfo.dataType, static_cast<CodUint32>(valueLen), sizeof(ColPlainNumber)) !=
            COD_SUCCESS) {
            return COD_ERROR;
        }
        CodUint32 convertedLen = 0;
        if (filterNumberToColumnForm(value, meta.typeInfo.precision, meta.typeInfo.scale, converted, &convertedLen) !=
            COD_SUCCESS) {
            return COD_ERROR;
        }
        scalar = converted;
        scalarLen = static_cast<CodInt32>(convertedLen);
    }
    const SpecVectorOpScalarProc* normal = opProc->normalOpProc[codec][type];
    if (normal == nullptr || normal[op] == nullptr) {
        return dispatchDefault(op, vector, scalar, scalarLen, &bitVec);
    }
    if (filterCheckScalar(type, static_cast<CodUint32>(scalarLen), filterCompareWidth(type)) != COD_SUCCESS ||
        filterDecodeVector(vector) != COD_SUCCESS) {
        return COD_ERROR;
    }
    // A kernel reads every value at its table's width: decoded values of another width would be
    // read past their end, so they go by their own type on the default path.
    if (filterCompareWidth(vector->decodeResult.meta.typeInfo.dataType) != filterCompareWidth(type)) {
        return dispatchDefault(op, vector, scalar, scalarLen, &bitVec);
    }
    normal[op](vector, scalar, scalarLen, &bitVec);
    codBitVecFinish(&bitVec);
    return COD_SUCCESS;
}
