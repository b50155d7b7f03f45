// The value helpers: growable string and raw objects under an environment's memory, numbers with
// their integer, real and text forms, dates, times, time stamps and intervals taken apart and
// built, their texts by format models, and row ids as text.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <string>

#include "cli/cli_fixture.h"
#include "error/oxi_cmm_errors.h"
#include "error/oxi_qac_errors.h"
#include "utils/oxi_timer.h"
#include "utils/oxi_timer_internal.h"

namespace {

// A caller heap that can be told to refuse.
struct Heap {
    // While set, heapAlloc and heapRealloc return null; heapFree goes on working, so objects can
    // still be released.
    bool refuse = false;
    // Blocks handed out and not yet freed. A test that ends with this set empty has shown that the
    // environment and its objects gave everything back.
    std::set<void*> live;
};

// A request for zero bytes becomes one byte, since malloc(0) may return null and the caller would
// take that for a refusal.
QacPointer heapAlloc(QacPointer ctx, CodSize size)
{
    Heap* h = static_cast<Heap*>(ctx);
    if (h->refuse) {
        return nullptr;
    }
    void* p = malloc(size == 0 ? 1 : size);
    h->live.insert(p);
    return p;
}

// A refusal comes before anything is touched, so the old block stays valid and stays in live, as
// with the standard realloc. The tests that expect an object to survive a failed grow depend on
// this. A null ptr works like an allocation.
QacPointer heapRealloc(QacPointer ctx, QacPointer ptr, CodSize size)
{
    Heap* h = static_cast<Heap*>(ctx);
    if (h->refuse) {
        return nullptr;
    }
    // The old address is taken out first: realloc may return the same address, and erasing
    // afterwards would then drop the block that is in use.
    h->live.erase(ptr);
    void* p = realloc(ptr, size);
    h->live.insert(p);
    return p;
}

void heapFree(QacPointer ctx, QacPointer ptr)
{
    static_cast<Heap*>(ctx)->live.erase(ptr);
    free(ptr);
}

// Gives each test a fresh environment. String and raw objects take their memory from it, so a test
// releases them, by a resize to 0, before TearDown frees the environment.
class ValuesTest : public CliTest {
protected:
    void SetUp() override
    {
        CliTest::SetUp();
        env_ = newEnv();
    }
    void TearDown() override
    {
        qacFreeEnv(env_);
        CliTest::TearDown();
    }
    // Looks at the latest error and compares the whole message, so call it directly after the call
    // that failed, before another one can record something else.
    void expectError(CodError code, const std::string& message)
    {
        EXPECT_EQ(codGetErrorCode(), code);
        EXPECT_EQ(std::string(codGetLastErrorMsg()), message);
    }
    // Parses without a format model. A text that cannot be parsed marks the test as failed but
    // does not stop it, so the later checks still run.
    QacNumber number(const char* text)
    {
        QacNumber n;
        EXPECT_EQ(qacNumberFromText(text, static_cast<QacUint32>(strlen(text)), "", 0, nullptr, 0, &n), 0)
            << codGetLastErrorMsg();
        return n;
    }
    // Builds the string from the returned length and not from a terminator, so a wrong length
    // shows up in each comparison. The form has no zero before the point: -0.25 is "-.25".
    std::string text(const QacNumber& n)
    {
        char buf[64];
        QacInt32 len = 0;
        EXPECT_EQ(qacNumberToText(&n, "", 0, nullptr, 0, buf, sizeof(buf), &len), 0) << codGetLastErrorMsg();
        return std::string(buf, static_cast<size_t>(len));
    }

