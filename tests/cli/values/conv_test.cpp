// Server values into bound client types: which pairs have a direct or a LOB converter (every cell
// of both tables), what each family of converters writes, the typed-value fallback, NULLs, cut
// LOB values and the errors.
#include <cstring>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_oxs_errors.h"
#include "error/oxi_qac_errors.h"
#include "number/oxi_number_data.h"
#include "memory/oxi_allocator.h"
#include "number/oxi_number.h"
#include "variant/var_convert.h"
#include "variant/var_defs.h"
#include "zoron/oxi_zoron_parse.h"
#include "infra/utils/date_values.h"
#include "zoron/oxi_zoron_reader.h"
#include "values_fixture.h"

namespace {

using Pair = std::pair<CodUint32, CodUint32>;

// The filled cells of the direct table, written out from the table of server type to client types.
std::set<Pair> directCells()
{
    // Pairs are server type first, client type second. Types 25 and 27 have a single cell each,
    // into 105, so their other text targets have to go through the typed values. 33 into 29 is the
    // one LOB cell here that crosses types.
    std::set<Pair> s = {
        {1, 1},   {2, 2},   {3, 3},   {4, 4},   {5, 5},   {10, 10}, {11, 11}, {12, 12}, {13, 13}, {15, 15},
        {16, 16}, {17, 17}, {18, 18}, {19, 19}, {20, 20}, {28, 28}, {28, 102}, {28, 104}, {29, 29}, {30, 30},
        {31, 31}, {32, 32}, {33, 29}, {33, 33}, {34, 34}, {35, 35}, {39, 39}, {25, 105}, {27, 105},
    };
    // Both plain text types fill the same six client columns, which adds 2 x 6 = 12 cells to those
    // written out above.
    for (CodUint32 server : {24U, 26U}) {
        for (CodUint32 client : {24U, 26U, 100U, 101U, 103U, 105U}) {
            s.insert({server, client});
        }
    }
    return s;
}

// The filled cells of the LOB table: five LOB types by six text targets give 30, and the three raw
// targets added for type 30 bring the set to 33.
std::set<Pair> lobCells()
{
    std::set<Pair> s;
    for (CodUint32 lob : {29U, 39U, 33U, 30U, 35U}) {
        for (CodUint32 client : {24U, 26U, 100U, 101U, 103U, 105U}) {
            s.insert({lob, client});
        }
    }
    // Raw targets are listed for server type 30 alone. A LOB of another type bound to 28, 102 or
    // 104 finds no cell and is refused.
    for (CodUint32 client : {28U, 102U, 104U}) {
        s.insert({30U, client});
    }
    return s;
}

// Walks the whole of both tables rather than just the listed pairs, so a cell filled by mistake
// fails the test as surely as one left empty. A converter added to a table needs its pair added to
// directCells or lobCells.
TEST(ConvTables, EveryCellIsFilledExactlyWhereTheTablesSay)
{
    std::set<Pair> direct = directCells();
    std::set<Pair> lob = lobCells();
    for (CodUint32 server = 0; server < QAC_CONV_SERVER_TYPES; server++) {
        for (CodUint32 client = 0; client < QAC_CONV_CLIENT_TYPES; client++) {
            EXPECT_EQ(gQacSetDataConvs[server][client] != nullptr, direct.count({server, client}) == 1)
                << "direct " << server << " -> " << client;
            EXPECT_EQ(gQacLobConvs[server][client] != nullptr, lob.count({server, client}) == 1)
                << "lob " << server << " -> " << client;
        }
    }
    // The lookup functions have to answer null for pairs outside the sets, here server type 41 and
    // client type 200, so that callers can test the result instead of the index.
    EXPECT_EQ(qacGetSetDataConv(41, 1), nullptr);
    EXPECT_EQ(qacGetLobConv(30, 200), nullptr);
}

// The walk over the cells sees only whether a cell is filled, so two converters swapped with each
// other would pass there. Here the function pointers themselves are compared.
TEST(ConvTables, LobCellsNameTheirConverters)
{
    // One row for each LOB type: str is expected under the four plain text binds, obj under 103
    // and nstr under 105. Types 29 and 39 share all three converters.
    struct Case {
        CodUint32 lob;
        QacLobConv str, obj, nstr;
    } cases[] = {
        {29, qacClob2String, qacClob2ObjString, qacClob2NString},
        {39, qacClob2String, qacClob2ObjString, qacClob2NString},
        {33, qacNClob2String, qacNClob2ObjString, qacNClob2NString},
        {30, qacBlob2String, qacBlob2ObjString, qacBlob2NString},
        {35, qacJson2String, qacJson2ObjString, qacJson2NString},
    };
    for (const Case& c : cases) {
        for (CodUint32 client : {24U, 26U, 100U, 101U}) {
            EXPECT_EQ(gQacLobConvs[c.lob][client], c.str) << c.lob;
        }
        EXPECT_EQ(gQacLobConvs[c.lob][103], c.obj) << c.lob;
        EXPECT_EQ(gQacLobConvs[c.lob][105], c.nstr) << c.lob;
    }
    // The two raw binds share one converter, while the raw object has its own, because its room
    // comes from the object and not from the slot.
    EXPECT_EQ(gQacLobConvs[30][28], qacBlob2Binary);
    EXPECT_EQ(gQacLobConvs[30][102], qacBlob2Binary);
    EXPECT_EQ(gQacLobConvs[30][104], qacBlob2ObjRaw);
}

// Builds coefficient x 10^exp with a separate sign: 425 with exponent -1 is 42.5, and 12345 with
// -2 and negative set is -123.45.
CodNumber makeNumber(CodUint64 coefficient, CodInt16 exp, bool negative)
{
    CodNumber n;
    // Only eight bytes of the coefficient are copied in below, so whatever else the record holds
    // must be zero first or it would become part of the number.
    memset(&n, 0, sizeof n);
    memcpy(&n.value, &coefficient, 8);
    n.sign = negative ? 1 : 0;
    n.exp = exp;
    return n;
}

// Gives the form in which the server sends a NUMBER. Its length depends on the value, so the
// string is cut to the size the encoder leaves in out, not to the 20 bytes of the buffer.
std::string storedNumber(const CodNumber& n)
{
    CodUint8 stored[20];
    CodBytes out = {stored, 0, 0};
    codEncodeNumber(&n, &out);
    return std::string(reinterpret_cast<char*>(stored), out.size);
}

// A locator record as allocation leaves it.
struct TestLocator {
    // The record is cleared first and the two markers are set afterwards, since zero would read as
    // a real length and not as one still unknown. The caller's env is kept because the destructor
    // needs it to free the cache.
    TestLocator(QacEnv* env)
    {
        memset(&loc, 0, sizeof loc);
        loc.env = env;
        loc.locLen = QAC_LOB_LOC_LEN_NONE;
        loc.length = QAC_LOB_LENGTH_UNKNOWN;
    }
    // Decoding a LOB value can leave memory in the cache, and this gives it back at the end of the
    // scope, also when an ASSERT leaves the test early. The env must outlive the locator.
    ~TestLocator() { fakeFreeCache(loc.env, &loc.cache); }
    QacLobLocator loc;
    // A LOB slot holds a pointer to the caller's locator, so tests pass the address of such a
    // pointer. As it points into this same object, a TestLocator must stay where it was built: a
    // copy would point at the first one and free the same cache again.
    QacLobLocator* ptr = &loc;
};

// Fixture for the value conversions. Its helper passes values that are not NULL; tests of NULL
// call qacConvertValue themselves with COD_TRUE and an empty CodBytes.
class ConvTest : public ValuesTest {
protected:
    // Converts value of server type into a slot of bind type; the answer.
    QacResult convert(CodUint8 server, const std::string& value, CodUint8 bind, void* slot, CodUint32 size,
                      CodInt32* ind = nullptr, CodBool* noTotal = nullptr)
    {
        // b only refers to the string's bytes, without a copy, so value has to live until the call
        // returns. A temporary argument does, as it lasts to the end of the calling expression.
        CodBytes b = {reinterpret_cast<CodUint8*>(const_cast<char*>(value.data())), static_cast<CodUint32>(value.size()), 0};
        return qacConvertValue(stmt_, server, &b, COD_FALSE, bind, slot, size, ind, noTotal);
    }
};

// Covers the types whose value is copied byte for byte. The size is checked against the server
// type before the slot is touched, and the indicator gets the size of the type.
TEST_F(ConvTest, FixedValuesAreCopiedAndMustHaveTheirExactSize)
{
    struct Case {
        CodUint8 type;
        CodUint32 size;
    } cases[] = {{1, 1},  {2, 1},  {3, 2},  {4, 4},  {5, 8},  {10, 4}, {11, 8},
                 {13, 8}, {15, 8}, {19, 4}, {20, 8}, {32, 16}};
    for (const Case& c : cases) {
        std::string value;
        for (CodUint32 i = 0; i < c.size; i++) {
            // Each byte differs from its neighbours (0xA0, 0xA1 and so on up to 0xAF for 16
            // bytes), so a copy that is shifted, reversed or cut short can't pass as equal.
            value.push_back(static_cast<char>(0xA0 + i));
        }
        // The slot is larger than the longest value, 16 bytes, so the byte just after the value
        // can be read to show that the copy stopped in time.
        unsigned char slot[24];
        memset(slot, 0x55, sizeof slot);
        CodInt32 ind = 0;
        ASSERT_EQ(convert(c.type, value, c.type, slot, c.size, &ind), 0) << int(c.type);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(slot), c.size), value) << int(c.type);
        EXPECT_EQ(slot[c.size], 0x55) << int(c.type);
        EXPECT_EQ(ind, static_cast<CodInt32>(c.size));
        // One byte short and one byte long: the value is not what its type says.
        for (const std::string& bad : {value.substr(1), value + "x"}) {
            // Refilling the slot lets the check of its first byte prove that a refused value wrote
            // nothing. For the one-byte types the short value is empty, and it is refused like the
            // rest, not taken as NULL.
            memset(slot, 0x55, sizeof slot);
            EXPECT_EQ(convert(c.type, bad, c.type, slot, c.size, &ind), -1) << int(c.type);
            EXPECT_EQ(codGetErrorCode(), ERR_CMM_UNKNOWN_PROTOCOL);
            EXPECT_EQ(slot[0], 0x55);
        }
    }
}

