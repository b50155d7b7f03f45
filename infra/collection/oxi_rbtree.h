/*
 * oxi_rbtree.h
 *    An intrusive red-black tree: the caller embeds an RbtNode in its own record, links a new node
 *    where it belongs (or lets rbtInsert find the place with a less-than callback) and asks the
 *    tree to rebalance. The tree never allocates and never recurses.
 *
 * parentColor holds the parent's address with the node's colour in bit 0 (red 0, black 1), so
 * nodes must be aligned to at least 4 bytes. A cleared node (in no tree) is its own parent.
 * Invariants: the root is black, a red node has black children, every path from a node down to a
 * null child passes the same number of black nodes; count is the number of linked nodes.
 * No lock: each tree is guarded by its user.
 */
#ifndef OXI_RBTREE_H
#define OXI_RBTREE_H

#include <stddef.h>

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

#define RBT_RED 0
#define RBT_BLACK 1

typedef struct StRbtNode {
    CodUint64 parentColor;
    struct StRbtNode* left;
    struct StRbtNode* right;
} RbtNode;

typedef struct StRbtRoot {
    RbtNode* node; /* null when empty */
    CodUint32 count;
    CodUint32 unused;
} RbtRoot;

/* A tree that keeps its smallest node at hand. */
typedef struct StRbtRootCached {
    RbtRoot root;
    RbtNode* leftMost;
} RbtRootCached;

/* The keyed node: searched by key; next chains the record on a free list while it is in no tree. */
typedef struct StRbtKeyNode {
    union {
        CodUint64 key;
        struct {
            /* Typed values (Variant); the tree never looks inside them. */
            struct StVariant* ikey;
            struct StVariant* value;
        };
    };
    union {
        RbtNode node;
        struct StRbtKeyNode* next;
    };
} RbtKeyNode;

/* True when newNode sorts before node. */
typedef CodBool (*RbtLess)(CodPointer ctx, const RbtNode* newNode, const RbtNode* node);

/* Counts the node and rebalances after the caller linked it as a red leaf. */
OXI_EXPORT void rbtInsertFixup(RbtRoot* root, RbtNode* node);
/* Unlinks the node and rebalances; the node is not cleared. */
OXI_EXPORT void rbtDelete(RbtRoot* root, RbtNode* node);
/* The keyed node with target's key when present, else target, linked. */
OXI_EXPORT RbtKeyNode* rbtKeySearchInsert(RbtRoot* root, RbtKeyNode* target);
/* The keyed node with that key, or null. Keys compare as unsigned numbers. */
OXI_EXPORT RbtKeyNode* rbtKeySearch(const RbtRoot* root, CodUint64 key);
/* Finds, unlinks and returns the keyed node with that key, or null. */
OXI_EXPORT RbtKeyNode* rbtKeySearchDelete(RbtRoot* root, CodUint64 key);

/* ---- colour and parent ---- */

static inline CodUint64 rbtColor(const RbtNode* node)
{
    return node->parentColor & 1;
}

static inline CodBool rbtIsBlack(const RbtNode* node)
{
    return rbtColor(node) == RBT_BLACK;
}

static inline CodBool rbtIsRed(const RbtNode* node)
{
    return rbtColor(node) == RBT_RED;
}

static inline RbtNode* rbtParent(const RbtNode* node)
{
    return (RbtNode*)(uintptr_t)(node->parentColor & ~(CodUint64)3);
}

/* The parent of a node known to be red (its colour bit is 0). */
static inline RbtNode* rbtRedParent(const RbtNode* node)
{
    return (RbtNode*)(uintptr_t)node->parentColor;
}

static inline void rbtSetParent(RbtNode* node, RbtNode* parent)
{
    node->parentColor = rbtColor(node) | (CodUint64)(uintptr_t)parent;
}

static inline void rbtSetParentColor(RbtNode* node, RbtNode* parent, CodUint64 color)
{
    node->parentColor = (CodUint64)(uintptr_t)parent | color;
}

static inline void rbtSetColor(RbtNode* node, CodUint64 color)
{
    node->parentColor = (node->parentColor & ~(CodUint64)1) | color;
}

static inline void rbtSetRed(RbtNode* node)
{
    node->parentColor &= ~(CodUint64)1;
}

static inline void rbtSetBlack(RbtNode* node)
{
    node->parentColor |= 1;
}

static inline CodBool rbtIsEmpty(const RbtRoot* root)
{
    return root->node == NULL;
}

static inline void rbtClearNode(RbtNode* node)
{
    node->parentColor = (CodUint64)(uintptr_t)node;
}

static inline CodBool rbtIsClearedNode(const RbtNode* node)
{
    return node->parentColor == (CodUint64)(uintptr_t)node;
}

/* Sets the node's parent and colour, clears its children and stores it in *childToSet. */
static inline void rbtLinkNode(RbtNode* node, RbtNode* parent, CodUint64 color, RbtNode** childToSet)
{
    node->parentColor = (CodUint64)(uintptr_t)parent | color;
    node->left = NULL;
    node->right = NULL;
    *childToSet = node;
}

/* ---- walking ---- */

static inline RbtNode* rbtFirst(const RbtRoot* root)
{
    RbtNode* n = root->node;
    if (n == NULL) {
        return NULL;
    }
    while (n->left != NULL) {
        n = n->left;
    }
    return n;
}

static inline RbtNode* rbtLast(const RbtRoot* root)
{
    RbtNode* n = root->node;
    if (n == NULL) {
        return NULL;
    }
    while (n->right != NULL) {
        n = n->right;
    }
    return n;
}

static inline RbtNode* rbtFirstCached(const RbtRootCached* cached)
{
    return cached->leftMost;
}

/* In-order successor, null after the last. */
static inline RbtNode* rbtNext(const RbtNode* node)
{
    if (node->right != NULL) {
        RbtNode* n = node->right;
        while (n->left != NULL) {
            n = n->left;
        }
        return n;
    }
    RbtNode* parent = rbtParent(node);
    while (parent != NULL && node == parent->right) {
        node = parent;
        parent = rbtParent(node);
    }
    return parent;
}

/* ---- ordered insert (duplicates go after their equals) ---- */

/* Links node where less puts it and rebalances; true when it became the leftmost node. */
static inline CodBool rbtInsert(RbtRoot* root, RbtNode* node, CodPointer ctx, RbtLess less)
{
    RbtNode** link = &root->node;
    RbtNode* parent = NULL;
    CodBool leftMost = COD_TRUE;
    while (*link != NULL) {
        parent = *link;
        if (less(ctx, node, parent)) {
            link = &parent->left;
        } else {
            link = &parent->right;
            leftMost = COD_FALSE;
        }
    }
    rbtLinkNode(node, parent, RBT_RED, link);
    rbtInsertFixup(root, node);
    return leftMost;
}

static inline CodBool rbtInsertCached(RbtRootCached* cached, RbtNode* node, CodPointer ctx, RbtLess less)
{
    CodBool leftMost = rbtInsert(&cached->root, node, ctx, less);
    if (leftMost) {
        cached->leftMost = node;
    }
    return leftMost;
}

static inline void rbtDeleteCached(RbtRootCached* cached, RbtNode* node)
{
    if (cached->leftMost == node) {
        cached->leftMost = rbtNext(node);
    }
    rbtDelete(&cached->root, node);
}

/* The keyed node that holds node. */
static inline RbtKeyNode* rbtKeyNodeOf(const RbtNode* node)
{
    return (RbtKeyNode*)((CodChar*)node - offsetof(RbtKeyNode, node));
}

COD_EXTERN_C_END

#endif /* OXI_RBTREE_H */
