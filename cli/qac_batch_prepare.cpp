/*
 * qac_batch_prepare.cpp
 *    Preparing a partition-aware batch insert: the server's registration of the insert, then the
 *    table's partitioning read from the dictionary on a private statement and decoded into typed
 *    bound values, in the text form of older servers or the binary form of newer ones.
 */
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_oxs_errors.h"
#include "error/oxi_qac_errors.h"
#include "lexer/oxi_lexer.h"
#include "qac_batch_internal.h"
#include "qac_handle_internal.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"
#include "string/oxi_string.h"
#include "variant/var_conv_string.h"
#include "variant/var_convert.h"

namespace {

// The request size is the least packet buffer putPrepareRequest accepts before it writes. The
// acknowledgement size is the sum of the fields read at the start of the reply: two 16-bit values
// and one 32-bit value, 2 + 2 + 4 = 8 bytes.
constexpr CodUint32 kReqBatchPrepareSize = 12;
constexpr CodUint32 kAckBatchPrepareSize = 8;
constexpr CodUint32 kUserNameSize = 68;
constexpr CodUint32 kIntervalSize = 1001;
// Fetch size of one bound, in text or binary form. trimmedText looks at no more than 4000 bytes of
// it, and the scratch buffers for a single word of a bound are sized one byte above it.
constexpr CodUint32 kHighValueSize = 4001;
constexpr CodUint16 kBoundExtent = 1024;

const CodChar* const kQueryUser = "SELECT USERNAME FROM USER_USERS";
const CodChar* const kQueryInterval =
    "SELECT INTERVAL FROM ALL_PART_TABLES WHERE TABLE_NAME = :1 AND OWNER = :2";
// The numbers DECODE yields are compared with the PART_ constants once fetched, so both numberings
// have to agree. A type outside the four named ones comes back as 99, which still fits the signed
// one-byte variable it is fetched into.
const CodChar* const kQueryPartInfo =
    "SELECT DECODE(PARTITIONING_TYPE, 'NONE', 0, 'RANGE', 1, 'HASH', 2, 'LIST', 3, 99),PARTITION_COUNT,"
    "PARTITIONING_KEY_COUNT,DECODE(SUBPARTITIONING_TYPE, 'NONE', 0, 'RANGE', 1, 'HASH', 2, 'LIST', 3, 99),"
    "SUBPARTITIONING_KEY_COUNT FROM ALL_PART_TABLES WHERE TABLE_NAME = :1 AND OWNER = :2";
// The table and owner are needed twice, once for each side of the join, so procKeys binds four
// texts in the order table, schema, table, schema.
const CodChar* const kQueryPartKeys =
    "SELECT ALL_PART_KEY_COLUMNS.COLUMN_POSITION, ALL_TAB_COLS.COLUMN_ID FROM ALL_PART_KEY_COLUMNS JOIN "
    "ALL_TAB_COLS ON ALL_PART_KEY_COLUMNS.NAME = ALL_TAB_COLS.TABLE_NAME AND ALL_PART_KEY_COLUMNS.COLUMN_NAME = "
    "ALL_TAB_COLS.COLUMN_NAME AND ALL_PART_KEY_COLUMNS.OWNER = ALL_TAB_COLS.OWNER WHERE ALL_PART_KEY_COLUMNS.NAME "
    "= :1 AND ALL_PART_KEY_COLUMNS.OWNER = :2 AND ALL_TAB_COLS.TABLE_NAME = :3 AND ALL_TAB_COLS.OWNER = :4";
const CodChar* const kQuerySubPartKeys =
    "SELECT ALL_SUBPART_KEY_COLUMNS.COLUMN_POSITION, ALL_TAB_COLS.COLUMN_ID FROM ALL_SUBPART_KEY_COLUMNS JOIN "
    "ALL_TAB_COLS ON ALL_SUBPART_KEY_COLUMNS.NAME = ALL_TAB_COLS.TABLE_NAME AND "
    "ALL_SUBPART_KEY_COLUMNS.COLUMN_NAME = ALL_TAB_COLS.COLUMN_NAME AND ALL_SUBPART_KEY_COLUMNS.OWNER = "
    "ALL_TAB_COLS.OWNER WHERE ALL_SUBPART_KEY_COLUMNS.NAME = :1 AND ALL_SUBPART_KEY_COLUMNS.OWNER = :2 AND "
    "ALL_TAB_COLS.TABLE_NAME = :3 AND ALL_TAB_COLS.OWNER = :4";
// The ORDER BY matters: bounds are appended to a plain list as the rows arrive, and procBounds
// refuses a row whose position is not the next one.
const CodChar* const kQueryBound =
    "SELECT PARTITION_POSITION, HIGH_VALUE FROM ALL_TAB_PARTITIONS WHERE TABLE_NAME = :1 AND TABLE_OWNER = :2 "
    "ORDER BY PARTITION_POSITION";
const CodChar* const kQueryBound3 =
    "SELECT PARTITION_POSITION, HIGH_VALUE_BIN FROM IMU_ALL_TAB_PARTITIONS WHERE TABLE_NAME = :1 AND "
    "TABLE_OWNER = :2 ORDER BY PARTITION_POSITION";
// The %s is filled by runSubPartQuery with the view name for the server's version; the values stay
// bind parameters.
const CodChar* const kQuerySubCount = "SELECT COUNT(*) FROM %s WHERE TABLE_NAME = :1 AND TABLE_OWNER = :2";
const CodChar* const kQuerySubHash =
    "SELECT PARTITION_POSITION FROM %s WHERE TABLE_NAME = :1 AND TABLE_OWNER = :2 ORDER BY PARTITION_POSITION";
const CodChar* const kQuerySubBound =
    "SELECT PARTITION_POSITION, HIGH_VALUE, SUBPARTITION_POSITION FROM ALL_TAB_SUBPARTITIONS WHERE TABLE_NAME = "
    ":1 AND TABLE_OWNER = :2 ORDER BY PARTITION_POSITION,SUBPARTITION_POSITION";
const CodChar* const kQuerySubBound3 =
    "SELECT PARTITION_POSITION, HIGH_VALUE_BIN, SUBPARTITION_POSITION FROM IMU_ALL_TAB_SUBPARTITIONS WHERE "
    "TABLE_NAME = :1 AND TABLE_OWNER = :2 ORDER BY PARTITION_POSITION,SUBPARTITION_POSITION";

LangToken gQacBatInsTokens[] = {
    {{const_cast<CodChar*>("NULL"), 4, 0}, 0, 0, TOKEN_KEYWORD, COD_TRUE},
};
// The count given here has to match the number of entries in gQacBatInsTokens.
LangTokenSet gQacBatInsTokenSet = {nullptr, gQacBatInsTokens, 1};

// Narrows the view from both ends without writing to the bytes, so it also works on text the
// caller owns. A text of nothing but blanks ends with length 0, and the length test before each
// access keeps both loops inside it.
void trimBlanks(CodText* text)
{
    while (text->len > 0 && oxiIsTrimChar(static_cast<CodUint8>(text->str[0]))) {
        text->str++;
        text->len--;
    }
    while (text->len > 0 && oxiIsTrimChar(static_cast<CodUint8>(text->str[text->len - 1]))) {
        text->len--;
    }
}

// Drops the current error first so that the allocation failure is the one reported. The result is
// -1 in every case, which lets callers return the call directly.
QacResult allocError(const CodChar* what, CodUint32 size)
{
    codCleanCurError();
    COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", static_cast<long>(size), what);
    return -1;
}

// Memory is handed out zeroed, and the rest of the code leans on that: unset pointers read as null
// when a half-built structure is released, and counters and the subpartition books start at 0.
QacResult batchAlloc(QacEnv* env, CodUint32 size, QacPointer* out)
{
    if (qacAlloc(env, size, out) != 0 || *out == nullptr) {
        return allocError("batch insert", size);
    }
    memset(*out, 0, size);
    return 0;
}

}  // namespace

// Decides how a bound value is stored: true means the value sits in a separate buffer reached
// through vBytes, false means its bytes are kept in the variant's own area. Storing and releasing
// both ask this function, so a type moved from one side to the other changes both.
CodBool qacBatchIsVarLenType(CodUint8 type)
{
    // Checked before the lookup, because the type is used directly as an index into the attribute
    // table.
    if (type >= __DTYPE_COUNT__) {
        return COD_FALSE;
    }
    CodUint32 group = gTypeDeclSet.attrs[type].group;
    return (group & (TYPE_GROUP_ANY_STRING | TYPE_GROUP_LOB | TYPE_GROUP_RAW | TYPE_GROUP_BIT)) != 0 ||
           type == DTYPE_JSON || type == DTYPE_XML;
}

