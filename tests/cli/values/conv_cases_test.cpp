// Server values into bound client types, case by case: the room each LOB converter gets by bind type,
// LOB values into string and raw objects, the typed-value fallback into objects and national text,
// NULLs into every kind of slot, LOB pairs without a converter, and slots that end exactly where the
// caller's memory ends.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_qac_errors.h"
#include "infra/utils/date_values.h"
#include "memory/oxi_allocator.h"
#include "number/oxi_number.h"
#include "number/oxi_number_data.h"
#include "values_fixture.h"
#include "variant/var_defs.h"
#include "zoron/oxi_zoron_parse.h"
#include "zoron/oxi_zoron_reader.h"

namespace {

template <class T>
std::string bytesOf(T v)
{
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

std::string storedNumber(CodUint64 coefficient, CodInt16 exp, bool negative)
{
    CodNumber n;
    memset(&n, 0, sizeof n);
    memcpy(&n.value, &coefficient, 8);
    n.sign = negative ? 1 : 0;
    n.exp = exp;
    CodUint8 stored[20];
    CodBytes out = {stored, 0, 0};
    codEncodeNumber(&n, &out);
    return std::string(reinterpret_cast<char*>(stored), out.size);
}

class ConvCasesTest : public ValuesTest {
protected:
    QacResult convert(CodUint8 server, const std::string& value, CodUint8 bind, void* slot, CodUint32 size,
                      CodInt32* ind = nullptr, CodBool* noTotal = nullptr)
    {
        CodBytes b = {reinterpret_cast<CodUint8*>(const_cast<char*>(value.data())),
                      static_cast<CodUint32>(value.size()), 0};
        return qacConvertValue(stmt_, server, &b, COD_FALSE, bind, slot, size, ind, noTotal);
    }
};

// The room a LOB converter is handed: the whole slot for the binary types, the slot less two bytes
// for national text, less one for every other text; what does not fit is cut and, asked for, reported.
TEST_F(ConvCasesTest, LobValuesTakeTheRoomTheirBindTypeLeaves)
{
    env_->returnSuccessWithInfo = COD_TRUE;
    const std::string json = jsonDoc("[1]");
    ASSERT_FALSE(json.empty());
    const struct Case {
        CodUint8 server;
        std::string data;
        CodUint8 bind;
        CodUint32 slot;
        QacResult ret;
        std::string written;  // the slot's first bytes, terminators included
        CodInt32 ind;
    } cases[] = {
        {29, "abc", 24, 4, 0, std::string("abc\0", 4), 3},
        {29, "abc", 100, 3, 1, std::string("ab\0", 3), 2},
        {29, "abc", 101, 3, 1, std::string("ab\0", 3), 2},
        {39, "<a/>", 26, 5, 0, std::string("<a/>\0", 5), 4},
        {39, "<a/>", 24, 4, 1, std::string("<a/\0", 4), 3},
        {33, "xyz", 26, 3, 1, std::string("xy\0", 3), 2},
        {33, "xyz", 101, 4, 0, std::string("xyz\0", 4), 3},
        {30, "\x01\x02\x03", 28, 3, 0, "\x01\x02\x03", 3},
        {30, "\x01\x02\x03", 102, 3, 0, "\x01\x02\x03", 3},
        {30, "\x01\x02\x03", 102, 2, 1, "\x01\x02", 2},
        {30, "\x01\x02\x03", 26, 7, 0, std::string("010203\0", 7), 6},
        {30, "\x01\x02\x03", 100, 6, 1, std::string("0102\0", 5), 4},
        {30, "\xAB", 26, 2, 1, std::string("\0", 1), 0},  // room for half a byte's digits: nothing read
        {30, "", 26, 4, 0, std::string("\0", 1), 0},
        {33, std::string("a\0b\0", 4), 105, 6, 0, std::string("a\0b\0\0\0", 6), 4},
        {29, "ab", 105, 6, 0, std::string("ab\0\0", 4), 2},
        // Whole characters only where the read stopped inside one; bytes the LOB itself ends with stay.
        {29, "ab\xE4\xB8\xAD", 26, 4, 1, std::string("ab\0", 3), 2},
        {29, "ab\xE4\xB8\xAD", 26, 6, 0, std::string("ab\xE4\xB8\xAD\0", 6), 5},
        {29, "ab\xFF", 26, 8, 0, std::string("ab\xFF\0", 4), 3},
        // UTF-16 (a, then U+1F600 as a surrogate pair): a read that stops inside the pair, or
        // inside a unit, keeps neither half.
        {33, std::string("a\0\x3D\xD8\x00\xDE", 6), 105, 8, 0, std::string("a\0\x3D\xD8\x00\xDE\0\0", 8), 6},
        {33, std::string("a\0\x3D\xD8\x00\xDE", 6), 105, 7, 1, std::string("a\0\0\0", 4), 2},
        {33, std::string("a\0\x3D\xD8\x00\xDE", 6), 105, 6, 1, std::string("a\0\0\0", 4), 2},
        {33, std::string("a\0\x3D\xD8\x00\xDE", 6), 105, 3, 1, std::string("\0\0", 2), 0},
        {35, json, 26, 4, 0, std::string("[1]\0", 4), 3},
        {35, json, 26, 1, 1, std::string("\0", 1), 0},
        {35, json, 105, 2, 1, std::string("\0\0", 2), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.server) + " -> " + std::to_string(c.bind) + ", slot " +
                     std::to_string(c.slot));
        std::vector<char> slot(c.slot + 4, 'x');
        CodInt32 ind = 77;
        CodBool noTotal = 5;
        codCleanError();
        ASSERT_EQ(convert(c.server, lobValue(c.data), c.bind, slot.data(), c.slot, &ind, &noTotal), c.ret)
            << codGetLastErrorMsg();
        EXPECT_EQ(std::string(slot.data(), c.written.size()), c.written);
        EXPECT_EQ(std::string(slot.data() + c.slot, 4), "xxxx");
        EXPECT_EQ(ind, c.ind);
        EXPECT_EQ(noTotal, c.ret == 1);
        if (c.ret == 1) {
            EXPECT_EQ(codGetErrorCode(), ERR_QAC_DATA_TRUNCATED);
        }
    }
    // A slot with no place for its terminator takes nothing.
    for (auto [bind, size] : {std::pair{CodUint8(26), 0U}, std::pair{CodUint8(105), 1U}}) {
        char slot[2] = {'x', 'x'};
        EXPECT_EQ(convert(29, lobValue("abc"), bind, slot, size), -1);
        EXPECT_EQ(codGetErrorCode(), ERR_CMM_COPY_DATA);
        EXPECT_EQ(slot[0], 'x');
    }
}

// The string converters write into the object's buffer with its capacity less one as room; the raw
// one with its whole capacity. The object's size and the indicator are what was written.
TEST_F(ConvCasesTest, LobValuesIntoStringAndRawObjects)
{
    env_->returnSuccessWithInfo = COD_TRUE;
    const struct Case {
        CodUint8 server;
        std::string data;
        CodUint32 capacity;
        QacResult ret;
        std::string text;
    } strings[] = {
        {30, "\x01\xAB", 5, 0, "01AB"},
        {30, "\x01\xAB\x02", 5, 1, "01AB"},
        {33, "xyz", 3, 1, "xy"},
        {39, "<a/>", 5, 0, "<a/>"},
        {35, jsonDoc("[1]"), 4, 0, "[1]"},
    };
    for (const Case& c : strings) {
        SCOPED_TRACE(std::to_string(c.server) + ", capacity " + std::to_string(c.capacity));
        TestString str(c.capacity);
        CodInt32 ind = 77;
        ASSERT_EQ(convert(c.server, lobValue(c.data), QAC_SQLT_OBJSTRING, &str.ptr, 8, &ind), c.ret)
            << codGetLastErrorMsg();
        EXPECT_EQ(std::string(str.obj.buf, str.obj.size), c.text);
        EXPECT_EQ(str.obj.buf[str.obj.size], '\0');
        EXPECT_EQ(ind, static_cast<CodInt32>(c.text.size()));
        EXPECT_EQ(str.ptr, &str.obj);
    }
    TestRaw raw(2);
    CodInt32 ind = 77;
    ASSERT_EQ(convert(30, lobValue("\x05\x06\x07"), QAC_SQLT_OBJRAW, &raw.ptr, 8, &ind), 1);
    EXPECT_EQ(raw.obj.size, 2u);
    EXPECT_EQ(memcmp(raw.obj.buf, "\x05\x06", 2), 0);
    EXPECT_EQ(ind, 2);
}

// The typed-value fallback into a string object writes into its buffer with its capacity and sets
// its size; into national text it ends with two terminator bytes. A text that leaves no place for
// its terminators is refused rather than having its last character overwritten.
TEST_F(ConvCasesTest, TypedValuesIntoObjectsAndNationalText)
{
    const std::string fortyTwo = bytesOf<CodInt32>(42);
    TestString str(3);
    CodInt32 ind = 77;
    ASSERT_EQ(convert(DTYPE_INTEGER, fortyTwo, QAC_SQLT_OBJSTRING, &str.ptr, 8, &ind), 0) << codGetLastErrorMsg();
    EXPECT_EQ(std::string(str.obj.buf, 3), std::string("42\0", 3));
    EXPECT_EQ(str.obj.size, 2u);
    EXPECT_EQ(ind, 2);
    TestString small(2);
    EXPECT_EQ(convert(DTYPE_INTEGER, fortyTwo, QAC_SQLT_OBJSTRING, &small.ptr, 8, &ind), -1);
    EXPECT_EQ(small.obj.size, 0u);

    unsigned char wide[8];
    memset(wide, 0x55, sizeof wide);
    ASSERT_EQ(convert(DTYPE_INTEGER, bytesOf<CodInt32>(-7), QAC_SQLT_NVARCHAR2, wide, 6, &ind), 0)
        << codGetLastErrorMsg();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(wide), 6), std::string("-\0" "7\0" "\0\0", 6));
    EXPECT_EQ(ind, 4);
    EXPECT_EQ(wide[6], 0x55);
    memset(wide, 0x55, sizeof wide);
    EXPECT_EQ(convert(DTYPE_INTEGER, bytesOf<CodInt32>(-7), QAC_SQLT_NVARCHAR2, wide, 5, &ind), -1);
    EXPECT_EQ(wide[5], 0x55);
}

