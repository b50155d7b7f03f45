// The bitmap writer: its kept count through single changes and range sets, the recount, and the
// end of the process for a position past the capacity, with and without a black box.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstddef>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "bitops/oxi_bitmapwriter.h"
#include "infra/adr/diag_fixture.h"
#include "support/fatal_line.h"

namespace {

// A writer in a block of exactly the size the header asks for, so that a count reading past its
// words is caught by the address checks.
class WriterBlock {
public:
    explicit WriterBlock(CodUint32 capacity)
        : size_(offsetof(CodBitmapWriter, data) + (capacity >> 3) + 8), bytes_(new CodUint8[size_])
    {
        memset(bytes_.get(), 0xEE, size_);
        codCreateBitmap(writer(), capacity);
    }
    CodBitmapWriter* writer() { return reinterpret_cast<CodBitmapWriter*>(bytes_.get()); }
    std::string bits() const
    {
        return std::string(reinterpret_cast<const char*>(bytes_.get()) + offsetof(CodBitmapWriter, data),
                           size_ - offsetof(CodBitmapWriter, data));
    }

private:
    size_t size_;
    std::unique_ptr<CodUint8[]> bytes_;
};

TEST(BitmapWriter, CreateClearsTheWholeArea)
{
    for (CodUint32 capacity : {0u, 1u, 16u, 63u, 64u, 65u, 1000u}) {
        WriterBlock block(capacity);
        EXPECT_EQ(block.writer()->capacity, capacity);
        EXPECT_EQ(block.writer()->cardinality, 0u);
        EXPECT_EQ(block.bits(), std::string((capacity >> 3) + 8, '\0'));
        EXPECT_EQ(codCalcBitmapCardinality(block.writer()), 0u);
    }
}

TEST(BitmapWriter, CountIsKeptThroughSingleChangesAndRebuiltAfterARange)
{
    WriterBlock block(16);
    CodBitmapWriter* w = block.writer();
    codSetBitmap(w, 3);
    codSetBitmap(w, 3);
    EXPECT_EQ(w->cardinality, 1u);
    codUnsetBitmap(w, 3);
    EXPECT_EQ(w->cardinality, 0u);
    codUnsetBitmap(w, 3);
    EXPECT_EQ(w->cardinality, 0u);
    codSetRangeBitmap(w, 0, 16);
    EXPECT_EQ(w->cardinality, COD_BITMAP_CARDINALITY_STALE);
    EXPECT_EQ(codCalcBitmapCardinality(w), 16u);
    EXPECT_EQ(w->cardinality, 16u);
    codUnsetBitmap(w, 15);
    EXPECT_EQ(codCalcBitmapCardinality(w), 15u);
    EXPECT_EQ(block.bits(), std::string("\xFF\x7F", 2) + std::string(8, '\0'));

    // A stale count stays stale through single changes, and a range of 0 bits makes it stale.
    codSetRangeBitmap(w, 4, 0);
    EXPECT_EQ(w->cardinality, COD_BITMAP_CARDINALITY_STALE);
    codUnsetBitmap(w, 0);
    codSetBitmap(w, 15);
    EXPECT_EQ(w->cardinality, COD_BITMAP_CARDINALITY_STALE);
    EXPECT_EQ(codCalcBitmapCardinality(w), 15u);
}

// Ranges of every start and length on a capacity that ends inside a byte: exactly the range is set.
TEST(BitmapWriter, RangesSetExactlyTheirBits)
{
    const CodUint32 capacity = 77;
    for (CodUint32 pos = 0; pos < capacity; pos++) {
        for (CodUint32 num = 0; pos + num <= capacity; num++) {
            WriterBlock block(capacity);
            codSetBitmap(block.writer(), capacity - 1);
            codSetRangeBitmap(block.writer(), pos, num);
            std::string expected((capacity >> 3) + 8, '\0');
            for (CodUint32 i = pos; i < pos + num; i++) {
                expected[i / 8] = static_cast<char>(expected[i / 8] | (1 << (i % 8)));
            }
            expected[(capacity - 1) / 8] = static_cast<char>(expected[(capacity - 1) / 8] | (1 << ((capacity - 1) % 8)));
            ASSERT_EQ(block.bits(), expected) << pos << " " << num;
            CodUint32 ones = num + (pos + num < capacity ? 1 : 0);
            ASSERT_EQ(codCalcBitmapCardinality(block.writer()), ones) << pos << " " << num;
        }
    }
}

using BitmapWriterDeathTest = ::testing::Test;

TEST_F(BitmapWriterDeathTest, APositionAtOrPastTheCapacityEndsTheProcess)
{
    WriterBlock block(16);
    CodBitmapWriter* w = block.writer();
    codSetBitmap(w, 2);
    EXPECT_DEATH(codSetBitmap(w, 16),
                 HasFatalLine("oxi_bitmapwriter.cpp", "bitmap out of bound write pos: 16 bitWriter{ capacity: 16, cardinality: 1 }"));
    EXPECT_DEATH(codUnsetBitmap(w, 4000000000u),
                 HasFatalLine("oxi_bitmapwriter.cpp",
                              "bitmap out of bound write pos: -294967296 bitWriter{ capacity: 16, cardinality: 1 }"));
    // A range is checked before its first bit: the first position past the capacity is named.
    EXPECT_DEATH(codSetRangeBitmap(w, 10, 7),
                 HasFatalLine("oxi_bitmapwriter.cpp", "bitmap out of bound write pos: 16 bitWriter{ capacity: 16, cardinality: 1 }"));
    EXPECT_DEATH(codSetRangeBitmap(w, 20, 1),
                 HasFatalLine("oxi_bitmapwriter.cpp", "bitmap out of bound write pos: 20 bitWriter{ capacity: 16, cardinality: 1 }"));
    EXPECT_DEATH(codSetRangeBitmap(w, 8, 0xFFFFFFF9u),
                 HasFatalLine("oxi_bitmapwriter.cpp", "bitmap out of bound write pos: 16 bitWriter{ capacity: 16, cardinality: 1 }"));
    codSetRangeBitmap(w, 16, 0);
    EXPECT_DEATH(codSetBitmap(w, 16),
                 HasFatalLine("oxi_bitmapwriter.cpp", "bitmap out of bound write pos: 16 bitWriter{ capacity: 16, cardinality: -1 }"));
    WriterBlock empty(0);
    EXPECT_DEATH(codSetBitmap(empty.writer(), 0),
                 HasFatalLine("oxi_bitmapwriter.cpp", "bitmap out of bound write pos: 0 bitWriter{ capacity: 0, cardinality: 0 }"));
}

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The fatal-signal path of the black box, as the server has it: the store to address zero ends
// the child by SIGSEGV.
void dieBySegv()
{
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    signal(SIGSEGV, SIG_DFL);
}

class BitmapWriterBlackBoxTest : public DiagTest {};

// With a repository open, the message and the writer's bits up to the bad position are left in the
// crash folder; the range past the capacity wrote none of its bytes before the check stopped it.
TEST_F(BitmapWriterBlackBoxTest, TheCrashFolderHoldsTheMessageAndTheBits)
{
    WriterBlock block(20);
    CodBitmapWriter* w = block.writer();
    codSetBitmap(w, 0);
    codSetBitmap(w, 9);
    EXPECT_EXIT((dieBySegv(), codSetRangeBitmap(w, 2, 19)), ::testing::KilledBySignal(SIGSEGV), "");
    std::string folder = path_ + "/blackbox/20240305_140709";
    std::string panic = fileText(folder + "/panic.log");
    EXPECT_EQ(panic.rfind("dump info: bitmap out of bound write pos: 20 bitWriter{ capacity: 20, cardinality: 2 }\nat ", 0),
              0u)
        << panic;
    EXPECT_NE(panic.find("oxi_bitmapwriter.cpp:"), std::string::npos) << panic;
    EXPECT_EQ(fileText(folder + "/panic_1.dump"), std::string("\x01\x02\x00", 3));
}

}  // namespace
