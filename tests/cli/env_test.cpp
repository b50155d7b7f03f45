// Environments: process initialisation, the client settings file, the security engine count,
// caller memory callbacks and the environment attributes.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli_fixture.h"
#include "error/oxi_oxs_errors.h"
#include "string/oxi_charset.h"

namespace {

// Exercises environment handles from process start to their attributes, mostly by reading the
// client library's global record gClientEnv after each call. The first environment loads the
// settings into gClientEnv, and each environment then works on its own copy, so tests that repeat
// the load zero that record first. Environments also share one security engine, whose opens and
// closes are counted in gEngineCalls. CallerHeap stands in for a caller's allocator and shows what
// the library leaves allocated after success and after forced failures. The EnvAttrTest cases set
// and read attributes on one environment that lives for the test.
class EnvTest : public CliTest {};

// Runs one load per settings text and checks the resulting charset, engine id and result set count
// together, so a key that disturbs an unrelated field also fails the row.
TEST_F(EnvTest, SettingsFileKeysApplyInAnyCase)
{
    struct Case {
        const char* file;
        CodUint32 charset;
        CodUint8 engine;
    };
    // Engine ids follow from the names: gmssl gives 2, PCIE gives 3, and 1 stays when nothing
    // usable is named. In the last row a valid gbk line comes before the malformed one, yet UTF8
    // is expected, so a load that stops at the bad line must not keep what it read earlier.
    const Case cases[] = {
        {"", UTF8, 1},
        {"character_set = gbk\n", GBK, 1},
        {"CHARACTER_SET=GB18030\n", GB18030, 1},
        {"Character_Set = UTF16\n", UTF8, 1},         // national set taken as UTF8
        {"CHARACTER_SET = KLINGON\n", UTF8, 1},       // unknown name gives UTF8
        {"encrypt_lib = gmssl\n", UTF8, 2},
        {"ENCRYPT_LIB = PCIE\n", UTF8, 3},
        {"ENCRYPT_LIB = SSL\n", UTF8, 1},             // names no engine: OpenSSL stays
        {"ENCRYPT_LIB =\nZORDB_DATA=\nCHARACTER_SET =\n", UTF8, 1},  // empty values change nothing
        {"# comment\n\nOPTIMIZED_RESULTSETS = 9\nOTHER = 1\nCHARACTER_SET = ascii\n", ASCII, 1},
        {"CHARACTER_SET = gbk\nthis line has no equals sign\n", UTF8, 1},  // malformed: no key applies
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // A zeroed record makes each row start as a fresh process would; otherwise the gbk of row
        // two could still be there when a later row expects the default.
        memset(static_cast<void*>(&gClientEnv), 0, sizeof(gClientEnv));
        writeSettings(c.file);
        QacResult rc = qacLoadEnv();
        // The malformed row makes the load fail, so the error is dropped here before the next row
        // runs.
        codCleanError();
        // The expected result is read from the row's own text: only the row containing "no equals"
        // must fail. Changing that wording in the table changes what this line expects.
        EXPECT_EQ(rc == 0, std::string(c.file).find("no equals") == std::string::npos);
        EXPECT_EQ(gClientEnv.charset, c.charset);
        EXPECT_EQ(gClientEnv.varEnv.charset, c.charset);
        EXPECT_EQ(gClientEnv.encryptEngine, c.engine);
        // Stays 4 in every row, including the one whose file asks for OPTIMIZED_RESULTSETS = 9.
        EXPECT_EQ(gClientEnv.optimizedResutsets, 4u);
    }
}

// The environment variable is the fallback and an acceptable ZORDB_DATA key in the file overrides
// it. An absent or refused key leaves the variable's value in place, and an accepted path is
// normalised, so "/srv/zor/./data" is stored as "/srv/zor/data".
TEST_F(EnvTest, DataDirectoryFromVariableAndSettings)
{
    ScopedEnv data("ZORDB_DATA", "/var/lib/zor");
    struct Case {
        const char* file;
        const char* data;
    };
    const Case cases[] = {
        {"", "/var/lib/zor"},
        {"ZORDB_DATA = relative/dir\n", "/var/lib/zor"},  // no leading '/' or '+': ignored
        {"zordb_data = /srv/zor/./data\n", "/srv/zor/data"},
        {"ZORDB_DATA = +dg/data\n", "+dg/data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        memset(static_cast<void*>(&gClientEnv), 0, sizeof(gClientEnv));
        writeSettings(c.file);
        EXPECT_EQ(qacLoadEnv(), 0) << codGetLastErrorMsg();
        EXPECT_STREQ(gClientEnv.data, c.data);
        EXPECT_EQ(codGetErrorCode(), 0u);  // a refused key leaves no error behind
    }
}

// Creating an environment tolerates a missing ZORDB_HOME, while calling the load directly reports
// it. Both ways are checked because the first hides the error of the second.
TEST_F(EnvTest, NoHomeKeepsDefaults)
{
    ScopedEnv noHome("ZORDB_HOME", nullptr);
    ScopedEnv data("ZORDB_DATA", "/data");
    QacEnv* env = newEnv();
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(env->charset, UTF8);
    EXPECT_EQ(gClientEnv.encryptEngine, 1);
    // ZORDB_DATA is still honoured, so the failed load does not cut short the handling of the
    // variable.
    EXPECT_STREQ(env->data, "/data");
    EXPECT_EQ(codGetErrorCode(), 0u);  // the load's 6017 was dropped
    qacFreeEnv(env);

    // Wipes what newEnv set up, so the direct call below meets the missing home from a blank
    // record.
    memset(static_cast<void*>(&gClientEnv), 0, sizeof(gClientEnv));
    EXPECT_EQ(qacLoadEnv(), -1);
    expectError(ERR_OXS_ENV_VARIABLE, "failed to get environment ZORDB_HOME");
}

TEST_F(EnvTest, OverlongDataVariableIsIgnoredAndDefaultsStay)
{
    // One slash and 255 letters make 256 characters, one more than is accepted. The load still
    // succeeds, the path stays empty and the keys in the file still apply.
    std::string longData = "/" + std::string(255, 'd');
    ScopedEnv data("ZORDB_DATA", longData.c_str());
    writeSettings("CHARACTER_SET = GBK\nENCRYPT_LIB = GMSSL\n");
    EXPECT_EQ(qacLoadEnv(), 0) << codGetLastErrorMsg();
    EXPECT_STREQ(gClientEnv.data, "");
    EXPECT_EQ(gClientEnv.charset, GBK);
    EXPECT_EQ(gClientEnv.encryptEngine, 2);
    EXPECT_EQ(gClientEnv.optimizedResutsets, 4u);

    // One slash and 254 letters make 255 characters, the longest path that is stored whole.
    std::string fits = "/" + std::string(254, 'd');
    ScopedEnv data2("ZORDB_DATA", fits.c_str());
    memset(static_cast<void*>(&gClientEnv), 0, sizeof(gClientEnv));
    EXPECT_EQ(qacLoadEnv(), 0);
    EXPECT_EQ(gClientEnv.data, fits);
}

// Eight threads race to create the first environment. Whichever wins, the settings load and the
// engine open must happen once, while both counters must reach eight.
TEST_F(EnvTest, ProcessInitialisesOnceAcrossThreads)
{
    writeSettings("ENCRYPT_LIB = GMSSL\n");
    constexpr int kThreads = 8;
    // Sized before the threads start, so each thread writes its own slot and the vector never
    // reallocates under them. Only the failure count is shared, hence the atomic.
    std::vector<QacEnv*> envs(kThreads, nullptr);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; i++) {
        threads.emplace_back([&, i] {
            if (qacAllocEnv(&envs[i]) != 0) {
                failures++;
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    // Stops the test here if a thread failed, because the loop below dereferences every slot.
    ASSERT_EQ(failures.load(), 0);
    EXPECT_TRUE(gClientEnv.initialized);
    EXPECT_EQ(gClientEnv.envCount, static_cast<CodUint32>(kThreads));
    EXPECT_EQ(gClientEnv.encEngineRefCount, static_cast<CodUint32>(kThreads));
    EXPECT_EQ(gEngineCalls.inits, 1);
    EXPECT_EQ(gEngineCalls.lastType, 2);
    // A set drops duplicates, so a size of eight proves that no two threads were given the same
    // handle.
    std::set<QacEnv*> distinct(envs.begin(), envs.end());
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads));
    for (QacEnv* env : envs) {
        EXPECT_EQ(env->type, QAC_HANDLE_ENV);
        EXPECT_EQ(env->lock, 0u);
        qacFreeEnv(env);
    }
    EXPECT_EQ(gClientEnv.envCount, 0u);
    // Eight frees give one close: the engine goes only when the last user does.
    EXPECT_EQ(gEngineCalls.closes, 1);

    // The settings were read once: the engine opens again with the id read then.
    writeSettings("ENCRYPT_LIB = PCIE\n");
    QacEnv* again = newEnv();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(gEngineCalls.inits, 2);
    // Still 2 for GMSSL, although the file now names PCIE, which a fresh load would turn into 3.
    EXPECT_EQ(gEngineCalls.lastType, 2);
    qacFreeEnv(again);
    EXPECT_EQ(gEngineCalls.closes, 2);
}

// Follows the engine's user count through two overlapping environments, a reopening and a failed
// open.
TEST_F(EnvTest, EngineClosesWithTheLastEnvironmentAndOpensAgain)
{
    QacEnv* a = newEnv();
    QacEnv* b = newEnv();
    EXPECT_EQ(gEngineCalls.inits, 1);
    EXPECT_EQ(gEngineCalls.lastType, 1);
    qacFreeEnv(a);
    // One environment is still using the engine, so freeing the first must not close it.
    EXPECT_EQ(gEngineCalls.closes, 0);
    qacFreeEnv(b);
    EXPECT_EQ(gEngineCalls.closes, 1);
    EXPECT_EQ(gClientEnv.encEngineRefCount, 0u);

    QacEnv* c = newEnv();
    EXPECT_EQ(gEngineCalls.inits, 2);
    gClientEnv.uKeyInitialized = COD_TRUE;  // as a USB-key login leaves it
    qacFreeEnv(c);
    // Releasing the last environment also closes the USB key and clears its flag, so the next
    // environment does not start with a stale mark.
    EXPECT_EQ(gEngineCalls.ukeyCloses, 1);
    EXPECT_FALSE(gClientEnv.uKeyInitialized);

    // When the engine cannot open, creation fails as a whole: the handle stays null and neither
    // counter keeps a share for the environment that never existed.
    gEngineCalls.failInit = true;
    QacEnv* d = nullptr;
    EXPECT_EQ(qacAllocEnv(&d), -1);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(gClientEnv.encEngineRefCount, 0u);
    EXPECT_EQ(gClientEnv.envCount, 0u);
}

TEST_F(EnvTest, WithoutAnEngineEnvironmentsRunInPlainMode)
{
    // Empties the engine's function table, so there is nothing to open or to resolve names with.
    // GMSSL would otherwise give id 2.
    gQacEngineOps = QacEngineOps{};
    writeSettings("ENCRYPT_LIB = GMSSL\n");
    QacEnv* env = newEnv();
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(gClientEnv.encryptEngine, 1);  // the name cannot be looked up
    // The user count is kept even without an engine, so creating and freeing stay paired.
    EXPECT_EQ(gClientEnv.encEngineRefCount, 1u);
    qacFreeEnv(env);
    EXPECT_EQ(gClientEnv.encEngineRefCount, 0u);
}

// A caller allocator that counts and can be told to fail.
struct CallerHeap {
    // Counts attempts, including the one told to fail. Reallocations are counted apart, which lets
    // allocs be compared directly with frees.
    int allocs = 0;
    int reallocs = 0;
    int frees = 0;
    // Counted from zero, so 0 fails the first allocation and -1 matches none.
    int failAt = -1;  // the allocation number that fails
    // Blocks handed out and not yet returned; an empty set at the end of a test means nothing
    // leaked.
    std::set<void*> live;
};

// The counter is compared before it is raised. With failAt at 1, the first call compares 0 and
// succeeds, and the second compares 1 and returns null.
void* heapAlloc(void* ctx, CodSize size)
{
    CallerHeap* heap = static_cast<CallerHeap*>(ctx);
    if (heap->allocs++ == heap->failAt) {
        return nullptr;
    }
    void* p = malloc(size);
    heap->live.insert(p);
    return p;
}

// The block may move, so the old address leaves the live set and the new one enters it. The
// allocation count is untouched, because a resized block is still freed once.
void* heapRealloc(void* ctx, void* ptr, CodSize size)
{
    CallerHeap* heap = static_cast<CallerHeap*>(ctx);
    heap->reallocs++;
    heap->live.erase(ptr);
    void* p = realloc(ptr, size);
    heap->live.insert(p);
    return p;
}

// Counts calls rather than blocks, so a call with a null pointer would also upset the balance
// between allocs and frees.
void heapFree(void* ctx, void* ptr)
{
    CallerHeap* heap = static_cast<CallerHeap*>(ctx);
    heap->frees++;
    heap->live.erase(ptr);
    free(ptr);
}

// Three callbacks or none are accepted; two of three and one of three are both refused.
TEST_F(EnvTest, MemoryCallbacksAllOrNone)
{
    CallerHeap heap;
    QacHandle env = nullptr;
    EXPECT_EQ(qacAllocEnvWithMemCb(&env, &heap, heapAlloc, nullptr, heapFree), -1);
    expectError(ERR_QAC_INVALID_MEM_CALLBACK_SET, "invalid mem callback set");
    EXPECT_EQ(qacAllocEnvWithMemCb(&env, &heap, nullptr, heapRealloc, nullptr), -1);
    expectError(ERR_QAC_INVALID_MEM_CALLBACK_SET, "invalid mem callback set");
    EXPECT_EQ(qacAllocEnvWithMemCb(nullptr, &heap, nullptr, nullptr, nullptr), -1);
    expectError(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");
    // The refusal must come before the allocator is used, even in the first call, which did supply
    // heapAlloc.
    EXPECT_EQ(heap.allocs, 0);
}

TEST_F(EnvTest, EveryAllocationGoesThroughTheCallerHeap)
{
    CallerHeap heap;
    QacHandle handle = nullptr;
    ASSERT_EQ(qacAllocEnvWithMemCb(&handle, &heap, heapAlloc, heapRealloc, heapFree), 0);
    QacEnv* env = static_cast<QacEnv*>(handle);
    EXPECT_TRUE(heap.live.count(env));
    int afterEnv = heap.allocs;
    QacConnection* conn = newConn(env);
    EXPECT_TRUE(heap.live.count(conn));
    // At least three more allocations must have come from the caller's heap.
    EXPECT_GT(heap.allocs, afterEnv + 2);  // record, statement array, LOB list

    QacPointer block = nullptr;
    ASSERT_EQ(qacAlloc(env, 16, &block), 0);
    memcpy(block, "0123456789abcdef", 16);
    // The old size is passed with the new one. The sixteen bytes must survive the growth, and it
    // must reach heapRealloc exactly once.
    ASSERT_EQ(qacExtend(env, &block, 16, 4096), 0);
    EXPECT_EQ(memcmp(block, "0123456789abcdef", 16), 0);
    EXPECT_EQ(heap.reallocs, 1);
    qacFree(env, block);

    // The connection goes first, since it was created from this environment and its heap.
    qacFreeConn(conn);
    qacFreeEnv(env);
    EXPECT_TRUE(heap.live.empty());
    EXPECT_EQ(heap.allocs, heap.frees);
}

// Fails the first, second, third and fourth allocation in turn, with a new heap each round so that
// numbering restarts at zero. Only round 0 must fail; a later number may lie beyond what creation
// needs, so either result is accepted as long as no block or count remains.
TEST_F(EnvTest, FailedAllocationLeavesNothingBehind)
{
    for (int failAt = 0; failAt < 4; failAt++) {
        SCOPED_TRACE(failAt);
        CallerHeap heap;
        heap.failAt = failAt;
        QacHandle env = nullptr;
        QacResult rc = qacAllocEnvWithMemCb(&env, &heap, heapAlloc, heapRealloc, heapFree);
        if (failAt == 0) {
            EXPECT_EQ(rc, -1);
            char msg[128];
            snprintf(msg, sizeof(msg), "cannot allocate %ld bytes for allocating ENV handle",
                     static_cast<long>(sizeof(QacEnv)));
            expectError(ERR_CMM_ALLOC_MEMORY, msg);
        }
        if (rc == 0) {
            qacFreeEnv(static_cast<QacEnv*>(env));
        } else {
            // A failed creation must not hand out a pointer to a record that was already given
            // back.
            EXPECT_EQ(env, nullptr);
            codCleanError();
        }
        EXPECT_TRUE(heap.live.empty());
        EXPECT_EQ(gClientEnv.envCount, 0u);
        EXPECT_EQ(gClientEnv.encEngineRefCount, 0u);  // the engine user is given back too
    }
}

TEST_F(EnvTest, AllocationFailureKeepsTheCallersEarlierError)
{
    // A caller heap records nothing when it fails: error 101 goes on top of what was there.
    CallerHeap heap;
    heap.failAt = 0;
    QacHandle handle = nullptr;
    COD_RAISE(ERR_QAC_DISCONNECTION, "connection has been disconnected");
    EXPECT_EQ(qacAllocEnvWithMemCb(&handle, &heap, heapAlloc, heapRealloc, heapFree), -1);
    char msg[128];
    snprintf(msg, sizeof(msg), "cannot allocate %ld bytes for allocating ENV handle",
             static_cast<long>(sizeof(QacEnv)));
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_CMM_ALLOC_MEMORY));
    EXPECT_STREQ(codGetLastErrorMsg(), msg);
    // Removes only the top error, which uncovers the earlier one for the next check.
    codCleanCurError();
    expectError(ERR_QAC_DISCONNECTION, "connection has been disconnected");

    heap.failAt = -1;
    ASSERT_EQ(qacAllocEnvWithMemCb(&handle, &heap, heapAlloc, heapRealloc, heapFree), 0);
    QacEnv* env = static_cast<QacEnv*>(handle);
    // Allocations are numbered from zero, so the current count is the number of the next one:
    // after five allocations, failAt 5 hits the sixth. That is the connection's own record, as the
    // message below shows.
    heap.failAt = heap.allocs;
    COD_RAISE(ERR_QAC_DISCONNECTION, "connection has been disconnected");
    QacConnection* conn = nullptr;
    EXPECT_EQ(qacAllocConn(env, &conn), -1);
    EXPECT_EQ(conn, nullptr);
    snprintf(msg, sizeof(msg), "cannot allocate %ld bytes for creating connection",
             static_cast<long>(sizeof(QacConnection)));
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_CMM_ALLOC_MEMORY));
    EXPECT_STREQ(codGetLastErrorMsg(), msg);
    codCleanCurError();
    expectError(ERR_QAC_DISCONNECTION, "connection has been disconnected");
    qacFreeEnv(env);
    EXPECT_TRUE(heap.live.empty());
}

