/*
 * oxi_filter_compare.cpp
 *    The default comparators of the column filters (integers, floating point with NaN ordered,
 *    blank-padded and plain bytes, numbers of any scale), the default path that compares a decoded
 *    block value by value, and the equality of two range bounds.
 */
#include <emmintrin.h>

#include <array>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "filter/oxi_filter.h"
#include "filter/oxi_filter_internal.h"
#include "filter/oxi_plainfilter_internal.h"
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

// Groups of 32 as words from group(first value) while more values follow, then the rest as
// single bits of one cleared 32-bit word, so the bits past the count read as 0. A bit vector at a
// byte boundary with room for every word is written in place; any other goes through appends.
template <typename Bit, typename Group>
void emitWords(CodUint32 n, CodBitVec* bitVec, Bit bit, Group group)
{
    const CodUint64 bytes = (static_cast<CodUint64>(n) + 31) / 32 * 4;
    const bool inPlace = bitVec->bitPos == 0 && bitVec->bytePos + bytes <= bitVec->capacity;
    CodUint8* out = bitVec->byteBuffer + bitVec->bytePos;
    CodUint32 g = 0;
    for (; g + 32 < n; g += 32) {
        const CodUint32 word = group(g);
        if (inPlace) {
            std::memcpy(out + g / 8, &word, sizeof(word));
        } else {
            codBitVecAppend32(bitVec, 32, word);
        }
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

// The C type of a storage type whose default comparator is a plain order of one value, void for
// the others.
template <CodUint32 Type>
struct ValueOf {
    using T = void;
};
#define FILTER_VALUE_OF(TYPE, C) \
    template <>                  \
    struct ValueOf<TYPE> {       \
        using T = C;             \
    };
FILTER_VALUE_OF(TYPE_INT8, CodInt8)
FILTER_VALUE_OF(TYPE_UINT8, CodUint8)
FILTER_VALUE_OF(TYPE_INT16, CodInt16)
FILTER_VALUE_OF(TYPE_UINT16, CodUint16)
FILTER_VALUE_OF(TYPE_INT32, CodInt32)
FILTER_VALUE_OF(TYPE_NUMBER32, CodInt32)
FILTER_VALUE_OF(TYPE_UINT32, CodUint32)
FILTER_VALUE_OF(TYPE_INT64, CodInt64)
FILTER_VALUE_OF(TYPE_NUMBER64, CodInt64)
FILTER_VALUE_OF(TYPE_UINT64, CodUint64)
FILTER_VALUE_OF(TYPE_FLOAT, CodFloat)
FILTER_VALUE_OF(TYPE_DOUBLE, CodDouble)
#undef FILTER_VALUE_OF

// The operator's relation in one compare, as the comparators decide it (the operators number
// as the plain kernels' relations do); for floats the scalar is not NaN.
template <CodFilterOp Op, typename T>
inline CodUint32 relation(T v, T s)
{
    if constexpr (std::is_floating_point_v<T>) {
        return plainfilter::decideFloat<Op>(v, s);
    } else {
        return plainfilter::decide<Op>(v, s);
    }
}

// Each group's word built in a register, every bit by a constant shift: a packer call per group
// cost more than the compares themselves.
template <typename Bit>
void emitBits(CodUint32 n, CodBitVec* bitVec, Bit bit)
{
    emitWords(n, bitVec, bit, [&](CodUint32 g) {
        CodUint32 word = 0;
#pragma GCC unroll 32
        for (CodUint32 j = 0; j < 32; j++) {
            word |= bit(g + j) << j;
        }
        return word;
    });
}

// ---- 32 values of up to 4 bytes at a time in SSE2 registers ----

template <typename T>
inline __m128i broadcast(T s)
{
    if constexpr (sizeof(T) == 1) {
        return _mm_set1_epi8(static_cast<char>(s));
    } else if constexpr (sizeof(T) == 2) {
        return _mm_set1_epi16(static_cast<short>(s));
    } else {
        return _mm_set1_epi32(static_cast<int>(s));
    }
}

// SSE2 orders signed lanes only: unsigned ones are ordered with the top bit of both sides flipped.
template <typename T>
inline __m128i orderable(__m128i v)
{
    if constexpr (std::is_signed_v<T>) {
        return v;
    } else {
        return _mm_xor_si128(v, broadcast<T>(static_cast<T>(T(1) << (8 * sizeof(T) - 1))));
    }
}

template <typename T>
inline __m128i above(__m128i a, __m128i b)
{
    if constexpr (sizeof(T) == 1) {
        return _mm_cmpgt_epi8(a, b);
    } else if constexpr (sizeof(T) == 2) {
        return _mm_cmpgt_epi16(a, b);
    } else {
        return _mm_cmpgt_epi32(a, b);
    }
}

template <typename T>
inline __m128i equal(__m128i a, __m128i b)
{
    if constexpr (sizeof(T) == 1) {
        return _mm_cmpeq_epi8(a, b);
    } else if constexpr (sizeof(T) == 2) {
        return _mm_cmpeq_epi16(a, b);
    } else {
        return _mm_cmpeq_epi32(a, b);
    }
}

// The lanes of 16 bytes of integers for LT, GT or EQ; LE and GE are the complements of GT and LT.
template <CodFilterOp Op, typename T>
inline __m128i intLanes(const CodUint8* p, __m128i s)
{
    const __m128i v = orderable<T>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    if constexpr (Op == FILTER_OP_EQ) {
        return equal<T>(v, s);
    } else if constexpr (Op == FILTER_OP_LT || Op == FILTER_OP_GE) {
        return above<T>(s, v);
    } else {
        return above<T>(v, s);
    }
}

// Single floats as relation() decides them (scalar not NaN): the "not" predicates hold for NaN.
template <CodFilterOp Op>
inline CodUint32 floatLanes(const CodUint8* p, __m128 s)
{
    const __m128 v = _mm_loadu_ps(reinterpret_cast<const float*>(p));
    __m128 m;
    if constexpr (Op == FILTER_OP_LT) {
        m = _mm_cmplt_ps(v, s);
    } else if constexpr (Op == FILTER_OP_LE) {
        m = _mm_cmple_ps(v, s);
    } else if constexpr (Op == FILTER_OP_EQ) {
        m = _mm_cmpeq_ps(v, s);
    } else if constexpr (Op == FILTER_OP_GT) {
        m = _mm_cmpnle_ps(v, s);
    } else {
        m = _mm_cmpnlt_ps(v, s);
    }
    return static_cast<CodUint32>(_mm_movemask_ps(m));
}

// The word of the 32 values from p: bit j for value j.
template <CodFilterOp Op, typename T>
inline CodUint32 simdWord(const CodUint8* p, T s)
{
    if constexpr (std::is_floating_point_v<T>) {
        const __m128 sv = _mm_set1_ps(s);
        CodUint32 word = 0;
        for (CodUint32 k = 0; k < 8; k++) {
            word |= floatLanes<Op>(p + 16 * k, sv) << (4 * k);
        }
        return word;
    } else {
        const __m128i sv = orderable<T>(broadcast<T>(s));
        CodUint32 word = 0;
        if constexpr (sizeof(T) == 1) {
            word = static_cast<CodUint32>(_mm_movemask_epi8(intLanes<Op, T>(p, sv))) |
                   static_cast<CodUint32>(_mm_movemask_epi8(intLanes<Op, T>(p + 16, sv))) << 16;
        } else if constexpr (sizeof(T) == 2) {
            // Lanes of 0 or -1 narrow to bytes of 0 or -1, in order.
            for (CodUint32 k = 0; k < 2; k++) {
                const __m128i both = _mm_packs_epi16(intLanes<Op, T>(p + 32 * k, sv), intLanes<Op, T>(p + 32 * k + 16, sv));
                word |= static_cast<CodUint32>(_mm_movemask_epi8(both)) << (16 * k);
            }
        } else {
            for (CodUint32 k = 0; k < 8; k++) {
                word |= static_cast<CodUint32>(_mm_movemask_ps(_mm_castsi128_ps(intLanes<Op, T>(p + 16 * k, sv))))
                        << (4 * k);
            }
        }
        return (Op == FILTER_OP_LE || Op == FILTER_OP_GE) ? ~word : word;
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
    using T = typename ValueOf<Type>::T;
    if constexpr (!std::is_void_v<T>) {
        // The order of one value is its relation to the scalar, tested directly.
        if (w == natural) {
            const T s = load<T>(value);
            if constexpr (std::is_floating_point_v<T>) {
                if (std::isnan(s)) {
                    emitBits(n, bitVec, [&](CodUint32 i) -> CodUint32 {
                        return plainfilter::decideFloatToNaN<Op>(load<T>(data + static_cast<size_t>(i) * natural));
                    });
                    return;
                }
            }
            auto bit = [&](CodUint32 i) -> CodUint32 {
                return relation<Op>(load<T>(data + static_cast<size_t>(i) * natural), s);
            };
            if constexpr (sizeof(T) <= 4) {
                emitWords(n, bitVec, bit,
                          [&](CodUint32 g) { return simdWord<Op, T>(data + static_cast<size_t>(g) * natural, s); });
            } else {
                emitBits(n, bitVec, bit);
            }
            return;
        }
    }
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
