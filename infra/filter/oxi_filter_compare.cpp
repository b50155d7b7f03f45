/*
 * oxi_filter_compare.cpp
 *    The default comparators of the column filters (integers, floating point with NaN ordered,
 *    blank-padded and plain bytes, numbers of any scale), the default path that compares a decoded
 *    block value by value, and the equality of two range bounds.
 */
#include <array>
#include <cmath>
#include <cstring>

#include "bitops/oxi_bitpack.h"
#include "filter/oxi_filter.h"
#include "filter/oxi_filter_internal.h"
#include "number/oxi_number.h"

namespace {

template <typename T>
T load(const CodUint8* p)
{
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

// Branch-free, so a loop of comparisons vectorises.
template <typename T>
CodInt32 order(T l, T r)
{
    return static_cast<CodInt32>(l > r) - static_cast<CodInt32>(l < r);
}

template <typename T>
CodInt32 intCompare(CodUint8* left, CodUint32, CodUint8* right, CodUint32)
{
    return order(load<T>(left), load<T>(right));
}

template <typename T>
CodBool intEq(CodUint8* left, CodUint32, CodUint8* right, CodUint32)
{
    return load<T>(left) == load<T>(right) ? COD_TRUE : COD_FALSE;
}

CodInt32 codDefaultInt128Compare(CodUint8* left, CodUint32, CodUint8* right, CodUint32)
{
    CodInt128 l{load<CodUint64>(left), load<CodInt64>(left + 8)};
    CodInt128 r{load<CodUint64>(right), load<CodInt64>(right + 8)};
    return codCompareInt128(&l, &r);
}

CodBool codEqInt128(CodUint8* left, CodUint32 leftLength, CodUint8* right, CodUint32 rightLength)
{
    return codDefaultInt128Compare(left, leftLength, right, rightLength) == 0 ? COD_TRUE : COD_FALSE;
}

// NaN equals NaN and stands above every number, so one sort order serves search and comparison.
template <typename T>
CodInt32 floatCompare(CodUint8* left, CodUint32, CodUint8* right, CodUint32)
{
    T l = load<T>(left);
    T r = load<T>(right);
    bool ln = std::isnan(l);
    bool rn = std::isnan(r);
    if (ln || rn) {
        return ln == rn ? 0 : (ln ? 1 : -1);
    }
    return order(l, r);
}

template <typename T>
CodBool floatEq(CodUint8* left, CodUint32 leftLength, CodUint8* right, CodUint32 rightLength)
{
    return floatCompare<T>(left, leftLength, right, rightLength) == 0 ? COD_TRUE : COD_FALSE;
}

// The comparators by the names the filters know them under; integer equality reads both values
// directly instead of going through the order.
constexpr CodCompareProc codDefaultInt8Compare = intCompare<CodInt8>;
constexpr CodCompareProc codDefaultUint8Compare = intCompare<CodUint8>;
constexpr CodCompareProc codDefaultInt16Compare = intCompare<CodInt16>;
constexpr CodCompareProc codDefaultUint16Compare = intCompare<CodUint16>;
constexpr CodCompareProc codDefaultInt32Compare = intCompare<CodInt32>;
constexpr CodCompareProc codDefaultUint32Compare = intCompare<CodUint32>;
constexpr CodCompareProc codDefaultInt64Compare = intCompare<CodInt64>;
constexpr CodCompareProc codDefaultUint64Compare = intCompare<CodUint64>;
constexpr CodCompareProc codDefaultFloatCompare = floatCompare<CodFloat>;
constexpr CodCompareProc codDefaultDoubleCompare = floatCompare<CodDouble>;
constexpr CodEqProc codEqFloat = floatEq<CodFloat>;
constexpr CodEqProc codEqDouble = floatEq<CodDouble>;

constexpr CodUint32 kSpaceRun = 8000;
constexpr auto kSpaces = [] {
    std::array<CodUint8, kSpaceRun> a{};
    a.fill(' ');
    return a;
}();

// The tail against spaces in runs of the buffer, so any length difference stays inside it.
CodInt32 compareWithSpaces(const CodUint8* tail, CodUint32 length)
{
    while (length > 0) {
        CodUint32 run = length < kSpaceRun ? length : kSpaceRun;
        int c = std::memcmp(tail, kSpaces.data(), run);
        if (c != 0) {
            return c > 0 ? 1 : -1;
        }
        tail += run;
        length -= run;
    }
    return 0;
}

CodInt32 codDefaultFixedLenCompare(CodUint8* left, CodUint32 leftLength, CodUint8* right, CodUint32 rightLength)
{
    CodUint32 common = leftLength < rightLength ? leftLength : rightLength;
    int c = common == 0 ? 0 : std::memcmp(left, right, common);
    if (c != 0) {
        return c > 0 ? 1 : -1;
    }
    if (leftLength > rightLength) {
        return compareWithSpaces(left + common, leftLength - common);
    }
    return -compareWithSpaces(right + common, rightLength - common);
}

CodBool codEqFixedLen(CodUint8* left, CodUint32 leftLength, CodUint8* right, CodUint32 rightLength)
{
    return codDefaultFixedLenCompare(left, leftLength, right, rightLength) == 0 ? COD_TRUE : COD_FALSE;
}

CodInt32 codDefaultBinaryCompare(CodUint8* left, CodUint32 leftLength, CodUint8* right, CodUint32 rightLength)
{
    CodUint32 common = leftLength < rightLength ? leftLength : rightLength;
    int c = common == 0 ? 0 : std::memcmp(left, right, common);
    if (c != 0) {
        return c > 0 ? 1 : -1;
    }
    return order(leftLength, rightLength);
}

CodBool codEqBinary(CodUint8* left, CodUint32 leftLength, CodUint8* right, CodUint32 rightLength)
{
    return leftLength == rightLength && (leftLength == 0 || std::memcmp(left, right, leftLength) == 0) ? COD_TRUE
                                                                                                        : COD_FALSE;
}

CodNumber plainToNumber(const CodUint8* p)
{
    ColPlainNumber plain;
    std::memcpy(&plain, p, sizeof(plain));
    CodNumber n{};
    n.value = plain.intVal;
    n.sign = plain.negative != 0 ? 1 : 0;
    n.exp = static_cast<CodInt16>(-plain.scale);
    return n;
}

CodInt32 codUnalignNumberCompare(CodUint8* left, CodUint32, CodUint8* right, CodUint32)
{
    CodNumber l = plainToNumber(left);
    CodNumber r = plainToNumber(right);
    return codNumberCompare(&l, &r);
}

CodBool codEqColPlainNumber(CodUint8* left, CodUint32 leftLength, CodUint8* right, CodUint32 rightLength)
{
    return codUnalignNumberCompare(left, leftLength, right, rightLength) == 0 ? COD_TRUE : COD_FALSE;
}

struct Comparators {
    CodCompareProc order;
    CodEqProc eq;
};

// By storage type; a type not listed (bool, bytes of varying width, LOBs) compares its bytes.
constexpr Comparators comparatorsOf(CodUint32 type)
{
    switch (type) {
        case TYPE_INT8: return {codDefaultInt8Compare, intEq<CodInt8>};
        case TYPE_UINT8: return {codDefaultUint8Compare, intEq<CodUint8>};
        case TYPE_INT16: return {codDefaultInt16Compare, intEq<CodInt16>};
        case TYPE_UINT16: return {codDefaultUint16Compare, intEq<CodUint16>};
        case TYPE_INT32:
        case TYPE_NUMBER32: return {codDefaultInt32Compare, intEq<CodInt32>};
        case TYPE_UINT32: return {codDefaultUint32Compare, intEq<CodUint32>};
        case TYPE_INT64:
        case TYPE_NUMBER64: return {codDefaultInt64Compare, intEq<CodInt64>};
        case TYPE_UINT64: return {codDefaultUint64Compare, intEq<CodUint64>};
        case TYPE_NUMBER128: return {codDefaultInt128Compare, codEqInt128};
        case TYPE_FIXED_BYTES: return {codDefaultFixedLenCompare, codEqFixedLen};
        case TYPE_FLOAT: return {codDefaultFloatCompare, codEqFloat};
        case TYPE_DOUBLE: return {codDefaultDoubleCompare, codEqDouble};
        case TYPE_NUMBER: return {codUnalignNumberCompare, codEqColPlainNumber};
        default: return {codDefaultBinaryCompare, codEqBinary};
    }
}

template <CodFilterOp Op, CodCompareProc Order, CodEqProc Eq>
bool filterCompareV2S(CodUint8* left, CodUint32 leftLength, CodUint8* right, CodUint32 rightLength)
{
    if constexpr (Op == FILTER_OP_EQ) {
        return Eq(left, leftLength, right, rightLength) != COD_FALSE;
    } else {
        CodInt32 c = Order(left, leftLength, right, rightLength);
        if constexpr (Op == FILTER_OP_LT) {
            return c == -1;
        } else if constexpr (Op == FILTER_OP_LE) {
            return c <= 0;
        } else if constexpr (Op == FILTER_OP_GT) {
            return c == 1;
        } else {
            return c >= 0;
        }
    }
}

// Groups of 32 through the packer while more values follow, then the rest as single bits of one
// cleared 32-bit word, so the bits past the count read as 0. A bit vector at a byte boundary with
// room for every word is written in place; any other goes through appends.
template <typename Bit>
void emitBits(CodUint32 n, CodBitVec* bitVec, Bit bit)
{
    const CodUint64 bytes = (static_cast<CodUint64>(n) + 31) / 32 * 4;
    const bool inPlace = bitVec->bitPos == 0 && bitVec->bytePos + bytes <= bitVec->capacity;
    CodUint8* out = bitVec->byteBuffer + bitVec->bytePos;
    CodUint32 g = 0;
    CodUint32 batch[32];
    for (; g + 32 < n; g += 32) {
        for (CodUint32 j = 0; j < 32; j++) {
            batch[j] = bit(g + j);
        }
        if (inPlace) {
            codPack32(batch, 32, 1, out + g / 8);
            continue;
        }
        CodUint8 packed[4];
        codPack32(batch, 32, 1, packed);
        CodUint32 word;
        std::memcpy(&word, packed, sizeof(word));
        codBitVecAppend32(bitVec, 32, word);
    }
    if (g < n) {
        CodUint32 word = 0;
        for (CodUint32 i = g; i < n; i++) {
            word |= bit(i) << (i - g);
        }
        if (inPlace) {
            std::memcpy(out + g / 8, &word, sizeof(word));
        } else {
            codBitVecAppend32(bitVec, 32, word);
        }
    }
    if (inPlace) {
        bitVec->bytePos += static_cast<CodUint32>(bytes);
        bitVec->length = bitVec->bytePos;
    }
}

// One body per operator and type, so the comparator is inlined into the loop; a block of the
// type's own width gets a constant stride, which the compiler can vectorise.
template <CodFilterOp Op, CodUint32 Type>
void slowPath(CodFilterVector* vector, CodUint8* value, CodInt32 valueLen, CodBitVec* bitVec)
{
    constexpr Comparators cmp = comparatorsOf(Type);
    constexpr CodUint32 natural = filterNaturalWidth(Type);
    const CosDecodeResult& decoded = vector->decodeResult;
    const CodUint32 n = decoded.meta.valueCount;
    const CodUint32 w = decoded.meta.typeInfo.bytesPerValue;
    CodUint8* data = decoded.vector.data;
    const CodUint32* offsets = decoded.vector.offsets;
    const CodUint32 scalarLength = static_cast<CodUint32>(valueLen);
    if constexpr (natural != 0) {
        if (w == natural) {
            emitBits(n, bitVec, [&](CodUint32 i) -> CodUint32 {
                return filterCompareV2S<Op, cmp.order, cmp.eq>(data + static_cast<size_t>(i) * natural, natural, value,
                                                    scalarLength);
            });
            return;
        }
    }
    emitBits(n, bitVec, [&](CodUint32 i) -> CodUint32 {
        if (w != 0) {
            return filterCompareV2S<Op, cmp.order, cmp.eq>(data + static_cast<size_t>(i) * w, w, value, scalarLength);
        }
        return filterCompareV2S<Op, cmp.order, cmp.eq>(data + offsets[i], offsets[i + 1] - offsets[i], value, scalarLength);
    });
}

template <CodFilterOp Op, CodUint32... Types>
constexpr std::array<SpecVectorOpScalarProc, TYPE_BUTT + 1> slowTable(std::integer_sequence<CodUint32, Types...>)
{
    return {slowPath<Op, Types>...};
}

// Entry TYPE_BUTT serves every type above the table: bytes.
template <CodFilterOp Op>
constexpr auto kSlow = slowTable<Op>(std::make_integer_sequence<CodUint32, TYPE_BUTT + 1>{});

// A scalar too short for the comparator is refused before any read; nothing is written then.
template <CodFilterOp Op>
void slowDispatch(CodFilterVector* vector, CodUint8* value, CodInt32 valueLen, CodBitVec* bitVec)
{
    CodUint32 type = vector->decodeResult.meta.typeInfo.dataType;
    if (valueLen < 0 ||
        filterCheckScalar(type, static_cast<CodUint32>(valueLen), filterCompareWidth(type)) != COD_SUCCESS) {
        return;
    }
    kSlow<Op>[type < TYPE_BUTT ? type : static_cast<CodUint32>(TYPE_BUTT)](vector, value, valueLen, bitVec);
}

}  // namespace

CodResult filterCheckScalar(CodUint32 type, CodUint64 length, CodUint32 need)
{
    if (length >= need) {
        return COD_SUCCESS;
    }
    codReportInternalError(__FILE__, __LINE__, "scalar too short");
    COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: scalar of %llu bytes, storage type %u needs %u",
              static_cast<unsigned long long>(length), type, need);
    return COD_ERROR;
}

