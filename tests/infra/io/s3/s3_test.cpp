// S3 object storage over the stand-in client library (tests/fakes/fake_aws_s3.c), which sends its
// requests to a loopback stand-in service (s3_server.h).
#include <dlfcn.h>

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <string>

#include "infra/error_fixture.h"
#include "infra/fresh_process.h"
#include "infra/log_capture.h"
#include "infra/scoped_env.h"
#include "io/s3/oxi_s3.h"
#include "s3_server.h"

namespace {

// Drives the S3 wrapper against fake client libraries found under this directory. Two tests run in
// fresh processes, because a loaded library stays with its process; the others share one library,
// loaded once for the suite, while each gets its own server and environment. Calls go through the
// function table or the s3 functions into the fake library and from there over loopback to the
// server, whose stored objects can then be compared. Helper functions exported by the fake library
// report the options it was last given.
const std::string kFakeDir = ZOR_FAKE_QFS_S3_DIR;
// Both keys are distinctive text, so HandleOptionsAndKeys can search the captured log for them.
constexpr const char* kAccessKey = "AKIDFAKEACCESSKEY01";
constexpr const char* kSecretKey = "fakeSecretKey/never+logged0123456789";

// Must run before s3InitEnv, which then finds the library already loaded under its name. The
// handle is not closed, so the library stays for the rest of the process. A failed load is
// reported by EXPECT, since ASSERT can't be used in a function that returns a value.
void* preload(const std::string& variant)
{
    void* lib = dlopen((kFakeDir + "/" + variant + "/libaws-s3-c.so").c_str(), RTLD_NOW);
    EXPECT_NE(lib, nullptr) << dlerror();
    return lib;
}

TEST(S3FreshTest, LibraryWithoutReleaseEnvFailsWith511)
{
    // The variant lacks one entry point, and the load has to fail as a whole: no environment comes
    // back. Comparing rfind(text, 0) with 0 is a starts-with test, which leaves out the loader's
    // own wording at the end of the message.
    IN_FRESH_PROCESS({
        preload("aws_s3_missing");
        S3Env* env = nullptr;
        EXPECT_EQ(s3InitEnv(S3EnvOptions{COD_LOG_LEVEL_INFO, COD_FALSE, {}}, &env), -1);
        EXPECT_EQ(env, nullptr);
        EXPECT_EQ(codGetErrorCode(), (CodError)ERR_CMM_GET_SYMS_FAILED);
        EXPECT_EQ(std::string(codGetLastErrorMsg()).rfind("failed to get symbol aswS3ReleaseEnv, ", 0), 0u);
    });
}

TEST(S3FreshTest, MissingLibraryIs509)
{
    // Nothing is preloaded here, so the bare library name has to be looked up by the loader, which
    // can't find it. In a process where S3Test had already loaded the fake library, this would not
    // fail.
    IN_FRESH_PROCESS({
        S3Env* env = nullptr;
        EXPECT_EQ(s3InitEnv(S3EnvOptions{COD_LOG_LEVEL_INFO, COD_FALSE, {}}, &env), -1);
        EXPECT_EQ(codGetErrorCode(), (CodError)ERR_CMM_LOAD_LIB_FAILED);
        EXPECT_EQ(std::string(codGetLastErrorMsg()).rfind("failed to load dynamic library libaws-s3-c.so, ", 0), 0u);
    });
}

// Counts allocations, and its address doubles as the allocator context that countingMalloc expects
// to get back.
std::atomic<int> gAllocs{0};

void* countingMalloc(void* ctx, size_t size, uint32_t alignment)
{
    EXPECT_EQ(ctx, &gAllocs);
    ++gAllocs;
    // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up:
    // 10 bytes at alignment 16 become 16, and 16 stay 16. The alignment must not be 0.
    return aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

// Leaves gAllocs alone, so the counter tells how many blocks were ever handed out, not how many
// are still in use.
void countingFree(void*, void* mem)
{
    free(mem);
}

// Gives each test an environment over the shared fake library and a server with an empty store.
// The environment is made in SetUp and released in TearDown, so handles opened by a test must be
// closed within it.
class S3Test : public CleanErrorTest {
protected:
    static void SetUpTestSuite() { lib_ = preload("aws_s3"); }
    void SetUp() override
    {
        CleanErrorTest::SetUp();
        // A fatal failure here skips the test body, so the tests can use env_ without checking it.
        ASSERT_EQ(s3InitEnv(S3EnvOptions{COD_LOG_LEVEL_DEBUG, COD_FALSE, {}}, &env_), 0) << codGetLastErrorMsg();
        // Points into env_ itself, so it must not be used once the environment is released.
        obs_ = s3GetObsCallbackSet(env_);
    }
    void TearDown() override
    {
        // Also runs when SetUp failed and env_ may still be null, which s3ReleaseEnv accepts.
        s3ReleaseEnv(env_);
        CleanErrorTest::TearDown();
    }
    // Builds options that lead to this test's own server. Everything is zeroed first, and snprintf
    // cuts each text to its field and terminates it, so tests can change single fields afterwards.
    BucketOptions bucket() const
    {
        BucketOptions b;
        memset(&b, 0, sizeof(b));
        b.type = BUCKET_AWS_S3;
        snprintf(b.s3Option.loc.endpoint, sizeof(b.s3Option.loc.endpoint), "%s", server_.endpoint().c_str());
        snprintf(b.s3Option.loc.region, sizeof(b.s3Option.loc.region), "%s", "local-1");
        snprintf(b.s3Option.loc.name, sizeof(b.s3Option.loc.name), "%s", "bkt");
        snprintf(b.s3Option.loc.spaceName, sizeof(b.s3Option.loc.spaceName), "%s", "space");
        snprintf(b.s3Option.accessKey, sizeof(b.s3Option.accessKey), "%s", kAccessKey);
        snprintf(b.s3Option.secretKey, sizeof(b.s3Option.secretKey), "%s", kSecretKey);
        return b;
    }
    // Asks the fake library what its latest open received, so it has to be called right after the
    // open in question. The secret key is reported only as given or not.
    void lastOpen(AwsS3HandleOptions* options, std::string* ak, bool* skGiven)
    {
        char buf[128];
        int given = 0;
        fakeFn<void (*)(AwsS3HandleOptions*, char*, int*)>(lib_, "fakeS3LastOpen")(options, buf, &given);
        *ak = buf;
        *skGiven = given != 0;
    }

    static void* lib_;
    S3Server server_;
    S3Env* env_ = nullptr;
    ObsCallbackSet* obs_ = nullptr;
};

void* S3Test::lib_ = nullptr;

// Checks what the s3InitEnv call in SetUp handed to the library: the mapped log level, no
// allocator, and the wrapper's own log and error functions with null contexts.
TEST_F(S3Test, EnvironmentCarriesTheHooksAndTheMetadataSwitch)
{
    AwsS3EnvOptions seen;
    fakeFn<void (*)(AwsS3EnvOptions*)>(lib_, "fakeS3EnvOptions")(&seen);
    EXPECT_EQ(seen.logLevel, S3_LOG_LEVEL_DEBUG);
    EXPECT_FALSE(seen.withAllocator);
    EXPECT_EQ(seen.logger.logFunc, &s3Log);
    EXPECT_EQ(seen.logger.ctx, nullptr);
    EXPECT_EQ(seen.errorSetter.setFunc, &s3SetError);
    EXPECT_EQ(seen.errorSetter.ctx, nullptr);
    EXPECT_STREQ(getenv("AWS_EC2_METADATA_DISABLED"), "true");
    // The table is the one inside the environment, not a copy.
    EXPECT_EQ(s3GetObsCallbackSet(env_), &env_->library.obsCallbackSet);
    // The stream operations are the library's own.
    EXPECT_EQ(reinterpret_cast<void*>(obs_->pfnWriteStream), dlsym(lib_, "awsS3WriteStream"));
    EXPECT_EQ(reinterpret_cast<void*>(obs_->pfnFlushStream), dlsym(lib_, "awsS3FlushStream"));
    EXPECT_EQ(reinterpret_cast<void*>(obs_->pfnCloseWriteStream), dlsym(lib_, "awsS3CloseStreamWriter"));
}

TEST_F(S3Test, TheLibraryRecordHoldsEachEntryPointInItsOwnSlot)
{
    // The record is read by position outside this library: its slots follow this order.
    const char* symbols[] = {"awsS3InitEnv",          "aswS3ReleaseEnv",        "awsS3OpenHandle",
                             "awsS3CloseHandle",      "awsS3CreateDir",         "awsS3DeleteDir",
                             "awsS3IsDirEmpty",       "awsS3Put",               "awsS3Delete",
                             "awsS3Get",              "awsS3Head",              "awsS3OpenStreamWriter",
                             "awsS3CloseStreamWriter", "awsS3WriteStream",      "awsS3FlushStream"};
    constexpr size_t kSlots = sizeof(symbols) / sizeof(symbols[0]);
    // Ties the list of names to the record: an entry point added to one but not the other stops
    // the build, and the memcpy below covers exactly the whole record.
    static_assert(sizeof(S3CallbackSet) == kSlots * sizeof(void*), "one pointer per entry point");
    void* slots[kSlots];
    // Copying the record as plain pointers checks positions instead of field names. Swapping two
    // fields would still compile and work by name, but here slot 12 must be awsS3CloseStreamWriter
    // and slot 13 awsS3WriteStream.
    memcpy(slots, &env_->library.callbackSet, sizeof(slots));
    for (size_t i = 0; i < kSlots; ++i) {
        EXPECT_EQ(slots[i], dlsym(lib_, symbols[i])) << "slot " << i << " should hold " << symbols[i];
    }
}

TEST_F(S3Test, MetadataSwitchIsWrittenOnlyWhenNotAlreadyTrue)
{
    struct Case {
        const char* before;
        bool rewritten;
    } cases[] = {{nullptr, true}, {"false", true}, {"true", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before != nullptr ? c.before : "(unset)");
        // A null value stands for an unset variable. The scope puts each case's starting value in
        // place before s3InitEnv looks at it.
        ScopedEnv env("AWS_EC2_METADATA_DISABLED", c.before);
        const char* was = getenv("AWS_EC2_METADATA_DISABLED");
        S3Env* other = nullptr;
        ASSERT_EQ(s3InitEnv(S3EnvOptions{COD_LOG_LEVEL_INFO, COD_FALSE, {}}, &other), 0);
        const char* now = getenv("AWS_EC2_METADATA_DISABLED");
        EXPECT_STREQ(now, "true");
        // Compares addresses, not text: an untouched variable keeps its place in the environment,
        // while writing "true" over "true" could not be told from the content.
        EXPECT_EQ(now != was, c.rewritten);
        s3ReleaseEnv(other);
    }
}

TEST_F(S3Test, ReleaseGivesTheEnvironmentBack)
{
    auto released = fakeFn<int (*)()>(lib_, "fakeS3ReleaseCount");
    // The count belongs to the library, which the whole suite shares, so only the difference is
    // meaningful.
    int before = released();
    S3Env* other = nullptr;
    ASSERT_EQ(s3InitEnv(S3EnvOptions{COD_LOG_LEVEL_INFO, COD_FALSE, {}}, &other), 0);
    s3ReleaseEnv(other);
    EXPECT_EQ(released(), before + 1);
    s3ReleaseEnv(nullptr);
}

TEST_F(S3Test, ObjectsRoundTripThroughTheTable)
{
    BucketOptions b = bucket();
    ObsHandleOptions o = {COD_TRUE, COD_FALSE};
    // Opens through the table, which deals in untyped handles; the cast below shows that what it
    // returns is an S3Handle tied to env_.
    auto* h = obs_->pfnOpen(env_, &b, &o);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(s3GetEnv(static_cast<S3Handle*>(h)), env_);

    ASSERT_EQ(obs_->pfnCreateDir(h, "dir"), 0) << codGetLastErrorMsg();
    CodBool empty = COD_FALSE;
    ASSERT_EQ(obs_->pfnIsDirEmpty(h, "dir", &empty), 0);
    // A directory counts as empty straight after its creation; whatever creating it stores must
    // not be taken for content.
    EXPECT_TRUE(empty);
    const std::string data = "0123456789abcdef";
    ASSERT_EQ(obs_->pfnPut(h, "dir/obj", reinterpret_cast<const CodUint8*>(data.data()), data.size()), 0);
    ASSERT_EQ(obs_->pfnIsDirEmpty(h, "dir", &empty), 0);
    EXPECT_FALSE(empty);
    CodUint64 size = 0;
    ASSERT_EQ(obs_->pfnHead(h, "dir/obj", &size), 0);
    EXPECT_EQ(size, data.size());
    CodUint8 buf[8] = {};
    CodUint32 count = 0;
    // Reading 8 bytes from offset 10 of a 16-byte object gives the 6 that remain, and count says
    // so. A short read at the end is a success.
    ASSERT_EQ(obs_->pfnGet(h, "dir/obj", 10, buf, sizeof(buf), &count), 0);
    EXPECT_EQ(count, 6u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), count), "abcdef");

