// The obfuscation shared with the module: sizes, round trips of every word, salting, bad input.
#include <gtest/gtest.h>

#include <stdarg.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "adr/oxi_log_base.h"
#include "error/oxi_error_base.h"
#include "qxt_cipher_internal.h"
#include "qxt_client.h"

namespace {

// Checks that decrypting gives back what was encrypted, that the encoded form keeps its layout,
// and that malformed input is refused with a recorded error. Small helpers wrap byte vectors for
// the cipher calls, and roundTrip chains both directions for several of the tests. The matrix box
// is shared by the whole process and set up at first use from an environment setting, so the tests
// of that setting run in child processes.
struct Out {
    std::vector<CodUint8> buf;
    CodBytes bytes{};
    explicit Out(size_t size) : buf(size)
    {
        // The pointer goes into buf, so buf must not be resized later, and a copied Out would
        // still point at the source's storage. bytes.size stays 0 until a cipher call sets it.
        bytes.data = buf.data();
    }
};

// Borrows the vector's storage without copying, so the vector must outlive the result and keep its
// size. For an empty vector the size is 0 and data may be null.
CodBytes view(std::vector<CodUint8>& v)
{
    CodBytes b{};
    b.data = v.data();
    b.size = (CodUint32)v.size();
    return b;
}

std::vector<CodUint8> roundTrip(std::vector<CodUint8> plain, CodUint32* encodedSize = nullptr)
{
    CodBytes in = view(plain);
    // The encoded form takes 8 bytes plus 32 for each started block of 16. For n plain bytes that
    // is at most 2n + 38, so 2n + 64 is enough for any length.
    Out enc(plain.size() * 2 + 64);
    EXPECT_EQ(qxtEncrypt(&in, &enc.bytes, (CodUint32)enc.buf.size()), 0);
    if (encodedSize != nullptr) {
        *encodedSize = enc.bytes.size;
    }
    // Decryption asks for room for whole 16-byte blocks, not just the plain size. The encoded size
    // covers that: 40 bytes where one block needs 16.
    Out dec(enc.bytes.size);
    EXPECT_EQ(qxtDecrypt(&enc.bytes, &dec.bytes, (CodUint32)dec.buf.size()), 0) << codGetErrorMsg();
    return std::vector<CodUint8>(dec.buf.begin(), dec.buf.begin() + dec.bytes.size);
}

TEST(QxtCipher, SizesAndRoundTrips)
{
    // The encoded size is 8 + 32 * ceil(plain / 16): 16 bytes fill one block and give 40, 17 start
    // a second and give 72, 100 need seven and give 232. Empty input leaves only the 8-byte
    // header.
    struct Case {
        size_t plain;
        CodUint32 encoded;
    } cases[] = {{0, 8}, {1, 40}, {5, 40}, {16, 40}, {17, 72}, {100, 8 + 7 * 32}};
    for (const Case& c : cases) {
        std::vector<CodUint8> plain(c.plain);
        for (size_t i = 0; i < plain.size(); i++) {
            // 37 is odd, so no byte value repeats within 256 positions, and swapped or shifted
            // bytes would show in the comparison.
            plain[i] = (CodUint8)(i * 37 + 11);
        }
        CodUint32 encoded = 0;
        EXPECT_EQ(roundTrip(plain, &encoded), plain) << c.plain;
        EXPECT_EQ(encoded, c.encoded) << c.plain;
    }
}

TEST(QxtCipher, EveryWordValueComesBack)
{
    // The extremes of every word position, and a sweep over the whole 32-bit range.
    std::vector<CodUint32> words;
    for (CodUint32 v : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
        // Four words make one 16-byte block, so four copies put the value in each word position of
        // a block.
        words.insert(words.end(), 4, v);
    }
    // The counter is 64 bits wide because a 32-bit one would wrap and never pass the limit. The
    // step gives 257 words, the last of them 0xFFF1F300.
    for (CodUint64 v = 0; v <= 0xFFFFFFFFull; v += 0x00FFF1F3ull) {
        words.push_back((CodUint32)v);
    }
    // 24 extremes and 257 swept words make 281; three more bring it to 284, which is 71 full
    // blocks.
    while (words.size() % 4 != 0) {
        words.push_back(0xFFFFFFFFu);
    }
    std::vector<CodUint8> plain(words.size() * 4);
    memcpy(plain.data(), words.data(), plain.size());
    EXPECT_EQ(roundTrip(plain), plain);
}

std::vector<CodUint8> fromHex(const std::string& hex)
{
    std::vector<CodUint8> out;
    // Takes two digits at a time, so "b979" gives 0xb9 and 0x79. A single digit left at the end is
    // dropped.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back((CodUint8)std::stoul(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

TEST(QxtCipher, DecryptsWhatTheOtherSideWrites)
{
    // Written outside this code from the built-in matrix: a round trip alone would not notice a
    // change that both directions share, such as the salted offset no longer wrapping at 2^32.
    struct Case {
        const char* plain;
        const char* encrypted;
    } cases[] = {
        {"abcde", "b979379e05000000" "0000c0cad818d941" "00004007e46ff641" "000080f94a1ae441" "000088b8843e0042"},
        {"0123456789ABCDEFG",
         "ffffffff11000000" "00009019fa6afb41" "000060bc74bd1542" "0000289cd42d1a42" "0000dc30d3132242"
         "000030040000f041" "000090080000f041" "000010040000f041" "0000e00c0000f041"},
    };
    // The texts are 5 and 17 bytes long, so one needs a single block and the other starts a
    // second: 40 and 72 encoded bytes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plain);
        std::vector<CodUint8> enc = fromHex(c.encrypted);
        CodBytes in = view(enc);
        Out dec(enc.size());
        ASSERT_EQ(qxtDecrypt(&in, &dec.bytes, (CodUint32)dec.buf.size()), 0) << codGetErrorMsg();
        EXPECT_EQ(std::string(dec.buf.begin(), dec.buf.begin() + dec.bytes.size), c.plain);
    }
}

TEST(QxtCipher, SaltedOutputsDifferAndBothDecrypt)
{
    std::vector<CodUint8> plain = {'s', 'e', 'c', 'r', 'e', 't', '!'};
    CodBytes in = view(plain);
    Out a(64), b(64);
    ASSERT_EQ(qxtEncrypt(&in, &a.bytes, 64), 0);
    ASSERT_EQ(qxtEncrypt(&in, &b.bytes, 64), 0);
    // Equal sizes are required first, because the comparison below runs over the length of a
    // alone.
    ASSERT_EQ(a.bytes.size, b.bytes.size);
    EXPECT_NE(memcmp(a.buf.data(), b.buf.data(), a.bytes.size), 0);
    for (Out* o : {&a, &b}) {
        Out dec(64);
        ASSERT_EQ(qxtDecrypt(&o->bytes, &dec.bytes, 64), 0);
        EXPECT_EQ(std::vector<CodUint8>(dec.buf.begin(), dec.buf.begin() + dec.bytes.size), plain);
    }
}

// Takes the result of a call that has just failed and compares the error it recorded. Clearing the
// error at the end keeps it from being taken for the outcome of the next call.
void expectError(CodResult rc, CodError code, const char* msg)
{
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(codGetErrorCode(), code);
    EXPECT_STREQ(codGetErrorMsg(), msg);
    codCleanError();
}

TEST(QxtCipher, RefusesBadInputAndSmallBuffers)
{
    std::vector<CodUint8> plain(5, 7);
    CodBytes in = view(plain);
    // Five plain bytes encode to 8 + 32 = 40, so 39 is one byte short.
    Out small(39);
    expectError(qxtEncrypt(&in, &small.bytes, 39), ERR_CMM_BUFFER_SIZE_TOO_SMALL,
                "the encryption buffer size is too small");

    Out enc(40);
    ASSERT_EQ(qxtEncrypt(&in, &enc.bytes, 40), 0);
    Out dec(16);
    // The text is only 5 bytes, but its padded block is 16, so a capacity of 15 is refused.
    expectError(qxtDecrypt(&enc.bytes, &dec.bytes, 15), ERR_CMM_BUFFER_SIZE_TOO_SMALL,
                "the decryption buffer size is too small");
    // A valid size is 8 plus a multiple of 32. 44 and 48 leave 36 and 40 bytes after the header,
    // while 0 and 4 do not even hold the header.
    for (CodUint32 size : {44u, 48u, 0u, 4u}) {
        std::vector<CodUint8> bad(size, 0);
        CodBytes b = view(bad);
        expectError(qxtDecrypt(&b, &dec.bytes, 64), ERR_CMM_DATA_FORMAT_ERROR, "illegal data format");
    }
    // A plain size beyond the decoded block.
    CodUint32 plainSize = 17;
    // Bytes 4 to 7 of the header hold the plain size. The single block decodes to 16 bytes, so a
    // claim of 17 would reach past it.
    memcpy(enc.buf.data() + 4, &plainSize, 4);
    expectError(qxtDecrypt(&enc.bytes, &dec.bytes, 16), ERR_CMM_DATA_FORMAT_ERROR, "illegal data format");
    // Doubles from elsewhere that decode to no word at all.
    std::vector<CodUint8> junk(40, 0);
    // Converting a NaN or an out-of-range double to an integer is undefined in C++, so such values
    // have to be caught before the conversion.
    CodDouble huge[4] = {1e300, -1e300, 0.0 / 0.0, -5.0};
    memcpy(junk.data() + 8, huge, sizeof(huge));
    CodBytes j = view(junk);
    expectError(qxtDecrypt(&j, &dec.bytes, 16), ERR_CMM_DATA_FORMAT_ERROR, "illegal data format");
}

TEST(QxtCipher, DecodedWordsAreTruncatedTowardsZero)
{
    // One block with salt 0 whose first word decodes to value: the word is the integer part of
    // value + 0.001, truncated towards zero; what truncates to no 32-bit word is bad data.
    struct Case {
        // Traced: -1.0 becomes -0.999 and truncates to 0, but -1.5 becomes -1.499 and truncates to
        // -1, which is no word. 4294967295.5 still truncates to the largest word; 4294967296.0 is
        // one too many.
        CodDouble value;
        bool ok;
        CodUint32 word;
    } cases[] = {
        {-0.5, true, 0}, {-1.0, true, 0}, {7.5, true, 7}, {4294967295.5, true, 0xFFFFFFFFu},
        {-1.5, false, 0}, {4294967296.0, false, 0},
    };
    const CryptionBox* box = qxtGetCryptionBox();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        std::vector<CodUint8> enc(40, 0);
        // Salt 0 and plain size 4: only the first word of the block is returned.
        CodUint32 head[2] = {0, 4};
        memcpy(enc.data(), head, sizeof(head));
        CodDouble y[4];
        for (int i = 0; i < 4; i++) {
            // This is the matrix times the column (value, 0, 0, 0), so multiplying by the inverse
            // gives value in the first word and about 0 in the other three.
            y[i] = box->encodeKey[i * 4] * c.value;
        }
        memcpy(enc.data() + 8, y, sizeof(y));
        CodBytes in = view(enc);
        Out dec(16);
        if (!c.ok) {
            expectError(qxtDecrypt(&in, &dec.bytes, 16), ERR_CMM_DATA_FORMAT_ERROR, "illegal data format");
            continue;
        }
        ASSERT_EQ(qxtDecrypt(&in, &dec.bytes, 16), 0) << codGetErrorMsg();
        ASSERT_EQ(dec.bytes.size, 4u);
        CodUint32 word;
        memcpy(&word, dec.buf.data(), 4);
        EXPECT_EQ(word, c.word);
    }
}

