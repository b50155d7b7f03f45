/*
 * var_equal.cpp
 *    Equality of typed values: the table of equality procedures and its entry points. A cell
 *    applies the ordering rule of its pair and is true where that gives 0, except for texts (bytes,
 *    not collation order), RAW, objects and nested tables, and the second dialect's time texts.
 */
#include "variant/var_equal.h"

#include <cstring>

#include "string/oxi_string.h"
#include "utils/oxi_date_my.h"
#include "variant/var_compare_internal.h"

namespace {

using varcmp::Kind;
using varcmp::kindOf;

// varEqual settles NULLs first, maps both operands to type ids and calls the gEqualProcs cell for
// the dialect, left and right id. A cell runs equalCell, which picks its branch at compile time.
// Objects and nested tables call back into varEqual for their members, so nested values go through
// the same dispatch. Text pairs of different character kinds are brought to national characters
// first, and pairs without a branch of their own reuse compareCell. The match map of a nested
// table lies on env->stack and is popped by the procedure that pushed it. varEqualByCollation
// stands in front of varEqual and diverts text pairs to a collation's own equality.
bool bytesEqual(const CodText& a, const CodText& b)
{
    return a.len == b.len && (a.len == 0 || memcmp(a.str, b.str, a.len) == 0);
}

// The shorter text is the longer's prefix and the rest of the longer is blanks (0x20, or the
// national units 0x20 0x00).
bool paddedEqual(const CodText& a, const CodText& b, unsigned unitBytes)
{
    const CodText& shorter = a.len <= b.len ? a : b;
    const CodText& longer = a.len <= b.len ? b : a;
    // An empty shorter text skips memcmp and goes straight to the blank check, so an empty CHAR
    // equals one that holds nothing but blanks.
    if (shorter.len != 0 && memcmp(shorter.str, longer.str, shorter.len) != 0) {
        return false;
    }
    const auto* p = reinterpret_cast<const CodUint8*>(longer.str);
    if (unitBytes == 1) {
        for (CodUint32 k = shorter.len; k < longer.len; k++) {
            if (p[k] != 0x20) {
                return false;
            }
        }
        return true;
    }
    // Byte lengths 4 and 7 leave 3 bytes, which cannot be whole national blanks. The test also
    // keeps p[k + 1] in the loop below inside the longer text.
    if ((longer.len - shorter.len) % 2 != 0) {
        return false;
    }
    for (CodUint32 k = shorter.len; k < longer.len; k += 2) {
        if (p[k] != 0x20 || p[k + 1] != 0x00) {
            return false;
        }
    }
    return true;
}

CodResult refuseCollection()
{
    COD_RAISE(ERR_PL_INVALID_UDT_VALUE, "invalid user define type value %s", "in compare");
    return -1;
}

// Refused are arrays whose limit is not 0xFFFFFFFF and collections whose store carries the
// index-by flag. A collection without a store is accepted and counts as empty.
bool isRefusedCollection(const Variant* v)
{
    if (v->type == DTYPE_UDT_ARRAY && v->vArray.limit != 0xFFFFFFFFu) {
        return true;
    }
    const VarrayMembers* store = v->vArray.members;
    return store != nullptr && (store->flags & VARRAY_INDEX_BY_TABLE) != 0;
}

// Counts slots, deleted ones included, so the result bounds an index loop but is not the number of
// members.
CodUint32 itemCount(const VarrayMembers* store)
{
    return store == nullptr || store->variants == nullptr ? 0 : store->variants->count;
}

CodUint32 liveCount(const VarrayMembers* store)
{
    const CodUint32 n = itemCount(store);
    // The deleted count is capped at n so that the unsigned subtraction cannot wrap: 5 slots with
    // 2 deleted give 3, and a count of 7 deleted would give 0.
    return store == nullptr ? 0 : n - (store->deleteCount <= n ? store->deleteCount : n);
}

// i is a slot position and must be below itemCount(store); that is 0 for a missing store, so the
// loops never get here with a null one.
const Variant* itemAt(const VarrayMembers* store, CodUint32 i)
{
    return static_cast<const Variant*>(objArrayGet(store->variants, i));
}

// Multiset equality of the live members; the right operand's matched items are marked in a byte
// map on the work stack, so each left member takes the first unmarked equal right member.
CodResult varEqualUdtTable(const VariantEnv* env, const Variant* v1, const Variant* v2, CodBool* cmpResult)
{
    // Refusal comes before the counts are compared, so an unsupported collection raises the error
    // even when the sizes differ.
    if (isRefusedCollection(v1) || isRefusedCollection(v2)) {
        return refuseCollection();
    }
    const VarrayMembers* a = v1->vArray.members;
    const VarrayMembers* b = v2->vArray.members;
    // With equal live counts it is enough that each left member finds a partner of its own,
    // because then no right member can be left over.
    if (liveCount(a) != liveCount(b)) {
        *cmpResult = COD_FALSE;
        return 0;
    }
    const CodUint32 leftItems = itemCount(a);
    const CodUint32 rightItems = itemCount(b);
    CodPointer block = nullptr;
    // One byte per right slot, deleted slots included, so j indexes the map directly. From here on
    // the loops leave with break instead of return, because the block has to be popped at the end.
    if (codStackPush(env->stack, rightItems, &block) != 0) {
        return -1;
    }
    auto* marked = static_cast<CodUint8*>(block);
    memset(marked, 0, rightItems);
    CodResult rc = 0;
    CodBool result = COD_TRUE;
    for (CodUint32 i = 0; i < leftItems && result; i++) {
        if (varTableMemberIsDelete(a, i)) {
            continue;
        }
        const Variant* left = itemAt(a, i);
        // A NULL member makes the tables unequal, although varEqual itself calls two NULLs equal:
        // {1, NULL} against {1, NULL} is false.
        if (left->isNull) {
            result = COD_FALSE;
            break;
        }
        bool matched = false;
        for (CodUint32 j = 0; j < rightItems && !matched; j++) {
            if (marked[j] != 0 || varTableMemberIsDelete(b, j)) {
                continue;
            }
            const Variant* right = itemAt(b, j);
            // This break leaves matched false, so the outer loop ends as well and the result stays
            // false.
            if (right->isNull) {
                result = COD_FALSE;
                break;
            }
            CodBool same = COD_FALSE;
            if (varEqual(env, left, right, &same) != 0) {
                guardErrorCode();
                rc = -1;
                break;
            }
            if (same) {
                // The mark keeps a right member from serving twice. For {1, 1, 2} against {1, 2,
                // 2} the first 1 takes slot 0, the second 1 finds no partner, and the result is
                // false.
                marked[j] = 1;
                matched = true;
            }
        }
        if (rc != 0) {
            break;
        }
        if (!matched) {
            result = COD_FALSE;
        }
    }
    codStackPop(env->stack);
    // After a failed member comparison *cmpResult is left as it was, so callers must look at the
    // return code first.
    if (rc == 0) {
        *cmpResult = result;
    }
    return rc;
}

// Objects of one type with equal members. The entry after the last member names the type.
CodResult varEqualObjectObject(const VariantEnv* env, const Variant* v1, const Variant* v2, CodBool* cmpResult)
{
    const VarRecord& a = v1->vRecord;
    const VarRecord& b = v2->vRecord;
    // Each record is read at its own count, so this test does not depend on the counts agreeing.
    // It needs count + 1 entries in members, the last with at least 8 bytes in vArea.
    if (memcmp(a.members[a.count]->vArea, b.members[b.count]->vArea, 8) != 0) {
        *cmpResult = COD_FALSE;
        return 0;
    }
    // Records of one type that disagree on their member count are not equal, and the shorter
    // member array is never read past its end.
    if (a.count != b.count) {
        *cmpResult = COD_FALSE;
        return 0;
    }
    for (CodUint16 i = 0; i < a.count; i++) {
        CodBool same = COD_FALSE;
        // Members are compared in order and the first difference ends the work. A NULL member
        // equals a NULL member here, unlike in nested tables.
        if (varEqual(env, a.members[i], b.members[i], &same) != 0) {
            return varcmp::passOn();
        }
        if (!same) {
            *cmpResult = COD_FALSE;
            return 0;
        }
    }
    *cmpResult = COD_TRUE;
    return 0;
}

// The second dialect's time syntax for a SHORTTIME against CHAR or VARCHAR text.
CodResult varMyEqualShortTimeString(const VariantEnv* env, const Variant* time, const Variant* text,
                                    CodBool* cmpResult)
{
    const CodText t = varcmp::textOf(text);
    const MyShortTimeElmt elmt = {env->charset, COD_FALSE, COD_FALSE};
    CodShortTime parsed = 0;
    // Text that cannot be read as a time is an error for the caller, not merely unequal.
    if (codMyTextToShortTime(&t, &parsed, &elmt) != 0) {
        return varcmp::passOn();
    }
    *cmpResult = parsed == time->vShortTime.stamp ? COD_TRUE : COD_FALSE;
    return 0;
}

// Equality is symmetric, so the operands are only swapped to fit the argument order of the
// procedure above.
CodResult varMyEqualStringShortTime(const VariantEnv* env, const Variant* text, const Variant* time,
                                    CodBool* cmpResult)
{
    return varMyEqualShortTimeString(env, time, text, cmpResult);
}

template <unsigned M, unsigned L, unsigned R>
CodResult equalCell(const VariantEnv* env, const Variant* l, const Variant* r, CodBool* res)
{
    constexpr Kind kl = kindOf(L);
    constexpr Kind kr = kindOf(R);
    // Only Kind::Text takes the dialect's time syntax; national text against SHORTTIME falls
    // through to compareCell at the end.
    if constexpr (M == COMPAT_MODE_MYSQL && L == DTYPE_SHORTTIME && kr == Kind::Text) {
        return varMyEqualShortTimeString(env, l, r, res);
    } else if constexpr (M == COMPAT_MODE_MYSQL && kl == Kind::Text && R == DTYPE_SHORTTIME) {
        return varMyEqualStringShortTime(env, l, r, res);
    } else if constexpr (varcmp::isAnyText(kl) && varcmp::isAnyText(kr)) {
        const CodText a = varcmp::textOf(l);
        const CodText b = varcmp::textOf(r);
        // Trailing blanks are ignored only when both sides have fixed length. CHAR 'ab ' equals
        // CHAR 'ab', but against VARCHAR 'ab' the lengths 3 and 2 already decide for unequal.
        if constexpr ((L == DTYPE_CHAR && R == DTYPE_CHAR) || (L == DTYPE_NCHAR && R == DTYPE_NCHAR)) {
            *res = paddedEqual(a, b, L == DTYPE_CHAR ? 1 : 2) ? COD_TRUE : COD_FALSE;
        } else if constexpr ((L == DTYPE_CHAR && R == DTYPE_NCHAR) || (L == DTYPE_NCHAR && R == DTYPE_CHAR)) {
            CodText converted;
            if (varcmp::pushNational(env, L == DTYPE_CHAR ? &a : &b, &converted) != 0) {
                return -1;
            }
            *res = paddedEqual(converted, L == DTYPE_CHAR ? b : a, 2) ? COD_TRUE : COD_FALSE;
            // The converted text lies on the work stack, so it can be released only after the
            // comparison has read it.
            codStackPop(env->stack);
        } else if constexpr (kl == kr) {
            *res = bytesEqual(a, b) ? COD_TRUE : COD_FALSE;
        } else {
            Variant converted;
            if (varcmp::convertTo(env, kl == Kind::Text ? l : r, DTYPE_NVARCHAR, &converted) != 0) {
                return -1;
            }
            *res = bytesEqual(varcmp::textOf(&converted), kl == Kind::Text ? b : a) ? COD_TRUE : COD_FALSE;
        }
        return 0;
    } else if constexpr (kl == Kind::Raw && kr == Kind::Raw) {
        *res = bytesEqual(varcmp::bytesAsText(l), varcmp::bytesAsText(r)) ? COD_TRUE : COD_FALSE;
        return 0;
    } else if constexpr (kl == Kind::Raw && varcmp::isAnyText(kr)) {
        // The RAW side is turned into the other side's kind of text; the text is never turned into
        // RAW.
        Variant converted;
        if (varcmp::convertTo(env, l, kr == Kind::NText ? DTYPE_NVARCHAR : DTYPE_VARCHAR, &converted) != 0) {
            return -1;
        }
        *res = bytesEqual(varcmp::textOf(&converted), varcmp::textOf(r)) ? COD_TRUE : COD_FALSE;
        return 0;
    } else if constexpr (varcmp::isAnyText(kl) && kr == Kind::Raw) {
        // With the operands swapped RAW is on the left, so the call lands in the branch above and
        // goes no deeper.
        return equalCell<M, R, L>(env, r, l, res);
    } else if constexpr (kl == Kind::Object) {
        return varEqualObjectObject(env, l, r, res);
    } else if constexpr (kl == Kind::Collection) {
        return varEqualUdtTable(env, l, r, res);
    } else {
        CodInt32 c = 0;
        if (varcmp::compareCell<M, L, R>(env, l, r, &c) != 0) {
            return -1;
        }
        *res = c == 0 ? COD_TRUE : COD_FALSE;
        return 0;
    }
}

// Slots takes a class template, so the function template is wrapped in one.
template <unsigned M, unsigned L, unsigned R>
struct EqualCell {
    static CodResult run(const VariantEnv* env, const Variant* v1, const Variant* v2, CodBool* cmpResult)
    {
        return equalCell<M, L, R>(env, v1, v2, cmpResult);
    }
};

// A RECORD flagged as object is compared as one.
unsigned equalityType(const Variant* v)
{
    return v->type == DTYPE_RECORD && v->vRecord.isObject ? static_cast<unsigned>(DTYPE_UDT_OBJECT) : v->type;
}

bool isTextual(unsigned type)
{
    if (type > DTYPE_INVALID_ROW) {
        return false;
    }
    // CLOB and NCLOB are named explicitly because they count as text for a collation; BLOB does
    // not.
    return (getTypeGroup(static_cast<DataType>(type)) & TYPE_GROUP_ANY_STRING) != 0 || type == DTYPE_CLOB ||
           type == DTYPE_NCLOB;
}

}  // namespace

