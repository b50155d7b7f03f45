// The operators' entries and type deduction on random dialects, type ids and values: every call
// ends with 0, or with -1 and an error recorded; nothing traps and no text is read past its end.
// Input: a flag byte, the left and right type bytes, a target byte (its high values also leave
// the work stack nearly full), 20 value bytes per side, then the texts (the first byte splits them
// between the sides; a BIT keeps at most 8 bytes).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "error/oxi_error_base.h"
#include "string/oxi_charset.h"
#include "support/var_test_host.h"
#include "variant/var_oper_add.h"
#include "variant/var_oper_bit.h"
#include "variant/var_oper_div.h"
#include "variant/var_oper_mod.h"
#include "variant/var_oper_mul.h"
#include "variant/var_oper_neg.h"
#include "variant/var_oper_sub.h"

namespace {

// 0 to 41, and 247 (a record).
unsigned typeOf(CodUint8 b)
{
    const unsigned t = b % 43;
    return t == 42 ? DTYPE_RECORD : t;
}

bool holdsBytes(unsigned t)
{
    return t == DTYPE_CHAR || t == DTYPE_VARCHAR || t == DTYPE_NCHAR || t == DTYPE_NVARCHAR || t == DTYPE_RAW ||
           t == DTYPE_BIT;
}

// A value whose text or bytes lie in a buffer of exactly their length.
Variant valueOf(vartest::VarTestHost& host, unsigned type, const CodUint8* area, std::vector<CodUint8>& bytes,
                bool isNull)
{
    Variant v;
    memcpy(v.vArea, area, sizeof v.vArea);
    v.ctrl = 0;
    if (type == DTYPE_CLOB || type == DTYPE_BLOB) {
        v = host.inRowLob(static_cast<CodUint8>(type), std::string(bytes.begin(), bytes.end()));
    } else if (holdsBytes(type)) {
        if (type == DTYPE_BIT && bytes.size() > 8) {
            bytes.resize(8);
        }
        v.vBytes.data = bytes.empty() ? nullptr : bytes.data();
        v.vBytes.size = static_cast<CodUint32>(bytes.size());
    }
    if (type == DTYPE_NUMBER || type == DTYPE_NUMERIC_FLOAT) {
        // The number type's own invariants: at most 38 digits, an exponent of its range.
        unsigned __int128 c = (static_cast<unsigned __int128>(v.vNumber.value.item64[1]) << 64) | v.vNumber.value.item64[0];
        unsigned __int128 limit = 1;
        for (int i = 0; i < 38; i++) {
            limit *= 10;
        }
        c %= limit;
        v.vNumber.value.item64[0] = static_cast<CodUint64>(c);
        v.vNumber.value.item64[1] = static_cast<CodUint64>(c >> 64);
        v.vNumber.sign &= 1;
        v.vNumber.unused = 0;
        v.vNumber.exp = static_cast<CodInt16>(v.vNumber.exp % 128);
    }
    v.type = static_cast<CodUint8>(type);
    v.isNull = isNull;
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 44 || size > 600) {
        return 0;
    }
    static vartest::VarTestHost host(65536);
    static const CodUint16 kCharsets[] = {UTF8, GBK, ASCII, ISO88591};
    const CodUint8 flags = data[0];
    const unsigned lt = typeOf(data[1]);
    const unsigned rt = typeOf(data[2]);
    const unsigned target = data[3] % 42;
    const size_t rest = size - 44;
    const size_t split = rest == 0 ? 0 : data[44 % size] % (rest + 1);
    std::vector<CodUint8> lbytes(data + 44, data + 44 + split);
    std::vector<CodUint8> rbytes(data + 44 + split, data + size);

