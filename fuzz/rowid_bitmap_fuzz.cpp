// Outside bytes as a stored row-id bitmap: loaded (or refused), every row read one by one and as
// ranges, rows marked and saved, and the saved form loaded and read again. Nothing may be read
// outside the bytes, whatever the directory says.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "collection/oxi_roaring_bitmap.h"
#include "error/oxi_error_base.h"

namespace {

/* The process heap. */
CodMemAllocator gHeap = {nullptr, codSysAllocCb, codSysFreeCb};

/* Reads every row of the form in use, alone and in ranges of several lengths. */
void readAll(RoaringBitmap* rbm)
{
    CodUint32 total = 0;
    rbmGetRowCount(rbm, &total, nullptr);
    CodUint32 rows = total < 70000 ? total : 70000;
    std::vector<CodUint32> words(rows / 32 + 2);
    BitPtr dest = {words.data(), 1};
    rbmGetRange(rbm, 0, rows, dest);
    for (CodUint32 r = 0; r < rows; r += 97) {
        if (rbmGetValue(rbm, r) != bitPtrGetBitVal(dest, r)) {
            abort();
        }
        rbmGetRange(rbm, r, rows - r < 131 ? rows - r : 131, dest);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact copy, so that a read past the end is past an allocation.
    std::vector<CodUint8> form(data, data + size);
    RoaringBitmap* rbm = nullptr;
    if (rbmCreate(&gHeap, size > 0 && (data[0] & 1), &rbm) != 0) {
        return 0;
    }
    CodBytes in = {form.data(), (CodUint32)form.size(), 0};
    if (size == 0 || rbmLoad(rbm, 0, 0, &in) != 0) {
        codCleanError();
        rbmDestroy(rbm);
        return 0;
    }
    readAll(rbm);
    CodUint32 total = 0;
    rbmGetRowCount(rbm, &total, nullptr);
    if (total > 0) {
        std::vector<CodUint32> rows;
        for (size_t i = 0; i + 1 < size && rows.size() < 512; i += 2) {
            rows.push_back(((CodUint32)data[i] << 8 | data[i + 1]) * 7919u % total);
        }
        if (rbmSetRows(rbm, rows.data(), (CodUint32)rows.size()) == 0) {
            CodBytes saved = {};
            if (rbmSave(rbm, &saved) == 0) {
                std::vector<CodUint8> copy(saved.data, saved.data + saved.size);
                CodBytes again = {copy.data(), (CodUint32)copy.size(), 0};
                // A form this code wrote must load.
                if (rbmLoad(rbm, 0, 0, &again) != 0) {
                    abort();
                }
                // Marked rows carry the opposite of the form's own default.
                CodBool base = (copy[20] & 1) != 0;
                for (CodUint32 r : rows) {
                    if (rbmGetValue(rbm, r) == base) {
                        abort();
                    }
                }
                readAll(rbm);
                // Again from the bitmap's own output, loaded in place.
                if (rbmSetRows(rbm, rows.data(), (CodUint32)rows.size() / 2) == 0 && rbmSave(rbm, &saved) == 0 &&
                    rbmLoad(rbm, 0, 0, &saved) == 0 && rbmSetRows(rbm, rows.data(), 1) == 0 &&
                    rbmSave(rbm, &saved) == 0) {
                    readAll(rbm);
                }
            }
        }
    }
    codCleanError();
    rbmDestroy(rbm);
    return 0;
}
