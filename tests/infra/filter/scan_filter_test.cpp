// Building a scan filter: refusals, the column and range limits, the order and form of the range
// copies, accuracy, fixed-scale number bounds aligned to the column, failures, and that every
// copy goes back to the allocator.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "filter/oxi_filter.h"
#include "filter/oxi_filter_internal.h"
#include "infra/error_fixture.h"
#include "infra/filter/range_support.h"
#include "support/counting_alloc.h"
#include "support/filter_test_block.h"

namespace {

// Copied with memcpy because a bound's bytes sit behind the range header and its value array,
// where nothing here promises alignment for a ColPlainNumber. It takes sizeof(ColPlainNumber)
// bytes without looking at v.length, so the length has to be known to fit before the call.
ColPlainNumber readNumber(const CodRangeValue& v)
{
    ColPlainNumber n;
    std::memcpy(&n, v.value, sizeof(n));
    return n;
}

// Each test starts with an empty ROW filter taken from a counting allocator. The filter itself is
// one live allocation and every range copy adds one more, which is why the tests expect live
// counts of the form 1 + copies. TearDown then requires zero, so a leak in any test fails that
// test.
class ScanFilterTest : public CleanErrorTest {
protected:
    void SetUp() override
    {
        CleanErrorTest::SetUp();
        allocator_ = counting_.allocator();
        create(COD_FILTER_ROW);
    }
    void TearDown() override
    {
        // The filter goes back before live is read, since it and its remaining copies still count
        // until then. The base TearDown comes last.
        filterDestroyScanFilter(filter_);
        EXPECT_EQ(counting_.live, 0);
        CleanErrorTest::TearDown();
    }
    // Also called in the middle of a test to start over in another mode. filter_ is cleared
    // between destroy and create, so a failed create leaves TearDown a null pointer instead of one
    // already freed. The first call, from SetUp, destroys a null filter, which is allowed.
    void create(CodFilterMode mode)
    {
        filterDestroyScanFilter(filter_);
        filter_ = nullptr;
        ASSERT_EQ(filterCreateScanFilter(&allocator_, mode, &filter_), COD_SUCCESS);
    }

    // Runs one column setting with the fixture's def_. Only dataType is written here: precision
    // and scale stay as the test last left them, so a test for fixed-scale columns sets both
    // before the call and they carry over to later calls.
    CodResult set(CodUint16 column, ServerRanges& ranges, CodBool* accepted, StorageDataType type = TYPE_INT32)
    {
        def_.dataType = type;
        // An empty list is still a list: never a NULL array.
        CodFilterRange* none = nullptr;
        // With an empty list the count is 0 and the address of the local stands in for the array.
        // The local is declared in the function's own scope because the assist carries that
        // address into the call.
        CodFilterRange** list = ranges.list.empty() ? &none : ranges.list.data();
        ColumnFilterAssist assist{filter_, column, &def_, list, static_cast<CodUint32>(ranges.list.size()), COD_TRUE};
        return filterSetColumnFilter(&assist, accepted);
    }

