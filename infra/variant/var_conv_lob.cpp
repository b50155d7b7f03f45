/*
 * var_conv_lob.cpp
 *    Conversions of LOB, JSON, RAW, ROWID, collection and XML values.
 *
 * A LOB value is a record on the work stack: in row (head, then the bytes at offset 12) when the
 * payload fits the converter's threshold, else the 40-byte area of a temporary LOB that the host
 * fills. Large LOBs move in bounded pieces so that the work stack never holds a whole one.
 */
#include "variant/var_conv_lob.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "error/oxi_oxs_errors.h"
#include "memory/oxi_memory_ex.h"
#include "number/oxi_number.h"
#include "number/oxi_number_text.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"
#include "string/oxi_string.h"
#include "utils/oxi_safec.h"
#include "utils/oxi_zoron_decode.h"
#include "variant/var_conv_internal.h"
#include "variant/var_conv_string.h"

namespace {

using varconv::bufferOverflow;
using varconv::inRowLob;
using varconv::notImplemented;
using varconv::passOn;
using varconv::pushBlock;
using varconv::typeConvError;

// Largest byte count for the whole-LOB reads to text, and also the limit on JSON text put on the
// work stack and on RAW parsed as JSON. Converters that widen a text may still push a larger
// result block.
constexpr CodUint32 kTextMax = 65534;
// 32 MiB. It bounds the binary JSON that is read, the LOB text that is parsed as JSON and the
// buffer for rendered JSON text, so these sizes fit 32 bits once checked.
constexpr CodUint64 kJsonMax = 0x2000000;
// The row thresholds count the 12-byte head as well as the payload, so 32012 leaves room for 32000
// payload bytes. They must stay below 65536, because inRowLob stores head plus payload in the
// 16-bit couponSize.
constexpr CodUint32 kClobRow = 32012;   // texts to CLOB and NCLOB
constexpr CodUint32 kHexClobRow = 32000; // RAW as hexadecimal text and JSON text to CLOB
// With the head taken off, 3988 payload bytes stay in row here and 7988 under the second dialect's
// threshold below.
constexpr CodUint32 kBlobRow = 4000;
constexpr CodUint32 kMyBlobRow = 8000;
constexpr CodUint32 kClobBlock = 32767;  // CLOB bytes read per NCLOB piece
constexpr CodUint32 kNClobBlock = 32766; // NCLOB bytes read per CLOB piece
// Each source byte becomes two digits, so a full piece appends 32000 characters.
constexpr CodUint32 kHexPieceBytes = 16000;
constexpr CodUint32 kCopyPiece = 65534;
// A leading byte of value 1, then the bytes of a VarRowId as they lie in memory.
constexpr CodUint32 kRowIdRawSize = 17;
constexpr const char* kClobPlaceholder = "(CLOB)";
constexpr const char* kNClobPlaceholder = "(NCLOB)";
constexpr const char* kBlobPlaceholder = "(BLOB)";

// Shared non-null address for texts of length zero. Converters start from it and push a block only
// when there is something to hold, so it may be handed out as an output buffer only together with
// a capacity of 0.
CodChar gEmptyText[1] = {0};

// ---- host access ----

const VarCallbackSet* lobHost(const VariantEnv* env)
{
    // The four LOB callbacks are checked together, so code that has been through here once may
    // call any of them. appendPiece depends on this: it calls lobAppend without a test of its own.
    const VarCallbackSet* cb = env->callbackSet;
    if (cb == nullptr || cb->lobCreateTemp == nullptr || cb->lobAppend == nullptr || cb->lobGetSize == nullptr ||
        cb->lobRead == nullptr) {
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "no host to keep LOB values");
        return nullptr;
    }
    return cb;
}

// Asks the host for the payload size in bytes. The host receives a copy of the descriptor, so the
// caller's const value keeps its fields whatever the host does to the one it was given.
CodResult lobSize(const VariantEnv* env, const VarLob* lob, CodUint64* size)
{
    const VarCallbackSet* cb = lobHost(env);
    if (cb == nullptr) {
        return -1;
    }
    VarLob l = *lob;
    return cb->lobGetSize(env->oxlHandler, &l, size) != 0 ? passOn() : 0;
}

// Reads up to *n bytes at offset; *n gets the count delivered.
CodResult lobReadAt(const VariantEnv* env, const VarLob* lob, CodUint64 offset, CodUint64* n, CodChar* buf)
{
    const VarCallbackSet* cb = lobHost(env);
    if (cb == nullptr) {
        return -1;
    }
    VarLob l = *lob;
    // The request is kept because the host overwrites *n with its own count, and that count is
    // later used as a text length over a buffer of this size.
    CodUint64 want = *n;
    if (cb->lobRead(env->oxlHandler, &l, offset, n, buf) != 0) {
        return passOn();
    }
    *n = std::min(*n, want);  // a host that claims more than it was asked for is not believed
    return 0;
}

// ---- building LOB values ----

void setLobFlags(Variant* dst, CodUint8 charLen, bool calcTemp)
{
    // The head is copied out, changed in two fields and copied back, so whatever else the host
    // wrote there stays. dst must already own a record, which means this runs after startTempLob.
    VarLobHead head;
    memcpy(&head, dst->vLob.data, VAR_LOB_HEAD_SIZE);
    head.charLen = charLen;
    head.isCalcTemp = calcTemp ? 1 : 0;
    memcpy(dst->vLob.data, &head, VAR_LOB_HEAD_SIZE);
}

// Pushes a zeroed area for a temporary LOB and lets the host create the LOB in it. Call this
// before saving a stack offset that will be restored, or the record would be released along with
// the pieces.
CodResult startTempLob(const VariantEnv* env, Variant* dst)
{
    const VarCallbackSet* cb = lobHost(env);
    if (cb == nullptr) {
        return -1;
    }
    CodChar* rec = nullptr;
    if (pushBlock(env, VAR_LOB_TEMP_SIZE, &rec) != 0) {
        return -1;
    }
    memset(rec, 0, VAR_LOB_TEMP_SIZE);
    dst->vLob.data = reinterpret_cast<CodUint8*>(rec);
    dst->vLob.size = VAR_LOB_TEMP_SIZE;
    dst->vLob.cursor = nullptr;
    if (cb->lobCreateTemp(env->oxlHandler, &dst->vLob) != 0) {
        return passOn();
    }
    // The host was given the address of vLob and may have changed its size, so the size of the
    // area is set again.
    dst->vLob.size = VAR_LOB_TEMP_SIZE;
    return 0;
}

// Wraps the bytes in a Variant without copying them and hands it to the host. A RAW piece is
// filled in through vText too, which relies on texts and byte values sharing one layout.
// startTempLob must have succeeded on dst first.
CodResult appendPiece(const VariantEnv* env, Variant* dst, const CodChar* bytes, CodUint32 n, CodUint8 pieceType)
{
    Variant piece;
    memset(&piece, 0, sizeof(piece));
    piece.type = pieceType;
    piece.vText.str = const_cast<CodChar*>(bytes);
    piece.vText.len = n;
    if (env->callbackSet->lobAppend(env->oxlHandler, &piece, &dst->vLob) != 0) {
        return passOn();
    }
    return 0;
}

// The payload in row when n + 12 fits the threshold, else as one temporary LOB of one piece.
CodResult buildLob(const VariantEnv* env, const CodChar* payload, CodUint32 n, CodUint8 pieceType,
                   CodUint32 threshold, bool calcTemp, CodUint8 charLen, Variant* dst)
{
    // The sum is taken in 64 bits so that a length near the 32-bit limit cannot wrap to a small
    // one. With the 4000 threshold, 3988 bytes give 4000 and stay in row, while 3989 go to the
    // host.
    if (static_cast<CodUint64>(n) + VAR_LOB_HEAD_SIZE <= threshold) {
        return inRowLob(env, payload, n, calcTemp, charLen, dst);
    }
    // The order matters: startTempLob both creates the LOB that the piece is appended to and
    // checks the callbacks that appendPiece uses.
    if (startTempLob(env, dst) != 0 || appendPiece(env, dst, payload, n, pieceType) != 0) {
        return -1;
    }
    setLobFlags(dst, charLen, calcTemp);
    return 0;
}

// Gives 1 when the character count equals the byte count, so that each character takes one byte,
// and 0 otherwise. Three ASCII letters give 1; swap one for a two-byte character and 3 characters
// in 4 bytes give 0.
CodUint8 textCharLen(const CodText* t, CodUint16 charset)
{
    return codTextLength(t, charset) == t->len ? 1 : 0;
}

// A view of the Variant's text: the bytes are shared, so the result lasts no longer than the value
// it came from.
CodText textOf(const Variant* v)
{
    CodText t;
    t.str = v->vText.str;
    t.len = v->vText.len;
    t.aux = 0;
    return t;
}

// Sets the pointer and length alone. The type and the null flag stay as the caller left them, and
// the bytes must outlive dst because nothing is copied.
void setText(Variant* dst, CodChar* str, CodUint32 len)
{
    dst->vText.str = str;
    dst->vText.len = len;
}

// A NULL of the destination's type.
void setNull(Variant* dst)
{
    // The type is saved before the fields are cleared and put back afterwards. The null flag is
    // set last so that clearing ctrl cannot undo it.
    CodUint8 type = dst->type;
    dst->vInt64 = 0;
    dst->ctrl = 0;
    dst->type = type;
    dst->isNull = COD_TRUE;
}