using EqualSlots = varcmp::Slots<EqualProc, EqualCell>;

// The rows follow the values of CompatMode, since env->compatMode is used as the first index
// unchecked.
const EqualProc gEqualProcs[__COMPAT_MODE_COUNT__][__DTYPE_COUNT__][__DTYPE_COUNT__] = {
    VAR_TABLE_MODE(EqualSlots, 0),
    VAR_TABLE_MODE(EqualSlots, 1),
};

CodResult varEqual(const VariantEnv* env, const Variant* v1, const Variant* v2, CodBool* cmpResult)
{
    if (v1->isNull) {
        *cmpResult = v2->isNull ? COD_TRUE : COD_FALSE;
        return 0;
    }
    if (v2->isNull) {
        *cmpResult = COD_FALSE;
        return 0;
    }
    const unsigned l = equalityType(v1);
    const unsigned r = equalityType(v2);
    // Composite ids, such as 247 for a plain RECORD, lie outside the table and end in the type
    // error below, like pairs with a null cell.
    if (l < __DTYPE_COUNT__ && r < __DTYPE_COUNT__) {
        const EqualProc proc = gEqualProcs[env->compatMode][l][r];
        if (proc != nullptr) {
            return proc(env, v1, v2, cmpResult);
        }
    }
    return varcmp::typeCompError(getTypeName(static_cast<DataType>(l)), getTypeName(static_cast<DataType>(r)));
}

