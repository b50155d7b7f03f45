// Outside bytes as a serialisation file, opened with the deserializer: the metadata it finds must
// lie inside the memory it took, the body must read to its end, and everything taken must be
// given back (ASan decides). An odd first byte puts 70000 bytes of body before the rest, so that
// short inputs reach the reads of large files too.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "error/oxi_error_base.h"
#include "io/oxi_serde.h"

namespace {

int gLive = 0;

CodResult countedAlloc(CodPointer, CodUint32 size, CodPointer* out)
{
    if (codSysAlloc(size, out) != 0) {
        return -1;
    }
    ++gLive;
    return 0;
}

void countedFree(CodPointer, CodPointer ptr)
{
    --gLive;
    codSysFree(ptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int fd = memfd_create("serde_fuzz", 0);
    static char path[64];
    if (path[0] == '\0') {
        snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
    }
    static const std::vector<uint8_t> padding(70000, 0x5A);
    size_t pad = size > 0 && (data[0] & 1) != 0 ? padding.size() : 0;
    if (size > 0) {
        ++data;
        --size;
    }
    if (ftruncate(fd, 0) != 0 || pwrite(fd, padding.data(), pad, 0) != (ssize_t)pad ||
        pwrite(fd, data, size, (off_t)pad) != (ssize_t)size) {
        abort();
    }
    CodMemAllocator allocator = {nullptr, countedAlloc, countedFree};
    CodDeserializer d;
    CodSerdeMeta* meta = nullptr;
    if (codOpenDeserializer(&d, &allocator, path, &meta) != 0) {
        codCleanError();
        if (gLive != 0) {
            abort();
        }
        return 0;
    }
    if (meta->size != 0) {
        // Metadata past the tail window gets a buffer of its own, the metadata and the tail, while
        // metaBufferSize keeps telling the window's size.
        CodUint64 room = d.metaBufferSize;
        if (d.metaBufferSize == COD_SERDE_TAIL_READ_SIZE && meta->size > COD_SERDE_TAIL_READ_SIZE - COD_SERDE_TAIL_SIZE) {
            room = meta->size + COD_SERDE_TAIL_SIZE;
        }
        if (meta->buff < d.metaBuffer || meta->buff + meta->size > d.metaBuffer + room) {
            abort();
        }
        volatile CodUint8 sink = meta->buff[0] ^ meta->buff[meta->size - 1];
        (void)sink;
    }
    CodUint64 end = d.totalSize - COD_SERDE_TAIL_SIZE - meta->size;
    CodUint8 buf[4096];
    while (d.offset < end) {
        CodUint64 n = 0;
        CodUint64 want = end - d.offset < sizeof(buf) ? end - d.offset : sizeof(buf);
        if (codDeserializerReadFile(&d, buf, want, &n) != 0 || n != want) {
            abort();
        }
    }
    codCloseDeserializer(&d);
    if (gLive != 0) {
        abort();
    }
    return 0;
}
