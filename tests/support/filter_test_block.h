// A column block as the server would hand it to the filters (for the filter tests, fuzz target and
// benchmark): the stored metadata, a decoder that copies a typed array into the decode result and
// counts its calls, and a configurable dictionary value type. The vector points into the block.
// The encoded bytes the fast kernels read in place come through getSliceRawPtr (the extent) plus
// blockOffset, and a NUMBER-codec block's encoded length through numberEncodeLen; a CODEC_NUMBER
// block of fixed-scale numbers gets its encoded form from number_block.h, a BIT_RLE_HYBRID block
// of unsigned 32-bit values its runs from rle_block.h.
#ifndef TESTS_SUPPORT_FILTER_TEST_BLOCK_H
#define TESTS_SUPPORT_FILTER_TEST_BLOCK_H

#include <cstring>
#include <string>
#include <vector>

#include "filter/oxi_filter.h"
#include "support/number_block.h"
#include "support/rle_block.h"

class TestBlock {
public:
    TestBlock(const TestBlock&) = delete;
    TestBlock& operator=(const TestBlock&) = delete;

    // count values of width bytes each, stored back to back.
    TestBlock(CosCodecType codec, StorageDataType type, const void* values, CodUint32 count, CodUint32 width)
        : data_(static_cast<const CodUint8*>(values), static_cast<const CodUint8*>(values) + count * width)
    {
        init(codec, type, count, width);
    }

    template <typename T>
    TestBlock(CosCodecType codec, StorageDataType type, const std::vector<T>& values)
        : TestBlock(codec, type, values.data(), static_cast<CodUint32>(values.size()), sizeof(T))
    {
    }

    // Values of varying width.
    TestBlock(CosCodecType codec, StorageDataType type, const std::vector<std::string>& values)
    {
        offsets_.push_back(0);
        for (const auto& v : values) {
            data_.insert(data_.end(), v.begin(), v.end());
            offsets_.push_back(static_cast<CodUint32>(data_.size()));
        }
        init(codec, type, static_cast<CodUint32>(values.size()), 0);
    }

    // Booleans as the decoder gives them: one bit per value in 64-bit words.
    static std::vector<CodUint64> boolWords(const std::vector<bool>& values)
    {
        std::vector<CodUint64> words((values.size() + 63) / 64);
        for (size_t i = 0; i < values.size(); i++) {
            if (values[i]) {
                words[i / 64] |= 1ULL << (i % 64);
            }
        }
        return words;
    }

    CodFilterVector* vector() { return &vector_; }
    CosCodecMeta& meta() { return stored_.meta; }

    // The encoded block: at blockOffset of an extent of its own, encodeSize its length.
    void setEncoded(const std::vector<CodUint8>& bytes, CodUint32 numberEncodeLen, CodUint32 blockOffset = 0)
    {
        extent_.assign(blockOffset, 0xEE);
        extent_.insert(extent_.end(), bytes.begin(), bytes.end());
        extent_.push_back(0);  // a valid pointer even for an empty block
        setRawBlock(extent_.data(), blockOffset, static_cast<CodUint32>(bytes.size()));
        stored_.numberEncodeLen = numberEncodeLen;
    }
    // An encoded block in the caller's memory (an unreadable page after it, say).
    void setRawBlock(CodUint8* extent, CodUint32 blockOffset, CodUint32 encodeSize)
    {
        vector_.extentData = reinterpret_cast<CosMemSlice*>(extent);
        vector_.blockOffset = blockOffset;
        stored_.meta.encodeSize = encodeSize;
    }
    void setNumberEncodeLen(CodUint32 w) { stored_.numberEncodeLen = w; }
    int numberEncodeLenCalls() const { return stored_.encodeLenCalls; }
    int decodeCalls() const { return decodeCalls_; }
    void setDictionaryType(CodUint32 type) { dictType_ = type; }
    // The type the decoder writes into its result (the stored type by default).
    void setDecodedType(StorageDataType type) { decodedType_ = type; }
    void setValueCount(CodUint32 count) { stored_.meta.valueCount = count; }
    void failDecode() { failDecode_ = true; }
    StorageDataType lastDecodeType() const { return lastDecodeType_; }

private:
    // The server's metadata with what its numberEncodeLen would derive from it.
    struct StoredMeta {
        CosCodecMeta meta;
        CodUint32 numberEncodeLen;
        int encodeLenCalls;
    };

