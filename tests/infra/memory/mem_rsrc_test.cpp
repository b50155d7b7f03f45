// Memory quotas: charging per type, drawing from the owner, limits, pins, give-back and release.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "adr/oxi_log_base.h"
#include "error/oxi_error_base.h"
#include "memory/oxi_mem_rsrc.h"

namespace {

constexpr CodUint64 MiB = 1ull << 20;

// Plays the party that quota is drawn from. Its address goes to the resource as the handler,
// refuse and takeBack choose the answers, and the remaining members record what the callbacks were
// given.
struct FakeOwner {
    bool refuse = false;
    bool takeBack = true;
    int allocCalls = 0;
    int exceedCalls = 0;
    // Each request replaces these three values, so a test reads the latest one only; allocCalls
    // tells whether a further request came at all.
    std::vector<CodUint64> asked;  // min, target, max of every request
    // Size and force flag of each offer in call order, kept also for the offers that are declined.
    std::vector<std::pair<CodUint64, bool>> offered;
    std::vector<CodUint64> maxima;
};

// A refusal leaves granted untouched and raises no error here, so the error code a test then reads
// was set by the resource. Otherwise the full target is granted, whatever the maximum allows.
CodResult ownerAlloc(CodPointer handler, CodUint64 minSize, CodUint64 targetSize, CodUint64 maxSize,
                     CodUint64* granted)
{
    auto* o = static_cast<FakeOwner*>(handler);
    // Counted before the refusal check, so refused requests show in allocCalls too.
    o->allocCalls++;
    o->asked = {minSize, targetSize, maxSize};
    if (o->refuse) {
        return -1;
    }
    *granted = targetSize;
    return 0;
}

CodBool ownerFree(CodPointer handler, CodUint64 size, CodBool force)
{
    auto* o = static_cast<FakeOwner*>(handler);
    o->offered.emplace_back(size, force != 0);
    return o->takeBack ? COD_TRUE : COD_FALSE;
}

void ownerExceed(CodPointer handler)
{
    static_cast<FakeOwner*>(handler)->exceedCalls++;
}

void ownerMax(CodPointer handler, CodUint64 max)
{
    static_cast<FakeOwner*>(handler)->maxima.push_back(max);
}

std::vector<std::string> gLogLines;

// The parameter list has to match the log callback type, although only level and format are used.
// A line is stored as level description, a space and the message, which is the form the tests
// compare with.
void captureLog(CodLogLevel level, CodInt32, const CodChar*, const CodChar*, CodInt32, const CodChar* fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    // The size bound cuts a message at 511 characters and keeps the terminating zero inside buf.
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    gLogLines.push_back(std::string(codGetLogLevelDesc(level)) + " " + buf);
}

// Each test gets a new owner and resource because gtest builds a new fixture object per test.
// Error state, log callback, log level and gLogLines live outside the object, so SetUp and
// TearDown must reset them.
class MemRsrcTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        codCleanError();
        gLogLines.clear();
        // Read before the level is changed below, or TearDown would restore the test's own level.
        savedLevel = codGetLogLevel();
        codSetLogCallback(captureLog);
        // The expected log lines are of level INFO, so a stricter level could keep them from
        // reaching captureLog.
        codSetLogLevel(COD_LOG_LEVEL_INFO);
    }
    void TearDown() override
    {
        codResetLogCallback();
        codSetLogLevel(savedLevel);
        codCleanError();
    }

    // The defaults give a limit of 100 MiB, no private part and a soft limit of half, 50 MiB. The
    // assertion leaves only this helper when it fails, so the calling test would still run on.
    void init(bool enforced, CodUint64 limit = 100 * MiB, CodUint64 priv = 0, CodDouble soft = 0.5)
    {
        ASSERT_EQ(oxiMemRsrcInit(&rsrc, &owner, ownerAlloc, ownerFree, ownerExceed, ownerMax,
                                 enforced ? COD_TRUE : COD_FALSE),
                  0);
        oxiMemRsrcSetMemLimit(&rsrc, limit, priv, soft);
    }

    FakeOwner owner;
    MemRsrc rsrc;
    CodLogLevel savedLevel = COD_LOG_LEVEL_ERROR;
};