TEST_F(ConvTest, NumbersTimeStampsAndZones)
{
    CodNumber n = makeNumber(12345, -2, true);
    CodNumber got;
    CodInt32 ind = 0;
    // The indicator is 20, the size of the client's number, and not the length of the stored form.
    // The numbers are compared by value, which doesn't depend on how the coefficient and exponent
    // are split.
    ASSERT_EQ(convert(12, storedNumber(n), 12, &got, 20, &ind), 0) << codGetLastErrorMsg();
    EXPECT_EQ(codNumberCompare(&got, &n), 0);
    EXPECT_EQ(ind, 20);
    EXPECT_EQ(convert(12, std::string(21, '\x01'), 12, &got, 20, &ind), -1);  // no stored form is 21 bytes
    // Sixteen coefficient bytes past 10^38 are no number, into the NUMBER slot or through the typed values.
    const std::string wide = std::string("\x00\x00", 2) + std::string(16, '\xff');
    // The value has 18 bytes, a length that can be a stored form, so it is the size of the
    // coefficient that must be caught. 2^128 - 1 is about 3.4 x 10^38, and the 0x55 fill shows
    // that the slot is left alone.
    memset(&got, 0x55, sizeof got);
    EXPECT_EQ(convert(12, wide, 12, &got, 20, &ind), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_TYPECONV_ERROR);
    EXPECT_STREQ(codGetLastErrorMsg(), "type convert error : not a valid number");
    EXPECT_EQ(reinterpret_cast<unsigned char*>(&got)[0], 0x55);
    char text[64];
    EXPECT_EQ(convert(12, wide, 26, text, sizeof text, &ind), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_TYPECONV_ERROR);
    codCleanError();

    QacTimestampInside ts;
    std::string stamp("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    for (CodUint8 type : {16, 17}) {
        // The value brings 8 bytes and the slot takes 12. The 0x55 fill makes sure that the zeros
        // found in tzBias and unused were written by the converter and weren't there before.
        memset(&ts, 0x55, sizeof ts);
        ASSERT_EQ(convert(type, stamp, type, &ts, 12, &ind), 0);
        EXPECT_EQ(ts.timestamp, 0x0807060504030201LL);
        EXPECT_EQ(ts.tzBias, 0);
        EXPECT_EQ(ts.unused, 0);
        EXPECT_EQ(ind, 12);
    }
    // Type 18 carries its zone bias as two more bytes, low byte first: C4 FF is 0xFFC4, which is
    // -60 as a signed 16-bit number.
    ASSERT_EQ(convert(18, stamp + std::string("\xC4\xFF", 2), 18, &ts, 12, &ind), 0);
    EXPECT_EQ(ts.timestamp, 0x0807060504030201LL);
    EXPECT_EQ(ts.tzBias, -60);
    // The same eight bytes that types 16 and 17 accept are too short for type 18. A missing bias
    // is an error and isn't read as zero.
    EXPECT_EQ(convert(18, stamp, 18, &ts, 12, &ind), -1);
}

TEST_F(ConvTest, TextNeedsRoomForItsTerminatorAndIsNeverCut)
{
    std::string ten = "0123456789";
    char slot[16];
    CodInt32 ind = 0;
    for (CodUint8 bind : {24, 26, 100, 101}) {
        // Ten characters in ten bytes leave no place for the terminator, so the value is refused.
        // Eleven bytes are exactly enough, and the indicator counts the ten characters without the
        // terminator.
        EXPECT_EQ(convert(26, ten, bind, slot, 10, &ind), -1) << int(bind);
        EXPECT_EQ(codGetErrorCode(), ERR_CMM_COPY_DATA);
        ASSERT_EQ(convert(26, ten, bind, slot, 11, &ind), 0) << codGetLastErrorMsg();
        EXPECT_STREQ(slot, "0123456789");
        EXPECT_EQ(ind, 10);
    }
}

TEST_F(ConvTest, TextIsConvertedToTheClientCharacterSet)
{
    env_->charset = GBK;
    char slot[8];
    CodInt32 ind = 0;
    // Three UTF-8 bytes become two GBK bytes, so the four bytes sent arrive as three. The
    // indicator counts the converted text, not the text received.
    ASSERT_EQ(convert(24, "\xE4\xB8\xAD" "a", 26, slot, sizeof slot, &ind), 0) << codGetLastErrorMsg();
    EXPECT_EQ(std::string(slot), "\xD6\xD0" "a");
    EXPECT_EQ(ind, 3);
    // Three bytes would hold the converted text but not its terminator. The room is judged after
    // conversion, so the length of the source says nothing about whether a text fits.
    EXPECT_EQ(convert(24, "\xE4\xB8\xAD" "a", 26, slot, 3, &ind), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_COPY_DATA);
    EXPECT_EQ(convert(24, "\xE4\xB8", 26, slot, sizeof slot, &ind), -1);  // a cut character
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_CONVERT_STRING);
}

// A national target needs two bytes for each of these characters and two more for the terminator.
// "hi" therefore takes 4 + 2 = 6 bytes, while the indicator reports 4.
TEST_F(ConvTest, NationalTargetsGetUtf16WithTwoTerminatorBytes)
{
    unsigned char slot[16];
    CodInt32 ind = 0;
    memset(slot, 0x55, sizeof slot);
    ASSERT_EQ(convert(26, "hi", 105, slot, sizeof slot, &ind), 0) << codGetLastErrorMsg();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(slot), 6), std::string("h\0i\0\0\0", 6));
    EXPECT_EQ(ind, 4);
    memset(slot, 0x55, sizeof slot);
    ASSERT_EQ(convert(27, std::string("a\0b\0", 4), 105, slot, 6, &ind), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(slot), 6), std::string("a\0b\0\0\0", 6));
    // One byte less than the 6 that worked above: the text itself would fit, but only half of its
    // terminator, so the value is refused.
    EXPECT_EQ(convert(25, std::string("a\0b\0", 4), 105, slot, 5, &ind), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_COPY_DATA);
}