    ASSERT_EQ(obs_->pfnDelete(h, "dir/obj"), 0);
    EXPECT_EQ(obs_->pfnHead(h, "dir/obj", &size), -1);
    // The server sends no body with a HEAD error, so the message is a general one; the GET below
    // carries the server's NoSuchKey. The uri includes the bucket in both.
    expectError(ERR_CMM_S3_REQUEST, "s3 request failed, uri /bkt/dir/obj, error no 404, message request refused");
    EXPECT_EQ(obs_->pfnGet(h, "dir/obj", 0, buf, sizeof(buf), &count), -1);
    expectError(ERR_CMM_S3_REQUEST, "s3 request failed, uri /bkt/dir/obj, error no 404, message NoSuchKey");
    ASSERT_EQ(obs_->pfnDeleteDir(h, "dir"), 0);
    // Deleting the directory must remove its own entry as well as leave no objects behind.
    EXPECT_TRUE(server_.objects().empty());

    CodPointer w = obs_->pfnOpenWriteStream(h, "streamed");
    ASSERT_NE(w, nullptr);
    // The lengths leave out the terminators, and the pieces must be joined in the order written.
    // The stored object is looked at only after the stream is closed.
    ASSERT_EQ(obs_->pfnWriteStream(w, reinterpret_cast<const CodUint8*>("part1-"), 6), 0);
    ASSERT_EQ(obs_->pfnWriteStream(w, reinterpret_cast<const CodUint8*>("part2"), 5), 0);
    ASSERT_EQ(obs_->pfnFlushStream(w), 0);
    obs_->pfnCloseWriteStream(w);
    EXPECT_EQ(server_.objects()["bkt/streamed"], "part1-part2");
    obs_->pfnClose(h);
}

