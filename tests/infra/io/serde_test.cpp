// Serialisation files: the body, metadata and 16-byte tail written by the serializer, the
// deserializer's one or two tail reads, and its refusal of files outside the format.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "infra/error_fixture.h"
#include "infra/temp_dir.h"
#include "io/oxi_serde.h"

namespace {

// The system heap with a record of every size handed out and how many blocks are still out.
struct CountingAllocator {
    // The context is this object, so the callbacks find their counters through it when the code
    // under test is given only &api. It is set at construction: a copy would go on counting in the
    // original.
    CodMemAllocator api;
    // Grows with each block handed out and isn't reduced by release, so tests that compare it
    // clear it first or start from a new fixture.
    std::vector<CodUint32> sizes;
    // Back at 0 once everything handed out has been returned.
    int live = 0;
    int fill = -1;  // when set, new blocks are filled with this byte
    // Makes alloc fail with a recorded error before anything is counted.
    bool refuse = false;

    CountingAllocator() : api{this, alloc, release} {}

    // Reports the block through out and success by the return value. A refused or failed request
    // changes neither sizes nor live.
    static CodResult alloc(CodPointer owner, CodUint32 size, CodPointer* out)
    {
        auto* self = static_cast<CountingAllocator*>(owner);
        if (self->refuse) {
            COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", (long)size, "test");
            return -1;
        }
        if (codSysAlloc(size, out) != 0) {
            return -1;
        }
        if (self->fill >= 0) {
            memset(*out, self->fill, size);
        }
        self->sizes.push_back(size);
        ++self->live;
        return 0;
    }
    static void release(CodPointer owner, CodPointer ptr)
    {
        --static_cast<CountingAllocator*>(owner)->live;
        codSysFree(ptr);
    }
};

// Opens in binary mode, so the bytes come back unchanged. A file that can't be opened gives an
// empty string.
std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Encodes a value the way the tail stores it, as 8 bytes with the lowest first: 0x0102 gives 02 01
// and six zeros.
std::string u64(CodUint64 v)
{
    std::string out;
    for (int i = 0; i < 8; ++i) {
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    return out;
}

class SerdeTest : public CleanErrorTest {
protected:
    // Writes a container and returns the bytes reported written.
    CodUint64 write(const std::string& path, const std::string& body, const std::string& meta, CodUint64 items,
                    bool ignoreData = false)
    {
        CodSerializer s;
        CodUint8* block = nullptr;
        // The metadata size is fixed here, before any body is written. The caller fills the
        // returned block afterwards; with no metadata there is no block.
        EXPECT_EQ(codOpenSerializer(&s, &writerAlloc.api, path.c_str(), meta.size(), &block), 0)
            << codGetLastErrorMsg();
        if (meta.empty()) {
            EXPECT_EQ(block, nullptr);
        } else {
            memcpy(block, meta.data(), meta.size());
        }
        // Set before the close, which writes the tail holding the count.
        s.meta.itemCount = items;
        // Splits the body into several writes: 100000 bytes go out as fourteen of 7000 and one of
        // 2000, so appending is tested as well.
        for (size_t at = 0; at < body.size(); at += 7000) {
            size_t n = std::min<size_t>(7000, body.size() - at);
            EXPECT_EQ(codSerializerWriteFile(&s, reinterpret_cast<const CodUint8*>(body.data() + at), n), 0);
        }
        CodSerializerCloseFlag flag = {};
        flag.ignoreData = ignoreData ? 1 : 0;
        // Starts at a value no caller expects, so a reported 0 is known to have been stored by the
        // close.
        CodUint64 written = 99;
        EXPECT_EQ(codCloseSerializer(&s, flag, &written), 0);
        EXPECT_EQ(s.fileWriter.handle, -1);
        if (block != nullptr) {
            writerAlloc.api.pfnFree(writerAlloc.api.ctx, block);  // the block stays the owner's
        }
        return written;
    }

    // Reads a container back: its metadata and body.
    void readBack(const std::string& path, std::string* meta, CodUint64* items, std::string* body)
    {
        CodDeserializer d;
        CodSerdeMeta* m = nullptr;
        ASSERT_EQ(codOpenDeserializer(&d, &readerAlloc.api, path.c_str(), &m), 0) << codGetLastErrorMsg();
        // The result points into d, so it and its buffer are valid only until the deserializer is
        // closed; the metadata is copied out before that.
        ASSERT_EQ(m, &d.metadata);
        *meta = m->buff == nullptr ? std::string() : std::string(reinterpret_cast<char*>(m->buff), m->size);
        EXPECT_EQ(m->buff == nullptr, m->size == 0);
        *items = m->itemCount;
        // The body ends where the metadata starts: a 23-byte file with 4 bytes of metadata gives
        // 23 - 16 - 4 = 3.
        CodUint64 end = d.totalSize - COD_SERDE_TAIL_SIZE - m->size;
        body->clear();
        CodUint8 buf[4096];
        while (d.offset < end) {
            CodUint64 n = 0;
            ASSERT_EQ(codDeserializerReadFile(&d, buf, std::min<CodUint64>(sizeof(buf), end - d.offset), &n), 0);
            // A read of nothing before the end would otherwise repeat the loop forever.
            ASSERT_GT(n, 0u);
            body->append(reinterpret_cast<char*>(buf), n);
        }
        // Saved before the close, for tests that check how much the tail read took in.
        lastBufferSize = d.metaBufferSize;
        codCloseDeserializer(&d);
        EXPECT_EQ(readerAlloc.live, 0);
    }

    TempDir dir;
    CountingAllocator writerAlloc;
    CountingAllocator readerAlloc;
    CodUint64 lastBufferSize = 0;
};

TEST_F(SerdeTest, EmptyBodyAndMetadataMakeASixteenByteFile)
{
    std::string path = dir / "empty";
    EXPECT_EQ(write(path, "", "", 5), 16u);
    // The tail alone: metadata size 0, then count 5, each in 8 bytes. The explicit length is
    // needed because the text contains zero bytes.
    EXPECT_EQ(readAll(path), std::string("\0\0\0\0\0\0\0\0\x05\0\0\0\0\0\0\0", 16));
    EXPECT_TRUE(writerAlloc.sizes.empty());
    std::string meta, body;
    CodUint64 items = 0;
    readBack(path, &meta, &items, &body);
    EXPECT_EQ(meta, "");
    EXPECT_EQ(items, 5u);
    EXPECT_EQ(body, "");
    // The buffer is as small as the file, not a full 64 KiB.
    EXPECT_EQ(lastBufferSize, 16u);
}

TEST_F(SerdeTest, BodyMetadataSizeAndCountInThatOrder)
{
    std::string path = dir / "small";
    writerAlloc.fill = 0xAA;  // the metadata block is handed out zeroed
    CodSerializer s;
    CodUint8* block = nullptr;
    ASSERT_EQ(codOpenSerializer(&s, &writerAlloc.api, path.c_str(), 4, &block), 0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 4), std::string(4, '\0'));
    EXPECT_EQ(s.meta.size, 4u);
    EXPECT_EQ(s.meta.buff, block);
    memcpy(block, "MeTa", 4);
    // The count needs two different bytes, so the expected file below also fixes the byte order.
    s.meta.itemCount = 0x0102;
    ASSERT_EQ(codSerializerWriteFile(&s, reinterpret_cast<const CodUint8*>("abc"), 3), 0);
    CodUint64 written = 0;
    ASSERT_EQ(codCloseSerializer(&s, CodSerializerCloseFlag{}, &written), 0);
    // 3 body bytes, 4 of metadata and 16 of tail.
    EXPECT_EQ(written, 23u);
    EXPECT_EQ(readAll(path), std::string("abcMeTa\x04\0\0\0\0\0\0\0\x02\x01\0\0\0\0\0\0", 23));
    writerAlloc.api.pfnFree(writerAlloc.api.ctx, block);

    std::string meta, body;
    CodUint64 items = 0;
    readBack(path, &meta, &items, &body);
    EXPECT_EQ(meta, "MeTa");
    EXPECT_EQ(items, 0x0102u);
    EXPECT_EQ(body, "abc");
    // A file below 64 KiB is read whole in one go, so a single block holds metadata and tail.
    EXPECT_EQ(readerAlloc.sizes, std::vector<CodUint32>({23}));
}

// Reads asking for more than is left stop at the end of the body: the metadata and the tail are
// never handed out as body bytes, and a read at the end gives nothing.
TEST_F(SerdeTest, ReadsStopAtTheEndOfTheBody)
{
    // The requests exceed the body in each case but the last, where 5000 bytes come as 4096, then
    // 904, then nothing.
    struct Case {
        std::string body;
        std::string meta;
        CodUint64 ask;
    };
    const Case cases[] = {
        {"abc", "MeTa", 100}, {"abc", "", 100}, {"", "MeTa", 100}, {"", "", 1}, {std::string(5000, 'b'), "m", 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.size());
        std::string path = dir / "body";
        write(path, c.body, c.meta, 1);
        CodDeserializer d;
        ASSERT_EQ(codOpenDeserializer(&d, &readerAlloc.api, path.c_str(), nullptr), 0) << codGetLastErrorMsg();
        std::string body;
        std::vector<CodUint8> buf(c.ask);
        // The limit ends the loop if a reader never reports 0; the comparisons after it then fail.
        for (int reads = 0; reads < 100; reads++) {
            // Preset so that a read which left n alone would not pass for the end of the body.
            CodUint64 n = 99;
            ASSERT_EQ(codDeserializerReadFile(&d, buf.data(), c.ask, &n), 0);
            if (n == 0) {
                break;
            }
            body.append(reinterpret_cast<char*>(buf.data()), n);
        }
        EXPECT_EQ(body, c.body);
        EXPECT_EQ(d.offset, c.body.size());
        codCloseDeserializer(&d);
    }
}

TEST_F(SerdeTest, IgnoreDataLeavesOnlyTheBody)
{
    std::string path = dir / "ignored";
    // The 9 body bytes are already in the file when the close skips the metadata and the tail, and
    // the reported size is 0. Such a file has no tail and can't be opened as a container.
    EXPECT_EQ(write(path, "body only", "meta", 9, true), 0u);
    EXPECT_EQ(readAll(path), "body only");
}

TEST_F(SerdeTest, LargeFilesTakeOneOrTwoTailReads)
{
    std::string body(100000, '\0');
    for (size_t i = 0; i < body.size(); ++i) {
        // The values differ from byte to byte and from the metadata's pattern, so a shifted or
        // mixed-up piece shows.
        body[i] = static_cast<char>(i * 7 + 3);
    }
    // The first read takes the last 65536 bytes. Metadata of 65520 plus the 16-byte tail just
    // fits; 65521 makes 65537 and needs a second block for both parts, as 200000 needs 200016. The
    // recorded buffer size stays that of the first read.
    struct Case {
        size_t metaSize;
        std::vector<CodUint32> allocations;
        CodUint64 bufferSize;
    } cases[] = {
        {0, {65536}, 65536},
        {65520, {65536}, 65536},           // ends exactly at the start of the last 64 KiB
        {65521, {65536, 65537}, 65536},    // one byte more needs the second read
        {200000, {65536, 200016}, 65536},  // larger than the body
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.metaSize);
        std::string meta(c.metaSize, '\0');
        for (size_t i = 0; i < meta.size(); ++i) {
            meta[i] = static_cast<char>(i * 13 + 1);
        }
        std::string path = dir / ("large" + std::to_string(c.metaSize));
        EXPECT_EQ(write(path, body, meta, 42), body.size() + meta.size() + 16);
        // Drops the sizes of the earlier cases, because the allocator lives as long as the
        // fixture.
        readerAlloc.sizes.clear();
        std::string gotMeta, gotBody;
        CodUint64 items = 0;
        readBack(path, &gotMeta, &items, &gotBody);
        // A plain truth check keeps a mismatch from printing the whole contents.
        EXPECT_TRUE(gotMeta == meta);
        EXPECT_EQ(items, 42u);
        EXPECT_TRUE(gotBody == body);
        EXPECT_EQ(readerAlloc.sizes, c.allocations);
        EXPECT_EQ(lastBufferSize, c.bufferSize);
    }
}