TEST_F(ConvTest, BytesAndObjectsTakeWhatFits)
{
    unsigned char slot[8];
    CodInt32 ind = 0;
    // Raw bytes have no terminator, so three bytes fill a slot of three. With a slot of two the
    // value is refused and not cut, unlike a LOB value into the same kind of slot.
    ASSERT_EQ(convert(28, "\x01\x02\x03", 28, slot, 3, &ind), 0);
    EXPECT_EQ(memcmp(slot, "\x01\x02\x03", 3), 0);
    EXPECT_EQ(ind, 3);
    EXPECT_EQ(convert(28, "\x01\x02\x03", 102, slot, 2, &ind), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_COPY_DATA);
    ASSERT_EQ(convert(31, "\x07", 31, slot, 8, &ind), 0);
    EXPECT_EQ(ind, 1);

    // The size passed for an object bind, 8, is that of the pointer. The room for the text comes
    // from the object's capacity: 6 holds "abc" and its terminator, but "abcdef" would need 7.
    TestString str(6);
    ASSERT_EQ(convert(26, "abc", 103, &str.ptr, 8, &ind), 0) << codGetLastErrorMsg();
    EXPECT_STREQ(str.obj.buf, "abc");
    EXPECT_EQ(str.obj.size, 3u);
    EXPECT_EQ(convert(26, "abcdef", 103, &str.ptr, 8, &ind), -1);

    // A raw object may use its whole capacity because nothing follows the bytes. Five bytes into a
    // capacity of 4 are refused.
    TestRaw raw(4);
    ASSERT_EQ(convert(28, "\x09\x08", 104, &raw.ptr, 8, &ind), 0);
    EXPECT_EQ(raw.obj.size, 2u);
    EXPECT_EQ(memcmp(raw.obj.buf, "\x09\x08", 2), 0);
    EXPECT_EQ(convert(28, "12345", 104, &raw.ptr, 8, &ind), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_COPY_DATA);

    // The slot itself is valid here but holds a null object pointer. The converter writes into the
    // caller's object and doesn't create one, so it has to report the error.
    QacString* none = nullptr;
    EXPECT_EQ(convert(26, "abc", 103, &none, 8, &ind), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_QAC_INVALID_NULL_PTR);
}

TEST_F(ConvTest, NullsMarkTheSlotAndKeepObjectPointers)
{
    TestLocator tl(env_);
    QacLobLocator* loc = tl.ptr;
    CodInt32 ind = 0;
    // A real value is decoded first so that the NULL which follows has something to undo: a valid
    // flag, a length and a cache that the next row must not find.
    ASSERT_EQ(convert(29, lobValue("abc"), 29, &loc, 8, &ind), 0);
    EXPECT_TRUE(loc->isValid);
    CodBytes none = {nullptr, 0, 0};
    ASSERT_EQ(qacConvertValue(stmt_, 29, &none, COD_TRUE, 29, &loc, 8, &ind, nullptr), 0);
    EXPECT_EQ(ind, -1);
    EXPECT_FALSE(loc->isValid);
    EXPECT_FALSE(loc->lobCharLenValid);
    EXPECT_EQ(loc->length, 0u);
    EXPECT_EQ(loc->cache.len, 0u);

    // Text slots get an empty string for NULL, so a caller who doesn't look at the indicator won't
    // read the old text.
    char text[4] = "xyz";
    ASSERT_EQ(qacConvertValue(stmt_, 26, &none, COD_TRUE, 26, text, 4, &ind, nullptr), 0);
    EXPECT_EQ(text[0], 0);

    TestString str(4);
    // A size left over from an earlier value must drop to zero while the object pointer in the
    // slot stays the same, because the caller still owns that object and uses it for the next row.
    str.obj.size = 3;
    ASSERT_EQ(qacConvertValue(stmt_, 26, &none, COD_TRUE, 103, &str.ptr, 8, &ind, nullptr), 0);
    EXPECT_EQ(str.ptr, &str.obj);
    EXPECT_EQ(str.obj.size, 0u);
}

// Covers pairs that the direct table leaves empty. They still work by way of the typed values,
// with the same rules for the indicator, the terminator and the size of fixed values.
TEST_F(ConvTest, PairsWithoutACellGoThroughTheTypedValues)
{
    char slot[16];
    CodInt32 ind = 0;
    // Starts as true so that the false checked below must have been written by the conversion.
    CodBool noTotal = COD_TRUE;
    // NCHAR has no direct cell into CHAR: converted and terminated.
    memset(slot, 'x', sizeof slot);
    ASSERT_EQ(convert(25, std::string("o\0k\0", 4), 24, slot, sizeof slot, &ind, &noTotal), 0)
        << codGetLastErrorMsg();
    EXPECT_EQ(std::string(slot, 3), std::string("ok\0", 3));
    EXPECT_EQ(ind, 2);
    EXPECT_FALSE(noTotal);
    // A text that fills the slot leaves no room for its terminator: refused, not cut by a byte.
    EXPECT_EQ(convert(25, std::string("o\0k\0", 4), 24, slot, 2, &ind), -1);

    CodInt32 i32 = 0;
    // For a fixed-size target the indicator is the size of what was written, 4 for an INTEGER, and
    // not the two characters that were read.
    ASSERT_EQ(convert(26, "42", 4, &i32, 4, &ind), 0) << codGetLastErrorMsg();
    EXPECT_EQ(i32, 42);
    EXPECT_EQ(ind, 4);
    CodInt64 i64 = 0;
    ASSERT_EQ(convert(4, std::string("\x07\x00\x00\x00", 4), 5, &i64, 8, &ind), 0) << codGetLastErrorMsg();
    EXPECT_EQ(i64, 7);
    // A DATE into a time-stamp element: the stamp, and a zero bias rather than what the slot held.
    for (CodUint8 bind : {CodUint8(16), CodUint8(17)}) {
        QacTimestampInside ts;
        memset(&ts, 0xAA, sizeof ts);
        CodDate day = 1700000000000000;
        ASSERT_EQ(convert(13, std::string(reinterpret_cast<const char*>(&day), 8), bind, &ts, sizeof ts, &ind), 0)
            << codGetLastErrorMsg();
        EXPECT_EQ(ts.timestamp, day);
        EXPECT_EQ(ts.tzBias, 0);
        EXPECT_EQ(ts.unused, 0);
    }
    QacString* none = nullptr;
    EXPECT_EQ(convert(26, "abc", 103, &none, 8, &ind), -1);
    // A fixed-size value of another size is never handed to the typed values.
    EXPECT_EQ(convert(4, std::string("\x07\x00", 2), 5, &i64, 8, &ind), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_UNKNOWN_PROTOCOL);
    EXPECT_EQ(convert(4, std::string("\x07\x00\x00\x00\x00", 5), 26, slot, sizeof slot, &ind), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_UNKNOWN_PROTOCOL);
}

// Gives the bytes of a 64-bit value in the machine's own order, as the converters take them. The
// integer test also uses it, for the smallest 64-bit number.
std::string stampBytes(CodDate d)
{
    return std::string(reinterpret_cast<const char*>(&d), sizeof d);
}

// Each value with each text bind type, CHAR and VARCHAR.
std::vector<std::pair<CodDate, CodUint8>> valuesAndTextBinds(const std::vector<CodDate>& values)
{
    std::vector<std::pair<CodDate, CodUint8>> out;
    for (CodDate v : values) {
        out.push_back({v, 24});
        out.push_back({v, 26});
    }
    return out;
}

// Points the model at the session's own buffer and copies the text there without a terminator, so
// len alone says where it ends. Bytes of an earlier, longer model stay behind it. There is no
// check of the length: the text must fit the buffer.
void setModel(CodText* model, CodChar* buffer, const std::string& text)
{
    memcpy(buffer, text.data(), text.size());
    model->str = buffer;
    model->len = static_cast<CodUint32>(text.size());
}

