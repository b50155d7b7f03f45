// Doubles for columnar memory: a budget that grants up to a limit and counts, and a disk source
// over process memory with even handles and failures on demand.
#ifndef TESTS_INFRA_MEMORY_CVM_DOUBLES_H
#define TESTS_INFRA_MEMORY_CVM_DOUBLES_H

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "../temp_dir.h"
#include "error/oxi_cmm_errors.h"
#include "error/oxi_error_base.h"
#include "memory/oxi_columnar_vm.h"
#include "memory/oxi_cvm_buffer.h"

struct FakeQuota {
    CodUint64 limit = 0;    // bytes it may have granted at once
    CodUint64 granted = 0;  // granted and not given back
    int asks = 0;
    int refusals = 0;
    std::vector<CodUint64> askedSizes;
    std::function<void()> onAsk;  // run once, before the next ask is answered
    std::mutex mu;
    CodQuotator quotator{};

    FakeQuota(CodUint64 lim, CodUint64 extend)
    {
        limit = lim;
        quotator.quotaCtx = this;
        quotator.allocQuota = &FakeQuota::alloc;
        quotator.freeQuota = &FakeQuota::release;
        quotator.extendSize = extend;
    }
    static CodBool alloc(CodPointer ctx, CodUint64 size)
    {
        auto* q = static_cast<FakeQuota*>(ctx);
        if (q->onAsk) {
            std::function<void()> hook = std::move(q->onAsk);
            q->onAsk = nullptr;
            hook();
        }
        std::lock_guard<std::mutex> g(q->mu);
        q->asks++;
        q->askedSizes.push_back(size);
        if (q->granted + size > q->limit) {
            q->refusals++;
            return COD_FALSE;
        }
        q->granted += size;
        return COD_TRUE;
    }
    static void release(CodPointer ctx, CodUint64 size)
    {
        auto* q = static_cast<FakeQuota*>(ctx);
        std::lock_guard<std::mutex> g(q->mu);
        q->granted -= size;
    }
};

struct FakeDisk {
    std::map<CodUint64, std::vector<CodUint8>> spaces;
    CodUint64 next = 2;
    int reads = 0;
    int writes = 0;
    CodUint64 bytesWritten = 0;
    int failAlloc = 0;  // the next n calls of each kind fail
    int failWrite = 0;
    int failRead = 0;
    bool oddHandles = false;
    CodUint32 storeAtMost = 0xFFFFFFFFu;  // bytes kept of a space, so that huge slices cost nothing
    std::mutex mu;

    VmDiskSource source()
    {
        return VmDiskSource{this, &FakeDisk::read, &FakeDisk::write, &FakeDisk::alloc, &FakeDisk::release};
    }
    static CodResult read(CodPointer ctx, CodUint64 h, CodUint32 off, CodUint32 size, CodUint8* buf)
    {
        auto* d = static_cast<FakeDisk*>(ctx);
        std::lock_guard<std::mutex> g(d->mu);
        d->reads++;
        auto it = d->spaces.find(h);
        if (d->failRead > 0 || it == d->spaces.end() || (CodUint64)off + size > it->second.size()) {
            if (d->failRead > 0) {
                d->failRead--;
            }
            COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "fake read failed");
            return -1;
        }
        if (size > 0) {
            memcpy(buf, it->second.data() + off, size);
        }
        return 0;
    }
    static CodResult write(CodPointer ctx, CodUint64 h, CodUint32 off, CodUint32 size, CodUint8* buf)
    {
        auto* d = static_cast<FakeDisk*>(ctx);
        std::lock_guard<std::mutex> g(d->mu);
        d->writes++;
        auto it = d->spaces.find(h);
        if (d->failWrite > 0 || it == d->spaces.end() || (CodUint64)off + size > it->second.size()) {
            if (d->failWrite > 0) {
                d->failWrite--;
            }
            COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "fake write failed");
            return -1;
        }
        d->bytesWritten += size;
        if (size > 0) {
            memcpy(it->second.data() + off, buf, size);
        }
        return 0;
    }
    static CodResult alloc(CodPointer ctx, CodUint32 size, CodUint32, CodUint64* h)
    {
        auto* d = static_cast<FakeDisk*>(ctx);
        std::lock_guard<std::mutex> g(d->mu);
        if (d->failAlloc > 0) {
            d->failAlloc--;
            COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "fake alloc failed");
            return -1;
        }
        *h = d->next + (d->oddHandles ? 1 : 0);
        d->next += 2;
        d->spaces[*h].assign(size < d->storeAtMost ? size : d->storeAtMost, 0);
        return 0;
    }
    static void release(CodPointer ctx, CodUint64 h)
    {
        auto* d = static_cast<FakeDisk*>(ctx);
        std::lock_guard<std::mutex> g(d->mu);
        d->spaces.erase(h);
    }
};

