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

/* Rotations keep each moved node's colour bit and rewrite its parent address. */
void rotateLeft(RbtNode* node, RbtRoot* root)
{
    RbtNode* right = node->right;
    RbtNode* parent = rbtParent(node);
    node->right = right->left;
    if (right->left != nullptr) {
        rbtSetParent(right->left, node);
    }
    right->left = node;
    rbtSetParent(right, parent);
    changeChild(node, right, parent, root);
    rbtSetParent(node, right);
}

void rotateRight(RbtNode* node, RbtRoot* root)
{
    RbtNode* left = node->left;
    RbtNode* parent = rbtParent(node);
    node->left = left->right;
    if (left->right != nullptr) {
        rbtSetParent(left->right, node);
    }
    left->right = node;
    rbtSetParent(left, parent);
    changeChild(node, left, parent, root);
    rbtSetParent(node, left);
}

inline bool isBlackOrNull(const RbtNode* node)
{
    return node == nullptr || rbtIsBlack(node);
}

/* Restores the black heights after a black node left its place; node stands there now (may be null). */
void rbtDeleteFixup(RbtRoot* root, RbtNode* node, RbtNode* parent)
{
    while (isBlackOrNull(node) && node != root->node) {
        if (parent->left == node) {
            RbtNode* sibling = parent->right;
            if (rbtIsRed(sibling)) {
                rbtSetBlack(sibling);
                rbtSetRed(parent);
                rotateLeft(parent, root);
                sibling = parent->right;
            }
            if (isBlackOrNull(sibling->left) && isBlackOrNull(sibling->right)) {
                rbtSetRed(sibling);
                node = parent;
                parent = rbtParent(node);
                continue;
            }
            if (isBlackOrNull(sibling->right)) {
                rbtSetBlack(sibling->left);
                rbtSetRed(sibling);
                rotateRight(sibling, root);
                sibling = parent->right;
            }
            rbtSetColor(sibling, rbtColor(parent));
            rbtSetBlack(parent);
            rbtSetBlack(sibling->right);
            rotateLeft(parent, root);
            node = root->node;
            break;
        }
        RbtNode* sibling = parent->left;
        if (rbtIsRed(sibling)) {
            rbtSetBlack(sibling);
            rbtSetRed(parent);
            rotateRight(parent, root);
            sibling = parent->left;
        }
        if (isBlackOrNull(sibling->left) && isBlackOrNull(sibling->right)) {
            rbtSetRed(sibling);
            node = parent;
            parent = rbtParent(node);
            continue;
        }
        if (isBlackOrNull(sibling->left)) {
            rbtSetBlack(sibling->right);
            rbtSetRed(sibling);
            rotateLeft(sibling, root);
            sibling = parent->left;
        }
        rbtSetColor(sibling, rbtColor(parent));
        rbtSetBlack(parent);
        rbtSetBlack(sibling->left);
        rotateRight(parent, root);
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
        if (parent == gparent->left) {
            RbtNode* uncle = gparent->right;
            if (uncle != nullptr && rbtIsRed(uncle)) {
                rbtSetBlack(uncle);
                rbtSetBlack(parent);
                rbtSetRed(gparent);
                node = gparent;
                continue;
            }
            if (parent->right == node) {
                rotateLeft(parent, root);
                std::swap(parent, node);
            }
            rbtSetBlack(parent);
            rbtSetRed(gparent);
            rotateRight(gparent, root);
        } else {
            RbtNode* uncle = gparent->left;
            if (uncle != nullptr && rbtIsRed(uncle)) {
                rbtSetBlack(uncle);
                rbtSetBlack(parent);
                rbtSetRed(gparent);
                node = gparent;
                continue;
            }
            if (parent->left == node) {
                rotateRight(parent, root);
                std::swap(parent, node);
            }
            rbtSetBlack(parent);
            rbtSetRed(gparent);
            rotateLeft(gparent, root);
        }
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