    CountingAlloc counting_;
    // The filter keeps the address of this member, not a copy, as CreateAndDestroy checks. It
    // therefore has to outlive the filter, which it does because TearDown destroys the filter
    // before the fixture's members go.
    CodMemAllocator allocator_{};
    CodScanFilter* filter_ = nullptr;
    CodFilterColDef def_{TYPE_INT32, 10, 0};
};

TEST_F(ScanFilterTest, CreateAndDestroy)
{
    EXPECT_EQ(counting_.live, 1);
    EXPECT_EQ(filter_->allocator, &allocator_);
    EXPECT_EQ(filter_->filterMode, COD_FILTER_ROW);
    EXPECT_EQ(filter_->count, 0);
    EXPECT_FALSE(filter_->mismatched);
    filterDestroyScanFilter(nullptr);

    // A limit of 0 makes the very next allocation fail, and -1 lifts the limit again. The out
    // pointer starts at a non-null marker, so a failing create that wrote even a null would be
    // noticed. The marker stays out of filter_, which TearDown would try to destroy.
    counting_.failAfter = 0;
    CodScanFilter* untouched = reinterpret_cast<CodScanFilter*>(0x10);
    EXPECT_EQ(filterCreateScanFilter(&allocator_, COD_FILTER_ROW, &untouched), COD_ERROR);
    EXPECT_EQ(untouched, reinterpret_cast<CodScanFilter*>(0x10));
    counting_.failAfter = -1;
}

// A refusal is not an error: the calls return COD_SUCCESS and report it through accepted. Each
// case goes first through filterIsAccept, which only answers, and then through
// filterSetColumnFilter, which acts; both must come to the same verdict.
TEST_F(ScanFilterTest, Refusals)
{
    struct Case {
        const char* name;
        // Total number of ranges, the odd one included: 3 with oddAt 0 gives one range of oddType
        // followed by two POINTs.
        int points;
        CodFilterMode mode;
        StorageDataType type;
        int oddAt;  // -1: every range a POINT
        CodRangeType oddType;
        bool refused;
    };
    // The ranges of a column are ORed: one that cannot be copied refuses the column, since
    // dropping it would lose the rows it matches.
    const auto unknown = static_cast<CodRangeType>(7);
    // 16 and 17 ranges stand on either side of the limit. The odd range is placed first and last
    // because a refusal met at the end must leave as little behind as one met at the start.
    const Case cases[] = {
        {"16 ranges", 16, COD_FILTER_ROW, TYPE_INT32, -1, COS_RANGE_POINT, false},
        {"17 ranges", 17, COD_FILTER_ROW, TYPE_INT32, -1, COS_RANGE_POINT, true},
        {"mode NONE", 1, COD_FILTER_NONE, TYPE_INT32, -1, COS_RANGE_POINT, true},
        {"column LOB", 1, COD_FILTER_ROW, TYPE_COL_LOB, -1, COS_RANGE_POINT, true},
        {"LIST first", 3, COD_FILTER_ROW, TYPE_INT32, 0, COS_RANGE_LIST, true},
        {"LIST last", 3, COD_FILTER_ROW, TYPE_INT32, 2, COS_RANGE_LIST, true},
        {"unknown type first", 3, COD_FILTER_ROW, TYPE_INT32, 0, unknown, true},
        {"unknown type last", 3, COD_FILTER_ROW, TYPE_VAR_BYTES, 2, unknown, true},
        {"unknown type, block mode", 2, COD_FILTER_BLOCK, TYPE_INT32, 1, unknown, true},
    };
    for (const Case& c : cases) {
        // A fresh filter per case lets the checks below count from no columns and one live
        // allocation, whatever the case before left.
        create(c.mode);
        ServerRanges ranges;
        for (int i = 0; i < c.points; i++) {
            CodInt32 v = i;
            if (i == c.oddAt) {
                ranges.add(c.oddType, {{std::string(4, 'x')}});
            } else {
                ranges.point(std::string(reinterpret_cast<char*>(&v), 4));
            }
        }
        def_.dataType = c.type;
        ColumnFilterAssist assist{filter_, 7, &def_, ranges.list.data(), static_cast<CodUint32>(ranges.list.size()),
                                  COD_FALSE};
        // filterIsAccept only ever lowers the flag. An acceptable column leaves it as it was, so a
        // COD_FALSE from an earlier check survives, while a refused column gives COD_FALSE from
        // either start.
        for (CodBool before : {COD_TRUE, COD_FALSE}) {
            CodBool accepted = before;
            ASSERT_EQ(filterIsAccept(&assist, &accepted), COD_SUCCESS) << c.name;
            EXPECT_EQ(accepted, c.refused ? COD_FALSE : before) << c.name;
        }
        CodBool accepted = COD_TRUE;
        ASSERT_EQ(filterSetColumnFilter(&assist, &accepted), COD_SUCCESS) << c.name;
        EXPECT_EQ(accepted, c.refused ? COD_FALSE : COD_TRUE) << c.name;
        EXPECT_EQ(filter_->count, c.refused ? 0 : 1) << c.name;
        // Refused means no column entry and no copy, so only the filter is live. Accepted means
        // one allocation per range: the case with 16 ranges ends at 17.
        EXPECT_EQ(counting_.live, c.refused ? 1 : 1 + c.points) << c.name;
        EXPECT_FALSE(filter_->mismatched) << c.name;
    }
}

TEST_F(ScanFilterTest, ColumnLimitAndReplacement)
{
    // Ids are three times the index, so an entry's place in items differs from its columnId for
    // all but the first. That shows whether columns are looked up by id.
    for (CodUint16 column = 0; column < COD_FILTER_MAX_COLUMNS; column++) {
        ServerRanges ranges;
        ranges.point("abcd");
        CodBool accepted = COD_FALSE;
        ASSERT_EQ(set(column * 3, ranges, &accepted), COD_SUCCESS);
        EXPECT_TRUE(accepted);
    }
    ServerRanges more;
    more.point("abcd");
    CodBool accepted = COD_TRUE;
    // The filter is full and 999 has to be an id the loop did not use, otherwise this would count
    // as a replacement and be accepted. The refusal leaves the count and every earlier copy as
    // they were.
    ASSERT_EQ(set(999, more, &accepted), COD_SUCCESS);
    EXPECT_FALSE(accepted);
    EXPECT_EQ(filter_->count, COD_FILTER_MAX_COLUMNS);
    EXPECT_EQ(counting_.live, 1 + COD_FILTER_MAX_COLUMNS);

    // An existing column takes new ranges; the old copies go back first.
    ServerRanges replace;
    replace.point("wxyz");
    replace.section("aaaa", "bbbb");
    accepted = COD_FALSE;
    // Id 15 was the sixth column added (15 / 3 = 5), so it is found at items[5] and accepted
    // although the filter is full. Its one copy is replaced by two, which raises the live count by
    // exactly one.
    ASSERT_EQ(set(15, replace, &accepted), COD_SUCCESS);
    EXPECT_TRUE(accepted);
    EXPECT_EQ(counting_.live, 1 + COD_FILTER_MAX_COLUMNS + 1);
    const CodColumnFilter& col = filter_->items[5];
    EXPECT_EQ(col.columnId, 15);
    EXPECT_EQ(col.count, 2);
    EXPECT_EQ(col.eqCount, 1);
    EXPECT_EQ(std::memcmp(col.items[0]->values[0].value, "wxyz", 4), 0);
}

// The server's order is section, point, section, point. The copies must come out as both points
// followed by both sections, with the order inside each kind kept, so that the first eqCount
// entries of items are the POINTs.
TEST_F(ScanFilterTest, PointsBeforeSectionsInOneAllocationEach)
{
    ServerRanges ranges;
    ranges.section("s1-l", "s1-r");
    ranges.point("p1");
    ranges.add(COS_RANGE_SECTION, {{"", true, true}, {"s2-right", false}});
    ranges.point("p2-long");
    CodBool accepted = COD_FALSE;
    ASSERT_EQ(set(4, ranges, &accepted, TYPE_VAR_BYTES), COD_SUCCESS);
    EXPECT_TRUE(accepted);
    ranges.scribble();

    const CodColumnFilter& col = filter_->items[0];
    EXPECT_EQ(col.columnId, 4);
    ASSERT_EQ(col.count, 4);
    EXPECT_EQ(col.eqCount, 2);
    EXPECT_TRUE(col.pushOnly);
    // nullptr marks a bound whose bytes are not compared: the missing second value of a POINT,
    // which the loop never reaches, and the infinite left side of the last section.
    const char* expected[4][2] = {{"p1", nullptr}, {"p2-long", nullptr}, {"s1-l", "s1-r"}, {nullptr, "s2-right"}};
    const CodRangeType types[4] = {COS_RANGE_POINT, COS_RANGE_POINT, COS_RANGE_SECTION, COS_RANGE_SECTION};
    for (int i = 0; i < 4; i++) {
        const CodFilterRange* r = col.items[i];
        EXPECT_EQ(r->type, types[i]);
        auto* base = reinterpret_cast<const CodUint8*>(r);
        // One block holds the range header, then count values, then the bytes of the bounds with
        // no gap. For the section from s1-l to s1-r the second value points 4 bytes past the
        // first. An infinite side has length 0, so s2-right begins at the very address its left
        // neighbour points to.
        const CodUint8* bytes = base + sizeof(CodFilterRange) + r->count * sizeof(CodRangeValue);
        for (CodUint32 v = 0; v < r->count; v++) {
            // Each bound's bytes follow the values, in value order, inside the range's allocation.
            EXPECT_EQ(r->values[v].value, bytes);
            bytes += r->values[v].length;
            if (expected[i][v] != nullptr) {
                ASSERT_EQ(r->values[v].length, std::strlen(expected[i][v]));
                EXPECT_EQ(std::memcmp(r->values[v].value, expected[i][v], r->values[v].length), 0);
            }
        }
    }
    EXPECT_TRUE(col.items[3]->values[0].infinite);
    EXPECT_FALSE(col.items[3]->values[1].closed);
    // The filter and four ranges. Values and bytes do not have allocations of their own, so
    // releasing a range is a single free.
    EXPECT_EQ(counting_.live, 5);
}

// The last flag of a bound makes it null. A comparison with null matches no row, so a range with a
// null bound on either side is dropped instead of copied. Of the three ranges here only the
// section from cccc to dddd remains, which leaves eqCount at 0.
TEST_F(ScanFilterTest, NullBoundsAndNothingLeft)
{
    ServerRanges ranges;
    ranges.add(COS_RANGE_POINT, {{"aaaa", true, false, true}});
    ranges.add(COS_RANGE_SECTION, {{"aaaa"}, {"bbbb", true, false, true}});
    ranges.section("cccc", "dddd");
    CodBool accepted = COD_FALSE;
    ASSERT_EQ(set(1, ranges, &accepted), COD_SUCCESS);
    EXPECT_EQ(filter_->items[0].count, 1);
    EXPECT_EQ(filter_->items[0].eqCount, 0);
    EXPECT_FALSE(filter_->mismatched);

    // Every range dropped, but the column also carries IS NULL: still a match possible.
    filter_->items[0].hasIsNull = COD_TRUE;
    ServerRanges nulls;
    nulls.add(COS_RANGE_POINT, {{"aaaa", true, false, true}});
    ASSERT_EQ(set(1, nulls, &accepted), COD_SUCCESS);
    EXPECT_EQ(filter_->items[0].count, 0);
    EXPECT_TRUE(filter_->items[0].hasIsNull);
    EXPECT_FALSE(filter_->mismatched);

    // Column 2 is new and carries no IS NULL, so with no ranges no row can pass. The column is
    // still accepted; what changes is mismatched, which belongs to the whole filter and not to the
    // column.
    ServerRanges empty;
    ASSERT_EQ(set(2, empty, &accepted), COD_SUCCESS);
    EXPECT_TRUE(accepted);
    EXPECT_TRUE(filter_->mismatched);
    // Never cleared again.
    ServerRanges fine;
    fine.point("abcd");
    ASSERT_EQ(set(2, fine, &accepted), COD_SUCCESS);
    EXPECT_TRUE(filter_->mismatched);
}

// An unbounded side's value and length are the server's to leave unset: whatever its length says,
// the copy takes no room for it, so the column is kept (not failed as too large) and still selects
// the rows of its finite side.
TEST_F(ScanFilterTest, InfiniteBoundLengthIsNotRead)
{
    struct Case {
        StorageDataType type;
        std::string finite;  // the other bound, closed
        std::string low;     // column values below and above it
        std::string high;
    };
    // All three rows describe the same situation: bound 5, values -7 and 6 for the numbers. The
    // NUMBER32 row has the bound as the plain number 5.00, while the column stores integers scaled
    // by 100, hence -700 and 600.
    const Case cases[] = {
        {TYPE_INT32, bytesOf<CodInt32>(5), bytesOf<CodInt32>(-7), bytesOf<CodInt32>(6)},
        {TYPE_VAR_BYTES, "m", "a", "z"},
        {TYPE_NUMBER32, plainNumber(500, 2), bytesOf<CodInt32>(-700), bytesOf<CodInt32>(600)},
    };
    CodFilterOpProc opProc{};
    filterInit(&opProc);
    for (const Case& c : cases) {
        for (bool leftOpen : {true, false}) {
            create(COD_FILTER_ROW);
            def_.precision = 9;
            def_.scale = 2;
            ServerRanges ranges;
            CodFilterRange* r =
                leftOpen ? ranges.section(inf(), closed(c.finite)) : ranges.section(closed(c.finite), inf());
            CodRangeValue& unbounded = r->values[leftOpen ? 0 : 1];
            // This is 2^32 - 16, so a size that included it would wrap in 32 bits or ask for about
            // 4 GB, and copying from the null value would crash. Success therefore shows that
            // neither member was used.
            unbounded.length = 0xFFFFFFF0u;
            unbounded.value = nullptr;
            CodBool accepted = COD_FALSE;
            ASSERT_EQ(set(1, ranges, &accepted, c.type), COD_SUCCESS) << c.type << " " << leftOpen;
            EXPECT_TRUE(accepted);
            ASSERT_EQ(filter_->items[0].count, 1);
            CodFilterRange* copy = filter_->items[0].items[0];
            EXPECT_TRUE(copy->values[leftOpen ? 0 : 1].infinite);
            EXPECT_EQ(copy->values[leftOpen ? 0 : 1].length, 0u);

            std::vector<std::string> values{c.low, c.high};
            // Byte strings of varying length go in as a list; the other two types go in as raw
            // memory, two values of 4 bytes each.
            TestBlock block = c.type == TYPE_VAR_BYTES ? TestBlock(CODEC_PLAIN, c.type, values)
                                                       : TestBlock(CODEC_PLAIN, c.type, (c.low + c.high).data(), 2, 4);
            // The block needs the column's own precision and scale, because the plain-number bound
            // is compared with its scaled integers.
            block.meta().typeInfo.precision = def_.precision;
            block.meta().typeInfo.scale = def_.scale;
            StackDouble stack;
            CodUint64 bits = 0;
            ASSERT_EQ(filterValues(&opProc, stack.get(), copy, block.vector(), 1, &bits), COD_SUCCESS);
            // Row 0 is the low value and row 1 the high one. An infinite left side keeps only row
            // 0 (bits 01 = 1), an infinite right side only row 1 (bits 10 = 2). The mask drops
            // whatever lies past the two rows.
            EXPECT_EQ(bits & 3, leftOpen ? 1u : 2u) << c.type;
        }
    }
}

// Here accepted means that the filter's answer needs no second check. A column that gets COD_FALSE
// for being inaccurate still has its ranges copied and can be used to skip data, unlike a refused
// column, which gets no entry at all.
TEST_F(ScanFilterTest, Accuracy)
{
    ServerRanges ranges;
    ranges.point(plainNumber(15, 1));
    CodBool accepted = COD_TRUE;
    def_.scale = COL_NUMBER_NO_SCALE;
    ASSERT_EQ(set(1, ranges, &accepted, TYPE_NUMBER), COD_SUCCESS);
    EXPECT_FALSE(accepted);
    EXPECT_FALSE(filter_->items[0].isAccurate);
    def_.scale = 1;
    ASSERT_EQ(set(1, ranges, &accepted, TYPE_NUMBER), COD_SUCCESS);
    EXPECT_TRUE(accepted);
    EXPECT_TRUE(filter_->items[0].isAccurate);

    // In block mode even an integer column is not accepted, yet its range is kept.
    create(COD_FILTER_BLOCK);
    ASSERT_EQ(set(1, ranges, &accepted, TYPE_INT64), COD_SUCCESS);
    EXPECT_FALSE(accepted);
    EXPECT_EQ(filter_->items[0].count, 1);
}

// The column has precision 5 and scale 2, so it holds integers from -99999 to 99999. A bound with
// more decimals is moved to that grid, and its closedness changes where needed to select the same
// rows. A POINT that falls between two grid values becomes 10^5 = 100000, which no value of the
// column equals.
TEST_F(ScanFilterTest, FixedScaleBoundsAlignToTheColumn)
{
    struct Case {
        const char* name;
        CodRangeType type;
        bool left;  // the bound under test is values[0] (else values[1] with an infinite left)
        std::string bound;
        bool closed;
        // From here on the members give the expected bound after alignment: the unscaled integer
        // at scale 2, its sign apart, and its closedness.
        CodUint64 magnitude;
        bool negative;
        bool closedAfter;
    };
    const std::string pow10 = plainNumber(10000000000ULL, 0);
    // Traced: > 1.234 becomes > 1.23, as 1.24 is the next value on the grid. >= 1.235 becomes >=
    // 1.24. > -1.234 becomes >= -1.23, open turning closed because -1.23 itself qualifies. A bound
    // of 10^10 lies beyond the column: >= turns into > 999.99, which selects nothing, and <= into
    // <= 999.99, which selects everything.
    const Case cases[] = {
        {"point 1.234", COS_RANGE_POINT, true, plainNumber(1234, 3), true, 100000, false, true},
        {"point 1.5", COS_RANGE_POINT, true, plainNumber(15, 1), true, 150, false, true},
        {"point -1.234", COS_RANGE_POINT, true, plainNumber(1234, 3, true), true, 100000, true, true},
        {"> 1.234", COS_RANGE_SECTION, true, plainNumber(1234, 3), false, 123, false, false},
        {">= 1.235", COS_RANGE_SECTION, true, plainNumber(1235, 3), true, 124, false, true},
        {"< 1.235", COS_RANGE_SECTION, false, plainNumber(1235, 3), false, 124, false, false},
        {"<= 1.231", COS_RANGE_SECTION, false, plainNumber(1231, 3), true, 123, false, true},
        {"> -1.234", COS_RANGE_SECTION, true, plainNumber(1234, 3, true), false, 123, true, true},
        {"> 1.50 exact", COS_RANGE_SECTION, true, plainNumber(150, 2), false, 150, false, false},
        {">= 10^10", COS_RANGE_SECTION, true, pow10, true, 99999, false, false},
        {"<= 10^10", COS_RANGE_SECTION, false, pow10, true, 99999, false, true},
    };
    // The outcome is the same for the three storage widths, because the aligned bound stays a
    // plain number and is not narrowed to the column's integer. The filter is not recreated: each
    // pass replaces column 1, so items[0].items[0] is the current case's copy.
    for (StorageDataType type : {TYPE_NUMBER32, TYPE_NUMBER64, TYPE_NUMBER128}) {
        for (const Case& c : cases) {
            ServerRanges ranges;
            if (c.type == COS_RANGE_POINT) {
                ranges.add(COS_RANGE_POINT, {{c.bound, c.closed}});
            } else if (c.left) {
                ranges.add(COS_RANGE_SECTION, {{c.bound, c.closed}, {"", true, true}});
            } else {
                ranges.add(COS_RANGE_SECTION, {{"", true, true}, {c.bound, c.closed}});
            }
            def_.precision = 5;
            def_.scale = 2;
            CodBool accepted = COD_FALSE;
            ASSERT_EQ(set(1, ranges, &accepted, type), COD_SUCCESS) << c.name;
            EXPECT_TRUE(accepted);
            const CodFilterRange* r = filter_->items[0].items[0];
            const CodRangeValue& v = r->values[c.left ? 0 : 1];
            // Fatal on purpose: readNumber below relies on this length.
            ASSERT_EQ(v.length, sizeof(ColPlainNumber)) << c.name;
            ColPlainNumber n = readNumber(v);
            EXPECT_EQ(n.intVal.item64[0], c.magnitude) << c.name << " type " << type;
            EXPECT_EQ(n.intVal.item64[1], 0u) << c.name;
            EXPECT_EQ(n.scale, 2) << c.name;
            EXPECT_EQ(n.negative, c.negative ? 1 : 0) << c.name;
            EXPECT_EQ(v.closed, c.closedAfter ? COD_TRUE : COD_FALSE) << c.name << " type " << type;
            // The server's bound is untouched.
            EXPECT_EQ(ranges.list[0]->values[c.left ? 0 : 1].closed, c.closed ? COD_TRUE : COD_FALSE);
        }
    }
    // Both bounds finite: the right one directly after the left one.
    ServerRanges both;
    // Precision 5 and scale 2 still apply from the loop, so the right bound 5 is stored as 500.
    both.section(plainNumber(1234, 3), plainNumber(5, 0));
    CodBool accepted = COD_FALSE;
    ASSERT_EQ(set(1, both, &accepted, TYPE_NUMBER32), COD_SUCCESS);
    const CodFilterRange* r = filter_->items[0].items[0];
    EXPECT_EQ(r->values[1].value, r->values[0].value + sizeof(ColPlainNumber));
    EXPECT_EQ(readNumber(r->values[1]).intVal.item64[0], 500u);
}

TEST_F(ScanFilterTest, Errors)
{
    CodBool accepted = COD_TRUE;
    // A null list with a count of 3 is an error, not a refusal, and accepted keeps the value it
    // came in with.
    ColumnFilterAssist assist{filter_, 1, &def_, nullptr, 3, COD_FALSE};
    EXPECT_EQ(filterSetColumnFilter(&assist, &accepted), COD_ERROR);
    expectError(2, "internal error: unexpected null pointer");
    EXPECT_EQ(filterIsAccept(&assist, &accepted), COD_ERROR);
    expectError(2, "internal error: unexpected null pointer");
    EXPECT_TRUE(accepted);

    // A range of no known type in a fixed-scale NUMBER column: copies made, the flags not updated.
    ServerRanges ranges;
    ranges.point(plainNumber(15, 1));
    ranges.add(static_cast<CodRangeType>(7), {{plainNumber(1, 0)}});
    def_.scale = 1;
    // Only the POINT was copied before the error. The column is new, so isAccurate and pushOnly
    // still have their initial COD_FALSE.
    EXPECT_EQ(set(1, ranges, &accepted, TYPE_NUMBER), COD_ERROR);
    expectError(2, "internal error: unknown range type");
    EXPECT_EQ(filter_->items[0].count, 1);
    EXPECT_FALSE(filter_->items[0].isAccurate);
    EXPECT_FALSE(filter_->items[0].pushOnly);

    ServerRanges list;
    list.add(COS_RANGE_LIST, {});
    // Asked directly, since a LIST in a column setting is already refused before its accuracy
    // matters.
    EXPECT_EQ(isRangeAccurate(list.list[0]), COD_ERROR);
    expectError(4, "feature \"list range filter\" has not been implemented yet");
}

// A finite bound of a fixed-scale column shorter than a ColPlainNumber is never read: an internal
// error before anything changes. Bounds that are not read may be short.
TEST_F(ScanFilterTest, ShortNumberBoundIsAnInternalError)
{
    def_.precision = 5;
    def_.scale = 2;
    const std::string full = plainNumber(150, 2);
    // The full bound has the 20 bytes the message asks for; the last 4 are cut off here.
    const std::string cut = full.substr(0, 16);
    // A well-formed POINT always comes first. That no column and no copy exist afterwards shows
    // that all bounds are checked before the first one is copied. The short bound is tried as a
    // POINT and as the right side of a section.
    for (bool asSection : {false, true}) {
        ServerRanges ranges;
        ranges.point(full);
        if (asSection) {
            ranges.section(full, cut);
        } else {
            ranges.point(cut);
        }
        CodBool accepted = COD_TRUE;
        EXPECT_EQ(set(1, ranges, &accepted, TYPE_NUMBER32), COD_ERROR);
        expectError(2, "internal error: scalar of 16 bytes, storage type 15 needs 20");
        EXPECT_TRUE(accepted);
        EXPECT_EQ(filter_->count, 0);
        EXPECT_EQ(counting_.live, 1);
    }
    ServerRanges unread;
    unread.add(COS_RANGE_SECTION, {{"", true, true}, {full}});
    // The null right side drops this range, so its 16-byte left bound is not looked at. Only the
    // first range is copied.
    unread.add(COS_RANGE_SECTION, {{cut}, {"", true, false, true}});
    CodBool accepted = COD_FALSE;
    ASSERT_EQ(set(1, unread, &accepted, TYPE_NUMBER64), COD_SUCCESS);
    EXPECT_TRUE(accepted);
    EXPECT_EQ(filter_->items[0].count, 1);
}

// A copy that fails midway ends the call: the column keeps the copies made so far (the POINTs
// first, then the first SECTION), its counts match them, and isAccurate, pushOnly and mismatched
// keep what the previous setting left.
TEST_F(ScanFilterTest, AllocationFailureWhileCopying)
{
    ServerRanges first;
    first.point("aaaa");
    CodBool accepted = COD_FALSE;
    ASSERT_EQ(set(3, first, &accepted), COD_SUCCESS);
    ASSERT_TRUE(filter_->items[0].isAccurate);
    // A completed set() leaves pushOnly at COD_TRUE, so the opposite value here reveals whether
    // the failing call below got as far as updating the flags.
    filter_->items[0].pushOnly = COD_FALSE;

    ServerRanges ranges;
    ranges.point("bbbb");
    ranges.section("cccc", "dddd");
    ranges.point("eeee");
    ranges.section("ffff", "gggg");
    // Three more allocations succeed and the fourth fails. The copies are made in the order bbbb,
    // eeee, cccc, ffff, so the second section is the one that is lost.
    counting_.failAfter = 3;
    accepted = COD_FALSE;
    EXPECT_EQ(set(3, ranges, &accepted), COD_ERROR);
    counting_.failAfter = -1;
    EXPECT_FALSE(accepted);
    const CodColumnFilter& col = filter_->items[0];
    ASSERT_EQ(col.count, 3);
    EXPECT_EQ(col.eqCount, 2);
    const char* kept[3] = {"bbbb", "eeee", "cccc"};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(std::memcmp(col.items[i]->values[0].value, kept[i], 4), 0) << i;
    }
    // The slot past count is null and not a stale pointer to an old copy.
    EXPECT_EQ(col.items[3], nullptr);
    EXPECT_TRUE(col.isAccurate);
    EXPECT_FALSE(col.pushOnly);
    EXPECT_FALSE(filter_->mismatched);
    EXPECT_EQ(filter_->count, 1);
    // The filter and the three new copies: the aaaa copy of the first setting went back before the
    // failure.
    EXPECT_EQ(counting_.live, 1 + 3);

