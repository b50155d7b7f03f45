/*
 * oxi_link_list.h
 *    LinkList: an intrusive doubly linked list (the node is a member of the caller's record) with
 *    head, tail and count; and inline operations on circular lists headed by a sentinel node.
 *
 * Neither kind allocates. In a LinkList the first node's prev and the last node's next are null.
 * A sentinel list is one LinkListNode used as its head: empty, it points to itself both ways; its
 * nodes form a ring through it. A node taken out of a sentinel list is marked invalid with
 * prev = 0x100 and next = 0x122, values that are no valid addresses.
 */
#ifndef OXI_LINK_LIST_H
#define OXI_LINK_LIST_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

typedef struct StLinkListNode {
    struct StLinkListNode* prev;
    struct StLinkListNode* next;
} LinkListNode;

typedef struct StLinkList {
    LinkListNode* head;
    LinkListNode* tail;
    CodUint32 count;
} LinkList;

typedef struct StLinkListIter {
    LinkListNode* next; /* the node the iterator returns next */
} LinkListIter;

#define LINK_LIST_POISON_PREV ((LinkListNode*)0x100)
#define LINK_LIST_POISON_NEXT ((LinkListNode*)0x122)

OXI_EXPORT void linkListInit(LinkList* list);
OXI_EXPORT void linkListPushFront(LinkList* list, LinkListNode* node);
OXI_EXPORT void linkListPushBack(LinkList* list, LinkListNode* node);
/* Links newNode in front of node, a node of the list. */
OXI_EXPORT void linkListInsertBefore(LinkList* list, LinkListNode* node, LinkListNode* newNode);
/* Links newNode behind node, a node of the list. */
OXI_EXPORT void linkListInsertAfter(LinkList* list, LinkListNode* node, LinkListNode* newNode);
/* The first node, unlinked; null when empty. */
OXI_EXPORT LinkListNode* linkListPopFront(LinkList* list);
/* The last node, unlinked; null when empty. */
OXI_EXPORT LinkListNode* linkListPopBack(LinkList* list);
/* Unlinks a node of the list. */
OXI_EXPORT void linkListDelete(LinkList* list, LinkListNode* node);
/* Forgets the nodes: head and tail null; the nodes are not touched. */
OXI_EXPORT void linkListDestroy(LinkList* list);

static inline CodUint32 linkListCount(const LinkList* list)
{
    return list->count;
}

static inline CodBool linkListIsEmpty(const LinkList* list)
{
    return list->count == 0;
}

static inline LinkListIter linkListIterNew(const LinkList* list)
{
    LinkListIter iter = {list->head};
    return iter;
}

static inline CodBool linkListHasNext(const LinkListIter* iter)
{
    return iter->next != NULL;
}

/* Returns the next node and moves on to that node's next. */
static inline LinkListNode* linkListIterNext(LinkListIter* iter)
{
    LinkListNode* node = iter->next;
    iter->next = node->next;
    return node;
}

/* ---- sentinel lists ---- */

static inline void initLinkList(LinkListNode* list)
{
    list->prev = list;
    list->next = list;
}

static inline CodBool isLinkListEmpty(const LinkListNode* list)
{
    return list->next == list;
}

/* Links newNode between two adjacent nodes. */
static inline void linkListAdd(LinkListNode* prev, LinkListNode* newNode, LinkListNode* next)
{
    next->prev = newNode;
    newNode->next = next;
    newNode->prev = prev;
    prev->next = newNode;
}

static inline void linkListAddHead(LinkListNode* list, LinkListNode* node)
{
    linkListAdd(list, node, list->next);
}

static inline void linkListAddTail(LinkListNode* list, LinkListNode* node)
{
    linkListAdd(list->prev, node, list);
}

/* Links prev and next to each other, dropping what lay between. */
static inline void linkListRemove(LinkListNode* prev, LinkListNode* next)
{
    next->prev = prev;
    prev->next = next;
}

static inline void invalidLinkList(LinkListNode* node)
{
    node->prev = LINK_LIST_POISON_PREV;
    node->next = LINK_LIST_POISON_NEXT;
}

static inline void linkListRemoveNode(LinkListNode* node)
{
    linkListRemove(node->prev, node->next);
    invalidLinkList(node);
}

/* The first node, unlinked and marked; null when the list is empty. */
static inline LinkListNode* linkListPopHead(LinkListNode* list)
{
    if (isLinkListEmpty(list)) {
        return NULL;
    }
    LinkListNode* node = list->next;
    linkListRemoveNode(node);
    return node;
}

/* Splices an already linked chain head .. tail at the end of list. */
static inline void linkListConcat(LinkListNode* list, LinkListNode* head, LinkListNode* tail)
{
    LinkListNode* last = list->prev;
    last->next = head;
    head->prev = last;
    tail->next = list;
    list->prev = tail;
}

COD_EXTERN_C_END

#endif /* OXI_LINK_LIST_H */
