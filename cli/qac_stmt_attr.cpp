/*
 * qac_stmt_attr.cpp
 *    Statement attributes, result column descriptions and the sizes callers give their buffers
 *    and headings.
 */
#include <cstring>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_qac_errors.h"
#include "qac_stmt_internal.h"
#include "string/oxi_charset.h"
#include "variant/var_defs.h"

namespace {

constexpr CodUint32 kMaxParamsetSize = 65535;
// Upper limit for the column sizes reported to callers; colSize cuts larger products down to it.
constexpr CodUint32 kMaxColSize = 65534;
// The highest column attribute id that is answered. It must stay the last one of the enumeration,
// since qacColAttribute ignores ids above it.
constexpr CodUint32 kColAttrLimit = QAC_COL_ATTR_DISPLAY_CHAR_SIZE;

QacResult unknownAttr()
{
    COD_RAISE(ERR_QAC_UNKNOWN_ATTR, "unknown attribute id");
    return -1;
}

QacResult sequenceError()
{
    COD_RAISE(ERR_QAC_FUNCTION_SEQUENCE, "function sequence error");
    return -1;
}

QacResult illegalValue(const CodChar* what)
{
    COD_RAISE(ERR_QAC_ILLEGAL_ATTR_VALUE, "the value of %s is illegal", what);
    return -1;
}

QacResult checkStmt(QacHandle handle)
{
    return checkHandleOfType(handle, QAC_HANDLE_STMT, "QAC_HANDLE_STMT");
}

// A statement that went through prepare or execute (the counts are known).
QacResult describedStmt(QacHandle handle, QacStatement** out)
{
    if (checkStmt(handle) != 0) {
        return -1;
    }
    QacStatement* stmt = static_cast<QacStatement*>(handle);
    // A successful prepare ends the idle phase, and a new prepare goes back to it first, so a
    // failed one leaves the counts out of reach here.
    if (stmt->attr.phase == QAC_STMT_IDLE) {
        return sequenceError();
    }
    *out = stmt;
    return 0;
}

// A flag attribute: the first byte of the value.
QacResult setFlag(const QacPointer value, CodBool* field)
{
    // Flags take no length check because a single byte is read. The byte is stored as it is, so a
    // value such as 2 is kept and counts as true.
    if (checkValueNotNull(value) != 0) {
        return -1;
    }
    *field = *static_cast<const CodUint8*>(value);
    return 0;
}

// Copies a fixed-size value out of the caller's buffer. A longer buffer is accepted and its first
// sizeof(T) bytes are used. On failure out is left as it was, which lets callers pass an attribute
// field directly.
template <typename T>
QacResult readValue(const QacPointer value, QacInt32 length, const CodChar* what, T* out)
{
    if (checkValueNotNull(value) != 0) {
        return -1;
    }
    if (length < static_cast<QacInt32>(sizeof(T))) {
        return qacBufferTooSmall(what);
    }
    // Copied by bytes because the caller's pointer need not be aligned for T.
    memcpy(out, value, sizeof(T));
    return 0;
}

// Counterpart of readValue for attributes handed out: the buffer may be larger than the value, and
// the bytes behind it are not touched.
template <typename T>
QacResult writeValue(QacPointer buf, QacInt32 bufLen, const CodChar* what, T value)
{
    if (bufLen < static_cast<QacInt32>(sizeof(T))) {
        return qacBufferTooSmall(what);
    }
    memcpy(buf, &value, sizeof(T));
    return 0;
}

// Row counts go out whole into 8 bytes or more, else as their low 32 bits.
QacResult writeCount(QacPointer buf, QacInt32 bufLen, const CodChar* what, CodUint64 value)
{
    // A count of 5,000,000,000 goes out whole into 8 bytes, but as 705,032,704 into a buffer of 4
    // to 7 bytes. Less than 4 bytes is an error.
    if (bufLen >= static_cast<QacInt32>(sizeof(CodUint64))) {
        memcpy(buf, &value, sizeof(value));
        return 0;
    }
    return writeValue(buf, bufLen, what, static_cast<CodUint32>(value));
}

// Counts the implicit results not yet handed out. With three children the position -1 gives 3,
// position 0 gives 2 and position 2 gives 0. A child statement has none of its own.
CodUint32 implicitResultCount(const QacStatement* stmt)
{
    const QacReturnResult& rr = stmt->returnResult;
    if (rr.parentStmt != nullptr || rr.implicitRsStmt == nullptr) {
        return 0;
    }
    // Worked out in signed 64 bits, so that a position at or past the end gives zero or less
    // instead of wrapping around.
    CodInt64 left = static_cast<CodInt64>(rr.implicitRsStmt->count) - 1 - rr.implicitRsPos;
    return left > 0 ? static_cast<CodUint32>(left) : 0;
}

QacResult checkDescribable(QacStatement* stmt, CodUint16 column)
{
    if (stmt->attr.phase == QAC_STMT_IDLE) {
        return sequenceError();
    }
    // The list is tested as well as the count: it is null for statements without columns, and it
    // can be shorter than the count if reading the descriptions broke off.
    if (column >= stmt->attr.columnCount || stmt->columns == nullptr || column >= stmt->columns->count) {
        COD_RAISE(ERR_CMM_OUT_OF_INDEX, "index %u is out of [%u, %u]", static_cast<CodUint32>(column), 0U,
                  static_cast<CodUint32>(stmt->attr.columnCount) - 1U);
        return -1;
    }
    return 0;
}

// Does no checks of its own, so checkDescribable or the same tests in describedColumn must have
// passed first.
const QacColumn* columnOf(QacStatement* stmt, CodUint16 column)
{
    return static_cast<const QacColumn*>(listGet(stmt->columns, column));
}

// A handle that names a described column, or null; for the calls that return sizes, not results.
const QacColumn* describedColumn(QacHandle handle, CodUint16 column)
{
    // Reads the type tag straight from the start of the handle, before it is known to be a
    // statement. No error is raised, since the callers answer 0 for a bad handle or column.
    if (handle == nullptr || *static_cast<const QacHandleType*>(handle) != QAC_HANDLE_STMT) {
        return nullptr;
    }
    QacStatement* stmt = static_cast<QacStatement*>(handle);
    if (column >= stmt->attr.columnCount || stmt->columns == nullptr || column >= stmt->columns->count) {
        return nullptr;
    }
    return columnOf(stmt, column);
}

bool isCharType(CodUint8 type)
{
    return type == DTYPE_CHAR || type == DTYPE_VARCHAR;
}

bool isNationalType(CodUint8 type)
{
    return type == DTYPE_NCHAR || type == DTYPE_NVARCHAR;
}

CodUint32 serverMaxCharWidth(const QacStatement* stmt)
{
    // The mask keeps the index between 0 and 255. A width of 0 in the table is turned into 1
    // below, because colCharSize divides by the result.
    CodUint32 width = gMaxCharWidth[stmt->conn->attr.serverCharset & 0xFF];
    return width == 0 ? 1 : width;
}

// Gives the size of a column in bytes. For character columns declared in characters the server's
// figure counts characters from CONN_VER_3 on, so it has to be multiplied by the widest character
// of the server's set.
CodUint32 colSize(const QacStatement* stmt, const CsColumnAttr& attr)
{
    CodUint32 declared = attr.size;
    // A type beyond the known range gets no special treatment; its declared size is passed on.
    if (attr.type > __DTYPE_COUNT__) {
        return declared;
    }
    if (isNationalType(attr.type)) {
        // National types count two bytes for each declared unit: 100 gives 200, while 40000 would
        // give 80000 and is cut to 65534.
        return declared * 2 > kMaxColSize ? kMaxColSize : declared * 2;
    }
    if (isCharType(attr.type) && attr.isChar && stmt->conn->connVer >= CONN_VER_3) {
        // With a width of 4, 100 characters give 400 bytes, and 20000 give 80000, which the next
        // line cuts to 65534. The product is formed in 32 bits, so it does not wrap at 16.
        CodUint32 bytes = declared * serverMaxCharWidth(stmt);
        return bytes >= kMaxColSize + 1 ? kMaxColSize : bytes;
    }
    return declared;
}

// The reverse view of colSize, in characters. Before CONN_VER_3 a column declared in characters
// arrives with its size in bytes and is divided: 400 bytes at width 4 give 100. Otherwise the size
// is returned as it came.
CodUint32 colCharSize(const QacStatement* stmt, const CsColumnAttr& attr)
{
    if (stmt->conn->connVer >= CONN_VER_3 || !isCharType(attr.type) || !attr.isChar) {
        return attr.size;
    }
    return attr.size / serverMaxCharWidth(stmt);
}

// Gives the width a heading or text buffer needs to show a value. Most types have a fixed width;
// character types depend on the declared size, counted in characters if charMeasure is set and in
// bytes if not.
CodUint32 displaySize(const QacStatement* stmt, const CsColumnAttr& attr, bool charMeasure)
{
    switch (attr.type) {
        case DTYPE_BOOL:
        case DTYPE_USMALLINT:
            // Room for "false" as well as for 65535.
            return 5;
        case DTYPE_TINYINT:
            return 4;
        case DTYPE_SMALLINT:
            // The longest value is -32768, with its sign 6 characters.
            return 6;
        case DTYPE_INTEGER:
            // The longest value is -2147483648, which takes 11 characters.
            return 11;
        case DTYPE_BIGINT:
        case DTYPE_UBIGINT:
            // Signed and unsigned agree here: -9223372036854775808 and 18446744073709551615 both
            // take 20 characters.
            return 20;
        case DTYPE_UTINYINT:
            return 3;
        case DTYPE_UINTEGER:
            return 10;
        case DTYPE_FLOAT:
            return 16;
        case DTYPE_DOUBLE:
            return 24;
        case DTYPE_NUMBER:
        case DTYPE_NUMERIC_FLOAT:
            return 40;
        case DTYPE_DATE:
        case DTYPE_SHORTTIME:
        case DTYPE_TIMESTAMP:
        case DTYPE_TIMESTAMP_LTZ:
            return 64;
        case DTYPE_TIMESTAMP_TZ:
            return 80;
        case DTYPE_YM_INTERVAL:
        case DTYPE_DS_INTERVAL:
            return 30;
        case DTYPE_CHAR:
        case DTYPE_NCHAR:
        case DTYPE_VARCHAR:
        case DTYPE_NVARCHAR:
            return charMeasure ? colCharSize(stmt, attr) : colSize(stmt, attr);
        case DTYPE_RAW:
            // Each byte is shown as two characters, as in hexadecimal text, so 16 bytes need 32.
            return static_cast<CodUint32>(attr.size) * 2;
        case DTYPE_CLOB:
        case DTYPE_BLOB:
        case DTYPE_BIT:
        case DTYPE_NCLOB:
            return attr.size;
        case DTYPE_ROWID:
            return 44;
        default:
            // Types not listed, user-defined ones among them, report 0, which callers have to read
            // as no known width.
            return 0;
    }
}

QacResult writeColumnName(const QacColumn* col, QacPointer buf, QacInt32 bufLen, QacInt32* stringLength)
{
    // The length is reported even when the buffer is too small, so the caller can size one.
    if (stringLength != nullptr) {
        *stringLength = col->nameLen;
    }
    // The extra byte is for the terminator, which the reported length leaves out: a name of 5
    // bytes reports 5 but needs a buffer of 6.
    if (bufLen < static_cast<QacInt32>(col->nameLen) + 1) {
        return qacBufferTooSmall("attribute COLUMN NAME");
    }
    memcpy(buf, col->name, col->nameLen);
    static_cast<CodChar*>(buf)[col->nameLen] = '\0';
    return 0;
}

}  // namespace

