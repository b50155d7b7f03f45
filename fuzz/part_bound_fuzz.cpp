// Partition bounds as a server could send them, decoded column by column and each value brought to
// a few partition columns (rounded, padded, length-checked) in both dialects.
// Input: a flag byte, a type-choice byte, then the encoded bound (its size field is believed only
// as far as the bytes reach, as the receiver checks it).
#include <cstdint>
#include <cstring>
#include <vector>

#include "error/oxi_error_base.h"
#include "string/oxi_charset.h"
#include "variant/var_part_bound.h"

namespace {

// Indexed by the choice byte plus the column number, modulo the 15 entries, so neighbouring
// columns of one bound are decoded as different types.
const CodUint8 kTypes[] = {DTYPE_VARCHAR, DTYPE_CHAR,      DTYPE_NCHAR,       DTYPE_NVARCHAR, DTYPE_NUMBER,
                           DTYPE_INTEGER, DTYPE_BIGINT,    DTYPE_DATE,        DTYPE_TIMESTAMP, DTYPE_YM_INTERVAL,
                           DTYPE_DS_INTERVAL, DTYPE_NUMERIC_FLOAT, DTYPE_RAW, DTYPE_BOOL,    DTYPE_CLOB};

// A character column gets a charLen of a quarter of its size, at least 1, and its precision and
// scale arguments are ignored: size 12 gives 3.
PartColumn column(CodUint8 type, bool isChar, CodUint16 size, CodUint8 precision, CodInt8 scale)
{
    PartColumn c{};
    c.type = type;
    c.isChar = isChar ? 1 : 0;
    c.size = size;
    if (isChar) {
        c.charLen = static_cast<CodUint16>(size / 4 == 0 ? 1 : size / 4);
    } else {
        c.precision = precision;
        c.scale = scale;
    }
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 + PART_BOUND_HEAD_SIZE || size > 4096) {
        return 0;
    }
    CodUint8 flags = data[0];
    CodUint8 choice = data[1];
    std::vector<CodUint8> bound(data + 2, data + size);
    CodUint16 claimed = static_cast<CodUint16>(bound[0] | (bound[1] << 8));
    // Only a claim that is too large is cut, and it is written back low byte first because the
    // decoder reads the bound itself. With 600 bytes present, a claim of 1000 becomes 58 02. A
    // smaller claim stands, leaving bytes behind the bound's end.
    if (claimed > bound.size()) {
        claimed = static_cast<CodUint16>(bound.size());
        bound[0] = static_cast<CodUint8>(claimed);
        bound[1] = static_cast<CodUint8>(claimed >> 8);
    }

    std::vector<CodChar> stackBuffer(65536);
    CodStack stack;
    codInitStack(stackBuffer.data(), static_cast<CodUint32>(stackBuffer.size()), &stack);
    VariantEnv env{};
    env.stack = &stack;
    static const CodUint16 kCharsets[] = {ASCII, GBK, UTF8, GB18030};
    // Bits 0 and 1 pick the charset, bit 2 the dialect and bit 3 the empty-string rule: flags 0x0E
    // means UTF8 with both others set.
    env.charset = kCharsets[flags & 3];
    env.nCharset = UTF16;
    env.compatMode = (flags >> 2) & 1;
    env.emptyStringAsNull = (flags >> 3) & 1;

    const PartColumn columns[] = {
        column(DTYPE_CHAR, false, 5, 0, 0),       column(DTYPE_CHAR, true, 12, 0, 0),
        column(DTYPE_VARCHAR, false, 10, 0, 0),   column(DTYPE_VARCHAR, true, 8, 0, 0),
        column(DTYPE_NCHAR, false, 6, 0, 0),      column(DTYPE_NVARCHAR, false, 8, 0, 0),
        column(DTYPE_NUMBER, false, 0, 5, 2),     column(DTYPE_NUMERIC_FLOAT, false, 0, 10, 0),
        column(DTYPE_YM_INTERVAL, false, 0, 2, 0), column(DTYPE_DS_INTERVAL, false, 0, 2, 3),
        column(DTYPE_INTEGER, false, 4, 0, 0),
    };

    // Lies directly over the vector's bytes, so bound must not be resized while pb is in use.
    auto* pb = reinterpret_cast<PartBound*>(bound.data());
    CodUint16 offset = PART_BOUND_HEAD_SIZE;
    // Ends at the column count in the third byte or once offset reaches the claimed size,
    // whichever comes first.
    for (unsigned col = 0; col < bound[2] && offset < claimed; col++) {
        CodUint8 type = kTypes[(choice + col) % (sizeof(kTypes) / sizeof(kTypes[0]))];
        PartColVal val{};
        CodUint16 before = offset;
        if (pbDecodeColumn(&env, pb, &offset, static_cast<DataType>(type), &val) != 0) {
            if (offset != before) {
                __builtin_trap();  // a failed decode moved the offset
            }
            codCleanError();
            // Without a decoded length the start of the next column is unknown, so the rest of the
            // bound is given up.
            break;
        }
        for (const PartColumn& c : columns) {
            // Saved after the decode, so restoring frees only what a conversion took and keeps
            // anything the decode placed on the stack for val.
            CodUint32 saved = codStackSave(&stack);
            // Each conversion gets its own copy, so every target column starts from the value as
            // decoded and not from an already padded or rounded one.
            PartColVal copy = val;
            PartColumn target = c;
            (void)pbConvertColVal(&env, &copy, &target);
            codCleanError();
            codStackRestore(&stack, saved);
        }
    }
    return 0;
}