namespace {

CodBool isVarLenType(CodUint8 type)
{
    return qacBatchIsVarLenType(type);
}

CodBool isNationalType(CodUint8 type)
{
    return type == DTYPE_NCHAR || type == DTYPE_NVARCHAR || type == DTYPE_NCLOB;
}

// The id is a zero-based index into the statement's column list, as procKeys stored it after
// checking it against the list's count. Without a column list the result is null, and the parsers
// report that as a failed key lookup.
const QacColumn* columnOf(QacStatement* stmt, CodUint32 id)
{
    return stmt->columns == nullptr ? nullptr : static_cast<const QacColumn*>(listGet(stmt->columns, id));
}

// A value of the level: appended to its list, zeroed.
QacResult newBoundValue(QacBatchPartCtx* level, Variant** out)
{
    CodPointer item = nullptr;
    if (listNewWithCb(level->boundValues, &item) != 0) {
        return -1;
    }
    *out = static_cast<Variant*>(item);
    // The item is already counted in the list at this point, so a later failure leaves it there.
    // Zeroed, it has a null data pointer, and ownsBuffer then finds nothing to release in it.
    memset(*out, 0, sizeof(Variant));
    return 0;
}

// Gives a variable-length value its own NUL-terminated buffer.
QacResult ownBytes(QacEnv* env, Variant* var, const CodUint8* data, CodUint32 len)
{
    // One byte more than the data is requested; since the memory comes zeroed, that byte is the
    // terminator. It is not counted in vBytes.size, and an empty value still gets a buffer of one
    // byte.
    QacPointer mem = nullptr;
    if (batchAlloc(env, len + 1, &mem) != 0) {
        return -1;
    }
    if (len > 0) {
        memcpy(mem, data, len);
    }
    var->vBytes.data = static_cast<CodUint8*>(mem);
    var->vBytes.size = len;
    return 0;
}

// Tells the release code whether a value holds a buffer to free. The type has to be tested before
// the pointer, since a fixed-length value stores its own bytes in the variant and they must not be
// taken for an address. Setting isNull on a value therefore also says that it owns nothing.
CodBool ownsBuffer(const Variant& v)
{
    return !v.isNull && isVarLenType(v.type) && v.vBytes.data != nullptr;
}

// The list holds the variants themselves, while the buffers of variable-length values are separate
// allocations. Destroying the list does not release those, so qacBatchFreePartCtx walks the values
// first.
QacResult createLevelList(QacEnv* env, QacBatchPartCtx* level)
{
    return listCreate2WithCb(qacAllocCb, qacFreeCb, &env->memCallbacks, kBoundExtent, sizeof(Variant),
                             &level->boundValues) != 0
               ? -1
               : 0;
}

// A zeroed array of count items.
template <typename T>
QacResult allocArray(QacEnv* env, CodUint64 count, T** out)
{
    // The byte size is passed on in 32 bits. With 8-byte items the largest count let through is
    // 536870911; one more would give 4294967296 bytes, which wraps to 0 and would yield an array
    // far too small for its count.
    if (count > UINT32_MAX / sizeof(T)) {
        return allocError("batch insert", UINT32_MAX);
    }
    QacPointer mem = nullptr;
    if (batchAlloc(env, static_cast<CodUint32>(count * sizeof(T)), &mem) != 0) {
        return -1;
    }
    *out = static_cast<T*>(mem);
    return 0;
}

QacResult allocU64(QacEnv* env, CodUint64 count, CodUint64** out)
{
    return allocArray(env, count, out);
}

QacResult allocU32(QacEnv* env, CodUint64 count, CodUint32** out)
{
    return allocArray(env, count, out);
}

/* ---- the private statement ---- */

// One dictionary query: its texts bound as VARCHAR with the NUL counted, then executed.
QacResult runQuery(QacHandle priv, const CodChar* sql, const CodChar* const* texts, CodUint16 count)
{
    // The same private handle is prepared again for each dictionary query, so the rows of one
    // query have to be read before the next one is started.
    if (qacPrepare(priv, sql, -2) != 0) {
        return -1;
    }
    for (CodUint16 i = 0; i < count; i++) {
        // Parameters are numbered from 1, unlike the result columns, which the callers bind from
        // 0. For the text ORDERS the bound size is 7: six letters and the terminator.
        CodInt32 size = static_cast<CodInt32>(strlen(texts[i]) + 1);
        if (qacBindParameter(priv, static_cast<QacUint16>(i + 1), QAC_PARAM_INPUT, QAC_SQLT_VARCHAR,
                             const_cast<CodChar*>(texts[i]), size, size, nullptr) != 0) {
            return -1;
        }
    }
    // Only a negative result counts as failure; a positive one is accepted like 0, and the same
    // holds for the fetch below.
    return qacExecute(priv) < 0 ? -1 : 0;
}

// Fetches the next row; *got false at the end.
QacResult fetchRow(QacHandle priv, CodBool* got)
{
    // The row's values land in the variables bound with qacBindColumn before the first fetch, so
    // those variables must stay alive for the whole loop. On failure *got is left untouched, and
    // callers must look at the return value first.
    QacUint32 rows = 0;
    if (qacFetch(priv, &rows) < 0) {
        return -1;
    }
    *got = rows > 0;
    return 0;
}

QacResult runTableQuery(QacHandle priv, const CodChar* sql, const QacBatInsInfo* info)
{
    // The table comes before the schema because :1 is the table name and :2 the owner in the
    // queries run through here.
    const CodChar* texts[] = {info->table, info->schema};
    return runQuery(priv, sql, texts, 2);
}

/* ---- name and schema ---- */

// The caller's text is never changed: the name is quoted or upper-cased in its own buffer.
QacResult copyName(QacEnv* env, CodText part, CodChar** out)
{
    // The part is passed by value, so trimming moves only the local view. The new buffer belongs
    // to whoever receives it through out; here that is the batch info, which frees both names in
    // qacBatchFreeInsInfo.
    trimBlanks(&part);
    QacPointer mem = nullptr;
    if (batchAlloc(env, part.len + 1, &mem) != 0) {
        return -1;
    }
    CodChar* buf = static_cast<CodChar*>(mem);
    memcpy(buf, part.str, part.len);
    CodText name = {buf, part.len, 0};
    codProcQuoteOrUpper(&name, static_cast<CodUint16>(env->charset));
    // After the call the name may start further inside buf, for instance behind an opening quote.
    // Source and target then overlap, which is why this is a memmove. The terminator is written
    // afterwards, at the length the name has by then.
    memmove(buf, name.str, name.len);
    buf[name.len] = '\0';
    *out = buf;
    return 0;
}

// Reads the session's user name and leaves it NUL-terminated in buf, converting it when the client
// and server character sets differ. With equal sets a name that does not fit is cut to bufSize - 1
// bytes; in the other case a failed conversion is returned as an error.
QacResult qacBatchQuerySchemaName(QacStatement* stmt, QacHandle priv, CodChar* buf, CodUint32 bufSize)
{
    QacConnection* conn = stmt->conn;
    CodChar user[kUserNameSize] = {0};
    CodInt32 ind = 0;
    if (qacDirectExecute(priv, kQueryUser, -2) < 0 ||
        qacBindColumn(priv, 0, QAC_SQLT_CHAR, user, sizeof user, &ind) != 0) {
        return -1;
    }
    CodBool got = COD_FALSE;
    if (fetchRow(priv, &got) != 0) {
        return -1;
    }
    // A missing row or a NULL name gives length 0, not an error. The search for the terminator
    // stops one byte before the end of the buffer, and the blanks around the name are trimmed
    // next.
    CodUint32 len = got && ind > 0 ? static_cast<CodUint32>(strnlen(user, sizeof user - 1)) : 0;
    CodText text = {user, len, 0};
    trimBlanks(&text);
    if (conn->attr.serverCharset == static_cast<CodUint16>(conn->env->charset)) {
        if (text.len >= bufSize) {
            text.len = bufSize - 1;
        }
        memcpy(buf, text.str, text.len);
        buf[text.len] = '\0';
        return 0;
    }
    CodUint32 written = 0;
    if (codTextConvert(&text, static_cast<CodUint16>(conn->env->charset), buf, bufSize - 1, &written,
                       conn->attr.serverCharset) != 0) {
        return -1;
    }
    buf[written] = '\0';
    return 0;
}

// Splits the caller's name into schema and table and stores both in info as owned copies. Three
// shapes are told apart: hr.emp splits at the first dot into hr and emp, "S.x".T splits behind the
// closing quote so the dot inside the quotes stays in the schema, and "T" alone is a table without
// a schema.
QacResult splitName(QacStatement* stmt, QacHandle priv, const CodChar* name, QacBatInsInfo* info)
{
    QacEnv* env = stmt->conn->env;
    CodUint32 len = static_cast<CodUint32>(strlen(name));
    CodText schema = {nullptr, 0, 0};
    CodText table = {const_cast<CodChar*>(name), len, 0};
    if (len > 0 && name[0] == '"') {
        const CodChar* close = static_cast<const CodChar*>(memchr(name + 1, '"', len - 1));
        // A closing quote on the last character means the whole text is one quoted table name, so
        // schema stays null and the session's user is looked up below. Otherwise the character
        // behind the quote is skipped as the separator: for "S.x".T the schema is the first 5
        // characters and the table starts at the T.
        if (close != nullptr && close + 1 < name + len) {
            schema = {const_cast<CodChar*>(name), static_cast<CodUint32>(close + 1 - name), 0};
            const CodChar* rest = close + 2 <= name + len ? close + 2 : name + len;
            table = {const_cast<CodChar*>(rest), static_cast<CodUint32>(name + len - rest), 0};
        }
    } else {
        const CodChar* dot = static_cast<const CodChar*>(memchr(name, '.', len));
        if (dot != nullptr) {
            schema = {const_cast<CodChar*>(name), static_cast<CodUint32>(dot - name), 0};
            table = {const_cast<CodChar*>(dot + 1), static_cast<CodUint32>(name + len - dot - 1), 0};
        }
    }
    // Four times the fetched size, because the name can take more bytes after conversion to
    // another character set. schema may point into this local buffer, which works because copyName
    // duplicates it before the function returns.
    CodChar user[kUserNameSize * 4] = {0};
    if (schema.str == nullptr) {
        if (qacBatchQuerySchemaName(stmt, priv, user, sizeof user) != 0) {
            return -1;
        }
        schema = {user, static_cast<CodUint32>(strlen(user)), 0};
    }
    // If the second copy fails, the first one stays in info and goes with it when the info is
    // released.
    return copyName(env, schema, &info->schema) != 0 || copyName(env, table, &info->table) != 0 ? -1 : 0;
}

/* ---- the request ---- */

QacResult putPrepareRequest(QacStatement* stmt, const CodChar* name)
{
    // The name goes to the server as the caller wrote it, with only its character set changed; the
    // split and upper-cased copies serve the dictionary queries alone.
    QacConnection* conn = stmt->conn;
    CodText text = {const_cast<CodChar*>(name), static_cast<CodUint32>(strlen(name)), 0};
    CodChar* bytes = text.str;
    CodUint32 len = text.len;
    if (conn->attr.serverCharset != static_cast<CodUint16>(conn->env->charset) && len > 0) {
        if (qacTextCharsetConvert(conn, &text, conn->convBuf, QAC_PARAM_MAX_LONG_LEN, &len,
                                  static_cast<CodUint16>(conn->env->charset), conn->attr.serverCharset) != 0) {
            return -1;
        }
        bytes = conn->convBuf;
        // The converted length is shortened to the first NUL, so that no terminator or padding is
        // sent as part of the name.
        len = static_cast<CodUint32>(strnlen(bytes, len));
    }
    if (len > QAC_BATCH_NAME_MAX) {
        // One length byte carries the name: a longer one would be cut on the wire.
        COD_RAISE(ERR_QAC_INVALID_PARAMETER, "invalid parameter, reason: %s", "table name");
        return -1;
    }
    CsPacket* packet = &conn->packet;
    if (packet->bufSize < kReqBatchPrepareSize) {
        return qacProtocolError("writing bytes exceed the limit of packet size");
    }
    csBeginWrite(packet);
    (void)csPutInt16(packet, static_cast<CodInt16>(stmt->attr.serverId));
    (void)csPutInt16(packet, 0);
    // The name's length varies, so these two writes are checked, whereas the two fixed fields
    // before them rely on the minimum buffer size tested above.
    if (!csPutInt8(packet, static_cast<CodInt8>(len)) || !csWriteData(packet, bytes, len)) {
        return qacProtocolError("writing bytes exceed the limit of packet size");
    }
    csEndWrite(packet);
    return 0;
}

// Takes over the server's statement id and column descriptions, then rebuilds the parameter list
// with one entry for each table column, since the batch supplies a value for every column.
// Parameters bound for an earlier statement are dropped.
QacResult qacBatchProcPrepareAck(QacStatement* stmt, CsPacket* packet)
{
    // This one check covers the three reads that follow, which is why their results can be
    // ignored.
    if (!csPacketHolds(packet, kAckBatchPrepareSize)) {
        return qacProtocolError("reading bytes exceed the packet actual size");
    }
    CodUint16 serverId = 0;
    CodUint16 reserved = 0;
    CodUint32 columns = 0;
    (void)csReadUint16(packet, &serverId);
    (void)csReadUint16(packet, &reserved);
    (void)csReadUint32(packet, &columns);
    // The count is kept in 16 bits. Without this test 65536 columns would be stored as 0 and taken
    // for a table without columns.
    if (columns > UINT16_MAX) {
        return qacProtocolError("reading bytes exceed the packet actual size");
    }
    stmt->attr.serverId = serverId;
    stmt->attr.columnCount = static_cast<CodUint16>(columns);
    if (qacGetPrepColumns(stmt, packet) != 0) {
        return -1;
    }
    qacParamPlanReset(stmt);
    // The pointer is cleared right after the list is destroyed: with zero columns the function
    // returns before a new list is created, and params must then read as absent.
    if (stmt->params != nullptr) {
        listDestroyWithCb(stmt->params);
        stmt->params = nullptr;
    }
    stmt->attr.paramCount = static_cast<CodUint16>(columns);
    if (columns == 0) {
        return 0;
    }
    if (listCreateWithCb(qacAllocCb, qacFreeCb, &stmt->conn->env->memCallbacks, sizeof(QacParam), &stmt->params) !=
        0) {
        return -1;
    }
    for (CodUint32 i = 0; i < columns; i++) {
        CodPointer item = nullptr;
        if (listNewWithCb(stmt->params, &item) != 0) {
            return -1;
        }
        // A new list item is not assumed to be cleared, so each parameter is zeroed to stand as
        // unbound.
        memset(item, 0, sizeof(QacParam));
    }
    return 0;
}

/* ---- partitioning ---- */

QacResult qacBatchJudgeInterval(QacHandle priv, const QacBatInsInfo* info)
{
    // Refuses a table with an interval clause. A table without a row in the view, or with a NULL
    // or empty interval, passes; whether it is partitioned at all is settled afterwards by
    // qacBatchProcPartInfo.
    CodChar interval[kIntervalSize] = {0};
    CodInt32 ind = 0;
    if (runTableQuery(priv, kQueryInterval, info) != 0 ||
        qacBindColumn(priv, 0, QAC_SQLT_VARCHAR, interval, sizeof interval, &ind) != 0) {
        return -1;
    }
    CodBool got = COD_FALSE;
    if (fetchRow(priv, &got) != 0) {
        return -1;
    }
    if (got && ind > 0 && interval[0] != '\0') {
        COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%s\" has not been implemented yet", "batch mode interval");
        return -1;
    }
    return 0;
}