// Turns a charset conversion error into a value error that names the size limit, for callers that
// convert into a capped buffer. The old error is cleared first so the new one takes its place;
// other errors pass on unchanged.
CodResult overrunToValueError(const char* what)
{
    if (codGetErrorCode() == ERR_CMM_CHARSET_CONVERT) {
        codCleanError();
        COD_RAISE(ERR_OXS_VALUE_ERROR, "value error, %s", what);
    }
    return passOn();
}

// ---- reading LOB values ----

enum class Empty { kEmptyOrNull, kRead };

// Like valueError below, it returns -1 after raising, so a size-limit callback can return its
// result directly. The two differ in error code: this one raises the dedicated string-over error.
CodResult stringOver(const char* typeName)
{
    COD_RAISE(ERR_OXS_STRING_OVER_ERROR, "value error, %s size exceeds the max size of STRING", typeName);
    return -1;
}

CodResult valueError(const char* what)
{
    COD_RAISE(ERR_OXS_VALUE_ERROR, "value error, %s", what);
    return -1;
}

/*
 * The whole LOB into a work-stack block. Returns 1 (nothing read) for an empty LOB that gives an
 * empty text or NULL, which is then already in dst. The length is the count delivered.
 */
template <typename TooBig>
CodResult readWhole(const VariantEnv* env, const Variant* src, CodUint64 limit, TooBig tooBig, Empty empty,
                    Variant* dst, CodText* out)
{
    CodUint64 size = 0;
    if (lobSize(env, &src->vLob, &size) != 0) {
        return -1;
    }
    // The limit is tested before the size is narrowed to 32 bits for the push. The largest limit
    // passed in is a one-byte character width times 65534, which fits.
    if (size > limit) {
        return tooBig();
    }
    // Set before the test for an empty LOB, so that with Empty::kRead the caller gets a usable
    // zero-length text and a return of 0.
    out->str = gEmptyText;
    out->len = 0;
    out->aux = 0;
    if (size == 0) {
        if (empty == Empty::kEmptyOrNull) {
            // The session setting decides between NULL and an empty text. Only kEmptyOrNull comes
            // here; kRead leaves dst alone and lets the caller go on with the empty text.
            if (env->emptyStringAsNull) {
                setNull(dst);
            } else {
                setText(dst, gEmptyText, 0);
            }
            return 1;
        }
        return 0;
    }
    CodChar* block = nullptr;
    if (pushBlock(env, static_cast<CodUint32>(size), &block) != 0) {
        return -1;
    }
    // In and out: the size asked for, then the count delivered. A short read is no error here, it
    // just gives a shorter text.
    CodUint64 n = size;
    if (lobReadAt(env, &src->vLob, 0, &n, block) != 0) {
        return -1;
    }
    out->str = block;
    out->len = static_cast<CodUint32>(n);
    return 0;
}

// The LOB's bytes as they are, into a text or a RAW.
template <typename TooBig>
CodResult lobAsBytes(const VariantEnv* env, const Variant* src, Variant* dst, CodUint64 limit, TooBig tooBig,
                     Empty empty)
{
    CodText t;
    CodResult rc = readWhole(env, src, limit, tooBig, empty, dst, &t);
    if (rc != 0) {
        // A return of 1 means dst already holds the empty text or NULL, so it counts as success
        // and setText must not overwrite it.
        return rc < 0 ? -1 : 0;
    }
    setText(dst, t.str, t.len);
    return 0;
}

// The LOB's text converted between the session and national charsets.
template <typename TooBig>
CodResult lobAsConverted(const VariantEnv* env, const Variant* src, Variant* dst, CodUint64 limit, TooBig tooBig,
                         Empty empty, bool toNational, CodUint32 widthOut, CodUint64 cap, const char* overrun)
{
    CodText t;
    CodResult rc = readWhole(env, src, limit, tooBig, empty, dst, &t);
    if (rc != 0) {
        return rc < 0 ? -1 : 0;
    }
    // Worst-case output size, computed in 64 bits and then capped. With widthOut 2 and a cap of
    // 65534, a 40000-byte text asks for 80000 and gets 65534; if the conversion needs more, it
    // fails rather than being cut.
    CodUint64 room = static_cast<CodUint64>(widthOut) * t.len;
    CodUint32 maxLen = static_cast<CodUint32>(std::min<CodUint64>(room, cap));
    // maxLen is 0 for an empty text, which then needs no block. The source block stays below this
    // one on the work stack, since the result has to survive the return.
    CodChar* block = gEmptyText;
    if (maxLen != 0 && pushBlock(env, maxLen, &block) != 0) {
        return -1;
    }
    CodText out = {block, 0, 0};
    CodResult conv = toNational ? codText2NText(&t, env->charset, &out, env->nCharset, maxLen)
                                : codNText2Text(&t, env->nCharset, &out, env->charset, maxLen);
    if (conv != 0) {
        // Callers whose buffer may be capped pass an overrun message, so that running out of room
        // is reported as a size error. With null the conversion error is passed on as it is.
        return overrun != nullptr ? overrunToValueError(overrun) : passOn();
    }
    setText(dst, out.str, out.len);
    return 0;
}

// A table entry of 0 counts as 1, so a buffer or limit computed from the width does not collapse
// to zero.
CodUint8 widthOf(CodUint16 charset)
{
    return gMaxCharWidth[charset] != 0 ? gMaxCharWidth[charset] : 1;
}

// ---- stored bytes of a LOB record ----

/*
 * The in-row bytes of a stored LOB record; the record is checked before a byte is copied. A LOB
 * kept out of row has no bytes here: it reads as its placeholder, "(CLOB)", "(NCLOB)" or "(BLOB)".
 */
CodResult storedLobBytes(CodBytes* src, CodBytes* dst, CodUint32 bufSize, const char* placeholder)
{
    // The record must hold a whole head before the head is copied out, as the fields read from it
    // steer everything below.
    if (src->size < VAR_LOB_HEAD_SIZE) {
        return typeConvError("invalid LOB record");
    }
    VarLobHead head;
    memcpy(&head, src->data, VAR_LOB_HEAD_SIZE);
    if (!head.isInRow) {
        CodUint32 len = 0;
        // Formatting needs a byte for the terminating zero besides the text, so the 6 characters
        // of "(CLOB)" need a buffer of at least 7.
        if (bufSize <= strlen(placeholder)) {
            return bufferOverflow();
        }
        if (codStrNFormat(reinterpret_cast<CodChar*>(dst->data), bufSize, &len, "%s", placeholder) != 0) {
            return passOn();
        }
        dst->size = len;
        return 0;
    }
    // couponSize counts the head, so it must lie between 12 and the stored size. The lower bound
    // keeps the subtraction below from wrapping, and the upper one keeps the copy inside src; a
    // couponSize of 20 gives 8 payload bytes.
    if (head.couponSize < VAR_LOB_HEAD_SIZE || head.couponSize > src->size) {
        return typeConvError("invalid LOB record");
    }
    CodUint32 n = head.couponSize - VAR_LOB_HEAD_SIZE;
    if (n > bufSize) {
        return bufferOverflow();
    }
    if (n != 0) {
        // memmove, because the destination may overlap the stored record.
        memmove(dst->data, src->data + VAR_LOB_HEAD_SIZE, n);
    }
    dst->size = n;
    return 0;
}

// ---- JSON ----

struct MexScope {
    // Owns one JSON memory context and destroys it when the scope ends, on error returns too. Text
    // allocated in the context must therefore be copied to the work stack or into a LOB before the
    // owning function returns.
    MexContext* ctx = nullptr;
    ~MexScope() { mexContextDestroy(ctx); }
};

// Fills scope->ctx, so the scope must be declared by the function that uses the memory. The
// callback has its own check because lobHost does not cover it.
CodResult createMex(const VariantEnv* env, MexScope* scope)
{
    const VarCallbackSet* cb = env->callbackSet;
    if (cb == nullptr || cb->createMexContext == nullptr) {
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "no host memory context for JSON");
        return -1;
    }
    return cb->createMexContext(env->oxlHandler, &scope->ctx) != 0 ? passOn() : 0;
}

