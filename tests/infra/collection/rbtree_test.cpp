// Red-black tree: balance and order under inserts and deletes, keyed nodes, the cached leftmost.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "collection/oxi_rbtree.h"

namespace {

// The tree links the embedded node, so a Timer must stay at a fixed address while it is in a tree.
// The node follows other fields, so a node pointer has to be converted with timerOf and not simply
// cast.
struct Timer {
    CodUint64 expiry;
    int id;
    RbtNode node;
};

// Steps back from the node by its offset within Timer. This is valid only for nodes embedded in a
// Timer; a node from an RbtKeyNode would give a meaningless address.
Timer* timerOf(const RbtNode* n)
{
    return reinterpret_cast<Timer*>(reinterpret_cast<CodChar*>(const_cast<RbtNode*>(n)) - offsetof(Timer, node));
}

// Strictly less, so two equal expiries compare false both ways. The insertion order of ties
// checked in CachedLeftmost depends on this; with <= a later equal timer could go ahead of an
// earlier one.
CodBool earlier(CodPointer, const RbtNode* a, const RbtNode* b)
{
    return timerOf(a)->expiry < timerOf(b)->expiry;
}

// Checks every red-black rule and the parent links; returns the black height.
int checkSubtree(const RbtNode* n, const RbtNode* parent, CodUint32* count)
{
    // A null child counts as a black leaf of height 1, so a lone black node returns 2 and a lone
    // red one 1.
    if (n == nullptr) {
        return 1;
    }
    (*count)++;
    EXPECT_EQ(rbtParent(n), parent);
    if (rbtIsRed(n)) {
        EXPECT_TRUE(n->left == nullptr || rbtIsBlack(n->left));
        EXPECT_TRUE(n->right == nullptr || rbtIsBlack(n->right));
    }
    int lh = checkSubtree(n->left, n, count);
    int rh = checkSubtree(n->right, n, count);
    // A mismatch is recorded without stopping the walk, and the left height is passed up, so one
    // fault may also be reported at ancestors.
    EXPECT_EQ(lh, rh);
    return lh + (rbtIsBlack(n) ? 1 : 0);
}

int height(const RbtNode* n)
{
    return n == nullptr ? 0 : 1 + std::max(height(n->left), height(n->right));
}

void checkTree(const RbtRoot* root)
{
    if (root->node != nullptr) {
        EXPECT_TRUE(rbtIsBlack(root->node));
    }
    CodUint32 count = 0;
    checkSubtree(root->node, nullptr, &count);
    EXPECT_EQ(count, root->count);
    // The red-black height bound: 1000 nodes give 2 * log2(1001), about 19.9, so at most 19
    // levels. The small addend absorbs floating-point rounding. An empty tree compares 0 with 0.
    EXPECT_LE(height(root->node), 2 * std::log2(root->count + 1.0) + 1e-9);
}

// Only for trees whose nodes sit in an RbtKeyNode, not for the Timer tree.
std::vector<CodUint64> keysInOrder(const RbtRoot* root)
{
    std::vector<CodUint64> out;
    for (RbtNode* n = rbtFirst(root); n != nullptr; n = rbtNext(n)) {
        out.push_back(rbtKeyNodeOf(n)->key);
    }
    return out;
}

TEST(RbTreeTest, AscendingInsertsStayBalanced)
{
    // Sized once up front: the tree keeps pointers into the vector, so growing it later would
    // leave them dangling.
    std::vector<RbtKeyNode> nodes(1000);
    RbtRoot root{};
    EXPECT_TRUE(rbtIsEmpty(&root));
    EXPECT_EQ(rbtFirst(&root), nullptr);
    EXPECT_EQ(rbtLast(&root), nullptr);
    for (CodUint64 k = 1; k <= 1000; k++) {
        nodes[k - 1].key = k;
        ASSERT_EQ(rbtKeySearchInsert(&root, &nodes[k - 1]), &nodes[k - 1]);
    }
    EXPECT_EQ(root.count, 1000u);
    checkTree(&root);
    EXPECT_EQ(rbtKeyNodeOf(rbtFirst(&root))->key, 1u);
    EXPECT_EQ(rbtKeyNodeOf(rbtLast(&root))->key, 1000u);
    std::vector<CodUint64> expect(1000);
    std::iota(expect.begin(), expect.end(), 1);
    EXPECT_EQ(keysInOrder(&root), expect);
}

TEST(RbTreeTest, RandomInsertsAndDeletesKeepEveryRule)
{
    // The fixed seed makes a failing run repeatable.
    std::mt19937_64 rng(7);
    std::vector<RbtKeyNode> nodes(3000);
    std::vector<CodUint64> keys(nodes.size());
    std::iota(keys.begin(), keys.end(), 0);
    std::shuffle(keys.begin(), keys.end(), rng);
    RbtRoot root{};
    for (size_t i = 0; i < nodes.size(); i++) {
        // Multiples of 3 from 0 to 8997 leave gaps between keys, which gives the absent-key lookup
        // below something to miss.
        nodes[i].key = keys[i] * 3;
        ASSERT_EQ(rbtKeySearchInsert(&root, &nodes[i]), &nodes[i]);
    }
    checkTree(&root);
    // Delete two thirds in another random order, checking the rules as the tree shrinks.
    std::vector<CodUint64> order = keys;
    std::shuffle(order.begin(), order.end(), rng);
    for (size_t i = 0; i < 2000; i++) {
        RbtKeyNode* gone = rbtKeySearchDelete(&root, order[i] * 3);
        ASSERT_NE(gone, nullptr);
        EXPECT_EQ(gone->key, order[i] * 3);
        // Each check walks the whole tree, so it runs on 8 of the 2000 deletes: i = 0, 250, up to
        // 1750.
        if (i % 250 == 0) {
            checkTree(&root);
        }
    }
    checkTree(&root);
    EXPECT_EQ(root.count, 1000u);
    std::vector<CodUint64> left(order.begin() + 2000, order.end());
    for (CodUint64& k : left) {
        k *= 3;
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(keysInOrder(&root), left);
    EXPECT_EQ(rbtKeySearchDelete(&root, 1), nullptr);  // absent (not a multiple of 3)
    EXPECT_EQ(root.count, 1000u);
    EXPECT_EQ(rbtKeySearch(&root, left[10])->key, left[10]);
}

TEST(RbTreeTest, KeyedInsertOfAPresentKeyReturnsThePresentNode)
{
    RbtKeyNode a{}, b{}, top{};
    RbtRoot root{};
    a.key = 5;
    b.key = 5;
    // All bits set: a signed comparison would read this as -1 and place it before 5.
    top.key = 0xFFFFFFFFFFFFFFFFull;
    ASSERT_EQ(rbtKeySearchInsert(&root, &a), &a);
    EXPECT_EQ(rbtKeySearchInsert(&root, &b), &a);
    EXPECT_EQ(root.count, 1u);
    ASSERT_EQ(rbtKeySearchInsert(&root, &top), &top);
    EXPECT_EQ(rbtLast(&root), &top.node);  // keys compare unsigned
    EXPECT_EQ(rbtKeySearch(&root, 6), nullptr);
}

TEST(RbTreeTest, CachedLeftmost)
{
    std::vector<Timer> timers(6);
    const CodUint64 expiries[] = {50, 20, 80, 20, 10, 30};
    RbtRootCached cached{};
    std::vector<bool> becameLeftmost;
    for (size_t i = 0; i < timers.size(); i++) {
        timers[i].expiry = expiries[i];
        timers[i].id = static_cast<int>(i);
        // The result tells whether the new node became the leftmost: 50 and 20 do, 80 and the
        // second 20 do not, 10 does, 30 does not.
        becameLeftmost.push_back(rbtInsertCached(&cached, &timers[i].node, nullptr, earlier));
    }
    // The second 20 goes to the right of the first and does not take the leftmost place.
    EXPECT_EQ(becameLeftmost, (std::vector<bool>{true, true, false, false, true, false}));
    EXPECT_EQ(rbtFirstCached(&cached), &timers[4].node);
    checkTree(&cached.root);
    std::vector<int> ids;
    for (RbtNode* n = rbtFirst(&cached.root); n != nullptr; n = rbtNext(n)) {
        ids.push_back(timerOf(n)->id);
    }
    EXPECT_EQ(ids, (std::vector<int>{4, 1, 3, 5, 0, 2}));  // equal expiries keep insertion order

    // Each round removes the current leftmost and expects its in-order successor to take over,
    // starting with id 4 giving way to id 1.
    for (int expect : {1, 3, 5, 0, 2}) {
        rbtDeleteCached(&cached, rbtFirstCached(&cached));
        EXPECT_EQ(rbtFirstCached(&cached), &timers[expect].node);
        checkTree(&cached.root);
    }
    rbtDeleteCached(&cached, rbtFirstCached(&cached));
    EXPECT_EQ(rbtFirstCached(&cached), nullptr);
    EXPECT_TRUE(rbtIsEmpty(&cached.root));
    EXPECT_EQ(cached.root.count, 0u);
}

TEST(RbTreeTest, ClearedNodesAndColourBits)
{
    RbtNode n{};
    rbtClearNode(&n);
    EXPECT_TRUE(rbtIsClearedNode(&n));
    RbtNode parent{};
    rbtSetParentColor(&n, &parent, RBT_BLACK);
    EXPECT_FALSE(rbtIsClearedNode(&n));
    EXPECT_TRUE(rbtIsBlack(&n));
    EXPECT_EQ(rbtParent(&n), &parent);
    // Changing the colour must keep the parent, and setting the parent below must keep the colour.
    rbtSetRed(&n);
    EXPECT_TRUE(rbtIsRed(&n));
    EXPECT_EQ(rbtRedParent(&n), &parent);
    rbtSetColor(&n, RBT_BLACK);
    EXPECT_EQ(rbtColor(&n), static_cast<CodUint64>(RBT_BLACK));
    rbtSetParent(&n, nullptr);
    EXPECT_TRUE(rbtIsBlack(&n));
    EXPECT_EQ(rbtParent(&n), nullptr);
}

TEST(RbTreeDeathTest, MisalignedNodeIsFatal)
{
    alignas(8) CodChar raw[sizeof(RbtNode) + 8];
    // The buffer is 8-aligned, so 2 bytes in is never a multiple of 4; the 8 spare bytes keep the
    // shifted node inside it.
    auto* odd = reinterpret_cast<RbtNode*>(raw + 2);
    RbtRoot root{};
    EXPECT_DEATH(rbtInsertFixup(&root, odd), "red-black tree node not aligned to 4 bytes");
}

}  // namespace
