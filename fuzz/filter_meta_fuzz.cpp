// Arbitrary block metadata (codec, storage type, dictionary type, scale, precision, up to 4096
// values) and scalars through filterVectorOpScalar with the test decoder: an error or a result,
// never a crash. The decoder always gives values of the width the claimed type has, as a real one
// does; the scalar has exactly its length in its own allocation, so a read past it shows.
//
// Input: codec, type, dictionary type, scale, precision, op, value count (2 bytes), fixed-bytes
// width, scalar length, then the scalar and the value bytes (repeated to fill the block).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "error/oxi_error_base.h"
#include "filter/oxi_filter.h"
#include "filter/oxi_filter_internal.h"
#include "support/filter_test_block.h"

namespace {

CodUint32 widthOf(CodUint32 type, CodUint32 fixedWidth)
{
    switch (type) {
        case TYPE_BOOL: return 1;
        case TYPE_NUMBER: return sizeof(ColPlainNumber);
        case TYPE_FIXED_BYTES: return fixedWidth;
        default: return filterNaturalWidth(type);  // 0: varying
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CodFilterOpProc ops = [] {
        CodFilterOpProc p{};
        filterInit(&p);
        return p;
    }();
    if (size < 10) {
        return 0;
    }
    const CodUint32 codec = data[0];
    const CodUint32 type = data[1];
    const CodUint32 dictType = data[2];
    const auto scale = static_cast<CodInt8>(data[3]);
    const CodUint8 precision = data[4];
    const CodUint32 op = data[5];
    const CodUint32 count = (data[6] | (data[7] << 8)) % 4097;
    const CodUint32 fixedWidth = 1 + data[8] % 32;
    CodUint32 scalarLen = data[9];
    data += 10;
    size -= 10;
    if (scalarLen > size) {
        scalarLen = static_cast<CodUint32>(size);
    }
    auto scalar = std::make_unique<CodUint8[]>(scalarLen);
    if (scalarLen > 0) {
        std::memcpy(scalar.get(), data, scalarLen);
    }
    data += scalarLen;
    size -= scalarLen;
    auto byteAt = [&](size_t i) -> CodUint8 { return size == 0 ? 0 : data[i % size]; };

    const CodUint32 width = widthOf(type, fixedWidth);
    std::unique_ptr<TestBlock> block;
    if (width != 0) {
        // Enough bytes for the values and for a one-bit-per-value bitmap of them.
        size_t bytes = std::max<size_t>(static_cast<size_t>(count) * width, (count + 63) / 64 * 8);
        std::vector<CodUint8> values(bytes);
        for (size_t i = 0; i < bytes; i++) {
            values[i] = byteAt(i);
        }
        block = std::make_unique<TestBlock>(static_cast<CosCodecType>(codec), static_cast<StorageDataType>(type),
                                            values.data(), static_cast<CodUint32>(bytes / width), width);
    } else {
        std::vector<std::string> values(count);
        size_t at = 0;
        for (auto& v : values) {
            v.resize(byteAt(at++) % 9);
            for (char& c : v) {
                c = static_cast<char>(byteAt(at++));
            }
        }
        block = std::make_unique<TestBlock>(static_cast<CosCodecType>(codec), static_cast<StorageDataType>(type),
                                            values);
    }
    block->setValueCount(count);
    block->setDictionaryType(dictType);
    block->meta().typeInfo.scale = scale;
    block->meta().typeInfo.precision = precision;
    std::vector<CodUint64> result(count / 64 + 1);
    CodResult rc = filterVectorOpScalar(&ops, static_cast<CodFilterOp>(op), block->vector(), scalar.get(),
                                        static_cast<CodInt32>(scalarLen), result.data());
    if (rc != COD_SUCCESS) {
        codCleanError();
    }
    return 0;
}