TEST_F(MemRsrcTest, InitNeedsEveryCallback)
{
    // One missing callback among otherwise valid arguments is enough for the refusal.
    EXPECT_EQ(oxiMemRsrcInit(&rsrc, &owner, ownerAlloc, nullptr, ownerExceed, ownerMax, COD_TRUE), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_POINTER_NULL);
    EXPECT_STREQ(codGetLastErrorMsg(), "null pointer");
    // The handler is required just as the callbacks are.
    EXPECT_EQ(oxiMemRsrcInit(&rsrc, nullptr, ownerAlloc, ownerFree, ownerExceed, ownerMax, COD_TRUE), -1);
}

TEST_F(MemRsrcTest, TypeTable)
{
    struct Row {
        MemRsrcType type;
        bool ctrl;
        const char* name;
    };
    const Row rows[] = {
        {MEM_RSRC_OTHERS, false, "other memory"},       {MEM_RSRC_VM_BUFFER, true, "vm buffer pool"},
        {MEM_RSRC_LARGER_POOL, true, "large pool"},     {MEM_RSRC_APP_POOL, true, "app pool"},
        {MEM_RSRC_JOB_POOL, false, "job pool"},         {MEM_RSRC_DC_POOL, false, "dc pool"},
        {MEM_RSRC_SHARE_POOL, false, "share pool"},     {MEM_RSRC_WORKER_AREA, false, "worker area heap"},
        {MEM_RSRC_PQ_POOL, true, "pq pool"},            {MEM_RSRC_COLUMNAR_VM_BUFFER, true, "columnar vm buffer pool"},
    };
    for (const Row& r : rows) {
        // The table is indexed by type number, so an entry in the wrong place would give one type
        // the name and control flag of another.
        EXPECT_EQ(gMemTypeMethod[r.type].type, r.type);
        EXPECT_EQ(oxiMemRsrcIsSupportCtrl(r.type) != 0, r.ctrl) << r.name;
        EXPECT_STREQ(oxiMemRsrcTypeName(r.type), r.name);
        // The stored length leaves out the terminating zero.
        EXPECT_EQ(gMemTypeMethod[r.type].name.len, strlen(r.name));
    }
    EXPECT_FALSE(oxiMemRsrcIsSupportCtrl(static_cast<MemRsrcType>(10)));
}

// With enforcement off, charges are counted but neither limited nor drawn from the owner. The test
// follows one controlled type and one that is not, because they enter different totals.
TEST_F(MemRsrcTest, NotEnforcedGrantsAndCounts)
{
    init(false);
    CodUint64 real = 0;
    // The minimum is 1 byte and the target five times the limit given to init, yet the whole
    // target is granted.
    ASSERT_EQ(oxiMemRsrcAllocSpaQuotaEx(&rsrc, MEM_RSRC_APP_POOL, 1, 500 * MiB, &real), 0);
    EXPECT_EQ(real, 500 * MiB);
    ASSERT_EQ(oxiMemRsrcAllocSpaQuota(&rsrc, MEM_RSRC_JOB_POOL, 3 * MiB), 0);
    EXPECT_EQ(owner.allocCalls, 0);
    EXPECT_EQ(oxiMemRsrcGetCurrUsed(&rsrc), 500 * MiB);  // controlled types only
    EXPECT_EQ(oxiMemRsrcGetCurrQuota(&rsrc), 0u);
    EXPECT_EQ(oxiMemRsrcGetMaxUsed(&rsrc), 500 * MiB);
    // One report for two charges: the job pool is not a controlled type, so its 3 MiB raise no
    // maximum.
    EXPECT_EQ(owner.maxima, (std::vector<CodUint64>{500 * MiB}));
    CodUint64 sizes[MEM_RSRC_TYPE_NUM];
    oxiMemRsrcGetUseSizes(&rsrc, sizes);
    EXPECT_EQ(sizes[MEM_RSRC_JOB_POOL], 3 * MiB);
    oxiMemRsrcFreeSpaQuota(&rsrc, MEM_RSRC_JOB_POOL, 4 * MiB);  // more than recorded: nothing
    EXPECT_EQ(rsrc.memStats.usedSize[MEM_RSRC_JOB_POOL], 3 * MiB);
    oxiMemRsrcFreeSpaQuota(&rsrc, MEM_RSRC_JOB_POOL, 3 * MiB);
    EXPECT_EQ(rsrc.memStats.usedSize[MEM_RSRC_JOB_POOL], 0u);
    EXPECT_EQ(oxiMemRsrcGetMemLimit(&rsrc), 0u);  // limits are for enforced resources only
    // The 500 MiB of the app pool are still charged here, so the zeros below come from the release
    // and not from earlier frees.
    oxiMemRsrcQuotaRelease(&rsrc);
    EXPECT_EQ(rsrc.memStats.usedSize[MEM_RSRC_APP_POOL], 0u);
    EXPECT_EQ(rsrc.memStats.totalUseSize, 0u);
    EXPECT_EQ(rsrc.memStats.maxTotalUseSize, 0u);
    // Use that is only counted is dropped without a report of memory left behind.
    EXPECT_TRUE(gLogLines.empty()) << gLogLines.front();
}