QacResult qacSetStmtAttr(QacHandle handle, QacStmtAttr attr, QacPointer value, QacInt32 length)
{
    if (checkStmt(handle) != 0 || checkAttrSetBufValid(length) != 0) {
        return -1;
    }
    QacStatementAttr* a = &static_cast<QacStatement*>(handle)->attr;
    // Switching on the plain integer lets ids outside the enumeration, which a program can pass,
    // reach the default branch and be refused.
    switch (static_cast<CodInt32>(attr)) {
        case QAC_ATTR_PARAMSET_SIZE: {
            CodUint32 size = 0;
            if (readValue(value, length, "attribute PARAMSET SIZE", &size) != 0) {
                return -1;
            }
            // Sizes up to 65535 are accepted, and so is 0, unlike for the rowset size below.
            if (size > kMaxParamsetSize) {
                return illegalValue("attribute PARAMSET SIZE");
            }
            a->paramsetSize = size;
            return 0;
        }
        case QAC_ATTR_ROWSET_SIZE: {
            CodUint32 size = 0;
            if (readValue(value, length, "attribute ROWSET SIZE", &size) != 0) {
                return -1;
            }
            // A rowset of no rows would answer every fetch with nothing, as at the end of the
            // result, and never move on.
            if (size == 0) {
                return illegalValue("attribute ROWSET SIZE");
            }
            a->rowsetSize = size;
            return 0;
        }
        case QAC_ATTR_ROWS_FETECHED:
        case QAC_ATTR_ROWS_AFFECTED:
        case QAC_ATTR_CURSOR_EOF:
            // These three describe the outcome of an execution or fetch and can be read but not
            // set.
            COD_RAISE(ERR_QAC_ATTR_READONLY, "attribute is readonly");
            return -1;
        case QAC_ATTR_IS_BATCH_ROWS:
            return setFlag(value, &a->isBatchRows);
        case QAC_ATTR_IS_BATCH_ERRORS:
            return setFlag(value, &a->isBatchErrors);
        case QAC_ATTR_IS_BULK_LOAD:
            return setFlag(value, &a->isBulkLoad);
        case QAC_ATTR_IS_DSTB_PART:
            return setFlag(value, &a->isDstbPart);
        case QAC_ATTR_IS_SINGLE_PART:
            return setFlag(value, &a->isSinglePart);
        case QAC_ATTR_IS_DEDUP:
            return setFlag(value, &a->deduplicate);
        case QAC_ATTR_GET_DATA_SUPPORT: {
            if (checkValueNotNull(value) != 0) {
                return -1;
            }
            CodBool on = *static_cast<const CodUint8*>(value);
            // Rows already handed out were not kept, so get-data could not reach them.
            if (on && a->totalRows != 0) {
                return sequenceError();
            }
            a->getDataSupport = on;
            return 0;
        }
        case QAC_ATTR_ROWS_STATUS:
            // Null is a valid value here and detaches the status array, so this test comes before
            // the length check.
            if (value == nullptr) {
                a->rowStatus = nullptr;
                return 0;
            }
            if (length < static_cast<QacInt32>(sizeof(CodPointer))) {
                return qacBufferTooSmall("attribute ROWS_STATUS");
            }
            // The pointer itself is stored, not what it points to. The caller's array has to stay
            // valid as long as it is set; the length was checked only against the size of a
            // pointer.
            a->rowStatus = value;
            return 0;
        case QAC_ATTR_PART_NUM:
            // Written directly into the attribute, which stays unchanged if the value is null or
            // too short.
            return readValue(value, length, "attribute PART_NUM", &a->partNum);
        case QAC_ATTR_TIMEOUT: {
            CodInt64 seconds = 0;
            if (readValue(value, length, "attribute TIME OUT", &seconds) != 0) {
                return -1;
            }
            // Tested while still signed, because the field is unsigned and -1 would become an
            // enormous timeout. Zero is accepted.
            if (seconds < 0) {
                return illegalValue("QAC_ATTR_TIMEOUT");
            }
            a->timeout = static_cast<CodUint64>(seconds);
            return 0;
        }
        default:
            return unknownAttr();
    }
}

