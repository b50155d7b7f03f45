/*
 * zsql_describe.cpp
 *    DESCRIBE: the columns of a table or view, from the description of a query that returns no
 *    rows (it is prepared, never executed).
 */
#include <stdio.h>
#include <string.h>

#include "error/oxi_error_base.h"
#include "string/oxi_collation.h"
#include "variant/var_defs.h"
#include "zsql_cmd_env.h"
#include "zsql_command_internal.h"
#include "zsql_error.h"
#include "zsql_exec.h"

namespace {

// Turns a DESCRIBE command into a three-column listing of an object's name, nullability and type.
// The typed name is lexed and checked, then built into a select whose condition is never true;
// preparing that statement leaves the column descriptions in gExecEnv, and the listing is printed
// from them. Each described column passes through three fill callbacks, which write into static
// cells shared by all rows, so a row has to be printed before the next one is filled. The
// listing's own columns live apart from gExecEnv.desc, so the descriptions being read are not
// overwritten.
constexpr CodUint32 kDescSqlSize = 1024;
// Each cell is one byte larger than the matching size in initDescColumns (64, 8 and 32), which
// leaves room for the terminating zero. Change both together.
constexpr CodUint32 kNameCell = 65;
constexpr CodUint32 kNullCell = 9;
constexpr CodUint32 kTypeCell = 33;

CodChar gNameValue[kNameCell];
CodChar gNullValue[kNullCell];
CodChar gTypeValue[kTypeCell];

// The range check has to come before the table lookup, since the type number is used directly as
// an index. An entry without a name gives the same text as a number outside the table.
const CodChar* typeName(CodUint8 type)
{
    const CodChar* name = type < __DTYPE_COUNT__ ? gTypeDeclSet.attrs[type].name : nullptr;
    return name == nullptr ? "<UNKNOWN>" : name;
}

// Fills the NAME cell and leaves its byte length, without the terminator, in the indicator, from
// which zsqlDescribe takes the length to print. A missing name becomes an empty cell.
CodResult fillName(ZsqlColumnDesc* column, const void* plus, CodUint32)
{
    const QacColumnDescPlus* p = static_cast<const QacColumnDescPlus*>(plus);
    const CodChar* name = p->desc->name == nullptr ? "" : p->desc->name;
    CodUint32 len = static_cast<CodUint32>(strnlen(name, kNameCell));
    if (len == kNameCell) {
        // A longer name is cut after its last whole character: half a character would print as garbage.
        CodText cut = {const_cast<CodChar*>(name), kNameCell - 1, 0};
        // With no limit on the number of characters, only the 64 bytes of the cut text end the
        // count. In UTF-8, 63 ASCII letters followed by a three-byte character give a len of 63,
        // so the split character is dropped whole.
        CodUint64 chars = UINT64_MAX;
        len = cut.len;
        if (codTextLengthUntil(&cut, static_cast<CodUint16>(gCmdEnv.charset), &chars, &len) != 0) {
            codCleanCurError();
            // If the text cannot be measured in the current charset, the plain 64-byte cut is
            // used, so an odd name does not stop the listing.
            len = cut.len;
        }
    }
    memcpy(column->colValue, name, len);
    column->colValue[len] = '\0';
    column->indicator = static_cast<CodInt32>(len);
    return 0;
}

CodResult fillNull(ZsqlColumnDesc* column, const void* plus, CodUint32)
{
    const QacColumnDescPlus* p = static_cast<const QacColumnDescPlus*>(plus);
    // "NOT NULL" takes eight bytes and its terminator the ninth, so it exactly fills the cell. A
    // nullable column gets one blank instead of an empty value.
    snprintf(column->colValue, kNullCell, "%s", p->desc->nullable ? " " : "NOT NULL");
    column->indicator = static_cast<CodInt32>(strlen(column->colValue));
    return 0;
}

CodResult fillType(ZsqlColumnDesc* column, const void* plus, CodUint32)
{
    zsqlDescTypeText(static_cast<const QacColumnDescPlus*>(plus), column->colValue, kTypeCell);
    column->indicator = static_cast<CodInt32>(strlen(column->colValue));
    return 0;
}

ZsqlColumnDesc gDescColumns[3];

// Rebuilds the three listing columns from scratch on every DESCRIBE. The saved format list must be
// put back on every way out, so an early return added between the two assignments would lose the
// user's COLUMN formats.
void initDescColumns()
{
    static const struct {
        const CodChar* title;
        CodUint32 size;
        CodChar* value;
        ZsqlGetColDescCb fill;
    } kRows[] = {
        {"NAME", 64, gNameValue, fillName},
        {"NULL?", 8, gNullValue, fillNull},
        {"DATATYPE", 32, gTypeValue, fillType},
    };
    // The listing's own columns keep their widths: a COLUMN format set for result columns that happen
    // to be named NAME or DATATYPE would cut the titles but not the values and tear the listing apart.
    List* formats = gExecEnv.colPrintList;
    gExecEnv.colPrintList = nullptr;
    for (CodUint32 i = 0; i < 3; i++) {
        ZsqlColumnDesc* d = &gDescColumns[i];
        memset(d, 0, sizeof(*d));
        d->column.name = kRows[i].title;
        d->column.size = kRows[i].size;
        d->column.type = DTYPE_VARCHAR;
        d->column.nullable = 1;
        d->bindSize = zsqlGetColumnSize(d, ZSQL_DEFAULT_NUMWIDTH, 1, 1);
        d->colValue = kRows[i].value;
        d->getColDescCb = kRows[i].fill;
    }
    gExecEnv.colPrintList = formats;
}

// The name's parts as written, joined by '.'; false when they do not fit.
CodBool appendParts(LangWord* word, CodChar* buf, CodUint32 size, CodUint32* len)
{
    for (CodUint32 i = 0; i < lexWordCount(word); i++) {
        const CodText* part = &lexWordItem(word, i)->value;
        // The extra byte covers the dot, and >= keeps one more for the terminator, which is not
        // written here but by the appendStr that follows. With 14 bytes already used of 1024, a
        // first part of 1008 bytes fits and one of 1009 is refused.
        if (*len + part->len + 1 >= size) {
            return false;
        }
        if (i > 0) {
            buf[(*len)++] = '.';
        }
        memcpy(buf + *len, part->str, part->len);
        *len += part->len;
    }
    return true;
}

// Appends s with its terminator, or leaves the buffer and len untouched when both do not fit.
CodBool appendStr(const CodChar* s, CodChar* buf, CodUint32 size, CodUint32* len)
{
    CodUint32 n = static_cast<CodUint32>(strlen(s));
    if (*len + n + 1 > size) {
        return false;
    }
    memcpy(buf + *len, s, n);
    *len += n;
    buf[*len] = '\0';
    return true;
}

} // namespace