// Reads partitioning type, partition count and key counts. No row means the table is not
// partitioned, which is reported through *partitioned and is not an error. The number of
// subpartitions is not part of this row; qacBatchParseSubPartCount supplies it later.
QacResult qacBatchProcPartInfo(QacStatement* stmt, QacHandle priv, QacBatInsInfo* info, CodBool* partitioned)
{
    CodInt8 type = 0;
    CodInt8 subType = 0;
    CodInt32 partCnt = 0;
    CodInt32 keyCnt = 0;
    CodInt32 subKeyCnt = 0;
    CodInt32 ind[5] = {0};
    if (runTableQuery(priv, kQueryPartInfo, info) != 0 ||
        qacBindColumn(priv, 0, QAC_SQLT_TINYINT, &type, 1, &ind[0]) != 0 ||
        qacBindColumn(priv, 1, QAC_SQLT_INTEGER, &partCnt, 4, &ind[1]) != 0 ||
        qacBindColumn(priv, 2, QAC_SQLT_INTEGER, &keyCnt, 4, &ind[2]) != 0 ||
        qacBindColumn(priv, 3, QAC_SQLT_TINYINT, &subType, 1, &ind[3]) != 0 ||
        qacBindColumn(priv, 4, QAC_SQLT_INTEGER, &subKeyCnt, 4, &ind[4]) != 0) {
        return -1;
    }
    CodBool got = COD_FALSE;
    if (fetchRow(priv, &got) != 0) {
        return -1;
    }
    QacBatchPartCtx* ctx = &info->partCtx;
    *partitioned = got;
    if (!got) {
        ctx->type = PART_NONE;
        return 0;
    }
    // A negative indicator marks a NULL, which counts as no partitioning. The cast to unsigned
    // turns a negative type into a large one, -1 into 255, so the single upper limit below rejects
    // both kinds of bad value.
    CodUint8 top = static_cast<CodUint8>(ind[0] < 0 ? 0 : type);
    CodUint8 sub = static_cast<CodUint8>(ind[3] < 0 ? 0 : subType);
    if (top >= PART_REF || sub >= PART_REF) {
        COD_RAISE(ERR_QAC_PARTITION_TYPE_INVALID, "invalid partition type");
        return -1;
    }
    ctx->type = top;
    // NULL or negative counts are turned into 0 instead of failing here. The top level's zeros are
    // refused by prepareTopLevel, and a zero subpartition key count by qacBatchParseSubPartCount.
    ctx->partCnt = ind[1] < 0 || partCnt < 0 ? 0 : static_cast<CodUint32>(partCnt);
    ctx->partKeyCnt = ind[2] < 0 || keyCnt < 0 ? 0 : static_cast<CodUint32>(keyCnt);
    // A child context exists only for a subpartitioned table, and later steps test its pointer to
    // find out. It is linked into its parent as soon as it is allocated, so it is released with
    // the parent whatever fails next.
    if (sub != PART_NONE) {
        QacPointer mem = nullptr;
        if (batchAlloc(stmt->conn->env, sizeof(QacBatchPartCtx), &mem) != 0) {
            return -1;
        }
        ctx->childPart = static_cast<QacBatchPartCtx*>(mem);
        ctx->childPart->type = sub;
        ctx->childPart->partKeyCnt = ind[4] < 0 || subKeyCnt < 0 ? 0 : static_cast<CodUint32>(subKeyCnt);
    }
    return 0;
}

// Fills level->partKeyColIds, which must already hold partKeyCnt entries. The rows may come in any
// order, because the dictionary's position picks the slot: a key on columns 4 and 1 yields slot 0
// = 4 and slot 1 = 1. The statement's columns must be loaded too, as the column ids are checked
// against their count.
QacResult procKeys(QacStatement* stmt, QacHandle priv, const QacBatInsInfo* info, const CodChar* sql,
                   QacBatchPartCtx* level, const CodChar* failure)
{
    const CodChar* texts[] = {info->table, info->schema, info->table, info->schema};
    CodInt32 position = 0;
    CodInt32 columnId = 0;
    CodInt32 ind[2] = {0};
    if (runQuery(priv, sql, texts, 4) != 0 || qacBindColumn(priv, 0, QAC_SQLT_INTEGER, &position, 4, &ind[0]) != 0 ||
        qacBindColumn(priv, 1, QAC_SQLT_INTEGER, &columnId, 4, &ind[1]) != 0) {
        return -1;
    }
    CodUint32 rows = 0;
    CodUint32 columns = stmt->columns == nullptr ? 0 : stmt->columns->count;
    for (;;) {
        CodBool got = COD_FALSE;
        if (fetchRow(priv, &got) != 0) {
            return -1;
        }
        if (!got) {
            break;
        }
        // A position or column the dictionary cannot mean is as bad as a missing row.
        if (ind[0] < 0 || ind[1] < 0 || position < 0 || static_cast<CodUint32>(position) >= level->partKeyCnt ||
            columnId < 0 || static_cast<CodUint32>(columnId) >= columns) {
            // Sends the bad row through the same check and message as a wrong number of rows: this
            // value does not match the key count.
            rows = UINT32_MAX;
            break;
        }
        level->partKeyColIds[position] = static_cast<CodUint32>(columnId);
        rows++;
    }
    if (rows != level->partKeyCnt) {
        COD_RAISE(ERR_QAC_PARSE_PARTITION_INFO_ERROR, "parse partition info error: %s", failure);
        return -1;
    }
    return 0;
}