// The binary JSON of src read into mexCtx and written as compact UTF-8 text there.
CodResult renderJsonUtf8(const VariantEnv* env, MexContext* ctx, const Variant* src, CodText* utf8)
{
    CodUint64 size = 0;
    if (lobSize(env, &src->vLob, &size) != 0) {
        return -1;
    }
    // Checked before the sizes below are computed, so four times the size stays in 64 bits and the
    // rounded-up binary size fits 32.
    if (size > kJsonMax) {
        COD_RAISE(ERR_OXS_JSON_BINARY_BEYOND_MAX_SIZE, "json binary data exceeds limit %lu",
                  static_cast<unsigned long>(kJsonMax));
        return -1;
    }
    // Room for the text: four times the binary, never less than a small document needs.
    CodUint32 textCap = static_cast<CodUint32>(std::min<CodUint64>(std::max<CodUint64>(4 * size, 1024), kJsonMax));
    // The cap works out as 1024 for a 100-byte binary, 4000 for 1000 bytes, and 33554432 for 10
    // million, where four times the size passes the limit. The binary's buffer is rounded up to a
    // multiple of 4, so 5 bytes take 8.
    CodChar* text = nullptr;
    CodChar* bin = nullptr;
    if (mexAlloc(ctx, textCap, &text) != 0 ||
        mexAlloc(ctx, static_cast<CodUint32>((size + 3) & ~CodUint64{3}), &bin) != 0) {
        return passOn();
    }
    // With size 0 nothing is read and n stays 0, so the decoder is handed an empty binary and
    // decides the outcome.
    CodUint64 n = size;
    if (size != 0 && lobReadAt(env, &src->vLob, 0, &n, bin) != 0) {
        return -1;
    }
    Variant binVar;
    memset(&binVar, 0, sizeof(binVar));
    binVar.type = DTYPE_JSON;
    binVar.vBytes.data = reinterpret_cast<CodUint8*>(bin);
    binVar.vBytes.size = static_cast<CodUint32>(n);
    Variant textVar;
    memset(&textVar, 0, sizeof(textVar));
    textVar.type = DTYPE_VARCHAR;
    textVar.vText.str = text;
    // The limit is the buffer's, so a text longer than four times the binary fails instead of
    // running past it.
    if (zoronDecode2String(&binVar, &textVar, COD_FALSE, COD_FALSE, COD_FALSE, textCap) != 0) {
        return passOn();
    }
    *utf8 = textOf(&textVar);
    // The text points into ctx and is valid as long as that context lives.
    return 0;
}

// The JSON as text in the session charset. A local Variant takes the result, so the caller's
// destination stays untouched on failure; the bytes still belong to ctx.
CodResult jsonText(const VariantEnv* env, MexContext* ctx, const Variant* src, CodText* out)
{
    Variant v;
    memset(&v, 0, sizeof(v));
    if (doConvJsonString(env, ctx, src, &v) != 0) {
        return -1;
    }
    *out = textOf(&v);
    return 0;
}

// The LOB's whole text parsed as JSON in a fresh memory context.
CodResult lobToJson(const VariantEnv* env, const Variant* src, Variant* dst, bool national)
{
    CodUint64 size = 0;
    if (lobSize(env, &src->vLob, &size) != 0) {
        return -1;
    }
    if (size > kJsonMax) {
        COD_RAISE(ERR_OXS_VARIANT_SIZE_TOO_LARGE, "%s size exceeding limit %u", "JSON TEXT",
                  static_cast<CodUint32>(kJsonMax));
        return -1;
    }
    // An empty LOB gives a NULL JSON value instead of reaching the parser. This also saves
    // creating a memory context for it.
    if (size == 0) {
        setNull(dst);
        return 0;
    }
    MexScope mex;
    if (createMex(env, &mex) != 0) {
        return -1;
    }
    // The text can reach 32 MiB, so it is read into the context's memory and not onto the work
    // stack. It is released with the context after the parser has returned.
    CodChar* buf = nullptr;
    if (mexAlloc(mex.ctx, static_cast<CodUint32>(size), &buf) != 0) {
        return passOn();
    }
    CodUint64 n = size;
    if (lobReadAt(env, &src->vLob, 0, &n, buf) != 0) {
        return -1;
    }
    Variant text;
    memset(&text, 0, sizeof(text));
    // The type has to agree with the parser chosen at the end: national text goes to
    // doConvNStringJson, the rest to doConvStringJson.
    text.type = national ? DTYPE_NVARCHAR : DTYPE_VARCHAR;
    setText(&text, buf, static_cast<CodUint32>(n));
    return national ? doConvNStringJson(env, mex.ctx, &text, dst) : doConvStringJson(env, mex.ctx, &text, dst);
}

// ---- CLOB and NCLOB in blocks ----

using BlockConv = CodResult (*)(const VariantEnv*, CodUint64, CodUint64*, VarLob*, CodText*);

// One LOB converted into another charset: whole and in row when it fits, else piece by piece.
CodResult convertLobBlocks(const VariantEnv* env, const Variant* src, Variant* dst, BlockConv conv,
                           CodUint32 blockMax, CodUint8 pieceType, CodUint8 charLen)
{
    CodUint64 size = 0;
    if (lobSize(env, &src->vLob, &size) != 0) {
        return -1;
    }
    // The block converters take a non-const descriptor, so they work on a copy of the source's.
    VarLob lob = src->vLob;
    // convBlock allows two output bytes per input byte, so the test doubles the size. 16000 bytes
    // give 32012 and are converted in one go; 16001 go to a temporary LOB.
    if (2 * size + VAR_LOB_HEAD_SIZE <= kClobRow) {
        CodText text;
        CodUint64 n = size;
        if (conv(env, 0, &n, &lob, &text) != 0) {
            return -1;
        }
        return inRowLob(env, text.str, text.len, false, charLen, dst);
    }
    // Started before the loop so that the LOB's record lies below the saved offset. Restoring that
    // offset after each piece would otherwise free the record itself.
    if (startTempLob(env, dst) != 0) {
        return -1;
    }
    // A LOB of at most 32767 bytes goes as one block. Larger ones use blockMax, which must equal
    // the fullBlock that conv passes to convBlock, as that is how a possibly split character at
    // the end is recognised.
    CodUint64 block = size > kClobBlock ? blockMax : size;
    for (CodUint64 offset = 0; offset < size;) {
        CodUint32 saved = codStackSave(env->stack);
        CodText text;
        CodUint64 n = std::min(block, size - offset);
        if (conv(env, offset, &n, &lob, &text) != 0) {
            return -1;
        }
        // A read without progress would repeat the same offset forever, so it is turned into an
        // error.
        if (n == 0) {
            COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "LOB read delivered no bytes");
            return -1;
        }
        if (appendPiece(env, dst, text.str, text.len, pieceType) != 0) {
            return -1;
        }
        // n is the count of source bytes used, not the length of the converted text. If 32767
        // bytes were read and the last one began a new character, n is 32766 and the next read
        // starts with that byte.
        offset += n;
        // Gives back the input and output blocks of this piece, which the host has already taken
        // in. The stack use thus stays that of one piece however long the LOB is.
        env->stack->pushOffset = saved;
    }
    setLobFlags(dst, charLen, false);
    return 0;
}

// Reads one block and converts it between the session and national charsets. *size goes in as the
// bytes wanted and comes back as the source bytes used, which the loop in convertLobBlocks needs
// to find its next offset.
CodResult convBlock(const VariantEnv* env, CodUint64 offset, CodUint64* size, VarLob* src, CodText* text,
                    bool toNational, CodUint32 fullBlock)
{
    CodUint32 want = static_cast<CodUint32>(*size);
    CodChar* in = gEmptyText;
    if (want != 0 && pushBlock(env, want, &in) != 0) {
        return -1;
    }
    CodUint64 n = want;
    if (want != 0 && lobReadAt(env, src, offset, &n, in) != 0) {
        return -1;
    }
    text->str = gEmptyText;
    text->len = 0;
    text->aux = 0;
    // Reports zero bytes used with an empty text. The whole-LOB path accepts that as an empty
    // result, while the piecewise loop treats it as an error.
    if (n == 0) {
        *size = 0;
        return 0;
    }
    CodText raw = {in, static_cast<CodUint32>(n), 0};
    CodUint16 from = toNational ? env->charset : env->nCharset;
    // A read of the full block size may stop in the middle of a character, so it is cut back to
    // the last whole one. Other lengths are converted as they are.
    if (n == fullBlock) {
        CodUint32 whole = raw.len;
        if (codAdjustCharBoundary(&raw, from, &whole) != 0) {
            return passOn();
        }
        raw.len = whole;
    }
    *size = raw.len;
    // Two output bytes for each input byte. raw.len is at most one block, so the product is small;
    // a conversion that needs more fails and its error is passed on.
    CodUint32 room = 2 * raw.len;
    CodChar* out = nullptr;
    if (pushBlock(env, room, &out) != 0) {
        return -1;
    }
    text->str = out;
    CodResult rc = toNational ? codText2NText(&raw, env->charset, text, env->nCharset, room)
                              : codNText2Text(&raw, env->nCharset, text, env->charset, room);
    return rc != 0 ? passOn() : 0;
}

// ---- RAW ----

CodResult rawHex(const VariantEnv* env, const Variant* src, CodText* hex)
{
    // Two digits per byte. The product is 32 bits wide, so callers must bound the size first, as
    // the RAW converters do with their limits or by cutting pieces of 16000 bytes.
    CodUint32 n = 2 * src->vBytes.size;
    CodChar* block = gEmptyText;
    if (n != 0 && pushBlock(env, n, &block) != 0) {
        return -1;
    }
    memset(block, 0, n);
    // Only the target pointer is set; the length is not taken from the call but from n.
    Variant out;
    out.vText.str = block;
    varConvBytes2HexStr(src, &out);
    hex->str = block;
    hex->len = n;
    hex->aux = 0;
    return 0;
}

