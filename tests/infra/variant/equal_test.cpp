// Equality of typed values: null-safety, refused pairs, byte equality of texts with and without
// blank padding, NaN, mixed numbers, zones, RAW and ROWID, objects (also of different member
// counts), nested tables as multisets, the second dialect's time texts, equality under a
// collation, and agreement with the ordering on every cell where the two are meant to agree.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "collection/oxi_array.h"
#include "error/oxi_oxs_errors.h"
#include "infra/error_fixture.h"
#include "infra/variant/civil_time.h"
#include "infra/variant/compare_fixture.h"
#include "infra/variant/compare_values.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"
#include "support/var_test_host.h"
#include "utils/oxi_date_fmt.h"
#include "variant/var_compare.h"
#include "variant/var_convert.h"
#include "variant/var_equal.h"

namespace {

using civil::kUsPerSec;
using civil::stamp;
using cmpvals::Values;

// An hour of microseconds does not fit a signed 32-bit integer, so the constant is 64-bit like the
// time values built from it.
constexpr CodInt64 kUsPerHour = 3600 * kUsPerSec;

// One row of a table for EqualTest::run, which compares the pair in both operand orders; what
// labels the row in a failure message.
struct Case {
    const char* what;
    Variant left;
    Variant right;
    bool expected;
};

// Allocation callback for objArrayInit. It needs no context, so the first argument is ignored, and
// a failed malloc is reported as -1 because the caller looks at the status.
CodResult sysAlloc(CodPointer, CodUint32 size, CodPointer* out)
{
    *out = malloc(size);
    return *out == nullptr ? -1 : 0;
}

// A member is deleted when its control word's spare half is 1.
CodBool isDeletedMarker(Variant* member)
{
    return member->unused == 1;
}

// A nested table (or unbounded array) over the members, owned by the test.
class Collection {
public:
    // Takes the members over before the body runs, then registers their addresses in array_. Since
    // members_ is not resized afterwards, those addresses stay valid for the life of the object.
    // The finished value_ points to store_, which points to array_, the chain a comparison
    // follows.
    explicit Collection(std::vector<Variant> members, unsigned type = DTYPE_UDT_TABLE) : members_(std::move(members))
    {
        objArrayInit(&array_, sysAlloc, nullptr);
        for (Variant& m : members_) {
            EXPECT_EQ(objArrayAdd(&array_, &m), 0);
            // Deleted members stay in the array and are counted separately, so {1, deleted 2} is
            // stored as two entries with a deleteCount of 1, leaving one live item. The count has
            // to match what isDeletedMarker reports for the entries.
            if (m.unused == 1) {
                store_.deleteCount++;
            }
        }
        store_.variants = &array_;
        store_.checkIsDeleted = isDeletedMarker;
        value_ = Values::typed(type);
        value_.vArray.members = &store_;
        // The largest limit stands for an unbounded collection, which lets a DTYPE_UDT_ARRAY be
        // compared as a multiset too. NestedTablesAreMultisets lowers it to 10 to get a bounded
        // array that is refused.
        value_.vArray.limit = 0xFFFFFFFFu;
    }
    ~Collection() { objArrayDestroy(&array_); }
    // Copying is ruled out because value_ and store_ hold addresses inside this very object: a
    // copy would still refer to the source's store, and two destructors would destroy the same
    // array.
    Collection(const Collection&) = delete;
    Collection& operator=(const Collection&) = delete;

    // The reference is mutable so that a test can change the limit after construction; store()
    // allows the same for the flags.
    Variant& value() { return value_; }
    VarrayMembers& store() { return store_; }

private:
    std::vector<Variant> members_;
    ObjectArray array_{};
    VarrayMembers store_{};
    Variant value_{};
};

// Works on its own copy, so a constant such as nul can be marked deleted in one collection and
// stay live in another.
Variant deleted(Variant v)
{
    v.unused = 1;
    return v;
}

// An object of a type id with the given attributes; the entry after them names the type.
class Object {
public:
    // The type id is appended behind the attributes but left out of the count. Object(7, {one,
    // nul}) therefore has three entries in members, a count of 2, and the id 7 at index 2, which
    // is members[count].
    Object(CodUint64 typeId, std::vector<Variant> attrs, unsigned type = DTYPE_UDT_OBJECT) : attrs_(std::move(attrs))
    {
        Variant id = Values::typed(DTYPE_BIGINT);
        id.vUint64 = typeId;
        attrs_.push_back(id);
        // The pointers are collected after the last push_back into attrs_; growing that vector
        // later could move its elements and leave ptrs_ dangling.
        for (Variant& a : attrs_) {
            ptrs_.push_back(&a);
        }
        value_ = Values::typed(type);
        value_.vRecord.count = static_cast<CodUint16>(attrs_.size() - 1);
        value_.vRecord.isObject = COD_TRUE;
        value_.vRecord.members = ptrs_.data();
    }
    // A Variant copied from this reference shares the members array, so such a copy may change its
    // own type or flags but is valid only while the Object lives.
    Variant& value() { return value_; }

private:
    std::vector<Variant> attrs_;
    std::vector<Variant*> ptrs_;
    Variant value_{};
};

class EqualTest : public ValuesTest {
protected:
    // Runs varEqual for a pair that must be comparable. The result starts at 2, neither true nor
    // false, so a call that reports success without writing it is noticed. The error state is
    // cleared at the end, so nothing carries over into a later expectation.
    static bool equal(const VariantEnv* env, const Variant& a, const Variant& b)
    {
        CodBool res = 2;
        EXPECT_EQ(varEqual(env, &a, &b, &res), 0) << codGetLastErrorMsg();
        EXPECT_NE(res, 2);
        codCleanError();
        return res != 0;
    }