// National text is UTF-16 whatever the server type gave it: RAW's hexadecimal digits included, a
// unit each, with the two terminator bytes after them; a slot without room for both is refused.
TEST_F(ConvCasesTest, EveryKindIntoNationalTextIsUtf16)
{
    const struct Case {
        CodUint8 server;
        std::string value;
        CodUint32 slot;
        std::string written;  // the text and its terminator; empty: refused
    } cases[] = {
        {DTYPE_RAW, "\xDE\xAD", 10, std::string("D\0E\0A\0D\0\0\0", 10)},
        {DTYPE_RAW, "\xDE\xAD", 9, ""},
        {DTYPE_RAW, std::string("\x00", 1), 6, std::string("0\0" "0\0" "\0\0", 6)},
        {DTYPE_VARCHAR, "DEAD", 10, std::string("D\0E\0A\0D\0\0\0", 10)},
        {DTYPE_INTEGER, bytesOf<CodInt32>(-7), 6, std::string("-\0" "7\0" "\0\0", 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.server) + " into " + std::to_string(c.slot));
        std::vector<unsigned char> wide(c.slot + 1, 0x55);
        CodInt32 ind = 77;
        QacResult ret = convert(c.server, c.value, QAC_SQLT_NVARCHAR2, wide.data(), c.slot, &ind);
        if (c.written.empty()) {
            EXPECT_EQ(ret, -1);
            EXPECT_EQ(ind, 77);
            codCleanError();
        } else {
            ASSERT_EQ(ret, 0) << codGetLastErrorMsg();
            EXPECT_EQ(std::string(reinterpret_cast<char*>(wide.data()), c.written.size()), c.written);
            EXPECT_EQ(ind, static_cast<CodInt32>(c.written.size() - 2));
        }
        EXPECT_EQ(wide[c.slot], 0x55);
    }
}