QacResult qacGetStmtAttr(QacHandle handle, QacStmtAttr attr, QacPointer value, QacInt32 bufLen,
                         QacInt32* stringLength)
{
    (void)stringLength;
    if (checkStmt(handle) != 0 || checkAttrGetBufValid(value, bufLen) != 0) {
        return -1;
    }
    QacStatement* stmt = static_cast<QacStatement*>(handle);
    const QacStatementAttr* a = &stmt->attr;
    switch (static_cast<CodInt32>(attr)) {
        case QAC_ATTR_PARAMSET_SIZE:
            return writeValue(value, bufLen, "attribute PARAMSET SIZE", a->paramsetSize);
        case QAC_ATTR_ROWSET_SIZE:
            return writeValue(value, bufLen, "attribute ROWSET SIZE", a->rowsetSize);
        case QAC_ATTR_ROWS_FETECHED:
            // Goes through writeCount, so programs that pass a 32-bit variable keep working and
            // get the low half of the 64-bit count.
            return writeCount(value, bufLen, "attribute ROWS FETECHED", a->totalRows);
        case QAC_ATTR_ROWS_AFFECTED:
            return writeCount(value, bufLen, "attribute ROWS AFFECTED", stmt->ackExec.affectedRows);
        case QAC_ATTR_CURSOR_EOF:
            // Flags are written as a single byte, matching the one byte that setFlag reads.
            return writeValue(value, bufLen, "attribute CURSOR EOF", static_cast<CodUint8>(a->isEof));
        case QAC_ATTR_SQLTYPE:
            // This value marks the end of the server's type list and names no statement type, so
            // it is an error and not reported as unknown.
            if (a->csSqlType == __CS_SQLTYPE_TYPE_COUNT__) {
                COD_RAISE(ERR_QAC_SQL_TYPE_INVALID, "invalid sql type");
                return -1;
            }
            // The server may name a type the map does not reach (241 to 254): none of the published ones.
            return writeValue(value, bufLen, "attribute SQLTYPE",
                              a->csSqlType < QAC_SQL_TYPE_MAP_SIZE ? gQacSqlTypeMap[a->csSqlType]
                                                                   : static_cast<CodUint32>(QAC_SQLTYPE_UNKNOWN));
        case QAC_ATTR_IS_BATCH_ROWS:
            return writeValue(value, bufLen, "attribute IS BATCHROWS", static_cast<CodUint8>(a->isBatchRows));
        case QAC_ATTR_IS_BATCH_ERRORS:
            return writeValue(value, bufLen, "attribute IS BATCH ERRORS", static_cast<CodUint8>(a->isBatchErrors));
        case QAC_ATTR_ACK_BATCH_ROWS_SIZE:
            // The number of entries, which a caller needs to size the buffer before asking for
            // QAC_ATTR_ACK_BATCH_ROWS.
            return writeValue(value, bufLen, "attribute ACK BATCHROWS SIZE", stmt->ackBatch.batchRowsSize);
        case QAC_ATTR_ACK_BATCH_ERRORS_SIZE:
            return writeValue(value, bufLen, "attribute ACK BATCH ERRORS SIZE", stmt->ackBatch.errorsSize);
        case QAC_ATTR_ACK_BATCH_ROWS: {
            const AckBatch& batch = stmt->ackBatch;
            // Having no rows to report is a success that leaves the buffer untouched, so the
            // caller should ask for the size first to tell the two cases apart.
            if (!stmt->ackExec.hasBatchRows || batch.batchRowsSize == 0 || batch.batchRows == nullptr) {
                return 0;
            }
            // Computed in 64 bits so that a large entry count cannot wrap and pass the check. Ten
            // rows need 40 bytes, and either all entries are copied or none.
            CodUint64 need = static_cast<CodUint64>(batch.batchRowsSize) * sizeof(CodUint32);
            if (static_cast<CodUint64>(bufLen) < need) {
                return qacBufferTooSmall("attribute AckBatchRows");
            }
            memcpy(value, batch.batchRows, need);
            return 0;
        }
        case QAC_ATTR_ACK_BATCH_ERRORS: {
            const AckBatch& batch = stmt->ackBatch;
            // As with the batch rows, no errors means success with an untouched buffer.
            if (batch.errorsSize == 0 || batch.batchErrors == nullptr) {
                return 0;
            }
            CodUint64 need = static_cast<CodUint64>(batch.errorsSize) * sizeof(QacBatchError);
            if (static_cast<CodUint64>(bufLen) < need) {
                return qacBufferTooSmall("attribute AckBatchErrors");
            }
            memcpy(value, batch.batchErrors, need);
            return 0;
        }
        case QAC_ATTR_IMPLICIT_RESULT_COUNT:
            return writeValue(value, bufLen, "attribute IMPLICIT RESULT COUNT", implicitResultCount(stmt));
        case QAC_ATTR_GET_DATA_SUPPORT:
            return writeValue(value, bufLen, "attribute GET DATA SUPPORT", static_cast<CodUint8>(a->getDataSupport));
        case QAC_ATTR_TIMEOUT:
            // Handed out as a signed 64-bit number, the same form qacSetStmtAttr takes, so a value
            // that was read can be set again.
            return writeValue(value, bufLen, "attribute TIME OUT", static_cast<CodInt64>(a->timeout));
        default:
            return unknownAttr();
    }
}

