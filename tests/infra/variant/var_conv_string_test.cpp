// The hexadecimal text helpers of the conversions from character types.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "infra/error_fixture.h"
#include "error/oxi_error_base.h"
#include "variant/var_conv_string.h"

namespace {

using HexConvTest = CleanErrorTest;

TEST_F(HexConvTest, VariantLayout)
{
    EXPECT_EQ(sizeof(Variant), 24u);
    EXPECT_EQ(offsetof(Variant, ctrl), 20u);
    Variant v{};
    v.type = 28;
    v.isNull = COD_TRUE;
    // The type is the low byte and the null flag the byte above it, so the word is 28 + 256 = 284.
    // This holds on a little-endian machine and because v was zeroed first.
    EXPECT_EQ(v.ctrl, 28u | (1u << 8));
}

TEST_F(HexConvTest, BytesToUpperCaseDigits)
{
    CodUint8 data[] = {0x00, 0x9f, 0xAB, 0xff};
    char out[10];
    // The filler makes the ninth character a guard: 4 bytes give 8 digits, and no terminating zero
    // may follow them.
    memset(out, '#', sizeof(out));
    Variant src{};
    Variant dst{};
    src.vBytes.data = data;
    src.vBytes.size = 4;
    dst.vText.str = out;
    // The length is smaller than the 8 digits written, so it does not limit the output. The caller
    // must provide two characters for each source byte.
    dst.vText.len = 3;
    EXPECT_EQ(varConvBytes2HexStr(&src, &dst), 0);
    EXPECT_EQ(std::string(out, 9), "009FABFF#");
    EXPECT_EQ(dst.vText.len, 3u) << "the target's length is the caller's to set";
}

TEST_F(HexConvTest, DigitsToBytes)
{
    struct Case {
        const char* digits;
        std::vector<CodUint8> bytes;
    };
    const Case cases[] = {
        {"ab01", {0xAB, 0x01}},
        {"AbC", {0x0A, 0xBC}},  // an odd count: the first digit alone
        {"f", {0x0F}},
        {"", {}},
        {"0123456789abcdefABCDEF", {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xAB, 0xCD, 0xEF}},
    };
    for (const Case& c : cases) {
        // The buffer is longer than the longest result of 11 bytes, so the index just past the
        // result is valid in each case and still holds the filler.
        std::vector<CodUint8> out(16, 0xEE);
        CodBytes src = {reinterpret_cast<CodUint8*>(const_cast<char*>(c.digits)), static_cast<CodUint32>(strlen(c.digits)), 0};
        // The room is exactly the number of bytes needed, with an odd count rounded up: 3 digits
        // need 2 bytes.
        CodBytes dst = {out.data(), static_cast<CodUint32>(c.bytes.size()), 0};
        EXPECT_EQ(byteConvHexStr2Bytes(&src, &dst), 0) << c.digits;
        EXPECT_EQ(std::vector<CodUint8>(out.begin(), out.begin() + c.bytes.size()), c.bytes) << c.digits;
        EXPECT_EQ(out[c.bytes.size()], 0xEE) << "nothing written past the bytes";
        EXPECT_EQ(dst.size, c.bytes.size()) << "the room is not changed";
    }
}

TEST_F(HexConvTest, BadDigitAndTooLittleRoom)
{
    // Both failing calls share this buffer, so the final check on its first byte covers the two of
    // them.
    CodUint8 out[4] = {};
    const char* digits = "12x4";
    CodBytes src = {reinterpret_cast<CodUint8*>(const_cast<char*>(digits)), 4, 0};
    CodBytes dst = {out, 4, 0};
    EXPECT_EQ(byteConvHexStr2Bytes(&src, &dst), -1);
    EXPECT_EQ(codGetErrorCode(), 223u);
    EXPECT_STREQ(codGetLastErrorMsg(), "invalid hex number");
    // Clears the first error so that the code and message read below belong to the second call.
    codCleanError();

    const char* many = "123456";
    src = {reinterpret_cast<CodUint8*>(const_cast<char*>(many)), 6, 0};
    // Six digits need 3 bytes but only 2 are offered.
    dst = {out, 2, 0};
    EXPECT_EQ(byteConvHexStr2Bytes(&src, &dst), -1);
    EXPECT_EQ(codGetErrorCode(), 8u);
    EXPECT_STREQ(codGetLastErrorMsg(), "type convert error : conversion buffer overflow");
    EXPECT_EQ(out[0], 0) << "refused before writing";
}

}  // namespace