std::string joinedLog(const LogCapture& log)
{
    std::string all;
    for (const auto& l : log.lines()) {
        // The line break keeps the end of one line and the start of the next from forming a match
        // together.
        all += l.text + "\n";
    }
    return all;
}

TEST_F(S3Test, HandleOptionsAndKeys)
{
    // Null options behave like both switches off. The warning depends on HTTPS alone: the second
    // case turns SSL on and is still warned.
    struct Case {
        bool withOptions;
        ObsHandleOptions options;
        bool https;
        bool ssl;
        bool warned;
    } cases[] = {
        {false, {}, false, false, true},
        {true, {COD_FALSE, COD_TRUE}, false, true, true},
        {true, {COD_TRUE, COD_TRUE}, true, true, false},
    };
    for (Case c : cases) {
        // Captures from the lowest level, so a key written even to a trace line would be found. A
        // new capture for each case keeps the warning counts apart.
        LogCapture log(COD_LOG_LEVEL_TRACE);
        BucketOptions b = bucket();
        BucketOptions before = b;
        S3Handle* h = s3OpenHandle(env_, &b, c.withOptions ? &c.options : nullptr);
        ASSERT_NE(h, nullptr);
        ASSERT_NE(h->awsS3Handle, nullptr);
        AwsS3HandleOptions seen;
        std::string ak;
        bool skGiven = false;
        lastOpen(&seen, &ak, &skGiven);
        EXPECT_EQ(seen.useHttps, c.https);
        EXPECT_EQ(seen.useSSL, c.ssl);
        EXPECT_EQ(ak, kAccessKey);
        EXPECT_TRUE(skGiven);
        EXPECT_EQ(memcmp(&b, &before, sizeof(b)), 0);  // the caller's options stay as they were
        // Sends a request too, so the search for the keys covers the lines logged while a request
        // runs and not just those of the open.
        ASSERT_EQ(s3Put(h, "k", reinterpret_cast<const CodUint8*>("v"), 1), 0);
        s3CloseHandle(h);

        std::string all = joinedLog(log);
        EXPECT_EQ(all.find(kAccessKey), std::string::npos);
        EXPECT_EQ(all.find(kSecretKey), std::string::npos);
        int warns = 0;
        for (const auto& l : log.lines()) {
            warns += l.level == COD_LOG_LEVEL_WARN && l.text.find("without HTTPS") != std::string::npos;
        }
        // Exactly one warning for each open, not one for each request.
        EXPECT_EQ(warns, c.warned ? 1 : 0) << all;
    }
}