// DATE and TIMESTAMP into text: the text, the indicator and the refusals are those of the typed-value
// conversion under the same models, however the client comes to write them; a model changed in
// place between two values writes the second.
TEST_F(ConvTest, StampsIntoTextAreWrittenAsTheTypedValuesWriteThem)
{
    std::vector<CodDate> values = {COD_DATE_MIN_VALUE,
                                   dateValue(2020, 2, 29, 13, 14, 15, 123456),
                                   dateValue(9999, 12, 31, 23, 59, 59, 999999),
                                   dateValue(1999, 12, 31, 0, 0, 0, 0),
                                   dateValue(1, 1, 1, 0, 0, 0, 1),
                                   dateValue(999, 3, 4, 5, 6, 7, 80),
                                   COD_DATE_ZERO_VALUE,
                                   COD_DATE_ZERO_VALUE + 86400000000LL,
                                   COD_DATE_ZERO_VALUE - 1,
                                   COD_DATE_END_VALUE - 1,
                                   COD_DATE_END_VALUE};
    const CodUint64 span = static_cast<CodUint64>(COD_DATE_END_VALUE - COD_DATE_MIN_VALUE);
    // Adds 400 values spread over the whole range. The product wraps in unsigned arithmetic, which
    // is well defined, and the remainder keeps each value at or after the minimum and before the
    // end. The same values come up in every run, so a failure can be repeated.
    for (CodUint64 i = 1; i <= 400; i++) {
        values.push_back(COD_DATE_MIN_VALUE + static_cast<CodDate>((i * 0x9E3779B97F4A7C15ULL) % span));
    }
    // Besides the usual models, the list has near misses: the same text in lower case, one letter
    // more or less, another separator, a part left out. A fast path that recognises the usual
    // models must not take one of these for them.
    const char* models[] = {"YYYY-MM-DD HH24:MI:SS",  "YYYY-MM-DD HH24:MI:SS.FF", "yyyy-mm-dd hh24:mi:ss.ff",
                            "",                       "IYYY-MM-DD HH24:MI:SS",    "DD/MM/YYYY HH12:MI:SS AM",
                            "YYYY-MM-DD\"T\"HH24:MI:SS", "YYYY-MM-DD HH24:MI:SS.FF3", "YYYY-MM-DD HH24:MI",
                            "YYYY-MM-DD",             "yyyy-mm-dd",               "YYYY-MM-DD HH24",
                            "YYYY/MM/DD",             "YYYY-MM-DDD",              "YYYY-MM"};
    QacVarEnv& e = env_->varEnv;
    for (const char* model : models) {
        for (CodUint8 type : {13, 16}) {
            SCOPED_TRACE(std::string(model) + (type == 13 ? " DATE" : " TIMESTAMP"));
            // The model of the type not under test is set to "YYYY". A converter that picked up
            // the wrong one would write just a year, and the comparison would fail.
            setModel(&e.dateFormat, e.dateFormatBuffer, type == 13 ? model : "YYYY");
            setModel(&e.timestampFormat, e.timestampFormatBuffer, type == 16 ? model : "YYYY");
            // The reference conversion gets its own context with the session's models, character
            // set and zero-date switches, so a difference in the output comes from the conversion
            // and not from the settings.
            VariantEnv typed;
            memset(&typed, 0, sizeof typed);
            typed.dateFormat = e.dateFormat;
            typed.timestampFormat = e.timestampFormat;
            typed.charset = static_cast<CodUint16>(env_->charset);
            typed.nCharset = UTF16;
            typed.enableZeroDate = e.enableZeroDate;
            typed.enableZeroInDate = e.enableZeroInDate;
            typed.compatMode = COMPAT_MODE_ZORVEL;
            for (auto [v, bind] : valuesAndTextBinds(values)) {
                DataType target = bind == 24 ? DTYPE_CHAR : DTYPE_VARCHAR;
                std::string bytes = stampBytes(v);
                CodUint8 want[64];
                CodBytes src = {reinterpret_cast<CodUint8*>(bytes.data()), 8, 0};
                CodBytes produced = {want, 0, 0};
                // The typed conversion is given 63 bytes because the client slot of 64 keeps one
                // for the terminator. Both therefore have the same room for the text.
                bool ok = varConvertBytes(&typed, &src, static_cast<DataType>(type), &produced, target, 63) == 0;
                // The code has to be read before convert runs, since that call may replace the
                // last error. It is used only when the typed conversion failed.
                CodError wantCode = codGetErrorCode();
                char got[64];
                CodInt32 ind = 0;
                QacResult r = convert(type, bytes, bind, got, sizeof got, &ind);
                ASSERT_EQ(r, ok ? 0 : -1) << v << ": " << codGetLastErrorMsg();
                if (!ok) {
                    EXPECT_EQ(codGetErrorCode(), wantCode) << v;
                    continue;
                }
                std::string text(reinterpret_cast<char*>(want), produced.size);
                ASSERT_EQ(std::string(got), text) << v;
                EXPECT_EQ(ind, static_cast<CodInt32>(produced.size));
                // A slot with no room for the terminator: refused as the typed values refuse it.
                produced = {want, 0, 0};
                // A client slot as long as the text has one byte less for it once the terminator
                // is counted, so the typed conversion gets length - 1. For a text of 19 characters
                // that means 18 here and a slot of 19 below.
                ASSERT_NE(varConvertBytes(&typed, &src, static_cast<DataType>(type), &produced, target,
                                          static_cast<CodUint32>(text.size()) - 1),
                          0);
                wantCode = codGetErrorCode();
                EXPECT_EQ(convert(type, bytes, bind, got, static_cast<CodUint32>(text.size()), &ind), -1) << v;
                EXPECT_EQ(codGetErrorCode(), wantCode) << v;
            }
        }
    }
    // Written out by hand, and the model changed in place (same length, same buffer).
    CodDate leap = dateValue(2020, 2, 29, 13, 14, 15, 123456);
    char got[64];
    setModel(&e.timestampFormat, e.timestampFormatBuffer, "YYYY-MM-DD HH24:MI:SS.FF");
    ASSERT_EQ(convert(16, stampBytes(leap), 26, got, sizeof got), 0) << codGetLastErrorMsg();
    EXPECT_STREQ(got, "2020-02-29 13:14:15.123456");
    setModel(&e.dateFormat, e.dateFormatBuffer, "YYYY-MM-DD HH24:MI:SS");
    ASSERT_EQ(convert(13, stampBytes(leap), 26, got, sizeof got), 0) << codGetLastErrorMsg();
    EXPECT_STREQ(got, "2020-02-29 13:14:15");
    memcpy(e.dateFormatBuffer, "DD-MM-YYYY HH24:MI:SS", 21);
    // The pointer and the length of the model are the same as before. A conversion that recognised
    // a prepared model by these alone would still write 2020-02-29 here.
    ASSERT_EQ(convert(13, stampBytes(leap), 26, got, sizeof got), 0) << codGetLastErrorMsg();
    EXPECT_STREQ(got, "29-02-2020 13:14:15");
    // Changed only in its last word.
    memcpy(e.dateFormatBuffer + 16, "SS:MI", 5);
    // Offset 16 is where "MI:SS" begins in the 21-character model, after "DD-MM-YYYY HH24:". Only
    // the last five bytes differ, so a comparison that stopped early would miss the change and
    // write 13:14:15.
    ASSERT_EQ(convert(13, stampBytes(leap), 26, got, sizeof got), 0) << codGetLastErrorMsg();
    EXPECT_STREQ(got, "29-02-2020 13:15:14");
}

