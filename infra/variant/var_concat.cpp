/*
 * var_concat.cpp
 *    Concatenation of typed values into character strings and character LOBs.
 */
#include "variant/var_concat.h"

#include <cstring>
#include <initializer_list>

#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"
#include "variant/var_conv_internal.h"
#include "variant/var_convert.h"
#include "variant/var_type_internal.h"

namespace {

using varconv::passOn;
using varconv::pushBlock;

// NCLOB counts as national here, so one question serves strings and LOBs when the result type is
// chosen and when a piece is converted.
bool isNationalAny(unsigned t)
{
    return t == DTYPE_NCHAR || t == DTYPE_NVARCHAR || t == DTYPE_NCLOB;
}

bool isCharOrNChar(unsigned t)
{
    return t == DTYPE_CHAR || t == DTYPE_NCHAR;
}

// A BLOB or XML operand does not make the result a LOB by itself: BLOB || VARCHAR is concluded as
// VARCHAR.
bool isCatLob(unsigned t)
{
    return t == DTYPE_CLOB || t == DTYPE_NCLOB;
}

// LOBs whose record is appended as it is (JSON is rendered as text instead). A BLOB joins a CLOB so too,
// or one over the text limit could never be joined; no conversion takes it to NCLOB, so a national result
// gets its text.
bool isCopiedLob(unsigned t, bool nationalResult)
{
    return t == DTYPE_CLOB || t == DTYPE_NCLOB || t == DTYPE_XML || (t == DTYPE_BLOB && !nationalResult);
}

// Asked while the declared type is concluded; varCat does not ask again.
bool isNotConcatenable(unsigned t)
{
    return t == DTYPE_UDT_OBJECT || t == DTYPE_UDT_ARRAY || t == DTYPE_UDT_TABLE || t == DTYPE_RECORD ||
           t == DTYPE_CURSOR;
}

// A NULL still carries its type, because varCat hands it on as the typed result and
// varCatLobDoConvert as a typed piece.
void setNullOf(Variant* v, CodUint8 type)
{
    v->vInt64 = 0;
    v->ctrl = 0;
    v->type = type;
    v->isNull = COD_TRUE;
}

// A NULL reads as a text of length 0 with a null str, so users must look at len before they touch
// str.
CodText textOf(const Variant* v)
{
    CodText t{};
    if (!v->isNull) {
        t.str = v->vText.str;
        t.len = v->vText.len;
    }
    return t;
}

// Records the failing side for an error that is already raised, and returns -1 so that callers can
// use the call as their result.
CodResult tagged(bool left)
{
    codSetOperTag(left ? OPER_ERROR_LEFT : OPER_ERROR_RIGHT);
    return -1;
}

// ---- strings ----

CodResult catText(VariantEnv* env, const CodText& l, const CodText& r, Variant* res)
{
    // Widened before the addition: two 32-bit lengths could otherwise wrap to a small sum and pass
    // the limit.
    CodUint64 sum = static_cast<CodUint64>(l.len) + r.len;
    // The limit itself is allowed: 40000 + 25534 = 65534 bytes pass, one byte more fails.
    if (sum > VAR_CAT_MAX_TEXT) {
        COD_RAISE(ERR_OXS_VARIANT_SIZE_TOO_LARGE, "%s size exceeding limit %u", "variant", VAR_CAT_MAX_TEXT);
        // The join as a whole is too long, so the error points at the operator and not at an
        // operand.
        codSetOperTag(OPER_ERROR_MIDDLE);
        return -1;
    }
    CodChar* block = nullptr;
    if (pushBlock(env, static_cast<CodUint32>(sum), &block) != 0) {
        return -1;
    }
    // An empty side may have a null str, which memcpy must not be given even for zero bytes.
    if (l.len != 0) {
        memcpy(block, l.str, l.len);
    }
    if (r.len != 0) {
        memcpy(block + l.len, r.str, r.len);
    }
    res->vText.str = block;
    res->vText.len = static_cast<CodUint32>(sum);
    // Two empty texts that are not NULL join to an empty text that is not NULL either; varCat
    // handles NULL operands before it comes here.
    res->isNull = COD_FALSE;
    return 0;
}

// The operand as text of the result's kind: used as it is, or converted to R and kept.
CodResult operandText(VariantEnv* env, const Variant* op, CodUint8 resultType, bool left, CodText* out)
{
    // The operand has to match the result in nationality, not in the exact type, to be used
    // without a conversion.
    bool asIs = varIsNationalType(resultType) ? varIsNationalType(op->type) : varIsCharVarcharType(op->type);
    if (asIs) {
        *out = textOf(op);
        return 0;
    }
    Variant conv{};
    if (varConvert(env, op, &conv, static_cast<DataType>(resultType)) != 0) {
        return tagged(left);
    }
    // The converted text lies in the stack's free part. Unless it is kept, the next push, for the
    // other operand or for the joined block, would overwrite it.
    varKeepStackAbstract(env->stack, &conv);
    *out = textOf(&conv);  // an empty text may have become NULL: it joins as nothing
    return 0;
}

// Both texts are made ready on the work stack, then joined in a block pushed above them. The
// result type must already be set in res, since it decides what the operands are converted to.
CodResult catStrings(VariantEnv* env, const Variant* v1, const Variant* v2, Variant* res)
{
    CodUint32 saved = codStackSave(env->stack);
    // The operands may themselves be results still lying in the free part, so they are kept before
    // anything else is pushed.
    varKeepStackAbstract(env->stack, v1);
    varKeepStackAbstract(env->stack, v2);
    CodText l{};
    CodText r{};
    // The left operand goes first; if both would fail, the error reported is the left one's.
    CodResult ret = operandText(env, v1, res->type, true, &l);
    if (ret == 0) {
        ret = operandText(env, v2, res->type, false, &r);
    }
    if (ret == 0) {
        ret = catText(env, l, r, res);
    }
    // Runs on success and failure alike, so the pushes made here do not pile up. The joined bytes
    // stay in place above the restored top until the next push.
    codStackRestore(env->stack, saved);
    return ret;
}

// ---- LOBs ----

CodUint8 fixedWidthOf(CodUint16 charset)
{
    // 0 stands for a set of varying width; callers test for it before using the value as a width.
    return isCharsetFixedLen(charset) ? gMaxCharWidth[charset] : 0;
}

// In a set of varying width the class is 1 when characters and bytes are equal in number, else 0.
// In UTF-8 "abc" has 3 and 3, giving 1, while a two-byte letter has 1 and 2, giving 0. A NULL or
// empty piece gives 1, so it does not spoil the class of its neighbour in catLobs.
CodUint8 textClass(const StVarCatLobAssist& a, const Variant* piece)
{
    CodUint8 fixed = fixedWidthOf(a.charset);
    if (fixed != 0) {
        return fixed;
    }
    CodText t = textOf(piece);
    return codTextLength(&t, a.charset) == t.len ? 1 : 0;
}

// The head is copied out because data is a plain byte pointer with no promise of alignment. The
// LOB must not be NULL, which the caller checks.
CodUint8 lobClass(const Variant* lob)
{
    VarLobHead head;
    memcpy(&head, lob->vLob.data, VAR_LOB_HEAD_SIZE);
    return head.charLen;
}

// A character string in the other nationality, through a pushed block sized for the widest result.
CodResult crossNationality(const StVarCatLobAssist& a, const Variant* src, Variant* dst)
{
    VariantEnv* env = a.env;
    CodText in = textOf(src);
    CodUint16 from = a.isResNationalChar ? env->charset : env->nCharset;
    CodUint16 to = a.isResNationalChar ? env->nCharset : env->charset;
    // The character count is rounded up, then multiplied by the widest target character: 5 bytes
    // with a minimum of 2 and a maximum of 4 give (4 / 2 + 1) * 4 = 12. Empty input still gets
    // room for one character, and the test for 0 keeps len - 1 from wrapping.
    CodUint64 room = (static_cast<CodUint64>(in.len == 0 ? 0 : in.len - 1) / gMinCharWidth[from] + 1) *
                     gMaxCharWidth[to];
    if (room > UINT32_MAX) {
        return varconv::bufferOverflow();
    }
    CodChar* block = nullptr;
    if (pushBlock(env, static_cast<CodUint32>(room), &block) != 0) {
        return -1;
    }
    CodText out{};
    out.str = block;
    CodResult ret = a.isResNationalChar ? codText2NText(&in, from, &out, to, static_cast<CodUint32>(room))
                                        : codNText2Text(&in, from, &out, to, static_cast<CodUint32>(room));
    if (ret != 0) {
        return passOn();
    }
    // The block had the worst-case size. It is popped and dst is kept again at its true length;
    // nothing may be pushed in between. On the error returns above the block stays pushed until
    // the caller restores the stack.
    codStackPop(env->stack);
    dst->vInt64 = 0;
    dst->ctrl = 0;
    dst->type = a.tmpDstType;
    dst->vText.str = out.str;
    dst->vText.len = out.len;
    varKeepStackAbstract(env->stack, dst);
    return 0;
}

// One operand as a piece of the result LOB and its character-length class.
CodResult varCatLobDoConvert(const StVarCatLobAssist& a, const Variant* src, Variant* dst, CodUint8* charLen)
{
    VariantEnv* env = a.env;
    memset(dst, 0, sizeof(*dst));
    if (isCopiedLob(src->type, a.isResNationalChar != 0)) {
        // For a CLOB result, CLOB, XML and BLOB pass unchanged and NCLOB is converted; for an
        // NCLOB result, NCLOB passes and CLOB and XML are converted.
        if (isNationalAny(src->type) == (a.isResNationalChar != 0)) {
            *dst = *src;
        } else if (varConvert(env, src, dst, static_cast<DataType>(a.resultType)) != 0) {
            return -1;
        }
        // Kept at once, since converting the other operand will push again.
        varKeepStackAbstract(env->stack, dst);
        *charLen = dst->isNull ? textClass(a, dst) : lobClass(dst);
        return 0;
    }
    if (varIsStringType(src->type)) {
        // An empty string becomes a NULL piece under emptyStringAsNull, and appendPiece then skips
        // it.
        if (src->isNull || (src->vText.len == 0 && env->emptyStringAsNull)) {
            setNullOf(dst, a.tmpDstType);
        } else if (varIsNationalType(src->type) == (a.isResNationalChar != 0)) {
            *dst = *src;
            varKeepStackAbstract(env->stack, dst);
        } else if (crossNationality(a, src, dst) != 0) {
            return -1;
        }
    } else {
        // Other types, such as numbers and dates, go through text of the result's nationality; so
        // does a BLOB joined to an NCLOB.
        if (varConvert(env, src, dst, static_cast<DataType>(a.tmpDstType)) != 0) {
            return -1;
        }
        varKeepStackAbstract(env->stack, dst);
    }
    *charLen = textClass(a, dst);
    return 0;
}

// The host appends at the end of the LOB, so the order of these calls is the order of the text:
// left before right.
CodResult appendPiece(VariantEnv* env, const Variant* piece, Variant* res)
{
    if (piece->isNull) {
        return 0;  // an empty text under emptyStringAsNull adds nothing
    }
    if (env->callbackSet->lobAppend(env->oxlHandler, piece, &res->vLob) != 0) {
        return passOn();
    }
    return 0;
}

// Reads the head, changes one field and writes it back, so what the host put into the other fields
// survives. It must follow startLob, and three bits of the class are kept.
void setClass(Variant* res, CodUint8 charLen)
{
    VarLobHead head;
    memcpy(&head, res->vLob.data, VAR_LOB_HEAD_SIZE);
    head.charLen = charLen & 0x7u;
    memcpy(res->vLob.data, &head, VAR_LOB_HEAD_SIZE);
}

CodResult startLob(StVarCatLobAssist& a, Variant* res)
{
    VariantEnv* env = a.env;
    const VarCallbackSet* cb = env->callbackSet;
    // Checked before anything is pushed or created, since both callbacks are needed to finish the
    // result.
    if (cb == nullptr || cb->lobCreateTemp == nullptr || cb->lobAppend == nullptr) {
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "no host to keep LOB values");
        return -1;
    }
    CodChar* block = nullptr;
    if (pushBlock(env, VAR_CAT_LOB_LOCATOR_SIZE, &block) != 0) {
        return -1;
    }
    // The host receives a zeroed locator, not leftovers of earlier stack use.
    memset(block, 0, VAR_CAT_LOB_LOCATOR_SIZE);
    res->vLob.data = reinterpret_cast<CodUint8*>(block);
    res->vLob.size = VAR_CAT_LOB_LOCATOR_SIZE;
    res->vLob.cursor = nullptr;
    res->isNull = COD_FALSE;
    if (cb->lobCreateTemp(env->oxlHandler, &res->vLob) != 0) {
        return passOn();
    }
    return 0;
}