CodResult rawHexBytes(CodBytes* src, CodBytes* dst, CodUint32 bufSize)
{
    // Doubled in 64 bits so that a large stored size cannot wrap and pass the test.
    if (static_cast<CodUint64>(src->size) * 2 > bufSize) {
        return bufferOverflow();
    }
    // Back to front, so that a destination over the source still reads every byte first.
    CodUint8* out = dst->data;
    // For three bytes, i = 3 reads src[2] and fills out[5] and out[4]. The slots written are never
    // below the byte just read, so the bytes still to come are intact. The byte 0x12 becomes '1'
    // at the even index and '2' at the odd one.
    for (CodUint32 i = src->size; i > 0; i--) {
        CodUint8 b = src->data[i - 1];
        out[2 * i - 1] = static_cast<CodUint8>(oxiDecimal2HexChar(b));
        out[2 * i - 2] = static_cast<CodUint8>(oxiDecimal2HexChar(static_cast<CodUint8>(b >> 4)));
    }
    dst->size = 2 * src->size;
    return 0;
}

// The RAW bytes go in unchanged, and charLen is 1 because each byte counts as one unit. The
// threshold is the one thing that differs between the two dialects.
CodResult rawToBlob(const VariantEnv* env, const Variant* src, Variant* dst, CodUint32 threshold)
{
    return buildLob(env, reinterpret_cast<const CodChar*>(src->vBytes.data), src->vBytes.size, DTYPE_RAW, threshold,
                    true, 1, dst);
}

// ---- ROWID ----

CodResult rowIdText(const VarRowId& r, CodChar* buf, CodUint32 size, CodUint32* len)
{
    // Writes the five parts as decimal numbers joined by colons, in the order object, space, file,
    // block, dir: for example 70:1:2:300:4.
    if (codStrNFormat(buf, size, len, "%lu:%d:%d:%d:%d", static_cast<unsigned long>(r.dataObjectId),
                      static_cast<int>(r.space), static_cast<int>(r.file), static_cast<int>(r.block),
                      static_cast<int>(r.dir)) != 0) {
        return passOn();
    }
    return 0;
}

// Copied with memcpy because the bytes may start at any address; in the RAW form they follow a
// one-byte prefix. The caller must have checked that sizeof(VarRowId) bytes are there.
VarRowId rowIdOf(const CodUint8* bytes)
{
    VarRowId r;
    memcpy(&r, bytes, sizeof(r));
    return r;
}

// ---- second dialect ----

CodResult myLobCopy(const VariantEnv* env, const Variant* src, Variant* dst)
{
    // Head and payload together decide: 7988 bytes make 8000 and stay in row, 7989 go out of row.
    // varLobCopyToInRow applies the same bound again when it reads.
    CodUint64 size = 0;
    if (lobSize(env, &src->vLob, &size) != 0) {
        return -1;
    }
    return size + VAR_LOB_HEAD_SIZE > kMyBlobRow ? varLobCopyToOutRow(env, src, dst)
                                                 : varLobCopyToInRow(env, src, dst);
}

// A copy within one type keeps the source's charLen, read from its record. Between types it cannot
// carry over: a BLOB counts in single bytes and gets 1, and another target gets 0. dst->type must
// be set before the call.
CodUint8 copiedCharLen(const Variant* src, const Variant* dst)
{
    if (src->type == dst->type) {
        VarLobHead head;
        memcpy(&head, src->vLob.data, VAR_LOB_HEAD_SIZE);
        return head.charLen;
    }
    return dst->type == DTYPE_BLOB ? 1 : 0;
}

}  // namespace

// A value form that hands its work to one call.
#define VALUE_FORM(name, call)                                                  \
    CodResult name([[maybe_unused]] const VariantEnv* env, const Variant* src, Variant* dst) \
    {                                                                         \
        return call;                                                          \
    }

// ---- texts to LOB values ----

CodResult varConvStringCLob(const VariantEnv* env, const Variant* src, Variant* dst)
{
    // The text is already in the session charset, so its bytes go in as they are. charLen tells
    // whether each character takes a single byte.
    CodText t = textOf(src);
    return buildLob(env, t.str, t.len, DTYPE_VARCHAR, kClobRow, true, textCharLen(&t, env->charset), dst);
}

CodResult varConvStringNCLob(const VariantEnv* env, const Variant* src, Variant* dst)
{
    CodText t = textOf(src);
    // Room for two national bytes per source byte. A text that needs more makes the conversion
    // fail, and the error is passed on.
    CodUint32 room = 2 * t.len;
    CodChar* block = gEmptyText;
    if (room != 0 && pushBlock(env, room, &block) != 0) {
        return -1;
    }
    CodText n = {block, 0, 0};
    if (codText2NText(&t, env->charset, &n, env->nCharset, room) != 0) {
        return passOn();
    }
    // A fixed-width national charset gives its own width. Otherwise the flag is taken from the
    // source text in the session charset, not from the converted one.
    CodUint8 charLen = isCharsetFixedLen(env->nCharset) ? gMaxCharWidth[env->nCharset] : textCharLen(&t, env->charset);
    return buildLob(env, n.str, n.len, DTYPE_NVARCHAR, kClobRow, false, charLen, dst);
}

CodResult varConvNStringCLob(const VariantEnv* env, const Variant* src, Variant* dst)
{
    CodText n = textOf(src);
    CodUint32 room = widthOf(env->nCharset) * n.len;
    CodChar* block = gEmptyText;
    if (room != 0 && pushBlock(env, room, &block) != 0) {
        return -1;
    }
    CodText t = {block, 0, 0};
    if (codNText2Text(&n, env->nCharset, &t, env->charset, room) != 0) {
        return passOn();
    }
    return buildLob(env, t.str, t.len, DTYPE_VARCHAR, kClobRow, false, textCharLen(&t, env->charset), dst);
}

CodResult varConvNStringNCLob(const VariantEnv* env, const Variant* src, Variant* dst)
{
    CodText n = textOf(src);
    // charLen is the bytes per character when the length divides evenly. 10 bytes in 10 characters
    // give 1 and 10 bytes in 5 give 2; 7 bytes in 3 do not divide and leave 0, as does a quotient
    // above 7. The test for zero characters keeps the division defined.
    CodUint64 chars = codTextLength(&n, env->nCharset);
    CodUint8 charLen = 0;
    if (chars == n.len) {
        charLen = 1;
    } else if (chars != 0 && n.len % chars == 0 && n.len / chars <= 7) {
        charLen = static_cast<CodUint8>(n.len / chars);
    }
    return buildLob(env, n.str, n.len, DTYPE_NVARCHAR, kClobRow, false, charLen, dst);
}

CodResult varConvStringBLob(const VariantEnv* env, const Variant* src, Variant* dst)
{
    // The text first becomes a RAW by the same rules as a plain text-to-RAW conversion, and its
    // bytes are then stored. The local Variant carries the RAW type for that step.
    Variant raw;
    memset(&raw, 0, sizeof(raw));
    raw.type = DTYPE_RAW;
    if (varConvStringRaw(env, src, &raw) != 0) {
        return -1;
    }
    return rawToBlob(env, &raw, dst, kBlobRow);
}

CodResult varConvNStringBLob(const VariantEnv* env, const Variant* src, Variant* dst)
{
    Variant raw;
    memset(&raw, 0, sizeof(raw));
    raw.type = DTYPE_RAW;
    if (varConvNStringRaw(env, src, &raw) != 0) {
        return -1;
    }
    // Differs from varConvStringBLob in the flag before charLen: the result is not marked as a
    // calculated temporary.
    return buildLob(env, reinterpret_cast<const CodChar*>(raw.vBytes.data), raw.vBytes.size, DTYPE_RAW, kBlobRow,
                    false, 1, dst);
}

// The second dialect stores the text's own bytes, with no text-to-RAW step in between, and keeps
// up to 7988 of them in row.
VALUE_FORM(varMyConvStringBLob, buildLob(env, src->vText.str, src->vText.len, DTYPE_RAW, kMyBlobRow, true, 1, dst))

// ---- LOB values read as texts ----

CodResult varConvClobString(const VariantEnv* env, const Variant* src, Variant* dst)
{
    // The name is looked up first because the callback raises its error only when the size is over
    // the limit. A zero-length CLOB becomes NULL or an empty text by the session setting.
    const char* name = getTypeName(static_cast<DataType>(src->type));
    return lobAsBytes(env, src, dst, kTextMax, [name] { return stringOver(name); }, Empty::kEmptyOrNull);
}

CodResult varConvBlobString(const VariantEnv* env, const Variant* src, Variant* dst)
{
    // The BLOB's bytes become the text unchanged; no hexadecimal digits are made.
    return lobAsBytes(env, src, dst, kTextMax, [] { return valueError("BLOB size exceeds the max size of STRING"); },
                      Empty::kEmptyOrNull);
}

CodResult varConvBlobRaw(const VariantEnv* env, const Variant* src, Variant* dst)
{
    return lobAsBytes(env, src, dst, kTextMax, [] { return valueError("BLOB size exceeds the max size of RAW"); },
                      Empty::kEmptyOrNull);
}

CodResult varConvNClobNString(const VariantEnv* env, const Variant* src, Variant* dst)
{
    // Unlike the CLOB and BLOB forms, an empty NCLOB gives an empty text here even when the
    // session treats empty strings as NULL, because Empty::kRead skips that choice.
    return lobAsBytes(env, src, dst, kTextMax, [] { return valueError("NCLOB size exceeds the max size of STRING"); },
                      Empty::kRead);
}