QacResult qacBatchProcPartKeys(QacStatement* stmt, QacHandle priv, QacBatInsInfo* info)
{
    return procKeys(stmt, priv, info, kQueryPartKeys, &info->partCtx, "partition key columns id get failed");
}

QacResult qacBatchProcSubPartKeys(QacStatement* stmt, QacHandle priv, QacBatInsInfo* info)
{
    return procKeys(stmt, priv, info, kQuerySubPartKeys, info->partCtx.childPart,
                    "subpartition key columns id get failed");
}

// Returns a view into buf, not a copy, so the buffer must stay unchanged until the bound is
// parsed. A NULL or zero-length bound gives an empty text.
CodText trimmedText(CodChar* buf, CodInt32 ind)
{
    CodText text = {buf, ind > 0 ? static_cast<CodUint32>(strnlen(buf, kHighValueSize - 1)) : 0, 0};
    trimBlanks(&text);
    return text;
}

// The split at CONN_VER_8 is the same one readPartitioning uses to choose between text and binary
// bounds.
const CodChar* subPartView(const QacConnection* conn)
{
    return conn->connVer < CONN_VER_8 ? "ALL_TAB_SUBPARTITIONS" : "IMU_ALL_TAB_SUBPARTITIONS";
}

// A query over the subpartition view of the server's version, its one column fetched as BIGINT.
QacResult runSubPartQuery(QacStatement* stmt, QacHandle priv, const QacBatInsInfo* info, const CodChar* format,
                          CodInt64* value, CodInt32* ind)
{
    // Both formats stay well under 256 bytes even with the longer view name. The result of
    // snprintf is not examined, so a longer query added here would be cut short unnoticed.
    CodChar sql[256];
    (void)snprintf(sql, sizeof sql, format, subPartView(stmt->conn));
    return runTableQuery(priv, sql, info) != 0 || qacBindColumn(priv, 0, QAC_SQLT_BIGINT, value, 8, ind) != 0 ? -1 : 0;
}

// The count covers the subpartitions of all partitions together: three partitions with four
// subpartitions each give 12. Arrays kept per subpartition are sized by it, so it has to be known
// before prepareChild runs.
QacResult qacBatchParseSubPartCount(QacStatement* stmt, QacHandle priv, QacBatInsInfo* info)
{
    CodInt64 count = 0;
    CodInt32 ind = 0;
    if (runSubPartQuery(stmt, priv, info, kQuerySubCount, &count, &ind) != 0) {
        return -1;
    }
    CodBool got = COD_FALSE;
    if (fetchRow(priv, &got) != 0) {
        return -1;
    }
    QacBatchPartCtx* child = info->partCtx.childPart;
    // A missing row, a NULL, or a count outside 1 to the 32-bit maximum all become 0, which the
    // next test reports as an error.
    child->partCnt = got && ind >= 0 && count > 0 && count <= UINT32_MAX ? static_cast<CodUint32>(count) : 0;
    if (child->partCnt == 0 || child->partKeyCnt == 0) {
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "child part info get failed");
        return -1;
    }
    return 0;
}

QacResult badSubPartPosition()
{
    COD_RAISE(ERR_QAC_PARSE_PARTITION_INFO_ERROR, "parse partition info error: %s", "subpartition position");
    return -1;
}

// Books the next subpartition row of the 1-based partition `position`.
QacResult placeSubPart(QacBatchPartCtx* top, CodBool first, CodUint64* current, CodInt64 position)
{
    // Keeps the position within the arrays that hold one entry per partition, before anything is
    // indexed with it.
    if (position < 1 || static_cast<CodUint64>(position) > top->partCnt) {
        return badSubPartPosition();
    }
    // The books start out zeroed, which already says that partition 0 spans subpartitions 0 to 0.
    // The first row therefore needs no booking, but it has to belong to partition 1.
    if (first) {
        return position != 1 ? badSubPartPosition() : 0;
    }
    CodUint64 pos = static_cast<CodUint64>(position);
    // *current is zero-based and the position is 1-based, so current + 1 is the partition being
    // filled and current + 2 the one after it. Any other value would mean rows out of order or a
    // partition without subpartitions.
    if (pos != *current + 1 && pos != *current + 2) {
        return badSubPartPosition();
    }
    qacBatchCalcSubPart(current, pos, top);
    // The end just moved must still name one of the child's subpartitions; more rows than the
    // count query announced are stopped here.
    return top->subPartEnd[*current] >= top->childPart->partCnt ? badSubPartPosition() : 0;
}

// Routing reads every partition's subpartitions off these books: one that the rows left unbooked
// would send its rows into another partition's subpartitions.
QacResult subPartsComplete(const QacBatchPartCtx* top, CodUint64 rows, CodUint64 current)
{
    // The number of rows must equal the counted subpartitions, and the last partition reached must
    // be the table's last. No rows at all also fails, because the child's count was refused
    // earlier if it was zero.
    return rows != top->childPart->partCnt || current + 1 != top->partCnt ? badSubPartPosition() : 0;
}

QacResult badBound(const CodChar* what)
{
    COD_RAISE(ERR_QAC_PARSE_PARTITION_INFO_ERROR, "parse partition info error: %s", what);
    return -1;
}

// Hash subpartitions have no bound values, so the rows serve only to record which run of
// subpartitions belongs to each partition.
QacResult qacBatchProcSubPartHashBound(QacStatement* stmt, QacHandle priv, QacBatInsInfo* info)
{
    CodInt64 position = 0;
    CodInt32 ind = 0;
    if (runSubPartQuery(stmt, priv, info, kQuerySubHash, &position, &ind) != 0) {
        return -1;
    }
    QacBatchPartCtx* top = &info->partCtx;
    CodUint64 current = 0;
    for (CodUint64 n = 0;; n++) {
        CodBool got = COD_FALSE;
        if (fetchRow(priv, &got) != 0) {
            return -1;
        }
        if (!got) {
            return subPartsComplete(top, n, current);
        }
        if (placeSubPart(top, n == 0, &current, position) != 0) {
            return -1;
        }
    }
}

// The bounds of the partitions (sub false) or of the subpartitions, in either form, one row per
// partition in position order.
QacResult procBounds(QacStatement* stmt, QacHandle priv, QacBatInsInfo* info, CodChar* work, CodBool binary,
                     CodBool sub)
{
    // Indexed first by level, partition or subpartition, and then by form, text or binary. The
    // subpartition queries return a third column, which is why its binding below depends on sub.
    static const CodChar* const queries[2][2] = {{kQueryBound, kQueryBound3}, {kQuerySubBound, kQuerySubBound3}};
    CodInt64 position = 0;
    CodInt64 subPosition = 0;
    CodInt32 ind[3] = {0};
    if (runTableQuery(priv, queries[sub ? 1 : 0][binary ? 1 : 0], info) != 0 ||
        qacBindColumn(priv, 0, QAC_SQLT_BIGINT, &position, 8, &ind[0]) != 0 ||
        qacBindColumn(priv, 1, binary ? QAC_SQLT_BINARY : QAC_SQLT_CHAR, work, kHighValueSize, &ind[1]) != 0 ||
        (sub && qacBindColumn(priv, 2, QAC_SQLT_BIGINT, &subPosition, 8, &ind[2]) != 0)) {
        return -1;
    }
    QacBatchPartCtx* top = &info->partCtx;
    // The values go to the level being read, while the start and end books of the subpartitions
    // are kept in the top level in either case.
    QacBatchPartCtx* level = sub ? top->childPart : top;
    CodUint64 current = 0;
    for (CodUint64 n = 0;; n++) {
        // Cleared before each fetch because the text length is found by searching for a NUL: a
        // short bound after a long one would otherwise end with the tail of the longer one. The
        // buffer must therefore have the full QAC_BATCH_WORK_BUF_SIZE bytes.
        memset(work, 0, QAC_BATCH_WORK_BUF_SIZE);
        CodBool got = COD_FALSE;
        if (fetchRow(priv, &got) != 0) {
            return -1;
        }
        if (!got) {
            if (sub) {
                return subPartsComplete(top, n, current);
            }
            return n != top->partCnt ? badBound("partition position") : 0;
        }
        // The values of a level are kept in partition order without an index of their own: a row
        // out of its place, or a bound of another width, would shift every later partition's bound.
        CodUint64 index = 0;
        if (sub) {
            if (placeSubPart(top, n == 0, &current, position) != 0) {
                return -1;
            }
            // Subpartition numbers restart at 1 in each partition, so the partition's start is
            // added to get a place in the whole level. If the second partition starts at 2, its
            // subpartition 3 gets index 2 + 3 - 1 = 4. That must equal the end placeSubPart has
            // just booked, which catches gaps and repeats within a partition.
            index = top->subPartStart[current] + static_cast<CodUint64>(subPosition) - 1;
            if (subPosition < 1 || index >= level->partCnt || index != top->subPartEnd[current]) {
                return badSubPartPosition();
            }
        } else if (position < 1 || static_cast<CodUint64>(position) > top->partCnt ||
                   static_cast<CodUint64>(position) != n + 1) {
            return badBound("partition position");
        } else {
            index = static_cast<CodUint64>(position - 1);
        }
        // The parsers append straight to the level's list, so the difference in its count tells
        // how many values this one row gave.
        CodUint32 before = level->boundValues->count;
        QacResult r = 0;
        if (binary) {
            CodBytes bytes = {reinterpret_cast<CodUint8*>(work), ind[1] > 0 ? static_cast<CodUint32>(ind[1]) : 0, 0};
            r = qacParsePartBoundValue2(stmt, &bytes, ind[1] < 0, index, level);
        } else {
            // The index is raised by one for a LIST bound because qacParseListBound expects a
            // 1-based position and subtracts the one again.
            CodText text = trimmedText(work, ind[1]);
            r = level->type == PART_LIST ? qacParseListBound(stmt, level, &text, index + 1)
                                         : qacParsePartBoundValue(stmt, level, &text, index);
        }
        if (r != 0) {
            return -1;
        }
        CodUint32 added = level->boundValues->count - before;
        // A RANGE bound must give one value per key column. A LIST bound may give several tuples,
        // so a multiple is enough: ((1,2),(3,4)) over two keys gives 4 values, and a default
        // partition gives 0. The key count is not zero here, since zero was refused before any
        // bound was read.
        if (level->type == PART_RANGE ? added != level->partKeyCnt : added % level->partKeyCnt != 0) {
            return badBound("partition bound");
        }
    }
}

