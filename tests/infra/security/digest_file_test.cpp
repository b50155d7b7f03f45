// The password file: files laid out byte by byte here from the format's tables, then looked up,
// logged into, read and updated in place; a damaged, missing or readable-by-others file is refused.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "error/oxi_error_base.h"
#include "infra/fake_home.h"
#include "infra/security/openssl_cli.h"
#include "infra/temp_dir.h"
#include "security/oxi_auth.h"
#include "security/oxi_digest_file.h"
#include "security/oxi_engine.h"

#include "infra/security/crypto_text.h"
namespace {

// Builds password files in memory, a 512-byte head block followed by 512-byte items, and checks
// how the digest file functions read, search and rewrite them. The helpers head and item place
// fields at fixed offsets, and writeFile stores the bytes with a chosen mode and sets up the
// fixture's manager on its first call. Lookups, logins and updates then go through that one
// manager, and expectFree checks that an operation left it closed, unlocked and wiped. Login is
// tested both with the encryption engine started, against entries hashed by the openssl tool, and
// without it.
constexpr size_t kBlock = 512;

// CRC-32C bit by bit, independent of the library's routines.
CodUint32 crc32c(const std::string& bytes)
{
    // The register starts as all ones and is inverted at the end; the loop is the reflected form,
    // which shifts right and takes the low bit first.
    CodUint32 crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; k++) {
            // The subtraction gives all ones when the low bit is set and zero otherwise, so the
            // polynomial is applied only then: 2 becomes 1, while 1 becomes 0x82F63B78.
            crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// Overwrites width bytes in place, low byte first: putLe(h, 4, 3, 2) sets byte 4 to 3 and byte 5
// to 0. The string must already reach at + width.
void putLe(std::string& s, size_t at, CodUint64 v, size_t width)
{
    for (size_t i = 0; i < width; i++) {
        s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
}

// hwm is the index of the last item, not the number of items, so a file with two items uses
// head(1). Without checksum the field holds all ones, which the reader takes as the check being
// off.
std::string head(CodUint16 hwm, bool checksum = true)
{
    std::string h(kBlock, '\0');
    putLe(h, 4, 3, 2);      // version
    putLe(h, 6, hwm, 2);    // hwm
    putLe(h, 8, 12345, 4);  // size
    h[100] = 'r';           // reserved bytes are covered by the checksum too
    // Written last because the sum covers bytes 4 to 511; a field set after this line would make
    // the head invalid.
    putLe(h, 0, checksum ? crc32c(h.substr(4)) : 0xFFFFFFFFu, 4);
    return h;
}

// Each replace swaps equal lengths, so the block stays 512 bytes and the zero fill ends the texts.
// The tag goes into the very last byte, which lets a comparison of whole blocks notice a copy that
// stops early.
std::string item(const std::string& name, const std::string& digest, bool valid = true, CodUint8 tag = 0)
{
    std::string it(kBlock, '\0');
    it.replace(0, name.size(), name);
    it[68] = valid ? 1 : 0;
    it[69] = static_cast<char>(0x15);  // privs
    it.replace(72, digest.size(), digest);
    putLe(it, 328, 77, 4);                         // resource
    putLe(it, 336, 0x0102030405060708ull, 8);      // ctime
    putLe(it, 368, 9, 4);                          // lcount
    // 0x9 is binary 1001, so bits 0 and 3 are set; the large file test reads them back through the
    // status bit fields.
    putLe(it, 372, 0x9, 4);                        // status: expired, locked
    putLe(it, 376, 0xAABBCCDDEEFF0011ull, 8);      // failedLoginAttemps
    putLe(it, 416, 0x55667788u, 4);                // failedLoginInterval
    it[511] = static_cast<char>(tag);
    return it;
}

class DigestFileTest : public ExtLibTest {
protected:
    void SetUp() override
    {
        ExtLibTest::SetUp();
        path_ = dir_ / "users.pwd";
    }
    void TearDown() override
    {
        // Tests that never reached a successful digFileInit have nothing to destroy.
        if (initialised_) {
            digFileDestroy(&manager_);
        }
        ExtLibTest::TearDown();
    }
    // The explicit chmod makes the mode independent of the umask. The manager is initialised only
    // once since it holds the path, so later calls just change the file, and the next operation
    // has to pick up the new contents.
    void writeFile(const std::string& bytes, mode_t mode = 0600)
    {
        dir_.write("users.pwd", bytes);
        ASSERT_EQ(chmod(path_.c_str(), mode), 0);
        if (!initialised_) {
            ASSERT_EQ(digFileInit(path_.c_str(), &manager_), 0);
            initialised_ = true;
        }
    }
    // The counted texts point into user and presented without copying, which is fine because both
    // strings live until the call returns.
    CodResult login(const std::string& user, const std::string& presented, CodUint8 version = ENCRY_VERSION_UNKNOWN)
    {
        CodText u = textOf(user);
        CodText p = textOf(presented);
        return digFileLogin(&manager_, &u, &p, version);
    }
    // On failure *out keeps its old value.
    CodResult getDigest(const std::string& user, std::string* out)
    {
        CodText u = textOf(user);
        CodChar buf[DIGEST_TEXT_SIZE];
        CodResult r = digFileGetUserDigest(&manager_, &u, buf);
        if (r == 0) {
            *out = buf;
        }
        return r;
    }
    // The stored SHA-256 entry of password with salt, by the openssl tool.
    std::string sha256Entry(const std::string& password, const std::string& salt) const
    {
        // The salt is hashed after the password and then repeated in clear at the end of the
        // entry. With a 20-character salt the entry has 2 + 64 + 20 = 86 characters.
        cli_.write("in.bin", password + salt);
        return "S:" + OpensslCli::hex(cli_.output("dgst -sha256 -binary -out out.bin in.bin")) + salt;
    }
    // Closed, free for the next operation, and nothing of the file left in the scan buffer,
    // which held every user's digest (every password in plain mode).
    void expectFree()
    {
        EXPECT_EQ(manager_.fd, -1);
        EXPECT_FALSE(manager_.locking);
        EXPECT_EQ(manager_.head.hwm, 0);
        // The buffer stays allocated between operations and is only zeroed, so a null pointer here
        // would be an error too.
        ASSERT_NE(manager_.buf, nullptr);
        EXPECT_TRUE(std::all_of(manager_.buf, manager_.buf + DIGEST_FILE_BUF_SIZE, [](CodChar c) { return c == 0; }))
            << "the scan buffer still holds file bytes";
    }

    NoHome noHome_;
    OpensslCli cli_;
    TempDir dir_;
    std::string path_;
    DigestManager manager_{};
    bool initialised_ = false;
};

TEST_F(DigestFileTest, HeadChecks)
{
    // The third row spells its head out by hand: 4 checksum bytes of all ones, 2 arbitrary version
    // bytes, an hwm of 0 and 504 filler bytes, 512 in all. The wrong checksum row changes byte 200
    // after the sum was computed.
    struct Case {
        const char* what;
        std::string bytes;
        mode_t mode;
        bool opens;
    } cases[] = {
        {"right checksum", head(1) + item("a", "x") + item("b", "y"), 0600, true},
        {"check off", head(1, false) + item("a", "x") + item("b", "y"), 0600, true},
        {"check off, any head", std::string(4, '\xFF') + "zz" + std::string(2, '\0') + std::string(504, 'z') +
                                    item("a", "x"),
         0600, true},
        {"wrong checksum", [] { std::string h = head(1); h[200] = 1; return h; }() + item("a", "x"), 0600, false},
        {"short head", head(0).substr(0, 100), 0600, false},
        {"group-readable", head(1) + item("a", "x"), 0640, false},
        {"world-readable", head(1) + item("a", "x"), 0604, false},
    };
    // All rows share one manager, so a refused file must not spoil the row after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(c.bytes, c.mode);
        std::string digest;
        if (c.opens) {
            EXPECT_EQ(getDigest("a", &digest), 0) << codGetLastErrorMsg();
            EXPECT_EQ(digest, "x");
        } else {
            EXPECT_EQ(getDigest("a", &digest), -1);
            expectError(2181, "password file missing or disabled");
        }
        expectFree();
    }
    // A missing file gives the same error as a damaged or exposed one.
    ASSERT_EQ(unlink(path_.c_str()), 0);
    std::string digest;
    EXPECT_EQ(getDigest("a", &digest), -1);
    expectError(2181, "password file missing or disabled");
}

TEST_F(DigestFileTest, LookupRules)
{
    // hwm 2: items 0 to 2 are examined, item 3 is not.
    writeFile(head(2) + item("alice", "stale", false) + item("alice", "A1") + item("alice2", "A2") + item("bob", "B"));
    // The first alice is marked invalid and is passed over for the second. Names match whole and
    // by case, so ali and Alice fail; bob is item 3, beyond the hwm of 2. The 70-character name is
    // longer than the 68 bytes in front of the valid flag.
    struct Case {
        std::string user;
        const char* digest;  // null: not found
    } cases[] = {
        {"alice", "A1"}, {"alice2", "A2"}, {"ali", nullptr}, {"Alice", nullptr},
        {"bob", nullptr}, {"", nullptr},   {std::string(70, 'a'), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        std::string digest;
        if (c.digest != nullptr) {
            EXPECT_EQ(getDigest(c.user, &digest), 0);
            EXPECT_EQ(digest, c.digest);
        } else {
            EXPECT_EQ(getDigest(c.user, &digest), -1);
            CodText u = textOf(c.user);
            // The expected name goes through codErrT2S, so the test follows the library's own
            // rendering of it, even for the 70-character one.
            expectError(2010, ("user '" + std::string(codErrT2S(&u)) + "' does not exist").c_str());
        }
        expectFree();
    }
    // hwm 0: item 0 only.
    writeFile(head(0) + item("alice", "A") + item("bob", "B"));
    std::string digest;
    EXPECT_EQ(getDigest("bob", &digest), -1);
    expectError(2010, "user 'bob' does not exist");
    // A file shorter than its hwm says fails with the read's error.
    writeFile(head(5) + item("alice", "A"));
    // The head promises items 0 to 5 but only one exists. Since zed is not in it, the search runs
    // off the end of the file, which must show as a read error and not as an unknown user.
    EXPECT_EQ(getDigest("zed", &digest), -1);
    EXPECT_EQ(codGetErrorCode(), 304u);
    codCleanError();
    expectFree();
}

// More than 2048 items: several 1 MiB reads, offsets counted over the whole file.
TEST_F(DigestFileTest, LargeFileItemAndInPlaceUpdate)
{
    const size_t count = 5000;
    std::string bytes = head(static_cast<CodUint16>(count - 1));
    for (size_t i = 0; i < count; i++) {
        bytes += item("user" + std::to_string(i), "D" + std::to_string(i), true, static_cast<CodUint8>(i));
    }
    writeFile(bytes);

    // The first item, the two on either side of the 1 MiB mark (2048 * 512 bytes) and the last
    // one.
    for (size_t index : {size_t{0}, size_t{2047}, size_t{2048}, size_t{4999}}) {
        SCOPED_TRACE(index);
        std::string name = "user" + std::to_string(index);
        CodText u = textOf(name);
        DigestItem got;
        ASSERT_EQ(digFileGetItemByName(&manager_, &u, &got), 0);
        // Comparing raw bytes checks the struct layout against the file format. Item i starts at
        // 512 * (i + 1), after the head: item 2048 is at byte 1049088.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(&got), kBlock), bytes.substr(kBlock * (index + 1), kBlock));
        EXPECT_EQ(got.resource, 77u);
        EXPECT_EQ(got.ctime, 0x0102030405060708);
        EXPECT_EQ(got.failedLoginAttemps, 0xAABBCCDDEEFF0011ull);
        EXPECT_EQ(got.failedLoginInterval, 0x55667788u);
        EXPECT_TRUE(got.status.expired);
        EXPECT_FALSE(got.status.expiredGrace);
        EXPECT_TRUE(got.status.locked);

        // Only four bytes are overwritten: D2047 turns into NEW, a zero and the old 7. The
        // expected block is taken from got itself, so such leftovers have to match as well.
        strcpy(got.digest, "NEW");
        got.lcount = 4242;
        ASSERT_EQ(digFileUpdateUserItem(&manager_, &got), 0) << codGetLastErrorMsg();
        std::string now = readAll(path_);
        std::string expected = bytes;
        expected.replace(kBlock * (index + 1), kBlock, reinterpret_cast<char*>(&got), kBlock);
        EXPECT_TRUE(now == expected) << "only that item changed";
        // Updates add up over the loop, so the next round compares with the file as it is now.
        bytes = now;
        std::string digest;
        EXPECT_EQ(getDigest(name, &digest), 0);
        EXPECT_EQ(digest, "NEW");
    }

    // A user not in the file cannot be added: nothing is written.
    DigestItem stranger{};
    strcpy(stranger.name, "stranger");
    // Marked valid, so that the refusal can only come from the name being absent.
    stranger.userValid = 1;
    EXPECT_EQ(digFileUpdateUserItem(&manager_, &stranger), -1);
    expectError(2010, "user 'stranger' does not exist");
    EXPECT_TRUE(readAll(path_) == bytes);
    expectFree();
}

TEST_F(DigestFileTest, LoginWithTheEngine)
{
    ASSERT_EQ(oxiEncryptEngineInit(ENCRYPT_ENGINE_SSL), 0);
    const std::string stored = sha256Entry("correct horse", "0123456789ABCDEF0123");
    // carol has a salted digest and dave a bare text; login must handle both while the engine is
    // running.
    writeFile(head(1) + item("carol", stored) + item("dave", "plain-pw"));

    EXPECT_EQ(login("carol", "correct horse"), 0) << codGetLastErrorMsg();
    // Naming the right version works like leaving it unknown; a version that does not fit the
    // entry is denied below.
    EXPECT_EQ(login("carol", "correct horse", ENCRY_VERSION_SHA256), 0);
    EXPECT_EQ(login("dave", "plain-pw"), 0);

    // Covers a changed letter, the stored entry presented as the password, versions that do not
    // fit the entry, and an unknown user. All of them must end in the same error.
    struct Case {
        std::string user;
        std::string presented;
        CodUint8 version;
    } denied[] = {
        {"carol", "correct horsE", ENCRY_VERSION_UNKNOWN},
        {"carol", stored, ENCRY_VERSION_UNKNOWN},  // the stored digest itself
        {"carol", stored, ENCRY_VERSION_PLAIN},
        {"carol", "correct horse", ENCRY_VERSION_SM3},
        {"carol", "correct horse", 200},
        {"dave", "plain-PW", ENCRY_VERSION_UNKNOWN},
        {"nobody", "correct horse", ENCRY_VERSION_UNKNOWN},
    };
    for (const Case& c : denied) {
        SCOPED_TRACE(c.user + " / " + c.presented);
        EXPECT_EQ(login(c.user, c.presented, c.version), -1);
        // An unknown user reads like a wrong password: the chain names no user.
        EXPECT_EQ(std::string(codGetErrorMsg2()).find("does not exist"), std::string::npos) << codGetErrorMsg2();
        expectError(2143, "invalid username/password, login denied");
        expectFree();
    }
}

TEST_F(DigestFileTest, LoginWithoutTheEngineComparesTexts)
{
    // 2 + 84 characters, the same length as an entry from sha256Entry, so finn's item has the
    // shape of a real digest.
    const std::string digest = "S:" + std::string(84, 'A');
    writeFile(head(1) + item("erin", "Plain Text") + item("finn", digest));
    EXPECT_EQ(login("erin", "Plain Text"), 0);
    expectFree();
    // Wrong case, a trailing space and an empty text: the comparison must be exact in content and
    // length.
    for (const std::string& wrong : {std::string("plain text"), std::string("Plain Text "), std::string("")}) {
        EXPECT_EQ(login("erin", wrong), -1);
        expectError(2143, "invalid username/password, login denied");
        expectFree();
    }
    // A stored digest is never a password, even when presented byte for byte.
    EXPECT_EQ(login("finn", digest), -1);
    expectError(2143, "invalid username/password, login denied");
    expectFree();
}

// Runs op on a thread that may not override file permissions, as any user but root; the
// capability is the calling thread's own, so the rest of the process keeps it.
template <typename Op>
void withoutPermissionOverride(Op op)
{
    std::thread t([&] {
        if (geteuid() == 0) {
            __user_cap_header_struct head = {_LINUX_CAPABILITY_VERSION_3, 0};
            // Version 3 of the capability interface uses two 32-bit halves, hence two elements;
            // both bits cleared below lie in the first. capget fills them beforehand so that
            // capset leaves the other capabilities as they were.
            __user_cap_data_struct data[2] = {};
            ASSERT_EQ(syscall(SYS_capget, &head, data), 0);
            data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
            ASSERT_EQ(syscall(SYS_capset, &head, data), 0);
        }
        op();
    });
    // op refers to the caller's locals, so the thread must end before this function returns.
    t.join();
}

TEST_F(DigestFileTest, FileTheOwnerKeepsReadOnlyServesEveryRead)
{
    const std::string bytes = head(1) + item("erin", "Plain Text") + item("finn", "F");
    writeFile(bytes, 0400);
    withoutPermissionOverride([&] {
        std::string digest;
        EXPECT_EQ(getDigest("finn", &digest), 0) << codGetLastErrorMsg();
        EXPECT_EQ(digest, "F");
        EXPECT_EQ(login("erin", "Plain Text", ENCRY_VERSION_PLAIN), 0) << codGetLastErrorMsg();
        const std::string erin = "erin";
        CodText u = textOf(erin);
        DigestItem got;
        EXPECT_EQ(digFileGetItemByName(&manager_, &u, &got), 0) << codGetLastErrorMsg();
        EXPECT_STREQ(got.name, "erin");
        // Only a rewrite needs the file writable.
        strcpy(got.digest, "NEW");
        EXPECT_EQ(digFileUpdateUserItem(&manager_, &got), -1);
        expectError(2181, "password file missing or disabled");
        expectFree();
    });
    EXPECT_TRUE(readAll(path_) == bytes);
    // Readable by others it is refused, read-only or not.
    writeFile(bytes, 0444);
    std::string digest;
    // The owner may read a file of mode 0444, so this refusal comes from the mode check and not
    // from a failed open.
    EXPECT_EQ(getDigest("finn", &digest), -1);
    expectError(2181, "password file missing or disabled");
}

// Threads share one manager; each operation has the file to itself.
TEST_F(DigestFileTest, ThreadsShareAManager)
{
    std::string bytes = head(99);
    for (int i = 0; i < 100; i++) {
        bytes += item("u" + std::to_string(i), "pw" + std::to_string(i));
    }
    writeFile(bytes);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; t++) {
        threads.emplace_back([&, t] {
            for (int k = 0; k < 30; k++) {
                // 7 and 100 have no common factor, so the 30 users of one thread are all
                // different. The threads start at users 0, 31, 62, 93, 24 and 55 and so meet on
                // the file with different items.
                int i = (t * 31 + k * 7) % 100;
                std::string user = "u" + std::to_string(i);
                std::string pw = "pw" + std::to_string(i);
                CodText u = textOf(user);
                CodText p = textOf(pw);
                if (digFileLogin(&manager_, &u, &p, ENCRY_VERSION_UNKNOWN) != 0) {
                    // Failures are counted atomically and judged once by the main thread after the
                    // joins.
                    failures++;
                }
            }
            codCleanError();
        });
    }
    for (std::thread& th : threads) {
        th.join();
    }
    EXPECT_EQ(failures.load(), 0);
    // Reads the manager's fields without a lock, so it has to come after every thread has been
    // joined.
    expectFree();
}

TEST(DigestFileInitTest, PathMustFit)
{
    DigestManager manager{};
    std::string longPath(300, 'p');
    EXPECT_EQ(digFileInit(longPath.c_str(), &manager), -1);
    EXPECT_NE(codGetErrorCode(), 0u);
    codCleanError();
    // Destroying a manager whose init failed must be allowed and leave no buffer behind.
    digFileDestroy(&manager);
    EXPECT_EQ(manager.buf, nullptr);

    // Init only records the path and does not open it, so a missing directory is no error at this
    // point.
    ASSERT_EQ(digFileInit("/nonexistent/users.pwd", &manager), 0);
    EXPECT_EQ(manager.fd, -1);
    EXPECT_EQ(manager.devType, 1);
    EXPECT_STREQ(manager.name, "/nonexistent/users.pwd");
    digFileDestroy(&manager);
}

}  // namespace