QacResult qacNumResultCols(QacHandle handle, CodInt16* count)
{
    QacStatement* stmt = nullptr;
    // A null count is tested first and ends the call with success, without a look at the handle.
    // Otherwise the statement must have been prepared, as the count comes from the server's reply.
    if (count == nullptr || describedStmt(handle, &stmt) != 0) {
        return count == nullptr ? 0 : -1;
    }
    *count = static_cast<CodInt16>(stmt->attr.columnCount);
    return 0;
}

QacResult qacNumParams(QacHandle handle, QacUint16* count)
{
    QacStatement* stmt = nullptr;
    // Follows the same rule as qacNumResultCols: a null count is success, an undescribed statement
    // an error.
    if (count == nullptr || describedStmt(handle, &stmt) != 0) {
        return count == nullptr ? 0 : -1;
    }
    *count = stmt->attr.paramCount;
    return 0;
}

QacResult qacDescribeCol2(QacHandle handle, QacUint16 column, QacColumnDesc* desc)
{
    // The handle must be tested for null before checkStmt, and both before checkDescribable, which
    // reads fields of the statement.
    if (checkValueNotNull(handle) != 0 || checkValueNotNull(desc) != 0 || checkStmt(handle) != 0) {
        return -1;
    }
    QacStatement* stmt = static_cast<QacStatement*>(handle);
    if (checkDescribable(stmt, column) != 0) {
        return -1;
    }
    const QacColumn* col = columnOf(stmt, column);
    // Points into the statement's own column list. The name is valid until the next prepare or the
    // free destroys that list, so a caller that needs it longer must copy it.
    desc->name = col->name;
    // The size in bytes as colSize works it out, which can be larger than the size the server
    // sent.
    desc->size = colSize(stmt, col->attr);
    desc->type = col->attr.type;
    desc->precision = col->attr.precision;
    desc->scale = col->attr.scale;
    desc->nullable = col->attr.nullable;
    return 0;
}