TEST(QxtCipher, MatrixSettingIsCheckedBeforeUse)
{
    CodDouble key[16], inverse[16];
    // The upper left corner 2,1,1,1 has determinant 1, so its inverse 1,-1,-1,2 is made of
    // integers too.
    EXPECT_TRUE(qxtParseCipherMatrix("2,1,0,0,1,1,0,0,0,0,1,0,0,0,0,1", key, inverse));
    EXPECT_EQ(inverse[0], 1);
    EXPECT_EQ(inverse[1], -1);
    EXPECT_EQ(inverse[4], -1);
    EXPECT_EQ(inverse[5], 2);
    // The zero-pivot entry has determinant -1 and so does have an inverse, yet it is still
    // refused.
    const char* bad[] = {
        "1,0,0,0,0,1,0,0,0,0,1,0,0,0,0",          // fifteen
        "1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1,0",      // seventeen
        "1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1.5",      // not an integer
        "1001,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1",     // out of range
        "2,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1",        // determinant 2
        "0,1,0,0,1,0,0,0,0,0,1,0,0,0,0,1",        // zero pivot
        "1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,x",
        "",
    };
    for (const char* text : bad) {
        EXPECT_FALSE(qxtParseCipherMatrix(text, key, inverse)) << text;
    }
}

// The setting is read once per process: each case runs in a fresh copy of the test program.
bool gWarned = false;

