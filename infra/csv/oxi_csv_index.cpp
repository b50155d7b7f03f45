/*
 * oxi_csv_index.cpp
 *    The pool of block indexes and the tags that tie them to blocks.
 */
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "csv/oxi_csv_index_internal.h"
#include "csv/oxi_csv_scan_internal.h"

namespace csv {

enum class SlotState : CodUint8 { Free, Filling, Ready, Held };

struct IndexSlot {
    std::unique_ptr<CodUint64[]> masks;
    CodUint32 capacity = 0;  // words
    CodUint32 span = 0;      // the block size it is filled for
    CodUint32 id = 0;
    SlotState state = SlotState::Free;
    CodUint64 generation = 0;  // bumped whenever the slot changes hands, so old tags stop matching
    CodUint64 readyOrder = 0;
    // The block as it stood when the index was published.
    const CsvBlockHead* block = nullptr;
    CodUint64 offset = 0;
    CodUint32 size = 0;
    CodUint32 dataOffset = 0;
    CodUint16 ctrlId = 0;
    CodUint64 sample = 0;
};

namespace {

// Enough for every block in flight of a loader with many reader threads; a full pool only costs
// cursors the index of blocks it had to reclaim.
constexpr CodUint32 kMaxSlots = 256;

IndexTag readTag(const CsvBlockHead* block)
{
    IndexTag tag;
    memcpy(&tag, block->unused, sizeof(tag));
    return tag;
}

void writeTag(CsvBlockHead* block, const IndexTag& tag)
{
    memcpy(block->unused, &tag, sizeof(tag));
}

void clearTag(CsvBlockHead* block)
{
    memset(block->unused, 0, sizeof(IndexTag));
}

// Words from across the block's data: a host that refills a block with the same place and size
// (a stream block, say) still gives other bytes somewhere among them.
CodUint64 sampleOf(const CsvBlockHead* block)
{
    const CodChar* data = csvBlockData(const_cast<CsvBlockHead*>(block));
    CodUint32 size = block->size;
    if (size < 8) {
        CodUint64 v = 0;
        memcpy(&v, data, size);
        return v;
    }
    CodUint64 h = size;
    for (CodUint32 i = 0; i <= 16; i++) {
        CodUint64 w;
        memcpy(&w, data + (CodUint64)(size - 8) * i / 16, 8);
        h = (h ^ w) * 0x9E3779B97F4A7C15ULL;
        h ^= h >> 29;
    }
    return h;
}

bool sameBlock(const IndexSlot* s, const CsvBlockHead* block)
{
    return s->block == block && s->offset == block->offset && s->size == block->size &&
           s->dataOffset == block->dataOffset && s->ctrlId == block->ctrlId && s->sample == sampleOf(block);
}

struct Pool {
    std::mutex mu;
    std::vector<std::unique_ptr<IndexSlot>> slots;
    CodUint64 readyCount = 0;