// The columnar vm buffer is charged as soft memory. Half of 100 MiB may be used, so after 40 MiB
// exactly 10 MiB are left, and the test tries one byte more and then the exact rest.
TEST_F(MemRsrcTest, SoftLimit)
{
    init(true, 100 * MiB, 0, 0.5);
    ASSERT_EQ(oxiMemRsrcAllocSpaQuota(&rsrc, MEM_RSRC_COLUMNAR_VM_BUFFER, 40 * MiB), 0);
    EXPECT_EQ(rsrc.memStats.softMemInfo.usedSize, 40 * MiB);
    CodUint64 real = 0;
    // The minimum decides: 40 MiB + 10 MiB + 1 byte is one byte over 50 MiB. The message names
    // that minimum, 10485761, and the whole limit of 104857600, not the soft half.
    EXPECT_EQ(oxiMemRsrcAllocSpaQuotaEx(&rsrc, MEM_RSRC_COLUMNAR_VM_BUFFER, 10 * MiB + 1, 20 * MiB, &real), -1);
    EXPECT_EQ(codGetErrorCode(), 8413u);
    EXPECT_STREQ(codGetLastErrorMsg(),
                 "session has reached the maximum memory usage limit, alloc type columnar vm buffer pool, alloc size "
                 "10485761, mem limit 104857600, session cur size 41943040");
    EXPECT_EQ(owner.exceedCalls, 1);
    EXPECT_EQ(real, 0u);
    EXPECT_TRUE(rsrc.memStats.errInfo.isSoftErr);
    EXPECT_EQ(rsrc.memStats.softMemInfo.usedSize, 40 * MiB);  // counters as before
    codCleanError();
    // Exactly 10 MiB passes the limit checks; the target is cut to what the limit leaves.
    ASSERT_EQ(oxiMemRsrcAllocSpaQuotaEx(&rsrc, MEM_RSRC_COLUMNAR_VM_BUFFER, 10 * MiB, 20 * MiB, &real), 0);
    EXPECT_EQ(real, 10 * MiB);
    EXPECT_EQ(rsrc.memStats.softMemInfo.usedSize, 50 * MiB);
}