// A NULL: indicator -1 and answer 0 whatever the slot; a LOB slot's locator is marked invalid and
// emptied, an object keeps its pointer and becomes empty, any other slot gets a first byte 0.
TEST_F(ConvCasesTest, NullsIntoEveryKindOfSlot)
{
    CodBytes none = {nullptr, 0, 0};
    for (CodUint8 bind : {1, 2, 3, 4, 5, 10, 11, 12, 13, 15, 16, 17, 18, 19, 20, 24, 26, 28, 31, 32, 100, 101,
                          102, 105}) {
        unsigned char slot[4] = {0x55, 0x55, 0x55, 0x55};
        CodInt32 ind = 77;
        ASSERT_EQ(qacConvertValue(stmt_, DTYPE_VARCHAR, &none, COD_TRUE, bind, slot, 4, &ind, nullptr), 0);
        EXPECT_EQ(ind, -1) << int(bind);
        EXPECT_EQ(slot[0], 0) << int(bind);
        EXPECT_EQ(slot[1], 0x55) << int(bind);
    }
    for (CodUint8 bind : {29, 30, 33, 35, 39}) {
        QacLobLocator loc{};
        loc.env = env_;
        QacLobLocator* ptr = &loc;
        CodInt32 ind = 77;
        ASSERT_EQ(convert(bind, lobValue("abc"), bind == 39 ? 39 : bind, &ptr, 8, &ind), 0) << int(bind);
        ASSERT_TRUE(loc.isValid);
        loc.lobCharLenValid = COD_TRUE;
        loc.cache.readPos = 1;
        ASSERT_EQ(qacConvertValue(stmt_, bind, &none, COD_TRUE, bind, &ptr, 8, &ind, nullptr), 0);
        EXPECT_EQ(ind, -1) << int(bind);
        EXPECT_EQ(ptr, &loc);
        EXPECT_FALSE(loc.isValid);
        EXPECT_FALSE(loc.lobCharLenValid);
        EXPECT_EQ(loc.length, 0u);
        EXPECT_EQ(loc.cache.len, 0u);
        EXPECT_EQ(loc.cache.readPos, 0u);
        fakeFreeCache(env_, &loc.cache);
    }
    TestRaw raw(4);
    raw.obj.size = 3;
    CodInt32 ind = 77;
    ASSERT_EQ(qacConvertValue(stmt_, DTYPE_RAW, &none, COD_TRUE, QAC_SQLT_OBJRAW, &raw.ptr, 8, &ind, nullptr), 0);
    EXPECT_EQ(raw.ptr, &raw.obj);
    EXPECT_EQ(raw.obj.size, 0u);
    EXPECT_EQ(ind, -1);
}

