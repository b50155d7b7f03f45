/*
 * oxi_rbtree.cpp
 *    Red-black tree rebalancing after insert and delete, and the keyed node operations.
 */
#include "collection/oxi_rbtree.h"

#include <utility>

#include "error/oxi_error_base.h"

namespace {

void changeChild(RbtNode* old, RbtNode* fresh, RbtNode* parent, RbtRoot* root)
{
    if (parent == nullptr) {
        root->node = fresh;
    } else if (parent->left == old) {
        parent->left = fresh;
    } else {
        parent->right = fresh;
    }
}

// The two sides of a node; every case below has a mirror image, handled by swapping the sides.
enum Side { LEFT = 0, RIGHT = 1 };

inline RbtNode*& child(RbtNode* node, int side)
{
    return side == LEFT ? node->left : node->right;
}

/*
 * Rotates node down to side: its child on the other side takes its place. Rotations keep each
 * moved node's colour bit and rewrite its parent address.
 */
void rotate(RbtNode* node, RbtRoot* root, int side)
{
    RbtNode* up = child(node, 1 - side);
    RbtNode* parent = rbtParent(node);
    child(node, 1 - side) = child(up, side);
    if (child(up, side) != nullptr) {
        rbtSetParent(child(up, side), node);
    }
    child(up, side) = node;
    rbtSetParent(up, parent);
    changeChild(node, up, parent, root);
    rbtSetParent(node, up);
}

inline bool isBlackOrNull(const RbtNode* node)
{
    return node == nullptr || rbtIsBlack(node);
}

/* Restores the black heights after a black node left its place; node stands there now (may be null). */
void rbtDeleteFixup(RbtRoot* root, RbtNode* node, RbtNode* parent)
{
    while (isBlackOrNull(node) && node != root->node) {
        int side = parent->left == node ? LEFT : RIGHT;
        RbtNode* sibling = child(parent, 1 - side);
        if (rbtIsRed(sibling)) {
            rbtSetBlack(sibling);
            rbtSetRed(parent);
            rotate(parent, root, side);
            sibling = child(parent, 1 - side);
        }
        if (isBlackOrNull(sibling->left) && isBlackOrNull(sibling->right)) {
            rbtSetRed(sibling);
            node = parent;
            parent = rbtParent(node);
            continue;
        }
        if (isBlackOrNull(child(sibling, 1 - side))) {
            // Bring the red near child to the far side first.
            rbtSetBlack(child(sibling, side));
            rbtSetRed(sibling);
            rotate(sibling, root, 1 - side);
            sibling = child(parent, 1 - side);
        }
        rbtSetColor(sibling, rbtColor(parent));
        rbtSetBlack(parent);
        rbtSetBlack(child(sibling, 1 - side));
        rotate(parent, root, side);
        node = root->node;
        break;
    }
    if (node != nullptr) {
        rbtSetBlack(node);
    }
}

}  // namespace

void rbtInsertFixup(RbtRoot* root, RbtNode* node)
{
    // The colour lives in the low address bits: a node that uses them would corrupt the tree.
    COD_FATAL_ASSERT((reinterpret_cast<uintptr_t>(node) & 3) == 0, "red-black tree node not aligned to 4 bytes");
    root->count++;
    RbtNode* parent;
    while ((parent = rbtParent(node)) != nullptr && rbtIsRed(parent)) {
        RbtNode* gparent = rbtParent(parent);  // a red parent is never the root
        int side = parent == gparent->left ? LEFT : RIGHT;
        RbtNode* uncle = child(gparent, 1 - side);
        if (uncle != nullptr && rbtIsRed(uncle)) {
            rbtSetBlack(uncle);
            rbtSetBlack(parent);
            rbtSetRed(gparent);
            node = gparent;
            continue;
        }
        if (child(parent, 1 - side) == node) {
            // Inner side: first around the parent, so that the node stands outside.
            rotate(parent, root, side);
            std::swap(parent, node);
        }
        rbtSetBlack(parent);
        rbtSetRed(gparent);
        rotate(gparent, root, 1 - side);
    }
    rbtSetBlack(root->node);
}

void rbtDelete(RbtRoot* root, RbtNode* node)
{
    RbtNode* child;
    RbtNode* parent;
    CodUint64 color;
    if (node->left != nullptr && node->right != nullptr) {
        // Two children: the successor takes over the node's place, colour and children.
        RbtNode* old = node;
        node = node->right;
        while (node->left != nullptr) {
            node = node->left;
        }
        changeChild(old, node, rbtParent(old), root);
        child = node->right;
        parent = rbtParent(node);
        color = rbtColor(node);
        if (parent == old) {
            parent = node;
        } else {
            if (child != nullptr) {
                rbtSetParent(child, parent);
            }
            parent->left = child;
            node->right = old->right;
            rbtSetParent(old->right, node);
        }
        node->parentColor = old->parentColor;
        node->left = old->left;
        rbtSetParent(old->left, node);
    } else {
        child = node->left != nullptr ? node->left : node->right;
        parent = rbtParent(node);
        color = rbtColor(node);
        if (child != nullptr) {
            rbtSetParent(child, parent);
        }
        changeChild(node, child, parent, root);
    }
    root->count--;
    if (color == RBT_BLACK) {
        rbtDeleteFixup(root, child, parent);
    }
}

RbtKeyNode* rbtKeySearchInsert(RbtRoot* root, RbtKeyNode* target)
{
    RbtNode** link = &root->node;
    RbtNode* parent = nullptr;
    while (*link != nullptr) {
        parent = *link;
        RbtKeyNode* present = rbtKeyNodeOf(parent);
        if (target->key == present->key) {
            return present;
        }
        link = target->key < present->key ? &parent->left : &parent->right;
    }
    rbtLinkNode(&target->node, parent, RBT_RED, link);
    rbtInsertFixup(root, &target->node);
    return target;
}

RbtKeyNode* rbtKeySearch(const RbtRoot* root, CodUint64 key)
{
    RbtNode* n = root->node;
    while (n != nullptr) {
        RbtKeyNode* present = rbtKeyNodeOf(n);
        if (key == present->key) {
            return present;
        }
        n = key < present->key ? n->left : n->right;
    }
    return nullptr;
}

RbtKeyNode* rbtKeySearchDelete(RbtRoot* root, CodUint64 key)
{
    RbtKeyNode* found = rbtKeySearch(root, key);
    if (found != nullptr) {
        rbtDelete(root, &found->node);
    }
    return found;
}