QacResult qacBatchProcPartBound(QacStatement* stmt, QacHandle priv, QacBatInsInfo* info, CodChar* work)
{
    return procBounds(stmt, priv, info, work, COD_FALSE, COD_FALSE);
}

QacResult qacBatchProcPartBound3(QacStatement* stmt, QacHandle priv, QacBatInsInfo* info, CodChar* work)
{
    return procBounds(stmt, priv, info, work, COD_TRUE, COD_FALSE);
}

QacResult qacBatchProcSubPartBound(QacStatement* stmt, QacHandle priv, QacBatInsInfo* info, CodChar* work)
{
    return procBounds(stmt, priv, info, work, COD_FALSE, COD_TRUE);
}

QacResult qacBatchProcSubPartBound3(QacStatement* stmt, QacHandle priv, QacBatInsInfo* info, CodChar* work)
{
    return procBounds(stmt, priv, info, work, COD_TRUE, COD_TRUE);
}

// Allocates what the key and bound readers write into. partKeyColIds has one entry per key column
// and listBoundNum one per partition. Whatever was allocated before a failure stays in the context
// and is released with it.
QacResult prepareTopLevel(QacEnv* env, QacBatchPartCtx* ctx)
{
    if (ctx->partCnt == 0 || ctx->partKeyCnt == 0) {
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "part info get failed");
        return -1;
    }
    if (allocU32(env, ctx->partKeyCnt, &ctx->partKeyColIds) != 0 || createLevelList(env, ctx) != 0) {
        return -1;
    }
    if (ctx->type == PART_LIST && allocU64(env, ctx->partCnt, &ctx->listBoundNum) != 0) {
        return -1;
    }
    ctx->listBoundAllCnt = 0;
    return 0;
}

// Splits the arrays between the levels: the child holds what is counted per subpartition, while
// the parent holds what is looked up per partition, namely the subpartition range and, for LIST
// children, where that partition's values begin in the child's list.
QacResult prepareChild(QacEnv* env, QacBatchPartCtx* top)
{
    QacBatchPartCtx* child = top->childPart;
    if (allocU32(env, child->partKeyCnt, &child->partKeyColIds) != 0 || createLevelList(env, child) != 0) {
        return -1;
    }
    if (child->type == PART_LIST &&
        (allocU64(env, child->partCnt, &child->listBoundNum) != 0 ||
         allocU64(env, top->partCnt, &top->listBoundStartPos) != 0)) {
        return -1;
    }
    return allocU64(env, top->partCnt, &top->subPartStart) != 0 || allocU64(env, top->partCnt, &top->subPartEnd) != 0
               ? -1
               : 0;
}

// The order of the steps is fixed. Types and counts size the arrays, the key columns must be known
// before a bound can be converted to their types, and the partition count must be known before
// subpartitions are assigned to partitions.
QacResult readPartitioning(QacStatement* stmt, QacHandle priv, QacBatInsInfo* info, CodBool* partitioned)
{
    QacEnv* env = stmt->conn->env;
    if (qacBatchJudgeInterval(priv, info) != 0 || qacBatchProcPartInfo(stmt, priv, info, partitioned) != 0) {
        return -1;
    }
    if (!*partitioned) {
        return 0;
    }
    QacBatchPartCtx* ctx = &info->partCtx;
    if (prepareTopLevel(env, ctx) != 0 || qacBatchProcPartKeys(stmt, priv, info) != 0) {
        return -1;
    }
    QacPointer work = nullptr;
    if (batchAlloc(env, QAC_BATCH_WORK_BUF_SIZE, &work) != 0) {
        return -1;
    }
    CodChar* buf = static_cast<CodChar*>(work);
    CodBool binary = stmt->conn->connVer >= CONN_VER_8;
    QacResult r = 0;
    // A hash-partitioned top level has no bounds to read; only its key columns and partition count
    // are used.
    if (ctx->type == PART_RANGE || ctx->type == PART_LIST) {
        r = binary ? qacBatchProcPartBound3(stmt, priv, info, buf) : qacBatchProcPartBound(stmt, priv, info, buf);
    }
    if (r == 0 && ctx->childPart != nullptr) {
        QacBatchPartCtx* child = ctx->childPart;
        // The count sizes the child's arrays, and the arrays must exist before the keys are stored
        // in them; the short-circuit keeps that order.
        if (qacBatchParseSubPartCount(stmt, priv, info) != 0 || prepareChild(env, ctx) != 0 ||
            qacBatchProcSubPartKeys(stmt, priv, info) != 0) {
            r = -1;
        } else if (child->type == PART_HASH) {
            r = qacBatchProcSubPartHashBound(stmt, priv, info);
        } else {
            r = binary ? qacBatchProcSubPartBound3(stmt, priv, info, buf)
                       : qacBatchProcSubPartBound(stmt, priv, info, buf);
        }
    }
    // From the allocation on, failures are carried in r instead of returned, so the scratch buffer
    // is freed on both outcomes. It is separate from info->workBuffer, which completeInfo
    // allocates to stay with the info.
    qacFree(env, work);
    return r;
}

// Creates the error list for any table. For a partitioned one it also joins the key columns of
// both levels into one array, the partition's first and the subpartition's after them: [3] and [0,
// 2] become [3, 0, 2]. A column that is a key on both levels appears twice.
QacResult completeInfo(QacEnv* env, QacBatInsInfo* info, CodBool partitioned)
{
    if (listCreateWithCb(qacAllocCb, qacFreeCb, &env->memCallbacks, sizeof(QacPutErr), &info->errors) != 0) {
        return -1;
    }
    if (!partitioned) {
        return 0;
    }
    QacBatchPartCtx* ctx = &info->partCtx;
    CodUint32 childKeys = ctx->childPart == nullptr ? 0 : ctx->childPart->partKeyCnt;
    info->totalPartKeyCnt = ctx->partKeyCnt + childKeys;
    if (allocU32(env, info->totalPartKeyCnt, &info->totalPartKeyColIds) != 0) {
        return -1;
    }
    memcpy(info->totalPartKeyColIds, ctx->partKeyColIds, ctx->partKeyCnt * sizeof(CodUint32));
    if (childKeys > 0) {
        memcpy(info->totalPartKeyColIds + ctx->partKeyCnt, ctx->childPart->partKeyColIds,
               childKeys * sizeof(CodUint32));
    }
    return batchAlloc(env, QAC_BATCH_WORK_BUF_SIZE, &info->workBuffer);
}

// The statement's own value context: the environment's formats, the server's character sets.
QacResult initVarEnv(QacStatement* stmt, QacBatInsInfo* info)
{
    QacEnv* env = stmt->conn->env;
    QacPointer mem = nullptr;
    if (batchAlloc(env, QAC_BATCH_STACK_SIZE, &mem) != 0) {
        return -1;
    }
    // Stored in info before the next allocation, so that a failure there does not lose the buffer.
    info->stackBuf = static_cast<CodChar*>(mem);
    if (batchAlloc(env, sizeof(CodStack), &mem) != 0) {
        return -1;
    }
    VariantEnv* v = &info->varEnv;
    v->stack = static_cast<CodStack*>(mem);
    // The conversion stack works inside stackBuf, so the two have to live equally long;
    // qacBatchFreeInsInfo releases them together.
    codInitStack(info->stackBuf, QAC_BATCH_STACK_SIZE, v->stack);
    const QacVarEnv& e = env->varEnv;
    // Date and time bounds given as text are converted with these formats, so this function has to
    // run before any bound is parsed.
    v->dateFormat = e.dateFormat;
    v->shortTimeFormat = e.shortTimeFormat;
    v->timestampFormat = e.timestampFormat;
    v->timestampTzFormat = e.timestampTzFormat;
    v->charset = stmt->conn->attr.serverCharset;
    // National values are held as UTF-16 whatever the server's character set. storeVarLen uses the
    // width of this set to size its buffers.
    v->nCharset = UTF16;
    v->enableZeroDate = e.enableZeroDate;
    v->enableZeroInDate = e.enableZeroInDate;
    v->compatMode = COMPAT_MODE_ZORVEL;
    return 0;
}

/* ---- text bounds ---- */

struct BoundParse {
    // State of one bound while its words are read. index is the zero-based partition within the
    // level, counter is the key column that the next value belongs to, and negative says that a
    // minus sign was read and waits for its value.
    QacStatement* stmt;
    QacBatchPartCtx* level;
    CodUint64 index;
    CodUint32 counter;
    CodBool negative;
};

