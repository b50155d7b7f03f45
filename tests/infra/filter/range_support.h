// What the filter tests share: a stack allocator double over a bump buffer that counts its
// allocations and can refuse one, and the server's ranges built from byte strings.
#ifndef TESTS_INFRA_FILTER_RANGE_SUPPORT_H
#define TESTS_INFRA_FILTER_RANGE_SUPPORT_H

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_error_base.h"
#include "filter/oxi_filter_range.h"

class StackDouble {
public:
    StackDouble()
    {
        stack_.ctx = this;
        stack_.pfnAlloc = [](CodPointer ctx, CodUint32 size, CodChar** out) {
            return static_cast<StackDouble*>(ctx)->alloc(size, 1, out);
        };
        stack_.pfnAllocAlign = [](CodPointer ctx, CodUint32 size, CodUint32 alignment, CodChar** out) {
            return static_cast<StackDouble*>(ctx)->alloc(size, alignment, out);
        };
        stack_.pfnSave = [](CodPointer ctx) {
            auto* self = static_cast<StackDouble*>(ctx);
            self->saves++;
            return self->top_;
        };
        stack_.pfnRestore = [](CodPointer ctx, CodUint32 mark) {
            auto* self = static_cast<StackDouble*>(ctx);
            self->restores++;
            self->top_ = mark;
        };
    }

    CodStackAllocator* get() { return &stack_; }
    CodUint32 top() const { return top_; }
    void refuse() { refuse_ = true; }

    int allocations = 0;
    int saves = 0;
    int restores = 0;

private:
    CodResult alloc(CodUint32 size, CodUint32 alignment, CodChar** out)
    {
        allocations++;
        CodUint32 at = (top_ + alignment - 1) / alignment * alignment;
        if (refuse_ || at + size > sizeof(buffer_)) {
            COD_RAISE(ERR_CMM_OUT_OF_MEMORY, "stack exhausted");
            return COD_ERROR;
        }
        *out = reinterpret_cast<CodChar*>(buffer_) + at;
        // Stale bits from an earlier user must not leak into a result.
        std::memset(*out, 0xA5, size);
        top_ = at + size;
        return COD_SUCCESS;
    }

    CodStackAllocator stack_{};
    alignas(8) CodUint8 buffer_[1 << 16] = {};
    CodUint32 top_ = 0;
    bool refuse_ = false;
};

// One bound as a test writes it.
struct Bound {
    std::string bytes;
    bool closed = true;
    bool infinite = false;
    bool null = false;
};

inline Bound inf()
{
    return Bound{"", false, true};
}
inline Bound open(std::string bytes)
{
    return Bound{std::move(bytes), false, false};
}
inline Bound closed(std::string bytes)
{
    return Bound{std::move(bytes), true, false};
}

template <typename T>
std::string bytesOf(const T& v)
{
    return std::string(reinterpret_cast<const char*>(&v), sizeof(T));
}

// A number bound in its value form: the magnitude's words, the scale and the sign.
inline std::string plainNumber(CodUint64 magnitude, CodInt16 scale, bool negative = false, CodUint64 high = 0)
{
    ColPlainNumber n{};
    n.intVal.item64[0] = magnitude;
    n.intVal.item64[1] = high;
    n.scale = scale;
    n.negative = negative ? 1 : 0;
    return bytesOf(n);
}

// The server's own ranges and their bound bytes: freed (and scribbled over) when the object goes.
class ServerRanges {
public:
    ServerRanges() = default;
    ServerRanges(const ServerRanges&) = delete;
    ServerRanges& operator=(const ServerRanges&) = delete;
    ~ServerRanges()
    {
        for (CodFilterRange* r : list) {
            std::free(r);
        }
    }

    CodFilterRange* add(CodRangeType type, const std::vector<Bound>& bounds)
    {
        auto* r = static_cast<CodFilterRange*>(std::calloc(1, sizeof(CodFilterRange) + bounds.size() * sizeof(CodRangeValue)));
        r->type = type;
        r->count = static_cast<CodUint32>(bounds.size());
        for (size_t i = 0; i < bounds.size(); i++) {
            bytes_.push_back(bounds[i].bytes);
            r->values[i].value = reinterpret_cast<CodUint8*>(bytes_.back().data());
            r->values[i].length = static_cast<CodUint32>(bounds[i].bytes.size());
            r->values[i].closed = bounds[i].closed;
            r->values[i].infinite = bounds[i].infinite;
            r->values[i].null = bounds[i].null;
        }
        list.push_back(r);
        return r;
    }
    CodFilterRange* point(const std::string& v) { return add(COS_RANGE_POINT, {{v}}); }
    CodFilterRange* section(const Bound& l, const Bound& r) { return add(COS_RANGE_SECTION, {l, r}); }
    CodFilterRange* section(const std::string& l, const std::string& r) { return add(COS_RANGE_SECTION, {{l}, {r}}); }
    void scribble()
    {
        for (auto& b : bytes_) {
            std::memset(b.data(), 0x5a, b.size());
        }
    }

    std::vector<CodFilterRange*> list;

private:
    std::deque<std::string> bytes_;
};

// The indexes of the set bits among the first n.
inline std::vector<CodUint32> setBits(const CodUint64* words, CodUint32 n)
{
    std::vector<CodUint32> out;
    for (CodUint32 i = 0; i < n; i++) {
        if (((words[i / 64] >> (i % 64)) & 1) != 0) {
            out.push_back(i);
        }
    }
    return out;
}

#endif  // TESTS_INFRA_FILTER_RANGE_SUPPORT_H