// A LOB server type whose locator type has no converter for the bind type is refused, naming both
// types by their SQL names.
TEST_F(ConvCasesTest, LobPairsWithoutAConverterNameBothTypes)
{
    const struct Case {
        CodUint8 server, bind;
        const char* message;
    } cases[] = {
        {29, 30, "illegal conversion from CLOB to BLOB"},
        {30, 33, "illegal conversion from BLOB to NCLOB"},
        {35, 29, "illegal conversion from JSON to CLOB"},
        {29, 28, "illegal conversion from CLOB to RAW"},
        {33, 13, "illegal conversion from NCLOB to DATE"},
    };
    for (const Case& c : cases) {
        QacLobLocator* loc = nullptr;
        CodInt64 slot = 0;
        void* dst = c.bind == 30 || c.bind == 33 || c.bind == 29 ? static_cast<void*>(&loc) : &slot;
        EXPECT_EQ(convert(c.server, lobValue("abc"), c.bind, dst, 8), -1) << c.message;
        EXPECT_EQ(codGetErrorCode(), ERR_CMM_ILLEGAL_TYPECONV) << c.message;
        EXPECT_STREQ(codGetLastErrorMsg(), c.message);
        EXPECT_EQ(loc, nullptr);
        EXPECT_EQ(slot, 0);
    }
}

