// The dispatch of a block-versus-scalar comparison: the tables filterInit fills, the way a block
// is routed (fast, normal, default), decoding once, the scalar conversion for fixed-scale numbers,
// corrupt metadata, and the default and boolean paths' result bits.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "error/oxi_error_base.h"
#include "filter/oxi_filter.h"
#include "filter/oxi_filter_internal.h"
#include "infra/error_fixture.h"
#include "support/filter_test_block.h"

namespace {

// Spies that stand in for the kernels, recording what reached them.
struct SpyLog {
    int fastCalls = 0;
    int normalCalls = 0;
    // What spyFast returns; a test sets it to -1 to act out a kernel that fails.
    CodResult fastResult = 0;
    // The scalar bytes of the latest call, which show whether the dispatch passed them on
    // unchanged or converted.
    std::vector<CodUint8> scalar;
};
// Global because the kernels are plain function pointers and cannot carry state of their own.
// SetUp resets it before each test.
SpyLog gSpy;

// Appends a single 1 bit whatever the block holds, so a test can recognise the spy's output in the
// result.
CodResult spyFast(CodFilterVector*, CodUint8* value, CodInt32 valueLen, CodBitVec* bitVec)
{
    gSpy.fastCalls++;
    gSpy.scalar.assign(value, value + valueLen);
    codBitVecAppend64(bitVec, 1, 1);
    return gSpy.fastResult;
}

// The normal kernels have no return value, so unlike spyFast this one has no failure to report.
void spyNormal(CodFilterVector*, CodUint8* value, CodInt32 valueLen, CodBitVec* bitVec)
{
    gSpy.normalCalls++;
    gSpy.scalar.assign(value, value + valueLen);
    codBitVecAppend64(bitVec, 1, 1);
}

// Every operator maps to the same spy, so these tables show which path was taken but not which
// operator was looked up.
const SpecVectorFastOpScalarProc kSpyFast[FILTER_OP_BUTT] = {spyFast, spyFast, spyFast, spyFast, spyFast};
const SpecVectorOpScalarProc kSpyNormal[FILTER_OP_BUTT] = {spyNormal, spyNormal, spyNormal, spyNormal, spyNormal};

// The same number layout as a column value: plain(150, 2) is 1.50, with the sign held in its own
// field.
ColPlainNumber plain(CodUint64 magnitude, CodInt16 scale, bool negative = false)
{
    ColPlainNumber n{};
    n.intVal.item64[0] = magnitude;
    n.scale = scale;
    n.negative = negative ? 1 : 0;
    return n;
}

class DispatchTest : public CleanErrorTest {
protected:
    // The tables are filled anew for every test, so a spy put into a slot by one test cannot be
    // seen by the next.
    void SetUp() override
    {
        CleanErrorTest::SetUp();
        gSpy = SpyLog{};
        filterInit(&ops_);
    }

    // Evaluates into a buffer preset to all ones, so bits that were never written can be told from
    // bits written as 0. There is at least one word even for an empty block. The const_cast only
    // satisfies the signature, which takes a mutable scalar.
    CodResult run(TestBlock& block, CodFilterOp op, const void* scalar, CodInt32 len)
    {
        result_.assign(block.meta().valueCount / 64 + 1, ~0ULL);
        return filterVectorOpScalar(&ops_, op, block.vector(), static_cast<CodUint8*>(const_cast<void*>(scalar)), len,
                                    result_.data());
    }