    // Swapping the operands checks that equality is symmetric, including pairs of different types,
    // where the two orders may take different paths. A row is therefore written once, in either
    // order.
    static void run(const VariantEnv* env, const std::vector<Case>& cases)
    {
        for (const Case& c : cases) {
            EXPECT_EQ(equal(env, c.left, c.right), c.expected) << c.what;
            EXPECT_EQ(equal(env, c.right, c.left), c.expected) << c.what << " (mirrored)";
        }
    }
};

TEST_F(EqualTest, NullEqualsNullAndNothingElse)
{
    EXPECT_TRUE(equal(env(), Values::null(DTYPE_INTEGER), Values::null(DTYPE_VARCHAR)));
    EXPECT_FALSE(equal(env(), Values::null(DTYPE_INTEGER), Values::integer(DTYPE_INTEGER, 5)));
    EXPECT_FALSE(equal(env(), Values::integer(DTYPE_INTEGER, 5), Values::null(DTYPE_INTEGER)));
    EXPECT_TRUE(equal(env(), Values::null(DTYPE_CLOB), Values::null(DTYPE_CLOB)));
    // Null is decided before the types are looked at: type code 250 against RECORD is equal here,
    // while the next test has a non-null value of type 251 refused.
    EXPECT_TRUE(equal(env(), Values::null(250), Values::null(DTYPE_RECORD)));
}

TEST_F(EqualTest, PairsWithoutCellAreRefused)
{
    Object obj(1, {});
    // The same members as obj, but with type RECORD and the object flag cleared, so this pair is
    // refused because of the flag and type, not because of the contents.
    Variant plainRecord = obj.value();
    plainRecord.type = DTYPE_RECORD;
    plainRecord.vRecord.isObject = COD_FALSE;
    struct Refused {
        Variant left;
        Variant right;
        const char* message;
    } cases[] = {
        {Values::typed(DTYPE_CLOB), v_.text(DTYPE_VARCHAR, "a"), "invalid comparison between CLOB and VARCHAR"},
        {plainRecord, obj.value(), "invalid comparison between RECORD and UDT_OBJECT"},
        {Values::typed(251), Values::integer(DTYPE_INTEGER, 1), "invalid comparison between DTYPE_INVALID and INTEGER"},
        {obj.value(), Values::integer(DTYPE_INTEGER, 1), "invalid comparison between UDT_OBJECT and INTEGER"},
    };
    for (const Refused& c : cases) {
        CodBool res = 2;
        EXPECT_EQ(varEqual(env(), &c.left, &c.right, &res), -1) << c.message;
        // A refused pair leaves the caller's result untouched, so the 2 set before the call must
        // still be there.
        EXPECT_EQ(res, 2);
        expectError(ERR_CMM_TYPECOMP_ERROR, c.message);
    }
    // a RECORD flagged as object is one
    Variant asRecord = obj.value();
    // The copy keeps isObject from obj, and that flag decides: the value is compared as an object
    // and matches on type id and its empty attribute list.
    asRecord.type = DTYPE_RECORD;
    EXPECT_TRUE(equal(env(), asRecord, obj.value()));
}

TEST_F(EqualTest, TextsCompareBytesWithBlankPaddingForCharPairs)
{
    // Trailing blanks are ignored if both sides are CHAR or NCHAR; one VARCHAR or NVARCHAR makes
    // them count. CHAR 'ab' equals CHAR 'ab   ', but not VARCHAR 'ab '. A tab is no blank. In
    // national text a blank is the two-byte unit 20 00, so the bytes 00 20, which are U+2000, must
    // not pass as padding although they contain 0x20, and neither must a single 0x20 left over as
    // an odd byte.
    run(env(), {
                   {"CHAR ab / CHAR 'ab   '", v_.text(DTYPE_CHAR, "ab"), v_.text(DTYPE_CHAR, "ab   "), true},
                   {"CHAR ab / VARCHAR 'ab '", v_.text(DTYPE_CHAR, "ab"), v_.text(DTYPE_VARCHAR, "ab "), false},
                   {"VARCHAR ab / NVARCHAR ab", v_.text(DTYPE_VARCHAR, "ab"), v_.text(DTYPE_NVARCHAR, "ab"), true},
                   {"CHAR ab / CHAR ab+tab", v_.text(DTYPE_CHAR, "ab"), v_.text(DTYPE_CHAR, "ab\t"), false},
                   {"CHAR '' / CHAR ' '", v_.text(DTYPE_CHAR, ""), v_.text(DTYPE_CHAR, " "), true},
                   {"CHAR ab / CHAR ac", v_.text(DTYPE_CHAR, "ab"), v_.text(DTYPE_CHAR, "ac"), false},
                   {"VARCHAR ab / VARCHAR AB", v_.text(DTYPE_VARCHAR, "ab"), v_.text(DTYPE_VARCHAR, "AB"), false},
                   {"VARCHAR '' / VARCHAR ''", v_.text(DTYPE_VARCHAR, ""), v_.text(DTYPE_VARCHAR, ""), true},
                   {"NCHAR ab / NCHAR 'ab '", v_.text(DTYPE_NCHAR, "ab"), v_.text(DTYPE_NCHAR, "ab "), true},
                   {"NCHAR a / NCHAR a+U+2000", v_.text(DTYPE_NCHAR, "a"),
                    v_.bytesText(DTYPE_NCHAR, std::string("a\0\0\x20", 4)), false},
                   {"NCHAR a / odd byte blank", v_.text(DTYPE_NCHAR, "a"),
                    v_.bytesText(DTYPE_NCHAR, std::string("a\0 ", 3)), false},
                   {"CHAR 'ab ' / NCHAR ab", v_.text(DTYPE_CHAR, "ab "), v_.text(DTYPE_NCHAR, "ab"), true},
                   {"CHAR ab / NCHAR 'ab  '", v_.text(DTYPE_CHAR, "ab"), v_.text(DTYPE_NCHAR, "ab  "), true},
                   {"CHAR ab / NCHAR abc", v_.text(DTYPE_CHAR, "ab"), v_.text(DTYPE_NCHAR, "abc"), false},
                   {"CHAR ab / NVARCHAR 'ab '", v_.text(DTYPE_CHAR, "ab"), v_.text(DTYPE_NVARCHAR, "ab "), false},
                   {"NCHAR ab / NVARCHAR ab", v_.text(DTYPE_NCHAR, "ab"), v_.text(DTYPE_NVARCHAR, "ab"), true},
               });
}

TEST_F(EqualTest, NationalAgainstOrdinaryTextInSessionsOfByteSets)
{
    // The texts come from the fixture's v_, not from the host of the loop. That works because they
    // are plain ASCII letters, which have the same bytes in all three character sets.
    for (CodUint16 charset : {GBK, ISO88591, GB18030}) {
        vartest::VarTestHost host(65536, COMPAT_MODE_ZORVEL, charset);
        // The rows have the same labels for each character set, so the trace tells which one a
        // failure belongs to.
        SCOPED_TRACE(charset);
        run(host.env(), {
                            {"CHAR ab / NCHAR 'ab '", v_.text(DTYPE_CHAR, "ab"), v_.text(DTYPE_NCHAR, "ab "), true},
                            {"NCHAR ab / CHAR ac", v_.text(DTYPE_NCHAR, "ab"), v_.text(DTYPE_CHAR, "ac"), false},
                            {"VARCHAR ab / NVARCHAR ab", v_.text(DTYPE_VARCHAR, "ab"), v_.text(DTYPE_NVARCHAR, "ab"),
                             true},
                            {"NVARCHAR ab / CHAR 'ab '", v_.text(DTYPE_NVARCHAR, "ab"), v_.text(DTYPE_CHAR, "ab "),
                             false},
                        });
    }
}

TEST_F(EqualTest, CharAgainstNCharPopsItsNationalCopyOnEveryPath)
{
    const Variant n = v_.text(DTYPE_NCHAR, std::string(100, 'x'));
    // The offset is taken before the first comparison and checked after an equal and an unequal
    // pair, in both operand orders, so an early exit that skips the pop would show up.
    const CodUint32 before = host_.stack()->pushOffset;
    EXPECT_TRUE(equal(env(), v_.text(DTYPE_CHAR, std::string(100, 'x')), n));
    EXPECT_FALSE(equal(env(), n, v_.text(DTYPE_CHAR, "y")));
    EXPECT_EQ(host_.stack()->pushOffset, before);
    // The 200-character CHAR needs a copy of 404 bytes, a little over two per character, which a
    // stack of 128 bytes cannot give. The push fails, the offset stays at its starting 128 and the
    // result is not written.
    vartest::VarTestHost small(128);
    const Variant big = v_.text(DTYPE_CHAR, std::string(200, 'x'));
    CodBool res = 2;
    EXPECT_EQ(varEqual(small.env(), &big, &n, &res), -1);
    expectError(ERR_CMM_WORKSTACK_OVERFLOW, "work stack overflow, try to push 404 bytes");
    EXPECT_EQ(small.stack()->pushOffset, 128u);
    EXPECT_EQ(res, 2);
}

TEST_F(EqualTest, NumbersNaNAndDateTimes)
{
    const double nan = std::nan("");
    // The bias is in minutes and applies to values without a zone: TIMESTAMP 03:00 in a session at
    // +01:00 is 02:00 UTC, which is why it equals the zoned 02:00 at +00:00 below.
    env()->sessionTzBias = 60;
    // NaN equals NaN across float widths and differs from numbers without raising an error.
    // TINYINT -1 and UTINYINT 255 share the byte 0xFF but differ as numbers. 16777217 has no exact
    // FLOAT form and rounds to 16777216, so that pair is equal. BIT with all ones matches both -1
    // and the largest UBIGINT, as the 64-bit pattern is the same. NUMBER 5000 with exponent -3 is
    // 5, and 14 months read as +01-02.
    run(env(), {
                   {"DOUBLE NaN / NaN", Values::dbl(nan), Values::dbl(nan), true},
                   {"FLOAT NaN / DOUBLE NaN", Values::flt(std::nanf("")), Values::dbl(nan), true},
                   {"DOUBLE NaN / NUMBER 0", Values::dbl(nan), Values::number(0), false},
                   {"DOUBLE NaN / VARCHAR 1", Values::dbl(nan), v_.text(DTYPE_VARCHAR, "1"), false},
                   {"TINYINT -1 / UTINYINT 255", Values::integer(DTYPE_TINYINT, -1),
                    Values::integer(DTYPE_UTINYINT, 255), false},
                   {"BIGINT 5 / NUMBER 5.000", Values::integer(DTYPE_BIGINT, 5), Values::number(5000, -3), true},
                   {"FLOAT 16777216 / INTEGER 16777217", Values::flt(16777216.0F),
                    Values::integer(DTYPE_INTEGER, 16777217), true},
                   {"BIT all ones / INTEGER -1", v_.bits(~0ull), Values::integer(DTYPE_INTEGER, -1), true},
                   {"BIT all ones / UBIGINT max", v_.bits(~0ull), Values::ubig(~0ull), true},
                   {"BOOL / VARCHAR true", Values::integer(DTYPE_BOOL, 1), v_.text(DTYPE_VARCHAR, "true"), true},
                   {"TZ +08:00 / TZ +00:00", Values::zoned(stamp(2024, 1, 1, 10), 480),
                    Values::zoned(stamp(2024, 1, 1, 2), 0), true},
                   {"TZ / TIMESTAMP", Values::zoned(stamp(2024, 1, 1, 2), 0),
                    Values::stamp(DTYPE_TIMESTAMP, stamp(2024, 1, 1, 3)), true},
                   {"SHORTTIME / DS_INTERVAL", Values::time(kUsPerHour), Values::dsi(kUsPerHour + 1), false},
                   {"YM / VARCHAR", Values::ym(14), v_.text(DTYPE_VARCHAR, "+01-02"), true},
                   {"RAW / RAW", v_.raw("\x01\x02"), v_.raw("\x01\x02"), true},
                   {"RAW / RAW prefix", v_.raw("\x01"), v_.raw("\x01\x02"), false},
                   {"ROWID / ROWID", Values::rowId(1, 2, 3, 4, 5), Values::rowId(1, 2, 3, 4, 5), true},
                   {"ROWID dir", Values::rowId(1, 2, 3, 4, 5), Values::rowId(1, 2, 3, 4, 6), false},
               });
    // the text of a RAW value is its text form
    const Variant raw = v_.raw("\x01\xAB");
    Variant rawText;
    // The expected text is taken from varConvert instead of being spelled out, which ties equality
    // to the conversion. The conversion must succeed, since rawText is read right after it.
    ASSERT_EQ(varConvert(env(), &raw, &rawText, DTYPE_VARCHAR), 0);
    EXPECT_TRUE(equal(env(), raw, v_.text(DTYPE_VARCHAR, std::string(rawText.vText.str, rawText.vText.len))));
    EXPECT_FALSE(equal(env(), v_.text(DTYPE_NVARCHAR, "01AC"), raw));
    // unreadable text fails as it does for ordering, tag included
    gErrorInfo.operTag = static_cast<CodOperErrorTag>(0);
    const Variant abc = v_.text(DTYPE_VARCHAR, "abc");
    const Variant five = Values::integer(DTYPE_INTEGER, 5);
    CodBool res = 2;
    EXPECT_EQ(varEqual(env(), &five, &abc, &res), -1);
    // The tag was zeroed before the call, so it has to come from this comparison. It names the
    // right operand because that is where the unreadable abc stands.
    EXPECT_EQ(gErrorInfo.operTag, OPER_ERROR_RIGHT);
    EXPECT_EQ(res, 2);
    codCleanError();
}

TEST_F(EqualTest, ObjectsOfOneTypeCompareTheirAttributes)
{
    const Variant one = Values::integer(DTYPE_INTEGER, 1);
    const Variant two = Values::integer(DTYPE_INTEGER, 2);
    const Variant nul = Values::null(DTYPE_INTEGER);
    // Two null attributes in the same position count as equal, so a and b match. Null members of
    // nested tables behave differently, as NestedTablesAreMultisets shows.
    Object a(7, {one, nul});
    Object b(7, {one, nul});
    Object c(7, {one, two});
    Object otherType(8, {one, nul});
    Object emptyA(9, {});
    Object emptyB(9, {});
    EXPECT_TRUE(equal(env(), a.value(), b.value()));
    EXPECT_FALSE(equal(env(), a.value(), c.value()));
    // The attributes are identical and only the type ids, 7 and 8, differ; that alone makes the
    // objects unequal.
    EXPECT_FALSE(equal(env(), a.value(), otherType.value()));
    EXPECT_TRUE(equal(env(), emptyA.value(), emptyB.value()));
    // attributes of different types go through varEqual; a refused pair fails the whole call
    Object text(7, {v_.text(DTYPE_VARCHAR, "1"), nul});
    EXPECT_TRUE(equal(env(), text.value(), a.value()));
    Object clob(7, {Values::typed(DTYPE_CLOB), nul});
    CodBool res = 2;
    EXPECT_EQ(varEqual(env(), &clob.value(), &a.value(), &res), -1);
    expectError(ERR_CMM_TYPECOMP_ERROR, "invalid comparison between CLOB and INTEGER");
}

TEST_F(EqualTest, ObjectsWithDifferentMemberCountsAreUnequal)
{
    // One type id, different attribute counts: unequal, and the shorter member array is never
    // read past its end (the sanitizer build would see the read).
    const Variant one = Values::integer(DTYPE_INTEGER, 1);
    // The shorter object has two entries, its attribute and the id at index 1, while the longer
    // one keeps its id at index 3. Using the longer count on both would read indexes the shorter
    // array does not have.
    Object shorter(7, {one});
    Object longer(7, {one, one, one});
    // Both orders are needed, because either operand could be the one whose count drives the loop.
    EXPECT_FALSE(equal(env(), longer.value(), shorter.value()));
    EXPECT_FALSE(equal(env(), shorter.value(), longer.value()));
}

TEST_F(EqualTest, NestedTablesAreMultisets)
{
    auto i = [](long long x) { return Values::integer(DTYPE_INTEGER, x); };
    const Variant nul = Values::null(DTYPE_INTEGER);
    // Order is irrelevant but repetition counts. {1,2,2} equals {2,1,2}, while against {1,1,2} the
    // second 2 finds no partner that is still free, although both sides have three items.
    Collection a({i(1), i(2), i(2)});
    Collection b({i(2), i(1), i(2)}, DTYPE_UDT_ARRAY);
    Collection c({i(1), i(1), i(2)});
    // A live null member makes two collections unequal even when they hold the same items, unlike
    // two nulls passed to varEqual directly.
    Collection withNullA({i(1), nul});
    Collection withNullB({i(1), nul});
    Collection withDeleted({i(1), deleted(i(2))});
    Collection single({i(1)});
    // The deleted entry is a null and comes first. It has to be skipped before the null check, or
    // it would make the collection unequal to {1}.
    Collection deletedNull({deleted(nul), i(1)});
    Collection empty1({});
    Collection empty2({});
    Collection shorter({i(1), i(2)});
    const CodUint32 before = host_.stack()->pushOffset;
    EXPECT_TRUE(equal(env(), a.value(), b.value()));
    EXPECT_FALSE(equal(env(), a.value(), c.value()));
    EXPECT_FALSE(equal(env(), withNullA.value(), withNullB.value()));
    EXPECT_TRUE(equal(env(), withDeleted.value(), single.value()));
    EXPECT_TRUE(equal(env(), deletedNull.value(), single.value()));
    EXPECT_TRUE(equal(env(), empty1.value(), empty2.value()));
    EXPECT_FALSE(equal(env(), a.value(), shorter.value()));
    // Covers the equal and unequal pairs above in one go: whatever they pushed on the work stack
    // must be gone.
    EXPECT_EQ(host_.stack()->pushOffset, before);

    // a bounded array or an index-by table is refused on either side
    Collection bounded({i(1)}, DTYPE_UDT_ARRAY);
    bounded.value().vArray.limit = 10;
    Collection indexBy({i(1)});
    indexBy.store().flags = VARRAY_INDEX_BY_TABLE;
    // The valid partner is the same one-item table each time, so the refusal must come from the
    // bad operand, first on the left and then on the right.
    for (Variant* bad : {&bounded.value(), &indexBy.value()}) {
        CodBool res = 2;
        EXPECT_EQ(varEqual(env(), bad, &single.value(), &res), -1);
        expectError(ERR_PL_INVALID_UDT_VALUE, "invalid user define type value in compare");
        EXPECT_EQ(varEqual(env(), &single.value(), bad, &res), -1);
        expectError(ERR_PL_INVALID_UDT_VALUE, "invalid user define type value in compare");
        EXPECT_EQ(res, 2);
    }

    // a failing member comparison fails the call and still pops the map
    Collection clobs({Values::typed(DTYPE_CLOB)});
    CodBool res = 2;
    EXPECT_EQ(varEqual(env(), &clobs.value(), &single.value(), &res), -1);
    expectError(ERR_CMM_TYPECOMP_ERROR, "invalid comparison between CLOB and INTEGER");
    EXPECT_EQ(host_.stack()->pushOffset, before);

    // the map of the right operand's items does not fit
    vartest::VarTestHost small(16);
    std::vector<Variant> many(40, i(1));
    Collection big1(many);
    Collection big2(many);
    EXPECT_EQ(varEqual(small.env(), &big1.value(), &big2.value(), &res), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_WORKSTACK_OVERFLOW);
    codCleanError();
    EXPECT_EQ(small.stack()->pushOffset, 16u);
}

TEST_F(EqualTest, SecondDialectReadsTimeTextByItsOwnSyntax)
{
    const Variant t = Values::time(10 * kUsPerHour + 11 * 60 * kUsPerSec + 12 * kUsPerSec);
    EXPECT_TRUE(equal(myEnv(), t, v_.text(DTYPE_VARCHAR, "10:11:12")));
    EXPECT_TRUE(equal(myEnv(), v_.text(DTYPE_CHAR, "10:11:12"), t));
    // a day part is the dialect's, not the session format's
    const Variant dayAndHours = Values::time(34 * kUsPerHour);
    EXPECT_TRUE(equal(myEnv(), dayAndHours, v_.text(DTYPE_VARCHAR, "1 10:00:00")));
    // The sign takes part in the comparison: minus one hour is not the one hour of the text.
    EXPECT_FALSE(equal(myEnv(), Values::time(-kUsPerHour), v_.text(DTYPE_VARCHAR, "01:00:00")));
    CodBool res = 2;
    const Variant junk = v_.text(DTYPE_VARCHAR, "junk");
    gErrorInfo.operTag = static_cast<CodOperErrorTag>(0);
    EXPECT_EQ(varEqual(myEnv(), &t, &junk, &res), -1);
    EXPECT_NE(codGetErrorCode(), 0);
    // This path leaves the operand tag at zero, in contrast to the unreadable number text in
    // NumbersNaNAndDateTimes, where the tag names an operand.
    EXPECT_EQ(static_cast<int>(gErrorInfo.operTag), 0);
    codCleanError();
    // the native dialect keeps the session format
    EXPECT_TRUE(equal(env(), t, v_.text(DTYPE_VARCHAR, "10:11:12")));
}

TEST_F(EqualTest, SecondDialectNumericDates)
{
    // The rows below rely on dates converting to integers in this dialect. Asserting it first
    // stops the test here with a clear cause instead of failing later as a wrong comparison.
    ASSERT_TRUE(converts(myEnv(), Values::stamp(DTYPE_DATE, 0), DTYPE_INTEGER));
    ASSERT_TRUE(converts(myEnv(), Values::stamp(DTYPE_TIMESTAMP, 0), DTYPE_BIGINT));
    // A date becomes its digits as year, month, day: 2020-01-02 is 20200102. A timestamp appends
    // hour, minute and second, giving 14 digits, which is why that row uses BIGINT.
    run(myEnv(), {
                     {"DATE / INTEGER", Values::stamp(DTYPE_DATE, stamp(2020, 1, 2)),
                      Values::integer(DTYPE_INTEGER, 20200102), true},
                     {"TIMESTAMP / BIGINT", Values::stamp(DTYPE_TIMESTAMP, stamp(2020, 1, 2, 3, 4, 5)),
                      Values::integer(DTYPE_BIGINT, 20200102030405), true},
                 });
}

TEST_F(EqualTest, EqualityUnderACollation)
{
    // Set explicitly because the result depends on it: the same pair is equal under
    // ASCII_BINARY_CI and unequal under UTF8_BIN, the server's own collation, which falls back to
    // plain equality.
    env()->serverCollation = UTF8_BIN;
    const Variant lower = v_.text(DTYPE_VARCHAR, "a");
    const Variant upper = v_.text(DTYPE_NVARCHAR, "A");
    const CodUint32 before = host_.stack()->pushOffset;
    CodBool res = 2;
    ASSERT_EQ(varEqualByCollation(env(), &lower, &upper, ASCII_BINARY_CI, &res), 0) << codGetLastErrorMsg();
    EXPECT_TRUE(res);
    // the server's collation, or an operand that is no text: plain equality
    ASSERT_EQ(varEqualByCollation(env(), &lower, &upper, UTF8_BIN, &res), 0);
    EXPECT_FALSE(res);
    const Variant one = Values::integer(DTYPE_INTEGER, 1);
    // Collation 999 does not exist, yet the call succeeds, which shows that the collation is not
    // looked up unless both operands are texts. The next pair repeats this with a text on one
    // side.
    ASSERT_EQ(varEqualByCollation(env(), &one, &one, 999, &res), 0);
    EXPECT_TRUE(res);
    const Variant textOne = v_.text(DTYPE_VARCHAR, "1");
    ASSERT_EQ(varEqualByCollation(env(), &textOne, &one, 999, &res), 0);
    EXPECT_TRUE(res);
    const Variant nul = Values::null(DTYPE_VARCHAR);
    // Null operands follow the plain rules under a collation as well: null equals null and differs
    // from a text.
    ASSERT_EQ(varEqualByCollation(env(), &nul, &nul, ASCII_BINARY_CI, &res), 0);
    EXPECT_TRUE(res);
    ASSERT_EQ(varEqualByCollation(env(), &nul, &lower, ASCII_BINARY_CI, &res), 0);
    EXPECT_FALSE(res);
    res = 2;
    EXPECT_EQ(varEqualByCollation(env(), &lower, &upper, 999, &res), -1);
    expectError(ERR_MYSQL_INVALID_COLLATION, "Unknown collation: 999");
    // A collation that has a name can be refused just like an unknown number; the message prints
    // its value, 22. The result still holds 2 after both failures.
    EXPECT_EQ(varEqualByCollation(env(), &lower, &upper, ISO88591_SWEDISH_CI, &res), -1);
    expectError(ERR_MYSQL_INVALID_COLLATION, "Unknown collation: 22");
    EXPECT_EQ(res, 2);
    EXPECT_EQ(host_.stack()->pushOffset, before);
}

// ---- ordering and equality agree ----

// A few values of each type, chosen so that values of different types meet as equal.
std::vector<Variant> samples(unsigned type, Values& v)
{
    // The dates share this day with the sample text 2024-01-01 10:00:00, so the value ten hours
    // into it can meet that text as equal.
    const CodInt64 day = stamp(2024, 1, 1);
    switch (type) {
        case DTYPE_BOOL:
            return {Values::integer(type, 0), Values::integer(type, 1)};
        case DTYPE_TINYINT:
        case DTYPE_SMALLINT:
        case DTYPE_INTEGER:
        case DTYPE_BIGINT:
            return {Values::integer(type, 0), Values::integer(type, 1), Values::integer(type, -1),
                    Values::integer(type, 100)};
        case DTYPE_UTINYINT:
        case DTYPE_USMALLINT:
        case DTYPE_UINTEGER:
        case DTYPE_UBIGINT:
            return {Values::integer(type, 0), Values::integer(type, 1), Values::integer(type, 255)};
        case DTYPE_FLOAT:
            return {Values::flt(0), Values::flt(1), Values::flt(-1), Values::flt(1.5F), Values::flt(std::nanf(""))};
        case DTYPE_DOUBLE:
            return {Values::dbl(0), Values::dbl(1), Values::dbl(-1), Values::dbl(1.5), Values::dbl(std::nan(""))};
        case DTYPE_NUMBER:
        case DTYPE_NUMERIC_FLOAT:
            return {Values::number(0, 0, false, type), Values::number(1000, -3, false, type),
                    Values::number(1, 0, true, type), Values::number(15, -1, false, type)};
        case DTYPE_DATE:
        case DTYPE_TIMESTAMP:
        case DTYPE_TIMESTAMP_LTZ:
            return {Values::stamp(type, day), Values::stamp(type, day + 10 * kUsPerHour)};
        case DTYPE_TIMESTAMP_TZ:
            // Ten o'clock at +00:00 and 18:00 at +08:00 are the same instant, so two different
            // local times must compare as equal.
            return {Values::zoned(day + 10 * kUsPerHour, 0), Values::zoned(day + 18 * kUsPerHour, 480)};
        case DTYPE_SHORTTIME:
            return {Values::time(10 * kUsPerHour), Values::time(0)};
        case DTYPE_DS_INTERVAL:
            return {Values::dsi(10 * kUsPerHour), Values::dsi(-1)};
        case DTYPE_YM_INTERVAL:
            return {Values::ym(14), Values::ym(0)};
        case DTYPE_CHAR:
        case DTYPE_VARCHAR:
        case DTYPE_NCHAR:
        case DTYPE_NVARCHAR: {
            std::vector<Variant> out;
            // The list is chosen to meet other types: true for BOOL, +01-02 for 14 months, 0102
            // for the RAW bytes 01 02, and "1  " for blank padding. abc is unreadable as a number,
            // which makes the test compare failures too.
            for (const char* s : {"1", "1  ", "", "abc", "true", "2024-01-01 10:00:00", "10:00:00", "+01-02",
                                  "0102"}) {
                out.push_back(v.text(type, s));
            }
            return out;
        }
        case DTYPE_RAW:
            return {v.raw("\x01\x02"), v.raw("")};
        case DTYPE_BIT:
            return {v.bits(0), v.bits(1), v.bits(~0ull)};
        case DTYPE_ROWID:
            return {Values::rowId(1, 2, 3, 4, 5), Values::rowId(1, 2, 3, 4, 6)};
        default:
            return {};
    }
}

// Cells where ordering and equality differ on purpose: objects and collections cannot be
// ordered, and the second dialect reads time text against SHORTTIME by its own syntax for
// equality only.
bool differsOnPurpose(unsigned mode, unsigned l, unsigned r)
{
    const std::set<unsigned> udt = {DTYPE_UDT_OBJECT, DTYPE_UDT_ARRAY, DTYPE_UDT_TABLE};
    // samples returns no values for these types, so a cell that had an ordering procedure would
    // otherwise trip the check for empty samples.
    if (udt.count(l) != 0) {
        return true;
    }
    // National texts are left out of the set on purpose of the exception: NCHAR and NVARCHAR
    // against SHORTTIME still have to agree in the second dialect.
    const std::set<unsigned> text = {DTYPE_CHAR, DTYPE_VARCHAR};
    return mode == COMPAT_MODE_MYSQL &&
           ((l == DTYPE_SHORTTIME && text.count(r) != 0) || (r == DTYPE_SHORTTIME && text.count(l) != 0));
}

TEST_F(EqualTest, OrderingGivesZeroExactlyWhenEqual)
{
    // Both environments get the same bias, +08:00, so that zoned and unzoned samples are related
    // in the same way in either dialect.
    env()->sessionTzBias = 480;
    myEnv()->sessionTzBias = 480;
    int agreed = 0;
    for (unsigned mode = 0; mode < __COMPAT_MODE_COUNT__; mode++) {
        VariantEnv* e = mode == COMPAT_MODE_ZORVEL ? env() : myEnv();
        for (unsigned l = 0; l < __DTYPE_COUNT__; l++) {
            for (unsigned r = 0; r < __DTYPE_COUNT__; r++) {
                // The ordering table decides which cells are visited: a null entry means the pair
                // cannot be ordered, so there is nothing to hold equality against.
                if (gCompProcs[mode][l][r] == nullptr || differsOnPurpose(mode, l, r)) {
                    continue;
                }
                const std::vector<Variant> left = samples(l, v_);
                const std::vector<Variant> right = samples(r, v_);
                // Catches a type that has ordering cells but no samples, which would otherwise
                // pass with its loops doing nothing.
                ASSERT_FALSE(left.empty()) << l;
                for (const Variant& a : left) {
                    for (const Variant& b : right) {
                        CodInt32 c = 99;
                        const CodResult rc = varCompare(e, &a, &b, &c);
                        // The error of the ordering call is cleared before equality runs, so the
                        // second call starts from a clean state and its status is its own.
                        codCleanError();
                        CodBool eq = 2;
                        const CodResult re = varEqual(e, &a, &b, &eq);
                        codCleanError();
                        // The two calls must succeed or fail together. The results are compared,
                        // and the pair counted, only if both succeeded, since a failed call gives
                        // no usable result.
                        EXPECT_EQ(rc, re) << "mode " << mode << " cell " << l << "," << r;
                        if (rc == 0 && re == 0) {
                            EXPECT_EQ(c == 0, eq != 0) << "mode " << mode << " cell " << l << "," << r;
                            agreed++;
                        }
                    }
                }
            }
        }
    }
    EXPECT_GT(agreed, 1000);  // the pairs did meet, not only fail
}

}  // namespace