// An NCLOB result takes the national set and NVARCHAR pieces; any other type passed in is treated
// as CLOB, with the session set and VARCHAR pieces.
StVarCatLobAssist assistFor(VariantEnv* env, CodUint8 resultType)
{
    StVarCatLobAssist a{};
    a.env = env;
    a.isResNationalChar = resultType == DTYPE_NCLOB ? COD_TRUE : COD_FALSE;
    a.charset = a.isResNationalChar ? env->nCharset : env->charset;
    a.resultType = resultType;
    a.tmpDstType = a.isResNationalChar ? DTYPE_NVARCHAR : DTYPE_VARCHAR;
    return a;
}

// One NULL operand and a LOB result the other operand does not convert to.
CodResult catOneIntoLob(VariantEnv* env, const Variant* x, bool left, Variant* res)
{
    CodUint32 saved = codStackSave(env->stack);
    StVarCatLobAssist a = assistFor(env, res->type);
    Variant piece{};
    CodUint8 cls = 0;
    CodResult ret = startLob(a, res);
    if (ret == 0 && varCatLobDoConvert(a, x, &piece, &cls) != 0) {
        ret = tagged(left);
    }
    if (ret == 0) {
        // With a single piece, its class is the class of the whole LOB.
        setClass(res, cls);
        ret = appendPiece(env, &piece, res);
    }
    codStackRestore(env->stack, saved);
    return ret;
}