    QacEnv* env_ = nullptr;
};

// The size leaves the terminator out and the capacity counts it. Assigning reuses the buffer when
// the text fits and otherwise grows it to just what is needed; a resize to 0 is the way to free an
// object.
TEST_F(ValuesTest, StringObjectsGrowToWhatIsAskedAndNeverShrink)
{
    QacString* s = nullptr;
    ASSERT_EQ(qacStringAssignText(env_, "hello", 5, &s), 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->env, env_);
    // Five characters and the terminator.
    EXPECT_EQ(s->capacity, 6u);
    EXPECT_EQ(qacStringSize(env_, s), 5u);
    EXPECT_EQ(memcmp(qacStringPtr(env_, s), "hello", 6), 0);  // terminated

    // This needs 4 bytes and 6 are there, so the buffer stays.
    ASSERT_EQ(qacStringAssignText(env_, "abc", 3, &s), 0);
    EXPECT_EQ(s->capacity, 6u);
    EXPECT_EQ(s->size, 3u);
    // All six bytes are compared: the "lo" left over from "hello" has to be cleared too, not just
    // cut off by a terminator.
    EXPECT_EQ(memcmp(s->buf, "abc\0\0\0", 6), 0);  // the old content is gone

    ASSERT_EQ(qacStringAssignText(env_, "0123456789", 10, &s), 0);
    // The new capacity is 10 + 1, the exact need, with no reserve for further growth.
    QacUint32 cap = 0;
    ASSERT_EQ(qacStringAllocSize(env_, s, &cap), 0);
    EXPECT_EQ(cap, 11u);

    // A text taken from the object itself survives the emptying.
    ASSERT_EQ(qacStringAssignText(env_, s->buf + 4, 3, &s), 0);
    // Offset 4 in "0123456789" is the "4". The source lies inside the buffer that is emptied and
    // written, so emptying first without care for the overlap would lose these digits.
    EXPECT_STREQ(s->buf, "456");

    QacString* copy = nullptr;
    ASSERT_EQ(qacStringAssign(env_, s, &copy), 0);
    // The copy is sized by the content, 3 + 1, and not by the capacity of 11 that the source has
    // kept.
    EXPECT_EQ(copy->capacity, 4u);
    EXPECT_STREQ(copy->buf, "456");

    ASSERT_EQ(qacStringAssignText(env_, nullptr, 7, &copy), 0);  // a null text is empty
    EXPECT_EQ(copy->size, 0u);
    EXPECT_STREQ(copy->buf, "");

    // A resize takes the byte count as given and adds nothing for a terminator, unlike an
    // assignment.
    ASSERT_EQ(qacStringResize(env_, 32, &copy), 0);
    EXPECT_EQ(copy->capacity, 32u);
    EXPECT_EQ(copy->size, 0u);
    // Zero frees the object and sets the caller's pointer to null, which is why the address of the
    // pointer is passed.
    ASSERT_EQ(qacStringResize(env_, 0, &copy), 0);
    EXPECT_EQ(copy, nullptr);
    ASSERT_EQ(qacStringResize(env_, 0, &copy), 0);  // nothing left to free
    EXPECT_EQ(copy, nullptr);
    // The accessors accept the null pointer that a resize to 0 leaves behind and answer with null
    // and 0.
    EXPECT_EQ(qacStringPtr(env_, copy), nullptr);
    EXPECT_EQ(qacStringSize(env_, copy), 0u);

    // A null pointer with a size above zero makes an object, so the same call creates, grows and
    // frees.
    ASSERT_EQ(qacStringResize(env_, 8, &copy), 0);  // a new object
    EXPECT_EQ(copy->capacity, 8u);
    ASSERT_EQ(qacStringResize(env_, 0, &copy), 0);
    ASSERT_EQ(qacStringResize(env_, 0, &s), 0);
}

// Raw objects follow the rules of strings except that capacity equals the byte count. The data
// starts and ends with a zero byte, so a copy that stopped at a terminator would be noticed.
TEST_F(ValuesTest, RawObjectsHoldBytesWithoutTerminator)
{
    const CodUint8 bytes[] = {0, 1, 0xFF, 0};
    QacRaw* r = nullptr;
    ASSERT_EQ(qacRawAssignBytes(env_, bytes, 4, &r), 0);
    EXPECT_EQ(r->capacity, 4u);
    EXPECT_EQ(qacRawSize(env_, r), 4u);
    EXPECT_EQ(memcmp(qacRawPtr(env_, r), bytes, 4), 0);
    QacRaw* copy = nullptr;
    ASSERT_EQ(qacRawAssign(env_, r, &copy), 0);
    EXPECT_EQ(copy->capacity, 4u);
    EXPECT_EQ(memcmp(copy->buf, bytes, 4), 0);
    // Two bytes fit into the four that are there, so size drops and capacity stays.
    ASSERT_EQ(qacRawAssignBytes(env_, bytes, 2, &copy), 0);
    EXPECT_EQ(copy->capacity, 4u);
    EXPECT_EQ(copy->size, 2u);
    ASSERT_EQ(qacRawResize(env_, 0, &copy), 0);
    EXPECT_EQ(copy, nullptr);
    ASSERT_EQ(qacRawResize(env_, 0, &r), 0);
    EXPECT_EQ(qacRawPtr(env_, nullptr), nullptr);
    // Starting from 9 shows that the call writes the 0 for a null object and does not merely leave
    // the output alone.
    QacUint32 cap = 9;
    ASSERT_EQ(qacRawAllocSize(env_, nullptr, &cap), 0);
    EXPECT_EQ(cap, 0u);
}

// The first half passes bad arguments, the second uses an environment on a heap that refuses. In
// both, a failed call must leave the caller's pointer and object as they were.
TEST_F(ValuesTest, ObjectsRefuseBadArgumentsAndSurviveAllocationFailure)
{
    QacString* s = nullptr;
    EXPECT_EQ(qacStringAssignText(env_, "x", 1, nullptr), -1);
    expectError(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");
    // A lone type tag is enough to pose as another kind of handle, because the tag is looked at
    // before anything else in the handle. Code that read another field first would run past this
    // variable.
    QacHandleType notEnv = QAC_HANDLE_DBC;
    EXPECT_EQ(qacStringAssignText(reinterpret_cast<QacEnv*>(&notEnv), "x", 1, &s), -1);
    expectError(ERR_QAC_INPUT_HANDLE_INVALID, "invalid input handle, expected QAC_HANDLE_ENV");
    // The cast just supplies an output that is not null, so the null source is the argument that
    // is refused. The pointer must still be null afterwards.
    EXPECT_EQ(qacRawAssign(env_, nullptr, reinterpret_cast<QacRaw**>(&s)), -1);
    expectError(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");
    EXPECT_EQ(qacStringAllocSize(env_, s, nullptr), -1);
    EXPECT_EQ(s, nullptr);

    Heap heap;
    QacHandle h = nullptr;
    // The environment keeps using this heap until qacFreeEnv, so the heap has to outlive it, and
    // objects made under it are released before it.
    ASSERT_EQ(qacAllocEnvWithMemCb(&h, &heap, heapAlloc, heapRealloc, heapFree), 0);
    QacEnv* env = static_cast<QacEnv*>(h);
    heap.refuse = true;
    EXPECT_EQ(qacStringAssignText(env, "abc", 3, &s), -1);
    // The 24 bytes are the object itself: two 8-byte pointers, for environment and buffer, and two
    // 4-byte counts, for size and capacity. It is allocated before its text buffer, so this is the
    // first request to fail.
    expectError(ERR_CMM_ALLOC_MEMORY, "cannot allocate 24 bytes for dynamic string");
    EXPECT_EQ(s, nullptr);
    QacRaw* r = nullptr;
    EXPECT_EQ(qacRawResize(env, 10, &r), -1);
    expectError(ERR_CMM_ALLOC_MEMORY, "cannot allocate 24 bytes for dynamic raw");

    heap.refuse = false;
    ASSERT_EQ(qacStringAssignText(env, "abc", 3, &s), 0);
    // The object now exists, so the next failure hits the buffer alone: 13 characters and the
    // terminator make the 14 bytes of the message.
    heap.refuse = true;
    EXPECT_EQ(qacStringAssignText(env, "a longer text", 13, &s), -1);
    expectError(ERR_CMM_ALLOC_MEMORY, "cannot allocate 14 bytes for dynamic string buf");
    EXPECT_STREQ(s->buf, "abc");  // the object is as it was
    EXPECT_EQ(s->size, 3u);
    EXPECT_EQ(s->capacity, 4u);
    heap.refuse = false;
    ASSERT_EQ(qacRawAssignBytes(env, reinterpret_cast<const CodUint8*>("xy"), 2, &r), 0);
    heap.refuse = true;
    // A raw buffer has no terminator, so the message names the 100 bytes as asked.
    EXPECT_EQ(qacRawResize(env, 100, &r), -1);
    expectError(ERR_CMM_ALLOC_MEMORY, "cannot allocate 100 bytes for dynamic Raw buf");
    heap.refuse = false;
    ASSERT_EQ(qacStringResize(env, 0, &s), 0);
    ASSERT_EQ(qacRawResize(env, 0, &r), 0);
    qacFreeEnv(env);
    // Frees done while the heap refused, or blocks lost in a failed grow, would leave an entry
    // here.
    EXPECT_TRUE(heap.live.empty());
}

// Adding a terminator to the largest length would wrap to 0 in 32 bits, so the null must be
// noticed before the length takes part in any arithmetic. The object is still created, just empty.
TEST_F(ValuesTest, NullSourceIsEmptyWhateverItsLength)
{
    const QacUint32 kLengths[] = {0, 5, std::numeric_limits<QacUint32>::max()};
    for (QacUint32 length : kLengths) {
        SCOPED_TRACE(length);
        QacString* s = nullptr;
        ASSERT_EQ(qacStringAssignText(env_, nullptr, length, &s), 0) << codGetLastErrorMsg();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(qacStringSize(env_, s), 0u);
        EXPECT_STREQ(qacStringPtr(env_, s), "");
        QacRaw* r = nullptr;
        ASSERT_EQ(qacRawAssignBytes(env_, nullptr, length, &r), 0) << codGetLastErrorMsg();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(qacRawSize(env_, r), 0u);
        ASSERT_EQ(qacStringResize(env_, 0, &s), 0);
        ASSERT_EQ(qacRawResize(env_, 0, &r), 0);
    }
}

// A failed grow records its error on top of what the caller already had, not in place of it.
TEST_F(ValuesTest, FailedGrowKeepsTheErrorsBeneath)
{
    Heap heap;
    QacHandle h = nullptr;
    ASSERT_EQ(qacAllocEnvWithMemCb(&h, &heap, heapAlloc, heapRealloc, heapFree), 0);
    QacEnv* env = static_cast<QacEnv*>(h);
    QacString* s = nullptr;
    QacRaw* r = nullptr;
    ASSERT_EQ(qacStringAssignText(env, "ab", 2, &s), 0);
    ASSERT_EQ(qacRawAssignBytes(env, reinterpret_cast<const CodUint8*>("ab"), 2, &r), 0);
    // Both objects exist already with room for two characters, so each case below fails on growing
    // its buffer and not on creating the object.
    heap.refuse = true;
    struct Case {
        const char* name;
        // Both objects are passed to each case, so one signature serves for strings and raws; the
        // lambdas capture nothing and therefore convert to plain function pointers.
        QacResult (*grow)(QacEnv*, QacString**, QacRaw**);
        const char* message;
    };
    const Case cases[] = {
        {"string", [](QacEnv* e, QacString** str, QacRaw**) { return qacStringResize(e, 50, str); },
         "cannot allocate 50 bytes for dynamic string buf"},
        {"raw", [](QacEnv* e, QacString**, QacRaw** raw) { return qacRawResize(e, 60, raw); },
         "cannot allocate 60 bytes for dynamic Raw buf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Errors pile up on a stack, so it is emptied for each case; otherwise the depth of 2
        // checked below would include errors of the case before.
        codCleanError();
        QacRowId id{};
        char buf[8];
        ASSERT_EQ(qacRowIdToText(&id, buf, sizeof(buf), nullptr), -1);  // an earlier failure of the caller
        // The grow is refused on top of the row id error. The latest code is then the allocation
        // failure, while the bottom of the stack still has the small buffer.
        EXPECT_EQ(c.grow(env, &s, &r), -1);
        expectError(ERR_CMM_ALLOC_MEMORY, c.message);
        EXPECT_EQ(codGetErrorStackDepth(), 2u);
        EXPECT_EQ(codGetBottomError(), ERR_QAC_BUFFER_SIZE_SMALL);
    }
    codCleanError();
    heap.refuse = false;
    ASSERT_EQ(qacStringResize(env, 0, &s), 0);
    ASSERT_EQ(qacRawResize(env, 0, &r), 0);
    qacFreeEnv(env);
    EXPECT_TRUE(heap.live.empty());
}

// The conversion first rounds half up to a whole number and then checks the width, so 126.5 fits a
// signed byte as 127 and 127.5 becomes 128 and is refused. The limits of each width are tested
// with the first value beyond them.
TEST_F(ValuesTest, NarrowingToIntegersRefusesWhatDoesNotFit)
{
    struct Case {
        const char* value;
        QacUint32 length;
        QacUint32 flag;
        bool fits;
        CodInt64 expected;
    };
    const Case cases[] = {
        {"127", 1, QAC_NUMBER_SIGNED, true, 127},
        {"128", 1, QAC_NUMBER_SIGNED, false, 0},
        {"-128", 1, QAC_NUMBER_SIGNED, true, -128},
        {"-129", 1, QAC_NUMBER_SIGNED, false, 0},
        {"255", 1, QAC_NUMBER_UNSIGNED, true, 255},
        {"256", 1, QAC_NUMBER_UNSIGNED, false, 0},
        {"-32768", 2, QAC_NUMBER_SIGNED, true, -32768},
        {"32768", 2, QAC_NUMBER_SIGNED, false, 0},
        {"65535", 2, QAC_NUMBER_UNSIGNED, true, 65535},
        {"65536", 2, QAC_NUMBER_UNSIGNED, false, 0},
        {"-2147483648", 4, QAC_NUMBER_SIGNED, true, -2147483648LL},
        {"2147483648", 4, QAC_NUMBER_SIGNED, false, 0},
        {"4294967295", 4, QAC_NUMBER_UNSIGNED, true, 4294967295LL},
        {"4294967296", 4, QAC_NUMBER_UNSIGNED, false, 0},
        {"9223372036854775807", 8, QAC_NUMBER_SIGNED, true, std::numeric_limits<CodInt64>::max()},
        {"2.5", 1, QAC_NUMBER_SIGNED, true, 3},  // half up
        {"126.5", 1, QAC_NUMBER_SIGNED, true, 127},
        {"127.5", 1, QAC_NUMBER_SIGNED, false, 0},  // rounds past the width
    };
    for (const Case& c : cases) {
        QacNumber n = number(c.value);
        // Starts at zero so that one variable serves two checks: a failure must leave it 0, and a
        // success must leave the bytes above the requested width 0.
        CodInt64 out = 0;
        QacResult rc = qacNumberToInt(&n, c.length, c.flag, &out);
        if (!c.fits) {
            EXPECT_EQ(rc, -1) << c.value;
            expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : overflow error");
            EXPECT_EQ(out, 0) << "nothing is written on failure";
            continue;
        }
        ASSERT_EQ(rc, 0) << c.value << " " << codGetLastErrorMsg();
        // The call fills c.length bytes at the address of out, which are its low bytes on a
        // little-endian host. For "-128" in one byte out holds 0x80, or 128; reading it back
        // through CodInt8 gives -128.
        CodInt64 got = out;
        bool isSigned = c.flag == QAC_NUMBER_SIGNED;
        if (c.length == 1) {
            got = isSigned ? CodInt64(CodInt8(out)) : CodInt64(CodUint8(out));
        } else if (c.length == 2) {
            got = isSigned ? CodInt64(CodInt16(out)) : CodInt64(CodUint16(out));
        } else if (c.length == 4) {
            got = isSigned ? CodInt64(CodInt32(out)) : CodInt64(CodUint32(out));
        }
        EXPECT_EQ(got, c.expected) << c.value;
        // Only the requested width is written.
        EXPECT_EQ(static_cast<CodUint64>(out) >> (c.length * 8 % 64), c.length == 8 ? static_cast<CodUint64>(out) : 0u)
            << c.value;
    }
    // Beyond 64 bits, or below zero unsigned: refused by the 64-bit conversion itself.
    const Case refused[] = {{"9223372036854775808", 8, QAC_NUMBER_SIGNED, false, 0},
                            {"-9223372036854775809", 8, QAC_NUMBER_SIGNED, false, 0},
                            {"18446744073709551616", 8, QAC_NUMBER_UNSIGNED, false, 0},
                            {"-1", 1, QAC_NUMBER_UNSIGNED, false, 0},
                            {"-1", 8, QAC_NUMBER_UNSIGNED, false, 0}};
    for (const Case& c : refused) {
        QacNumber n = number(c.value);
        // A start value of 77 cannot be mistaken for a result, so it shows that a refused
        // conversion wrote nothing.
        CodInt64 out = 77;
        EXPECT_EQ(qacNumberToInt(&n, c.length, c.flag, &out), -1) << c.value;
        EXPECT_EQ(out, 77) << c.value;
    }
    {
        // Kept apart from the table because CodInt64 expected cannot hold the largest unsigned
        // 64-bit value.
        QacNumber n = number("18446744073709551615");
        CodUint64 out = 0;
        ASSERT_EQ(qacNumberToInt(&n, 8, QAC_NUMBER_UNSIGNED, &out), 0) << codGetLastErrorMsg();
        EXPECT_EQ(out, std::numeric_limits<CodUint64>::max());
    }
    QacNumber n = number("1");
    CodInt64 out = 0;
    // The value 1 would fit any width, so it is the length, and then the flag, that is refused. No
    // integer type has 3 bytes.
    EXPECT_EQ(qacNumberToInt(&n, 3, QAC_NUMBER_SIGNED, &out), -1);
    expectError(ERR_QAC_INVALID_PARAMETER, "invalid parameter, reason: length must be 1,2,4,8");
    EXPECT_EQ(qacNumberToInt(&n, 4, 1, &out), -1);
    expectError(ERR_QAC_INVALID_PARAMETER, "invalid parameter, reason: flag must be 0 or 2");
}

// Checks the way into a number for integers of each width and for both real types, then the way
// back to reals. The expected texts come from the fixture's text method.
TEST_F(ValuesTest, NumbersFromIntegersAndReals)
{
    struct Case {
        // The address of this field is passed, so just the first length bytes count, the low ones
        // on a little-endian host. The same 0xFF is -1 as a signed byte and 255 as an unsigned
        // one.
        CodUint64 bits;
        QacUint32 length;
        QacUint32 flag;
        const char* text;
    };
    const Case cases[] = {
        {0xFF, 1, QAC_NUMBER_SIGNED, "-1"},
        {0xFF, 1, QAC_NUMBER_UNSIGNED, "255"},
        {0x8000, 2, QAC_NUMBER_SIGNED, "-32768"},
        {0xFFFFFFFF, 4, QAC_NUMBER_UNSIGNED, "4294967295"},
        {0x8000000000000000ull, 8, QAC_NUMBER_SIGNED, "-9223372036854775808"},
        {0xFFFFFFFFFFFFFFFFull, 8, QAC_NUMBER_UNSIGNED, "18446744073709551615"},
        {0, 4, QAC_NUMBER_SIGNED, "0"},
    };
    for (const Case& c : cases) {
        QacNumber n;
        ASSERT_EQ(qacNumberFromInt(&c.bits, c.length, c.flag, &n), 0) << c.text;
        EXPECT_EQ(text(n), c.text);
    }
    CodUint64 v = 1;
    QacNumber n;
    EXPECT_EQ(qacNumberFromInt(&v, 3, QAC_NUMBER_SIGNED, &n), -1);
    expectError(ERR_QAC_INVALID_PARAMETER, "invalid parameter, reason: length must be 1,2,4,8");
    EXPECT_EQ(qacNumberFromInt(&v, 4, 1, &n), -1);
    expectError(ERR_QAC_INVALID_PARAMETER, "invalid parameter, reason: flag must be 0 or 2");

    // This form returns no result and takes a null output without complaint, unlike the general
    // integer conversion above, which reports errors.
    qacNumberFromInt32(&n, -7);
    EXPECT_EQ(text(n), "-7");
    qacNumberFromInt32(nullptr, 1);  // nothing happens

    // The reals used here, 1.5, -0.25 and 12.75, are exact in binary, so their texts and the
    // equality checks involve no rounding error.
    CodDouble d = 1.5;
    ASSERT_EQ(qacNumberFromReal(&d, 8, &n), 0);
    EXPECT_EQ(text(n), "1.5");
    CodFloat f = -0.25f;
    ASSERT_EQ(qacNumberFromReal(&f, 4, &n), 0);
    EXPECT_EQ(text(n), "-.25");
    EXPECT_EQ(qacNumberFromReal(&d, 5, &n), -1);
    expectError(ERR_QAC_INVALID_PARAMETER, "invalid parameter, reason: length must be  sizeof({float | double})");
    // A value that is not a number has no decimal form, so the conversion fails although the
    // length is right.
    d = std::nan("");
    EXPECT_EQ(qacNumberFromReal(&d, 8, &n), -1);

    n = number("12.75");
    CodDouble back = 0;
    ASSERT_EQ(qacNumberToReal(&n, 8, &back), 0);
    EXPECT_EQ(back, 12.75);
    CodFloat narrow = 0;
    ASSERT_EQ(qacNumberToReal(&n, 4, &narrow), 0);
    EXPECT_EQ(narrow, 12.75f);
    // 1E100 lies far above the largest float, about 3.4E38, though a double could hold it. The 5
    // put in before must survive the failure.
    n = number("1E100");
    narrow = 5;
    EXPECT_EQ(qacNumberToReal(&n, 4, &narrow), -1);
    EXPECT_EQ(narrow, 5.0f);
    EXPECT_EQ(qacNumberToReal(&n, 2, &back), -1);
    expectError(ERR_QAC_INVALID_PARAMETER, "invalid parameter, reason: length must be  sizeof({float | double})");
}

// Goes through parsing with and without a format model, writing by a model and rounding to a
// precision and scale.
TEST_F(ValuesTest, NumberTextsAndRounding)
{
    QacNumber n;
    // A null text and a null format are refused one at a time, with the other argument valid, so
    // each check is seen by itself.
    EXPECT_EQ(qacNumberFromText(nullptr, 0, "", 0, nullptr, 0, &n), -1);
    expectError(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");
    EXPECT_EQ(qacNumberFromText("1", 1, nullptr, 0, nullptr, 0, &n), -1);
    expectError(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");
    // The model allows the group comma and the decimals; the comma and the closing zero do not
    // appear in the plain text form, "1234.5".
    ASSERT_EQ(qacNumberFromText("1,234.50", 8, "9,999.99", 8, nullptr, 0, &n), 0) << codGetLastErrorMsg();
    EXPECT_EQ(text(n), "1234.5");
    EXPECT_EQ(qacNumberFromText("12x", 3, "", 0, nullptr, 0, &n), -1);

    n = number("12345.678");
    char buf[32];
    QacInt32 len = 0;
    ASSERT_EQ(qacNumberToText(&n, "99999.99", 8, nullptr, 0, buf, sizeof(buf), &len), 0) << codGetLastErrorMsg();
    EXPECT_STREQ(buf, " 12345.68");  // a place for the sign
    // The model has 8 characters and one more place holds the sign, blank for a positive number,
    // hence a length of 9. The third decimal rounds .678 up to .68.
    EXPECT_EQ(len, 9);
    EXPECT_EQ(qacNumberToText(&n, "", 0, nullptr, 0, nullptr, 10, &len), -1);
    expectError(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");

    // Precision 7 with scale 2 just holds 12345.68, which has seven digits. The number is changed
    // in place.
    ASSERT_EQ(qacNumberRound(&n, 7, 2), 0) << codGetLastErrorMsg();
    EXPECT_EQ(text(n), "12345.68");
    // The last call rounded n, so it is set again. Precision 4 with scale 0 leaves no room for
    // 12346, which has five digits.
    n = number("12345.678");
    EXPECT_EQ(qacNumberRound(&n, 4, 0), -1);
    EXPECT_EQ(codGetErrorCode(), 25u);
    EXPECT_EQ(text(n), "12345.678");  // unchanged on failure
}

// Builds dates, times and time stamps from fields and takes them apart again, with one bad field
// at a time for the refusals. The getters skip an output that is null.
TEST_F(ValuesTest, DatesAndTimesFromFieldsAndBack)
{
    QacDate date = 0;
    ASSERT_EQ(qacDateSetDate(&date, 2024, 2, 29), 0) << codGetLastErrorMsg();
    QacDateStruct ds;
    ASSERT_EQ(qacGetDateStruct(date, &ds), 0);
    EXPECT_EQ(ds.year, 2024);
    EXPECT_EQ(ds.month, 2);
    EXPECT_EQ(ds.day, 29);
    // 31 days of January and 29 of February make 60.
    EXPECT_EQ(ds.dayOfYear, 60);
    EXPECT_EQ(ds.dayOfWeek, 4);  // a Thursday
    // The same Thursday is 4 in one field and 5 in the other. The two count from different starts
    // and must not be exchanged.
    EXPECT_EQ(ds.weekName, 5);
    EXPECT_EQ(ds.hour, 0);
    CodInt16 year = 0;
    CodUint8 month = 0, day = 0;
    // The null month is left out, and year and day still arrive.
    ASSERT_EQ(qacDateGetDate(date, &year, nullptr, &day), 0);
    EXPECT_EQ(year, 2024);
    EXPECT_EQ(day, 29);

    struct Bad {
        CodInt16 year;
        CodUint8 month;
        CodUint8 day;
        const char* reason;
    };
    // Each row has one wrong field, so the reason names that field. 2023 has no leap day, April
    // ends at 30 and year 0 lies below the range.
    const Bad bad[] = {{2023, 2, 29, "not a valid day"},
                       {2024, 13, 1, "not a valid month"},
                       {2024, 0, 1, "not a valid month"},
                       {2024, 4, 31, "not a valid day"},
                       {2024, 4, 0, "not a valid day"},
                       {0, 1, 1, "the year is out of range"}};
    for (const Bad& b : bad) {
        // 42 is no outcome of these calls, so finding it afterwards means the date was not
        // written.
        QacDate d = 42;
        EXPECT_EQ(qacDateSetDate(&d, b.year, b.month, b.day), -1);
        expectError(ERR_CMM_TYPECONV_ERROR, std::string("type convert error : ") + b.reason);
        EXPECT_EQ(d, 42);
    }

    QacShortTime t = 0;
    ASSERT_EQ(qacShortTimeSetShortTime(&t, 13, 5, 9, 123456), 0);
    // 13:05:09 is 47109 seconds after midnight, so the value is 47109123456 microseconds. The LL
    // suffix moves the last product to 64 bits, where it fits.
    EXPECT_EQ(t, ((13 * 60 + 5) * 60 + 9) * 1000000LL + 123456);
    CodUint8 h = 0, mi = 0, s = 0;
    QacUint32 frac = 0;
    ASSERT_EQ(qacShortTimeGetShortTime(t, &h, &mi, &s, &frac), 0);
    EXPECT_EQ(h, 13);
    EXPECT_EQ(mi, 5);
    EXPECT_EQ(s, 9);
    EXPECT_EQ(frac, 123456u);
    EXPECT_EQ(qacShortTimeSetShortTime(&t, 24, 0, 0, 0), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : not a valid hour");
    // A fraction runs from 0 to 999999 microseconds, so one million would be another whole second.
    EXPECT_EQ(qacShortTimeSetShortTime(&t, 1, 0, 0, 1000000), -1);
    // 86400000000 microseconds are exactly 24 hours, the first value past the day; the last valid
    // one is a microsecond less.
    EXPECT_EQ(qacShortTimeGetShortTime(86400000000LL, &h, nullptr, nullptr, nullptr), -1);

    // QacTimestampInside shows the fields within a QacTimestamp. The bytes go across by memcpy,
    // which avoids reading one type through a pointer to another, and both types must have the
    // same size.
    QacTimestampInside inside = {0, -330, 0};
    QacTimestamp stamp;
    memcpy(&stamp, &inside, sizeof(stamp));
    ASSERT_EQ(qacTimestampSetTimestamp(&stamp, 2001, 1, 2, 3, 4, 5, 6), 0);
    memcpy(&inside, &stamp, sizeof(stamp));
    EXPECT_EQ(inside.tzBias, -330);  // the stamp alone is set
    ASSERT_EQ(qacTimestampGetTimestamp(stamp, &year, &month, &day, &h, &mi, &s, &frac), 0);
    EXPECT_EQ(year, 2001);
    EXPECT_EQ(month, 1);
    EXPECT_EQ(day, 2);
    EXPECT_EQ(h, 3);
    EXPECT_EQ(mi, 4);
    EXPECT_EQ(s, 5);
    EXPECT_EQ(frac, 6u);
    CodInt8 oh = 0, om = 0;
    ASSERT_EQ(qacDateTimeGetTimeZoneOffset(env_, stamp, &oh, &om), 0);
    // -330 minutes are -5 hours and -30 minutes: both parts carry the sign.
    EXPECT_EQ(oh, -5);
    EXPECT_EQ(om, -30);
    inside.tzBias = 32767;  // 546 hours: no i8 holds that
    memcpy(&stamp, &inside, sizeof(stamp));
    EXPECT_EQ(qacDateTimeGetTimeZoneOffset(env_, stamp, &oh, &om), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : overflow error");
}

// Setting an interval adds the magnitudes of the parts and then makes the sum negative if one part
// was. Reading it back puts the sign on the largest part that is not zero, so the parts can differ
// from those set while the value is the same.
TEST_F(ValuesTest, IntervalsKeepTheirSignInEveryPart)
{
    struct Ds {
        CodInt32 parts[5];
        CodInt64 value;
        // What reading gives, in the normal form: 25 hours come back as 1 day and 1 hour.
        CodInt32 back[5];
    };
    const CodInt64 hourUs = 3600000000LL;
    // In the last row 59 seconds and the magnitude of -1000000 microseconds add up to 60 seconds.
    // The negative part makes that -60000000, which reads back as -1 minute with zero seconds.
    const Ds ds[] = {
        {{-1, 2, 0, 0, 0}, -(24 * hourUs + 2 * hourUs), {-1, 2, 0, 0, 0}},
        {{0, -2, 0, 0, 0}, -2 * hourUs, {0, -2, 0, 0, 0}},
        {{1, 2, 3, 4, 5}, 26 * hourUs + 3 * 60000000LL + 4000000 + 5, {1, 2, 3, 4, 5}},
        {{0, 0, 0, 0, -7}, -7, {0, 0, 0, 0, -7}},
        {{0, 25, 0, 0, 0}, 25 * hourUs, {1, 1, 0, 0, 0}},  // magnitudes combine
        {{1, -2, 0, 0, 0}, -(26 * hourUs), {-1, 2, 0, 0, 0}},  // any negative part makes it negative
        {{0, 0, 0, 59, -1000000}, -60000000LL, {0, 0, -1, 0, 0}},
    };
    for (const Ds& c : ds) {
        QacDSInterval v = 0;
        ASSERT_EQ(qacDSIntervalSetDaySecond(&v, c.parts[0], c.parts[1], c.parts[2], c.parts[3], c.parts[4]), 0);
        EXPECT_EQ(v, c.value);
        CodInt32 out[5];
        // The parts share one order with the table: day, hour, minute, second and fraction.
        ASSERT_EQ(qacDSIntervalGetDaySecond(v, &out[0], &out[1], &out[2], &out[3], &out[4]), 0);
        for (int i = 0; i < 5; i++) {
            EXPECT_EQ(out[i], c.back[i]) << c.value << " part " << i;
        }
    }
    QacDSInterval dsv = 0;
    EXPECT_EQ(qacDSIntervalSetDaySecond(&dsv, 100000001, 0, 0, 0, 0), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : the interval is out of range");

    struct Ym {
        CodInt32 year, month;
        CodInt32 value;
        CodInt32 backYear, backMonth;
    };
    // A year counts 12 months: {2, 14} is 24 + 14 = 38 months and reads back as 3 years and 2
    // months. {1, -2} adds to 14, turns negative through the month and comes back as -1 and 2.
    const Ym ym[] = {{-1, 2, -14, -1, 2}, {0, -3, -3, 0, -3}, {2, 14, 38, 3, 2}, {0, 0, 0, 0, 0},
                     {1, -2, -14, -1, 2}, {-2, -13, -37, -3, 1}};
    for (const Ym& c : ym) {
        QacYMInterval v = 0;
        ASSERT_EQ(qacYMIntervalSetYearMonth(&v, c.year, c.month), 0);
        EXPECT_EQ(v, c.value);
        CodInt32 y = 0, m = 0;
        ASSERT_EQ(qacYMIntervalGetYearMonth(v, &y, &m), 0);
        EXPECT_EQ(y, c.backYear);
        EXPECT_EQ(m, c.backMonth);
    }
    QacYMInterval ymv = 0;
    // The magnitude of the smallest 32-bit integer, 2147483648, does not fit the same type, so it
    // has to be refused and not negated.
    EXPECT_EQ(qacYMIntervalSetYearMonth(&ymv, std::numeric_limits<CodInt32>::min(), 0), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : the interval is out of range");

    ASSERT_EQ(qacText2YMInterval("1-6", &ymv), 0) << codGetLastErrorMsg();
    EXPECT_EQ(ymv, 18);
    // The first dash is the sign and the second the separator: 2 * 12 + 3 = 27 months, then
    // negative.
    ASSERT_EQ(qacText2YMInterval("-2-3", &ymv), 0) << codGetLastErrorMsg();
    EXPECT_EQ(ymv, -27);
    ASSERT_EQ(qacYMIntervalFromText(env_, &ymv, "10-11", 5), 0) << codGetLastErrorMsg();
    EXPECT_EQ(ymv, 131);
    // The ".5" is half a second and not 5 microseconds, so seconds and fraction together are
    // 4500000.
    ASSERT_EQ(qacText2DSInterval("1 02:03:04.5", &dsv), 0) << codGetLastErrorMsg();
    EXPECT_EQ(dsv, 26 * hourUs + 3 * 60000000LL + 4500000);
    // The day is zero and has no sign of its own to give, so the minus must be kept apart from the
    // day number and applied to the whole.
    ASSERT_EQ(qacDSIntervalFromText(env_, &dsv, "-0 00:00:01", 11), 0) << codGetLastErrorMsg();
    EXPECT_EQ(dsv, -1000000);
    EXPECT_EQ(qacText2DSInterval("abc", &dsv), -1);
    QacHandleType notEnv = QAC_HANDLE_STMT;
    EXPECT_EQ(qacDSIntervalFromText(reinterpret_cast<QacEnv*>(&notEnv), &dsv, "1", 1), -1);
    expectError(ERR_QAC_INPUT_HANDLE_INVALID, "invalid input handle, expected QAC_HANDLE_ENV");
}

// Reads and writes dates, time stamps and times by format models. The calls with the most
// arguments take a length after each text; the qacText2 calls take terminated texts.
TEST_F(ValuesTest, DateTimeTextsByFormatModels)
{
    QacDate expected = 0;
    ASSERT_EQ(qacDateSetDate(&expected, 2024, 2, 29), 0);
    QacDate date = 0;
    ASSERT_EQ(qacDateFromText("2024-02-29", 10, "YYYY-MM-DD", 10, "en", 2, &date), 0) << codGetLastErrorMsg();
    EXPECT_EQ(date, expected);
    ASSERT_EQ(qacDateFromText("29.02.2024", 10, "DD.MM.YYYY", 10, nullptr, 0, &date), 0) << codGetLastErrorMsg();
    EXPECT_EQ(date, expected);
    EXPECT_EQ(qacDateFromText("2024-02-29", 10, "YYYY-MM-DD", 10, "DE", 2, &date), -1);
    expectError(ERR_QAC_DATA_INVALID, "invalid data path");
    // February 2024 has 29 days. After this failure and the one before, date must still hold the
    // result of the last good call.
    EXPECT_EQ(qacDateFromText("2024-02-30", 10, "YYYY-MM-DD", 10, nullptr, 0, &date), -1);
    EXPECT_EQ(date, expected);

    char buf[16];
    QacUint32 len = 0;
    // A size of 11 is the ten characters and the terminator, the smallest that works; the call
    // with 10 below is refused. The returned length leaves the terminator out.
    ASSERT_EQ(qacDateToText(expected, "YYYY-MM-DD", 10, "EN", 2, buf, 11, &len), 0) << codGetLastErrorMsg();
    EXPECT_STREQ(buf, "2024-02-29");
    EXPECT_EQ(len, 10u);
    EXPECT_EQ(qacDateToText(expected, "YYYY-MM-DD", 10, nullptr, 0, buf, 10, &len), -1);  // no room for the NUL

    QacTimestamp stamp;
    ASSERT_EQ(qacTimestampFromText(env_, "2001-01-02 03:04:05.000006", 26, "YYYY-MM-DD HH24:MI:SS.FF6", 25, nullptr, 0,
                                   &stamp),
              0)
        << codGetLastErrorMsg();
    QacTimestampInside inside;
    memcpy(&inside, &stamp, sizeof(inside));
    // The text names no zone, so the stamp gets the offset of the host.
    EXPECT_EQ(inside.tzBias, codGetTimeZoneBias());
    CodDate direct = 0;
    // The 1234 shows that this call leaves the bias alone when the text has no zone, whereas
    // qacTimestampFromText fills one in.
    CodInt16 bias = 1234;
    ASSERT_EQ(qacText2Timestamp("2001-01-02 03:04:05.000006", "YYYY-MM-DD HH24:MI:SS.FF6", &direct, &bias), 0);
    EXPECT_EQ(direct, inside.timestamp);
    EXPECT_EQ(bias, 1234);  // not written
    char stampText[40];
    ASSERT_EQ(qacTimestampToText(env_, stamp, "YYYY-MM-DD HH24:MI:SS.FF3", 25, nullptr, 0, stampText,
                                 sizeof(stampText), &len),
              0)
        << codGetLastErrorMsg();
    // The text was read with 6 microseconds, which do not show with three digits of fraction.
    EXPECT_STREQ(stampText, "2001-01-02 03:04:05.000");
    EXPECT_EQ(len, 23u);

    QacShortTime t = 0;
    ASSERT_EQ(qacText2ShortTime("13:05:09", "HH24:MI:SS", &t), 0) << codGetLastErrorMsg();
    EXPECT_EQ(t, ((13 * 60 + 5) * 60 + 9) * 1000000LL);

    QacTimestamp now;
    ASSERT_EQ(qacTimestampSysTimestamp(env_, &now), 0);
    memcpy(&inside, &now, sizeof(inside));
    EXPECT_EQ(inside.tzBias, codGetTimeZoneBias());
    // The clock is read once for the stamp and again here, so the two are compared with a minute's
    // allowance, 60000000 microseconds.
    EXPECT_LE(std::llabs(inside.timestamp - qacNow()), 60000000LL);
}

// A clock one microsecond before Central Europe's change to summer time, a microsecond later at
// every reading: the local time and the offset of the stamp must come from the same instant.
CodDate gTicking = 0;
// Returns the value that was set at the first reading and one microsecond more at each later one,
// so code that reads the clock twice sees two instants.
CodDate tickingClock()
{
    return gTicking++;
}

TEST_F(ValuesTest, SysTimestampTakesTimeAndOffsetFromOneInstant)
{
    const char* oldTz = getenv("TZ");
    // Kept as a copy, since setenv may invalidate the pointer that getenv returned. After the
    // change oldTz is just tested for null, to tell an unset variable from an empty one.
    std::string savedTz = oldTz != nullptr ? oldTz : "";
    // In POSIX notation: one hour ahead of UTC, with summer time from the last Sunday of March to
    // the last Sunday of October, ending at 3 o'clock. The rule is in the text itself, so no zone
    // files are needed.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    // 2026-03-29 01:00:00 UTC, less a microsecond.
    gTicking = 1774746000LL * 1000000LL - 1;
    // The clock is replaced for the one call, and it and TZ are put back before the first
    // assertion, because a failed ASSERT leaves the function at once and both are global to the
    // process.
    CodClockReader previous = codSetClockReader(tickingClock);
    QacTimestamp now;
    QacResult rc = qacTimestampSysTimestamp(env_, &now);
    codSetClockReader(previous);
    if (oldTz != nullptr) {
        setenv("TZ", savedTz.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    ASSERT_EQ(rc, 0);
    QacTimestampInside inside;
    memcpy(&inside, &now, sizeof(inside));
    // At the first reading winter time still holds, so the offset is 60 minutes. An offset taken
    // from a second reading would fall after the change and be 120.
    EXPECT_EQ(inside.tzBias, 60);
    // Taking the offset away from the local time must give back exactly the first reading.
    EXPECT_EQ(inside.timestamp - 60LL * 60000000LL, 1774746000LL * 1000000LL - 1);
}

// Each instant is set from fields and read back in two ways, by the time stamp getter and by the
// date struct, and its day is set once more as a plain date. The three must agree.
TEST_F(ValuesTest, DatesAtTheEdgesOfTheirRangeComeBackFieldForField)
{
    const CodInt64 kDayUs = 86400000000LL;
    struct Case {
        CodInt16 year;
        CodUint8 month, day, hour, minute, second;
        QacUint32 fraction;
    };
    // The first and last instants, both sides of the epoch and of a leap day.
    const Case cases[] = {
        {1, 1, 1, 0, 0, 0, 0},           {9999, 12, 31, 23, 59, 59, 999999}, {1969, 12, 31, 23, 59, 59, 999999},
        {1970, 1, 1, 0, 0, 0, 0},        {1900, 2, 28, 12, 0, 0, 1},         {2000, 2, 29, 0, 0, 0, 0},
        {2100, 3, 1, 1, 2, 3, 4},        {1582, 10, 10, 10, 10, 10, 10},
    };
    for (const Case& c : cases) {
        // The casts print month and day as numbers; as 8-bit values they would come out as
        // characters.
        SCOPED_TRACE(testing::Message() << c.year << "-" << int(c.month) << "-" << int(c.day));
        QacTimestamp stamp{};
        ASSERT_EQ(qacTimestampSetTimestamp(&stamp, c.year, c.month, c.day, c.hour, c.minute, c.second, c.fraction), 0)
            << codGetLastErrorMsg();
        CodInt16 year = 0;
        CodUint8 month = 0, day = 0, hour = 0, minute = 0, second = 0;
        QacUint32 fraction = 0;
        ASSERT_EQ(qacTimestampGetTimestamp(stamp, &year, &month, &day, &hour, &minute, &second, &fraction), 0);
        EXPECT_EQ(year, c.year);
        EXPECT_EQ(month, c.month);
        EXPECT_EQ(day, c.day);
        EXPECT_EQ(hour, c.hour);
        EXPECT_EQ(minute, c.minute);
        EXPECT_EQ(second, c.second);
        EXPECT_EQ(fraction, c.fraction);

        QacTimestampInside inside;
        memcpy(&inside, &stamp, sizeof(inside));
        QacDateStruct ds;
        // The timestamp inside the stamp is in the same unit as a QacDate, so the date functions
        // can take it apart directly.
        ASSERT_EQ(qacGetDateStruct(inside.timestamp, &ds), 0);
        EXPECT_EQ(ds.year, c.year);
        EXPECT_EQ(ds.month, c.month);
        EXPECT_EQ(ds.day, c.day);
        EXPECT_EQ(ds.hour, c.hour);
        EXPECT_EQ(ds.minute, c.minute);
        EXPECT_EQ(ds.second, c.second);
        EXPECT_EQ(ds.fraction, c.fraction);
        // For 23:59:59 this is 23 * 3600 + 59 * 60 + 59 = 86399; the fraction does not count.
        EXPECT_EQ(ds.secondOfDay, c.hour * 3600u + c.minute * 60u + c.second);

        QacDate date = 0;
        ASSERT_EQ(qacDateSetDate(&date, c.year, c.month, c.day), 0);
        // The date is the time stamp's midnight.
        EXPECT_EQ(date, inside.timestamp - ((c.hour * 60LL + c.minute) * 60 + c.second) * 1000000 - c.fraction);
        // Cleared because the time stamp getter has just put the expected values here, and a date
        // getter that wrote nothing would pass unnoticed.
        year = 0;
        month = day = 0;
        ASSERT_EQ(qacDateGetDate(date, &year, &month, &day), 0);
        EXPECT_EQ(year, c.year);
        EXPECT_EQ(month, c.month);
        EXPECT_EQ(day, c.day);
    }
    // Microseconds of wall-clock time since 1970-01-01 00:00:00.
    QacDate date = 42;
    // The date was preset to 42, so the 0 expected for the epoch has to be written by the call.
    ASSERT_EQ(qacDateSetDate(&date, 1970, 1, 1), 0);
    EXPECT_EQ(date, 0);
    ASSERT_EQ(qacDateSetDate(&date, 1969, 12, 31), 0);
    EXPECT_EQ(date, -kDayUs);
    // 31 days of January and 28 of February lie before 1 March 1970, which makes 59.
    ASSERT_EQ(qacDateSetDate(&date, 1970, 3, 1), 0);
    EXPECT_EQ(date, 59 * kDayUs);

    // The stamp starts with a time and an offset of its own, so the comparison at the end covers
    // both.
    QacTimestampInside before = {123, 60, 0};
    QacTimestamp stamp;
    memcpy(&stamp, &before, sizeof(stamp));
    // Each of these calls has one field just beyond its limit: 29 February outside a leap year,
    // hour 24, minute 60, second 60, a fraction of one million and the year 10000.
    EXPECT_EQ(qacTimestampSetTimestamp(&stamp, 2001, 2, 29, 0, 0, 0, 0), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_TYPECONV_ERROR);
    EXPECT_EQ(qacTimestampSetTimestamp(&stamp, 2001, 1, 1, 24, 0, 0, 0), -1);
    EXPECT_EQ(qacTimestampSetTimestamp(&stamp, 2001, 1, 1, 0, 60, 0, 0), -1);
    EXPECT_EQ(qacTimestampSetTimestamp(&stamp, 2001, 1, 1, 0, 0, 60, 0), -1);
    EXPECT_EQ(qacTimestampSetTimestamp(&stamp, 2001, 1, 1, 0, 0, 0, 1000000), -1);
    EXPECT_EQ(qacTimestampSetTimestamp(&stamp, 10000, 1, 1, 0, 0, 0, 0), -1);
    EXPECT_EQ(memcmp(&stamp, &before, sizeof(stamp)), 0);  // untouched by every failure
}

// The bias in minutes is divided by 60 towards zero, and both parts take its sign: -721 gives -12
// and -1. For -59 the hours are 0, so the minutes alone show that the offset is negative.
TEST_F(ValuesTest, TimeZoneOffsetSplitsTheBiasWithItsSign)
{
    struct Case {
        CodInt16 bias;
        CodInt8 hours, minutes;
    };
    const Case cases[] = {{-330, -5, -30}, {330, 5, 30}, {0, 0, 0},     {-59, 0, -59},
                          {59, 0, 59},     {60, 1, 0},   {-60, -1, 0}, {-721, -12, -1},
                          {840, 14, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bias);
        QacTimestampInside inside = {0, c.bias, 0};
        QacTimestamp stamp;
        memcpy(&stamp, &inside, sizeof(stamp));
        // 99 is expected in no row, so both outputs must have been written.
        CodInt8 hours = 99, minutes = 99;
        ASSERT_EQ(qacDateTimeGetTimeZoneOffset(env_, stamp, &hours, &minutes), 0) << codGetLastErrorMsg();
        EXPECT_EQ(hours, c.hours);
        EXPECT_EQ(minutes, c.minutes);
    }
}

// Every call that takes an environment refuses a null one and a handle of another kind.
TEST_F(ValuesTest, EnvironmentCallsCheckTheirHandleFirst)
{
    using Call = std::function<QacResult(QacEnv*)>;
    // The lambdas below capture these by reference and write their results here, so they must live
    // as long as the table and can be checked after the loop.
    QacTimestamp stamp{};
    char buf[64];
    QacUint32 len = 0;
    CodInt8 h = 0, m = 0;
    QacDSInterval ds = 0;
    QacYMInterval ym = 0;
    QacString* s = nullptr;
    QacRaw* r = nullptr;
    // The entries are complete calls that lack just the environment. They run in this order, so
    // the objects made by the two assignments are the ones the two resize entries work on.
    const std::pair<const char*, Call> calls[] = {
        {"qacTimestampFromText",
         [&](QacEnv* e) { return qacTimestampFromText(e, "2001-01-02", 10, "YYYY-MM-DD", 10, nullptr, 0, &stamp); }},
        {"qacTimestampToText",
         [&](QacEnv* e) { return qacTimestampToText(e, stamp, "YYYY", 4, nullptr, 0, buf, sizeof(buf), &len); }},
        {"qacTimestampSysTimestamp", [&](QacEnv* e) { return qacTimestampSysTimestamp(e, &stamp); }},
        {"qacDateTimeGetTimeZoneOffset", [&](QacEnv* e) { return qacDateTimeGetTimeZoneOffset(e, stamp, &h, &m); }},
        {"qacDSIntervalFromText", [&](QacEnv* e) { return qacDSIntervalFromText(e, &ds, "1 00:00:00", 10); }},
        {"qacYMIntervalFromText", [&](QacEnv* e) { return qacYMIntervalFromText(e, &ym, "1-0", 3); }},
        {"qacStringAssignText", [&](QacEnv* e) { return qacStringAssignText(e, "x", 1, &s); }},
        {"qacRawAssignBytes",
         [&](QacEnv* e) { return qacRawAssignBytes(e, reinterpret_cast<const CodUint8*>("x"), 1, &r); }},
        {"qacStringResize", [&](QacEnv* e) { return qacStringResize(e, 4, &s); }},
        {"qacRawResize", [&](QacEnv* e) { return qacRawResize(e, 4, &r); }},
    };
    QacHandleType notEnv = QAC_HANDLE_DBC;
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        // The two refusals come before the good call. That last call succeeds with the same
        // arguments, which shows that it was the handle that was refused and nothing else.
        EXPECT_EQ(call(reinterpret_cast<QacEnv*>(&notEnv)), -1);
        expectError(ERR_QAC_INPUT_HANDLE_INVALID, "invalid input handle, expected QAC_HANDLE_ENV");
        EXPECT_EQ(call(nullptr), -1);
        expectError(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");
        EXPECT_EQ(call(env_), 0) << codGetLastErrorMsg();
    }
    // "1 00:00:00" is one day, 86400000000 microseconds, and "1-0" is one year, 12 months.
    EXPECT_EQ(ds, 86400000000LL);
    EXPECT_EQ(ym, 12);
    ASSERT_EQ(qacStringResize(env_, 0, &s), 0);
    ASSERT_EQ(qacRawResize(env_, 0, &r), 0);
}

// Only English is known: "EN" in any case or no language at all; anything else is refused and
// leaves the output as it was.
TEST_F(ValuesTest, DateTimeTextsKnowOnlyEnglish)
{
    // The length goes to the calls next to the text, so "E" and "ENG" test lengths on both sides
    // of 2.
    struct Lang {
        const char* text;  // null: the default
        CodUint8 length;
        bool known;
    };
    const Lang langs[] = {{nullptr, 0, true}, {"EN", 2, true}, {"en", 2, true}, {"eN", 2, true},
                          {"DE", 2, false},   {"", 0, false},  {"E", 1, false},  {"ENG", 3, false}};
    for (const Lang& l : langs) {
        SCOPED_TRACE(l.text == nullptr ? "(null)" : l.text);
        // Four calls run before the first check, and each can replace the latest error, so the
        // code is kept straight after each call.
        CodError codes[4];
        // Without this a code left by the language before could be taken for one of this row.
        codCleanError();
        QacDate date = 7;
        QacResult rc = qacDateFromText("2024-02-29", 10, "YYYY-MM-DD", 10, l.text, l.length, &date);
        codes[0] = codGetErrorCode();
        char buf[32] = "unchanged";
        QacUint32 len = 99;
        // Date 0 is the epoch, so a known language writes "1970-01-01" over the preset text.
        QacResult rcText = qacDateToText(0, "YYYY-MM-DD", 10, l.text, l.length, buf, sizeof(buf), &len);
        codes[1] = codGetErrorCode();
        // Time 5 and offset 6 mark the stamp, so a refused call that set either of them would be
        // found by the byte comparison below.
        QacTimestampInside before = {5, 6, 0};
        QacTimestamp stamp;
        memcpy(&stamp, &before, sizeof(stamp));
        QacResult rcStamp = qacTimestampFromText(env_, "2024-02-29", 10, "YYYY-MM-DD", 10, l.text, l.length, &stamp);
        codes[2] = codGetErrorCode();
        char stampBuf[32] = "unchanged";
        QacUint32 stampLen = 99;
        QacTimestamp zero{};
        QacResult rcStampText =
            qacTimestampToText(env_, zero, "YYYY-MM-DD", 10, l.text, l.length, stampBuf, sizeof(stampBuf), &stampLen);
        codes[3] = codGetErrorCode();
        if (l.known) {
            EXPECT_EQ(rc, 0) << codGetLastErrorMsg();
            QacDate expected = 0;
            ASSERT_EQ(qacDateSetDate(&expected, 2024, 2, 29), 0);
            EXPECT_EQ(date, expected);
            EXPECT_EQ(rcText, 0);
            EXPECT_STREQ(buf, "1970-01-01");
            EXPECT_EQ(len, 10u);
            EXPECT_EQ(rcStamp, 0);
            EXPECT_EQ(rcStampText, 0);
            EXPECT_STREQ(stampBuf, "1970-01-01");
            continue;
        }
        for (QacResult r : {rc, rcText, rcStamp, rcStampText}) {
            EXPECT_EQ(r, -1);
        }
        for (CodError code : codes) {
            EXPECT_EQ(code, ERR_QAC_DATA_INVALID);
        }
        expectError(ERR_QAC_DATA_INVALID, "invalid data path");
        // From here on each output must still have its preset value: the language has to be
        // checked before anything is written.
        EXPECT_EQ(date, 7);
        EXPECT_STREQ(buf, "unchanged");
        EXPECT_EQ(len, 99u);
        EXPECT_EQ(memcmp(&stamp, &before, sizeof(stamp)), 0);
        EXPECT_STREQ(stampBuf, "unchanged");
        EXPECT_EQ(stampLen, 99u);
    }
}

// A row id laid out by hand into raw: u64 object id; u32 with the file in its low 6 bits and the
// block above; u16 dir; u16 space.
QacRowId rowIdOf(CodUint64 object, CodUint16 space, CodUint32 file, CodUint32 block, CodUint16 dir, CodUint8 raw[16])
{
    // File 5 with block 1000 gives 1000 * 64 + 5 = 64005. The file must stay below 64, or its high
    // bits would run into the block, and 26 bits are left for the block, up to 67108863.
    CodUint32 fileBlock = file | (block << 6);
    memcpy(raw, &object, 8);
    memcpy(raw + 8, &fileBlock, 4);
    memcpy(raw + 12, &dir, 2);
    memcpy(raw + 14, &space, 2);
    QacRowId id;
    // The caller gets the same bytes twice, as the row id and in raw, so results can be compared
    // with a layout that was made without the library's own text functions.
    memcpy(&id, raw, sizeof(id));
    return id;
}

// The text has the order object, space, file, block, dir, which differs from the order of the
// fields in the table: space is last there and second in the text.
TEST_F(ValuesTest, RowIdsAsText)
{
    struct Case {
        CodUint64 object;
        CodUint32 file, block;
        CodUint16 dir, space;
        const char* text;
        bool readBack;  // the reader keeps space below 2048 and dir below 4096
    };
    const Case cases[] = {
        {123456789012ull, 5, 1000, 7, 3, "123456789012:3:5:1000:7", true},
        {0, 0, 0, 0, 0, "0:0:0:0:0", true},
        {18446744073709551615ull, 63, 67108863, 65535, 65535, "18446744073709551615:65535:63:67108863:65535", false},
        {18446744073709551615ull, 63, 67108863, 4095, 2047, "18446744073709551615:2047:63:67108863:4095", true},
    };
    for (const Case& c : cases) {
        CodUint8 raw[16];
        QacRowId id = rowIdOf(c.object, c.space, c.file, c.block, c.dir, raw);
        char buf[64];
        QacInt32 len = 0;
        ASSERT_EQ(qacRowIdToText(&id, buf, 64, &len), 0) << codGetLastErrorMsg();
        EXPECT_STREQ(buf, c.text);
        EXPECT_EQ(len, static_cast<QacInt32>(strlen(c.text)));
        // Rows without readBack end here and test the writing alone.
        if (!c.readBack) {
            continue;
        }
        QacRowId back;
        // A length of -2 means that the text ends at its terminator; the call further down passes
        // the counted length for the same text.
        ASSERT_EQ(qacTextToRowId(buf, -2, &back), 0) << c.text << " " << codGetLastErrorMsg();
        EXPECT_EQ(memcmp(&back, raw, 16), 0) << c.text;
        ASSERT_EQ(qacTextToRowId(buf, len, &back), 0);
    }
    QacRowId id;
    memset(&id, 0, sizeof(id));
    char buf[64];
    // An id of zeros has a text of nine characters, and 42 bytes are still refused. The size is
    // therefore checked against the widest id and not against the text at hand.
    EXPECT_EQ(qacRowIdToText(&id, buf, 42, nullptr), -1);
    expectError(ERR_QAC_BUFFER_SIZE_SMALL, "the buffer size of rowid buffer size is too small");
    // The widest row id needs 45 bytes; a cut text would name another row.
    CodUint8 widest[16];
    // All bits set give each field its largest value: 20, 5, 2, 8 and 5 digits with four colons
    // are 44 characters, and the terminator makes 45.
    memset(widest, 0xFF, sizeof(widest));
    memcpy(&id, widest, sizeof(id));
    EXPECT_EQ(qacRowIdToText(&id, buf, 44, nullptr), -1);
    expectError(ERR_QAC_BUFFER_SIZE_SMALL, "the buffer size of rowid buffer size is too small");
    ASSERT_EQ(qacRowIdToText(&id, buf, 45, nullptr), 0);
    EXPECT_EQ(qacTextToRowId("1:2:3", -2, &id), -1);
    EXPECT_EQ(qacTextToRowId(nullptr, 3, &id), -1);
    expectError(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");
}

// Writes an id as text, reads it and compares all 16 bytes with the layout made by hand, so a
// field cut or swapped on either way is found.
TEST_F(ValuesTest, EveryRowIdTextReadsBackToTheSameRowId)
{
    struct Fields {
        CodUint64 object;
        CodUint16 space;
        CodUint32 file, block;
        CodUint16 dir;
    };
    const CodUint64 kMaxObject = 18446744073709551615ull;
    // Each field at its extremes (and where a narrower reader would stop), the others in between.
    const Fields cases[] = {
        {0, 0, 0, 0, 0},
        {kMaxObject, 65535, 63, 67108863, 65535},
        {kMaxObject, 7, 9, 1000, 11},
        {5, 2047, 9, 1000, 11},
        {5, 2048, 9, 1000, 11},
        {5, 65535, 9, 1000, 11},
        {5, 7, 63, 1000, 11},
        {5, 7, 9, 67108863, 11},
        {5, 7, 9, 1000, 4095},
        {5, 7, 9, 1000, 4096},
        {5, 7, 9, 1000, 65535},
    };
    for (const Fields& c : cases) {
        CodUint8 raw[16];
        QacRowId id = rowIdOf(c.object, c.space, c.file, c.block, c.dir, raw);
        char buf[64];
        QacInt32 len = 0;
        ASSERT_EQ(qacRowIdToText(&id, buf, sizeof(buf), &len), 0) << codGetLastErrorMsg();
        SCOPED_TRACE(buf);
        QacRowId back;
        // The pattern fills the whole id beforehand, so bytes the reader failed to set would
        // differ from raw.
        memset(&back, 0xA5, sizeof(back));
        ASSERT_EQ(qacTextToRowId(buf, len, &back), 0) << codGetLastErrorMsg();
        EXPECT_EQ(memcmp(&back, raw, sizeof(raw)), 0);
    }
    // Texts no row id has: a field past its width, a missing or extra field, no number.
    for (const char* text : {"0:65536:0:0:0", "0:0:64:0:0", "0:0:0:67108864:0", "0:0:0:0:65536",
                             "18446744073709551616:0:0:0:0", "1:2:3:4", "1:2:3:4:5:6", "1:2:x:4:5", "1::3:4:5", ""}) {
        SCOPED_TRACE(text);
        QacRowId back;
        // The first four texts go one past a field's width: 65536, 64, 67108864 and 65536 need 17,
        // 7, 27 and 17 bits. The fifth object id is 2 to the power of 64. A value that does not
        // fit must be refused and not cut, as the cut one would name another row.
        EXPECT_EQ(qacTextToRowId(text, -2, &back), -1);
        expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : invalid ROWID string");
    }
}

}  // namespace