    // A later setting of the column replaces the partial copies.
    ServerRanges again;
    again.point("hhhh");
    ASSERT_EQ(set(3, again, &accepted), COD_SUCCESS);
    EXPECT_EQ(col.count, 1);
    EXPECT_EQ(counting_.live, 1 + 1);
}

}  // namespace

namespace {

// A precision past the 38 digits a number holds is read as 38: the no-match point stays inside
// the power table and above every value of the column.
TEST_F(ScanFilterTest, PrecisionPastTheLargestNumber)
{
    ServerRanges ranges;
    ranges.point(plainNumber(1234, 3));
    // 1.234 has no equal at scale 2, so the POINT becomes 10 to the power of the precision. With
    // 200 taken as 38 that is 10^38, which still fits in 128 bits.
    def_.precision = 200;
    def_.scale = 2;
    CodBool accepted = COD_FALSE;
    ASSERT_EQ(set(1, ranges, &accepted, TYPE_NUMBER128), COD_SUCCESS);
    ColPlainNumber n = readNumber(filter_->items[0].items[0]->values[0]);
    // 10^38 is far above 2^64, so the expected value is built in 128 bits and compared in two
    // halves, the low one in item64[0].
    unsigned __int128 pow38 = 1;
    for (int i = 0; i < 38; i++) {
        pow38 *= 10;
    }
    EXPECT_EQ(n.intVal.item64[0], static_cast<CodUint64>(pow38));
    EXPECT_EQ(n.intVal.item64[1], static_cast<CodUint64>(pow38 >> 64));
}

}  // namespace
