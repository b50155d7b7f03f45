// The external-procedure buffers: input buffers built by hand in their stored layout, read through
// every getter, and output entries checked byte for byte.
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_oxs_errors.h"
#include "error/oxi_qac_errors.h"
#include "infra/error_fixture.h"
#include "number/oxi_number.h"
#include "qacli.h"
#include "support/scoped_locale.h"
#include "variant/var_defs.h"

namespace {

// An input buffer in the layout the external module server writes.
class Input {
public:
    // The buffer opens with four bytes: a 16-bit argument count, then the 16-bit charset id. The
    // count starts at 0 and is raised by bump() for each appended argument, so an Input with no
    // arguments is already a complete buffer.
    explicit Input(CodUint16 charset = 2) { put16(0), put16(charset); }

    // Each argument is one type byte, a 16-bit length and then the data, with no padding between
    // arguments. The length is cut to 16 bits and 0xFFFF is the NULL mark, so len has to stay
    // below 0xFFFF for the entry to mean what was passed.
    Input& raw(CodUint8 type, const void* data, size_t len)
    {
        bytes_.push_back(static_cast<char>(type));
        put16(static_cast<CodUint16>(len));
        const char* p = static_cast<const char*>(data);
        bytes_.insert(bytes_.end(), p, p + len);
        return bump();
    }
    // The stored length is sizeof(T), so callers name T wherever a literal would deduce another
    // width: value<CodInt16>(DTYPE_SMALLINT, -2) stores two bytes, while a plain -2 would store
    // four.
    template <typename T>
    Input& value(CodUint8 type, T v)
    {
        return raw(type, &v, sizeof(v));
    }
    // The length counts the characters alone; no terminating NUL is stored. Tests also use this
    // with non-text types to store a chosen number of bytes, such as two bytes under
    // DTYPE_INTEGER.
    Input& text(CodUint8 type, const std::string& s) { return raw(type, s.data(), s.size()); }
    // ASCII text widened to UTF-16 little-endian.
    Input& ntext(CodUint8 type, const std::string& s)
    {
        // A zero high byte after each character is right for ASCII only. "1234" becomes eight
        // bytes, and the stored length is that byte count, not the number of characters.
        std::string w;
        for (char c : s) {
            w.push_back(c);
            w.push_back('\0');
        }
        return raw(type, w.data(), w.size());
    }
    Input& null(CodUint8 type)
    {
        bytes_.push_back(static_cast<char>(type));
        // A NULL is told from an empty value by its length alone: 0xFFFF here, 0 for an empty
        // text. No data follows, so the next argument's type byte comes directly after these two
        // bytes.
        put16(0xFFFF);
        return bump();
    }
    std::vector<char>& bytes() { return bytes_; }

private:
    // The value is stored in the machine's own byte order. The hand-written headers in the tests,
    // such as {2, 0, 2, 0}, put the low byte first, so both agree only on a little-endian machine.
    void put16(CodUint16 v)
    {
        const char* p = reinterpret_cast<const char*>(&v);
        bytes_.insert(bytes_.end(), p, p + 2);
    }
    // Raises the count in the first two bytes once an argument is complete. It goes through memcpy
    // because the vector holds plain chars, and returns the object so that calls can be chained.
    Input& bump()
    {
        CodUint16 n;
        memcpy(&n, bytes_.data(), 2);
        n++;
        memcpy(bytes_.data(), &n, 2);
        return *this;
    }
    std::vector<char> bytes_;
};

// Builds coefficient times ten to the power exp: number(125, -1) is 12.5 and number(7, 2) is 700.
// The struct starts zeroed, so the coefficient words not set here are 0 and two numbers built
// alike can be compared byte for byte.
CodNumber number(CodUint64 coefficient, CodInt16 exp, bool negative = false)
{
    CodNumber n{};
    n.value.item64[0] = coefficient;
    n.sign = negative ? 1 : 0;
    n.exp = exp;
    return n;
}

// Holds one handler and the two buffers it works on. The output functions get only the handler yet
// write into out_, so out_ must not be resized or replaced between init() and the last call that
// uses the handler.
class QepTest : public CleanErrorTest {
protected:
    // Starts the handler over on a copy of the input, so a test may call it again with another
    // Input. The output is first filled with 0x5A, which makes stray writes show up. The ASSERT
    // leaves only this helper: after a failed init the calling test still runs on.
    void init(Input& in, size_t outSize = 256)
    {
        in_ = in.bytes();
        out_.assign(outSize, '\x5A');
        ASSERT_EQ(qepInitHandler(h_.get(), in_.data(), static_cast<QacUint32>(in_.size()), out_.data(),
                                 static_cast<QacUint32>(out_.size())),
                  0);
    }
    // The output buffer begins with its own 16-bit entry count. It is read from the raw bytes, not
    // from the handler, because these bytes are what a reader of the buffer would see.
    CodUint16 outCount() const
    {
        CodUint16 n;
        memcpy(&n, out_.data(), 2);
        return n;
    }
    // The entry written at offset of the output buffer.
    void expectEntry(size_t offset, CodUint16 id, CodUint8 type, CodUint16 size, const void* data, size_t dataLen)
    {
        // An output entry is a 16-bit id, one type byte, a 16-bit size and the data, so the size
        // lies at offset 3 and the data at 5. Unlike an input argument, it carries its id.
        CodUint16 gotId, gotSize;
        memcpy(&gotId, out_.data() + offset, 2);
        memcpy(&gotSize, out_.data() + offset + 3, 2);
        EXPECT_EQ(gotId, id);
        EXPECT_EQ(static_cast<CodUint8>(out_[offset + 2]), type);
        EXPECT_EQ(gotSize, size);
        // The data length is passed apart from the size because a NULL entry has size 0xFFFF and
        // no data. With no data the comparison is skipped, as the pointer of an empty vector may
        // be null.
        EXPECT_TRUE(dataLen == 0 || memcmp(out_.data() + offset + 5, data, dataLen) == 0);
    }