// The day of a DATE written in the usual model, walked day by day with a calendar kept here: every
// day of the first and the last four centuries (each day of the 400-year cycle, leap rules at the
// century years included) and the days around the end of February of every year between.
TEST_F(ConvTest, DatesIntoTextFollowTheCalendarDayByDay)
{
    QacVarEnv& e = env_->varEnv;
    setModel(&e.dateFormat, e.dateFormatBuffer, "YYYY-MM-DD HH24:MI:SS");
    // Years divisible by 4 are leap years except the centuries not divisible by 400: 1900 is none,
    // 2000 is one.
    auto leap = [](unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
    // An ASSERT in a lambda leaves only the lambda, so the walk goes on after a failure and later
    // days are still checked.
    auto check = [&](unsigned y, unsigned m, unsigned d) {
        char want[32];
        // The time is two seconds before midnight, where an error in splitting the day from the
        // time would show up as the following date.
        snprintf(want, sizeof want, "%04u-%02u-%02u 23:59:58", y, m, d);
        char got[32];
        ASSERT_EQ(convert(13, stampBytes(dateValue(y, m, d, 23, 59, 58)), 26, got, sizeof got), 0)
            << want << ": " << codGetLastErrorMsg();
        ASSERT_STREQ(got, want);
    };
    const unsigned monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    auto walk = [&](unsigned from, unsigned to) {
        for (unsigned y = from; y <= to; y++) {
            for (unsigned m = 1; m <= 12; m++) {
                // The extra day is added for February of a leap year only: 28 + 1 = 29 in the year
                // 400, plain 28 in the year 300.
                unsigned days = monthDays[m - 1] + (m == 2 && leap(y) ? 1 : 0);
                for (unsigned d = 1; d <= days; d++) {
                    check(y, m, d);
                }
            }
        }
    };
    walk(1, 401);
    // For the years between the two full walks, four dates are enough: both sides of the end of
    // February, and the last day of the year, where the year number changes next.
    for (unsigned y = 402; y < 9599; y++) {
        check(y, 2, 28);
        if (leap(y)) {
            check(y, 2, 29);
        }
        check(y, 3, 1);
        check(y, 12, 31);
    }
    walk(9599, 9999);
}

// Integers into text: the digits, the indicator and the refusals of the typed-value conversion, at
// the extremes of every width and in slots just large enough or a byte short.
TEST_F(ConvTest, IntegersIntoTextAreWrittenAsTheTypedValuesWriteThem)
{
    struct Case {
        CodUint8 type;
        CodUint32 size;
        std::vector<CodUint64> values;  // as the bytes hold them, two's complement
    };
    // Every count of digits at both of its ends, for the widest signed and unsigned kinds.
    std::vector<CodUint64> tens;
    // For p = 1000 this adds 1000, 999 and the two's complement of -1000, so each count of digits
    // is met at both ends and with a sign. The loop stops safely: the last step makes p 10^19,
    // which still fits 64 unsigned bits.
    for (CodUint64 p = 1; p <= 1000000000000000000ULL; p *= 10) {
        tens.push_back(p);
        tens.push_back(p - 1);
        tens.push_back(0 - p);
    }
    // The smallest number of twenty digits, beyond the loop's limit. Type 9 reads it as it stands,
    // while type 5 reads the same bytes as a negative number.
    tens.push_back(10000000000000000000ULL);
    const Case cases[] = {
        {5, 8, tens},
        {9, 8, tens},
        {2, 1, {0, 1, 9, 10, 0x7F, 0x80, 0xFF}},
        {3, 2, {0, 99, 100, 0x7FFF, 0x8000, 0xFFFF}},
        {4, 4, {0, 999999999, 1000000000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF}},
        {5, 8, {0, 9999999999ULL, 10000000000ULL, 0x7FFFFFFFFFFFFFFFULL, 0x8000000000000000ULL, ~0ULL,
                12345678901234567ULL}},
        {6, 1, {0, 0x7F, 0xFF}},
        {7, 2, {0, 0xFFFF}},
        {8, 4, {0, 4000000000ULL, 0xFFFFFFFF}},
        {9, 8, {0, 0x8000000000000000ULL, ~0ULL}},
    };
    VariantEnv typed;
    memset(&typed, 0, sizeof typed);
    typed.charset = static_cast<CodUint16>(env_->charset);
    typed.nCharset = UTF16;
    typed.compatMode = COMPAT_MODE_ZORVEL;
    for (const Case& c : cases) {
        for (CodUint64 v : c.values) {
            for (auto [bind, target] : {std::pair{CodUint8(24), DTYPE_CHAR}, std::pair{CodUint8(26), DTYPE_VARCHAR}}) {
                SCOPED_TRACE(std::to_string(c.type) + ": " + std::to_string(v) + " bind " + std::to_string(bind));
                // Takes the first c.size bytes, which are the low ones on a little-endian machine.
                // 0x80 with size 1 and type 2 is therefore -128, and 0xFFFF with size 2 is -1 for
                // type 3 but 65535 for type 7.
                std::string bytes(reinterpret_cast<const char*>(&v), c.size);
                CodBytes src = {reinterpret_cast<CodUint8*>(bytes.data()), c.size, 0};
                CodUint8 want[64];
                CodBytes produced = {want, 0, 0};
                // This first conversion has ample room and serves to learn the full text, whose
                // length sets the slots tried below.
                ASSERT_EQ(varConvertBytes(&typed, &src, static_cast<DataType>(c.type), &produced, target, 63), 0)
                    << codGetLastErrorMsg();
                std::string text(reinterpret_cast<char*>(want), produced.size);
                // Tries three slots from the length of the text upward; for "-128" these are 4, 5
                // and 6 bytes. Both conversions get the same number, so they must also agree on
                // where the first success lies.
                for (CodUint32 slot = static_cast<CodUint32>(text.size()); slot <= text.size() + 2; slot++) {
                    char got[64];
                    CodInt32 ind = 0;
                    produced = {want, 0, 0};
                    bool ok = varConvertBytes(&typed, &src, static_cast<DataType>(c.type), &produced, target,
                                              slot) == 0;
                    CodError wantCode = codGetErrorCode();
                    std::string wantMsg = ok ? "" : codGetLastErrorMsg();
                    // Clears the error of the reference conversion once its code and message are
                    // saved. Otherwise a convert that failed without raising an error could pass
                    // the check of the code with the old one.
                    codCleanError();
                    ASSERT_EQ(convert(c.type, bytes, bind, got, slot, &ind), ok ? 0 : -1) << slot << " " << wantMsg;
                    if (ok) {
                        EXPECT_EQ(std::string(got), text) << slot;
                        EXPECT_EQ(ind, static_cast<CodInt32>(text.size()));
                    } else {
                        EXPECT_EQ(codGetErrorCode(), wantCode) << slot;
                    }
                }
            }
        }
    }
    // Fixed expectations that don't rest on the typed conversion. The smallest number of a width
    // has no positive counterpart in that width, so a writer that simply negated it before taking
    // the digits would go wrong here.
    char got[32];
    ASSERT_EQ(convert(5, stampBytes(-9223372036854775807LL - 1), 26, got, sizeof got), 0);
    EXPECT_STREQ(got, "-9223372036854775808");
    ASSERT_EQ(convert(3, std::string("\x00\x80", 2), 24, got, sizeof got), 0);
    EXPECT_STREQ(got, "-32768");
}

TEST_F(ConvTest, NumberIntoVarcharIsConvertedAndTerminated)
{
    // The coefficient 425 with exponent -1 has to come out as "42.5", four characters with the
    // point placed by the exponent.
    std::string number = storedNumber(makeNumber(425, -1, false));
    char slot[16];
    memset(slot, 'x', sizeof slot);
    CodInt32 ind = 0;
    ASSERT_EQ(convert(12, number, 26, slot, sizeof slot, &ind), 0) << codGetLastErrorMsg();
    EXPECT_STREQ(slot, "42.5");
    EXPECT_EQ(ind, 4);
}

// A number into a text slot of n bytes shows n - 1 characters: the writer keeps the terminator's
// byte itself, so a NUMWIDTH column of 10 shows ten digits, not nine.
TEST_F(ConvTest, NumbersIntoTextUseTheWholeSlot)
{
    struct Case {
        CodUint8 type;
        std::string bytes;
        CodUint32 slot;
        const char* text;
    };
    auto dbl = [](double d) { return std::string(reinterpret_cast<const char*>(&d), sizeof d); };
    auto i64 = [](CodInt64 v) { return std::string(reinterpret_cast<const char*>(&v), sizeof v); };
    auto i32 = [](CodInt32 v) { return std::string(reinterpret_cast<const char*>(&v), sizeof v); };
    // A slot of 11 leaves 10 characters. 123456789012 has 12 digits and is rounded to
    // "1.2346E+11", exactly 10 long. 99999.996 fits whole in that slot, but a slot of 8 leaves 7
    // characters, and rounding to that width carries up to "100000".
    const Case cases[] = {
        {12, storedNumber(makeNumber(1234567890, 0, false)), 11, "1234567890"},
        {12, storedNumber(makeNumber(2599, -1, false)), 11, "259.9"},
        {12, storedNumber(makeNumber(123456789012ULL, 0, false)), 11, "1.2346E+11"},
        {12, storedNumber(makeNumber(12345678, -4, false)), 11, "1234.5678"},
        {12, storedNumber(makeNumber(99999996, -3, false)), 11, "99999.996"},
        {12, storedNumber(makeNumber(99999996, -3, false)), 8, "100000"},
        {11, dbl(259.9), 11, "2.599E+002"},
        {11, dbl(1234567890.0), 11, "1.235E+009"},
        {4, i32(-2147483647 - 1), 12, "-2147483648"},
        {5, i64(-9223372036854775807LL - 1), 21, "-9223372036854775808"},
    };
    for (const Case& c : cases) {
        for (CodUint8 bind : {CodUint8(24), CodUint8(26)}) {
            SCOPED_TRACE(std::string(c.text) + " bind " + std::to_string(bind));
            char slot[64];
            memset(slot, 'x', sizeof slot);
            CodInt32 ind = 0;
            ASSERT_EQ(convert(c.type, c.bytes, bind, slot, c.slot, &ind), 0) << codGetLastErrorMsg();
            EXPECT_STREQ(slot, c.text);
            EXPECT_EQ(ind, static_cast<CodInt32>(strlen(c.text)));
            EXPECT_EQ(slot[c.slot], 'x');
        }
    }
    // One byte less and the integer no longer fits: refused, never cut.
    char slot[32];
    // "-2147483648" has 11 characters and needs 12 bytes. An integer isn't rounded or turned into
    // an exponent form as a NUMBER is, so the only answer left is an error.
    EXPECT_EQ(convert(4, i32(-2147483647 - 1), 26, slot, 11), -1);
}

// FLOAT, DOUBLE and NUMBER into text: the text, the indicator and the refusals of the typed-value
// conversion, in slots from too small for anything to wide, for values that print whole, need
// rounding, or have no digits.
TEST_F(ConvTest, BinaryAndDecimalNumbersIntoTextAreWrittenAsTheTypedValuesWriteThem)
{
    std::vector<std::pair<CodUint8, std::string>> values;
    // 0.125 and 121.625 are exact in binary, whereas 0.1 and -1/3 are not and show how digits are
    // rounded. The two zeros, the infinities and the value that is not a number check forms that
    // ordinary digit writing doesn't produce.
    for (double d : {0.0, -0.0, 1.0, -2.5, 0.125, 121.625, 0.1, -1.0 / 3, 1e300, 5e-324, 123456789012345678.0,
                     std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()}) {
        values.emplace_back(DTYPE_DOUBLE, std::string(reinterpret_cast<const char*>(&d), sizeof d));
        float f = static_cast<float>(d);
        values.emplace_back(DTYPE_FLOAT, std::string(reinterpret_cast<const char*>(&f), sizeof f));
    }
    // The numbers include 42.5, a lone 0.5, a tiny -5 x 10^-30 and 10^100. The last one uses all
    // 64 bits of the coefficient: -1844674407.3709551615, twenty digits that most of the slots
    // have to round.
    for (CodNumber n : {makeNumber(0, 0, false), makeNumber(425, -1, false), makeNumber(398765433, -4, true),
                        makeNumber(387654330, -4, true), makeNumber(5, -1, false), makeNumber(5, -30, true),
                        makeNumber(123456789012ULL, 0, false), makeNumber(99999996, -3, false),
                        makeNumber(1, 100, false), makeNumber(~0ULL, -10, true)}) {
        values.emplace_back(DTYPE_NUMBER, storedNumber(n));
    }
    VariantEnv typed;
    memset(&typed, 0, sizeof typed);
    typed.charset = static_cast<CodUint16>(env_->charset);
    typed.nCharset = UTF16;
    typed.compatMode = COMPAT_MODE_ZORVEL;
    for (auto& [type, bytes] : values) {
        // The smallest slot is 1, not 0, because the check after the typed conversion subtracts
        // one from this unsigned number and would wrap.
        for (CodUint32 slot : {1U, 2U, 3U, 5U, 8U, 9U, 10U, 12U, 16U, 24U, 25U, 40U, 128U, 200U}) {
            SCOPED_TRACE(std::to_string(type) + " slot " + std::to_string(slot));
            CodBytes src = {reinterpret_cast<CodUint8*>(bytes.data()), static_cast<CodUint32>(bytes.size()), 0};
            CodUint8 want[256];
            CodBytes produced = {want, 0, 0};
            bool ok = varConvertBytes(&typed, &src, static_cast<DataType>(type), &produced, DTYPE_VARCHAR, slot) ==
                      0;
            CodError wantCode = codGetErrorCode();
            codCleanError();
            // A text the typed values write into the whole slot leaves no byte for the terminator.
            if (ok && produced.size > slot - 1) {
                // A text of 5 characters in a slot of 5 is a success for the typed conversion, but
                // 5 is more than the 4 that remain beside a terminator. The expected answer
                // becomes the copy error.
                ok = false;
                wantCode = ERR_CMM_COPY_DATA;
            }
            char got[256];
            memset(got, 'x', sizeof got);
            CodInt32 ind = 0;
            ASSERT_EQ(convert(type, bytes, 26, got, slot, &ind), ok ? 0 : -1) << codGetLastErrorMsg();
            if (!ok) {
                EXPECT_EQ(codGetErrorCode(), wantCode);
                continue;
            }
            EXPECT_EQ(std::string(got), std::string(reinterpret_cast<char*>(want), produced.size));
            EXPECT_EQ(ind, static_cast<CodInt32>(produced.size));
            EXPECT_EQ(got[slot], 'x');
        }
    }
}

TEST_F(ConvTest, IllegalPairsNameBothTypes)
{
    CodInt32 i32 = 0;
    // The message must name the types by their SQL names, server type first, so that the user can
    // tell which column and which bind don't go together.
    EXPECT_EQ(convert(30, lobValue("abc"), 4, &i32, 4), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_ILLEGAL_TYPECONV);
    EXPECT_STREQ(codGetLastErrorMsg(), "illegal conversion from BLOB to INTEGER");
    // A LOB slot holds the caller's locator pointer: no typed value is ever written over it.
    QacLobLocator* loc = nullptr;
    EXPECT_EQ(convert(26, "abc", 29, &loc, 8), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_ILLEGAL_TYPECONV);
    EXPECT_EQ(loc, nullptr);
    EXPECT_STREQ(qacTypeName(247), "RECORD");
    EXPECT_STREQ(qacTypeName(101), gTypeDeclSet.attrs[DTYPE_INVALID_ROW].name);
}

TEST_F(ConvTest, LobCellsDecodeIntoTheCallersLocator)
{
    // decodedAs is the LOB type the locator must have afterwards. 39 is decoded as 29, while 33
    // stays 33 even in a slot bound as 29, so the type of the locator follows the server's value
    // and not the bind.
    struct Case {
        CodUint8 server, bind, decodedAs;
    } cases[] = {{29, 29, 29}, {39, 39, 29}, {30, 30, 30}, {33, 33, 33}, {33, 29, 33}, {35, 35, 35}};
    for (const Case& c : cases) {
        TestLocator tl(env_);
        QacLobLocator* loc = tl.ptr;
        CodInt32 ind = 0;
        std::string value = lobValue("data");
        ASSERT_EQ(convert(c.server, value, c.bind, &loc, 8, &ind), 0) << codGetLastErrorMsg();
        EXPECT_EQ(loc->lobType, c.decodedAs) << int(c.server);
        // For a locator the indicator is the size of the whole value as the server sent it, not
        // the length of the four bytes of content.
        EXPECT_EQ(ind, static_cast<CodInt32>(value.size()));
    }
    QacLobLocator* none = nullptr;
    EXPECT_EQ(convert(29, lobValue("x"), 29, &none, 8), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_QAC_INVALID_NULL_PTR);
}

TEST_F(ConvTest, BlobAsHexadecimalTextAndCutValues)
{
    char slot[16];
    CodInt32 ind = 0;
    CodBool noTotal = COD_FALSE;
    // Five bytes give ten digits, and the terminator makes eleven, the exact size of the slot. The
    // zero byte in the middle must appear as "00" and not end the text.
    ASSERT_EQ(convert(30, lobValue(std::string("\x01\xAB\x00\xFF\x10", 5)), 26, slot, 11, &ind, &noTotal), 0);
    EXPECT_STREQ(slot, "01AB00FF10");
    EXPECT_EQ(ind, 10);
    EXPECT_FALSE(noTotal);
    // Room for four bytes only: silent without success-with-info, answer 1 and 8065 with it.
    ASSERT_EQ(convert(30, lobValue(std::string("\x01\xAB\x00\xFF\x10", 5)), 26, slot, 9, &ind, &noTotal), 0);
    EXPECT_STREQ(slot, "01AB00FF");
    EXPECT_EQ(ind, 8);
    // Set only now, after the silent cut above. It stays on for the rest of this test, which is
    // why later cut values are expected to answer 1.
    env_->returnSuccessWithInfo = COD_TRUE;
    ASSERT_EQ(convert(30, lobValue(std::string("\x01\xAB\x00\xFF\x10", 5)), 26, slot, 9, &ind, &noTotal), 1);
    EXPECT_EQ(codGetErrorCode(), ERR_QAC_DATA_TRUNCATED);
    EXPECT_TRUE(noTotal);

    unsigned char wide[16];
    ASSERT_EQ(convert(30, lobValue("\xA5\x01"), 105, wide, sizeof wide, &ind), 0);
    EXPECT_EQ(ind, 8);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(wide), 10), std::string("A\0" "5\0" "0\0" "1\0\0\0", 10));
    // Ten bytes leave room for two bytes of four digits each.
    ASSERT_EQ(convert(30, lobValue("\xA5\x01\x02"), 105, wide, 10, &ind), 1);
    EXPECT_EQ(ind, 8);

    unsigned char bin[4];
    // A binary slot is used to its last byte: four of the five bytes arrive, with nothing kept
    // back for a terminator.
    ASSERT_EQ(convert(30, lobValue("\x01\x02\x03\x04\x05"), 28, bin, 4, &ind), 1);
    EXPECT_EQ(ind, 4);
    EXPECT_EQ(memcmp(bin, "\x01\x02\x03\x04", 4), 0);

    TestRaw raw(3);
    ASSERT_EQ(convert(30, lobValue("\x07\x08"), 104, &raw.ptr, 8, &ind), 0);
    EXPECT_EQ(raw.obj.size, 2u);
}

