/*
 * oxi_slist.cpp
 *    CodSList: singly linked list of caller-owned nodes.
 */
#include "collection/oxi_slist.h"

#include "error/oxi_error_base.h"

// Keeps a singly linked list by relinking nodes the caller supplies, with a head pointer and a
// running length as the only state. Both pushes go through codSListInsert, and work at the tail
// relies on codSListPrev, which walks from the head because no tail pointer is kept. Each change
// to the links must be matched in length, since nothing here recounts the nodes.
void codSListInit(CodSList* list)
{
    list->head = nullptr;
    list->length = 0;
}

void codSListRelease(CodSList* list)
{
    // The nodes are not visited, so they keep their old next links.
    codSListInit(list);
}

void codSListLPush(CodSList* list, CodSListNode* node)
{
    codSListInsert(list, nullptr, node);
}

void codSListRPush(CodSList* list, CodSListNode* node)
{
    // On an empty list codSListPrev gives null, which codSListInsert takes as "at the head", so no
    // special case is needed.
    codSListInsert(list, codSListPrev(list, nullptr), node);
}

CodSListNode* codSListLPop(CodSList* list)
{
    CodSListNode* node = list->head;
    if (node != nullptr) {
        list->head = node->next;
        node->next = nullptr;
        list->length--;
    }
    return node;
}

CodSListNode* codSListRPop(CodSList* list)
{
    CodSListNode* last = codSListPrev(list, nullptr);
    if (last == nullptr) {
        return nullptr;
    }
    // A second walk finds the new tail; null means last was the only node.
    CodSListNode* before = codSListPrev(list, last);
    if (before == nullptr) {
        list->head = nullptr;
    } else {
        before->next = nullptr;
    }
    list->length--;
    return last;
}

CodInt32 codSListInsert(CodSList* list, CodSListNode* node, CodSListNode* newNode)
{
    if (node == nullptr) {
        newNode->next = list->head;
        list->head = newNode;
    } else {
        // The rest of the chain is hooked to newNode first; overwriting node->next earlier would
        // lose it.
        newNode->next = node->next;
        node->next = newNode;
    }
    list->length++;
    return 0;
}

CodInt32 codSListRemove(CodSList* list, CodSListNode* node)
{
    // Pointing at the link rather than the node lets the head be unlinked like any other node.
    CodSListNode** link = &list->head;
    while (*link != nullptr && *link != node) {
        link = &(*link)->next;
    }
    if (*link == nullptr || node == nullptr) {
        COD_RAISE(ERR_CMM_NO_DATA_FOUND, "no data found");
        return -1;
    }
    *link = node->next;
    node->next = nullptr;
    list->length--;
    return 0;
}

CodSListNode* codSListAt(CodSList* list, CodUint32 id)
{
    CodSListNode* node = list->head;
    // With two nodes, id 1 gives the second and id 2 runs off the end to null.
    for (CodUint32 i = 0; node != nullptr && i < id; i++) {
        node = node->next;
    }
    return node;
}

CodSListNode* codSListNext(CodSList* list, CodSListNode* node)
{
    return node == nullptr ? list->head : node->next;
}

// A node that is not in the list also yields the last node, as the walk then runs to the end.
CodSListNode* codSListPrev(CodSList* list, CodSListNode* node)
{
    CodSListNode* prev = nullptr;
    for (CodSListNode* cur = list->head; cur != nullptr && cur != node; cur = cur->next) {
        prev = cur;
    }
    // Walking to null gives the last node; walking to node gives its predecessor (null for the head).
    return prev;
}

void codSListConcat(CodSList* list1, CodSList* list2)
{
    if (list1->head == nullptr) {
        list1->head = list2->head;
        list1->length = list2->length;
    } else if (list2->head != nullptr) {
        codSListPrev(list1, nullptr)->next = list2->head;
        list1->length += list2->length;
    }
    codSListInit(list2);
}