void noteWarning(CodLogLevel level, CodInt32, const CodChar*, const CodChar*, CodInt32, const CodChar* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char buf[256];
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    // Once set, the flag stays set, so later messages cannot hide the warning.
    gWarned = gWarned || (level == COD_LOG_LEVEL_WARN && strstr(buf, QXT_CIPHER_MATRIX_ENV) != nullptr);
}

int matrixSettingChild(const char* setting, CodDouble expectFirst, bool expectWarning)
{
    // The setting and the log callback must be in place before the box is first used, since that
    // is when the setting is read and a warning is given.
    setenv(QXT_CIPHER_MATRIX_ENV, setting, 1);
    codSetLogLevel(COD_LOG_LEVEL_INFO);
    codSetLogCallback(noteWarning);
    std::vector<CodUint8> plain(20, 0xAB);
    // The operands run left to right: the first sets up the box, the second proves that it works,
    // and the warning flag is read last.
    bool ok = qxtGetCryptionBox()->encodeKey[0] == expectFirst && roundTrip(plain) == plain &&
              gWarned == expectWarning;
    return ok ? 0 : 1;
}

TEST(QxtCipherDeathTest, MatrixSettingTakesEffectOrIsRefusedWithAWarning)
{
    // The default style only forks, so the child would inherit a box that this process may already
    // have set up.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exit(matrixSettingChild("2,1,0,0,1,1,0,0,0,0,1,0,0,0,0,1", 2.0, false)),
                ::testing::ExitedWithCode(0), "");
    // Determinant 2 is refused, so the box starts with 1 instead of the 2 in the setting, and
    // round trips still work.
    EXPECT_EXIT(exit(matrixSettingChild("2,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1", 1.0, true)),
                ::testing::ExitedWithCode(0), "");
}

TEST(QxtCipher, FirstUseFromManyThreadsInitialisesOnce)
{
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; t++) {
        // t is captured by value because the loop goes on changing it. Each thread fills its 33
        // bytes with its own number, so data mixed up between threads would not match.
        threads.emplace_back([&failures, t] {
            std::vector<CodUint8> plain(33, (CodUint8)t);
            std::vector<CodUint8> back = roundTrip(plain);
            if (back != plain) {
                failures++;
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(qxtGetCryptionBox()->initialized);
}

}  // namespace