// The format text is a pointer into a buffer inside the same record, so a plain copy of the record
// would leave the new environment pointing into gClientEnv.
TEST_F(EnvTest, CopiesDoNotShareFormatBuffers)
{
    // Gets the one-time initialisation done before gClientEnv is changed, so the second
    // environment copies the format set here.
    QacEnv* first = newEnv();
    CodText fmt = {const_cast<char*>("YYYY-MM-DD"), 10, 0};
    ASSERT_EQ(qacSetDataFormat(&gClientEnv, &fmt), 0);
    QacEnv* second = newEnv();
    EXPECT_EQ(second->varEnv.dateFormat.str, second->varEnv.dateFormatBuffer);
    CodText other = {const_cast<char*>("DD.MM.YYYY"), 10, 0};
    ASSERT_EQ(qacSetDataFormat(second, &other), 0);
    // The global record keeps its own format after the copy's was replaced.
    EXPECT_EQ(std::string(gClientEnv.varEnv.dateFormat.str, gClientEnv.varEnv.dateFormat.len), "YYYY-MM-DD");
    EXPECT_EQ(std::string(second->varEnv.dateFormat.str, second->varEnv.dateFormat.len), "DD.MM.YYYY");

    // One byte over the 64 that a format may have.
    std::string tooLong(65, 'y');
    CodText longFmt = {tooLong.data(), 65, 0};
    EXPECT_EQ(qacSetTimeStampFormat(second, &longFmt), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_CMM_COPY_DATA));
    codCleanError();
    qacFreeEnv(first);
    qacFreeEnv(second);
}