QacResult qacColAttribute(QacHandle handle, QacUint16 column, QacColAttr attr, QacPointer value, QacInt32 bufLen,
                          QacInt32* stringLength)
{
    if (checkValueNotNull(handle) != 0 || checkValueNotNull(value) != 0 || checkStmt(handle) != 0) {
        return -1;
    }
    QacStatement* stmt = static_cast<QacStatement*>(handle);
    if (checkDescribable(stmt, column) != 0) {
        return -1;
    }
    // An id above the known range is ignored: the call succeeds and writes nothing. The switch
    // below therefore has no default branch.
    if (static_cast<CodUint32>(attr) > kColAttrLimit) {
        return 0;
    }
    const QacColumn* col = columnOf(stmt, column);
    const CsColumnAttr& ca = col->attr;
    switch (attr) {
        case QAC_COL_ATTR_DISPLAY_SIZE:
            return writeValue(value, bufLen, "attribute COLUMN DISPLAY SIZE", displaySize(stmt, ca, false));
        case QAC_COL_ATTR_NAME:
            // The name is the one attribute of varying length, and the only one that fills in
            // stringLength.
            return writeColumnName(col, value, bufLen, stringLength);
        case QAC_COL_ATTR_SIZE:
            return writeValue(value, bufLen, "attribute COLUMN SIZE", colSize(stmt, ca));
        case QAC_COL_ATTR_TYPE:
            return writeValue(value, bufLen, "attribute COLUMN TYPE", static_cast<CodUint8>(ca.type));
        case QAC_COL_ATTR_PRECISION:
            return writeValue(value, bufLen, "attribute COLUMN PRECISION", static_cast<CodUint8>(ca.precision));
        case QAC_COL_ATTR_SCALE:
            return writeValue(value, bufLen, "attribute COLUMN SCALE", static_cast<CodUint8>(ca.scale));
        case QAC_COL_ATTR_NULLABLE:
            return writeValue(value, bufLen, "attribute COLUMN NULLABLE", static_cast<CodUint8>(ca.nullable));
        case QAC_COL_ATTR_CHAR_SIZE:
            return writeValue(value, bufLen, "attribute COLUMN CHAR SIZE", colCharSize(stmt, ca));
        case QAC_COL_ATTR_CHAR_USED:
            return writeValue(value, bufLen, "attribute COLUMN CHAR USED", static_cast<CodUint8>(ca.isChar));
        case QAC_COL_ATTR_DISPLAY_CHAR_SIZE:
            // Differs from QAC_COL_ATTR_DISPLAY_SIZE just for character types, whose width is
            // counted here in characters instead of bytes.
            return writeValue(value, bufLen, "attribute COLUMN DISPLAY CHAR SIZE", displaySize(stmt, ca, true));
    }
    return 0;
}

