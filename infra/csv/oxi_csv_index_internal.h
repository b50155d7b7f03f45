/*
 * oxi_csv_index_internal.h
 *    The structural index of a block: one bit per data byte that is the separator, a line feed, a
 *    carriage return or the enclosure, written by the pass that cuts the block and read by the
 *    cursor, so that each block's bytes are classified once. Internal to infra/csv.
 *
 * The index lives beside the block, in a pool shared by all threads: the reader fills one and
 * ties it to the block through a tag in the head's spare bytes; the cursor that attaches the block
 * holds it while it splits the block's lines and gives it back at the block's end. The tag names
 * the pool slot, its generation and the block's place and size, so a block reused by the host, or
 * an index reclaimed because its block never reached a cursor, is never mistaken for a match: the
 * cursor then builds the index itself.
 */
#ifndef OXI_CSV_INDEX_INTERNAL_H
#define OXI_CSV_INDEX_INTERNAL_H

#include <cstring>

#include "csv/oxi_csv.h"

namespace csv {

struct IndexSlot;

// Words of masks for a block of size bytes; the word after them is all ones, so that a search
// for the next marked byte needs no bound.
inline CodUint32 indexWords(CodUint32 size)
{
    return (CodUint32)(((CodUint64)size + 63) / 64);
}

/*
 * An index is two arrays of indexWords(size) + 1 words, each ending in a word of all ones: the
 * marks, then the breaks. A break is a line feed, a carriage return, an enclosure, or a field start
 * a plain line cannot have (right after a separator: another separator, a blank, or any byte at or
 * below the space). From a line's start to its first break, a line that starts with an ordinary
 * byte and whose first break is its line feed holds only plain fields, split at the marks.
 */
inline CodUint32 indexAllocWords(CodUint32 size)
{
    return 2 * (indexWords(size) + 1);
}
inline CodUint64* indexBreaks(CodUint64* masks, CodUint32 size)
{
    return masks + indexWords(size) + 1;
}
inline const CodUint64* indexBreaks(const CodUint64* masks, CodUint32 size)
{
    return masks + indexWords(size) + 1;
}

// A free index with room for a block of size bytes, held by the caller; nullptr when the pool has
// none to give (every slot held) or memory runs out. It is filled for that size (its breaks lie
// where indexBreaks puts them for it), even if the block is cut shorter before it is published.
IndexSlot* acquireBlockIndex(CodUint32 size);
// Where the masks of an acquired index go.
CodUint64* indexMasks(IndexSlot* slot);
// Ties a filled index to the block as it now stands (place, size) and makes it ready for a cursor.
void publishBlockIndex(IndexSlot* slot, CsvBlockHead* block);
// Gives back an acquired index that was not published.
void dropBlockIndex(IndexSlot* slot);

// Takes the index published for the block and holds it for the calling cursor; false when the
// block carries no valid one. The masks are then found through pinnedMasks.
bool pinBlockIndex(CsvBlockHead* block);
// Kept in the head's spare bytes. masks and size are set while a cursor holds the index.
struct IndexTag {
    CodUint64 magic;
    CodUint64 generation;
    CodUint32 slot;
    CodUint32 size;
    const CodUint64* masks;
    const CodUint64* breaks;
};
static_assert(sizeof(IndexTag) <= sizeof(CsvBlockHead::unused), "the tag fits the head's spare bytes");
constexpr CodUint64 kIndexTagMagic = 0x58444e4956534321ULL;

// The masks the block's cursor holds, covering data[0, *size), and their breaks; nullptr when it
// holds none.
inline const CodUint64* pinnedMasks(const CsvBlockHead* block, CodUint32* size, const CodUint64** breaks)
{
    IndexTag tag;
    memcpy(&tag, block->unused, sizeof(tag));
    if (tag.magic != kIndexTagMagic || tag.masks == nullptr) {
        return nullptr;
    }
    *size = tag.size;
    *breaks = tag.breaks;
    return tag.masks;
}
// Gives back the index held for the block, or a published one nobody will read (an aborted
// source's block); nothing when the block has neither.
void releaseBlockIndex(CsvBlockHead* block);

// Indexes the block's useful bytes as they stand and publishes the index; false when the pool
// gives none. A block whose cut did not index it (the last of a file, a stream's).
bool indexWholeBlock(CsvBlockHead* block, CodChar sep, CodChar encl);

// The pool's slots in use (held, filling or ready). For tests.
CodUint32 blockIndexesInUse();
// With false, no index is handed out, so that readers and cursors search the bytes themselves.
// For tests and benchmarks that compare both ways; not while other threads read.
void useBlockIndex(bool use);

}  // namespace csv

#endif /* OXI_CSV_INDEX_INTERNAL_H */