// Stores the text in a new buffer owned by var, in the form its column type needs: national types
// are converted, RAW is decoded from hex, and the others are copied as they are. On failure var's
// data pointer is null, which storeValue relies on to decide whether something has to be released.
QacResult storeVarLen(BoundParse& p, Variant* var, const QacColumn* column, const CodText& text)
{
    QacConnection* conn = p.stmt->conn;
    QacEnv* env = conn->env;
    QacBatInsInfo* info = p.stmt->batInsInfo;
    CodUint8 type = column->attr.type;
    if (isNationalType(type)) {
        // Sized for the case that every input byte becomes one character of the greatest width,
        // plus two zero bytes that serve as a UTF-16 terminator. The conversion is told the size
        // without those two.
        CodUint32 size = text.len * gMaxCharWidth[info->varEnv.nCharset] + 2;
        QacPointer mem = nullptr;
        if (batchAlloc(env, size, &mem) != 0) {
            return -1;
        }
        CodBytes src = {reinterpret_cast<CodUint8*>(text.str), text.len, 0};
        CodBytes dst = {static_cast<CodUint8*>(mem), 0, 0};
        if (varConvertBytes(&info->varEnv, &src, DTYPE_CHAR, &dst, static_cast<DataType>(type), size - 2) != 0) {
            qacFree(env, mem);
            return -1;
        }
        var->vBytes.data = static_cast<CodUint8*>(mem);
        var->vBytes.size = dst.size;
        return 0;
    }
    if (type == DTYPE_RAW) {
        QacPointer mem = nullptr;
        // Two hex digits make one byte, rounded up for an odd count, plus one spare byte: three
        // digits ask for (3 + 1) / 2 + 1 = 3 bytes.
        if (batchAlloc(env, (text.len + 1) / 2 + 1, &mem) != 0) {
            return -1;
        }
        Variant hex;
        memset(&hex, 0, sizeof hex);
        hex.type = DTYPE_CHAR;
        hex.vText = text;
        // The decoder writes through this pointer, so it is set before the call. If decoding fails
        // it has to be cleared again, or the release of the bound list would free the same buffer
        // a second time.
        var->vBytes.data = static_cast<CodUint8*>(mem);
        if (varConvHexStr2Bytes(&hex, var) != 0) {
            var->vBytes.data = nullptr;
            qacFree(env, mem);
            return -1;
        }
        return 0;
    }
    return ownBytes(env, var, reinterpret_cast<const CodUint8*>(text.str), text.len);
}

// Converts in three steps: the text into the type's raw bytes in a local buffer, those bytes into
// the variant, and finally the variant to the column's own definition, such as its precision and
// scale.
QacResult storeFixed(BoundParse& p, Variant* var, const QacColumn* column, const CodText& text)
{
    QacBatInsInfo* info = p.stmt->batInsInfo;
    CodUint8 type = column->attr.type;
    if (type >= __DTYPE_COUNT__) {
        COD_RAISE(ERR_QAC_DATA_TYPE_INVALID, "invalid data type: %s", type == DTYPE_RECORD ? "RECORD" : "UNKNOWN");
        return -1;
    }
    CodUint8 buf[64] = {0};
    CodBytes src = {reinterpret_cast<CodUint8*>(text.str), text.len, 0};
    CodBytes dst = {buf, 0, 0};
    VariantEnv* v = &info->varEnv;
    v->charset = p.stmt->conn->attr.serverCharset;
    CodUint32 size = gTypeDeclSet.attrs[type].size;
    if (size > sizeof buf) {
        size = sizeof buf;
    }
    if (varConvertBytes(v, &src, DTYPE_CHAR, &dst, static_cast<DataType>(type), size) != 0 ||
        qacBatInsPutFixLenValue(var, type, buf) != 0) {
        return -1;
    }
    return qacConvertVarVal(p.stmt->conn->connVer, p.stmt->conn->attr.serverCharset, v, var, column);
}

// Appends one value to the level and converts it to the type of the key column whose turn it is.
// The value enters the list before it is converted, so each failing path must leave it in a state
// that ownsBuffer judges correctly.
QacResult storeValue(BoundParse& p, CodText text, CodBool quoted)
{
    QacBatchPartCtx* level = p.level;
    // A LIST bound lists one tuple after another, so the key column starts over once a tuple is
    // full: with two keys, the values of (1,'a'),(2,'b') go to columns 0, 1, 0, 1. A RANGE bound
    // has a single tuple, and a surplus word, such as an expression would give, is refused below.
    if (level->type == PART_LIST && p.counter >= level->partKeyCnt) {
        p.counter = 0;
    }
    if (p.counter >= level->partKeyCnt) {
        COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%s\" has not been implemented yet", "partition bound expression");
        return -1;
    }
    Variant* var = nullptr;
    if (newBoundValue(level, &var) != 0) {
        return -1;
    }
    const QacColumn* column = columnOf(p.stmt, level->partKeyColIds[p.counter]);
    // Tested before the column is used, because a null needs no conversion. A quoted 'NULL' is an
    // ordinary string and does not match. MAXVALUE arrives here as this same word.
    if (!quoted && text.len == 4 && strncasecmp(text.str, "NULL", 4) == 0) {
        var->type = DTYPE_CHAR;
        var->isNull = COD_TRUE;
    } else if (column == nullptr) {
        COD_RAISE(ERR_QAC_PARSE_PARTITION_INFO_ERROR, "parse partition info error: %s", "partition key columns id get failed");
        return -1;
    } else {
        var->type = column->attr.type;
        // The dictionary writes a quote inside a quoted value twice; the value holds it once, as
        // the binary form gives it, or no row of that value would ever match the bound.
        CodChar plain[kHighValueSize + 1];
        if (text.len >= 2 && (text.str[0] == '\'' || text.str[0] == '"') && text.str[text.len - 1] == text.str[0]) {
            CodChar quote = text.str[0];
            text.str++;
            text.len -= 2;
            // An empty quoted string becomes NULL instead of a value of length zero.
            if (text.len == 0) {
                var->isNull = COD_TRUE;
            } else if (text.len <= kHighValueSize && memchr(text.str, quote, text.len) != nullptr) {
                // For it''s the loop copies i, t and the first quote, skips the second quote and
                // copies s, so 5 bytes become the 4 of it's. plain is local, but the store
                // functions copy or convert the text before this function returns.
                CodUint32 n = 0;
                for (CodUint32 i = 0; i < text.len; i++) {
                    plain[n++] = text.str[i];
                    if (text.str[i] == quote && i + 1 < text.len && text.str[i + 1] == quote) {
                        i++;
                    }
                }
                text = {plain, n, 0};
            }
        }
        if (!var->isNull) {
            QacResult r = 0;
            if (isVarLenType(var->type)) {
                // Kept as written, like a bound of the binary form: a CHAR row value brought to its
                // column's blanks still compares equal to it.
                r = storeVarLen(p, var, column, text);
            } else {
                r = storeFixed(p, var, column, text);
            }
            if (r != 0) {
                // Marks the failed value as null so that the later release does not treat it as
                // owning a buffer.
                if (!isVarLenType(var->type) || var->vBytes.data == nullptr) {
                    var->isNull = COD_TRUE;  // nothing owned to release
                }
                return -1;
            }
        }
    }
    p.counter++;
    if (level->type == PART_LIST) {
        // Nulls are counted like other values. The per-partition counts and the total have to
        // match the values in the list, because a partition's values are located through these
        // sums.
        level->listBoundNum[p.index]++;
        level->listBoundAllCnt++;
    }
    // A minus sign applies to one value; the next word starts without it.
    p.negative = COD_FALSE;
    return 0;
}

QacResult wordValue(BoundParse& p, const LangWord& word)
{
    CodText text = word.itext[0].value;
    // The lexer's text of a string keeps its quotes: dropped when the value is stored.
    CodBool quoted = (word.type & LWORD_STRING) != 0;
    // Only the bare word: a quoted 'MAXVALUE' is a string like any other.
    if (p.level->type == PART_RANGE && (word.type & (LWORD_STRING | LWORD_NAME)) != 0) {
        // MAXVALUE is stored as a null, so in a RANGE level a null bound value stands for no upper
        // limit. The binary reader likewise stores a null for a column that holds no actual value.
        if (text.len == 8 && strncasecmp(text.str, "MAXVALUE", 8) == 0) {
            static CodChar kNull[] = "NULL";
            return storeValue(p, {kNull, 4, 0}, COD_FALSE);
        }
    }
    // A word of a bound never passes the bound's own fetch size. A '-' before a quoted word is
    // not put in front of it: the quotes would then stay in the value.
    CodBool enclosed = text.len >= 2 && (text.str[0] == '\'' || text.str[0] == '"');
    CodChar signedBuf[kHighValueSize + 1];
    // The lexer delivers the sign and the number as two words, so -5 is put together again here as
    // one text. The buffer is local, which is enough because storeValue takes its own copy or
    // converts before returning.
    if (p.negative && !enclosed && text.len + 1 < sizeof signedBuf) {
        signedBuf[0] = '-';
        memcpy(signedBuf + 1, text.str, text.len);
        text = {signedBuf, text.len + 1, 0};
    }
    return storeValue(p, text, quoted);
}

}  // namespace

/* ---- values ---- */