// The app pool is bound by the whole limit and not by the soft half: 8 MiB pass although half of
// 10 MiB is 5, while 8 + 4 = 12 MiB are refused.
TEST_F(MemRsrcTest, HardLimitIsExcessive)
{
    init(true, 10 * MiB, 0, 0.5);
    ASSERT_EQ(oxiMemRsrcAllocSpaQuota(&rsrc, MEM_RSRC_APP_POOL, 8 * MiB), 0);
    EXPECT_EQ(oxiMemRsrcAllocSpaQuota(&rsrc, MEM_RSRC_APP_POOL, 4 * MiB), -1);
    EXPECT_EQ(codGetErrorCode(), 8413u);
    EXPECT_STREQ(codGetLastErrorMsg(),
                 "session has reached the maximum memory usage limit, alloc type app pool, alloc size 4194304, mem "
                 "limit 10485760, session cur size 8388608");
    EXPECT_EQ(owner.exceedCalls, 1);
    EXPECT_TRUE(oxiMemErrorIsExcessive(&rsrc));
    // The refusal keeps the requested size and the use at that moment. oxiMemAdjustQuota is called
    // later without a size, and its proposal matches these two values.
    EXPECT_EQ(rsrc.memStats.errInfo.size, 4 * MiB);
    EXPECT_EQ(rsrc.memStats.errInfo.hardMemInfo.usedSize, 8 * MiB);
    EXPECT_EQ(rsrc.memStats.quota, 8 * MiB);

    // (4 + 8) x 1.5 = 18 MiB of hard memory would be needed: more than the limit, no proposal.
    CodUint64 soft = 0, hard = 0;
    EXPECT_FALSE(oxiMemAdjustQuota(&rsrc, &soft, &hard));
    // Changing the limit does not wipe the recorded refusal, so the same 18 MiB can now be
    // proposed, being below 100 MiB.
    oxiMemRsrcSetMemLimit(&rsrc, 100 * MiB, 0, 0.5);
    ASSERT_TRUE(oxiMemAdjustQuota(&rsrc, &soft, &hard));
    EXPECT_EQ(hard, 18 * MiB);
    EXPECT_EQ(soft, 0u);
    EXPECT_EQ(gLogLines.back(), "INFO [MEM RSRC] adjust to hard extend: 18874368");
}

