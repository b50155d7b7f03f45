/*
 * oxi_dlist.cpp
 *    CodDList: doubly linked list of caller-owned nodes.
 */
#include "collection/oxi_dlist.h"

#include "collection/oxi_link_internal.h"

void codDListInit(CodDList* list)
{
    list->head = nullptr;
    list->tail = nullptr;
}

void codDListRelease(CodDList* list)
{
    codDListInit(list);
}

void codDListLPush(CodDList* list, CodDListNode* node)
{
    codDListInsert(list, nullptr, node);
}

void codDListRPush(CodDList* list, CodDListNode* node)
{
    // In an empty list the tail is null, which codDListInsert reads as insertion at the head, so
    // the first node needs no special case.
    codDListInsert(list, list->tail, node);
}

CodDListNode* codDListLPop(CodDList* list)
{
    CodDListNode* node = list->head;
    if (node != nullptr) {
        codDListRemove(list, node);
    }
    return node;
}

CodDListNode* codDListRPop(CodDList* list)
{
    CodDListNode* node = list->tail;
    if (node != nullptr) {
        codDListRemove(list, node);
    }
    return node;
}

CodInt32 codDListInsert(CodDList* list, CodDListNode* node, CodDListNode* newNode)
{
    // Both neighbours are determined before any link changes. After the tail, the successor is
    // null.
    dlinkBetween(list, node, newNode, node == nullptr ? list->head : node->next);
    return 0;
}

void codDListRemove(CodDList* list, CodDListNode* node)
{
    dlinkUnlink(list, node);
}

CodDListNode* codDListAt(CodDList* list, CodUint32 id)
{
    CodDListNode* node = list->head;
    // An id of 2 follows two links from the head; an id past the end stops at null.
    for (CodUint32 i = 0; node != nullptr && i < id; i++) {
        node = node->next;
    }
    return node;
}

CodDListNode* codDListNext(CodDList* list, CodDListNode* node)
{
    // A loop that removes nodes must fetch the successor first, since an unlinked node has null
    // links.
    return node == nullptr ? list->head : node->next;
}

CodDListNode* codDListPrev(CodDList* list, CodDListNode* node)
{
    return node == nullptr ? list->tail : node->prev;
}

void codDListConcat(CodDList* list1, CodDList* list2)
{
    // Without this return, an empty list2 would overwrite list1's tail with null below.
    if (list2->head == nullptr) {
        return;
    }
    if (list1->head == nullptr) {
        list1->head = list2->head;
    } else {
        list1->tail->next = list2->head;
        list2->head->prev = list1->tail;
    }
    list1->tail = list2->tail;
    // Emptying list2 keeps each node in one list. The two arguments must be different lists, or
    // the joined nodes would be dropped here.
    codDListInit(list2);
}