CodUint32 qacBatchGetColSize(CodUint32 connVer, CodUint16 serverCharset, const QacColumn* column)
{
    // Gives the greatest size of a column's value in bytes. National types count two bytes per
    // character. A CHAR or VARCHAR declared in characters is multiplied by the widest character of
    // the server's set: 10 characters in a set of up to 4 bytes each give 40. An unknown set is
    // measured as UTF8.
    CodUint8 type = column->attr.type;
    CodUint32 size = column->attr.size;
    if (type > DTYPE_NUMERIC_FLOAT + 1) {
        return size;
    }
    if (type == DTYPE_NCHAR || type == DTYPE_NVARCHAR) {
        return size * 2;
    }
    if ((type == DTYPE_CHAR || type == DTYPE_VARCHAR) && column->attr.isChar && connVer > CONN_VER_2) {
        return size * gMaxCharWidth[serverCharset < __CHARSET_COUNT__ ? serverCharset : static_cast<CodUint16>(UTF8)];
    }
    return size;
}

// Brings a value to the column's definition and leaves on env->stack whatever the conversion
// placed there. A caller whose result may point into the stack uses this form and restores the
// stack itself once it is done with the value.
QacResult qacConvertVarValKeep(CodUint32 connVer, CodUint16 serverCharset, VariantEnv* env, Variant* var,
                           const QacColumn* column)
{
    // Without a column there is no definition to apply; the value stays as it is and the call
    // succeeds.
    if (column == nullptr) {
        return 0;
    }
    PartColumn pc;
    pc.value = 0;
    pc.type = column->attr.type;
    pc.isChar = column->attr.isChar;
    pc.id = column->attr.id;
    CodBool text = pc.type == DTYPE_CHAR || pc.type == DTYPE_VARCHAR || pc.type == DTYPE_NCHAR ||
                   pc.type == DTYPE_NVARCHAR;
    if (text && column->attr.isChar) {
        // A column declared in characters carries both limits: charLen in characters and size in
        // bytes. Other columns have their declared size taken over directly.
        pc.charLen = column->attr.size;
        CodUint32 bytes = qacBatchGetColSize(connVer, serverCharset, column);
        // The size field has 16 bits, so a larger result is held at 65535; cut down instead, 65536
        // would turn into 0.
        pc.size = static_cast<CodUint16>(bytes > UINT16_MAX ? UINT16_MAX : bytes);
    } else {
        pc.size = column->attr.size;
        if (!text) {
            pc.precision = column->attr.precision;
            pc.scale = column->attr.scale;
        }
    }
    return pbConvertVarVal(env, var, &pc) != 0 ? -1 : 0;
}

QacResult qacConvertVarVal(CodUint32 connVer, CodUint16 serverCharset, VariantEnv* env, Variant* var,
                           const QacColumn* column)
{
    // Gives back the stack space of the conversion, on failure as well. The value must therefore
    // not refer to stack memory afterwards; storeFixed calls this for fixed-length types, whose
    // bytes lie in the variant.
    CodUint32 saved = codStackSave(env->stack);
    QacResult r = qacConvertVarValKeep(connVer, serverCharset, env, var, column);
    codStackRestore(env->stack, saved);
    return r;
}

// Copies the raw bytes of a fixed-length type into the variant. The width comes from the type
// alone, so the source must hold at least that many bytes, up to 20 for NUMBER. Variable-length
// types end in the default branch and are refused with the variant unchanged.
QacResult qacBatInsPutFixLenValue(Variant* var, CodUint8 type, const CodUint8* bytes)
{
    CodUint32 n = 0;
    switch (type) {
        case DTYPE_BOOL:
        case DTYPE_TINYINT:
            n = 1;
            break;
        case DTYPE_SMALLINT:
            n = 2;
            break;
        case DTYPE_INTEGER:
        case DTYPE_YM_INTERVAL:
        case DTYPE_FLOAT:
            n = 4;
            break;
        case DTYPE_BIGINT:
        case DTYPE_DOUBLE:
        case DTYPE_DATE:
        case DTYPE_SHORTTIME:
        case DTYPE_TIMESTAMP:
        case DTYPE_TIMESTAMP_LTZ:
        case DTYPE_DS_INTERVAL:
            n = 8;
            break;
        case DTYPE_TIMESTAMP_TZ:
            n = 12;
            break;
        case DTYPE_ROWID:
            n = 16;
            break;
        case DTYPE_NUMBER:
        case DTYPE_NUMERIC_FLOAT:
            n = 20;
            break;
        default:
            COD_RAISE(ERR_QAC_DATA_TYPE_INVALID, "invalid data type: %s",
                      type == DTYPE_RECORD ? "RECORD" : getTypeName(static_cast<DataType>(type)));
            return -1;
    }
    // The area is cleared first so that a short value leaves no old bytes behind it: after a
    // SMALLINT only the first two can differ from zero.
    memset(var->vArea, 0, sizeof var->vArea);
    memcpy(var->vArea, bytes, n);
    var->type = type;
    var->isNull = COD_FALSE;
    return 0;
}

// Extends the current partition by one subpartition or opens the next one. The ends are inclusive.
// For rows of partitions 1, 1, 2, 2, 2 the first is covered by the zeroed books, the second moves
// end[0] to 1, the third sets start[1] = end[1] = 2, and the last two move end[1] to 4.
void qacBatchCalcSubPart(CodUint64* current, CodUint64 position, QacBatchPartCtx* parent)
{
    if (*current + 1 == position) {
        parent->subPartEnd[*current]++;
        return;
    }
    // Taken before *current moves on, because the new partition starts right behind the end of the
    // old one.
    CodUint64 prevEnd = parent->subPartEnd[*current];
    (*current)++;
    parent->subPartStart[*current] = prevEnd + 1;
    parent->subPartEnd[*current] = prevEnd + 1;
    if (parent->childPart != nullptr && parent->childPart->type == PART_LIST && parent->listBoundStartPos != nullptr) {
        // The total still excludes the new row, since procBounds books a row before it parses its
        // bound. It is therefore the number of values in the earlier partitions: if the first one
        // holds 3, the second one's values start at 3. Parsing first would shift this start. Entry
        // 0 stays at its zeroed value.
        parent->listBoundStartPos[*current] = parent->childPart->listBoundAllCnt;
    }
}

// Walks the words of a text bound and hands every number, string and name to storeValue in reading
// order. Brackets are entered rather than interpreted, so (1, 2), (3, 4) arrives as the flat
// sequence 1, 2, 3, 4, and the key counter in BoundParse restores the tuples.
QacResult qacParsePartBoundValue(QacStatement* stmt, QacBatchPartCtx* level, const CodText* text, CodUint64 index)
{
    Lexer lexer;
    lexInit(&lexer, text, &gQacBatInsTokenSet, ASCII, nullptr, COD_FALSE);
    BoundParse p = {stmt, level, index, 0, COD_FALSE};
    for (;;) {
        LangWord word;
        if (lexRead(&lexer, &word) != 0) {
            return -1;
        }
        CodUint32 type = word.type;
        if (type == LWORD_EOF) {
            // The end of the text inside a bracket is not the end of the bound: the lexer returns
            // to the enclosing text and goes on behind the bracket. Only the end at depth 0
            // finishes the parse.
            if (lexer.stack.depth == 0) {
                return 0;
            }
            lexPop(&lexer);
            continue;
        }
        if ((type & (LWORD_NUMBER | LWORD_STRING | LWORD_NAME)) != 0) {
            if (wordValue(p, word) != 0) {
                return -1;
            }
            continue;
        }
        if ((type & LWORD_OPERATOR) != 0) {
            if (word.subType == LOPER_SUB) {
                // Toggled rather than set, so a second minus sign cancels the first. Other
                // operators are skipped without effect.
                p.negative = !p.negative;
            }
            continue;
        }
        // Single characters such as the commas between values carry no information here, because
        // the order of the values is enough.
        if ((type & LWORD_CHAR) != 0) {
            continue;
        }
        if ((type & LWORD_BRACKETS) != 0) {
            LangText inner = word.itext[0];
            lexRemoveWrapper(&inner);
            if (lexPush(&lexer, &inner) != 0) {
                return -1;
            }
            continue;
        }
        CodChar shown[64];
        // The word is cut to 63 bytes for the message, which leaves room for the terminator.
        CodUint32 n = word.itext[0].value.len < sizeof shown - 1 ? word.itext[0].value.len : sizeof shown - 1;
        memcpy(shown, word.itext[0].value.str, n);
        shown[n] = '\0';
        codSetPos(word.itext[0].pos);
        COD_RAISE(ERR_OXS_PARSER_UNEXPECTED_WORD, "unexpected word %s", shown);
        return -1;
    }
}

QacResult qacParseListBound(QacStatement* stmt, QacBatchPartCtx* level, const CodText* text, CodUint64 position)
{
    // A default partition adds no values; it is known by the flag alone, and its entry in
    // listBoundNum stays 0.
    if (text->len == 7 && strncasecmp(text->str, "default", 7) == 0) {
        level->hasDefault = COD_TRUE;
        return 0;
    }
    // The position is 1-based, and 0 would wrap to a huge index in the subtraction below.
    if (position == 0) {
        COD_RAISE(ERR_QAC_PARSE_PARTITION_INFO_ERROR, "parse partition info error: %s", "partition position");
        return -1;
    }
    return qacParsePartBoundValue(stmt, level, text, position - 1);
}

/* ---- binary bounds ---- */

