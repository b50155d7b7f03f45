/*
 * oxi_link_list.cpp
 *    LinkList: intrusive doubly linked list with head, tail and count.
 */
#include "collection/oxi_link_list.h"

#include "collection/oxi_link_internal.h"

namespace {

// Wraps dlinkBetween so that count rises with each link made. The pushes and inserts of this file
// go through here; a null prev or next tells dlinkBetween to move head or tail.
void linkBetween(LinkList* list, LinkListNode* prev, LinkListNode* node, LinkListNode* next)
{
    dlinkBetween(list, prev, node, next);
    list->count++;
}

}  // namespace

void linkListInit(LinkList* list)
{
    list->head = nullptr;
    list->tail = nullptr;
    list->count = 0;
}

// On an empty list head is null, so both neighbours are null and node becomes head and tail at
// once.
void linkListPushFront(LinkList* list, LinkListNode* node)
{
    linkBetween(list, nullptr, node, list->head);
}

void linkListPushBack(LinkList* list, LinkListNode* node)
{
    linkBetween(list, list->tail, node, nullptr);
}

// When node is the head its prev is null, so newNode becomes the new head.
void linkListInsertBefore(LinkList* list, LinkListNode* node, LinkListNode* newNode)
{
    linkBetween(list, node->prev, newNode, node);
}

void linkListInsertAfter(LinkList* list, LinkListNode* node, LinkListNode* newNode)
{
    linkBetween(list, node, newNode, node->next);
}

// linkListDelete clears both links, so the returned node can be pushed again at once.
LinkListNode* linkListPopFront(LinkList* list)
{
    LinkListNode* node = list->head;
    if (node != nullptr) {
        linkListDelete(list, node);
    }
    return node;
}

LinkListNode* linkListPopBack(LinkList* list)
{
    LinkListNode* node = list->tail;
    if (node != nullptr) {
        linkListDelete(list, node);
    }
    return node;
}

// The node must be linked in this list: a null prev or next is read as being head or tail, and
// count drops unconditionally.
void linkListDelete(LinkList* list, LinkListNode* node)
{
    dlinkUnlink(list, node);
    list->count--;
}

void linkListDestroy(LinkList* list)
{
    list->head = nullptr;
    list->tail = nullptr;
    list->count = 0;
}