    // A slot to fill: a free one, a new one, or the ready one whose block waited longest.
    IndexSlot* take()
    {
        IndexSlot* oldest = nullptr;
        for (auto& s : slots) {
            if (s->state == SlotState::Free) {
                return s.get();
            }
            if (s->state == SlotState::Ready && (oldest == nullptr || s->readyOrder < oldest->readyOrder)) {
                oldest = s.get();
            }
        }
        if (slots.size() < kMaxSlots) {
            auto* s = new (std::nothrow) IndexSlot;
            if (s != nullptr) {
                s->id = (CodUint32)slots.size();
                slots.emplace_back(s);
                return s;
            }
        }
        return oldest;
    }
};

// Never destroyed: cursors of detached threads may still give slots back at exit.
Pool& pool()
{
    static Pool* p = new Pool;
    return *p;
}

}  // namespace

namespace {

std::atomic<bool> gUseIndex{true};

}  // namespace

IndexSlot* acquireBlockIndex(CodUint32 size)
{
    if (!gUseIndex.load(std::memory_order_relaxed)) {
        return nullptr;
    }
    CodUint32 words = indexAllocWords(size);
    Pool& p = pool();
    IndexSlot* s;
    {
        std::lock_guard<std::mutex> lock(p.mu);
        s = p.take();
        if (s == nullptr) {
            return nullptr;
        }
        s->state = SlotState::Filling;
        s->generation++;
    }
    s->span = size;
    if (s->capacity < words) {
        s->masks.reset(new (std::nothrow) CodUint64[words]);
        s->capacity = s->masks != nullptr ? words : 0;
        if (s->masks == nullptr) {
            dropBlockIndex(s);
            return nullptr;
        }
    }
    return s;
}

CodUint64* indexMasks(IndexSlot* slot)
{
    return slot->masks.get();
}

void publishBlockIndex(IndexSlot* slot, CsvBlockHead* block)
{
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mu);
    slot->block = block;
    slot->offset = block->offset;
    slot->size = block->size;
    slot->dataOffset = block->dataOffset;
    slot->ctrlId = block->ctrlId;
    slot->sample = sampleOf(block);
    slot->readyOrder = ++p.readyCount;
    slot->state = SlotState::Ready;
    writeTag(block, IndexTag{kIndexTagMagic, slot->generation, slot->id, 0, nullptr, nullptr});
}

void dropBlockIndex(IndexSlot* slot)
{
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mu);
    slot->state = SlotState::Free;
    slot->generation++;
}

bool pinBlockIndex(CsvBlockHead* block)
{
    IndexTag tag = readTag(block);
    if (tag.magic != kIndexTagMagic) {
        return false;
    }
    Pool& p = pool();
    {
        std::lock_guard<std::mutex> lock(p.mu);
        IndexSlot* s = tag.slot < p.slots.size() ? p.slots[tag.slot].get() : nullptr;
        if (s != nullptr && s->state == SlotState::Ready && s->generation == tag.generation && tag.masks == nullptr) {
            if (sameBlock(s, block)) {
                s->state = SlotState::Held;
                tag.masks = s->masks.get();
                tag.breaks = indexBreaks(tag.masks, s->span);
                tag.size = s->size;
                writeTag(block, tag);
                return true;
            }
            // The block was filled again since: its index can serve nobody.
            s->state = SlotState::Free;
            s->generation++;
        }
    }
    clearTag(block);
    return false;
}

void releaseBlockIndex(CsvBlockHead* block)
{
    IndexTag tag = readTag(block);
    if (tag.magic != kIndexTagMagic) {
        return;
    }
    Pool& p = pool();
    {
        std::lock_guard<std::mutex> lock(p.mu);
        IndexSlot* s = tag.slot < p.slots.size() ? p.slots[tag.slot].get() : nullptr;
        SlotState expected = tag.masks != nullptr ? SlotState::Held : SlotState::Ready;
        if (s != nullptr && s->state == expected && s->generation == tag.generation && s->block == block) {
            s->state = SlotState::Free;
            s->generation++;
        }
    }
    clearTag(block);
}

bool indexWholeBlock(CsvBlockHead* block, CodChar sep, CodChar encl)
{
    releaseBlockIndex(block);
    IndexSlot* slot = acquireBlockIndex(block->size);
    if (slot == nullptr) {
        return false;
    }
    (void)gIndexPlain.load(std::memory_order_relaxed)(csvBlockData(block), block->dataOffset, block->size, sep, encl,
                                                      indexMasks(slot));
    publishBlockIndex(slot, block);
    return true;
}

void useBlockIndex(bool use)
{
    gUseIndex.store(use, std::memory_order_relaxed);
}

CodUint32 blockIndexesInUse()
{
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mu);
    CodUint32 n = 0;
    for (auto& s : p.slots) {
        n += s->state != SlotState::Free ? 1 : 0;
    }
    return n;
}

}  // namespace csv