QacResult qacParsePartBound2(QacStatement* stmt, PartBound* bound, QacBatchPartCtx* level, CodUint64* added)
{
    QacBatInsInfo* info = stmt->batInsInfo;
    CodUint16 offset = PART_BOUND_HEAD_SIZE;
    // A record with more columns than the level has keys would read past the end of partKeyColIds.
    // One with too few gets through here and is caught by procBounds when it counts the added
    // values.
    if (bound->cols > level->partKeyCnt) {
        COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%s\" has not been implemented yet", "partition bound expression");
        return -1;
    }
    for (CodUint32 c = 0; c < bound->cols; c++) {
        const QacColumn* column = columnOf(stmt, level->partKeyColIds[c]);
        if (column == nullptr) {
            COD_RAISE(ERR_QAC_PARSE_PARTITION_INFO_ERROR, "parse partition info error: %s",
                      "partition key columns id get failed");
            return -1;
        }
        PartColVal val;
        memset(&val, 0, sizeof val);
        // Advances offset past the column it has read, so the columns have to be decoded in order,
        // starting right behind the record's head.
        if (pbDecodeColumn(&info->varEnv, bound, &offset, static_cast<DataType>(column->attr.type), &val) != 0) {
            return -1;
        }
        Variant* var = nullptr;
        if (newBoundValue(level, &var) != 0) {
            return -1;
        }
        var->type = column->attr.type;
        if (val.type != PART_COL_VARIANT || val.variant.isNull) {
            var->isNull = COD_TRUE;
        } else if (isVarLenType(column->attr.type)) {
            // The decoded bytes are duplicated because the bound was fetched into the work buffer,
            // which procBounds clears before the next row.
            if (ownBytes(stmt->conn->env, var, val.variant.vBytes.data, val.variant.vBytes.size) != 0) {
                var->isNull = COD_TRUE;
                return -1;
            }
        } else {
            *var = val.variant;
            // The assignment above replaces the whole variant, its type included, so the column's
            // type is set again.
            var->type = column->attr.type;
        }
        (*added)++;
    }
    return 0;
}

// Reads a binary bound as a run of records, each giving its own size. A LIST bound may have many
// records, one for each tuple, while a RANGE bound uses the first. A RANGE bound without data adds
// nothing and is then refused by procBounds for its missing values.
QacResult qacParsePartBoundValue2(QacStatement* stmt, const CodBytes* bytes, CodBool isNull, CodUint64 index,
                                  QacBatchPartCtx* level)
{
    if (level->type == PART_LIST && (isNull || bytes->size == 0)) {
        level->hasDefault = COD_TRUE;
        return 0;
    }
    CodUint32 offset = 0;
    CodUint64 added = 0;
    while (offset < bytes->size) {
        if (bytes->size - offset < PART_BOUND_HEAD_SIZE) {
            COD_RAISE(ERR_QAC_PARSE_PARTITION_INFO_ERROR, "parse partition info error: %s", "partition bound");
            return -1;
        }
        PartBound* bound = reinterpret_cast<PartBound*>(bytes->data + offset);
        CodUint16 size = 0;
        // Copied bytewise because a record can start at any offset in the buffer, not necessarily
        // one aligned for a 16-bit read.
        memcpy(&size, &bound->size, sizeof size);
        // The lower limit also guarantees progress, as a size of 0 would keep the loop on the same
        // record for good. The upper limit keeps the record within the fetched bytes.
        if (size < PART_BOUND_HEAD_SIZE || size > bytes->size - offset) {
            COD_RAISE(ERR_QAC_PARSE_PARTITION_INFO_ERROR, "parse partition info error: %s", "partition bound");
            return -1;
        }
        if (qacParsePartBound2(stmt, bound, level, &added) != 0) {
            return -1;
        }
        offset += size;
        if (level->type != PART_LIST) {
            break;  // one record per RANGE bound
        }
    }
    if (level->type == PART_LIST) {
        level->listBoundNum[index] += added;
        level->listBoundAllCnt += added;
    }
    return 0;
}

/* ---- release ---- */

void qacBatchFreePartCtx(QacEnv* env, QacBatchPartCtx* ctx, CodBool freeSelf)
{
    // Releases a level together with its child. The child was allocated on its own and is freed as
    // a whole, while the top level is a member of the batch info, so callers pass COD_FALSE for it
    // and only its contents go.
    if (ctx == nullptr) {
        return;
    }
    if (ctx->childPart != nullptr) {
        qacBatchFreePartCtx(env, ctx->childPart, COD_TRUE);
        ctx->childPart = nullptr;
    }
    if (ctx->boundValues != nullptr) {
        for (CodUint32 i = 0; i < ctx->boundValues->count; i++) {
            Variant* v = static_cast<Variant*>(listGet(ctx->boundValues, i));
            // The values' buffers have to go before the list, because the list is the only place
            // that holds their addresses.
            if (ownsBuffer(*v)) {
                qacFree(env, v->vBytes.data);
            }
        }
        listDestroyWithCb(ctx->boundValues);
        ctx->boundValues = nullptr;
    }
    CodPointer arrays[] = {ctx->listBoundStartPos, ctx->subPartStart, ctx->subPartEnd, ctx->partKeyColIds,
                           ctx->listBoundNum};
    for (CodPointer a : arrays) {
        // Arrays that were not needed or not reached are still null and are passed on as they are,
        // so qacFree has to accept a null pointer.
        qacFree(env, a);
    }
    // Cleared so that a context that stays in place can be released again or filled anew.
    ctx->listBoundStartPos = ctx->subPartStart = ctx->subPartEnd = ctx->listBoundNum = nullptr;
    ctx->partKeyColIds = nullptr;
    if (freeSelf) {
        qacFree(env, ctx);
    }
}

void qacBatchFreeInsInfo(QacStatement* stmt)
{
    // Works on an info at any stage of construction, since it was allocated zeroed and is attached
    // to the statement before it is filled. The info itself goes last, and the statement's pointer
    // is cleared so that a second call does nothing.
    QacBatInsInfo* info = stmt->batInsInfo;
    if (info == nullptr) {
        return;
    }
    QacEnv* env = stmt->conn->env;
    qacBatchFreePackets(stmt->conn, info);
    qacBatchFreePartCtx(env, &info->partCtx, COD_FALSE);
    if (info->errors != nullptr) {
        listDestroyWithCb(info->errors);
    }
    qacFree(env, info->schema);
    qacFree(env, info->table);
    qacFree(env, info->workBuffer);
    qacFree(env, info->totalPartKeyColIds);
    qacFree(env, info->varEnv.stack);
    qacFree(env, info->stackBuf);
    qacFree(env, info);
    stmt->batInsInfo = nullptr;
}

/* ---- the entry ---- */

QacResult qacBatchCheckStmt(QacHandle handle, QacStatement** stmt)
{
    // The handle is checked before it is cast and read; the connection's state can be looked at
    // only after that.
    if (qacCheckStmtHandle(handle) != 0) {
        return -1;
    }
    *stmt = static_cast<QacStatement*>(handle);
    if (!(*stmt)->conn->attr.connected) {
        COD_RAISE(ERR_QAC_DISCONNECTION, "connection has been disconnected");
        return -1;
    }
    return 0;
}

QacResult qacBatchInsertPrepare(QacHandle handle, const QacChar* tableName)
{
    // A null handle is passed on to the handle check so that its error is the one reported; the
    // table name is not read before that check has succeeded.
    if (tableName == nullptr && handle != nullptr) {
        COD_RAISE(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");
        return -1;
    }
    QacStatement* stmt = nullptr;
    if (qacBatchCheckStmt(handle, &stmt) != 0) {
        return -1;
    }
    QacConnection* conn = stmt->conn;
    qacReleaseStmtPacket(stmt);
    // Whatever an earlier prepare left on the statement is dropped before anything is sent. With
    // the phase set to idle, a failure further down leaves the statement unprepared rather than in
    // its former state.
    qacBatchFreeInsInfo(stmt);
    stmt->attr.phase = QAC_STMT_IDLE;
    if (putPrepareRequest(stmt, tableName) != 0) {
        return -1;
    }
    CsPacket* packet = &conn->packet;
    // Request and reply share the connection's packet, so the acknowledgement is read out
    // completely before the private statement sends its own requests on the same connection.
    if (qacRequest(conn, stmt->attr.csn, CMD_BATCH_PREPARE, packet, packet, 0) < 0 ||
        qacBatchProcPrepareAck(stmt, packet) != 0) {
        return -1;
    }
    QacEnv* env = conn->env;
    QacPointer mem = nullptr;
    if (batchAlloc(env, sizeof(QacBatInsInfo), &mem) != 0) {
        return -1;
    }
    QacBatInsInfo* info = static_cast<QacBatInsInfo*>(mem);
    // Attached before it is filled for two reasons: the bound parsers reach the value context
    // through the statement, and on failure the partly built info remains where
    // qacBatchFreeInsInfo can find it.
    stmt->batInsInfo = info;
    if (initVarEnv(stmt, info) != 0) {
        return -1;
    }
    QacHandle priv = nullptr;
    // The dictionary is read through a second statement on the same connection, so the columns and
    // parameters just set up on the caller's statement are not replaced by those of the queries.
    if (qacAllocStmt(conn, &priv) != 0) {
        return -1;
    }
    CodBool partitioned = COD_FALSE;
    // The chain stops at the first failure. The names must be split first because the dictionary
    // queries bind them, and completeInfo needs the key columns read by readPartitioning.
    QacResult r = splitName(stmt, priv, tableName, info) != 0 || readPartitioning(stmt, priv, info, &partitioned) != 0
                      ? -1
                      : completeInfo(env, info, partitioned);
    // The private statement goes on every path; a failure to free it on the server is not the caller's.
    CodError code = codGetErrorCode();
    CodUint32 depth = codGetErrorStackDepth();
    CodTextPos pos = codGetErrorPos();
    // If the first way of freeing fails, the second call with COD_FALSE follows, so that the
    // handle is not left behind. Either call may change the current error, which is why it was
    // saved above and is put back below.
    if (qacFreeStmt(priv, COD_TRUE) != 0) {
        (void)qacFreeStmt(priv, COD_FALSE);
    }
    codRestoreError(code, depth, pos);
    if (r != 0) {
        return -1;
    }
    // Set last, so that the prepared phase implies a finished info with its names, its
    // partitioning and its error list.
    stmt->attr.phase = QAC_STMT_PREPARED;
    return 0;
}