    CodFilterOpProc ops_{};
    std::vector<CodUint64> result_;
};

// The normal tables written out from the documented table, one letter per storage type:
// D default, U unsupported, B boolean, - empty, digits and letters for the plain tables.
TEST_F(DispatchTest, InitFillsTheTables)
{
    struct Named {
        char code;
        const SpecVectorOpScalarProc* table;
    };
    // Both 'U' and '-' mean that there is no kernel, but 'U' is a real table with null entries
    // while '-' is a null table pointer.
    const Named names[] = {{'D', gDefaultOpProc},   {'U', gUnSupportOpProc}, {'B', gBoolOpProc},
                           {'a', gPlainI8OpProc},   {'b', gPlainU8OpProc},   {'c', gPlainI16OpProc},
                           {'d', gPlainU16OpProc},  {'e', gPlainI32OpProc},  {'f', gPlainU32OpProc},
                           {'g', gPlainI64OpProc},  {'h', gPlainU64OpProc},  {'i', gPlainI128OpProc},
                           {'n', gPlainNumberOpProc}, {'-', nullptr}};
    //                           types 0..18: BOOL I8 U8 I16 U16 I32 U32 I64 U64 FIX VAR FLT DBL NUM LOB N32 N64 N128 CLOB
    const char* expected[CODEC_BUTT] = {
        "DabcdefghDDDDnDegi-",  // PLAIN
        "DDDDDDDDDDDDDDDDDD-",  // DICT_AUX
        "-----efgh--DD-Degi-",  // DICT_PLAIN
        "-----efgh--DD-Degi-",  // DICT
        "Dabcde-ghDDDDDDegi-",  // BIT_RLE_HYBRID
        "BUUUUUUUUUUUUUUUUU-",  // BOOL
        "UUUUUUUUUUUUUUUUUU-",  // NUMBER
        "-------------------",  // AUTO
    };
    for (int codec = 0; codec < CODEC_BUTT; codec++) {
        for (int type = 0; type < TYPE_BUTT; type++) {
            const SpecVectorOpScalarProc* want = nullptr;
            for (const auto& n : names) {
                if (n.code == expected[codec][type]) {
                    want = n.table;
                }
            }
            EXPECT_EQ(ops_.normalOpProc[codec][type], want) << "codec " << codec << " type " << type;
            // A pair without a fast kernel points to gInvalidFastOp, whose entries are null, and
            // not to a null table.
            const SpecVectorFastOpScalarProc* fast = gInvalidFastOp;
            // The normal slot of this pair is empty in the table above, so its kernel is found
            // only among the fast ones.
            if (codec == CODEC_BIT_RLE_HYBRID && type == TYPE_UINT32) {
                fast = gBitU32OpProc;
            }
            // For these four types the normal table is the unsupported one; the fast kernels are
            // the only ones that work on this codec.
            if (codec == CODEC_NUMBER && (type == TYPE_NUMBER || type == TYPE_NUMBER32 || type == TYPE_NUMBER64 ||
                                          type == TYPE_NUMBER128)) {
                fast = gNumberOpProc;
            }
            EXPECT_EQ(ops_.fastOpProc[codec][type], fast) << "codec " << codec << " type " << type;
        }
    }
    for (int op = 0; op < FILTER_OP_BUTT; op++) {
        // The tables themselves exist, so finding one in a slot is not enough: the entry for the
        // operator has to be tested too.
        EXPECT_EQ(gUnSupportOpProc[op], nullptr);
        EXPECT_EQ(gInvalidFastOp[op], nullptr);
    }
    // The order LT, LE, EQ, GT, GE is that of the operator values, which are used directly as
    // indexes into the tables.
    const SpecVectorOpScalarProc slow[] = {filterSlowLtV2S, filterSlowLeV2S, filterSlowEqV2S, filterSlowGtV2S,
                                           filterSlowGeV2S};
    const SpecVectorOpScalarProc boolean[] = {boolLtV2S, boolLeV2S, boolEqV2S, boolGtV2S, boolGeV2S};
    for (int op = 0; op < FILTER_OP_BUTT; op++) {
        EXPECT_EQ(gDefaultOpProc[op], slow[op]);
        EXPECT_EQ(gBoolOpProc[op], boolean[op]);
    }
}

TEST_F(DispatchTest, FastPathRunsOnTheEncodedBlock)
{
    std::vector<CodInt32> values{1, 2, 3};
    TestBlock block(CODEC_NUMBER, TYPE_NUMBER32, values);
    // A real scale is needed for the fast path; NumberWithoutScaleTakesTheDefaultPath covers the
    // other case.
    block.meta().typeInfo.scale = 2;
    filterSet(&ops_, CODEC_NUMBER, TYPE_NUMBER32, kSpyFast);
    ColPlainNumber s = plain(150, 2);
    ASSERT_EQ(run(block, FILTER_OP_LT, &s, sizeof(s)), COD_SUCCESS);
    EXPECT_EQ(gSpy.fastCalls, 1);
    EXPECT_EQ(block.decodeCalls(), 0);
    // The fast kernel gets the scalar as passed; finishing zero-fills the rest of the byte.
    EXPECT_EQ(gSpy.scalar.size(), sizeof(ColPlainNumber));
    // The buffer started as ones, so a low byte of exactly 1 means that the spy's bit was kept and
    // the seven bits after it were cleared.
    EXPECT_EQ(result_[0] & 0xff, 1u);

    // A negative result ends the call with an error; there is no second attempt through decoding.
    gSpy.fastResult = -1;
    EXPECT_EQ(run(block, FILTER_OP_LT, &s, sizeof(s)), COD_ERROR);
    EXPECT_EQ(block.decodeCalls(), 0);
}

TEST_F(DispatchTest, NumberWithoutScaleTakesTheDefaultPath)
{
    // The values are 1.5, 1.50 and 2, and the scalar below is 1.500, so EQ has to match the first
    // two whatever their scales.
    std::vector<ColPlainNumber> values{plain(15, 1), plain(150, 2), plain(2, 0)};
    TestBlock block(CODEC_NUMBER, TYPE_NUMBER, values);
    block.meta().typeInfo.scale = COL_NUMBER_NO_SCALE;
    // The spy is installed although it must not run: this shows that the missing scale, not a
    // missing kernel, rules out the fast path.
    filterSet(&ops_, CODEC_NUMBER, TYPE_NUMBER, kSpyFast);
    ColPlainNumber s = plain(1500, 3);
    ASSERT_EQ(run(block, FILTER_OP_EQ, &s, sizeof(s)), COD_SUCCESS);
    EXPECT_EQ(gSpy.fastCalls, 0);
    EXPECT_EQ(block.decodeCalls(), 1);
    EXPECT_EQ(result_[0] & 0xffffffffu, 0b011u);
}

TEST_F(DispatchTest, PairsWithoutKernelTakeTheDefaultPathAfterDecoding)
{
    std::vector<CodInt32> values{5, -7, 9};
    struct Case {
        CosCodecType codec;
        StorageDataType type;
    };
    // A boolean codec of another type, a NUMBER codec of a plain type, an unsupported pair and the
    // plain tables that no kernel fills yet.
    for (Case c : {Case{CODEC_BOOL, TYPE_INT32}, Case{CODEC_NUMBER, TYPE_INT32}, Case{CODEC_PLAIN, TYPE_INT32},
                   Case{CODEC_AUTO, TYPE_INT32}}) {
        TestBlock block(c.codec, c.type, values);
        CodInt32 s = 5;
        // 5 >= 5 and 9 >= 5 hold and -7 does not, which gives bits 0 and 2.
        ASSERT_EQ(run(block, FILTER_OP_GE, &s, sizeof(s)), COD_SUCCESS);
        EXPECT_EQ(block.decodeCalls(), 1);
        EXPECT_EQ(block.lastDecodeType(), c.type);
        EXPECT_EQ(result_[0] & 0xffffffffu, 0b101u) << c.codec;
    }
}

TEST_F(DispatchTest, DictionaryBlocksGoByTheirValueType)
{
    std::vector<CodInt32> values{5, -7, 9};
    // The block says INT8 while its dictionary holds INT32 values. The kernel must be looked up
    // under the dictionary's type, or the spy is never reached.
    TestBlock block(CODEC_DICT, TYPE_INT8, values);
    block.setDictionaryType(TYPE_INT32);
    block.setDecodedType(TYPE_INT32);
    // Written straight into the table that filterInit filled, because filterSet is used here only
    // with fast kernels.
    ops_.normalOpProc[CODEC_DICT][TYPE_INT32] = kSpyNormal;
    CodInt32 s = 5;
    ASSERT_EQ(run(block, FILTER_OP_EQ, &s, sizeof(s)), COD_SUCCESS);
    EXPECT_EQ(gSpy.normalCalls, 1);
    // The decoder is still asked for the stored type.
    EXPECT_EQ(block.lastDecodeType(), TYPE_INT8);

    // The fast table is also looked up by the dictionary's type: the spy sits under DOUBLE while
    // the block itself says INT32.
    filterSet(&ops_, CODEC_DICT_PLAIN, TYPE_DOUBLE, kSpyFast);
    TestBlock plainDict(CODEC_DICT_PLAIN, TYPE_INT32, values);
    plainDict.setDictionaryType(TYPE_DOUBLE);
    CodDouble d = 5;
    ASSERT_EQ(run(plainDict, FILTER_OP_EQ, &d, sizeof(d)), COD_SUCCESS);
    EXPECT_EQ(gSpy.fastCalls, 1);
}

TEST_F(DispatchTest, FixedScaleScalarIsConvertedForANormalKernel)
{
    struct Case {
        StorageDataType type;
        CodUint8 precision;
        std::vector<CodUint8> expected;
    };
    // The scalar's sign and magnitude become one little-endian two's complement integer: for 150,
    // 256 - 150 = 106 = 0x6a and the higher bytes are 0xff. The 128-bit case uses magnitude 1, so
    // all its 16 bytes are 0xff.
    const Case cases[] = {
        {TYPE_NUMBER32, 5, {0x6a, 0xff, 0xff, 0xff}},  // -150
        {TYPE_NUMBER64, 12, {0x6a, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
        {TYPE_NUMBER128, 30, std::vector<CodUint8>(16, 0xff)},
    };
    for (const Case& c : cases) {
        std::vector<CodUint8> bytes(c.expected.size(), 0);
        // One zero value is enough, since the spy never looks at the column.
        TestBlock block(CODEC_PLAIN, c.type, bytes.data(), 1, static_cast<CodUint32>(bytes.size()));
        block.meta().typeInfo.precision = c.precision;
        block.meta().typeInfo.scale = 2;
        ops_.normalOpProc[CODEC_PLAIN][c.type] = kSpyNormal;
        ColPlainNumber s = plain(c.type == TYPE_NUMBER128 ? 1 : 150, 2, true);
        ASSERT_EQ(run(block, FILTER_OP_LT, &s, sizeof(s)), COD_SUCCESS);
        std::vector<CodUint8> want = c.expected;
        // Comparing the vectors checks the length as well: the kernel gets 4, 8 or 16 bytes and
        // not the 20 of the ColPlainNumber.
        EXPECT_EQ(gSpy.scalar, want) << c.type;
        EXPECT_EQ(block.decodeCalls(), 1);
    }
}

TEST_F(DispatchTest, DecodesOncePerVector)
{
    std::vector<CodInt64> values{1, 2, 3, 4};
    TestBlock block(CODEC_PLAIN, TYPE_INT64, values);
    CodInt64 s = 2;
    // Each call reuses the same block, so the first operator decodes and the later ones find the
    // flag set.
    for (int op = 0; op < FILTER_OP_BUTT; op++) {
        ASSERT_EQ(run(block, static_cast<CodFilterOp>(op), &s, sizeof(s)), COD_SUCCESS);
    }
    EXPECT_EQ(block.decodeCalls(), 1);
    EXPECT_NE(block.vector()->decodeResultFlag & COD_FILTER_VECTOR_DECODED, 0u);

    TestBlock failing(CODEC_PLAIN, TYPE_INT64, values);
    failing.failDecode();
    EXPECT_EQ(run(failing, FILTER_OP_EQ, &s, sizeof(s)), COD_ERROR);
    // The flag must stay clear after a failure, or a later call would take the missing values for
    // decoded ones.
    EXPECT_EQ(failing.vector()->decodeResultFlag & COD_FILTER_VECTOR_DECODED, 0u);
}

TEST_F(DispatchTest, CorruptMetadataIsAnInternalError)
{
    std::vector<CodInt32> values{1};
    CodInt32 s = 1;
    {
        TestBlock block(CODEC_PLAIN, TYPE_INT32, values);
        // 8 is the first codec number past the rows of the dispatch tables, so it has to be
        // refused before it is used as an index.
        block.meta().typeInfo.codecType = static_cast<CosCodecType>(8);
        EXPECT_EQ(run(block, FILTER_OP_EQ, &s, sizeof(s)), COD_ERROR);
        expectError(2, "internal error: data corrupted, codec 8 storage type 5");
    }
    {
        TestBlock block(CODEC_PLAIN, TYPE_INT32, values);
        // 19 is the first storage type past the 19 columns numbered 0 to 18.
        block.meta().typeInfo.dataType = static_cast<StorageDataType>(19);
        EXPECT_EQ(run(block, FILTER_OP_EQ, &s, sizeof(s)), COD_ERROR);
        expectError(2, "internal error: data corrupted, codec 0 storage type 19");
    }
    {
        TestBlock block(CODEC_DICT, TYPE_INT32, values);
        // The block's own type is valid here. The type read from the dictionary is an index as
        // well and needs the same check, which comes before any decoding.
        block.setDictionaryType(400);
        EXPECT_EQ(run(block, FILTER_OP_EQ, &s, sizeof(s)), COD_ERROR);
        expectError(2, "internal error: data corrupted, codec 3 storage type 400");
        EXPECT_EQ(block.decodeCalls(), 0);
    }
    TestBlock block(CODEC_PLAIN, TYPE_INT32, values);
    CodUint64 word = 0;
    EXPECT_EQ(filterVectorOpScalar(&ops_, FILTER_OP_EQ, block.vector(), nullptr, 4, &word), COD_ERROR);
    expectError(2, "internal error: unexpected null pointer");
    EXPECT_EQ(filterVectorOpScalar(&ops_, FILTER_OP_EQ, block.vector(), reinterpret_cast<CodUint8*>(&s), 4, nullptr),
              COD_ERROR);
    expectError(2, "internal error: unexpected null pointer");
    EXPECT_EQ(filterVectorOpScalar(nullptr, FILTER_OP_EQ, block.vector(), reinterpret_cast<CodUint8*>(&s), 4, &word),
              COD_ERROR);
    expectError(2, "internal error: unexpected null pointer");
    // FILTER_OP_BUTT is the number of operators and so the first value that is out of range for
    // the operator tables.
    EXPECT_EQ(filterVectorOpScalar(&ops_, FILTER_OP_BUTT, block.vector(), reinterpret_cast<CodUint8*>(&s), 4, &word),
              COD_ERROR);
    expectError(2, "internal error: invalid filter operator or scalar length");
    // None of the refused calls wrote to the result.
    EXPECT_EQ(word, 0u);
}

// A scalar shorter than its type needs is refused before any kernel, conversion or comparator
// reads it; each scalar sits alone in its own allocation, so a read past it is caught.
TEST_F(DispatchTest, ShortScalarIsAnInternalError)
{
    struct Case {
        CosCodecType codec;
        StorageDataType type;
        StorageDataType decoded;  // the type the decoder gives
        CodUint32 dictType;       // for the dictionary codecs
        CodInt8 scale;
        CodUint8 precision;
        CodUint32 width;  // of the block's values
        CodInt32 len;
        const char* message;
        // 0 when the length is already refused before decoding, 1 when the scalar passes that
        // check and fails only against the type that the decoder gives.
        int decodes;
    };
    const CodInt8 noScale = COL_NUMBER_NO_SCALE;
    // For a fixed-scale column the scalar arrives as a ColPlainNumber, so 20 bytes are needed
    // although the column values have 4 or 16. The last case passes that check and is refused only
    // after its conversion.
    const Case cases[] = {
        {CODEC_PLAIN, TYPE_INT32, TYPE_INT32, 0, 0, 0, 4, 2, "scalar of 2 bytes, storage type 5 needs 4", 0},
        {CODEC_PLAIN, TYPE_UINT8, TYPE_UINT8, 0, 0, 0, 1, 0, "scalar of 0 bytes, storage type 2 needs 1", 0},
        {CODEC_PLAIN, TYPE_INT64, TYPE_INT64, 0, 0, 0, 8, 7, "scalar of 7 bytes, storage type 7 needs 8", 0},
        {CODEC_PLAIN, TYPE_FLOAT, TYPE_FLOAT, 0, 0, 0, 4, 3, "scalar of 3 bytes, storage type 11 needs 4", 0},
        {CODEC_DICT_AUX, TYPE_DOUBLE, TYPE_DOUBLE, 0, 0, 0, 8, 4, "scalar of 4 bytes, storage type 12 needs 8", 0},
        {CODEC_PLAIN, TYPE_NUMBER, TYPE_NUMBER, 0, noScale, 38, 20, 19, "scalar of 19 bytes, storage type 13 needs 20",
         0},
        {CODEC_PLAIN, TYPE_NUMBER32, TYPE_NUMBER32, 0, 2, 5, 4, 16, "scalar of 16 bytes, storage type 15 needs 20", 0},
        {CODEC_NUMBER, TYPE_NUMBER128, TYPE_NUMBER128, 0, 2, 30, 16, 8, "scalar of 8 bytes, storage type 17 needs 20",
         0},
        {CODEC_BOOL, TYPE_BOOL, TYPE_BOOL, 0, 0, 0, 8, 0, "scalar of 0 bytes, storage type 0 needs 1", 0},
        // Wide enough for the dictionary's values, not for the decoded ones the comparator reads.
        {CODEC_DICT, TYPE_INT64, TYPE_INT64, TYPE_INT32, 0, 0, 8, 4, "scalar of 4 bytes, storage type 7 needs 8", 1},
        {CODEC_PLAIN, TYPE_INT32, TYPE_INT64, 0, 0, 0, 8, 4, "scalar of 4 bytes, storage type 7 needs 8", 1},
        // Converted to the 4 bytes of precision 5, short of the 16 a 128-bit kernel reads.
        {CODEC_PLAIN, TYPE_NUMBER128, TYPE_NUMBER128, 0, 2, 5, 16, 20, "scalar of 4 bytes, storage type 17 needs 16",
         0},
    };
    // Large enough for four values of the widest type: 4 * 20 = 80 bytes.
    std::vector<CodUint8> bytes(4 * sizeof(ColPlainNumber), 0);
    for (const Case& c : cases) {
        const std::string name = std::to_string(&c - cases);
        gSpy = SpyLog{};
        // The spy gives the last case a normal kernel to reach; the check of the converted length
        // has to stop the call before that.
        ops_.normalOpProc[CODEC_PLAIN][TYPE_NUMBER128] = kSpyNormal;
        TestBlock block(c.codec, c.type, bytes.data(), 4, c.width);
        block.setDecodedType(c.decoded);
        block.setDictionaryType(c.dictType);
        block.meta().typeInfo.scale = c.scale;
        block.meta().typeInfo.precision = c.precision;
        // For length 0 this still yields a pointer that is not null, so the case tests the length
        // check and not the null check.
        auto scalar = std::make_unique<CodUint8[]>(static_cast<size_t>(c.len));
        std::memset(scalar.get(), 0, static_cast<size_t>(c.len));
        for (int op = 0; op < FILTER_OP_BUTT; op++) {
            EXPECT_EQ(run(block, static_cast<CodFilterOp>(op), scalar.get(), c.len), COD_ERROR) << name;
            expectError(2, ("internal error: " + std::string(c.message)).c_str());
            // All ones as preset by run: a refused call leaves the result alone.
            EXPECT_EQ(result_[0], ~0ULL) << name;
        }
        // The count covers all operators together. Where decoding happens, the first operator's
        // decoded values are kept although its call fails.
        EXPECT_EQ(block.decodeCalls(), c.decodes) << name;
        EXPECT_EQ(gSpy.normalCalls, 0) << name;
    }
}

// The default and boolean procedures refuse a short scalar themselves when called directly.
TEST_F(DispatchTest, ProceduresRefuseAShortScalar)
{
    std::vector<CodInt64> values{1, 2, 3};
    // The values are decoded as INT64, so the default procedure needs 8 scalar bytes, while the
    // boolean one needs 1 whatever the block's type.
    TestBlock block(CODEC_BOOL, TYPE_INT64, values);
    // The procedures read decoded values and do not decode by themselves, so this has to come
    // before the direct calls.
    ASSERT_EQ(filterDecodeVector(block.vector()), COD_SUCCESS);
    auto scalar = std::make_unique<CodUint8[]>(4);
    std::memset(scalar.get(), 0, 4);
    CodUint64 word = ~0ULL;
    for (int op = 0; op < FILTER_OP_BUTT; op++) {
        CodBitVec bitVec;
        codBitVecInit(reinterpret_cast<CodUint8*>(&word), sizeof(word), 0, &bitVec);
        gDefaultOpProc[op](block.vector(), scalar.get(), 4, &bitVec);
        expectError(2, "internal error: scalar of 4 bytes, storage type 7 needs 8");
        gBoolOpProc[op](block.vector(), scalar.get(), 0, &bitVec);
        expectError(2, "internal error: scalar of 0 bytes, storage type 0 needs 1");
        // The procedures return nothing, so besides the error an unmoved bit vector is the sign
        // that they stopped before appending.
        EXPECT_EQ(bitVec.length, 0u);
        EXPECT_EQ(bitVec.bitPos, 0u);
    }
    EXPECT_EQ(word, ~0ULL);
}

// Groups of 32 go through the packer while more values follow; the rest are single bits in a
// cleared 32-bit word, so bits from n to the next multiple of 32 are 0 and the rest of the last
// 64-bit word is left alone.
TEST_F(DispatchTest, DefaultPathGroupsAndTail)
{
    // The counts lie on and next to multiples of 32 and 64, where the work moves from whole groups
    // to single bits and from one result word to the next.
    for (CodUint32 n : {0u, 1u, 31u, 32u, 33u, 63u, 64u, 65u, 96u, 97u, 130u}) {
        std::vector<CodUint16> values(n);
        for (CodUint32 i = 0; i < n; i++) {
            // 7919 leaves 2 when divided by 13, so the values run 0, 2, 4, 6, 8, 10, 12, 1 and so
            // on: matches and misses alternate irregularly within a group of 32.
            values[i] = static_cast<CodUint16>((i * 7919u) % 13u);
        }
        TestBlock block(CODEC_PLAIN, TYPE_UINT16, values);
        CodUint16 s = 6;
        ASSERT_EQ(run(block, FILTER_OP_LE, &s, sizeof(s)), COD_SUCCESS);
        std::vector<bool> got = resultBits(result_, n);
        for (CodUint32 i = 0; i < n; i++) {
            EXPECT_EQ(got[i], values[i] <= 6) << "n " << n << " value " << i;
        }
        // Rounds n up to a multiple of 32: 33 gives 64 and 65 gives 96.
        CodUint32 end = (n + 31) / 32 * 32;
        for (CodUint32 i = n; i < end; i++) {
            EXPECT_EQ((result_[i / 64] >> (i % 64)) & 1, 0u) << "n " << n << " bit " << i;
        }
        // When the values end in the lower half of a word, its upper half must still hold the ones
        // set by run. For n = 65 that is the upper half of the second word.
        if (end % 64 != 0) {
            EXPECT_EQ(result_[end / 64] >> 32, 0xffffffffu) << "n " << n;
        }
        // With no values nothing is written, not even a cleared group.
        if (n == 0) {
            EXPECT_EQ(result_[0], ~0ULL);
        }
    }
}

TEST_F(DispatchTest, BooleanPath)
{
    const CodUint8 truth = 1;
    // Every bit except bit 0 is set, so a test of the whole byte against zero would take this for
    // true.
    const CodUint8 falsity = 0xfe;  // bit 0 alone is the value
    for (CodUint32 n : {1u, 8u, 63u, 64u, 65u, 70u, 128u, 130u}) {
        std::vector<bool> values(n);
        for (CodUint32 i = 0; i < n; i++) {
            // The pattern repeats every 5 values, which does not divide 64, so the words of a
            // block differ and a mix-up between them shows.
            values[i] = (i * 37u) % 5u < 2u;
        }
        std::vector<CodUint64> words = TestBlock::boolWords(values);
        // The count passed here is that of 8-byte words; setValueCount then sets the number of
        // booleans.
        TestBlock block(CODEC_BOOL, TYPE_BOOL, words.data(), static_cast<CodUint32>(words.size()), 8);
        block.setValueCount(n);
        for (int op = 0; op < FILTER_OP_BUTT; op++) {
            for (const CodUint8* s : {&truth, &falsity}) {
                ASSERT_EQ(run(block, static_cast<CodFilterOp>(op), s, 1), COD_SUCCESS);
                bool sv = (*s & 1) != 0;
                std::vector<bool> got = resultBits(result_, n);
                for (CodUint32 i = 0; i < n; i++) {
                    bool v = values[i];
                    // The built-in comparison of bool puts false before true, which is the order
                    // expected of the kernels.
                    bool want = op == FILTER_OP_LT   ? v < sv
                                : op == FILTER_OP_LE ? v <= sv
                                : op == FILTER_OP_EQ ? v == sv
                                : op == FILTER_OP_GT ? v > sv
                                                     : v >= sv;
                    EXPECT_EQ(got[i], want) << "n " << n << " op " << op << " s " << sv << " value " << i;
                }
                // Zeros up to the next byte.
                for (CodUint32 i = n; i < (n + 7) / 8 * 8; i++) {
                    EXPECT_EQ((result_[i / 64] >> (i % 64)) & 1, 0u);
                }
            }
        }
    }
    // 70 values, true, LE: all 70 bits.
    std::vector<CodUint64> words(2, 0);
    TestBlock block(CODEC_BOOL, TYPE_BOOL, words.data(), 2, 8);
    block.setValueCount(70);
    ASSERT_EQ(run(block, FILTER_OP_LE, &truth, 1), COD_SUCCESS);
    EXPECT_EQ(result_[0], ~0ULL);
    // 70 - 64 = 6 bits fall into the second word, which makes 0x3f with the two bits above them
    // cleared.
    EXPECT_EQ(result_[1] & 0xff, 0x3fu);
}

}  // namespace

namespace {

// A bit vector that is not at a byte boundary (a caller that appended first) gets the same bits,
// through appends, after its own.
TEST_F(DispatchTest, DefaultPathAfterBitsOfTheCaller)
{
    // 70 values make two full groups of 32 and a tail of 6, so both ways of writing bits are used
    // at the shifted position.
    std::vector<CodInt32> values(70);
    for (CodUint32 i = 0; i < values.size(); i++) {
        values[i] = static_cast<CodInt32>(i % 7) - 3;
    }
    TestBlock block(CODEC_PLAIN, TYPE_INT32, values);
    CodInt32 s = 0;
    ASSERT_EQ(run(block, FILTER_OP_GT, &s, sizeof(s)), COD_SUCCESS);  // decodes
    std::vector<CodUint64> words(4, 0);
    CodBitVec bitVec;
    // The size is in bytes: 32 for the four words.
    codBitVecInit(reinterpret_cast<CodUint8*>(words.data()), 32, 0, &bitVec);
    // Three bits leave the vector in the middle of a byte, so the groups that follow cannot be
    // written as whole bytes in place.
    codBitVecAppend64(&bitVec, 3, 0b101);
    // Called directly, because filterVectorOpScalar takes a result buffer and offers no way to
    // start behind existing bits.
    filterSlowGtV2S(block.vector(), reinterpret_cast<CodUint8*>(&s), 4, &bitVec);
    // Finishing comes before the words are read: the 3 + 70 = 73 bits end inside a byte.
    codBitVecFinish(&bitVec);
    EXPECT_EQ(words[0] & 7, 0b101u);
    for (CodUint32 i = 0; i < values.size(); i++) {
        // Each value's bit moves up by the caller's three: value 61 is the first one in the second
        // word.
        CodUint32 at = i + 3;
        EXPECT_EQ(((words[at / 64] >> (at % 64)) & 1) != 0, values[i] > 0) << i;
    }
}

}  // namespace
