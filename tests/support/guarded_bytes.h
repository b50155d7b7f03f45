// A byte area that ends right before an unreadable page, so that a read or write one byte past its
// end faults at once instead of going unnoticed.
#ifndef TESTS_SUPPORT_GUARDED_BYTES_H
#define TESTS_SUPPORT_GUARDED_BYTES_H

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

class GuardedBytes {
public:
    // size 0 gives a pointer to the unreadable page itself: any access to it faults.
    explicit GuardedBytes(size_t size)
    {
        size_t page = (size_t)sysconf(_SC_PAGESIZE);
        usable_ = (size + page - 1) / page * page;
        mapped_ = usable_ + page;
        void* base = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) {
            ADD_FAILURE() << "mmap of " << mapped_ << " bytes failed";
            return;
        }
        base_ = static_cast<uint8_t*>(base);
        if (mprotect(base_ + usable_, page, PROT_NONE) != 0) {
            ADD_FAILURE() << "mprotect of the guard page failed";
        }
        data_ = base_ + usable_ - size;
    }
    ~GuardedBytes()
    {
        if (base_ != nullptr) {
            munmap(base_, mapped_);
        }
    }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    uint8_t* data() const { return data_; }

private:
    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
    size_t usable_ = 0;
    size_t mapped_ = 0;
};

#endif  // TESTS_SUPPORT_GUARDED_BYTES_H