TEST_F(ConvTest, ClobKeepsWholeCharactersOnly)
{
    char slot[8];
    CodInt32 ind = 0;
    env_->returnSuccessWithInfo = COD_TRUE;
    // "a" and a two-byte character: room for two bytes stops inside the character.
    ASSERT_EQ(convert(29, lobValue("a\xC3\xA9"), 26, slot, 3, &ind), 1);
    EXPECT_STREQ(slot, "a");
    EXPECT_EQ(ind, 1);
    ASSERT_EQ(convert(29, lobValue("a\xC3\xA9"), 26, slot, 4, &ind), 0);
    EXPECT_STREQ(slot, "a\xC3\xA9");
    EXPECT_EQ(ind, 3);
    ASSERT_EQ(convert(33, lobValue("xyz"), 24, slot, 4, &ind), 0);
    EXPECT_STREQ(slot, "xyz");

    TestString str(4);
    // A capacity of 4 leaves three characters and a terminator. Size, indicator and text must all
    // tell of the cut "hel", not of the five characters in the LOB.
    ASSERT_EQ(convert(29, lobValue("hello"), 103, &str.ptr, 8, &ind), 1);
    EXPECT_EQ(str.obj.size, 3u);
    EXPECT_STREQ(str.obj.buf, "hel");
    EXPECT_EQ(ind, 3);

    unsigned char wide[8];
    // The terminator is looked for right after the length reported in ind, and both of its bytes
    // are checked, because one zero byte wouldn't end a national text.
    ASSERT_EQ(convert(29, lobValue("ab"), 105, wide, sizeof wide, &ind), 0);
    EXPECT_EQ(wide[ind], 0);
    EXPECT_EQ(wide[ind + 1], 0);
    EXPECT_EQ(env_->charset, static_cast<CodUint32>(UTF8));  // the client set comes back
}