    std::unique_ptr<QepHandler> h_ = std::make_unique<QepHandler>();
    std::vector<char> in_;
    std::vector<char> out_;
};

TEST_F(QepTest, InitIndexesArgumentsAndEmptiesOutput)
{
    Input in(4);
    in.value<CodInt32>(DTYPE_INTEGER, 7).null(DTYPE_VARCHAR).text(DTYPE_VARCHAR, "abc").text(DTYPE_RAW, "");
    init(in);
    EXPECT_EQ(h_->argCount, 4u);
    // The first entry goes to offset 2, right behind the entry count.
    EXPECT_EQ(h_->outOffset, 2u);
    EXPECT_EQ(outCount(), 0);
    EXPECT_EQ(h_->inSize, in_.size());
    CodUint16 cs = 0;
    EXPECT_EQ(qepGetCharsetId(h_.get(), &cs), 0);
    EXPECT_EQ(cs, 4);
    // The NULL takes three bytes: the text's data starts right after it.
    EXPECT_EQ(h_->offsets[0], 7);
    // Offsets point at the data, past the three control bytes. The header ends at 4, so the
    // INTEGER's data is at 4 + 3 = 7; it ends at 11, which puts the NULL at 11 + 3 = 14 and the
    // text at 14 + 3 = 17.
    EXPECT_EQ(h_->offsets[1], 14);
    EXPECT_EQ(h_->offsets[2], 17);
    EXPECT_EQ(h_->lens[1], 0xFFFF);
    EXPECT_EQ(h_->types[2], DTYPE_VARCHAR);

    QepValue v;
    ASSERT_EQ(qepGetArg(h_.get(), 2, &v), 0);
    EXPECT_EQ(v.type, DTYPE_VARCHAR);
    EXPECT_EQ(v.size, 3);
    EXPECT_FALSE(v.isNull);
    // The string is built with an explicit size because the argument's bytes carry no terminator;
    // the next argument's type byte follows directly.
    EXPECT_EQ(std::string(v.data, v.size), "abc");
    ASSERT_EQ(qepGetArg(h_.get(), 1, &v), 0);
    EXPECT_TRUE(v.isNull);
    EXPECT_EQ(v.data, nullptr);

    // Ids count from 0, so with four arguments -1 and 4 are the nearest ids outside the valid
    // range 0 to 3.
    for (QacInt32 id : {-1, 4}) {
        EXPECT_EQ(qepGetArg(h_.get(), id, &v), -1);
        expectError(ERR_QXT_INVALID_ARG_ID, ("invalid argument id: " + std::to_string(id)).c_str());
    }
}

// With an argument count of 0 even id 0 is out of range. The result variables are left
// uninitialised since a refused call has nothing to give them.
TEST_F(QepTest, NoArgumentsFailsEveryGetter)
{
    Input in;
    init(in);
    CodBool b;
    CodInt8 i8;
    CodInt16 i16;
    CodInt32 i32;
    CodInt64 i64;
    CodFloat f;
    CodDouble d;
    QacNumber n;
    QacDate dt;
    QacTimestamp ts;
    QacYMInterval ym;
    QacDSInterval ds;
    char s[8];
    CodUint8 raw[8];
    QepValue v;
    QepHandler* h = h_.get();
    // Wrapping the calls as functions of one signature lets a single loop demand the same error
    // code and text from every getter, whatever its result type. A getter added to the interface
    // needs a line here to be covered.
    std::vector<std::function<QacResult()>> getters = {
        [&] { return qepGetBool(h, 0, &b, nullptr); },    [&] { return qepGetInt8(h, 0, &i8, nullptr); },
        [&] { return qepGetInt16(h, 0, &i16, nullptr); }, [&] { return qepGetInt32(h, 0, &i32, nullptr); },
        [&] { return qepGetInt64(h, 0, &i64, nullptr); }, [&] { return qepGetFloat(h, 0, &f, nullptr); },
        [&] { return qepGetDouble(h, 0, &d, nullptr); },  [&] { return qepGetNumber(h, 0, &n, nullptr); },
        [&] { return qepGetDate(h, 0, &dt, nullptr); },   [&] { return qepGetTimestamp(h, 0, &ts, nullptr); },
        [&] { return qepGetYMInterval(h, 0, &ym, nullptr); },
        [&] { return qepGetDSInterval(h, 0, &ds, nullptr); },
        [&] { return qepGetString(h, 0, s, sizeof(s), nullptr); },
        [&] { return qepGetBytes(h, 0, raw, sizeof(raw), nullptr); }, [&] { return qepGetArg(h, 0, &v); },
    };
    for (size_t i = 0; i < getters.size(); i++) {
        // The trace gives the index of the failing lambda, which the shared assertions below could
        // not tell by themselves.
        SCOPED_TRACE(i);
        EXPECT_EQ(getters[i](), -1);
        expectError(ERR_QXT_INVALID_ARG_ID, "invalid argument id: 0");
    }
}

TEST_F(QepTest, InitRefusesBuffersThatRunPastTheirEnds)
{
    struct Case {
        const char* name;
        std::vector<char> bytes;
        size_t inSize;  // 0: the whole buffer
        const char* reason;
    };
    // Builds a buffer through Input where its layout is well formed; the cases that need a broken
    // layout spell out their bytes instead.
    auto with = [](std::function<void(Input&)> f) {
        Input in;
        f(in);
        return in.bytes();
    };
    // Two complete INTEGER arguments: 4 + 7 + 7 = 18 bytes. The case passes a size of 17, so only
    // the last data byte lies outside, while the memory itself is all there.
    std::vector<char> header = {2, 0, 2, 0, DTYPE_INTEGER, 4, 0, 1, 2, 3, 4, DTYPE_INTEGER, 4, 0, 1, 2, 3, 4};
    // One argument ending at 65537: four header bytes, three control bytes, 65530 bytes of data.
    std::vector<char> past65536 = with([](Input& in) { in.text(DTYPE_RAW, std::string(65530, 'x')); });
    // The low byte comes first, so 1, 0x10 reads as 0x1001. No argument follows the header, so the
    // count has to be checked before the arguments are walked; otherwise the error would name the
    // size and not the count.
    std::vector<char> tooMany = {1, 0x10, 2, 0};  // 4097 arguments declared
    // Each case breaks one bound. The short header has three of its four bytes; the second case
    // lacks the last length byte; the case declaring three arguments holds a single BOOL that ends
    // at byte 8, where the second one's control bytes would have to begin.
    std::vector<Case> cases = {
        {"short header", {1, 0, 2}, 0, "the size of args is too large"},
        {"control past the buffer", {1, 0, 2, 0, DTYPE_INTEGER, 4}, 0, "the size of args is too large"},
        {"data past the buffer", header, header.size() - 1, "the size of args is too large"},
        {"count above the arguments", {3, 0, 2, 0, DTYPE_BOOL, 1, 0, 1}, 0, "the size of args is too large"},
        {"end past 65536", past65536, 0, "the size of args is too large"},
        {"more than 4096 arguments", tooMany, 0, "the count of args is too large"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        char out[16];
        QacUint32 size = static_cast<QacUint32>(c.inSize != 0 ? c.inSize : c.bytes.size());
        EXPECT_EQ(qepInitHandler(h_.get(), c.bytes.data(), size, out, sizeof(out)), -1);
        expectError(ERR_QAC_EXTPROC_STREAM_ERROR, (std::string("extproc stream error, reason: ") + c.reason).c_str());
    }
}

TEST_F(QepTest, ArgumentEndingAtExactly65536IsRead)
{
    // The largest input that is accepted: 4 header bytes, 3 control bytes and 65529 data bytes
    // make exactly 65536. One more byte is the refused case of the test above.
    Input in;
    in.text(DTYPE_RAW, std::string(65529, 'x'));
    init(in);
    std::vector<CodUint8> got(65529);
    QacInt32 len = 0;
    ASSERT_EQ(qepGetBytes(h_.get(), 0, got.data(), static_cast<QacUint32>(got.size()), &len), 0);
    EXPECT_EQ(len, 65529);
    EXPECT_EQ(got.back(), 'x');
    // An empty argument right at 65536 ends there too.
    Input in2;
    // The first argument ends at 4 + 3 + 65526 = 65533, and the control bytes of the second bring
    // it to 65536. Its data offset is thus 65536, a value that no longer fits in 16 bits, though
    // there is no data to read there.
    in2.text(DTYPE_RAW, std::string(65526, 'x')).text(DTYPE_VARCHAR, "");
    init(in2);
    char s[4];
    ASSERT_EQ(qepGetString(h_.get(), 1, s, sizeof(s), &len), 0);
    EXPECT_EQ(len, 0);
    EXPECT_STREQ(s, "");
}

TEST_F(QepTest, NullPointersAreRefused)
{
    Input in;
    in.value<CodInt32>(DTYPE_INTEGER, 1);
    std::vector<char> bytes = in.bytes();
    // The output is set up by hand because init() always passes valid pointers, and this test
    // needs to leave out one pointer at a time. The size 11 in the calls is 4 header bytes, 3
    // control bytes and a 4-byte INTEGER.
    out_.assign(16, 0);
    char* out = out_.data();
    QepHandler* h = h_.get();
    EXPECT_EQ(qepInitHandler(nullptr, bytes.data(), 11, out, 16), -1);
    expectError(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");
    EXPECT_EQ(qepInitHandler(h, nullptr, 11, out, 16), -1);
    expectError(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");
    EXPECT_EQ(qepInitHandler(h, bytes.data(), 11, nullptr, 16), -1);
    expectError(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");
    // The refused calls above are followed by a good one on the same handler, so the errors below
    // can come only from the null pointer in each call and not from a handler that was never set
    // up.
    ASSERT_EQ(qepInitHandler(h, bytes.data(), 11, out, 16), 0);
    CodInt32 i = 0;
    QacNumber n{};
    QacTimestamp ts{};
    std::vector<std::function<QacResult()>> calls = {
        [&] { return qepGetInt32(nullptr, 0, &i, nullptr); },
        [&] { return qepGetInt32(h, 0, nullptr, nullptr); },
        [&] { return qepGetString(h, 0, nullptr, 8, nullptr); },
        [&] { return qepGetBytes(h, 0, nullptr, 8, nullptr); },
        [&] { return qepGetCharsetId(h, nullptr); },
        [&] { return qepGetArg(h, 0, nullptr); },
        [&] { return qepOutputInt32(nullptr, 0, 1); },
        [&] { return qepOutputString(h, 0, nullptr); },
        [&] { return qepOutputNumber(h, 0, nullptr); },
        [&] { return qepOutputTimestamp(h, 0, nullptr); },
        [&] { return qepOutputBytes(h, 0, nullptr, 2); },
        [&] { return qepOutputNumber(nullptr, 0, &n); },
        [&] { return qepOutputTimestamp(nullptr, 0, &ts); },
    };
    for (size_t k = 0; k < calls.size(); k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(calls[k](), -1);
        expectError(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");
    }
    // None of the refused output calls may leave an entry behind or raise the count.
    EXPECT_EQ(outCount(), 0);
}

// One argument read as a 64-bit integer through the getter of width W, then widened for the check.
struct IntCase {
    const char* name;
    // The argument is given as a function because each round of the loops builds a fresh Input,
    // where the value under test always has id 0.
    std::function<void(Input&)> arg;
    int width;
    CodInt64 expected;
};

// Picks the getter by the width of T. The choice must be made with if constexpr: the branches not
// taken are dropped at compile time, and with a plain if they would have to compile with a pointer
// of the wrong type.
template <typename T>
QacResult getInt(QepHandler* h, T* v, QacInt32* len)
{
    if constexpr (sizeof(T) == 1) {
        return qepGetInt8(h, 0, v, len);
    } else if constexpr (sizeof(T) == 2) {
        return qepGetInt16(h, 0, v, len);
    } else if constexpr (sizeof(T) == 4) {
        return qepGetInt32(h, 0, v, len);
    } else {
        return qepGetInt64(h, 0, v, len);
    }
}

// The reported length is the width of the result and not of the stored argument: a SMALLINT read
// as 64 bits reports 8. An ASSERT failing here ends the helper, not the test.
template <typename T>
void checkInt(QepHandler* h, CodInt64 expected)
{
    T v = 0;
    QacInt32 len = 0;
    ASSERT_EQ(getInt(h, &v, &len), 0) << codGetLastErrorMsg();
    EXPECT_EQ(static_cast<CodInt64>(v), expected);
    EXPECT_EQ(len, static_cast<QacInt32>(sizeof(T)));
}

// The value is set to 0x11, which fits every width, to show that a failing getter leaves the
// caller's variable alone. Passing no length pointer is allowed.
template <typename T>
void checkIntFails(QepHandler* h)
{
    T v = 0x11;
    EXPECT_EQ(getInt(h, &v, nullptr), -1);
    EXPECT_EQ(v, 0x11);
}

TEST_F(QepTest, IntegerGettersBySourceType)
{
    // Integers are reduced to their low bits without a range check: 300 is 0x12C, whose low byte
    // 0x2C is 44, and the byte 200 read as signed is 200 - 256 = -56. Floating values, NUMBERs and
    // numeric texts lose their fraction toward zero, so -2.7 gives -2. The lowest 64-bit integer,
    // -2^63, is exact as a double and still in range.
    std::vector<IntCase> cases = {
        {"INTEGER 300 narrowed", [](Input& in) { in.value<CodInt32>(DTYPE_INTEGER, 300); }, 1, 44},
        {"SMALLINT widened", [](Input& in) { in.value<CodInt16>(DTYPE_SMALLINT, -2); }, 8, -2},
        {"UTINYINT read signed", [](Input& in) { in.value<CodUint8>(DTYPE_UTINYINT, 200); }, 4, -56},
        {"UINTEGER read signed", [](Input& in) { in.value<CodUint32>(DTYPE_UINTEGER, 0xFFFFFFFFu); }, 8, -1},
        {"BIGINT low bits", [](Input& in) { in.value<CodInt64>(DTYPE_BIGINT, (1LL << 40) + 5); }, 4, 5},
        {"BOOL", [](Input& in) { in.value<CodUint8>(DTYPE_BOOL, 1); }, 2, 1},
        {"DOUBLE -2.7", [](Input& in) { in.value<CodDouble>(DTYPE_DOUBLE, -2.7); }, 4, -2},
        {"FLOAT 3.9", [](Input& in) { in.value<CodFloat>(DTYPE_FLOAT, 3.9f); }, 2, 3},
        {"DOUBLE int64 edge", [](Input& in) { in.value<CodDouble>(DTYPE_DOUBLE, -9223372036854775808.0); }, 8,
         std::numeric_limits<CodInt64>::min()},
        {"NUMBER 12.5", [](Input& in) { in.value(DTYPE_NUMBER, number(125, -1)); }, 4, 12},
        {"NUMBER -7", [](Input& in) { in.value(DTYPE_NUMBER, number(7, 0, true)); }, 1, -7},
        {"VARCHAR 42.9", [](Input& in) { in.text(DTYPE_VARCHAR, "42.9"); }, 8, 42},
        {"CHAR -3", [](Input& in) { in.text(DTYPE_CHAR, "-3"); }, 2, -3},
        {"NVARCHAR 1234", [](Input& in) { in.ntext(DTYPE_NVARCHAR, "1234"); }, 4, 1234},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Input in;
        c.arg(in);
        init(in);
        // Turns the width known at run time into the template argument; any width other than 1, 2
        // or 4 is taken as 8.
        switch (c.width) {
            case 1: checkInt<CodInt8>(h_.get(), c.expected); break;
            case 2: checkInt<CodInt16>(h_.get(), c.expected); break;
            case 4: checkInt<CodInt32>(h_.get(), c.expected); break;
            default: checkInt<CodInt64>(h_.get(), c.expected); break;
        }
    }
}

TEST_F(QepTest, IntegerGettersRefuseWhatTheyCannotRead)
{
    // Unlike integers, floating values and texts are range checked: 3e9 is above 2147483647, 200
    // above 127, 40000 above 32767, and 2^63 is one more than the largest 64-bit integer. The
    // INTEGER of two bytes shows that the stored length has to match the type. The expected value
    // is unused here and stays 0.
    std::vector<IntCase> cases = {
        {"DOUBLE above int32", [](Input& in) { in.value<CodDouble>(DTYPE_DOUBLE, 3e9); }, 4, 0},
        {"DOUBLE 2^63", [](Input& in) { in.value<CodDouble>(DTYPE_DOUBLE, 9223372036854775808.0); }, 8, 0},
        {"FLOAT 200 for int8", [](Input& in) { in.value<CodFloat>(DTYPE_FLOAT, 200.0f); }, 1, 0},
        {"NaN", [](Input& in) { in.value<CodDouble>(DTYPE_DOUBLE, std::nan("")); }, 8, 0},
        {"text above int16", [](Input& in) { in.text(DTYPE_VARCHAR, "40000"); }, 2, 0},
        {"DATE", [](Input& in) { in.value<CodInt64>(DTYPE_DATE, 0); }, 8, 0},
        {"RAW", [](Input& in) { in.text(DTYPE_RAW, "ab"); }, 4, 0},
        {"short INTEGER", [](Input& in) { in.text(DTYPE_INTEGER, "ab"); }, 4, 0},
        {"NUMERIC_FLOAT", [](Input& in) { in.value(DTYPE_NUMERIC_FLOAT, number(1, 0)); }, 4, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Input in;
        c.arg(in);
        init(in);
        switch (c.width) {
            case 1: checkIntFails<CodInt8>(h_.get()); break;
            case 2: checkIntFails<CodInt16>(h_.get()); break;
            case 4: checkIntFails<CodInt32>(h_.get()); break;
            default: checkIntFails<CodInt64>(h_.get()); break;
        }
        expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : not a valid number");
    }
    // A text that is no number fails with the conversion's own error.
    Input in;
    // Only a non-zero code is required below, since the message depends on the conversion that
    // rejected the text.
    in.text(DTYPE_VARCHAR, "x1");
    init(in);
    CodInt32 v;
    EXPECT_EQ(qepGetInt32(h_.get(), 0, &v, nullptr), -1);
    EXPECT_NE(codGetErrorCode(), 0);
}

TEST_F(QepTest, RealGetters)
{
    Input in;
    // Ids 0 to 5 can be read as reals; id 6, a DATE, is there for the refusals at the end although
    // its stored value is an ordinary 64-bit integer.
    in.value<CodInt16>(DTYPE_SMALLINT, -9)
        .value<CodFloat>(DTYPE_FLOAT, 1.25f)
        .value<CodDouble>(DTYPE_DOUBLE, 1e300)
        .value(DTYPE_NUMBER, number(25, -1, true))
        .text(DTYPE_VARCHAR, "0.5")
        .ntext(DTYPE_NCHAR, "8")
        .value<CodInt64>(DTYPE_DATE, 1);
    init(in);
    CodDouble d;
    CodFloat f;
    QacInt32 len;
    // All values but 1e300 are exact both as double and as float, so plain equality is right and
    // no tolerance is needed.
    const CodDouble expected[] = {-9, 1.25, 1e300, -2.5, 0.5, 8};
    for (int id = 0; id < 6; id++) {
        SCOPED_TRACE(id);
        ASSERT_EQ(qepGetDouble(h_.get(), id, &d, &len), 0);
        EXPECT_EQ(d, expected[id]);
        EXPECT_EQ(len, 8);
        ASSERT_EQ(qepGetFloat(h_.get(), id, &f, &len), 0);
        // 1e300 is beyond the range of a float. The getter succeeds and gives infinity, unlike the
        // integer getters, which refuse a floating value that is out of range.
        EXPECT_EQ(f, static_cast<CodFloat>(id == 2 ? INFINITY : expected[id]));
        EXPECT_EQ(len, 4);
    }
    EXPECT_EQ(qepGetDouble(h_.get(), 6, &d, nullptr), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : not a valid number");
    EXPECT_EQ(qepGetFloat(h_.get(), 6, &f, nullptr), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : not a valid number");
}

TEST_F(QepTest, NumberGetter)
{
    // The value is -12345.6789. It is stored under both NUMBER and NUMERIC_FLOAT because this
    // getter takes both, while the integer getters refuse NUMERIC_FLOAT.
    CodNumber stored = number(123456789, -4, true);
    Input in;
    in.value<CodInt32>(DTYPE_INTEGER, -5)
        .value(DTYPE_NUMBER, stored)
        .value(DTYPE_NUMERIC_FLOAT, stored)
        .value<CodDouble>(DTYPE_DOUBLE, 0.5)
        .text(DTYPE_VARCHAR, "-12.5")
        .ntext(DTYPE_NVARCHAR, "3")
        .value<CodFloat>(DTYPE_FLOAT, 2.0f)
        .value<CodInt64>(DTYPE_DS_INTERVAL, 1);
    init(in);
    QacNumber n;
    QacInt32 len = 0;
    // QacNumber is an array of bytes to the caller, so its content is copied into a CodNumber
    // before it is compared.
    auto asCod = [&] {
        CodNumber c;
        memcpy(&c, &n, sizeof(c));
        return c;
    };
    // Expected numbers are compared by value, so a result may use another coefficient and exponent
    // for the same number: 0.5 as 5 with exponent -1 or as 50 with exponent -2 would both pass.
    const CodNumber expected[] = {number(5, 0, true), stored,          stored,   number(5, -1),
                                  number(125, -1, true), number(3, 0), number(2, 0)};
    for (int id = 0; id < 7; id++) {
        SCOPED_TRACE(id);
        ASSERT_EQ(qepGetNumber(h_.get(), id, &n, &len), 0) << codGetLastErrorMsg();
        CodNumber got = asCod();
        EXPECT_EQ(codNumberCompare(&got, &expected[id]), 0);
        EXPECT_EQ(len, 20);
    }
    // The stored number is copied as it is, not normalised.
    ASSERT_EQ(qepGetNumber(h_.get(), 1, &n, nullptr), 0);
    EXPECT_EQ(memcmp(&n, &stored, sizeof(n)), 0);
    // The fill shows that the refused DS_INTERVAL leaves the caller's number as it was.
    memset(&n, 0x33, sizeof(n));
    EXPECT_EQ(qepGetNumber(h_.get(), 7, &n, nullptr), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : not a valid number");
    EXPECT_EQ(n.numberPart[0], 0x33);
}

TEST_F(QepTest, BoolGetter)
{
    CodUint8 bitSet[] = {0, 0, 1};
    CodUint8 bitClear[] = {0, 0};
    Input in;
    // The values are picked to catch shortcuts. 256 has a zero low byte yet is true; 0 with
    // exponent 5 is still zero; 0.001 is true although it would truncate to 0; and in the first
    // BIT only the last byte is set. The last two arguments are for the refusals below.
    in.value<CodInt32>(DTYPE_INTEGER, 0)
        .value<CodInt16>(DTYPE_SMALLINT, 256)
        .value(DTYPE_NUMBER, number(0, 5))
        .value(DTYPE_NUMBER, number(1, -3))
        .text(DTYPE_VARCHAR, "true")
        .ntext(DTYPE_NVARCHAR, "false")
        .raw(DTYPE_BIT, bitSet, sizeof(bitSet))
        .raw(DTYPE_BIT, bitClear, sizeof(bitClear))
        .value<CodDouble>(DTYPE_DOUBLE, 1.0)
        .text(DTYPE_VARCHAR, "maybe");
    init(in);
    const CodBool expected[] = {0, 1, 0, 1, 1, 0, 1, 0};
    for (int id = 0; id < 8; id++) {
        SCOPED_TRACE(id);
        // 7 is neither result, so a getter that reports success without writing would be noticed.
        CodBool b = 7;
        QacInt32 len = 0;
        ASSERT_EQ(qepGetBool(h_.get(), id, &b, &len), 0) << codGetLastErrorMsg();
        EXPECT_EQ(b, expected[id]);
        EXPECT_EQ(len, 1);
    }
    CodBool b;
    // A DOUBLE has no reading as a boolean, not even 1.0, though an INTEGER or a NUMBER has one.
    EXPECT_EQ(qepGetBool(h_.get(), 8, &b, nullptr), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : not a valid bool value");
    EXPECT_EQ(qepGetBool(h_.get(), 9, &b, nullptr), -1);
    EXPECT_NE(codGetErrorCode(), 0);
}

TEST_F(QepTest, BoolFromBitReadsTheWholeValue)
{
    // A BIT is true when its bytes, read as one unsigned integer, are not 0, however long it is.
    struct Case {
        const char* name;
        std::vector<CodUint8> bytes;
        CodBool expected;
    };
    // The ninth byte is the first that a 64-bit read of the value would miss, so that case gives 0
    // if only eight bytes are looked at. An empty BIT is a value and not a NULL: it reads as false
    // with length 1, where a NULL would report -1.
    std::vector<Case> cases = {
        {"empty", {}, 0},
        {"twelve zero bytes", std::vector<CodUint8>(12, 0), 0},
        {"only the ninth byte set", {0, 0, 0, 0, 0, 0, 0, 0, 0x80}, 1},
        {"only the last of sixteen set", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 1},
        {"first byte set", {1, 0, 0, 0, 0, 0, 0, 0, 0}, 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Input in;
        in.raw(DTYPE_BIT, c.bytes.data(), c.bytes.size());
        init(in);
        CodBool b = 7;
        QacInt32 len = 0;
        ASSERT_EQ(qepGetBool(h_.get(), 0, &b, &len), 0) << codGetLastErrorMsg();
        EXPECT_EQ(b, c.expected);
        EXPECT_EQ(len, 1);
    }
}

TEST_F(QepTest, DateAndTimestampGetters)
{
    // The date read from its default text is the value that prints back as that text.
    Input first;
    first.text(DTYPE_VARCHAR, "2024-03-05 10:20:30").text(DTYPE_VARCHAR, "2024-03-05 10:20:30.123456");
    init(first);
    QacDate date = 0;
    QacTimestamp stampText{};
    ASSERT_EQ(qepGetDate(h_.get(), 0, &date, nullptr), 0) << codGetLastErrorMsg();
    ASSERT_EQ(qepGetTimestamp(h_.get(), 1, &stampText, nullptr), 0) << codGetLastErrorMsg();
    CodInt64 stamp;
    memcpy(&stamp, stampText.timestampPart, 8);
    // Both texts name the same second, so the difference is the fraction alone: .123456 gives
    // 123456, which makes the unit of both values one microsecond.
    EXPECT_EQ(stamp - date, 123456);

    Input in;
    // The values just read from text are stored again in binary form, so the checks below need no
    // hard-coded number for the date. A timestamp argument is stored here with its eight stamp
    // bytes only.
    in.value<CodInt64>(DTYPE_DATE, date)
        .value<CodInt64>(DTYPE_TIMESTAMP_TZ, stamp)
        .ntext(DTYPE_NVARCHAR, "2024-03-05 10:20:30")
        .ntext(DTYPE_NCHAR, "2024-03-05 10:20:30.123456")
        .value<CodInt32>(DTYPE_INTEGER, 1)
        .text(DTYPE_VARCHAR, "not a date");
    init(in);
    char s[64];
    QacInt32 len = 0;
    ASSERT_EQ(qepGetString(h_.get(), 0, s, sizeof(s), &len), 0);
    EXPECT_STREQ(s, "2024-03-05 10:20:30");
    EXPECT_EQ(len, 19);
    QacDate d = 0;
    ASSERT_EQ(qepGetDate(h_.get(), 2, &d, &len), 0) << codGetLastErrorMsg();
    EXPECT_EQ(d, date);
    EXPECT_EQ(len, 8);
    // A timestamp read as a date is handed over unchanged: the result keeps the 123456
    // microseconds and is not cut to the second.
    ASSERT_EQ(qepGetDate(h_.get(), 1, &d, nullptr), 0);
    EXPECT_EQ(d, stamp);

    // Only the stamp is written: the caller's zone bias stays.
    QacTimestamp ts;
    memset(&ts, 0x77, sizeof(ts));
    ASSERT_EQ(qepGetTimestamp(h_.get(), 3, &ts, &len), 0) << codGetLastErrorMsg();
    // The length is the size of the whole 12-byte structure, although only its first eight bytes
    // are written.
    EXPECT_EQ(len, 12);
    EXPECT_EQ(memcmp(ts.timestampPart, &stamp, 8), 0);
    EXPECT_EQ(ts.timestampPart[8], 0x77);
    EXPECT_EQ(ts.timestampPart[11], 0x77);
    // A DATE serves as a timestamp without any conversion, since both count the same unit from the
    // same start.
    ASSERT_EQ(qepGetTimestamp(h_.get(), 0, &ts, nullptr), 0);
    EXPECT_EQ(memcmp(ts.timestampPart, &date, 8), 0);

    EXPECT_EQ(qepGetDate(h_.get(), 4, &d, nullptr), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : not a valid date value");
    EXPECT_EQ(qepGetTimestamp(h_.get(), 4, &ts, nullptr), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : not a valid timestamp value");
    EXPECT_EQ(qepGetDate(h_.get(), 5, &d, nullptr), -1);
    EXPECT_NE(codGetErrorCode(), 0);
}

TEST_F(QepTest, IntervalGetters)
{
    Input in;
    // A year-month interval is a count of months: "+01-02" is 12 + 2 = 14 and "-02-03" is -(24 +
    // 3) = -27. A day-second interval counts microseconds: one day, one hour, one minute and one
    // second are 86400 + 3600 + 60 + 1 = 90061 seconds, and the last digit adds one microsecond,
    // giving 90061000001.
    in.value<CodInt32>(DTYPE_YM_INTERVAL, -14)
        .text(DTYPE_VARCHAR, "+01-02")
        .ntext(DTYPE_NVARCHAR, "-02-03")
        .value<CodInt64>(DTYPE_DS_INTERVAL, 90061000001LL)
        .text(DTYPE_CHAR, "+01 01:01:01.000001")
        .value<CodInt64>(DTYPE_BIGINT, 1);
    init(in);
    QacYMInterval ym = 0;
    QacDSInterval ds = 0;
    QacInt32 len = 0;
    const QacYMInterval ymExpected[] = {-14, 14, -27};
    for (int id = 0; id < 3; id++) {
        ASSERT_EQ(qepGetYMInterval(h_.get(), id, &ym, &len), 0) << codGetLastErrorMsg();
        EXPECT_EQ(ym, ymExpected[id]);
        EXPECT_EQ(len, 4);
    }
    for (int id : {3, 4}) {
        ASSERT_EQ(qepGetDSInterval(h_.get(), id, &ds, &len), 0) << codGetLastErrorMsg();
        EXPECT_EQ(ds, 90061000001LL);
        EXPECT_EQ(len, 8);
    }
    // The two interval kinds do not convert into each other, and a BIGINT is refused as a
    // day-second interval although it has the same eight bytes.
    EXPECT_EQ(qepGetYMInterval(h_.get(), 3, &ym, nullptr), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : not a valid YMInterval value");
    EXPECT_EQ(qepGetDSInterval(h_.get(), 5, &ds, nullptr), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : not a valid DSInterval value");
}

TEST_F(QepTest, NullArgumentSetsNumericResultsAndLeavesTheOthers)
{
    Input in;
    // The second NULL has a type that needs a text conversion for most getters. That it behaves
    // just like the INTEGER shows that NULL is settled before the type is looked at.
    in.null(DTYPE_INTEGER).null(DTYPE_VARCHAR);
    init(in);
    for (int id : {0, 1}) {
        SCOPED_TRACE(id);
        QacInt32 len = 5;
        CodInt32 i = 9;
        // Reading a NULL succeeds; only the length of -1 tells it from a real 0. Callers that pass
        // no length pointer cannot see the difference.
        ASSERT_EQ(qepGetInt32(h_.get(), id, &i, &len), 0);
        EXPECT_EQ(i, 0);
        EXPECT_EQ(len, -1);
        CodDouble d = 9;
        ASSERT_EQ(qepGetDouble(h_.get(), id, &d, &len), 0);
        EXPECT_EQ(d, 0);
        CodBool b = 1;
        ASSERT_EQ(qepGetBool(h_.get(), id, &b, &len), 0);
        EXPECT_EQ(b, 0);
        QacDate dt = 9;
        ASSERT_EQ(qepGetDate(h_.get(), id, &dt, &len), 0);
        EXPECT_EQ(dt, 0);
        // Texts, bytes and the number structure keep what the caller had in them, where the
        // integer, double, bool and date results are set to 0. A caller must therefore look at the
        // length before using the buffer.
        char s[4] = "abc";
        len = 5;
        ASSERT_EQ(qepGetString(h_.get(), id, s, sizeof(s), &len), 0);
        EXPECT_STREQ(s, "abc");
        EXPECT_EQ(len, -1);
        CodUint8 raw[2] = {1, 2};
        ASSERT_EQ(qepGetBytes(h_.get(), id, raw, sizeof(raw), &len), 0);
        EXPECT_EQ(raw[1], 2);
        EXPECT_EQ(len, -1);
        QacNumber n;
        memset(&n, 0x44, sizeof(n));
        ASSERT_EQ(qepGetNumber(h_.get(), id, &n, &len), 0);
        EXPECT_EQ(n.numberPart[19], 0x44);
        EXPECT_EQ(len, -1);
    }
}

TEST_F(QepTest, StringGetterBySourceType)
{
    // What a result that does not fit fails with: 8004 for the plain kinds, the conversion's own
    // error for date-time and interval texts, 8 with its reason for RAW.
    enum Fail { kStr, kConv, kRaw };
    struct Case {
        const char* name;
        std::function<void(Input&)> arg;
        const char* text;
        Fail fail;
    };
    // RAW turns into two upper-case hexadecimal digits per byte, with a leading zero kept, so 0x01
    // gives "01" and three bytes need seven characters with the NUL.
    CodUint8 rawBytes[] = {0xAB, 0x01, 0xF0};
    // Unsigned integers are printed as signed, so all bits set gives -1. Floating values get six
    // decimals, CHAR keeps its trailing blanks, and NCHAR bytes are copied as they are without a
    // conversion from UTF-16, which is why that case uses text() and not ntext().
    std::vector<Case> cases = {
        {"BOOL true", [](Input& in) { in.value<CodUint8>(DTYPE_BOOL, 1); }, "true", kStr},
        {"BOOL false", [](Input& in) { in.value<CodUint8>(DTYPE_BOOL, 0); }, "false", kStr},
        {"TINYINT", [](Input& in) { in.value<CodInt8>(DTYPE_TINYINT, -5); }, "-5", kStr},
        {"UINTEGER as signed", [](Input& in) { in.value<CodUint32>(DTYPE_UINTEGER, 0xFFFFFFFFu); }, "-1", kStr},
        {"BIGINT", [](Input& in) { in.value<CodInt64>(DTYPE_BIGINT, -9000000000LL); }, "-9000000000", kStr},
        {"UBIGINT as signed", [](Input& in) { in.value<CodUint64>(DTYPE_UBIGINT, ~0ULL); }, "-1", kStr},
        {"FLOAT", [](Input& in) { in.value<CodFloat>(DTYPE_FLOAT, 1.5f); }, "1.500000", kStr},
        {"DOUBLE", [](Input& in) { in.value<CodDouble>(DTYPE_DOUBLE, -0.25); }, "-0.250000", kStr},
        {"NUMBER", [](Input& in) { in.value(DTYPE_NUMBER, number(125, -1, true)); }, "-12.5", kStr},
        {"NUMERIC_FLOAT", [](Input& in) { in.value(DTYPE_NUMERIC_FLOAT, number(7, 2)); }, "700", kStr},
        {"YM_INTERVAL", [](Input& in) { in.value<CodInt32>(DTYPE_YM_INTERVAL, 14); }, "+01-02", kConv},
        {"DS_INTERVAL", [](Input& in) { in.value<CodInt64>(DTYPE_DS_INTERVAL, 90061000001LL); },
         "+01 01:01:01.000001", kConv},
        {"VARCHAR", [](Input& in) { in.text(DTYPE_VARCHAR, "a b"); }, "a b", kStr},
        {"CHAR", [](Input& in) { in.text(DTYPE_CHAR, "x  "); }, "x  ", kStr},
        {"NCHAR bytes copied", [](Input& in) { in.text(DTYPE_NCHAR, "q\x01"); }, "q\x01", kStr},
        {"RAW", [&](Input& in) { in.raw(DTYPE_RAW, rawBytes, sizeof(rawBytes)); }, "AB01F0", kRaw},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Input in;
        c.arg(in);
        init(in);
        // The buffer has exactly the room of the text and its NUL, so the success below also shows
        // that no spare byte is demanded. The reported length leaves the NUL out.
        size_t need = strlen(c.text) + 1;
        std::vector<char> buf(need, '#');
        QacInt32 len = 0;
        ASSERT_EQ(qepGetString(h_.get(), 0, buf.data(), static_cast<QacUint32>(need), &len), 0)
            << codGetLastErrorMsg();
        EXPECT_STREQ(buf.data(), c.text);
        EXPECT_EQ(len, static_cast<QacInt32>(need - 1));
        // One byte less fails, and so does a buffer without room for the NUL, with the error of the
        // source's kind; the caller's buffer and length stay as they were.
        for (size_t size : {need - 1, size_t{0}}) {
            SCOPED_TRACE(size);
            std::vector<char> small(need, '#');
            // 77 is the length of none of the texts, so a failing call that still stored a length
            // would be caught.
            len = 77;
            EXPECT_EQ(qepGetString(h_.get(), 0, small.data(), static_cast<QacUint32>(size), &len), -1);
            EXPECT_EQ(len, 77);
            if (size == 0) {
                EXPECT_EQ(small, std::vector<char>(need, '#'));
            }
            switch (c.fail) {
                case kStr:
                    expectError(ERR_QAC_BUFFER_SIZE_SMALL, "the buffer size of str is too small");
                    break;
                case kRaw:
                    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : conversion buffer too small");
                    break;
                case kConv: {
                    // Two codes are accepted since the interval conversions report a lack of room
                    // in their own ways. The code is read directly here, and the error is cleared
                    // by hand before the next round.
                    CodError code = codGetErrorCode();
                    EXPECT_TRUE(code == ERR_CMM_TYPECONV_ERROR || code == ERR_CMM_MEMORY_OVERFLOW)
                        << code << " " << codGetLastErrorMsg();
                    codCleanError();
                    break;
                }
            }
        }
    }
}

// A procedure's host may have set a locale with a decimal comma: the text of a binary floating
// argument keeps the point, as the text of a NUMBER does.
TEST_F(QepTest, FloatingTextKeepsThePointUnderTheHostsLocale)
{
    // The set covers a plain fraction, a value of 301 digits before the point, one that rounds to
    // "-0.000000" and infinity, which has no point at all.
    const CodDouble values[] = {-0.25, 1.5, 1e300, -1e-7, std::numeric_limits<CodDouble>::infinity()};
    std::vector<std::string> expected;
    for (CodDouble d : values) {
        char buf[512];
        // 512 bytes are enough for the longest text: 1e300 prints as 301 digits, the point and six
        // decimals, 308 characters in all.
        snprintf(buf, sizeof(buf), "%f", d);  // the C locale: no test has set another yet
        expected.emplace_back(buf);
    }
    Input in;
    for (CodDouble d : values) {
        in.value<CodDouble>(DTYPE_DOUBLE, d);
    }
    in.value<CodFloat>(DTYPE_FLOAT, 2.75f).value(DTYPE_NUMBER, number(125, -1, true));
    expected.emplace_back("2.750000");
    expected.emplace_back("-12.5");
    init(in);
    // The locale is changed only after the expected texts are made; snprintf would otherwise write
    // the comma into them, and the test would demand the wrong text. Filling the input before or
    // after makes no difference, as it holds binary values.
    ScopedLocale comma(ScopedLocale::decimalComma());
    // Without such a locale the loop would run under the default one and pass without having
    // tested anything, so the test is reported as skipped.
    if (!comma.available()) {
        GTEST_SKIP() << "no locale with a decimal comma on this system";
    }
    for (size_t i = 0; i < expected.size(); i++) {
        SCOPED_TRACE(expected[i]);
        char s[512];
        QacInt32 len = 0;
        ASSERT_EQ(qepGetString(h_.get(), static_cast<QacInt32>(i), s, sizeof(s), &len), 0) << codGetLastErrorMsg();
        EXPECT_EQ(std::string(s), expected[i]);
        EXPECT_EQ(len, static_cast<QacInt32>(expected[i].size()));
    }
}

TEST_F(QepTest, StringGetterErrors)
{
    CodUint8 rawBytes[] = {1, 2};
    Input in;
    in.value<CodUint8>(DTYPE_BOOL, 1)
        .text(DTYPE_VARCHAR, "abcd")
        .raw(DTYPE_RAW, rawBytes, 2)
        .value<CodInt64>(DTYPE_DATE, 0)
        .text(DTYPE_CLOB, "lob")
        .value<CodInt64>(DTYPE_TIMESTAMP_TZ, 0)
        .value<CodInt32>(DTYPE_INTEGER, 123456);
    init(in);
    char s[8];
    // The buffers in these calls are too small by the NUL alone: "true", "abcd" and the four hex
    // digits of the RAW need 5 bytes and get 4, and "123456" needs 7 and gets 6.
    EXPECT_EQ(qepGetString(h_.get(), 0, s, 4, nullptr), -1);
    expectError(ERR_QAC_BUFFER_SIZE_SMALL, "the buffer size of str is too small");
    EXPECT_EQ(qepGetString(h_.get(), 1, s, 4, nullptr), -1);
    expectError(ERR_QAC_BUFFER_SIZE_SMALL, "the buffer size of str is too small");
    EXPECT_EQ(qepGetString(h_.get(), 6, s, 6, nullptr), -1);
    expectError(ERR_QAC_BUFFER_SIZE_SMALL, "the buffer size of str is too small");
    EXPECT_EQ(qepGetString(h_.get(), 2, s, 4, nullptr), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : conversion buffer too small");
    EXPECT_EQ(qepGetString(h_.get(), 2, s, 0, nullptr), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : conversion buffer too small");
    EXPECT_EQ(qepGetString(h_.get(), 3, s, 8, nullptr), -1);
    EXPECT_NE(codGetErrorCode(), 0);
    codCleanError();
    // CLOB and TIMESTAMP_TZ have no text form in this getter, even though the date getter reads a
    // TIMESTAMP_TZ and the bytes getter copies a CLOB.
    for (int id : {4, 5}) {
        EXPECT_EQ(qepGetString(h_.get(), id, s, sizeof(s), nullptr), -1);
        expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : unsupported type for string conversion");
    }
}

TEST_F(QepTest, BytesGetterCopiesAnyType)
{
    Input in;
    // The bytes getter does not look at the type, so it also takes a CLOB. It adds no NUL: four
    // data bytes fit in a buffer of four, where the string getter would want one more.
    in.value<CodInt32>(DTYPE_INTEGER, 0x01020304).text(DTYPE_CLOB, "lob!");
    init(in);
    CodUint8 b[4] = {};
    QacInt32 len = 0;
    ASSERT_EQ(qepGetBytes(h_.get(), 0, b, 4, &len), 0);
    EXPECT_EQ(len, 4);
    CodInt32 v;
    memcpy(&v, b, 4);
    EXPECT_EQ(v, 0x01020304);
    ASSERT_EQ(qepGetBytes(h_.get(), 1, b, 4, &len), 0);
    EXPECT_EQ(memcmp(b, "lob!", 4), 0);
    EXPECT_EQ(qepGetBytes(h_.get(), 1, b, 3, &len), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : conversion buffer too small");
}

TEST_F(QepTest, OutputEntriesByFunction)
{
    Input in;
    init(in, 512);
    QacTimestamp ts;
    // Twelve different bytes show that the whole structure is copied in order, including the last
    // four, which the timestamp getter leaves untouched.
    for (int i = 0; i < 12; i++) {
        ts.timestampPart[i] = static_cast<CodUint8>(i + 1);
    }
    QacNumber num;
    CodNumber cn = number(99, -2, true);
    memcpy(&num, &cn, sizeof(num));
    CodUint8 bytes[] = {9, 8, 7};
    struct Case {
        std::function<QacResult()> call;
        CodUint16 id;
        CodUint8 type;
        CodUint16 size;
        std::vector<char> data;
    };
    // Gives a value's bytes as they lie in memory, which is the form the output entries store them
    // in.
    auto bin = [](const auto& v) {
        const char* p = reinterpret_cast<const char*>(&v);
        return std::vector<char>(p, p + sizeof(v));
    };
    QepHandler* h = h_.get();
    // The ids need not follow the position, and 65535 is the highest one. A NULL goes out as an
    // INTEGER with size 0xFFFF, whereas an empty string is a VARCHAR of size 0, so the two stay
    // distinct for the reader.
    std::vector<Case> cases = {
        {[&] { return qepOutputNull(h, 0); }, 0, DTYPE_INTEGER, 0xFFFF, {}},
        {[&] { return qepOutputBool(h, 1, 1); }, 1, DTYPE_BOOL, 1, {1}},
        {[&] { return qepOutputInt8(h, 2, -3); }, 2, DTYPE_TINYINT, 1, {-3}},
        {[&] { return qepOutputInt16(h, 3, -300); }, 3, DTYPE_SMALLINT, 2, bin(CodInt16{-300})},
        {[&] { return qepOutputInt32(h, 4, 70000); }, 4, DTYPE_INTEGER, 4, bin(CodInt32{70000})},
        {[&] { return qepOutputInt64(h, 5, -1LL << 40); }, 5, DTYPE_BIGINT, 8, bin(CodInt64{-1LL << 40})},
        {[&] { return qepOutputFloat(h, 6, 1.5f); }, 6, DTYPE_FLOAT, 4, bin(CodFloat{1.5f})},
        {[&] { return qepOutputDouble(h, 7, -2.5); }, 7, DTYPE_DOUBLE, 8, bin(CodDouble{-2.5})},
        {[&] { return qepOutputDate(h, 8, 123456789); }, 8, DTYPE_DATE, 8, bin(CodInt64{123456789})},
        {[&] { return qepOutputTimestamp(h, 9, &ts); }, 9, DTYPE_TIMESTAMP, 12, bin(ts)},
        {[&] { return qepOutputYMInterval(h, 10, -14); }, 10, DTYPE_YM_INTERVAL, 4, bin(CodInt32{-14})},
        {[&] { return qepOutputDSInterval(h, 11, 5); }, 11, DTYPE_DS_INTERVAL, 8, bin(CodInt64{5})},
        {[&] { return qepOutputNumber(h, 12, &num); }, 12, DTYPE_NUMBER, 20, bin(num)},
        {[&] { return qepOutputString(h, 13, "hello"); }, 13, DTYPE_VARCHAR, 5, {'h', 'e', 'l', 'l', 'o'}},
        {[&] { return qepOutputString(h, 14, ""); }, 14, DTYPE_VARCHAR, 0, {}},
        {[&] { return qepOutputBytes(h, 65535, bytes, 3); }, 65535, DTYPE_RAW, 3, {9, 8, 7}},
    };
    size_t offset = 2;
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(i);
        auto& c = cases[i];
        ASSERT_EQ(c.call(), 0) << codGetLastErrorMsg();
        expectEntry(offset, c.id, c.type, c.size, c.data.data(), c.data.size());
        // Entries follow each other without gaps, each taking five control bytes and its data: the
        // NULL spans 2 to 7, and the BOOL with its one byte ends at 13.
        offset += 5 + c.data.size();
        EXPECT_EQ(h_->outOffset, offset);
        EXPECT_EQ(outCount(), i + 1);
    }
}

TEST_F(QepTest, OutputLimits)
{
    Input in;
    // The buffer is larger than any single entry may be, so the refusals below come from the limit
    // on the entry and not from a lack of room.
    init(in, 70000);
    std::vector<char> before = out_;
    auto unchanged = [&] {
        EXPECT_EQ(out_, before);
        EXPECT_EQ(h_->outOffset, 2u);
    };
    // The id is an int for the caller but has 16 bits in the entry; 65536 would be stored as 0 and
    // be taken for another argument.
    EXPECT_EQ(qepOutputInt32(h_.get(), 65536, 1), -1);
    expectError(ERR_QXT_INVALID_ARG_ID, "invalid argument id: 65536");
    EXPECT_EQ(qepOutputNull(h_.get(), -1), -1);
    expectError(ERR_QXT_INVALID_ARG_ID, "invalid argument id: -1");
    unchanged();
    // A text of 0xFFFF characters has a length equal to the NULL mark, and with its control bytes
    // it would take 65540 bytes, more than the 65536 an entry may have.
    std::string longText(0xFFFF, 'a');
    EXPECT_EQ(qepOutputString(h_.get(), 0, longText.c_str()), -1);
    expectError(ERR_QAC_EXTPROC_STREAM_ERROR, "extproc stream error, reason: the size of output data is too large");
    // One byte over the limit: 5 + 65532 = 65537. The later call claims 0xFFFF bytes from this
    // same shorter vector, so the size must be refused before the data is read.
    std::vector<CodUint8> bytes(65532, 1);
    EXPECT_EQ(qepOutputBytes(h_.get(), 0, bytes.data(), 65532), -1);
    expectError(ERR_QAC_EXTPROC_STREAM_ERROR, "extproc stream error, reason: the size of output data is too large");
    EXPECT_EQ(qepOutputBytes(h_.get(), 0, bytes.data(), 0xFFFF), -1);
    expectError(ERR_QAC_EXTPROC_STREAM_ERROR, "extproc stream error, reason: the size of output data is too large");
    unchanged();
    // An entry of exactly 65536 bytes is the largest.
    ASSERT_EQ(qepOutputBytes(h_.get(), 0, bytes.data(), 65531), 0);
    EXPECT_EQ(h_->outOffset, 2u + 65536u);
}

TEST_F(QepTest, OutputThatExactlyFillsTheBufferFitsAndOneByteMoreFails)
{
    Input in;
    // Count, one INTEGER entry, and a text entry of 5 + 6 bytes: 22 bytes in all.
    init(in, 22);
    ASSERT_EQ(qepOutputInt32(h_.get(), 0, 1), 0);
    std::vector<char> before = out_;
    // The INTEGER ends at 2 + 5 + 4 = 11, leaving 11 bytes. This text needs 5 + 7 = 12, and the
    // refusal must come before anything is written, so that a shorter entry can still take the
    // place.
    EXPECT_EQ(qepOutputString(h_.get(), 1, "1234567"), -1);
    expectError(ERR_QAC_EXTPROC_STREAM_ERROR, "extproc stream error, reason: no free output buffer");
    EXPECT_EQ(out_, before);
    EXPECT_EQ(h_->outOffset, 11u);
    ASSERT_EQ(qepOutputString(h_.get(), 1, "123456"), 0);
    EXPECT_EQ(h_->outOffset, 22u);
    EXPECT_EQ(outCount(), 2);
    // Even a NULL needs five control bytes, so nothing more fits in a full buffer.
    EXPECT_EQ(qepOutputNull(h_.get(), 2), -1);
    expectError(ERR_QAC_EXTPROC_STREAM_ERROR, "extproc stream error, reason: no free output buffer");
    EXPECT_EQ(outCount(), 2);
    // A buffer without room for its count is refused at once.
    char tiny[1];
    EXPECT_EQ(qepInitHandler(h_.get(), in_.data(), 4, tiny, 1), -1);
    expectError(ERR_QAC_EXTPROC_STREAM_ERROR, "extproc stream error, reason: no free output buffer");
}

TEST_F(QepTest, OutputCountNeverWraps)
{
    Input in;
    // There is room for 65536 NULL entries of five bytes, one more than the 16-bit count can
    // express. The last call therefore fails because of the count while five bytes are still free.
    init(in, 2 + 5 * 65536);
    for (int i = 0; i < 0xFFFF; i++) {
        // The same id is used throughout: an id that was already written is not refused, and each
        // call adds another entry.
        ASSERT_EQ(qepOutputNull(h_.get(), 1), 0);
    }
    EXPECT_EQ(outCount(), 0xFFFF);
    EXPECT_EQ(qepOutputNull(h_.get(), 1), -1);
    expectError(ERR_QAC_EXTPROC_STREAM_ERROR, "extproc stream error, reason: no free output buffer");
    // One more entry would turn the count into 0 and make the whole output look empty to a reader.
    EXPECT_EQ(outCount(), 0xFFFF);
}

}  // namespace