    VariantEnv* env = host.env();
    env->compatMode = flags & 1;
    env->promoteNumber = (flags >> 1) & 1;
    env->charset = kCharsets[(flags >> 2) & 3];
    env->enableZeroDate = (flags >> 4) & 1;
    env->enableZeroInDate = (flags >> 4) & 1;
    const CodUint32 saved = host.stack()->pushOffset;
    if (data[3] / 42 >= 5) {
        host.stack()->pushOffset = data[3] % 16;
    }
    const CodUint32 level = host.stack()->pushOffset;

    Variant a = valueOf(host, lt, data + 4, lbytes, (flags >> 5) & 1);
    Variant b = valueOf(host, rt, data + 24, rbytes, (flags >> 6) & 1);
    const Variant a0 = a;
    const Variant b0 = b;
    for (auto entry : {varAdd, varSub, varMul, varDiv, varDivTrunc, varMod, varAnd, varOr, varXor, varRoundNumber}) {
        Variant res;
        codCleanError();
        if (entry(env, &a, &b, &res) != 0 && codGetErrorCode() == 0) {
            __builtin_trap();  // a failure without its error
        }
        if (memcmp(&a, &a0, sizeof a) != 0 || memcmp(&b, &b0, sizeof b) != 0 || host.stack()->pushOffset != level) {
            __builtin_trap();  // operands changed or the work stack left moved
        }
    }
    {
        Variant res;
        codCleanError();
        if (varNeg(env, &a, &res) != 0 && codGetErrorCode() == 0) {
            __builtin_trap();
        }
        if (memcmp(&a, &a0, sizeof a) != 0 || host.stack()->pushOffset != level) {
            __builtin_trap();
        }
    }
    host.stack()->pushOffset = saved;
    const DataType l = static_cast<DataType>(lt);
    const DataType r = static_cast<DataType>(rt);
    const CompatMode mode = static_cast<CompatMode>(flags & 1);
    (void)varGetAddOper(mode, l, r);
    (void)varGetDivOper(mode, l, r);
    (void)varGetDivTruncOper(mode, l, r);
    for (auto get : {varGetSubOper, varGetMulOper, varGetModOper, varGetAndOper, varGetOrOper, varGetXorOper}) {
        (void)get(mode, l, r);
    }
    DataType out;
    CodBool promote;
    (void)varMulNeedPromoteNum(env, l, r, &promote, &out);
    (void)varGetNegDataType(env, l, &out);
    for (auto get : {varGetSubDataType, varGetMulDataType, varGetModDataType, varGetAndDataType, varGetOrDataType,
                     varGetXorDataType}) {
        (void)get(env, l, r, &out);
    }
    (void)varGetAddDataType(env, l, r, &out);
    (void)varGetDivDataType(env, l, r, &out);
    (void)varGetDivTruncDataType(env, l, r, &out);
    TypeDesc ld{};
    TypeDesc rd{};
    TypeDesc od{};
    ld.type = static_cast<CodUint8>(lt);
    rd.type = static_cast<CodUint8>(rt);
    (void)varConcludeAddTypeDesc(env, &ld, &rd, &od);
    (void)varConcludeDivTypeDesc(env, &ld, &rd, &od);
    for (auto conclude : {varConcludeSubTypeDesc, varConcludeMulTypeDesc, varConcludeModTypeDesc,
                          varConcludeAndTypeDesc, varConcludeOrTypeDesc, varConcludeXorTypeDesc}) {
        (void)conclude(env, &ld, &rd, &od);
    }
    varRededuceAddDataType(env, l, (flags >> 7) & 1, static_cast<DataType>(target), &out);
    varRededuceDivDataType(env, r, (flags >> 7) & 1, static_cast<DataType>(target), &out);
    for (auto rededuce : {varRededuceSubDataType, varRededuceMulDataType, varRededuceModDataType,
                          varRededuceAndDataType, varRededuceOrDataType, varRededuceXorDataType}) {
        rededuce(env, l, (flags >> 7) & 1, static_cast<DataType>(target), &out);
    }
    codCleanError();
    host.clearLobs();
    return 0;
}