CodResult varConvNClobString(const VariantEnv* env, const Variant* src, Variant* dst)
{
    // The limit applies to the NCLOB's bytes, not to the result: the cap is set so high that the
    // buffer is always the national width times the length. Hence no overrun message is needed.
    return lobAsConverted(env, src, dst, kTextMax,
                          [] { return valueError("NCLOB size exceeds the max size of STRING"); }, Empty::kRead, false,
                          widthOf(env->nCharset), ~CodUint64{0}, nullptr);
}

CodResult varConvClobNString(const VariantEnv* env, const Variant* src, Variant* dst)
{
    // The source may be as long as the charset's width times 65534, since wide characters can
    // shrink when converted. With a width of 4 that is 262136 bytes. The result itself is capped
    // at 65534, and overrunning that gives the value error.
    return lobAsConverted(env, src, dst, CodUint64{widthOf(env->charset)} * kTextMax,
                          [] { return valueError("CLOB size exceeds the max size of STRING"); }, Empty::kEmptyOrNull,
                          true, 2, kTextMax, "CLOB size exceeds the max size of STRING");
}

CodResult varConvBlobNString(const VariantEnv* env, const Variant* src, Variant* dst)
{
    // The BLOB's bytes are taken as text in the session charset. Room is reckoned with the
    // national charset's own width, where the CLOB form uses a fixed 2.
    return lobAsConverted(env, src, dst, CodUint64{widthOf(env->charset)} * kTextMax,
                          [] { return valueError("BLOB size exceeds the max size of STRING"); }, Empty::kEmptyOrNull,
                          true, widthOf(env->nCharset), kTextMax, "BLOB size exceeds the max size of STRING");
}

CodResult varDoMyConvLobStr(const VariantEnv* env, const Variant* src, Variant* dst)
{
    // Shared by the second dialect's LOB to text and LOB to RAW forms. The names for the message
    // come from both types, so dst->type must be set before the call.
    const char* from = getTypeName(static_cast<DataType>(src->type));
    const char* to = getTypeName(static_cast<DataType>(dst->type));
    return lobAsBytes(
        env, src, dst, kTextMax,
        [from, to] {
            char what[128];
            snprintf(what, sizeof(what), "%s size exceeds the max size of %s", from, to);
            COD_RAISE(ERR_OXS_VALUE_ERROR, "value error, %s", what);
            return -1;
        },
        Empty::kEmptyOrNull);
}

VALUE_FORM(varMyConvBlobString, varDoMyConvLobStr(env, src, dst))

VALUE_FORM(varMyConvBlobRaw, varDoMyConvLobStr(env, src, dst))

VALUE_FORM(varMyConvClobRaw, varDoMyConvLobStr(env, src, dst))

// ---- CLOB and NCLOB ----

CodResult convLob2NClobBlock(const VariantEnv* env, CodUint64 offset, CodUint64* size, VarLob* src, CodText* text)
{
    // The block size here and the one varConvClobNClob gives to convertLobBlocks must be the same;
    // if they differed, a character split at a block's end would no longer be cut off and read
    // again.
    return convBlock(env, offset, size, src, text, true, kClobBlock);
}

// As above, paired with varConvNClobClob. Its block size is even, so blocks of two-byte units end
// on a unit boundary.
CodResult convNClob2ClobBlock(const VariantEnv* env, CodUint64 offset, CodUint64* size, VarLob* src, CodText* text)
{
    return convBlock(env, offset, size, src, text, false, kNClobBlock);
}

CodResult varConvClobNClob(const VariantEnv* env, const Variant* src, Variant* dst)
{
    // charLen is the widest national character, whatever the text contains. The opposite direction
    // sets 1 for a fixed-width session charset and 0 for the others.
    return convertLobBlocks(env, src, dst, convLob2NClobBlock, kClobBlock, DTYPE_NVARCHAR,
                            gMaxCharWidth[env->nCharset]);
}

CodResult varConvNClobClob(const VariantEnv* env, const Variant* src, Variant* dst)
{
    return convertLobBlocks(env, src, dst, convNClob2ClobBlock, kNClobBlock, DTYPE_VARCHAR,
                            isCharsetFixedLen(env->charset) ? 1 : 0);
}

// ---- to JSON ----

VALUE_FORM(varConvClobJson, lobToJson(env, src, dst, false))

VALUE_FORM(varConvBlobJson, lobToJson(env, src, dst, false))

VALUE_FORM(varConvNClobJson, lobToJson(env, src, dst, true))

CodResult varConvRawJson(const VariantEnv* env, const Variant* src, Variant* dst)
{
    // Tested before a memory context is created. The RAW's bytes are then parsed as JSON text
    // directly, without going through hexadecimal digits.
    if (src->vBytes.size > kTextMax) {
        COD_RAISE(ERR_OXS_VARIANT_SIZE_TOO_LARGE, "%s size exceeding limit %u", "RAW", kTextMax);
        return -1;
    }
    MexScope mex;
    if (createMex(env, &mex) != 0) {
        return -1;
    }
    Variant text;
    memset(&text, 0, sizeof(text));
    text.type = DTYPE_VARCHAR;
    setText(&text, reinterpret_cast<CodChar*>(src->vBytes.data), src->vBytes.size);
    return doConvStringJson(env, mex.ctx, &text, dst);
}

// ---- JSON to texts and LOBs ----

CodResult doConvJsonString(const VariantEnv* env, MexContext* mexCtx, const Variant* src, Variant* dst)
{
    CodText utf8;
    if (renderJsonUtf8(env, mexCtx, src, &utf8) != 0) {
        return -1;
    }
    // In a UTF-8 session the rendered text is returned without a copy. On both paths dst points
    // into mexCtx, so the caller must use or copy it before that context is destroyed.
    if (env->charset == UTF8) {
        setText(dst, utf8.str, utf8.len);
        return 0;
    }
    // Every UTF-8 byte may be a character of its own: the count is bounded by the narrowest width.
    CodUint64 chars = utf8.len == 0 ? 0 : (utf8.len - 1) / std::max<CodUint8>(gMinCharWidth[UTF8], 1) + 1;
    // If UTF-8's narrowest width is 1 and the target's widest is 2, 100 bytes count as 100
    // characters and give 201 bytes, the last one spare. The cap is applied to the product before
    // the one is added.
    CodUint32 cap = static_cast<CodUint32>(std::min<CodUint64>(chars * widthOf(env->charset), kJsonMax) + 1);
    CodChar* buf = nullptr;
    if (mexAlloc(mexCtx, cap, &buf) != 0) {
        return passOn();
    }
    CodUint32 len = 0;
    if (codTextConvert(&utf8, env->charset, buf, cap, &len, UTF8) != 0) {
        return passOn();
    }
    setText(dst, buf, len);
    return 0;
}

namespace {

// The JSON text copied out of its memory context onto the work stack.
CodResult jsonToStack(const VariantEnv* env, const Variant* src, Variant* dst, const char* tooLong)
{
    MexScope mex;
    if (createMex(env, &mex) != 0) {
        return -1;
    }
    CodText t;
    if (jsonText(env, mex.ctx, src, &t) != 0) {
        return -1;
    }
    // The limit applies to the finished text in the session charset, so it can only be tested
    // after the conversion.
    if (t.len > kTextMax) {
        return valueError(tooLong);
    }
    CodChar* block = gEmptyText;
    if (t.len != 0 && pushBlock(env, t.len, &block) != 0) {
        return -1;
    }
    // The copy is what makes the result outlive this function: t points into the context that mex
    // destroys on return.
    if (t.len != 0) {
        memcpy(block, t.str, t.len);
    }
    setText(dst, block, t.len);
    return 0;
}

CodResult jsonToLob(const VariantEnv* env, const Variant* src, Variant* dst, CodUint32 threshold, bool blob)
{
    MexScope mex;
    if (createMex(env, &mex) != 0) {
        return -1;
    }
    CodText t;
    if (jsonText(env, mex.ctx, src, &t) != 0) {
        return -1;
    }
    CodUint8 charLen = blob ? 1 : textCharLen(&t, env->charset);
    // buildLob copies the text into a row record or passes it to the host before mex is destroyed,
    // so no stack copy of a long text is needed. For a BLOB charLen is 1 and the stored bytes are
    // still the JSON text.
    return buildLob(env, t.str, t.len, DTYPE_VARCHAR, threshold, true, charLen, dst);
}

}  // namespace

VALUE_FORM(varConvJsonString, jsonToStack(env, src, dst, "JSON size exceeds the max size of STRING"))

VALUE_FORM(varConvJsonRaw, jsonToStack(env, src, dst, "JSON size exceeds the max size of RAW"))

CodResult varConvJsonNString(const VariantEnv* env, const Variant* src, Variant* dst)
{
    MexScope mex;
    if (createMex(env, &mex) != 0) {
        return -1;
    }
    // Goes from UTF-8 straight to the national charset, bypassing the session charset, so
    // characters that the session charset lacks are not lost on the way.
    CodText utf8;
    if (renderJsonUtf8(env, mex.ctx, src, &utf8) != 0) {
        return -1;
    }
    // Two bytes for each UTF-8 byte, but no more than 65534. 40000 bytes would ask for 80000, get
    // 65534, and end in the value error below if the result does not fit.
    CodUint32 room = static_cast<CodUint32>(std::min<CodUint64>(CodUint64{2} * utf8.len, kTextMax));
    CodChar* block = gEmptyText;
    if (room != 0 && pushBlock(env, room, &block) != 0) {
        return -1;
    }
    CodText out = {block, 0, 0};
    if (codText2NText(&utf8, UTF8, &out, env->nCharset, room) != 0) {
        return overrunToValueError("JSON size exceeds the max size of STRING");
    }
    setText(dst, out.str, out.len);
    return 0;
}