// A caller that uses the cell directly has to settle NULLs and map object RECORDs itself, as
// varEqual does.
EqualProc varGetEqualProc(CodUint8 compatMode, DataType left, DataType right)
{
    return gEqualProcs[compatMode][left][right];
}

CodResult varEqualByCollation(const VariantEnv* env, const Variant* v1, const Variant* v2, CodUint16 collationId,
                              CodBool* isEqual)
{
    if (!isTextual(v1->type) || collationId == env->serverCollation || !isTextual(v2->type)) {
        return varEqual(env, v1, v2, isEqual);
    }
    // This path does not go through varEqual, so the NULL rules are applied here before any text
    // is read.
    if (v1->isNull || v2->isNull) {
        *isEqual = v1->isNull && v2->isNull ? COD_TRUE : COD_FALSE;
        return 0;
    }
    // The depth is taken before the texts are prepared, so that one restore drops whatever that
    // pushed, once equal has read both.
    const CodUint32 saved = codStackSave(env->stack);
    CodText ta;
    CodText tb;
    const CodCollation* collation = nullptr;
    if (varcmp::textsUnderCollation(env, v1, v2, collationId, &ta, &tb, &collation) != 0) {
        return -1;
    }
    *isEqual = collation->equal(&ta, &tb);
    codStackRestore(env->stack, saved);
    return 0;
}