// Writes the type as it would be declared, cut to size if need be. Length, precision and scale
// come from the description, and which of them are shown depends on the type.
void zsqlDescTypeText(const QacColumnDescPlus* p, CodChar* buf, CodUint32 size)
{
    const QacColumnDesc* d = p->desc;
    const CodChar* name = typeName(d->type);
    switch (d->type) {
        case DTYPE_UTINYINT:
            snprintf(buf, size, "TINYINT(%d) UNSIGNED", d->precision);
            return;
        case DTYPE_USMALLINT:
            snprintf(buf, size, "SMALLINT(%d) UNSIGNED", d->precision);
            return;
        case DTYPE_UINTEGER:
            snprintf(buf, size, "INTEGER(%d) UNSIGNED", d->precision);
            return;
        case DTYPE_UBIGINT:
            snprintf(buf, size, "BIGINT(%d) UNSIGNED", d->precision);
            return;
        case DTYPE_NUMBER:
            // Either of these two values means there is nothing to show in brackets, so the bare
            // name is printed. Otherwise precision 10 gives (10) with scale 0 and (10,2) with
            // scale 2.
            if (d->precision == 255 || d->scale == -128) {
                snprintf(buf, size, "%s", name);
            } else if (d->scale == 0) {
                snprintf(buf, size, "%s(%d)", name, d->precision);
            } else {
                snprintf(buf, size, "%s(%d,%d)", name, d->precision, d->scale);
            }
            return;
        case DTYPE_SHORTTIME:
            if (d->precision >= 1 && d->precision <= 254) {
                snprintf(buf, size, "%s(%d)", name, d->precision);
            } else {
                snprintf(buf, size, "%s", name);
            }
            return;
        case DTYPE_YM_INTERVAL:
            snprintf(buf, size, "INTERVAL YEAR(%d) TO MONTH", d->precision);
            return;
        case DTYPE_DS_INTERVAL:
            snprintf(buf, size, "INTERVAL DAY(%d) TO SECOND(%d)", d->precision, d->scale);
            return;
        case DTYPE_CHAR:
        case DTYPE_VARCHAR:
            // A length declared in characters is shown from charSize and marked CHAR; otherwise
            // the number is the size in d->size.
            if (p->isChar) {
                snprintf(buf, size, "%s(%u CHAR)", name, p->charSize);
            } else {
                snprintf(buf, size, "%s(%u)", name, d->size);
            }
            return;
        case DTYPE_NCHAR:
        case DTYPE_NVARCHAR:
            snprintf(buf, size, "%s(%u)", name, p->charSize);
            return;
        case DTYPE_RAW:
        case DTYPE_BIT:
            snprintf(buf, size, "%s(%u)", name, d->size);
            return;
        case DTYPE_UDT_OBJECT:
        case DTYPE_UDT_ARRAY:
        case DTYPE_UDT_TABLE:
            snprintf(buf, size, "<UDT>");
            return;
        case DTYPE_NUMERIC_FLOAT:
            snprintf(buf, size, "%s(%d)", name, d->precision);
            return;
        case DTYPE_UNKNOWN:
        case DTYPE_UNUSED1:
        case DTYPE_UNUSED2:
        case DTYPE_UNUSED3:
        case DTYPE_CURSOR:
            snprintf(buf, size, "<UNKNOWN>");
            return;
        default:
            // Types numbered above DTYPE_NUMERIC_FLOAT are shown as unknown even if the type table
            // has a name for them.
            snprintf(buf, size, "%s", d->type > DTYPE_NUMERIC_FLOAT ? "<UNKNOWN>" : name);
            return;
    }
}