// JSON text up to 31988 bytes stays in row here. The BLOB form uses the smaller 4000 threshold, so
// the same document may be in row in one and out of row in the other.
VALUE_FORM(varConvJsonClob, jsonToLob(env, src, dst, kHexClobRow, false))

VALUE_FORM(varConvJsonBlob, jsonToLob(env, src, dst, kBlobRow, true))

CodResult varConvJsonNClob(const VariantEnv* env, const Variant* src, Variant* dst)
{
    Variant clob;
    memset(&clob, 0, sizeof(clob));
    clob.type = DTYPE_CLOB;
    if (varConvJsonClob(env, src, &clob) != 0) {
        return -1;
    }
    // Made in two steps, with a CLOB in the session charset in between. The first result is a full
    // LOB value that varConvClobNClob reads back through the host.
    return varConvClobNClob(env, &clob, dst);
}

// ---- RAW ----

CodResult varConvRawString(const VariantEnv* env, const Variant* src, Variant* dst)
{
    // Two digits per byte must stay within 65534, so 32767 bytes pass and 32768 do not. This also
    // bounds the 32-bit product in rawHex.
    if (CodUint64{2} * src->vBytes.size >= 65535) {
        return stringOver("RAW");
    }
    CodText hex;
    if (rawHex(env, src, &hex) != 0) {
        return -1;
    }
    setText(dst, hex.str, hex.len);
    return 0;
}

CodResult varConvRawNString(const VariantEnv* env, const Variant* src, Variant* dst)
{
    // The limit is half that of varConvRawString: 16383 bytes give 32766 digits and pass, 16384 do
    // not.
    if (CodUint64{2} * src->vBytes.size > 32767) {
        return stringOver("RAW");
    }
    CodText hex;
    if (rawHex(env, src, &hex) != 0) {
        return -1;
    }
    // Two digits per byte and two national bytes per digit.
    CodUint32 room = 4 * src->vBytes.size;
    CodChar* block = gEmptyText;
    if (room != 0 && pushBlock(env, room, &block) != 0) {
        return -1;
    }
    CodText out = {block, 0, 0};
    if (codText2NText(&hex, env->charset, &out, env->nCharset, room) != 0) {
        return passOn();
    }
    setText(dst, out.str, out.len);
    return 0;
}

CodResult varMyConvRawString(const VariantEnv* env, const Variant* src, Variant* dst)
{
    // The second dialect takes the bytes themselves as the text, so the limit is on the size and
    // not on twice the size. The bytes are copied, and the result does not depend on the source's
    // buffer.
    CodUint32 n = src->vBytes.size;
    if (n >= 65535) {
        return stringOver("RAW");
    }
    CodChar* block = gEmptyText;
    if (n != 0 && pushBlock(env, n, &block) != 0) {
        return -1;
    }
    if (n != 0) {
        memcpy(block, src->vBytes.data, n);
    }
    setText(dst, block, n);
    return 0;
}

CodResult varConvRawClob(const VariantEnv* env, const Variant* src, Variant* dst)
{
    CodUint32 n = src->vBytes.size;
    // With the head, 15994 bytes give 32000 and fit in row; 15995 go out in pieces.
    if (CodUint64{2} * n + VAR_LOB_HEAD_SIZE <= kHexClobRow) {
        CodText hex;
        if (rawHex(env, src, &hex) != 0) {
            return -1;
        }
        return inRowLob(env, hex.str, hex.len, true, 1, dst);
    }
    if (startTempLob(env, dst) != 0) {
        return -1;
    }
    // 40000 bytes go as 16000, 16000 and 8000. Each piece's digits are released once the host has
    // them, and the LOB's record is unaffected because it was pushed before the offset was saved.
    for (CodUint32 offset = 0; offset < n; offset += kHexPieceBytes) {
        CodUint32 saved = codStackSave(env->stack);
        Variant part;
        // A window onto the source's bytes, not a copy.
        part.vBytes.data = src->vBytes.data + offset;
        part.vBytes.size = std::min(kHexPieceBytes, n - offset);
        CodText hex;
        if (rawHex(env, &part, &hex) != 0 || appendPiece(env, dst, hex.str, hex.len, DTYPE_VARCHAR) != 0) {
            return -1;
        }
        env->stack->pushOffset = saved;
    }
    setLobFlags(dst, 1, true);
    return 0;
}

VALUE_FORM(varConvRawBlob, rawToBlob(env, src, dst, kBlobRow))

VALUE_FORM(varMyConvRawBlob, rawToBlob(env, src, dst, kMyBlobRow))

CodResult varConvRawNClob(const VariantEnv* env, const Variant* src, Variant* dst)
{
    Variant clob;
    memset(&clob, 0, sizeof(clob));
    clob.type = DTYPE_CLOB;
    if (varConvRawClob(env, src, &clob) != 0) {
        return -1;
    }
    return varConvClobNClob(env, &clob, dst);
}

CodResult varConvRawRowId(const VariantEnv*, const Variant* src, Variant* dst)
{
    // The size is tested first, so the leading byte is read only when all 17 are there. The layout
    // is the one varConvRowIdRaw writes.
    if (src->vBytes.size != kRowIdRawSize || src->vBytes.data[0] != 1) {
        return typeConvError("invalid ROWID");
    }
    VarRowId r = rowIdOf(src->vBytes.data + 1);
    // The bytes come from a caller's RAW and could hold anything, so the parts are checked before
    // dst is touched: space may be at most 2047 and dir at most 4095.
    if (r.space > 2047 || r.dir >= 4096) {
        return typeConvError("invalid ROWID");
    }
    dst->vRowId = r;
    return 0;
}

// ---- ROWID ----

CodResult varConvRowIdString(const VariantEnv* env, const Variant* src, Variant* dst)
{
    CodChar* block = nullptr;
    if (pushBlock(env, 44, &block) != 0) {
        return -1;
    }
    CodUint32 len = 0;
    // One byte less than the block is offered to the formatter.
    if (rowIdText(src->vRowId, block, 43, &len) != 0) {
        return -1;
    }
    setText(dst, block, len);
    return 0;
}

CodResult varConvRowIdNString(const VariantEnv* env, const Variant* src, Variant* dst)
{
    // Formatted in a local buffer first, because the text has to be converted before it reaches
    // the work stack. The block is twice the local buffer, two national bytes per character.
    CodChar text[44];
    CodUint32 len = 0;
    if (rowIdText(src->vRowId, text, 43, &len) != 0) {
        return -1;
    }
    CodChar* block = nullptr;
    if (pushBlock(env, 88, &block) != 0) {
        return -1;
    }
    CodText in = {text, len, 0};
    CodText out = {block, 0, 0};
    if (codText2NText(&in, env->charset, &out, env->nCharset, 2 * len) != 0) {
        return passOn();
    }
    setText(dst, out.str, out.len);
    return 0;
}

CodResult varConvRowIdRaw(const VariantEnv* env, const Variant* src, Variant* dst)
{
    CodChar* block = nullptr;
    if (pushBlock(env, kRowIdRawSize, &block) != 0) {
        return -1;
    }
    // The leading byte is what varConvRawRowId looks for when it turns the RAW back into a ROWID.
    block[0] = 1;
    memcpy(block + 1, &src->vRowId, sizeof(VarRowId));
    dst->vBytes.data = reinterpret_cast<CodUint8*>(block);
    dst->vBytes.size = kRowIdRawSize;
    return 0;
}

CodResult byteConvRowIdString(const VariantEnv*, CodBytes* src, CodBytes* dst, CodUint32 bufSize)
{
    // Asks for the full formatting size up front, even if the text would be shorter. The ROWID is
    // copied out of src before any digit is written, so the two buffers may overlap.
    if (bufSize < 43 || src->size < sizeof(VarRowId)) {
        return bufferOverflow();
    }
    CodUint32 len = 0;
    if (rowIdText(rowIdOf(src->data), reinterpret_cast<CodChar*>(dst->data), 43, &len) != 0) {
        return -1;
    }
    dst->size = len;
    return 0;
}

CodResult byteConvRowIdNString(const VariantEnv* env, CodBytes* src, CodBytes* dst, CodUint32 bufSize)
{
    // Twice the 43 bytes offered to the formatter. The text is built locally and then converted
    // into dst.
    if (bufSize < 86 || src->size < sizeof(VarRowId)) {
        return bufferOverflow();
    }
    CodChar text[44];
    CodUint32 len = 0;
    if (rowIdText(rowIdOf(src->data), text, 43, &len) != 0) {
        return -1;
    }
    CodText in = {text, len, 0};
    CodUint32 outLen = 0;
    if (codTextConvert(&in, env->nCharset, reinterpret_cast<CodChar*>(dst->data), bufSize, &outLen, env->charset) !=
        0) {
        return passOn();
    }
    dst->size = outLen;
    return 0;
}

// ---- collections and XML ----

