/*
 * ics_registry.cpp
 *    The node registry: one slot per 16-bit node id with a bitmap of the slots in use.
 */
#include "ics/ics_internal.h"

namespace {

// Stores node pointers in an array indexed by node id, together with a bitmap of the ids in use
// and a count, which insert and delete change as one step under array->lock. Bit id % 64 of word
// id / 64 stands for an id, so id 130 is bit 2 of word 2; this helper takes no lock and relies on
// its callers for it and for the range check. The lock covers the lookup only, not later use of
// the returned node. The iterator takes it anew for each step, so the registry may change during a
// walk.
inline CodBool bitSet(const IcsExtArray* a, CodUint32 id)
{
    return (a->map[id / 64] >> (id % 64)) & 1U ? COD_TRUE : COD_FALSE;
}

}  // namespace

void icsExtArrayInit(IcsExtArray* array)
{
    memset(array, 0, sizeof(*array));
}

CodUint32 icsExtArrayObjCount(IcsExtArray* array)
{
    spinLock(&array->lock, SPINLOCK_ICS_ARRAY);
    CodUint32 n = array->count;
    spinUnlock(&array->lock);
    return n;
}

CodBool icsExtArrayObjExist(IcsExtArray* array, CodUint32 id)
{
    if (id >= ICS_MAX_NODE_NUM) {
        return COD_FALSE;
    }
    spinLock(&array->lock, SPINLOCK_ICS_ARRAY);
    CodBool set = bitSet(array, id);
    spinUnlock(&array->lock);
    return set;
}

IcsNode* icsExtArrayObjTryGet(IcsExtArray* array, CodUint32 id)
{
    if (id >= ICS_MAX_NODE_NUM) {
        return nullptr;
    }
    spinLock(&array->lock, SPINLOCK_ICS_ARRAY);
    // No bitmap test is needed: slots start as null and deletion sets them back to null.
    IcsNode* node = array->objects[id];
    spinUnlock(&array->lock);
    return node;
}

CodResult icsExtArrayObjGet(IcsExtArray* array, CodUint32 id, IcsNode** node)
{
    *node = icsExtArrayObjTryGet(array, id);
    if (*node == nullptr) {
        COD_RAISE(ERR_CMM_INVALID_DESTINATION, "invalid destination %u", id);
        return -1;
    }
    return 0;
}

CodResult icsExtArrayObjInsert(IcsExtArray* array, CodUint32 id, IcsNode* node)
{
    if (id >= ICS_MAX_NODE_NUM) {
        COD_RAISE(ERR_CMM_INVALID_DESTINATION, "invalid destination %u", id);
        return -1;
    }
    spinLock(&array->lock, SPINLOCK_ICS_ARRAY);
    // The bit decides, not the pointer, and an occupied slot is never overwritten.
    if (bitSet(array, id)) {
        spinUnlock(&array->lock);
        COD_RAISE(ERR_CMM_DUPLICATE_OBJECT, "duplicate %s found", "ics array object");
        return -1;
    }
    array->objects[id] = node;
    array->map[id / 64] |= 1ULL << (id % 64);
    array->count++;
    spinUnlock(&array->lock);
    return 0;
}

CodResult icsExtArrayObjDelete(IcsExtArray* array, CodUint32 id, IcsNode** node)
{
    if (id < ICS_MAX_NODE_NUM) {
        spinLock(&array->lock, SPINLOCK_ICS_ARRAY);
        if (bitSet(array, id)) {
            *node = array->objects[id];
            // The node is handed back to the caller and not freed here.
            array->objects[id] = nullptr;
            array->map[id / 64] &= ~(1ULL << (id % 64));
            array->count--;
            spinUnlock(&array->lock);
            return 0;
        }
        spinUnlock(&array->lock);
    }
    COD_RAISE(ERR_CMM_INVALID_DESTINATION, "invalid destination %u", id);
    return -1;
}

void icsExtArrayIterInit(IcsExtArray* array, IcsExtArrayIter* iter)
{
    iter->array = array;
    iter->next = 0;
}

CodBool icsExtArrayIterNext(IcsExtArrayIter* iter, CodUint32* id, IcsNode** node)
{
    if (iter->next >= ICS_MAX_NODE_NUM) {
        return COD_FALSE;
    }
    IcsExtArray* a = iter->array;
    spinLock(&a->lock, SPINLOCK_ICS_ARRAY);
    if (a->count == 0) {
        spinUnlock(&a->lock);
        // Moving next to the end makes later calls return at once without taking the lock.
        iter->next = ICS_MAX_NODE_NUM;
        return COD_FALSE;
    }
    for (CodUint32 i = iter->next; i < ICS_MAX_NODE_NUM;) {
        // The shift drops ids below i, and the zero test must precede __builtin_ctzll, which is
        // undefined for 0. With i at 70 and ids 67 and 73 set, the shift by 6 leaves bit 3 lowest,
        // so i becomes 73. An empty rest moves i from 70 to 128.
        CodUint64 word = a->map[i / 64] >> (i % 64);
        if (word == 0) {
            i = (i / 64 + 1) * 64;
            continue;
        }
        i += (CodUint32)__builtin_ctzll(word);
        if (a->objects[i] != nullptr) {
            *id = i;
            *node = a->objects[i];
            spinUnlock(&a->lock);
            iter->next = i + 1;
            return COD_TRUE;
        }
        i++;
    }
    spinUnlock(&a->lock);
    iter->next = ICS_MAX_NODE_NUM;
    return COD_FALSE;
}
