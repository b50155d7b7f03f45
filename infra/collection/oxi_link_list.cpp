/*
 * oxi_link_list.cpp
 *    LinkList: intrusive doubly linked list with head, tail and count.
 */
#include "collection/oxi_link_list.h"

namespace {

/* Links node between prev and next (either may be null at an end). */
void linkBetween(LinkList* list, LinkListNode* prev, LinkListNode* node, LinkListNode* next)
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
    list->count++;
}

}  // namespace

void linkListInit(LinkList* list)
{
    list->head = nullptr;
    list->tail = nullptr;
    list->count = 0;
}

void linkListPushFront(LinkList* list, LinkListNode* node)
{
    linkBetween(list, nullptr, node, list->head);
}

void linkListPushBack(LinkList* list, LinkListNode* node)
{
    linkBetween(list, list->tail, node, nullptr);
}

void linkListInsertBefore(LinkList* list, LinkListNode* node, LinkListNode* newNode)
{
    linkBetween(list, node->prev, newNode, node);
}

void linkListInsertAfter(LinkList* list, LinkListNode* node, LinkListNode* newNode)
{
    linkBetween(list, node, newNode, node->next);
}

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

void linkListDelete(LinkList* list, LinkListNode* node)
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
    list->count--;
}

void linkListDestroy(LinkList* list)
{
    list->head = nullptr;
    list->tail = nullptr;
    list->count = 0;
}