// Heap memory for the allocator; refuses while refuse is set.
struct FakeHeap {
    bool refuse = false;
    CodMemAllocator allocator{this, &FakeHeap::alloc, &FakeHeap::release};
    static CodResult alloc(CodPointer ctx, CodUint32 size, CodPointer* out)
    {
        auto* h = static_cast<FakeHeap*>(ctx);
        if (h->refuse) {
            COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "fake heap refused");
            return -1;
        }
        *out = malloc(size);
        return *out == NULL ? -1 : 0;
    }
    static void release(CodPointer, CodPointer p) { free(p); }
};

// A column attribute word of a type, its size and whether it takes nulls.
inline ColumnAttr columnAttr(CodUint8 type, CodUint16 size, bool nullable)
{
    ColumnAttr a;
    a.value = 0;
    a.type = type;
    a.size = size;
    a.nullable = nullable ? 1 : 0;
    return a;
}

// A temporary-file source of maxLevel levels named from base, in mem; null when it cannot start.
inline CVMFileSource* startFileSource(std::vector<CodUint64>& mem, CVMStatTracker* tracker, CodUint32 maxLevel,
                                      const std::string& base)
{
    mem.assign(CVM_FILE_SOURCE_SIZE(maxLevel) / sizeof(CodUint64) + 1, 0);
    CVMFileSource* src = reinterpret_cast<CVMFileSource*>(mem.data());
    FileName name = {0};
    snprintf(name, sizeof(name), "%s", base.c_str());
    return cvmFileInit(src, tracker, maxLevel, &name) == 0 ? src : nullptr;
}

// An allocator over a temporary-file source of 4 levels in a folder of its own, under a budget of
// `budget` bytes beyond its set-up charge, granted in steps of `extend`.
class FileCvmTest : public ::testing::Test {
protected:
    void start(const char* name, CodUint32 records, CodUint32 stackSize, CodUint64 budget, CodUint64 extend,
               bool threads)
    {
        CVMStatTracker tracker{};
        tracker.stat = &stat;
        src = startFileSource(mem, &tracker, 4, dir / "cvm");
        ASSERT_NE(src, nullptr) << codGetErrorMsg();
        charge = (CodUint64)records * 44 + stackSize + 264;
        quota = std::make_unique<FakeQuota>(charge + budget, extend);
        CVMAllocatorConfig cfg{name, records, stackSize, COD_FALSE, threads ? COD_TRUE : COD_FALSE};
        ASSERT_EQ(cvmInitAllocator(&heap.allocator, &quota->quotator, cvmFileDiskSource(src), &cfg, &a), 0);
    }
    void TearDown() override
    {
        if (a != nullptr) {
            cvmReleaseAllocator(a);
        }
        if (src != nullptr) {
            cvmFileRelease(src);
        }
        codCleanError();
    }

    TempDir dir;
    std::vector<CodUint64> mem;
    CVMFileSource* src = nullptr;
    CVMFileStat stat{};
    FakeHeap heap;
    std::unique_ptr<FakeQuota> quota;
    CVMAllocator* a = nullptr;
    CodUint64 charge = 0;
};

#endif  // TESTS_INFRA_MEMORY_CVM_DOUBLES_H
