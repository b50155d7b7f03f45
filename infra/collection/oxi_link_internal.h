/*
 * oxi_link_internal.h
 *    Linking and unlinking in chains of doubly linked nodes with a head and a tail; shared by
 *    CodDList and LinkList. Internal (C++ only).
 */
#ifndef OXI_LINK_INTERNAL_H
#define OXI_LINK_INTERNAL_H

/* Links node between prev and next; a null prev makes it the head, a null next the tail. */
template <typename List, typename Node>
inline void dlinkBetween(List* list, Node* prev, Node* node, Node* next)
{
    node->prev = prev;
    node->next = next;
    if (prev == nullptr) {
        list->head = node;
    } else {
        prev->next = node;
    }
    if (next == nullptr) {
        list->tail = node;
    } else {
        next->prev = node;
    }
}

/* Unlinks a node of the list and clears its links. */
template <typename List, typename Node>
inline void dlinkUnlink(List* list, Node* node)
{
    if (node->prev == nullptr) {
        list->head = node->next;
    } else {
        node->prev->next = node->next;
    }
    if (node->next == nullptr) {
        list->tail = node->prev;
    } else {
        node->next->prev = node->prev;
    }
    node->prev = nullptr;
    node->next = nullptr;
}

#endif /* OXI_LINK_INTERNAL_H */