CodCompareProc filterGetCompareProc(CodUint32 type)
{
    return comparatorsOf(type).order;
}

CodEqProc filterGetEqProc(CodUint32 type)
{
    return comparatorsOf(type).eq;
}

void filterSlowLtV2S(CodFilterVector* vector, CodUint8* value, CodInt32 valueLen, CodBitVec* bitVec)
{
    slowDispatch<FILTER_OP_LT>(vector, value, valueLen, bitVec);
}

void filterSlowLeV2S(CodFilterVector* vector, CodUint8* value, CodInt32 valueLen, CodBitVec* bitVec)
{
    slowDispatch<FILTER_OP_LE>(vector, value, valueLen, bitVec);
}

void filterSlowEqV2S(CodFilterVector* vector, CodUint8* value, CodInt32 valueLen, CodBitVec* bitVec)
{
    slowDispatch<FILTER_OP_EQ>(vector, value, valueLen, bitVec);
}

void filterSlowGtV2S(CodFilterVector* vector, CodUint8* value, CodInt32 valueLen, CodBitVec* bitVec)
{
    slowDispatch<FILTER_OP_GT>(vector, value, valueLen, bitVec);
}

void filterSlowGeV2S(CodFilterVector* vector, CodUint8* value, CodInt32 valueLen, CodBitVec* bitVec)
{
    slowDispatch<FILTER_OP_GE>(vector, value, valueLen, bitVec);
}

const SpecVectorOpScalarProc gDefaultOpProc[FILTER_OP_BUTT] = {filterSlowLtV2S, filterSlowLeV2S, filterSlowEqV2S,
                                                               filterSlowGtV2S, filterSlowGeV2S};

CodBool filterIsRangeValueEqual(ColumnAttr* attr, CodRangeValue* range1, CodRangeValue* range2)
{
    if (attr == nullptr || range1 == nullptr || range2 == nullptr || range1->value == nullptr ||
        range2->value == nullptr) {
        return COD_FALSE;
    }
    CodUint32 type = TYPE_NUMBER;
    if (attr->type != DTYPE_NUMBER && attr->type != DTYPE_NUMERIC_FLOAT) {
        type = dataType2CodDataType(static_cast<DataType>(attr->type), attr->scale, attr->precision);
    }
    const CodUint32 need = filterCompareWidth(type);
    if (filterCheckScalar(type, range1->length, need) != COD_SUCCESS ||
        filterCheckScalar(type, range2->length, need) != COD_SUCCESS) {
        return COD_FALSE;
    }
    return comparatorsOf(type).order(range1->value, range1->length, range2->value, range2->length) == 0 ? COD_TRUE
                                                                                                          : COD_FALSE;
}