namespace {

// The whole value with the target's type code.
CodResult copyAsTarget(const Variant* src, Variant* dst)
{
    // The assignment brings the source's type with it, so the target's is kept aside and put back.
    // The copy is shallow: both values refer to the same elements afterwards.
    CodUint8 type = dst->type;
    *dst = *src;
    dst->type = type;
    return 0;
}

}  // namespace

CodResult varConvTableArray(const VariantEnv*, const Variant* src, Variant* dst)
{
    return copyAsTarget(src, dst);
}

CodResult varConvArrayTable(const VariantEnv*, const Variant* src, Variant* dst)
{
    return copyAsTarget(src, dst);
}

CodResult varConvClobXML(const VariantEnv*, const Variant* src, Variant* dst)
{
    // Only the LOB descriptor is carried over, so both values refer to the same record. The type
    // and null flag of dst remain the caller's.
    dst->vLob = src->vLob;
    return 0;
}

CodResult byteConvClobXML(const VariantEnv*, CodBytes* src, CodBytes* dst, CodUint32)
{
    // Points dst at the source's bytes instead of filling the caller's buffer. The result lives
    // only as long as src, and the buffer size plays no part.
    dst->data = src->data;
    dst->size = src->size;
    return 0;
}

// ---- LOB copies of the second dialect ----

CodResult varLobCopyToOutRow(const VariantEnv* env, const Variant* srcVar, Variant* dstVar)
{
    if (startTempLob(env, dstVar) != 0) {
        return -1;
    }
    // Done as soon as the host has created the record, before the pieces are appended.
    // dstVar->type must already be the target's, because copiedCharLen compares it with the
    // source's.
    setLobFlags(dstVar, copiedCharLen(srcVar, dstVar), false);
    CodUint64 size = 0;
    if (lobSize(env, &srcVar->vLob, &size) != 0) {
        return -1;
    }
    CodChar* buf = nullptr;
    // One block serves all pieces, so the loop does not have to save and restore the stack offset.
    if (pushBlock(env, 65536, &buf) != 0) {
        return -1;
    }
    for (CodUint64 offset = 0; offset < size;) {
        // 150000 bytes go as 65534, 65534 and 18932. The offset moves on by the count delivered,
        // so a short read only makes for more pieces.
        CodUint64 n = std::min<CodUint64>(size - offset, kCopyPiece);
        if (lobReadAt(env, &srcVar->vLob, offset, &n, buf) != 0) {
            return -1;
        }
        if (n == 0) {
            COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "LOB read delivered no bytes");
            return -1;
        }
        if (appendPiece(env, dstVar, buf, static_cast<CodUint32>(n), DTYPE_VARCHAR) != 0) {
            return -1;
        }
        offset += n;
    }
    // The append callback was given the address of vLob, so the size is set again once the pieces
    // are in.
    dstVar->vLob.size = VAR_LOB_TEMP_SIZE;
    return 0;
}

CodResult varLobCopyToInRow(const VariantEnv* env, const Variant* srcVar, Variant* dstVar)
{
    CodText t;
    // readWhole needs a destination for its empty-LOB answer, but with Empty::kRead it does not
    // write one. The scratch value keeps dstVar out of the call.
    Variant scratch;
    memset(&scratch, 0, sizeof(scratch));
    CodResult rc = readWhole(env, srcVar, kMyBlobRow - VAR_LOB_HEAD_SIZE,
                             [] { return valueError("LOB size exceeds the in-row size"); }, Empty::kRead, &scratch, &t);
    if (rc != 0) {
        return -1;
    }
    return inRowLob(env, t.str, t.len, true, copiedCharLen(srcVar, dstVar), dstVar);
}

VALUE_FORM(varMyConvClobBlob, myLobCopy(env, src, dst))

VALUE_FORM(varMyConvBlobClob, myLobCopy(env, src, dst))

CodResult moveBytes2Lob(const VariantEnv* env, const Variant* src, Variant* dst)
{
    // A NULL source gives a NULL destination. The type has to be assigned first, since setNull
    // keeps the one it finds; in both branches the destination ends up with the source's type
    // code.
    if (src->isNull) {
        dst->type = src->type;
        setNull(dst);
        return 0;
    }
    if (varConvRawBlob(env, src, dst) != 0) {
        return -1;
    }
    dst->isNull = COD_FALSE;
    dst->type = src->type;
    return 0;
}

// ---- stored-bytes forms ----

// The in-row bytes of the stored LOB record, with no charset conversion, or its placeholder.
#define LOB_BYTES_FORM(name, placeholder)                                        \
    CodResult name(const VariantEnv*, CodBytes* src, CodBytes* dst, CodUint32 bufSize) \
    {                                                                            \
        return storedLobBytes(src, dst, bufSize, placeholder);                   \
    }
LOB_BYTES_FORM(byteConvClobString, kClobPlaceholder)
LOB_BYTES_FORM(byteConvClobNString, kClobPlaceholder)
LOB_BYTES_FORM(byteConvNClobString, kNClobPlaceholder)
LOB_BYTES_FORM(byteConvNClobNString, kNClobPlaceholder)
LOB_BYTES_FORM(byteConvBlobString, kBlobPlaceholder)
LOB_BYTES_FORM(byteConvBlobNString, kBlobPlaceholder)
LOB_BYTES_FORM(byteConvBlobRaw, kBlobPlaceholder)
LOB_BYTES_FORM(byteMyConvBlobString, kBlobPlaceholder)
LOB_BYTES_FORM(byteMyConvBlobRaw, kBlobPlaceholder)
#undef LOB_BYTES_FORM

CodResult byteConvRawString(const VariantEnv*, CodBytes* src, CodBytes* dst, CodUint32 bufSize)
{
    return rawHexBytes(src, dst, bufSize);
}

// Stored national text is in the national set like every other source's: in UTF-16 each digit takes
// a 16-bit unit, or a caller reading the slot as national text finds half as many characters, none of
// them digits.
CodResult byteConvRawNString(const VariantEnv* env, CodBytes* src, CodBytes* dst, CodUint32 bufSize)
{
    if (env->nCharset != UTF16) {
        return rawHexBytes(src, dst, bufSize);
    }
    // Two digits of two bytes each, so 3 stored bytes need 12. The product is taken in 64 bits so
    // that it cannot wrap.
    if (static_cast<CodUint64>(src->size) * 4 > bufSize) {
        return bufferOverflow();
    }
    // Back to front, as rawHexBytes, so that a destination over the source still reads every byte first.
    CodUint8* out = dst->data;
    // Each digit goes in the lower byte of its unit with a zero after it, so 0x12 becomes '1', 0,
    // '2', 0. The byte is read before its four slots are written, and those never reach down to
    // the bytes still to be read.
    for (CodUint32 i = src->size; i > 0; i--) {
        CodUint8 b = src->data[i - 1];
        out[4 * i - 1] = 0;
        out[4 * i - 2] = static_cast<CodUint8>(oxiDecimal2HexChar(b));
        out[4 * i - 3] = 0;
        out[4 * i - 4] = static_cast<CodUint8>(oxiDecimal2HexChar(static_cast<CodUint8>(b >> 4)));
    }
    dst->size = 4 * src->size;
    return 0;
}

CodResult byteMyConvRawString(const VariantEnv* env, CodBytes* src, CodBytes* dst, CodUint32 bufSize)
{
    return byteMyConvStringRaw(env, src, dst, bufSize);
}

// Stored-bytes forms that have nothing to build from the stored bytes alone.
#define REFUSING_FORM(name, feature)                                        \
    CodResult name(const VariantEnv*, CodBytes*, CodBytes*, CodUint32)      \
    {                                                                       \
        return notImplemented(feature);                                     \
    }
// Each of these raises the not-implemented error with its own feature text and leaves both buffers
// alone.
REFUSING_FORM(byteConvStringCLob, "converting string bytes to clob")
REFUSING_FORM(byteConvStringNCLob, "converting string bytes to nclob")
REFUSING_FORM(byteConvStringBLob, "converting string bytes to blob")
REFUSING_FORM(byteMyConvStringBLob, "converting string bytes to blob")
REFUSING_FORM(byteConvNStringCLob, "convert UTF-16 string bytes to clob")
REFUSING_FORM(byteConvNStringNCLob, "convert UTF-16 string bytes to nclob")
REFUSING_FORM(byteConvNStringBLob, "convert string bytes to blob")
REFUSING_FORM(byteConvRowIdRaw, "converting rowid bytes to raw")
REFUSING_FORM(byteConvRawRowId, "converting raw bytes to rowid")
REFUSING_FORM(byteConvRawBlob, "converting raw bytes to blob")
REFUSING_FORM(byteMyConvRawBlob, "converting raw bytes to blob")
REFUSING_FORM(byteConvRawClob, "converting raw bytes to clob")
REFUSING_FORM(byteConvRawNClob, "converting raw bytes to nclob")
REFUSING_FORM(byteConvRawJson, "converting raw bytes to json")
REFUSING_FORM(byteConvClobJson, "converting clob bytes to json")
REFUSING_FORM(byteConvClobNClob, "converting clob bytes to nclob")
REFUSING_FORM(byteConvNClobJson, "converting nclob bytes to json")
REFUSING_FORM(byteConvNClobClob, "converting nclob bytes to clob")
REFUSING_FORM(byteConvBlobJson, "converting blob bytes to json")
REFUSING_FORM(byteConvJsonString, "converting json bytes to string")
REFUSING_FORM(byteConvJsonNString, "convert json bytes to string")
REFUSING_FORM(byteConvJsonRaw, "converting json bytes to raw")
REFUSING_FORM(byteConvJsonClob, "converting json bytes to clob")
REFUSING_FORM(byteConvJsonNClob, "converting json bytes to nclob")
REFUSING_FORM(byteConvJsonBlob, "converting json bytes to blob")
REFUSING_FORM(byteConvTableArray, "converting nested table bytes to varray")
REFUSING_FORM(byteConvArrayTable, "converting varray bytes to nested table")
REFUSING_FORM(byteMyConvClobBlob, "converting clob bytes to blob")
REFUSING_FORM(byteMyConvBlobClob, "converting blob bytes to clob")
REFUSING_FORM(byteMyConvClobRaw, "converting clob bytes to raw")
REFUSING_FORM(byteMyConvClobNumber, "converting clob bytes to number")
REFUSING_FORM(byteMyConvClobDate, "converting clob bytes to date")
REFUSING_FORM(byteMyConvClobShortTime, "converting clob bytes to time")
REFUSING_FORM(byteMyConvClobTimestamp, "converting clob bytes to timestamp")
#undef REFUSING_FORM

