// One value of every width and kind the typed writers take, and their bytes one after the other,
// unaligned, in this machine's (little-endian) order: the sample the message and TLV tests share.
#ifndef TESTS_SUPPORT_TYPED_SAMPLE_H
#define TESTS_SUPPORT_TYPED_SAMPLE_H

#include <gtest/gtest.h>

#include <vector>

#include "oxi_types.h"

struct TypedSample {
    CodInt8 i8 = -2;
    CodInt16 i16 = -3;
    CodInt32 i32 = -4;
    CodInt64 i64 = -5;
    CodUint8 u8 = 0xF1;
    CodUint16 u16 = 0xF2F3;
    CodUint32 u32 = 0xF4F5F6F7u;
    CodUint64 u64 = 0x0102030405060708ull;
    float f = 1.5f;
    double d = -2.25;
};

inline const std::vector<CodUint8>& typedSampleBytes()
{
    static const std::vector<CodUint8> bytes = {
        0xfe, 0xfd, 0xff, 0xfc, 0xff, 0xff, 0xff, 0xfb, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
        0xff, 0xf1, 0xf3, 0xf2, 0xf7, 0xf6, 0xf5, 0xf4, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03,
        0x02, 0x01, 0x00, 0x00, 0xc0, 0x3f, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0xc0};
    return bytes;
}

// Every field of got equals the sample's.
inline void expectTypedSample(const TypedSample& got)
{
    const TypedSample want;
    EXPECT_EQ(got.i8, want.i8);
    EXPECT_EQ(got.i16, want.i16);
    EXPECT_EQ(got.i32, want.i32);
    EXPECT_EQ(got.i64, want.i64);
    EXPECT_EQ(got.u8, want.u8);
    EXPECT_EQ(got.u16, want.u16);
    EXPECT_EQ(got.u32, want.u32);
    EXPECT_EQ(got.u64, want.u64);
    EXPECT_EQ(got.f, want.f);
    EXPECT_EQ(got.d, want.d);
}

#endif  // TESTS_SUPPORT_TYPED_SAMPLE_H
