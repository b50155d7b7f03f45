// List and NativeList: owning lists over an ObjectArray; CodDList, CodSList and LinkList.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "collection/oxi_dlist.h"
#include "collection/oxi_link_list.h"
#include "collection/oxi_list.h"
#include "collection/oxi_native_list.h"
#include "collection/oxi_slist.h"
#include "infra/error_fixture.h"
#include "recording_alloc.h"

namespace {

using ListTest = CleanErrorTest;

TEST_F(ListTest, ItemsWithoutOwnerAreTheListsToFree)
{
    // No owner: items, storage and record come from the heap and go back with listDestroy
    // (the leak checker sees anything left behind).
    List* list = nullptr;
    ASSERT_EQ(listCreate(codSysAllocCb, nullptr, sizeof(CodUint64), &list), 0);
    EXPECT_TRUE(listIsEmpty(list));
    for (CodUint64 v = 0; v < 50; v++) {
        CodPointer item;
        ASSERT_EQ(listNew(list, &item), 0);
        memcpy(item, &v, sizeof(v));
    }
    EXPECT_EQ(list->count, 50u);
    // Each item takes one array slot here, so the two counts match. A native list packs several
    // items into a slot and its counts differ.
    EXPECT_EQ(list->array.count, 50u);
    // Valid indexes run from 0 to 49; reading at the count gives null.
    EXPECT_EQ(listGet(list, 50), nullptr);
    EXPECT_EQ(listGet2(list, 50), nullptr);
    EXPECT_TRUE(isListHasUint64Value(list, 49));
    EXPECT_FALSE(isListHasUint64Value(list, 50));

    // Fetched before the delete, because afterwards the list no longer leads to the item and this
    // pointer is the only way to free it.
    CodPointer kept = listGet(list, 3);
    listDelete(list, 3);  // not freed: the caller takes it over
    EXPECT_EQ(list->count, 49u);
    codSysFree(kept);

    listTrim(list, 60);  // nothing beyond the count
    EXPECT_EQ(list->count, 49u);
    // Drops 39 of the 49 items. With no owner the list has to free them itself, as nothing else
    // points to them.
    listTrim(list, 10);
    EXPECT_EQ(list->count, 10u);
    EXPECT_EQ(list->array.count, 10u);
    // Truncating empties the list but leaves it usable: the append below must work, and
    // listDestroy then frees that item with the rest.
    listTruncate(list);
    EXPECT_EQ(list->count, 0u);
    CodPointer again;
    ASSERT_EQ(listNew(list, &again), 0);
    listDestroy(list);
}

TEST_F(ListTest, ListWithAnOwnerFreesNothing)
{
    RecordingAlloc rec;
    List* list = nullptr;
    // The non-null second argument is the owner. It decides who frees: with it set, truncate and
    // destroy leave the items, the storage and the record alone.
    ASSERT_EQ(listCreate2(RecordingAlloc::alloc, &rec, 1024, 16, &list), 0);
    EXPECT_EQ(list->array.extentSize, 1024u);
    for (int i = 0; i < 10; i++) {
        CodPointer item;
        ASSERT_EQ(listNew(list, &item), 0);
    }
    listTruncate(list);
    listDestroy(list);
    EXPECT_TRUE(rec.freed.empty());
}

TEST_F(ListTest, DestroyWithCallbacksFreesItemsStorageAndRecord)
{
    RecordingAlloc rec;
    List* list = nullptr;
    ASSERT_EQ(listCreate2WithCb(RecordingAlloc::alloc, RecordingAlloc::free, &rec, 128, 8, &list), 0);
    for (int i = 0; i < 70; i++) {
        CodPointer item;
        ASSERT_EQ(listNewWithCb(list, &item), 0);
    }
    listDestroyWithCb(list);
    // Allocation 0 is the record: it goes last, after every item and storage block.
    std::vector<int> order = rec.freeOrder();
    // Equal sizes mean that no allocation was left behind. The record has to outlive the rest
    // because the items and storage blocks are found through it.
    ASSERT_EQ(order.size(), rec.allocated.size());
    EXPECT_EQ(order.back(), 0);
}

TEST_F(ListTest, FailedAppendFreesTheNewItem)
{
    RecordingAlloc rec;
    List* list = nullptr;
    ASSERT_EQ(listCreateWithCb(RecordingAlloc::alloc, RecordingAlloc::free, &rec, 8, &list), 0);
    // Four items fill the storage the list has so far, so the fifth append needs two allocations:
    // the item, then more storage.
    for (int i = 0; i < 4; i++) {
        CodPointer item;
        ASSERT_EQ(listNewWithCb(list, &item), 0);
    }
    rec.failAfter = 1;  // the item is allocated, the half extent is not
    CodPointer item = nullptr;
    EXPECT_EQ(listNewWithCb(list, &item), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_ALLOC_MEMORY);
    EXPECT_EQ(list->count, 4u);
    ASSERT_EQ(rec.freed.size(), 1u);
    // The failed request is not recorded, so the last recorded allocation is the new item. It
    // never got a slot, and destroying the list could not find it, so the append itself must give
    // it back.
    EXPECT_EQ(rec.freed[0], rec.allocated.back());
    // listInsert stores the caller's pointer and allocates no item, so the first allocation it
    // makes is the storage block. Letting none succeed is therefore enough to make it fail.
    rec.failAfter = 0;
    EXPECT_EQ(listInsert(list, &rec), -1);
    EXPECT_EQ(list->count, 4u);
    // A negative value turns the failures off. The same insert then succeeds, which shows that the
    // two failed attempts left the list intact.
    rec.failAfter = -1;
    ASSERT_EQ(listInsert(list, &rec), 0);
    // The stored pointer did not come from the allocation callback, so this list must not go to
    // listDestroyWithCb, which would hand it to the free callback.
    EXPECT_EQ(listGet(list, 4), &rec);
}

TEST_F(ListTest, NativeListPacksItemsIntoSlots)
{
    NativeList* list = nullptr;
    ASSERT_EQ(nativeListCreate(codSysAllocCb, nullptr, NATIVE_LIST_UINT16, &list), 0);
    EXPECT_EQ(list->itemSize, 2u);
    std::vector<CodPointer> addrs;
    for (CodUint16 v = 0; v < 5; v++) {
        CodPointer item;
        ASSERT_EQ(nativeListNew(list, &item), 0);
        CodUint16 fresh;
        memcpy(&fresh, item, sizeof(fresh));
        EXPECT_EQ(fresh, 0u);  // a new item reads 0 before it is set
        CodUint16 set = static_cast<CodUint16>(v + 100);
        // nativeListAdd writes to an item that nativeListNew has already made; it does not append.
        // Five calls of each leave a count of 5, not 10.
        ASSERT_EQ(nativeListAdd(list, v, &set), 0);
        addrs.push_back(item);
    }
    // Items 0 to 3 share slot 0; the fifth took slot 1.
    EXPECT_EQ(list->count, 5u);
    // array.count counts slots, not items. A slot holds four 2-byte items, so item 4 is in slot 4
    // / 4 = 1, at offset 0.
    EXPECT_EQ(list->array.count, 2u);
    auto* slot0 = reinterpret_cast<CodUint8*>(objArrayItemAddr(&list->array, 0));
    for (int i = 0; i < 4; i++) {
        // The addresses were collected while the list grew, so this also shows that adding items
        // does not move earlier ones.
        EXPECT_EQ(addrs[i], slot0 + 2 * i);
    }
    EXPECT_EQ(addrs[4], objArrayItemAddr(&list->array, 1));
    for (CodUint16 v = 0; v < 5; v++) {
        CodUint16 got;
        memcpy(&got, nativeListGet(list, v), sizeof(got));
        EXPECT_EQ(got, v + 100);
    }
    nativeListDestroy(list);

    NativeList embedded{};
    // Here the caller provides the record and init only fills it in. Nothing is appended, so there
    // is no storage to give back.
    nativeListInit(codSysAllocCb, &embedded, NATIVE_LIST_UINT64, &embedded);
    EXPECT_EQ(embedded.itemSize, 8u);
    EXPECT_EQ(gNativeListItemSizes[NATIVE_LIST_UINT8], 1u);
    EXPECT_EQ(gNativeListItemSizes[NATIVE_LIST_UINT32], 4u);
}

TEST_F(ListTest, NativeListRefusesOtherItemSizes)
{
    NativeList* list = nullptr;
    // listCreate accepts an item size of 3, which is not among the native sizes 1, 2, 4 and 8. The
    // call compiles because NativeList and List are the same type.
    ASSERT_EQ(listCreate(codSysAllocCb, nullptr, 3, &list), 0);
    CodPointer item;
    EXPECT_EQ(nativeListNew(list, &item), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_NOT_IMPLEMENTED);
    EXPECT_STREQ(codGetLastErrorMsg(), "feature \"native list none native\" has not been implemented yet");
    CodUint32 v = 1;
    EXPECT_EQ(nativeListAdd(list, 0, &v), -1);
    EXPECT_EQ(nativeListGet(list, 0), nullptr);
    nativeListDestroy(list);
}

/* ---- linked lists ---- */

std::vector<CodUintPtr> dlistValues(CodDList* list)
{
    std::vector<CodUintPtr> out;
    // A null node asks for the starting point: the head when going forward, the tail when going
    // backward.
    for (CodDListNode* n = codDListNext(list, nullptr); n != nullptr; n = codDListNext(list, n)) {
        out.push_back(n->data.intValue);
    }
    // The backward walk must agree.
    std::vector<CodUintPtr> back;
    for (CodDListNode* n = codDListPrev(list, nullptr); n != nullptr; n = codDListPrev(list, n)) {
        // Inserting at the front turns the tail-to-head walk back into list order. A node whose
        // prev and next disagree would make the two vectors differ.
        back.insert(back.begin(), n->data.intValue);
    }
    EXPECT_EQ(out, back);
    return out;
}

TEST(DListTest, PushPopInsertRemoveConcat)
{
    // The list links these nodes in place, so they must outlive it. Each value is the node's
    // index, so the expected vectors read as node numbers.
    CodDListNode n[6];
    for (int i = 0; i < 6; i++) {
        n[i].data.intValue = static_cast<CodUintPtr>(i);
    }
    CodDList list;
    codDListInit(&list);
    EXPECT_EQ(codDListLPop(&list), nullptr);
    EXPECT_EQ(codDListRPop(&list), nullptr);
    EXPECT_EQ(codDListInsert(&list, nullptr, &n[1]), 0);  // at the head of an empty list
    EXPECT_EQ(list.head, &n[1]);
    EXPECT_EQ(list.tail, &n[1]);
    EXPECT_EQ(n[1].prev, nullptr);
    EXPECT_EQ(n[1].next, nullptr);
    // Node 0 goes before 1 and node 3 after it; then 2 is inserted after 1 and 4 after 3, giving 0
    // to 4. Node 5 is kept for the concat.
    codDListLPush(&list, &n[0]);
    codDListRPush(&list, &n[3]);
    codDListInsert(&list, &n[1], &n[2]);
    codDListInsert(&list, &n[3], &n[4]);  // after the tail: the new tail
    EXPECT_EQ(list.tail, &n[4]);
    EXPECT_EQ(dlistValues(&list), (std::vector<CodUintPtr>{0, 1, 2, 3, 4}));
    EXPECT_EQ(codDListAt(&list, 3), &n[3]);
    EXPECT_EQ(codDListAt(&list, 5), nullptr);

    codDListRemove(&list, &n[2]);
    // A removed node comes out with null links, so it no longer leads into the list.
    EXPECT_EQ(n[2].prev, nullptr);
    EXPECT_EQ(n[2].next, nullptr);
    EXPECT_EQ(codDListLPop(&list), &n[0]);
    EXPECT_EQ(codDListRPop(&list), &n[4]);
    EXPECT_EQ(dlistValues(&list), (std::vector<CodUintPtr>{1, 3}));

    CodDList other;
    codDListInit(&other);
    codDListRPush(&other, &n[5]);
    codDListConcat(&list, &other);
    // Concat moves the nodes: the second list must end up empty, or both lists would change the
    // same links.
    EXPECT_EQ(other.head, nullptr);
    EXPECT_EQ(dlistValues(&list), (std::vector<CodUintPtr>{1, 3, 5}));
    CodDList empty;
    codDListInit(&empty);
    codDListConcat(&empty, &list);  // an empty list1 takes list2 over
    EXPECT_EQ(dlistValues(&empty), (std::vector<CodUintPtr>{1, 3, 5}));
    EXPECT_EQ(list.tail, nullptr);
    // The nodes are elements of a local array, so release may only detach them and must not free
    // them.
    codDListRelease(&empty);
    EXPECT_EQ(empty.head, nullptr);
}

std::vector<CodUintPtr> slistValues(CodSList* list)
{
    std::vector<CodUintPtr> out;
    for (CodSListNode* n = codSListNext(list, nullptr); n != nullptr; n = codSListNext(list, n)) {
        out.push_back(n->data.intValue);
    }
    // length is stored rather than counted on demand, so each operation has to keep it in step
    // with the links.
    EXPECT_EQ(out.size(), list->length);
    return out;
}

TEST(SListTest, EndsPrevRemoveAndConcat)
{
    CodSListNode n[6];
    for (int i = 0; i < 6; i++) {
        n[i].data.intValue = static_cast<CodUintPtr>(i);
    }
    CodSList list;
    codSListInit(&list);
    EXPECT_EQ(codSListPrev(&list, nullptr), nullptr);
    EXPECT_EQ(codSListRPop(&list), nullptr);
    codSListRPush(&list, &n[1]);
    EXPECT_EQ(codSListPrev(&list, nullptr), &n[1]);  // one node: it is the last
    EXPECT_EQ(codSListPrev(&list, &n[1]), nullptr);  // the head has none before it
    codSListLPush(&list, &n[0]);
    codSListRPush(&list, &n[3]);
    EXPECT_EQ(codSListInsert(&list, &n[1], &n[2]), 0);
    EXPECT_EQ(slistValues(&list), (std::vector<CodUintPtr>{0, 1, 2, 3}));
    EXPECT_EQ(codSListPrev(&list, &n[3]), &n[2]);
    EXPECT_EQ(codSListAt(&list, 2), &n[2]);

    // Node 5 was never linked. Removal reports that as an error and must leave the list and its
    // length as they were.
    EXPECT_EQ(codSListRemove(&list, &n[5]), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_NO_DATA_FOUND);
    EXPECT_STREQ(codGetLastErrorMsg(), "no data found");
    EXPECT_EQ(list.length, 4u);
    // These tests do not use the CleanErrorTest fixture, so an expected error is cleared by hand.
    codCleanError();
    EXPECT_EQ(codSListRemove(&list, &n[2]), 0);
    // 0, 1 and 3 are left at this point. Popping 3 must make 1 the tail, because the concat below
    // appends after the tail.
    EXPECT_EQ(codSListRPop(&list), &n[3]);
    EXPECT_EQ(codSListLPop(&list), &n[0]);
    EXPECT_EQ(slistValues(&list), (std::vector<CodUintPtr>{1}));

    CodSList other;
    codSListInit(&other);
    codSListRPush(&other, &n[4]);
    codSListRPush(&other, &n[5]);
    codSListConcat(&list, &other);
    EXPECT_EQ(other.head, nullptr);
    EXPECT_EQ(other.length, 0u);
    EXPECT_EQ(slistValues(&list), (std::vector<CodUintPtr>{1, 4, 5}));
    CodSList empty;
    codSListInit(&empty);
    // An empty first list has no tail to append to, so it must take over the head and length of
    // the second; slistValues checks both.
    codSListConcat(&empty, &list);
    EXPECT_EQ(slistValues(&empty), (std::vector<CodUintPtr>{1, 4, 5}));

    CodSList none;
    codSListInit(&none);
    EXPECT_EQ(codSListRemove(&none, &n[0]), -1);
    codCleanError();
}

TEST(LinkListTest, CountedList)
{
    LinkListNode n[5];
    LinkList list;
    linkListInit(&list);
    EXPECT_EQ(linkListPopFront(&list), nullptr);
    EXPECT_EQ(linkListPopBack(&list), nullptr);
    EXPECT_EQ(linkListCount(&list), 0u);
    linkListPushBack(&list, &n[1]);
    linkListPushFront(&list, &n[0]);
    linkListPushBack(&list, &n[3]);
    // 0, 1 and 3 are linked so far. Node 2 goes in before 3, and inserting 4 after 3, the tail,
    // must also move the tail.
    linkListInsertBefore(&list, &n[3], &n[2]);
    linkListInsertAfter(&list, &n[3], &n[4]);
    EXPECT_EQ(linkListCount(&list), 5u);
    EXPECT_EQ(list.head->prev, nullptr);
    EXPECT_EQ(list.tail, &n[4]);
    LinkListIter iter = linkListIterNew(&list);
    int i = 0;
    while (linkListHasNext(&iter)) {
        // The nodes lie in the array in list order, so i keeps pace with the iterator. The check
        // for 5 afterwards catches a walk that stops early.
        EXPECT_EQ(linkListIterNext(&iter), &n[i++]);
    }
    EXPECT_EQ(i, 5);
    linkListDelete(&list, &n[2]);
    EXPECT_EQ(n[1].next, &n[3]);
    EXPECT_EQ(linkListPopFront(&list), &n[0]);
    EXPECT_EQ(linkListPopBack(&list), &n[4]);
    // Nodes 2, 0 and 4 are gone, so 1 and 3 remain and destroy is tried on a list that is not
    // empty.
    EXPECT_EQ(linkListCount(&list), 2u);
    EXPECT_FALSE(linkListIsEmpty(&list));
    linkListDestroy(&list);
    EXPECT_EQ(list.head, nullptr);
    EXPECT_EQ(list.tail, nullptr);
}

TEST(LinkListTest, SentinelList)
{
    // head is a sentinel, not an element. The list is a ring through it, so the last node's next
    // and the first node's prev point to head rather than being null.
    LinkListNode head, a, b, c, d;
    initLinkList(&head);
    EXPECT_TRUE(isLinkListEmpty(&head));
    EXPECT_EQ(linkListPopHead(&head), nullptr);
    linkListAddTail(&head, &b);
    linkListAddHead(&head, &a);
    linkListAddTail(&head, &c);
    EXPECT_EQ(head.next, &a);
    EXPECT_EQ(a.next, &b);
    EXPECT_EQ(c.next, &head);
    EXPECT_EQ(head.prev, &c);
    // No list argument is needed: both neighbours are reached from the node itself, and the ring
    // leaves no end to treat apart.
    linkListRemoveNode(&b);
    // The links of a removed node get two fixed marker values instead of null, so a null check
    // cannot tell that it is off the list. linkListPopHead marks its node the same way.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.prev), 0x100u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.next), 0x122u);
    EXPECT_EQ(a.next, &c);
    EXPECT_EQ(linkListPopHead(&head), &a);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a.next), 0x122u);

    // A chain d <-> b spliced at the end.
    d.next = &b;
    b.prev = &d;
    linkListConcat(&head, &d, &b);
    // With b removed and a popped, c was the only element. The ring now runs head, c, d, b and
    // back to head.
    EXPECT_EQ(head.next, &c);
    EXPECT_EQ(c.next, &d);
    EXPECT_EQ(b.next, &head);
    EXPECT_EQ(head.prev, &b);
}

}  // namespace
