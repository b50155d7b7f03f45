// Pairing heaps of extents: the root stays the least by size then address through inserts,
// removals of the root and removals of inner nodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "memory/tc_alloc/oxi_mem_page_set.h"

namespace {

// Runs 5000 random steps on a pairing heap of extents and on an ordered set of (size, address)
// pairs side by side. After each step the counts must agree and the heap's root must equal the
// set's first element. The fixed seed makes a failure repeatable.
TEST(PairingHeapTest, RootIsAlwaysTheLeast)
{
    std::mt19937_64 rng(5);
    std::vector<MemExtent> extents(500);
    PairingHeap heap{};
    std::set<std::pair<CodUint64, CodChar*>> model;
    std::vector<MemExtent*> inHeap;
    for (int step = 0; step < 5000; step++) {
        CodUint64 r = rng() % 10;
        // About half the steps insert, three in ten remove the root and two in ten remove a random
        // member. An insert with all 500 extents in use falls through to removing the root.
        if (r < 5 && inHeap.size() < extents.size()) {
            MemExtent* e = nullptr;
            for (MemExtent& x : extents) {
                if (std::find(inHeap.begin(), inHeap.end(), &x) == inHeap.end()) {
                    e = &x;
                    break;
                }
            }
            // Only eight sizes occur, so ties are common and the address often decides. The
            // address is a made-up number, distinct per extent, and is compared but not read
            // through. Both fields must be set before the insert, which compares them.
            e->size = 4096 * (1 + rng() % 8);
            e->addr = reinterpret_cast<CodChar*>(4096 * (1 + (e - extents.data())));
            mPhInsert(&heap, &e->node, mExtentCompareSizeAddr);
            model.insert({e->size, e->addr});
            inHeap.push_back(e);
        } else if (r < 8 && !inHeap.empty()) {
            MemExtent* e = mExtentFromNode(mPhRemoveFirst(&heap, mExtentCompareSizeAddr));
            ASSERT_EQ(std::make_pair(e->size, e->addr), *model.begin());
            model.erase(model.begin());
            inHeap.erase(std::find(inHeap.begin(), inHeap.end(), e));
        } else if (!inHeap.empty()) {
            size_t i = rng() % inHeap.size();
            MemExtent* e = inHeap[i];
            mPhRemove(&heap, &e->node, mExtentCompareSizeAddr);
            model.erase({e->size, e->addr});
            inHeap.erase(inHeap.begin() + (long)i);
        }
        ASSERT_EQ(heap.count, model.size());
        if (!model.empty()) {
            MemExtent* root = mExtentFromNode(heap.root);
            ASSERT_EQ(std::make_pair(root->size, root->addr), *model.begin());
        } else {
            ASSERT_EQ(heap.root, nullptr);
        }
    }
}

}  // namespace