// Both pieces are converted before the first append, because the class in the head depends on both
// and a failed right operand should not leave a half-filled result.
CodResult catLobs(VariantEnv* env, const Variant* v1, const Variant* v2, Variant* res)
{
    CodUint32 saved = codStackSave(env->stack);
    varKeepStackAbstract(env->stack, v1);
    varKeepStackAbstract(env->stack, v2);
    StVarCatLobAssist a = assistFor(env, res->type);
    Variant l{};
    Variant r{};
    CodUint8 lc = 0;
    CodUint8 rc = 0;
    CodResult ret = startLob(a, res);
    if (ret == 0 && varCatLobDoConvert(a, v1, &l, &lc) != 0) {
        ret = tagged(true);
    }
    if (ret == 0 && varCatLobDoConvert(a, v2, &r, &rc) != 0) {
        ret = tagged(false);
    }
    if (ret == 0) {
        CodUint8 fixed = fixedWidthOf(a.charset);
        // Without a fixed width, text classes are 1 or 0: 1 & 1 = 1 keeps one byte per character,
        // and 1 & 0 = 0 gives it up as soon as one side has wider characters.
        setClass(res, fixed != 0 ? fixed : static_cast<CodUint8>(lc & rc));
        ret = appendPiece(env, &l, res);
    }
    if (ret == 0) {
        ret = appendPiece(env, &r, res);
    }
    codStackRestore(env->stack, saved);
    return ret;
}

}  // namespace