TEST_F(ConvTest, JsonIsCheckedRenderedAndLimited)
{
    std::string doc = jsonDoc("{\"k\":\"v\"}");
    // If building the document failed, the conversions below would run on an empty LOB, which is a
    // valid case with another result. Stopping here keeps the two apart.
    ASSERT_FALSE(doc.empty());
    char slot[32];
    CodInt32 ind = 0;
    ASSERT_EQ(convert(35, lobValue(doc), 26, slot, sizeof slot, &ind), 0) << codGetLastErrorMsg();
    EXPECT_STREQ(slot, "{\"k\":\"v\"}");
    EXPECT_EQ(ind, 9);
    // Too small a slot: the text is cut and, with success-with-info, reported.
    env_->returnSuccessWithInfo = COD_TRUE;
    // A slot of 5 leaves four bytes for a text of nine. The test asks only for an indicator of at
    // most 4, which leaves the exact place of the cut open.
    ASSERT_EQ(convert(35, lobValue(doc), 26, slot, 5, &ind), 1);
    EXPECT_LE(ind, 4);
    // Damaged bytes are refused before any of them is rendered.
    std::string bad = doc;
    bad[1] = '\x7F';
    EXPECT_EQ(convert(35, lobValue(bad), 26, slot, sizeof slot, &ind), -1);
    // Another client character set: the text is converted, and cut where the slot ends.
    env_->charset = GBK;
    std::string wide = jsonDoc("{\"k\":\"\xE4\xB8\xAD\"}");
    // The three UTF-8 bytes of the character become two in GBK, so the text is 8 + 2 = 10 bytes
    // long.
    ASSERT_EQ(convert(35, lobValue(wide), 26, slot, sizeof slot, &ind), 0) << codGetLastErrorMsg();
    EXPECT_STREQ(slot, "{\"k\":\"\xD6\xD0\"}");
    EXPECT_EQ(ind, 10);
    // A slot of 8 leaves seven bytes. The text before the character takes six, and the character
    // would need two, so it is left out whole and the last free byte isn't used.
    ASSERT_EQ(convert(35, lobValue(wide), 26, slot, 8, &ind), 1);
    EXPECT_STREQ(slot, "{\"k\":\"");
    env_->charset = UTF8;
    // An empty JSON LOB is an empty text.
    ASSERT_EQ(convert(35, lobValue(""), 26, slot, sizeof slot, &ind), 0);
    EXPECT_STREQ(slot, "");
    EXPECT_EQ(ind, 0);
}

TEST_F(ConvTest, JsonOverTheLimitAndMemoryLocatorsAreFreed)
{
    QacLobLocator loc{};
    loc.env = env_;
    // Makes the LOB report a length one byte over the limit without building such a document. The
    // converter has to refuse on the length alone, before it reads or allocates for the content.
    gQacConvOps.qacLobGetLength = [](QacHandle, QacLobLocator*, CodUint64* length) -> QacResult {
        *length = QAC_JSON_BINARY_LIMIT + 1;
        return 0;
    };
    char slot[8];
    // Called directly, the converter takes its room through len: 7 for a buffer of 8, as the
    // terminator is the caller's to reserve. The value is set again before the second call, so
    // each call starts with the full room.
    CodUint32 len = 7;
    EXPECT_EQ(qacJson2String(stmt_, &loc, slot, &len), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_OXS_JSON_BINARY_BEYOND_MAX_SIZE);
    EXPECT_STREQ(codGetLastErrorMsg(), "json binary data exceeds limit 33554432");

    // The table of operations is global, so the normal length function must be back before the
    // second half, or that half would fail on the limit too.
    gQacConvOps.qacLobGetLength = fakeLobGetLength;
    std::string doc = jsonDoc("[1]");
    // The second argument gives the locator bytes themselves, 80 of them. With 2 in the first, the
    // decoded locator is one held in memory, as the check of innerType confirms.
    std::string value = lobValue(doc, std::string(1, '\x02') + std::string(79, '\0'));
    CodBytes b = {reinterpret_cast<CodUint8*>(value.data()), static_cast<CodUint32>(value.size()), 0};
    ASSERT_EQ(fakeDecodeColumn(conn_, b.data, b.size, 35, &loc), 0);
    EXPECT_EQ(loc.innerType, QAC_LOB_LOCATOR_MEM);
    len = 7;
    ASSERT_EQ(qacJson2String(stmt_, &loc, slot, &len), 0) << codGetLastErrorMsg();
    EXPECT_STREQ(slot, "[1]");
    // The converter has to free a memory locator once it has read it, and exactly once. The cache
    // is separate from that: this plain locator has no destructor to free it, so the test does so
    // at the end.
    EXPECT_EQ(gFakeLob.freeTemporary, 1);
    fakeFreeCache(env_, &loc.cache);
}

TEST_F(ConvTest, ColumnBindingWritesTheRowsSlot)
{
    QacColumn col{};
    CodInt32 values[3] = {0, 0, 0};
    CodInt32 inds[3] = {0, 0, 0};
    col.bindType = QAC_SQLT_INTEGER;
    col.bindSize = 4;
    col.bindPtr = values;
    col.indicator = inds;
    col.attr.type = DTYPE_INTEGER;
    std::string v("\x05\x00\x00\x00", 4);
    col.value = {reinterpret_cast<CodUint8*>(v.data()), 4, 0};
    // The row number picks the element in both arrays: row 2 with a bind size of 4 starts 8 bytes
    // into the values and uses the third indicator. Row 0 must stay untouched.
    ASSERT_EQ(qacSetColumnBinding(stmt_, &col, 2), 0);
    EXPECT_EQ(values[2], 5);
    EXPECT_EQ(inds[2], 4);
    EXPECT_EQ(values[0], 0);
    // The flag on the column, not its value, marks NULL: the four bytes of the earlier value are
    // still there and must be ignored.
    col.isNullValue = COD_TRUE;
    ASSERT_EQ(qacSetColumnBinding(stmt_, &col, 1), 0);
    EXPECT_EQ(inds[1], -1);
}