// Builds the statement from the rest of the command line: hr.staff@remote becomes "select * from
// hr.staff@remote where 1 = 2". On -1 the error has already been printed and sql must not be used,
// as it may hold an unfinished statement.
CodResult zsqlBuildDescSql(Lexer* lexer, CodChar* sql, CodUint32 size)
{
    LangWord object;
    lexInitWordItems(nullptr, nullptr, &object);
    // Only a name, plain or quoted, may stand after FROM: a literal, a bracketed query or an
    // operator would put the typed text into the statement as something else than an object.
    if (lexReadInMode(lexer, &object, LREAD_MODE_COMBINED) != 0 || object.type != LWORD_NAME) {
        codCleanError();
        zsqlError(ZSQLE_PARSE_ERROR, "illegal identifier");
        return -1;
    }
    if (lexWordCount(&object) > 2) {
        zsqlError(ZSQLE_PARSE_ERROR, "Usage: DESCRIBE [schema.]object");
        return -1;
    }
    LangWord link;
    lexInitWordItems(nullptr, nullptr, &link);
    CodBool hasLink = false;
    lexTrim(lexer);
    // The length is tested first because after a plain name there may be no current character left
    // to look at.
    if (lexCurrText(lexer)->value.len > 0 && lexCurr(lexer) == '@') {
        lexMove(lexer, 1);
        if (lexReadInMode(lexer, &link, LREAD_MODE_COMBINED) != 0 || link.type != LWORD_NAME) {
            codCleanError();
            zsqlError(ZSQLE_PARSE_ERROR, "illegal identifier");
            return -1;
        }
        hasLink = true;
    }
    // Anything left after the name or link is refused, so no further typed text can reach the
    // statement.
    if (!lexTryReadEof(lexer)) {
        codCleanError();
        zsqlError(ZSQLE_PARSE_ERROR, "Usage: DESCRIBE [schema.]object");
        return -1;
    }
    CodUint32 len = 0;
    sql[0] = '\0';
    CodBool fits = appendStr("select * from ", sql, size, &len) && appendParts(&object, sql, size, &len);
    if (fits && hasLink) {
        fits = appendStr("@", sql, size, &len) && appendParts(&link, sql, size, &len);
    }
    fits = fits && appendStr(" where 1 = 2", sql, size, &len);
    if (!fits) {
        zsqlError(ZSQLE_SQLTEXT_TOO_LONG, "the length of sql text exceed limit");
        return -1;
    }
    return 0;
}

void zsqlDescribe(void)
{
    if (!gExecEnv.isConnected) {
        zsqlError(ZSQLE_NOT_CONNECTED, "connection is not established");
        return;
    }
    Lexer* lexer = &gCmdEnv.lexer;
    // The closing ';' is dropped before parsing, because zsqlBuildDescSql accepts nothing after
    // the name.
    lexRemoveRightChar(lexer, ';');
    CodChar sql[kDescSqlSize];
    if (zsqlBuildDescSql(lexer, sql, sizeof(sql)) != 0) {
        return;
    }
    if (zsqlPrepareSql(sql) != 0) {
        zsqlError(ZSQLE_FROM_OXC, "%s", "");
        return;
    }
    initDescColumns();
    PrintContext* ctx = &gCmdEnv.print;
    zsqlPrintColumnTitles(ZSQL_PRINT_MSG, 3, gDescColumns);
    for (CodUint32 i = 0; i < gExecEnv.columnCount; i++) {
        // Only a view of the current description is built here; it points into gExecEnv.desc,
        // which must stay unchanged until the row is printed.
        QacColumnDescPlus plus = {&gExecEnv.desc[i].column, gExecEnv.desc[i].isChar, gExecEnv.desc[i].charSize};
        for (ZsqlColumnDesc& out : gDescColumns) {
            out.getColDescCb(&out, &plus, i);
            zsqlPrintPadded(ctx, out.colValue, static_cast<CodUint32>(out.indicator), ' ', out.colWidth, false);
            zsqlPrintPadded(ctx, " ", 1, ' ', 1, false);
        }
        zsqlPrintf(ctx, "\n");
    }
    zsqlPrintf(ctx, "\n");
}