// The left operand's nationality is asked first, then the right one's. CHAR || NCHAR gives NCHAR,
// CHAR || VARCHAR gives VARCHAR, and two operands that are not characters, such as INTEGER ||
// DATE, give VARCHAR.
void concludeCatDataType(DataType leftType, DataType rightType, DataType* retType)
{
    unsigned l = leftType;
    unsigned r = rightType;
    bool bothFixed = isCharOrNChar(l) && isCharOrNChar(r);
    bool anyLob = isCatLob(l) || isCatLob(r);
    if (isNationalAny(l)) {
        *retType = bothFixed ? DTYPE_NCHAR : (anyLob ? DTYPE_NCLOB : DTYPE_NVARCHAR);
    } else if (isNationalAny(r)) {
        // CLOB || national text stays CLOB, while national text || CLOB is NCLOB.
        *retType = bothFixed ? DTYPE_NCHAR : (anyLob ? DTYPE_CLOB : DTYPE_NVARCHAR);
    } else if (l == DTYPE_CHAR && r == DTYPE_CHAR) {
        *retType = DTYPE_CHAR;
    } else if (anyLob) {
        *retType = DTYPE_CLOB;
    } else {
        *retType = DTYPE_VARCHAR;
    }
}

// With DTYPE_UNKNOWN retType keeps its old content, so the caller must have set it before the
// call.
void varRededuceCatDataType(const VariantEnv* vEnv, DataType srcType, CodBool isleftType, DataType target,
                            DataType* retType)
{
    (void)vEnv;
    (void)isleftType;
    (void)target;
    if (srcType != DTYPE_UNKNOWN) {
        *retType = srcType;
    }
}

