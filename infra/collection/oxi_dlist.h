/*
 * oxi_dlist.h
 *    CodDList: a doubly linked list of caller-owned nodes that each carry one data word.
 *
 * The list never allocates or frees; a node belongs to at most one list. Every operation is a
 * constant-time pointer update except codDListAt. Removed and popped nodes have both links null.
 */
#ifndef OXI_DLIST_H
#define OXI_DLIST_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

typedef struct StCodDListNode {
    struct StCodDListNode* prev;
    struct StCodDListNode* next;
    union {
        void* ptrValue;
        CodUintPtr intValue;
    } data;
} CodDListNode;

/* The head's prev and the tail's next are null. */
typedef struct StCodDList {
    CodDListNode* head;
    CodDListNode* tail;
} CodDList;

OXI_EXPORT void codDListInit(CodDList* list);
/* Forgets the nodes (head and tail null); the nodes are not touched. */
OXI_EXPORT void codDListRelease(CodDList* list);
OXI_EXPORT void codDListLPush(CodDList* list, CodDListNode* node);
OXI_EXPORT void codDListRPush(CodDList* list, CodDListNode* node);
/* The head, unlinked; null when empty. */
OXI_EXPORT CodDListNode* codDListLPop(CodDList* list);
/* The tail, unlinked; null when empty. */
OXI_EXPORT CodDListNode* codDListRPop(CodDList* list);
/* Inserts newNode after node, at the head when node is null; 0. */
OXI_EXPORT CodInt32 codDListInsert(CodDList* list, CodDListNode* node, CodDListNode* newNode);
/* Unlinks a node of the list. */
OXI_EXPORT void codDListRemove(CodDList* list, CodDListNode* node);
/* The id-th node from the head, or null. */
OXI_EXPORT CodDListNode* codDListAt(CodDList* list, CodUint32 id);
/* The node after node; the head when node is null. */
OXI_EXPORT CodDListNode* codDListNext(CodDList* list, CodDListNode* node);
/* The node before node; the tail when node is null. */
OXI_EXPORT CodDListNode* codDListPrev(CodDList* list, CodDListNode* node);
/* Appends list2's nodes to list1 and empties list2. */
OXI_EXPORT void codDListConcat(CodDList* list1, CodDList* list2);

COD_EXTERN_C_END

#endif /* OXI_DLIST_H */