// Every pair, into slots from none to a few dozen bytes held in memory that ends where the slot ends:
// a conversion writes inside its slot or fails, and a text it writes ends with its terminator
// inside the slot. The slots of a bound column lie side by side, so a byte past one is the next
// row's value.
TEST_F(ConvCasesTest, NoConversionWritesPastItsSlot)
{
    gQacConvOps.qacFetchCursor = [](QacStatement*) -> QacResult { return 0; };
    gQacConvOps.qacCheckUdtColumn = [](QacStatement*) -> QacResult { return 0; };
    const struct Sample {
        CodUint8 type;
        std::string value;
    } samples[] = {
        {DTYPE_BOOL, std::string("\x00", 1)},
        {DTYPE_BOOL, "\x01"},
        {DTYPE_TINYINT, "\x85"},
        {DTYPE_SMALLINT, bytesOf<CodInt16>(-32768)},
        {DTYPE_INTEGER, bytesOf<CodInt32>(-2147483647 - 1)},
        {DTYPE_BIGINT, bytesOf<CodInt64>(-9223372036854775807LL - 1)},
        {DTYPE_UTINYINT, "\xFF"},
        {DTYPE_USMALLINT, bytesOf<CodUint16>(65535)},
        {DTYPE_UINTEGER, bytesOf<CodUint32>(4294967295U)},
        {DTYPE_UBIGINT, bytesOf<CodUint64>(~0ULL)},
        {DTYPE_FLOAT, bytesOf<CodFloat>(-1.17549435e-38F)},
        {DTYPE_DOUBLE, bytesOf<CodDouble>(-1.2345678901234567e-300)},
        {DTYPE_NUMBER, storedNumber(123456789012345ULL, -40, true)},
        {DTYPE_NUMBER, storedNumber(99999999999999999ULL, 60, false)},
        {DTYPE_DATE, bytesOf<CodDate>(dateValue(2020, 2, 29, 13, 14, 15, 123456))},
        {DTYPE_SHORTTIME, bytesOf<CodInt64>(86399999999LL)},
        {DTYPE_TIMESTAMP, bytesOf<CodDate>(dateValue(1999, 12, 31, 23, 59, 59, 999999))},
        {DTYPE_TIMESTAMP_LTZ, bytesOf<CodDate>(dateValue(1999, 12, 31, 23, 59, 59, 999999))},
        {DTYPE_TIMESTAMP_TZ, bytesOf<CodDate>(dateValue(2001, 1, 2, 3, 4, 5, 6)) + bytesOf<CodInt16>(-570)},
        {DTYPE_YM_INTERVAL, bytesOf<CodInt32>(-1234567)},
        {DTYPE_DS_INTERVAL, bytesOf<CodInt64>(-123456789012345LL)},
        {DTYPE_CHAR, "hello world"},
        {DTYPE_VARCHAR, "12345"},
        {DTYPE_VARCHAR, "2020-02-29"},
        {DTYPE_NCHAR, std::string("h\0i\0", 4)},
        {DTYPE_NVARCHAR, std::string("4\0" "2\0", 4)},
        {DTYPE_RAW, "\x01\xAB\xFF"},
        {DTYPE_BIT, "\x05"},
        {DTYPE_BIT, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"},
        {DTYPE_ROWID, std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10", 16)},
        {DTYPE_CLOB, lobValue("some clob text")},
        {DTYPE_BLOB, lobValue("\x01\x02\x03\x04\x05")},
        {DTYPE_NCLOB, lobValue(std::string("a\0b\0c\0", 6))},
        {DTYPE_XML, lobValue("<x>1</x>")},
        {DTYPE_JSON, lobValue(jsonDoc("[1,\"two\",3.5]"))},
    };
    const CodUint8 binds[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,  12,  13,  15,  16,
                              17, 18, 19, 20, 24, 26, 28, 31, 32, 100, 101, 102, 105};
    const CodUint32 sizes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16, 19, 20, 21, 26, 27, 40, 64};
    int written = 0;
    for (const Sample& s : samples) {
        for (CodUint8 bind : binds) {
            for (CodUint32 size : sizes) {
                SCOPED_TRACE(std::to_string(s.type) + " -> " + std::to_string(bind) + ", slot " +
                             std::to_string(size));
                // Heap memory of exactly the slot's size: a byte past it is caught by the sanitizer.
                std::unique_ptr<unsigned char[]> slot(new unsigned char[size]);
                memset(slot.get(), 0x55, size);
                CodInt32 ind = 77;
                codCleanError();
                QacResult ret = convert(s.type, s.value, bind, slot.get(), size, &ind);
                ASSERT_TRUE(ret == 0 || ret == 1 || ret == -1) << ret;
                if (ret < 0) {
                    continue;
                }
                written++;
                ASSERT_GE(ind, 0);
                CodUint32 len = static_cast<CodUint32>(ind);
                if (bind == 24 || bind == 26 || bind == 100 || bind == 101) {
                    ASSERT_LT(len, size);
                    EXPECT_EQ(slot[len], 0);
                } else if (bind == 105) {
                    ASSERT_LE(len + 2, size);
                    EXPECT_EQ(slot[len], 0);
                    EXPECT_EQ(slot[len + 1], 0);
                } else if (bind == 28 || bind == 31 || bind == 102) {
                    ASSERT_LE(len, size);
                }
            }
        }
    }
    EXPECT_GT(written, 0);
    codCleanError();
}

}  // namespace