CodResult varConcludeCatTypeDesc(VariantEnv* vEnv, TypeDesc* lType, TypeDesc* rType, TypeDesc* retType)
{
    // Left is checked before right, so with two refused operands the message names the left type.
    for (const TypeDesc* op : {lType, rType}) {
        if (isNotConcatenable(op->type)) {
            COD_RAISE(ERR_OXS_EXEC_INVALID_DATA_TYPE, "inconsistent datatypes: expected %s got %s", "CHAR",
                      getTypeName(static_cast<DataType>(op->type)));
            return -1;
        }
    }
    DataType type = DTYPE_UNKNOWN;
    concludeCatDataType(static_cast<DataType>(lType->type), static_cast<DataType>(rType->type), &type);
    // Built in a local and copied at the end: retType may then be one of the operands, and it
    // stays untouched when an operand is refused.
    TypeDesc ret{};
    ret.type = static_cast<CodUint8>(type);
    ret.size = varEvalCatSize(vEnv, lType, rType);
    // A national result is measured in characters; another one only when both operands are. A
    // length in characters beside one in bytes leaves the result in bytes.
    if (isNationalAny(type) || (lType->isChar && rType->isChar)) {
        ret.isChar = 1;
        ret.extraVals.charLen = varEvalCatCharLen(vEnv, lType, rType);
    }
    *retType = ret;
    return 0;
}

// A single NULL operand joins as nothing, so NULL || 'a' is 'a'; two NULLs give a NULL of the
// concluded type. The result is built in a local, so vResult may be v1 or v2 and is left alone on
// failure.
CodResult varCat(VariantEnv* env, Variant* v1, Variant* v2, Variant* vResult)
{
    DataType r = DTYPE_UNKNOWN;
    concludeCatDataType(static_cast<DataType>(v1->type), static_cast<DataType>(v2->type), &r);
    Variant res{};
    res.type = static_cast<CodUint8>(r);
    CodResult ret = 0;
    if (v1->isNull && v2->isNull) {
        setNullOf(&res, res.type);
    } else if (v1->isNull || v2->isNull) {
        bool left = !v1->isNull;
        const Variant* x = left ? v1 : v2;
        // With one operand NULL there is nothing to join, and a plain conversion to the result
        // type is enough. A LOB result that has no such conversion is built through the host
        // instead.
        if (!isCatLob(r) || varConvertable(env, static_cast<DataType>(x->type), r)) {
            ret = varConvert(env, x, &res, r) != 0 ? tagged(left) : 0;
        } else {
            ret = catOneIntoLob(env, x, left, &res);
        }
    } else if (isCatLob(r)) {
        ret = catLobs(env, v1, v2, &res);
    } else {
        ret = catStrings(env, v1, v2, &res);
    }
    if (ret != 0) {
        return -1;
    }
    *vResult = res;
    return 0;
}