// Returns the size itself, so there is no room for a failure code: a bad handle or column gives 0
// and raises no error. A column can also have size 0, so 0 alone does not prove a mistake.
QacUint32 qacGetColSize(QacHandle handle, QacUint16 column)
{
    const QacColumn* col = describedColumn(handle, column);
    return col == nullptr ? 0 : colSize(static_cast<QacStatement*>(handle), col->attr);
}

QacUint32 qacGetColCharSize(QacHandle handle, QacUint16 column)
{
    const QacColumn* col = describedColumn(handle, column);
    // Uses the same silent checks as qacGetColSize, with the size given in characters.
    return col == nullptr ? 0 : colCharSize(static_cast<QacStatement*>(handle), col->attr);
}

QacResult qacGetColMaxDisplaySize(QacHandle handle, QacUint16 column, QacUint32* size, CodBool charMeasure)
{
    if (checkStmt(handle) != 0 || checkValueNotNull(size) != 0) {
        return -1;
    }
    QacStatement* stmt = static_cast<QacStatement*>(handle);
    // Unlike the two calls above, this one reports a bad column or an unprepared statement as an
    // error and leaves size unchanged.
    if (checkDescribable(stmt, column) != 0) {
        return -1;
    }
    *size = displaySize(stmt, columnOf(stmt, column)->attr, charMeasure);
    return 0;
}