TEST_F(SerdeTest, FilesOutsideTheFormatAreRefusedWith304)
{
    // The size in the tail must fit in what precedes it: "small" has 2 bytes there and claims 3.
    // "huge" and "wraps" guard against overflow, since adding 16 to their sizes in 64 bits gives 0
    // and 15, which would pass a comparison of the sum with the file size. Their 70000 bytes make
    // the file longer than the first tail read.
    struct Case {
        const char* name;
        std::string content;
        const char* reason;
        // A file too short for a tail is refused before any allocation. The others need one block
        // for reading the tail, and none for the size it claims.
        size_t allocations;
    } cases[] = {
        {"zero", "", "file is shorter than its 16-byte tail", 0},
        {"fifteen", std::string(15, 'x'), "file is shorter than its 16-byte tail", 0},
        {"onemore", u64(1) + u64(0), "metadata size exceeds the file size", 1},
        {"small", "ab" + u64(3) + u64(0), "metadata size exceeds the file size", 1},
        {"huge", std::string(70000, 'b') + u64(0xFFFFFFFFFFFFFFF0ULL) + u64(0),
         "metadata size exceeds the file size", 1},
        {"wraps", std::string(70000, 'b') + u64(0xFFFFFFFFFFFFFFFFULL) + u64(0),
         "metadata size exceeds the file size", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.write(c.name, c.content);
        readerAlloc.sizes.clear();
        CodDeserializer d;
        CodSerdeMeta* m = nullptr;
        EXPECT_EQ(codOpenDeserializer(&d, &readerAlloc.api, path.c_str(), &m), -1);
        expectError(ERR_CMM_DEVICE_ERROR, (path + " is an invalid disk device/file, reason: " + c.reason).c_str());
        // The output pointer is left alone on failure, and live below shows that the tail buffer
        // was returned.
        EXPECT_EQ(m, nullptr);
        EXPECT_EQ(readerAlloc.sizes.size(), c.allocations);  // never the size the tail names
        EXPECT_EQ(readerAlloc.live, 0);
    }
}

// A writer that cannot start leaves the file it was pointed at as it was, and keeps no block.
TEST_F(SerdeTest, ARefusedMetadataBlockLeavesTheFileAsItWas)
{
    std::string path = dir.write("kept", "earlier spill");
    CodSerializer s;
    // With the allocation refused, the existing file must not have been emptied yet, so the block
    // has to be obtained before the file is opened for writing.
    writerAlloc.refuse = true;
    EXPECT_EQ(codOpenSerializer(&s, &writerAlloc.api, path.c_str(), 10, nullptr), -1);
    expectError(ERR_CMM_ALLOC_MEMORY, "cannot allocate 10 bytes for test");
    EXPECT_EQ(readAll(path), "earlier spill");

    writerAlloc.refuse = false;
    // Here the allocator works and the open fails, so a block already taken must be given back.
    EXPECT_EQ(codOpenSerializer(&s, &writerAlloc.api, (dir / "no/such/dir").c_str(), 10, nullptr), -1);
    EXPECT_EQ(codGetErrorCode(), (CodError)ERR_CMM_OPEN_FILE);
    codCleanError();
    EXPECT_EQ(writerAlloc.live, 0);
}

TEST_F(SerdeTest, OpenFailuresKeepTheirOwnCodes)
{
    CodDeserializer d;
    EXPECT_EQ(codOpenDeserializer(&d, &readerAlloc.api, (dir / "missing").c_str(), nullptr), -1);
    EXPECT_EQ(codGetErrorCode(), (CodError)ERR_CMM_OPEN_FILE);
    codCleanError();

    CodSerializer s;
    EXPECT_EQ(codOpenSerializer(&s, &writerAlloc.api, (dir / "no/such/dir").c_str(), 0, nullptr), -1);
    EXPECT_EQ(codGetErrorCode(), (CodError)ERR_CMM_OPEN_FILE);
    codCleanError();

    std::string path = dir / "toolarge";
    // 2^32 - 1 would still fit the allocator's 32-bit size, but it is refused before the allocator
    // is asked, as the empty list of sizes shows.
    EXPECT_EQ(codOpenSerializer(&s, &writerAlloc.api, path.c_str(), 4294967295ULL, nullptr), -1);
    expectError(ERR_CMM_INTERNAL_ERROR, "internal error: meta size too large 4294967295");
    EXPECT_TRUE(writerAlloc.sizes.empty());
}

}  // namespace