TEST_F(S3Test, FieldsWithoutTerminatorAreCutAtTheirSize)
{
    BucketOptions b = bucket();
    // Fills the field to its last byte, so no terminator marks its end. The library must still get
    // a terminated text of 127 characters that doesn't run on into the next field.
    memset(b.s3Option.accessKey, 'A', sizeof(b.s3Option.accessKey));
    S3Handle* h = s3OpenHandle(env_, &b, nullptr);
    ASSERT_NE(h, nullptr);
    AwsS3HandleOptions seen;
    std::string ak;
    bool skGiven = false;
    lastOpen(&seen, &ak, &skGiven);
    EXPECT_EQ(ak, std::string(127, 'A'));
    s3CloseHandle(h);
}

TEST_F(S3Test, AFailedLibraryOpenLeavesAnEmptyHandle)
{
    BucketOptions b = bucket();
    // Without a port the library's open fails. The wrapper still returns a handle, whose inner
    // pointer is null; later calls on it fail with an error, and it must be closed like any other.
    snprintf(b.s3Option.loc.endpoint, sizeof(b.s3Option.loc.endpoint), "%s", "no-port");
    S3Handle* h = s3OpenHandle(env_, &b, nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->awsS3Handle, nullptr);
    EXPECT_EQ(s3Put(h, "k", reinterpret_cast<const CodUint8*>("v"), 1), -1);
    EXPECT_EQ(codGetErrorCode(), (CodError)ERR_CMM_S3_REQUEST);
    // Clears the recorded error so that the one from the next call is not mixed up with it.
    codCleanError();
    EXPECT_EQ(s3OpenStreamWriter(h, "k"), nullptr);
    codCleanError();
    s3CloseHandle(h);
}

