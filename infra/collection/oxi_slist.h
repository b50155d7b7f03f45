/*
 * oxi_slist.h
 *    CodSList: a singly linked list of caller-owned nodes that each carry one data word.
 *
 * The list never allocates or frees. Operations at the end (RPush, RPop, Prev, Concat) and
 * Remove walk from the head, in time proportional to the length.
 */
#ifndef OXI_SLIST_H
#define OXI_SLIST_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

typedef struct StCodSListNode {
    struct StCodSListNode* next;
    union {
        void* ptrValue;
        CodUintPtr intValue;
    } data;
} CodSListNode;

typedef struct StCodSList {
    CodSListNode* head;
    CodUint32 length;
} CodSList;

OXI_EXPORT void codSListInit(CodSList* list);
OXI_EXPORT void codSListRelease(CodSList* list);
OXI_EXPORT void codSListLPush(CodSList* list, CodSListNode* node);
OXI_EXPORT void codSListRPush(CodSList* list, CodSListNode* node);
/* The head, unlinked; null when empty. */
OXI_EXPORT CodSListNode* codSListLPop(CodSList* list);
/* The last node, unlinked; null when empty. */
OXI_EXPORT CodSListNode* codSListRPop(CodSList* list);
/* Inserts newNode after node, at the head when node is null; 0. */
OXI_EXPORT CodInt32 codSListInsert(CodSList* list, CodSListNode* node, CodSListNode* newNode);
/* Unlinks node; error 211 "no data found" when it is not in the list. */
OXI_EXPORT CodInt32 codSListRemove(CodSList* list, CodSListNode* node);
/* The id-th node from the head, or null. */
OXI_EXPORT CodSListNode* codSListAt(CodSList* list, CodUint32 id);
/* The node after node; the head when node is null. */
OXI_EXPORT CodSListNode* codSListNext(CodSList* list, CodSListNode* node);
/* The node before node (null for the head); the last node when node is null. */
OXI_EXPORT CodSListNode* codSListPrev(CodSList* list, CodSListNode* node);
/* Appends list2's nodes to list1 and empties list2. */
OXI_EXPORT void codSListConcat(CodSList* list1, CodSList* list2);

COD_EXTERN_C_END

#endif /* OXI_SLIST_H */
