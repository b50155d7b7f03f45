// A column block as the server would hand it to the filters (for the filter tests, fuzz target and
// benchmark): the stored metadata, a decoder that copies a typed array into the decode result and
// counts its calls, and a configurable dictionary value type. The vector points into the block.
#ifndef TESTS_SUPPORT_FILTER_TEST_BLOCK_H
#define TESTS_SUPPORT_FILTER_TEST_BLOCK_H

#include <cstring>
#include <string>
#include <vector>

#include "filter/oxi_filter.h"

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
    CosCodecMeta& meta() { return meta_; }
    int decodeCalls() const { return decodeCalls_; }
    void setDictionaryType(CodUint32 type) { dictType_ = type; }
    // The type the decoder writes into its result (the stored type by default).
    void setDecodedType(StorageDataType type) { decodedType_ = type; }
    void setValueCount(CodUint32 count) { meta_.valueCount = count; }
    void failDecode() { failDecode_ = true; }
    StorageDataType lastDecodeType() const { return lastDecodeType_; }

private:
    void init(CosCodecType codec, StorageDataType type, CodUint32 count, CodUint32 width)
    {
        meta_.typeInfo.codecType = codec;
        meta_.typeInfo.dataType = type;
        meta_.typeInfo.bytesPerValue = width;
        meta_.valueCount = count;
        decodedType_ = type;
        vector_.aux = this;
        vector_.meta = &meta_;
        vector_.decodeContext.decodeBlock = decode;
        vector_.decodeContext.getDictionaryDataType = dictionaryType;
        if (data_.empty()) {
            data_.push_back(0);  // a valid pointer even for an empty block
        }
    }

    static CodResult decode(CodStackAllocator*, CodPointer, CodPointer aux, CosDecodeAssist* assist, CodBool,
                            StorageDataType dataType, CosDecodeResult* result)
    {
        auto* self = static_cast<TestBlock*>(aux);
        self->decodeCalls_++;
        self->lastDecodeType_ = dataType;
        if (self->failDecode_ || assist->meta != &self->meta_) {
            return -1;
        }
        result->meta = self->meta_;
        result->meta.typeInfo.dataType = self->decodedType_;
        result->vector.data = self->data_.data();
        result->vector.offsets = self->offsets_.empty() ? nullptr : self->offsets_.data();
        return 0;
    }

    static CodUint32 dictionaryType(CodPointer aux) { return static_cast<TestBlock*>(aux)->dictType_; }

    std::vector<CodUint8> data_;
    std::vector<CodUint32> offsets_;
    CosCodecMeta meta_{};
    CodFilterVector vector_{};
    CodUint32 dictType_ = TYPE_INT32;
    StorageDataType decodedType_ = TYPE_BOOL;
    StorageDataType lastDecodeType_ = TYPE_BUTT;
    int decodeCalls_ = 0;
    bool failDecode_ = false;
};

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