// A column bound as CHAR or VARCHAR takes its own way to the direct writers (chosen by the two types,
// not by the walk through every conversion step): what it writes, and every refusal, must be what the
// value conversion gives for the same value and slot. Checked for each server type that is no LOB,
// with values of the right size and of wrong ones, slots from none to plenty, in client character
// sets and models a session may have, and with the conversions' context both stale (the
// first value after a change) and ready.
TEST_F(ConvTest, ColumnBindingIntoTextAnswersAsTheValueConversion)
{
    std::vector<std::string> values;
    const CodUint64 words[] = {0,
                               1,
                               ~0ULL,
                               0x8000000000000000ULL,
                               0x7FFFFFFFFFFFFFFFULL,
                               1234567890123ULL,
                               0x40C81CD6E631F8A1ULL,  // 12345.678 as a double
                               0x7FF0000000000000ULL,  // infinity
                               0x7FF8000000000000ULL,  // not a number
                               0x3FC0000000000000ULL,  // 0.125
                               0x3F8000003E000000ULL};
    for (CodUint64 w : words) {
        // Sizes 1, 2, 4 and 8 fit the fixed types, 10 fits a time stamp with its zone, and 3 fits
        // none of them. Every value is offered to every server type, so most pairs have a wrong
        // size.
        for (CodUint32 size : {1U, 2U, 3U, 4U, 8U, 10U}) {
            // Copies at most the eight bytes that the word has; for size 10 the resize then
            // appends two zero bytes, which read as a zone bias of zero.
            std::string v(reinterpret_cast<const char*>(&w), size < 8 ? size : 8);
            v.resize(size, '\0');
            values.push_back(v);
        }
    }
    for (CodDate d : std::initializer_list<CodDate>{COD_DATE_MIN_VALUE, dateValue(2020, 2, 29, 13, 14, 15, 123456), dateValue(999, 3, 4, 5, 6, 7, 80),
                      COD_DATE_ZERO_VALUE, COD_DATE_END_VALUE - 1, COD_DATE_END_VALUE}) {
        values.push_back(stampBytes(d));
    }
    for (auto [c, e, neg] : {std::tuple{425ULL, -1, false}, std::tuple{123456789012345ULL, -4, true},
                             std::tuple{7ULL, 30, false}, std::tuple{1ULL, -40, true}, std::tuple{0ULL, 0, false}}) {
        values.push_back(storedNumber(makeNumber(c, static_cast<CodInt16>(e), neg)));
    }
    values.push_back("");
    values.push_back("some text");
    values.push_back(std::string("\xFF\xFE\x01", 3));
    // Texts around the lengths the copy into the slot handles apart: up to 16 bytes, and longer.
    for (size_t n : {5U, 7U, 15U, 16U, 17U, 40U}) {
        std::string t;
        for (size_t i = 0; i < n; i++) {
            t += static_cast<char>('a' + i % 26);
        }
        values.push_back(t);
    }
    const CodUint32 slots[] = {0, 1, 2, 3, 5, 8, 10, 11, 12, 19, 20, 21, 26, 27, 40, 64};
    QacVarEnv& e = env_->varEnv;
    struct Setting {
        const char* name;
        CodUint32 charset;
        const char* dateModel;
        const char* stampModel;
        CodBool zeroDate;
    } settings[] = {
        {"usual", UTF8, "YYYY-MM-DD HH24:MI:SS", "YYYY-MM-DD HH24:MI:SS.FF", COD_FALSE},
        {"day", UTF8, "YYYY-MM-DD", "YYYY-MM-DD HH24:MI:SS", COD_TRUE},
        {"other models", UTF8, "DD/MM/YYYY HH12:MI:SS AM", "YYYY-MM-DD\"T\"HH24:MI:SS.FF3", COD_FALSE},
        {"single byte", GBK, "YYYY-MM-DD", "YYYY-MM-DD HH24:MI:SS.FF", COD_FALSE},
        {"two-byte units", UTF16, "YYYY-MM-DD", "YYYY-MM-DD HH24:MI:SS.FF", COD_FALSE},
    };
    int written = 0;
    for (const Setting& set : settings) {
        env_->charset = set.charset;
        setModel(&e.dateFormat, e.dateFormatBuffer, set.dateModel);
        setModel(&e.timestampFormat, e.timestampFormatBuffer, set.stampModel);
        e.enableZeroDate = set.zeroDate;
        for (CodUint8 server = 1; server < QAC_CONV_SERVER_TYPES; server++) {
            // Left out are the types whose value is a locator, a statement or a structure. The
            // plain bytes in values mean nothing to them.
            if (server == DTYPE_CLOB || server == DTYPE_BLOB || server == DTYPE_NCLOB || server == DTYPE_JSON ||
                server == DTYPE_XML || server == DTYPE_CURSOR || (server >= DTYPE_UDT_OBJECT && server <= DTYPE_UDT_TABLE)) {
                continue;
            }
            for (CodUint8 bind : {CodUint8(QAC_SQLT_CHAR), CodUint8(QAC_SQLT_VARCHAR)}) {
                for (const std::string& v : values) {
                    for (CodUint32 slot : slots) {
                        SCOPED_TRACE(std::string(set.name) + ": " + std::to_string(server) + " -> " +
                                     std::to_string(bind) + ", " + std::to_string(v.size()) + " bytes, slot " +
                                     std::to_string(slot));
                        // The column's way twice (the first may find the context stale), the value conversion between.
                        char want[72];
                        char got[2][72];
                        memset(want, 'x', sizeof want);
                        memset(got, 'x', sizeof got);
                        // The odd starting values 77 and 5 tell an untouched indicator or flag
                        // from a written one. Both ways must agree on that also when they refuse
                        // the value.
                        CodInt32 wantInd = 77;
                        CodBool wantNoTotal = 5;
                        codCleanError();
                        QacResult wantRet = convert(server, v, bind, want, slot, &wantInd, &wantNoTotal);
                        CodError wantCode = codGetErrorCode();
                        for (int pass = 0; pass < 2; pass++) {
                            CodInt32 ind = 77;
                            CodBool noTotal = 5;
                            QacColumn col{};
                            col.attr.type = server;
                            col.bindType = bind;
                            col.bindSize = slot;
                            col.bindPtr = got[pass];
                            col.indicator = &ind;
                            col.dataNoTotal = &noTotal;
                            col.value = {reinterpret_cast<CodUint8*>(const_cast<char*>(v.data())),
                                         static_cast<CodUint32>(v.size()), 0};
                            codCleanError();
                            ASSERT_EQ(qacSetColumnBinding(stmt_, &col, 0), wantRet) << pass;
                            EXPECT_EQ(codGetErrorCode(), wantCode) << pass;
                            EXPECT_EQ(ind, wantInd) << pass;
                            EXPECT_EQ(noTotal, wantNoTotal) << pass;
                            // Compares all 72 bytes and not just the text, so the two ways must
                            // also leave the same bytes behind the terminator and after a refusal.
                            ASSERT_EQ(std::string(got[pass], sizeof want), std::string(want, sizeof want)) << pass;
                        }
                        // Plain text into text is left out of the count, since its success would
                        // hide the case that every conversion of another type was refused.
                        written += wantRet == 0 && server != DTYPE_CHAR && server != DTYPE_VARCHAR ? 1 : 0;
                    }
                }
            }
        }
    }
    // Values other than texts were written, not only refused.
    EXPECT_GT(written, 0);
    codCleanError();
}

TEST_F(ConvTest, CursorSlotsReceiveAnOpenedStatement)
{
    // Replaces the two steps that would need a server, fetching the cursor's description and
    // checking its columns, with ones that succeed. The test can then look at the new statement
    // alone.
    gQacConvOps.qacFetchCursor = [](QacStatement*) -> QacResult { return 0; };
    gQacConvOps.qacCheckUdtColumn = [](QacStatement*) -> QacResult { return 0; };
    QacHandle cursor = nullptr;
    CodInt32 ind = 0;
    // The two bytes are the server's number for the cursor, low byte first, hence the serverId of
    // 7. The indicator is the size of the handle written to the slot, 8.
    ASSERT_EQ(convert(34, std::string("\x07\x00", 2), 34, &cursor, 8, &ind), 0) << codGetLastErrorMsg();
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(static_cast<QacStatement*>(cursor)->attr.serverId, 7);
    EXPECT_EQ(ind, 8);
    // The opened statement belongs to the caller, who has to free it. The conversion keeps no hold
    // on it.
    qacFreeStmt(cursor, COD_FALSE);
    EXPECT_EQ(convert(34, std::string("\x07\x00", 2), 34, &cursor, 4, &ind), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_COPY_DATA);
    // A cursor with user-defined-type columns is refused and freed.
    gQacConvOps.qacCheckUdtColumn = [](QacStatement*) -> QacResult {
        COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%s\" has not been implemented yet", "selection column of UDT");
        return -1;
    };
    // The count of the connection's statements is taken before the refused cursor, so a statement
    // opened and then not freed on the error path shows as a difference.
    CodUint32 before = conn_->stmtCount;
    // The variable still holds the handle freed above. Clearing it lets the last check prove that
    // a refused cursor leaves no handle in the slot.
    cursor = nullptr;
    EXPECT_EQ(convert(34, std::string("\x07\x00", 2), 34, &cursor, 8, &ind), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_NOT_IMPLEMENTED);
    EXPECT_EQ(conn_->stmtCount, before);
    EXPECT_EQ(cursor, nullptr);
}

}  // namespace