// Gives each attribute test its own environment. It is created after the base set-up and freed
// before the base tear-down.
class EnvAttrTest : public CliTest {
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
    // Takes a plain integer so that tests can pass ids outside the enum, such as 59. The const is
    // cast away because the library call takes a plain void pointer for reading and writing alike.
    QacResult set(CodInt32 attr, const void* value, QacInt32 len)
    {
        return qacSetEnvAttr(env_, static_cast<QacEnvAttr>(attr), const_cast<void*>(value), len);
    }
    QacResult get(CodInt32 attr, void* value, QacInt32 len, QacInt32* outLen = nullptr)
    {
        return qacGetEnvAttr(env_, static_cast<QacEnvAttr>(attr), value, len, outLen);
    }
    QacEnv* env_ = nullptr;
};

// Checks the refusals that come before any attribute is handled: null handle, wrong handle type,
// bad length, null value and unknown id.
TEST_F(EnvAttrTest, HandleAndArgumentChecks)
{
    CodUint32 code = 2;
    EXPECT_EQ(qacSetEnvAttr(nullptr, QAC_ATTR_CHARSET_CODE, &code, 4), -1);
    expectError(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");
    QacConnection* conn = newConn(env_);
    // A live connection is a valid handle of the wrong type, so only the type check can refuse it.
    EXPECT_EQ(qacSetEnvAttr(conn, QAC_ATTR_CHARSET_CODE, &code, 4), -1);
    expectError(ERR_QAC_INPUT_HANDLE_INVALID, "invalid input handle, expected QAC_HANDLE_ENV");
    EXPECT_EQ(qacGetEnvAttr(conn, QAC_ATTR_CHARSET_CODE, &code, 4, nullptr), -1);
    expectError(ERR_QAC_INPUT_HANDLE_INVALID, "invalid input handle, expected QAC_HANDLE_ENV");
    qacFreeConn(conn);
    EXPECT_EQ(set(QAC_ATTR_CHARSET_CODE, &code, 0), -1);
    expectError(ERR_QAC_ILLEGAL_ATTR_VALUE, "the value of bufLen is illegal");
    EXPECT_EQ(set(QAC_ATTR_CHARSET_CODE, nullptr, 4), -1);
    expectError(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");
    EXPECT_EQ(set(59, &code, 4), -1);
    expectError(ERR_QAC_UNKNOWN_ATTR, "unknown attribute id");
    EXPECT_EQ(get(QAC_ATTR_CHARSET_CODE, nullptr, 4), -1);
    expectError(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");
    EXPECT_EQ(get(QAC_ATTR_CHARSET_CODE, &code, -1), -1);
    expectError(ERR_QAC_ILLEGAL_ATTR_VALUE, "the value of bufLen is illegal");
    // The two version texts can be set but not read back, and are answered like the unknown id 67.
    // The 300-byte buffer rules out size as the cause.
    for (CodInt32 attr : {CodInt32{QAC_ATTR_SOFTWARE_VERSION}, CodInt32{QAC_ATTR_CLIENT_DRIVER}, 67}) {
        char buf[300];
        EXPECT_EQ(get(attr, buf, sizeof(buf)), -1);
        expectError(ERR_QAC_UNKNOWN_ATTR, "unknown attribute id");
    }
}

TEST_F(EnvAttrTest, CharsetByCodeAndName)
{
    const char* const kCodeMsg = "invalid charset code,the value must be one of ASCII GBK UTF8 ISO88591 GB18030.";
    struct Case {
        CodUint32 code;
        bool ok;
    };
    // Code 4 is refused although 3 and 5 are accepted, so the check must be a list of codes and
    // not a range.
    for (Case c : {Case{0, true}, Case{1, true}, Case{3, true}, Case{5, true}, Case{4, false}, Case{6, false}}) {
        SCOPED_TRACE(c.code);
        if (c.ok) {
            ASSERT_EQ(set(QAC_ATTR_CHARSET_CODE, &c.code, 4), 0);
            EXPECT_EQ(env_->charset, c.code);
            EXPECT_EQ(env_->varEnv.charset, c.code);
        } else {
            EXPECT_EQ(set(QAC_ATTR_CHARSET_CODE, &c.code, 4), -1);
            expectError(ERR_QAC_CHARSET_CODE_INVALID, kCodeMsg);
        }
    }
    CodUint32 code = 1;
    EXPECT_EQ(set(QAC_ATTR_CHARSET_CODE, &code, 2), -1);
    expectError(ERR_QAC_BUFFER_SIZE_SMALL, "the buffer size of attribute CHARSET CODE is too small");

    const char* const kNameMsg = "invalid charset,the value must be one of ASCII GBK UTF8 ISO88591 GB18030.";
    // The attribute is stricter than the settings file: there UTF16 and unknown names fall back to
    // UTF8, here both are errors. The id one past the date format is the charset name.
    EXPECT_EQ(set(QAC_ATTR_DATE_FORMAT + 1, "UTF16", 5), -1);
    expectError(ERR_QAC_CHARSET_INVALID, kNameMsg);
    EXPECT_EQ(set(QAC_ATTR_DATE_FORMAT + 1, "EBCDIC", 6), -1);
    expectError(ERR_QAC_CHARSET_INVALID, kNameMsg);
    ASSERT_EQ(set(QAC_ATTR_DATE_FORMAT + 1, "gb18030", 7), 0);
    EXPECT_EQ(env_->charset, GB18030);

    char name[16];
    ASSERT_EQ(get(QAC_ATTR_DATE_FORMAT + 1, name, sizeof(name)), 0);
    // The name was set in lower case and comes back in its standard spelling.
    EXPECT_STREQ(name, "GB18030");
    // GB18030 has seven letters and needs an eighth byte for the terminator.
    EXPECT_EQ(get(QAC_ATTR_DATE_FORMAT + 1, name, 7), -1);
    expectError(ERR_QAC_BUFFER_SIZE_SMALL, "the buffer size of attribute CHARSET is too small");
    CodUint32 got = 0;
    ASSERT_EQ(get(QAC_ATTR_CHARSET_CODE, &got, 4), 0);
    EXPECT_EQ(got, static_cast<CodUint32>(GB18030));
    EXPECT_EQ(get(QAC_ATTR_CHARSET_CODE, &got, 3), -1);
    expectError(ERR_QAC_BUFFER_SIZE_SMALL, "the buffer size of attribute CHARSET CODE is too small");
}

TEST_F(EnvAttrTest, DateFormatUpTo64Bytes)
{
    std::string fmt64(64, 'D');
    std::string fmt65(65, 'D');
    // Before any format is set: an empty text.
    char fresh[4] = "xyz";
    ASSERT_EQ(get(QAC_ATTR_DATE_FORMAT, fresh, sizeof(fresh)), 0) << codGetLastErrorMsg();
    EXPECT_STREQ(fresh, "");
    EXPECT_EQ(set(QAC_ATTR_DATE_FORMAT, fmt65.data(), 65), -1);
    expectError(ERR_QAC_DATE_FORMAT_INVALID, "invalid value for date format");
    ASSERT_EQ(set(QAC_ATTR_DATE_FORMAT, fmt64.data(), 64), 0);
    char buf[80];
    // The longest format, 64 bytes, needs 65 with its terminator; the same read with 64 is refused
    // rather than cut short.
    ASSERT_EQ(get(QAC_ATTR_DATE_FORMAT, buf, 65), 0);
    EXPECT_EQ(std::string(buf), fmt64);
    EXPECT_EQ(get(QAC_ATTR_DATE_FORMAT, buf, 64), -1);
    expectError(ERR_QAC_BUFFER_SIZE_SMALL, "the buffer size of attribute DATE_FORMAT is too small");
    // A short format after a long one checks that nothing of the 64 letters shows behind the new
    // text.
    ASSERT_EQ(set(QAC_ATTR_DATE_FORMAT, "YYYY", 4), 0);
    ASSERT_EQ(get(QAC_ATTR_DATE_FORMAT, buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "YYYY");
}

TEST_F(EnvAttrTest, DataPath)
{
    struct Case {
        const char* value;
        const char* stored;  // null: 8047
    };
    // Accepted paths start with '/' or '+' and are normalised. A ".." part is refused even where
    // it could be resolved, as in "/a/../b".
    const Case cases[] = {
        {"/srv/zor", "/srv/zor"},
        {"/srv//zor/./data", "/srv/zor/data"},
        {"+dg/data", "+dg/data"},
        {"srv/zor", nullptr},
        {"../etc", nullptr},
        {"/a/../b", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // A known value written directly, so a refused path can be seen to leave the old one in
        // place.
        strcpy(env_->data, "/before");
        if (c.stored != nullptr) {
            ASSERT_EQ(set(QAC_ATTR_DATA_PATH, c.value, static_cast<QacInt32>(strlen(c.value))), 0);
            EXPECT_STREQ(env_->data, c.stored);
        } else {
            EXPECT_EQ(set(QAC_ATTR_DATA_PATH, c.value, static_cast<QacInt32>(strlen(c.value))), -1);
            expectError(ERR_QAC_DATA_INVALID, "invalid data path");
            EXPECT_STREQ(env_->data, "/before");
        }
    }
    // 256 characters, one over the same limit that applies to the ZORDB_DATA variable.
    std::string tooLong = "/" + std::string(255, 'p');
    EXPECT_EQ(set(QAC_ATTR_DATA_PATH, tooLong.data(), 256), -1);
    expectError(ERR_QAC_DATA_INVALID, "invalid data path");

    ASSERT_EQ(set(QAC_ATTR_DATA_PATH, "/srv/zor", 8), 0);
    char buf[16];
    QacInt32 len = -1;
    EXPECT_EQ(get(QAC_ATTR_DATA_PATH, buf, 8, &len), -1);  // no room for the NUL
    expectError(ERR_QAC_BUFFER_SIZE_SMALL, "the buffer size of attribute DATA PATH is too small");
    // A failed read leaves the caller's length untouched.
    EXPECT_EQ(len, -1);
    ASSERT_EQ(get(QAC_ATTR_DATA_PATH, buf, 9, &len), 0);
    EXPECT_STREQ(buf, "/srv/zor");
    // The buffer needs nine bytes, but the reported length leaves out the terminator.
    EXPECT_EQ(len, 8);
}

TEST_F(EnvAttrTest, VersionTextsAndSuccessWithInfo)
{
    EXPECT_STREQ(env_->softwareVersion, qacGetSoftwareVersion());
    EXPECT_STREQ(env_->clientDriver, qacGetClientDriver());
    // 255 characters is the longest version text accepted; 256 is refused with an error that
    // quotes the whole value.
    std::string v255(255, 'v');
    std::string v256(256, 'v');
    EXPECT_EQ(set(QAC_ATTR_SOFTWARE_VERSION, v256.data(), 256), -1);
    expectError(ERR_QAC_BOUND_TOO_LARGE, ("partition bound value '" + v256 +
                                          "' is invalid, expected size not more than 256, actual size is 256")
                                             .c_str());
    ASSERT_EQ(set(QAC_ATTR_SOFTWARE_VERSION, v255.data(), 255), 0);
    EXPECT_EQ(std::string(env_->softwareVersion), v255);
    ASSERT_EQ(set(QAC_ATTR_CLIENT_DRIVER, "TEST DRIVER", 11), 0);
    EXPECT_STREQ(env_->clientDriver, "TEST DRIVER");
    // Setting the driver text changes this environment's copy only; the global record keeps the
    // built-in one.
    EXPECT_STREQ(gClientEnv.clientDriver, qacGetClientDriver());

    CodUint8 on = 1;
    ASSERT_EQ(set(QAC_ATTR_RETURN_SUCCESS_WITH_INFO, &on, 1), 0);
    CodUint8 got = 0;
    ASSERT_EQ(get(QAC_ATTR_RETURN_SUCCESS_WITH_INFO, &got, 1), 0);
    EXPECT_EQ(got, 1);
}

}  // namespace