// A request near the top of the 64-bit range is beyond the limit like any other: it must not wrap
// round the quota held and reach the owner, who might grant a part of it as a success.
TEST_F(MemRsrcTest, HardLimitHoldsForSizesNearTheTopOfTheRange)
{
    // pin selects the call under test: a pin request when true, a charge to the app pool when
    // false.
    struct Case {
        bool pin;
        CodUint64 size;
        const char* message;
    };
    // With 8 MiB held, a plain 64-bit sum would wrap: UINT64_MAX + 8 MiB becomes 8 MiB - 1, and
    // UINT64_MAX - 4 MiB + 8 MiB becomes 4 MiB - 1. Both look smaller than the 10 MiB limit.
    const Case cases[] = {
        {false, UINT64_MAX,
         "session has reached the maximum memory usage limit, alloc type app pool, alloc size 18446744073709551615, "
         "mem limit 10485760, session cur size 8388608"},
        {false, UINT64_MAX - 4 * MiB,
         "session has reached the maximum memory usage limit, alloc type app pool, alloc size 18446744073705357311, "
         "mem limit 10485760, session cur size 8388608"},
        {true, UINT64_MAX,
         // The 8 MiB in use and not yet pinned count first.
         "session has reached the maximum memory usage limit, alloc type pre alloc mem, alloc size "
         "18446744073701163007, mem limit 10485760, session cur size 8388608"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        init(true, 10 * MiB, 0, 0.5);
        // Assigning clears the records but keeps the object's address, which init has just handed
        // to the resource as its handler.
        owner = FakeOwner{};
        ASSERT_EQ(oxiMemRsrcAllocSpaQuota(&rsrc, MEM_RSRC_APP_POOL, 8 * MiB), 0);
        // Taken after the first charge, which goes to the owner itself; only calls beyond this
        // number would belong to the oversized request.
        const int asked = owner.allocCalls;
        // A full copy from before the refusal, so that the checks below can show that it moved no
        // counter.
        const MemStats before = rsrc.memStats;
        CodResult rc = c.pin ? oxiMemRsrcQuotaPinAlloc(&rsrc, COD_FALSE, c.size)
                             : oxiMemRsrcAllocSpaQuota(&rsrc, MEM_RSRC_APP_POOL, c.size);
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(codGetErrorCode(), 8413u);
        EXPECT_STREQ(codGetLastErrorMsg(), c.message);
        // Cleared inside the loop so that the next case cannot pass on the error left by this one.
        codCleanError();
        EXPECT_EQ(owner.exceedCalls, 1);
        EXPECT_EQ(owner.allocCalls, asked);
        EXPECT_TRUE(oxiMemErrorIsExcessive(&rsrc));
        EXPECT_EQ(rsrc.memStats.quota, before.quota);
        EXPECT_EQ(rsrc.memStats.freeSize, before.freeSize);
        EXPECT_EQ(rsrc.memStats.hardMemInfo.usedSize, before.hardMemInfo.usedSize);
        EXPECT_EQ(rsrc.memStats.hardMemInfo.pinSize, before.hardMemInfo.pinSize);
        EXPECT_EQ(rsrc.memStats.usedSize[MEM_RSRC_APP_POOL], 8 * MiB);
        EXPECT_EQ(rsrc.memStats.totalUseSize, before.totalUseSize);
    }
}

// 1 MiB is far below every limit, so the refusal can come from the owner alone. It has its own
// error code, skips the exceed callback and is not recorded as excessive.
TEST_F(MemRsrcTest, OwnerRefusalIsNotExcessive)
{
    init(true);
    owner.refuse = true;
    EXPECT_EQ(oxiMemRsrcAllocSpaQuota(&rsrc, MEM_RSRC_PQ_POOL, MiB), -1);
    EXPECT_EQ(codGetErrorCode(), 8419u);
    EXPECT_STREQ(codGetLastErrorMsg(), "res group user mem quota is lack, alloc type pq pool");
    EXPECT_EQ(owner.exceedCalls, 0);
    EXPECT_FALSE(oxiMemErrorIsExcessive(&rsrc));
    // The plain call has a single size, which serves as both minimum and target. The maximum is
    // what the limit still leaves, here all 100 MiB.
    EXPECT_EQ(owner.asked, (std::vector<CodUint64>{MiB, MiB, 100 * MiB}));
    // Started at 1 so that the soft result of 0 proves the call has written it.
    CodUint64 soft = 1, hard = 1;
    ASSERT_TRUE(oxiMemAdjustQuota(&rsrc, &soft, &hard));
    // For a refusal that is not excessive the proposal is the refused size itself, without the
    // factor of 1.5 used after a limit error.
    EXPECT_EQ(hard, MiB);
    EXPECT_EQ(soft, 0u);
    EXPECT_EQ(gLogLines.back(), "INFO [MEM RSRC] adjust to hard no excessive: 1048576");
}

TEST_F(MemRsrcTest, PrivatePartNeedsNoOwner)
{
    init(true, 100 * MiB, 10 * MiB, 0.5);
    ASSERT_EQ(oxiMemRsrcAllocSpaQuota(&rsrc, MEM_RSRC_APP_POOL, 4 * MiB), 0);
    EXPECT_EQ(owner.allocCalls, 0);
    EXPECT_EQ(rsrc.memStats.quota, 4 * MiB);
    // Beyond the private part only the rest is asked for.
    ASSERT_EQ(oxiMemRsrcAllocSpaQuota(&rsrc, MEM_RSRC_APP_POOL, 10 * MiB), 0);
    EXPECT_EQ(owner.allocCalls, 1);
    // Of the 10 MiB private part 4 are taken, so 6 of the new 10 MiB come from it and 4 from the
    // owner. The maximum is the limit without the private part, 100 - 10 = 90 MiB.
    EXPECT_EQ(owner.asked, (std::vector<CodUint64>{4 * MiB, 4 * MiB, 90 * MiB}));
    EXPECT_EQ(rsrc.memStats.quota, 14 * MiB);
    EXPECT_EQ(rsrc.memStats.freeSize, 0u);
}

TEST_F(MemRsrcTest, FreeOffersHalfTheQuotaBack)
{
    init(true);
    ASSERT_EQ(oxiMemRsrcAllocSpaQuota(&rsrc, MEM_RSRC_APP_POOL, 8 * MiB), 0);
    oxiMemRsrcFreeSpaQuota(&rsrc, MEM_RSRC_APP_POOL, 3 * MiB);
    EXPECT_TRUE(owner.offered.empty());  // 3 of 8 free: below half
    oxiMemRsrcFreeSpaQuota(&rsrc, MEM_RSRC_APP_POOL, MiB);
    ASSERT_EQ(owner.offered.size(), 1u);
    // 3 + 1 = 4 MiB free out of 8 reaches half, and the free part is offered in one piece, without
    // force.
    EXPECT_EQ(owner.offered[0], std::make_pair(4 * MiB, false));
    EXPECT_EQ(rsrc.memStats.quota, 4 * MiB);
    EXPECT_EQ(rsrc.memStats.freeSize, 0u);
    EXPECT_EQ(rsrc.memStats.usedSize[MEM_RSRC_APP_POOL], 4 * MiB);

    owner.takeBack = false;  // the owner declines: the quota stays
    oxiMemRsrcFreeSpaQuota(&rsrc, MEM_RSRC_APP_POOL, 2 * MiB);
    EXPECT_EQ(rsrc.memStats.quota, 4 * MiB);
    // 2 MiB free out of 4 is half again, so an offer is due; once declined, the amount stays with
    // the resource as free quota.
    EXPECT_EQ(rsrc.memStats.freeSize, 2 * MiB);
    oxiMemRsrcFreeSpaQuota(&rsrc, MEM_RSRC_APP_POOL, 5 * MiB);  // more than in use: nothing
    EXPECT_EQ(rsrc.memStats.usedSize[MEM_RSRC_APP_POOL], 2 * MiB);
}

TEST_F(MemRsrcTest, PinnedUseKeepsTheTotalsRight)
{
    init(true);
    ASSERT_EQ(oxiMemRsrcQuotaPinAlloc(&rsrc, COD_FALSE, 4 * MiB), 0);
    EXPECT_EQ(oxiMemRsrcGetHardMemPinSize(&rsrc), 4 * MiB);
    EXPECT_EQ(owner.asked, (std::vector<CodUint64>{4 * MiB, 4 * MiB, 100 * MiB}));
    // The pin has already asked the owner, so the next check compares with this count and not with
    // zero.
    int calls = owner.allocCalls;
    // 1 MiB out of the pin (no owner call), then 6 MiB beyond it.
    ASSERT_EQ(oxiMemRsrcAllocSpaQuota(&rsrc, MEM_RSRC_APP_POOL, MiB), 0);
    EXPECT_EQ(owner.allocCalls, calls);
    CodUint64 real = 0;
    ASSERT_EQ(oxiMemRsrcAllocSpaQuotaEx(&rsrc, MEM_RSRC_VM_BUFFER, 6 * MiB, 6 * MiB, &real), 0);
    EXPECT_EQ(real, 6 * MiB);
    // 1 MiB and 6 MiB, though the pin still had 3 MiB open for the second charge. Use covered by a
    // pin and use beyond it must add up once in each total.
    EXPECT_EQ(rsrc.memStats.hardMemInfo.usedSize, 7 * MiB);
    EXPECT_EQ(rsrc.memStats.totalUseSize, 7 * MiB);
    EXPECT_EQ(oxiMemRsrcGetMaxUsed(&rsrc), 7 * MiB);
    oxiMemRsrcFreeSpaQuota(&rsrc, MEM_RSRC_APP_POOL, MiB);
    EXPECT_EQ(rsrc.memStats.totalUseSize, 6 * MiB);
    oxiMemRsrcFreeSpaQuota(&rsrc, MEM_RSRC_VM_BUFFER, 6 * MiB);
    EXPECT_EQ(rsrc.memStats.totalUseSize, 0u);
    EXPECT_EQ(rsrc.memStats.hardMemInfo.pinSize, 4 * MiB);  // the pin outlives the use
}

TEST_F(MemRsrcTest, SoftPinUpAndDown)
{
    init(true);
    // The outcome is read from the counters because the call's result is not checked: the pin is
    // drawn as quota at once, before there is any use.
    oxiMemRsrcSpecifySoftPinSize(&rsrc, 8 * MiB);
    EXPECT_EQ(rsrc.memStats.softMemInfo.pinSize, 8 * MiB);
    EXPECT_EQ(rsrc.memStats.quota, 8 * MiB);
    ASSERT_EQ(oxiMemRsrcAllocSpaQuota(&rsrc, MEM_RSRC_COLUMNAR_VM_BUFFER, 3 * MiB), 0);
    // Lowering to 2 MiB: of the 6 MiB released only the 5 not in use become free quota.
    oxiMemRsrcSpecifySoftPinSize(&rsrc, 2 * MiB);
    EXPECT_EQ(rsrc.memStats.softMemInfo.pinSize, 2 * MiB);
    EXPECT_EQ(rsrc.memStats.freeSize, 5 * MiB);

    // A raise that the soft limit refuses is logged and cleared.
    oxiMemRsrcSpecifySoftPinSize(&rsrc, 80 * MiB);
    EXPECT_EQ(codGetErrorCode(), 0u);
    EXPECT_EQ(rsrc.memStats.softMemInfo.pinSize, 2 * MiB);
    ASSERT_FALSE(gLogLines.empty());
    EXPECT_EQ(gLogLines.back(),
              "INFO [MEM RSRC] crab pin mem rsrc quota error, reason: session has reached the maximum memory usage "
              "limit, alloc type pre alloc mem, alloc size 80740352, mem limit 104857600, session cur size 3145728");
}

TEST_F(MemRsrcTest, ReleaseAndClear)
{
    init(true);
    ASSERT_EQ(oxiMemRsrcQuotaPinAlloc(&rsrc, COD_FALSE, 6 * MiB), 0);
    ASSERT_EQ(oxiMemRsrcAllocSpaQuota(&rsrc, MEM_RSRC_APP_POOL, 2 * MiB), 0);
    // The job pool is not controlled, so this charge takes no quota; the 6 MiB pinned stay the
    // whole amount held.
    ASSERT_EQ(oxiMemRsrcAllocSpaQuota(&rsrc, MEM_RSRC_JOB_POOL, MiB), 0);
    // Clear gives back the pin not in use (4 MiB); use per type stays.
    oxiMemRsrcQuotaClear(&rsrc);
    ASSERT_EQ(owner.offered.size(), 1u);
    // The force flag is set here, unlike in the offers made by an ordinary free.
    EXPECT_EQ(owner.offered[0], std::make_pair(4 * MiB, true));
    EXPECT_EQ(rsrc.memStats.quota, 2 * MiB);
    EXPECT_EQ(rsrc.memStats.hardMemInfo.pinSize, 0u);
    EXPECT_EQ(rsrc.memStats.usedSize[MEM_RSRC_APP_POOL], 2 * MiB);

    oxiMemRsrcQuotaRelease(&rsrc);
    ASSERT_EQ(owner.offered.size(), 2u);
    // The 2 MiB that clear had to leave because they were in use. Release offers them although the
    // app pool never freed them.
    EXPECT_EQ(owner.offered[1], std::make_pair(2 * MiB, true));
    EXPECT_EQ(rsrc.memStats.quota, 0u);
    EXPECT_EQ(rsrc.memStats.usedSize[MEM_RSRC_APP_POOL], 0u);
    EXPECT_EQ(rsrc.memStats.usedSize[MEM_RSRC_JOB_POOL], 0u);
    EXPECT_EQ(rsrc.memStats.totalUseSize, 0u);
    // Only controlled types that still showed use are named.
    ASSERT_FALSE(gLogLines.empty());
    EXPECT_EQ(gLogLines.back(), "INFO [RSRC MEM] app pool remain memory 2097152");
}

// The 8 MiB lie wholly inside the private part of 10 MiB, so the owner has granted nothing and
// there is nothing to hand back to it, neither on free nor on release.
TEST_F(MemRsrcTest, PrivateQuotaIsNeverOfferedBack)
{
    init(true, 100 * MiB, 10 * MiB, 0.5);
    ASSERT_EQ(oxiMemRsrcAllocSpaQuota(&rsrc, MEM_RSRC_APP_POOL, 8 * MiB), 0);
    oxiMemRsrcFreeSpaQuota(&rsrc, MEM_RSRC_APP_POOL, 8 * MiB);
    EXPECT_TRUE(owner.offered.empty());
    EXPECT_EQ(rsrc.memStats.quota, 4 * MiB);  // the half dropped without asking the owner
    oxiMemRsrcQuotaRelease(&rsrc);
    EXPECT_TRUE(owner.offered.empty());
}

// Charges and frees from many threads at once, with frees of more than is charged mixed in: every
// count comes back to exactly zero.
TEST_F(MemRsrcTest, ConcurrentChargesAndFreesBalance)
{
    // Enforcement is off so that no charge can be refused for a limit, and every thread runs all
    // its rounds.
    init(false);
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    std::vector<std::thread> threads;
    for (int n = 0; n < kThreads; n++) {
        threads.emplace_back([this, n] {
            // Even threads share one controlled type and odd ones a type that is not, so each of
            // the two counters is changed by four threads at once.
            MemRsrcType type = n % 2 == 0 ? MEM_RSRC_APP_POOL : MEM_RSRC_JOB_POOL;
            for (int i = 0; i < kRounds; i++) {
                // A failed assertion returns from the lambda only, which ends this thread and
                // leaves the others running.
                ASSERT_EQ(oxiMemRsrcAllocSpaQuota(&rsrc, type, MiB), 0);
                oxiMemRsrcFreeSpaQuota(&rsrc, type, MiB);
                // Never more than kThreads MiB is charged, so this is always refused.
                oxiMemRsrcFreeSpaQuota(&rsrc, type, (kThreads + 1) * MiB);
            }
        });
    }
    // The counters are read without a lock below, so every thread must have finished first.
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(rsrc.memStats.usedSize[MEM_RSRC_APP_POOL], 0u);
    EXPECT_EQ(rsrc.memStats.usedSize[MEM_RSRC_JOB_POOL], 0u);
    EXPECT_EQ(rsrc.memStats.totalUseSize, 0u);
    EXPECT_EQ(owner.allocCalls, 0);
}

// The getters that take no lock may be called from any thread while the resource's own thread
// pins, is refused and has its limits changed.
TEST_F(MemRsrcTest, UnlockedGettersReadWhileTheResourceChanges)
{
    init(true, 10 * MiB, MiB, 0.5);
    std::atomic<bool> done{false};
    std::thread worker([this, &done] {
        for (int i = 0; i < 2000; i++) {
            // The limit switches between 10 and 11 MiB and the private part between 1 and 2, so
            // the reader can name every value it may meet.
            oxiMemRsrcSetMemLimit(&rsrc, (10 + i % 2) * MiB, (1 + i % 2) * MiB, 0.5);
            EXPECT_EQ(oxiMemRsrcQuotaPinAlloc(&rsrc, COD_FALSE, MiB), 0);
            // 20 MiB is over both limits, so the refusal is certain in each round and is recorded
            // while the other thread reads.
            EXPECT_EQ(oxiMemRsrcAllocSpaQuota(&rsrc, MEM_RSRC_APP_POOL, 20 * MiB), -1);
            codCleanError();
            // Returns the pin, so every round starts without one and the reader can never see more
            // than 1 MiB pinned.
            oxiMemRsrcQuotaClear(&rsrc);
        }
        done = true;
    });
    while (!done) {
        CodUint64 limit = oxiMemRsrcGetMemLimit(&rsrc);
        CodUint64 priv = oxiMemRsrcGetMemPrivate(&rsrc);
        // Limit and private part are fetched by separate calls and may stem from different rounds,
        // so each is checked alone and never against the other.
        EXPECT_TRUE(limit == 10 * MiB || limit == 11 * MiB) << limit;
        EXPECT_TRUE(priv == MiB || priv == 2 * MiB) << priv;
        EXPECT_LE(oxiMemRsrcGetHardMemPinSize(&rsrc), MiB);
        (void)oxiMemErrorIsExcessive(&rsrc);
    }
    worker.join();
    // The last refusal is still recorded although the quota was cleared after it.
    EXPECT_TRUE(oxiMemErrorIsExcessive(&rsrc));
    EXPECT_EQ(oxiMemRsrcGetHardMemPinSize(&rsrc), 0u);
    // The last round has i = 1999, an odd number, which leaves the limit at 10 + 1 MiB.
    EXPECT_EQ(oxiMemRsrcGetMemLimit(&rsrc), 11 * MiB);
}

}  // namespace