TEST_F(S3Test, AReadCountBeyond32BitsIsRefused)
{
    BucketOptions b = bucket();
    S3Handle* h = s3OpenHandle(env_, &b, nullptr);
    // One byte of buffer goes with a claimed size of about 4 GiB, so this key must report a count
    // without the bytes being written.
    CodUint8 buf[1];
    CodUint32 count = 77;
    // The size is 2^32, one more than the 32-bit count can hold; narrowed, it would read as 0. The
    // call is refused and count keeps its 77, while 2^32 - 1 below still passes.
    EXPECT_EQ(s3Get(h, "fake-huge-count", 0, buf, 4294967296ULL, &count), -1);
    expectError(ERR_CMM_S3_REQUEST,
                "s3 request failed, uri fake-huge-count, error no 0, message read count exceeds 4294967295 bytes");
    EXPECT_EQ(count, 77u);
    ASSERT_EQ(s3Get(h, "fake-huge-count", 0, buf, 4294967295ULL, &count), 0);
    EXPECT_EQ(count, 4294967295u);
    s3CloseHandle(h);
}

TEST_F(S3Test, TheLibrariesAllocationsGoThroughTheGivenAllocator)
{
    S3Env* env = nullptr;
    S3EnvOptions options = {COD_LOG_LEVEL_INFO, COD_TRUE, {&gAllocs, countingMalloc, countingFree}};
    ASSERT_EQ(s3InitEnv(options, &env), 0);
    BucketOptions b = bucket();
    S3Handle* h = s3OpenHandle(env, &b, nullptr);
    // Taken after the environment and the handle exist, so the increase comes from the request
    // itself.
    int before = gAllocs;
    ASSERT_EQ(s3Put(h, "k", reinterpret_cast<const CodUint8*>("v"), 1), 0);
    EXPECT_GT(gAllocs.load(), before);
    s3CloseHandle(h);
    s3ReleaseEnv(env);
}

// s3Log takes a va_list, as the library's logger hook does, so this turns ordinary arguments into
// one.
void callLog(AwsS3LogLevel level, const char* format, ...)
{
    va_list values;
    va_start(values, format);
    s3Log(nullptr, level, format, values);
    va_end(values);
}

TEST_F(S3Test, LibraryLinesAreLoggedFromTheLoggersLevelUp)
{
    LogCapture log(COD_LOG_LEVEL_WARN);
    // Below the captured WARN level, so it is dropped and two of the three lines remain.
    callLog(S3_LOG_LEVEL_INFO, "below %d", 1);
    callLog(S3_LOG_LEVEL_WARN, "at %s %d", "warn", 2);
    callLog(S3_LOG_LEVEL_FATAL, "above %d", 3);
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, COD_LOG_LEVEL_WARN);
    EXPECT_EQ(lines[0].text, "at warn 2");
    EXPECT_EQ(lines[1].level, COD_LOG_LEVEL_FATAL);
    EXPECT_EQ(lines[1].text, "above 3");
}

}  // namespace