// ---- second dialect: LOB texts read as numbers and date-times ----

namespace {

CodResult numberOfText(const VariantEnv* env, const CodText* t, bool isNull, CodNumber* n)
{
    // A NULL or empty text is refused here, before parsing. The flag is passed separately because
    // the text readers may turn an empty LOB into NULL.
    if (isNull || t->len == 0) {
        return typeConvError("not a valid number");
    }
    return codNumberFromText(t, nullptr, nullptr, n, env->charset) != 0 ? passOn() : 0;
}

// Picks the number converter by the width of T. if constexpr is needed because each converter
// takes a pointer to its own integer type, and the branches not taken would not compile. A
// failure, such as a value out of range, is passed on.
template <typename T>
CodResult narrow(const CodNumber* n, T* out)
{
    CodResult rc;
    if constexpr (sizeof(T) == 1) {
        rc = codNumberToInt8(n, out);
    } else if constexpr (sizeof(T) == 2) {
        rc = codNumberToInt16(n, out);
    } else if constexpr (sizeof(T) == 4) {
        rc = codNumberToInt32(n, out);
    } else {
        rc = codNumberToInt64(n, out);
    }
    return rc != 0 ? passOn() : 0;
}

// Overloads that pick the union member from the integer's type, so the template below needs no
// switch.
void putInt(Variant* dst, CodInt8 v) { dst->vInt8 = v; }
void putInt(Variant* dst, CodInt16 v) { dst->vInt16 = v; }
void putInt(Variant* dst, CodInt32 v) { dst->vInt32 = v; }
void putInt(Variant* dst, CodInt64 v) { dst->vInt64 = v; }

// The LOB read as a text by reader, then as an integer of T's width.
template <typename T>
CodResult myLobInt(const VariantEnv* env, const Variant* src, Variant* dst, VariantConverter reader)
{
    // A scratch text receives what reader makes of the LOB. Its type is set beforehand because
    // varMyConvBlobString names the target type in its error. dst is written only when reading,
    // parsing and narrowing have all succeeded.
    Variant t;
    memset(&t, 0, sizeof(t));
    t.type = DTYPE_VARCHAR;
    if (reader(env, src, &t) != 0) {
        return -1;
    }
    CodText text = textOf(&t);
    CodNumber n;
    T v;
    if (numberOfText(env, &text, t.isNull, &n) != 0 || narrow(&n, &v) != 0) {
        return -1;
    }
    putInt(dst, v);
    return 0;
}

// The stored in-row text, at most the integer's width, as an integer of T's width.
template <typename T>
CodResult myLobIntBytes(const VariantEnv* env, CodBytes* src, CodBytes* dst, CodUint32 bufSize,
                        const char* placeholder)
{
    CodUint8 block[8];
    CodBytes text = {block, 0, 0};
    // The limit passed is the integer's width, not the size of block. For a 4-byte integer "1234"
    // is read, while "12345" ends in the overflow error.
    if (storedLobBytes(src, &text, sizeof(T), placeholder) != 0) {
        return -1;
    }
    CodText t = {reinterpret_cast<CodChar*>(block), text.size, 0};
    CodNumber n;
    T v;
    if (numberOfText(env, &t, false, &n) != 0 || narrow(&n, &v) != 0) {
        return -1;
    }
    // Checked before the copy, so a caller's buffer too small for the integer is left untouched.
    if (bufSize < sizeof(T)) {
        return bufferOverflow();
    }
    memcpy(dst->data, &v, sizeof(T));
    dst->size = sizeof(T);
    return 0;
}

// The whole LOB (at most 65534 bytes) as a VARCHAR for a text reader.
CodResult myLobText(const VariantEnv* env, const Variant* src, Variant* text)
{
    const char* name = getTypeName(static_cast<DataType>(src->type));
    memset(text, 0, sizeof(*text));
    text->type = DTYPE_VARCHAR;
    CodText t;
    CodResult rc = readWhole(
        env, src, kTextMax,
        [name] {
            COD_RAISE(ERR_OXS_VARIANT_SIZE_TOO_LARGE, "%s size exceeding limit %u", name, kTextMax);
            return -1;
        },
        Empty::kRead, text, &t);
    // With Empty::kRead readWhole does not return 1, so anything but 0 is a failure. An empty LOB
    // comes through as an empty text for the reader that follows.
    if (rc != 0) {
        return -1;
    }
    setText(text, t.str, t.len);
    return 0;
}

// Reads the LOB into a work-stack text and lets the given text converter do the rest, so the date
// and time forms follow that converter's rules exactly.
CodResult myLobVia(const VariantEnv* env, const Variant* src, Variant* dst, VariantConverter textConv)
{
    Variant text;
    if (myLobText(env, src, &text) != 0) {
        return -1;
    }
    return textConv(env, &text, dst);
}

}  // namespace

// Defines a pair for one integer type: the value form, which reads the LOB through the host, and
// the stored-bytes form, which sees just the in-row bytes.
#define MY_LOB_INT(name, bytesName, T, reader, placeholder)                                 \
    CodResult name(const VariantEnv* env, const Variant* src, Variant* dst)                  \
    {                                                                                        \
        return myLobInt<T>(env, src, dst, reader);                                           \
    }                                                                                        \
    CodResult bytesName(const VariantEnv* env, CodBytes* src, CodBytes* dst, CodUint32 bufSize) \
    {                                                                                        \
        return myLobIntBytes<T>(env, src, dst, bufSize, placeholder);                        \
    }
// CLOBs and BLOBs use different readers, which shows when the LOB is over 65534 bytes: the CLOB
// reader raises the string-over error, the BLOB reader the value error.
MY_LOB_INT(varMyConvClobInt8, byteMyConvClobInt8, CodInt8, varConvClobString, kClobPlaceholder)
MY_LOB_INT(varMyConvClobInt16, byteMyConvClobInt16, CodInt16, varConvClobString, kClobPlaceholder)
MY_LOB_INT(varMyConvClobInt32, byteMyConvClobInt32, CodInt32, varConvClobString, kClobPlaceholder)
MY_LOB_INT(varMyConvClobInt64, byteMyConvClobInt64, CodInt64, varConvClobString, kClobPlaceholder)
MY_LOB_INT(varMyConvBlobInt8, byteMyConvBlobInt8, CodInt8, varMyConvBlobString, kBlobPlaceholder)
MY_LOB_INT(varMyConvBlobInt16, byteMyConvBlobInt16, CodInt16, varMyConvBlobString, kBlobPlaceholder)
MY_LOB_INT(varMyConvBlobInt32, byteMyConvBlobInt32, CodInt32, varMyConvBlobString, kBlobPlaceholder)
MY_LOB_INT(varMyConvBlobInt64, byteMyConvBlobInt64, CodInt64, varMyConvBlobString, kBlobPlaceholder)
#undef MY_LOB_INT

CodResult varMyConvClobNumber(const VariantEnv* env, const Variant* src, Variant* dst)
{
    Variant text;
    if (myLobText(env, src, &text) != 0) {
        return -1;
    }
    CodText t = textOf(&text);
    // Parsed straight into dst, without the check for an empty text that numberOfText makes for
    // the integer forms.
    return codNumberFromText(&t, nullptr, nullptr, &dst->vNumber, env->charset) != 0 ? passOn() : 0;
}

VALUE_FORM(varMyConvClobDate, myLobVia(env, src, dst, varMyConvStringDate))

VALUE_FORM(varMyConvClobShortTime, myLobVia(env, src, dst, varMyConvStringShortTime))

// The session's TIMESTAMP format, not the dialect's text rules.
VALUE_FORM(varMyConvClobTimestamp, myLobVia(env, src, dst, varConvStringTimestamp))

#undef VALUE_FORM

#define VAR_CONV_LOB_DEFINE(var, bytes, cell, castDef) const TypeConverter cell = {var, bytes, castDef};
VAR_CONV_LOB_CELLS(VAR_CONV_LOB_DEFINE)
#undef VAR_CONV_LOB_DEFINE