    void init(CosCodecType codec, StorageDataType type, CodUint32 count, CodUint32 width)
    {
        CosCodecMeta& meta = stored_.meta;
        meta.typeInfo.codecType = codec;
        meta.typeInfo.dataType = type;
        meta.typeInfo.bytesPerValue = width;
        meta.valueCount = count;
        decodedType_ = type;
        vector_.aux = this;
        vector_.meta = &meta;
        vector_.decodeContext.decodeBlock = decode;
        vector_.decodeContext.getDictionaryDataType = dictionaryType;
        vector_.decodeContext.numberEncodeLen = encodeLen;
        vector_.decodeContext.getSliceRawPtr = sliceRawPtr;
        if (codec == CODEC_NUMBER && (type == TYPE_NUMBER32 || type == TYPE_NUMBER64 || type == TYPE_NUMBER128) &&
            (width == 4 || width == 8 || width == 16)) {
            encodeFixedScale(count, width);
        }
        if (codec == CODEC_BIT_RLE_HYBRID && type == TYPE_UINT32 && width == 4) {
            std::vector<uint32_t> values(count);
            if (count > 0) {
                std::memcpy(values.data(), data_.data(), static_cast<size_t>(count) * 4);
            }
            setEncoded(encodeRleBlock(values), 0);
        }
        if (data_.empty()) {
            data_.push_back(0);  // a valid pointer even for an empty block
        }
    }

    // Scaled integers as sign and magnitude, at the narrowest encoded length that holds them all.
    void encodeFixedScale(CodUint32 count, CodUint32 width)
    {
        std::vector<NumberValue> values(count);
        unsigned __int128 widest = 0;
        for (CodUint32 i = 0; i < count; i++) {
            __int128 v = 0;
            const CodUint8* p = data_.data() + static_cast<size_t>(i) * width;
            if (width == 4) {
                CodInt32 x;
                std::memcpy(&x, p, 4);
                v = x;
            } else if (width == 8) {
                CodInt64 x;
                std::memcpy(&x, p, 8);
                v = x;
            } else {
                std::memcpy(&v, p, 16);
            }
            const unsigned __int128 m = v < 0 ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
            values[i].low = static_cast<CodUint64>(m);
            values[i].high = static_cast<CodUint64>(m >> 64);
            values[i].negative = v < 0;
            widest = m > widest ? m : widest;
        }
        CodUint32 need = 1;
        while (need < 16 && (widest >> (8 * need)) != 0) {
            need++;
        }
        const CodUint32 served[] = {1, 2, 3, 4, 6, 8, 9, 10, 11, 12, 14, 16};
        CodUint32 w = 16;
        for (CodUint32 s : served) {
            if (s >= need) {
                w = s;
                break;
            }
        }
        setEncoded(encodeNumberBlock(values, w), w);
    }

    static CodUint32 encodeLen(CosCodecMeta* meta)
    {
        auto* stored = reinterpret_cast<StoredMeta*>(meta);
        stored->encodeLenCalls++;
        return stored->numberEncodeLen;
    }

    static CodUint8* sliceRawPtr(CosMemSlice* slice) { return reinterpret_cast<CodUint8*>(slice); }

    static CodResult decode(CodStackAllocator*, CodPointer, CodPointer aux, CosDecodeAssist* assist, CodBool,
                            StorageDataType dataType, CosDecodeResult* result)
    {
        auto* self = static_cast<TestBlock*>(aux);
        self->decodeCalls_++;
        self->lastDecodeType_ = dataType;
        if (self->failDecode_ || assist->meta != &self->stored_.meta) {
            return -1;
        }
        result->meta = self->stored_.meta;
        result->meta.typeInfo.dataType = self->decodedType_;
        result->vector.data = self->data_.data();
        result->vector.offsets = self->offsets_.empty() ? nullptr : self->offsets_.data();
        return 0;
    }

    static CodUint32 dictionaryType(CodPointer aux) { return static_cast<TestBlock*>(aux)->dictType_; }

    std::vector<CodUint8> data_;
    std::vector<CodUint32> offsets_;
    std::vector<CodUint8> extent_;
    StoredMeta stored_{};
    CodFilterVector vector_{};
    CodUint32 dictType_ = TYPE_INT32;
    StorageDataType decodedType_ = TYPE_BOOL;
    StorageDataType lastDecodeType_ = TYPE_BUTT;
    int decodeCalls_ = 0;
    bool failDecode_ = false;
};

// The result bit of an operator for a value that compares as c (-1, 0 or 1) with the scalar.
inline bool expectedBit(int op, int c)
{
    switch (op) {
        case FILTER_OP_LT: return c < 0;
        case FILTER_OP_LE: return c <= 0;
        case FILTER_OP_EQ: return c == 0;
        case FILTER_OP_GT: return c > 0;
        default: return c >= 0;
    }
}

// The result bits of the first n values.
inline std::vector<bool> resultBits(const std::vector<CodUint64>& words, CodUint32 n)
{
    std::vector<bool> bits(n);
    for (CodUint32 i = 0; i < n; i++) {
        bits[i] = ((words[i / 64] >> (i % 64)) & 1) != 0;
    }
    return bits;
}

#endif  // TESTS_SUPPORT_FILTER_TEST_BLOCK_H
