/*
 * exp_csv.cpp
 *    One query's rows as CSV text in the output stream: fetch sizes, binding, the enclosure and
 *    null rules the loader reads back, and LOB values inline or in LOB side files.
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <emmintrin.h>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_error_base.h"
#include "error/oxi_qac_errors.h"
#include "qac_conv_internal.h"
#include "string/oxi_charset.h"
#include "qac_stmt_internal.h"
#include "variant/var_convert.h"
#include "variant/var_defs.h"
#include "rowdump_internal.h"

namespace {

constexpr CodUint32 kLlsLobBindSize = 280;
constexpr CodUint32 kJsonMaxSize = 131072;
static_assert(sizeof(RowDumpLob) <= kLlsLobBindSize, "a LOB record must fit its fetch buffer");

constexpr CodBool isLobType(CodUint8 type)
{
    return type == DTYPE_CLOB || type == DTYPE_BLOB || type == DTYPE_NCLOB || type == DTYPE_XML;
}

constexpr CodBool isCharType(CodUint8 type)
{
    return type == DTYPE_CHAR || type == DTYPE_NCHAR || type == DTYPE_VARCHAR || type == DTYPE_NVARCHAR;
}

constexpr CodBool isDateType(CodUint8 type)
{
    return type == DTYPE_DATE || type == DTYPE_SHORTTIME || type == DTYPE_TIMESTAMP || type == DTYPE_TIMESTAMP_LTZ ||
           type == DTYPE_TIMESTAMP_TZ;
}

constexpr CodBool enclosedType(CodUint8 type)
{
    switch (type) {
        case DTYPE_BOOL:
        case DTYPE_TINYINT:
        case DTYPE_SMALLINT:
        case DTYPE_INTEGER:
        case DTYPE_BIGINT:
        case DTYPE_UTINYINT:
        case DTYPE_USMALLINT:
        case DTYPE_UINTEGER:
        case DTYPE_UBIGINT:
        case DTYPE_FLOAT:
        case DTYPE_DOUBLE:
        case DTYPE_NUMBER:
        case DTYPE_NUMERIC_FLOAT:
        case DTYPE_BIT:
        case DTYPE_ROWID:
            return COD_FALSE;
        default:
            return COD_TRUE;
    }
}

// The pointer arrays of the fetch area lie where the column count puts them (4n and 13n), not on
// a pointer's alignment: read and written a byte copy at a time, which is one move here.
inline CodChar* bindAddr(const RowDumpRowAssist* ra, CodUint32 j)
{
    CodChar* p = nullptr;
    memcpy(&p, ra->bindAddrs + sizeof(CodPointer) * j, sizeof(p));
    return p;
}

inline CodChar* lobLocatorAt(const RowDumpRowAssist* ra, CodUint32 j)
{
    return ra->lobLocators + sizeof(CodPointer) * j;
}

inline QacLobLocator* lobLocator(const RowDumpRowAssist* ra, CodUint32 j)
{
    QacLobLocator* loc = nullptr;
    memcpy(&loc, lobLocatorAt(ra, j), sizeof(loc));
    return loc;
}

// A LOB column's record in LLS mode fills its fetch buffer, which lies on no alignment either: it
// is worked on as a copy.
inline RowDumpLob loadLob(const RowDumpRowAssist* ra, CodUint32 j)
{
    RowDumpLob lob;
    memcpy(&lob, bindAddr(ra, j), sizeof(lob));
    return lob;
}

inline void storeLob(RowDumpRowAssist* ra, CodUint32 j, const RowDumpLob* lob)
{
    memcpy(bindAddr(ra, j), lob, sizeof(*lob));
}

// Appends any length: a single append to the stream never exceeds one part.
inline CodResult append(ExpStream* stream, const CodChar* bytes, CodUint64 size)
{
    // Most fields fit the current part: copied here, without a call per separator.
    ExpCachePart* part = &stream->cache.parts[stream->cache.currId.load(std::memory_order_acquire)];
    if (part->bufOffset + size <= stream->cache.bufSize &&
        stream->status.load(std::memory_order_relaxed) != EXP_ERROR) {
        memcpy(part->buf + part->bufOffset, bytes, size);
        part->bufOffset += static_cast<CodUint32>(size);
        return 0;
    }
    while (size > 0) {
        CodUint32 n = size > stream->cache.bufSize ? stream->cache.bufSize : static_cast<CodUint32>(size);
        if (rowDumpStreamAppend(stream, bytes, n) != 0) {
            return -1;
        }
        bytes += n;
        size -= n;
    }
    return 0;
}

// The direct writer moves text in blocks of this size: it reads up to a block past a column's text
// (the fetch area keeps that much behind its last buffer) and writes up to a block past the row
// (the row's bound keeps that much room).
constexpr CodUint64 kBlockSize = 16;

// Types whose text is the fetch buffer's, as it is or trimmed and doubled: the direct writer's.
CodBool directType(CodUint8 type)
{
    return !isLobType(type) && type != DTYPE_JSON && type != DTYPE_BIT;
}

// How the direct writer writes a column: enclosed or not; its text doubled, trimmed of trailing
// blanks (and doubled), or as it is.
constexpr CodUint8 kFieldEnclosed = 1;
constexpr CodUint8 kFieldDoubled = 2;
constexpr CodUint8 kFieldTrimmed = 4;

constexpr CodUint8 fieldKind(CodUint8 type)
{
    CodUint8 kind = enclosedType(type) ? kFieldEnclosed : 0;
    if (type == DTYPE_CHAR || type == DTYPE_NCHAR) {
        return kind | kFieldTrimmed | kFieldDoubled;
    }
    if (type == DTYPE_VARCHAR || type == DTYPE_NVARCHAR || isDateType(type)) {
        return kind | kFieldDoubled;
    }
    return kind;
}

// Every type id's kind, looked up by the column's type as a per-column array would be.
struct FieldKinds {
    CodUint8 kind[256];
};

constexpr FieldKinds makeFieldKinds()
{
    FieldKinds k{};
    for (unsigned t = 0; t < 256; t++) {
        k.kind[t] = fieldKind(static_cast<CodUint8>(t));
    }
    return k;
}

constexpr FieldKinds kFieldKinds = makeFieldKinds();

// Copies len bytes a block at a time.
inline void copyBlocks(CodChar* out, const CodChar* text, CodUint64 len)
{
    for (CodUint64 i = 0; i < len; i += kBlockSize) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i)));
    }
}

// Copies len bytes a block at a time and tells whether a copied block holds the enclosure: none
// of the text's is missed; one in the bytes behind the text is a false alarm the caller clears.
inline CodBool copyBlocksFinding(CodChar* out, const CodChar* text, CodUint64 len, __m128i enclosure)
{
    int hits = 0;
    for (CodUint64 i = 0; i < len; i += kBlockSize) {
        __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), w);
        hits |= _mm_movemask_epi8(_mm_cmpeq_epi8(w, enclosure));
    }
    return hits != 0;
}

// The text with every enclosure doubled, byte by byte: the rare text that holds one.
CodChar* putDoubledSlowly(CodChar* out, const CodChar* text, CodUint64 len, CodChar e)
{
    for (CodUint64 i = 0; i < len; i++) {
        *out++ = text[i];
        if (text[i] == e) {
            *out++ = e;
        }
    }
    return out;
}

// A separator: mostly one character, stored without a call.
inline CodChar* putBytes(CodChar* out, const CodChar* bytes, CodUint64 len)
{
    if (len == 1) {
        *out = bytes[0];
        return out + 1;
    }
    memcpy(out, bytes, len);
    return out + len;
}

// Numbers, truth values, bit strings and row ids are written bare. The enclosure, the separator and
// the line end may each be a digit, a sign, a point or a letter, and a bare value holding one
// would load back as other fields or other values: such a value is enclosed like a text.
inline CodBool holdsDelimiter(const CodChar* text, CodUint64 n, CodChar e, CodChar s, CodChar t)
{
    for (CodUint64 i = 0; i < n; i++) {
        if (text[i] == e || text[i] == s || text[i] == t) {
            return COD_TRUE;
        }
    }
    return COD_FALSE;
}

// holdsDelimiter a block at a time, for the direct writer: it reads up to a block past the text,
// whose bytes are masked off.
inline CodBool blocksHoldDelimiter(const CodChar* text, CodUint64 len, __m128i e, __m128i s, __m128i t)
{
    for (CodUint64 i = 0; i < len; i += kBlockSize) {
        __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, e), _mm_cmpeq_epi8(w, s)), _mm_cmpeq_epi8(w, t));
        unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(hit));
        if (len - i < kBlockSize) {
            bits &= (1u << (len - i)) - 1;
        }
        if (bits != 0) {
            return COD_TRUE;
        }
    }
    return COD_FALSE;
}

/*
 * One fetched row straight into the current part, which has room for the longest row: the bytes
 * the field-by-field appends would give, without a check or a call for each of them.
 */
CodChar* putRow(const RowDumpRowAssist* ra, CodChar* out, CodChar e, const CodChar* s, CodUint64 sLen,
                const CodChar* t, CodUint64 tLen, CodBool emptyAsNull)
{
    const __m128i enclosure = _mm_set1_epi8(e);
    const __m128i separator = _mm_set1_epi8(s[0]);
    const __m128i lineEnd = _mm_set1_epi8(t[0]);
    const CodUint32 count = ra->columnCount;
    for (CodUint32 j = 0; j < count; j++) {
        CodUint8 kind = kFieldKinds.kind[ra->columnTypes[j]];
        CodInt32 len = ra->indicators[j];
        CodBool enclose = (kind & kFieldEnclosed) != 0;
        if (len != -1 && !enclose &&
            blocksHoldDelimiter(bindAddr(ra, j), static_cast<CodUint64>(len), enclosure, separator, lineEnd)) {
            *out++ = e;
            out = putDoubledSlowly(out, bindAddr(ra, j), static_cast<CodUint64>(len), e);
            *out++ = e;
        } else if (len != -1) {
            *out = e;
            out += enclose ? 1 : 0;
            const CodChar* text = bindAddr(ra, j);
            CodUint64 n = static_cast<CodUint64>(len);
            if ((kind & kFieldTrimmed) != 0) {
                while (n > 0 && text[n - 1] == ' ') {
                    n--;
                }
            }
            if ((kind & kFieldDoubled) == 0) {
                copyBlocks(out, text, n);
                out += n;
            } else if (n == 0 && (kind & kFieldTrimmed) != 0) {
                *out++ = ' ';
            } else if (copyBlocksFinding(out, text, n, enclosure) && memchr(text, e, n) != nullptr) {
                out = putDoubledSlowly(out, text, n, e);
            } else {
                out += n;
            }
            *out = e;
            out += enclose ? 1 : 0;
        } else if (emptyAsNull && enclose) {
            out[0] = e;
            out[1] = e;
            out += 2;
        }
        out = j + 1 < count ? putBytes(out, s, sLen) : putBytes(out, t, tLen);
    }
    return out;
}

CodResult appendText(ExpStream* stream, const CodChar* text)
{
    return append(stream, text, strlen(text));
}

// Doubled text of up to size bytes needs 2 * size bytes: grow the conversion buffer for it. The
// environment's memory is only released at the end of the run, so a grown buffer is kept and
// reused by every later query rather than taken anew for each table.
CodResult ensureConv(RowDumpRowAssist* ra, CodUint64 size)
{
    CodUint64 need = 2 * size + 1;
    if (need <= ra->convSize) {
        return 0;
    }
    if (need > ra->grownConvSize) {
        CodPointer p = nullptr;
        if (rowDumpAllocMem(ra->mem, need, &p) != 0) {
            return -1;
        }
        ra->grownConv = static_cast<CodChar*>(p);
        ra->grownConvSize = need;
    }
    ra->convBuf = ra->grownConv;
    ra->convSize = ra->grownConvSize;
    return 0;
}

CodResult appendDoubled(RowDumpRowAssist* ra, ExpStream* stream, const CodChar* text, CodUint64 len, CodChar e)
{
    if (memchr(text, e, len) == nullptr) {
        return append(stream, text, len);  // the common case: nothing to double
    }
    if (ensureConv(ra, len) != 0) {
        return -1;
    }
    CodUint64 n = len;
    if (expAddDoubleEnclose(ra->convBuf, ra->convSize, text, &n, e, COD_FALSE) != 0) {
        return -1;
    }
    return append(stream, ra->convBuf, n);
}

const CodChar* leafName(const CodChar* path)
{
    const CodChar* slash = strrchr(path, '/');
    return slash == nullptr ? path : slash + 1;
}

// Side files lie in the folder of the CSV file being written: the specifier holds the bare side
// file name, and the loader looks for it beside the CSV file. A QUERY-OUT-FILE with a folder of its
// own puts the CSV file below FILE, where side files in FILE itself would never be found.
CodResult lobFilePath(RowDumpExecEnv* execEnv, CodUint32 number, CodChar* path)
{
    const CodChar* csv = execEnv->expContext->stream.file.fileName;
    const CodChar* slash = strrchr(csv, '/');
    CodChar dir[EXP_FILE_NAME_SIZE];
    if (slash != nullptr) {
        size_t n = static_cast<size_t>(slash - csv);
        memcpy(dir, csv, n);
        dir[n] = '\0';
    }
    CodChar name[32];
    snprintf(name, sizeof(name), "LOB%05u.ext", number);
    return getFileName(slash != nullptr ? dir : nullptr, name, path);
}

// Reserves count consecutive LOB file numbers under the call's lock. A run in which a side file
// already exists is passed over: that file belongs to an earlier export whose CSV files point
// into it.
CodResult reserveLobNumbers(RowDumpExecEnv* execEnv, CodUint32 count, CodUint32* first)
{
    RowDumpEnv* env = execEnv->expEnv;
    for (;;) {
        spinLock(&env->spinLock, SPINLOCK_OTHERS);
        *first = env->lobFileNum;
        env->lobFileNum += count;
        spinUnlock(&env->spinLock);
        CodBool taken = COD_FALSE;
        for (CodUint32 k = 0; k < count && !taken; k++) {
            CodChar path[EXP_FILE_NAME_SIZE];
            if (lobFilePath(execEnv, *first + k, path) != 0) {
                return -1;
            }
            struct stat st;
            taken = lstat(path, &st) == 0;
        }
        if (!taken) {
            return 0;
        }
    }
}

CodResult createLobFile(RowDumpExecEnv* execEnv, RowDumpLob* lob, CodUint32 number)
{
    CodChar path[EXP_FILE_NAME_SIZE];
    if (lobFilePath(execEnv, number, path) != 0) {
        return -1;
    }
    return rowDumpOpenLobFile(&lob->file, path);
}

// Frees the locators and closes the side files; removeSideFiles also deletes the side files, for
// an export that failed.
void releaseColumns(RowDumpExecEnv* execEnv, CodBool removeSideFiles)
{
    RowDumpRowAssist* ra = &execEnv->expContext->rowAssist;
    CodBool lls = lobExportLls(execEnv->params);
    for (CodUint32 j = 0; j < ra->columnCount; j++) {
        CodUint8 type = ra->columnTypes[j];
        if (lls && isLobType(type)) {
            RowDumpLob lob = loadLob(ra, j);
            if (lob.locator != nullptr) {
                qacLobDescFree(lob.locator, type);
                lob.locator = nullptr;
            }
            rowDumpCloseFile(&lob.file);
            if (removeSideFiles && lob.file.fileName[0] != '\0') {
                (void)rowDumpRemoveFile(lob.file.fileName);
            }
            storeLob(ra, j, &lob);
        } else if (QacLobLocator* loc = lobLocator(ra, j); loc != nullptr) {
            qacLobDescFree(loc, type);
            memset(lobLocatorAt(ra, j), 0, sizeof(CodPointer));
        }
    }
    ra->columnCount = 0;
}

CodResult prepareQuery(RowDumpExecEnv* execEnv, const CodChar* sql)
{
    // The query text is in the character set the options were given in.
    CodUint32 now = 0;
    if (qacGetEnvAttr(execEnv->hEnv, QAC_ATTR_CHARSET_CODE, &now, sizeof(now), nullptr) != 0) {
        rowDumpError(EXP_FROM_ERROR_INFO, nullptr);
        return -1;
    }
    CodUint32 ori = execEnv->oriEnvCharset;
    if (now != ori && qacSetEnvAttr(execEnv->hEnv, QAC_ATTR_CHARSET_CODE, &ori, sizeof(ori)) != 0) {
        rowDumpError(EXP_FROM_ERROR_INFO, nullptr);
        return -1;
    }
    CodResult r = qacPrepare(execEnv->hStmt, sql, -2);
    if (r != 0) {
        rowDumpError(EXP_FROM_ERROR_INFO, nullptr);
    }
    if (now != ori && qacSetEnvAttr(execEnv->hEnv, QAC_ATTR_CHARSET_CODE, &now, sizeof(now)) != 0) {
        rowDumpError(EXP_FROM_ERROR_INFO, nullptr);
        return -1;
    }
    if (r != 0) {
        return -1;
    }
    QacUint32 kind = 0;
    if (qacGetInnerSqlType(execEnv->hStmt, &kind) != 0) {
        rowDumpError(EXP_FROM_ERROR_INFO, nullptr);
        return -1;
    }
    if (kind != CS_SQLTYPE_QUERY && kind != CS_SQLTYPE_WITH) {
        rowDumpError(EXP_INVALID_PARAM_VALUE, "--query or --query-file value must be valid dql");
        return -1;
    }
    return 0;
}

// Describes, sizes and binds every column of the executed query.
CodResult bindColumns(RowDumpExecEnv* execEnv)
{
    RowDumpRowAssist* ra = &execEnv->expContext->rowAssist;
    CodBool lls = lobExportLls(execEnv->params);
    CodInt16 count = 0;
    if (qacNumResultCols(execEnv->hStmt, &count) != 0) {
        rowDumpError(EXP_FROM_ERROR_INFO, nullptr);
        return -1;
    }
    CodUint32 n = count < 0 ? 0 : static_cast<CodUint32>(count);
    QacColumnDesc descs[n == 0 ? 1 : n];
    CodUint64 fetch = 0;
    CodUint64 longestText = 0;
    CodBool needTemp = COD_FALSE;
    CodBool direct = COD_TRUE;
    CodUint32 lobFiles = 0;
    for (CodUint32 j = 0; j < n; j++) {
        if (qacDescribeCol2(execEnv->hStmt, static_cast<QacUint16>(j), &descs[j]) != 0) {
            rowDumpError(EXP_FROM_ERROR_INFO, nullptr);
            return -1;
        }
        CodUint8 t = descs[j].type;
        CodUint32 size = getColumnBindSize(&descs[j], lls);
        fetch += size;
        direct = direct && directType(t);
        if (isLobType(t) || t == DTYPE_JSON || isCharType(t) || isDateType(t) || t == DTYPE_SHORTDATE) {
            needTemp = COD_TRUE;
        }
        if (size > longestText) {
            longestText = size;
        }
        if (lls && isLobType(t)) {
            lobFiles++;
        }
    }
    CodUint32 lobNumber = 0;
    if (lobFiles > 0 && reserveLobNumbers(execEnv, lobFiles, &lobNumber) != 0) {
        return -1;
    }
    // Indicators (4 bytes), fetch addresses (8), types (1) and locators (8) a column, one array
    // after the other.
    CodUint64 heads = 21ull * n;
    CodUint64 temp = needTemp ? EXP_LOB_BUF_SIZE + EXP_CONV_BUF_SIZE : 0;
    CodUint64 need = heads + temp + fetch;
    if (ra->bufSize < need) {
        CodPointer p = nullptr;
        if (rowDumpAllocMem(ra->mem, need, &p) != 0) {
            return -1;
        }
        ra->buf = static_cast<CodChar*>(p);
        ra->bufSize = need;
    }
    memset(ra->buf, 0, need);
    ra->indicators = reinterpret_cast<CodInt32*>(ra->buf);
    ra->bindAddrs = ra->buf + 4ull * n;
    ra->columnTypes = reinterpret_cast<CodUint8*>(ra->buf + 12ull * n);
    ra->lobLocators = ra->buf + 13ull * n;
    CodChar* at = ra->buf + heads;
    ra->needTempBuf = needTemp;
    if (needTemp) {
        ra->lobBuf = at;
        at += EXP_LOB_BUF_SIZE;
        ra->convBuf = at;
        ra->convSize = EXP_CONV_BUF_SIZE;
        at += EXP_CONV_BUF_SIZE;
        if (ensureConv(ra, longestText) != 0) {
            return -1;
        }
    }
    ra->bufOffset = static_cast<CodUint64>(at - ra->buf);
    // Rows of plain columns are written straight into the stream's part when it has room for the
    // longest: enclosures, every fetched byte doubled and the longer separator a column, and a
    // block of slack for the block copies. Those copies read up to a block past a column's text,
    // which needs a block of the area behind the last fetch buffer.
    ra->rowBound = 0;
    if (direct && ra->bufSize - (ra->bufOffset + fetch) >= kBlockSize) {
        const RowDumpParam* params = execEnv->params;
        CodUint64 sepLen = strlen(expParamText(params, EXP_FIELDS_TERMINATED));
        CodUint64 endLen = strlen(expParamText(params, EXP_LINES_TERMINATED));
        CodUint64 rowBound = kBlockSize;
        for (CodUint32 j = 0; j < n; j++) {
            rowBound += 2 + 2ull * getColumnBindSize(&descs[j], lls) + (sepLen > endLen ? sepLen : endLen);
        }
        ra->rowBound = rowBound;
    }
    for (CodUint32 j = 0; j < n; j++) {
        CodUint8 t = descs[j].type;
        CodUint32 size = getColumnBindSize(&descs[j], lls);
        CodChar* fetchBuf = ra->buf + ra->bufOffset;
        ra->columnTypes[j] = t;
        memcpy(ra->bindAddrs + sizeof(CodPointer) * j, &fetchBuf, sizeof(fetchBuf));
        ra->bufOffset += size;
        ra->columnCount = j + 1;
        QacResult r;
        if (lls && isLobType(t)) {
            RowDumpLob lob;
            memset(&lob, 0, sizeof(lob));
            lob.file.hFile = -1;
            CodResult made = createLobFile(execEnv, &lob, lobNumber++);
            if (made == 0 && qacLobDescAlloc(execEnv->hConn, t, &lob.locator) != 0) {
                rowDumpError(EXP_FROM_ERROR_INFO, nullptr);
                made = -1;
            }
            storeLob(ra, j, &lob);
            if (made != 0) {
                return -1;
            }
            r = qacBindColumn(execEnv->hStmt, static_cast<QacUint16>(j), t, fetchBuf, -1, &ra->indicators[j]);
        } else if (isLobType(t) || t == DTYPE_JSON) {
            QacLobLocator* loc = nullptr;
            if (qacLobDescAlloc(execEnv->hConn, t, &loc) != 0) {
                rowDumpError(EXP_FROM_ERROR_INFO, nullptr);
                return -1;
            }
            memcpy(lobLocatorAt(ra, j), &loc, sizeof(loc));
            r = qacBindColumn(execEnv->hStmt, static_cast<QacUint16>(j), t, lobLocatorAt(ra, j), sizeof(CodPointer),
                              &ra->indicators[j]);
        } else {
            r = qacBindColumn(execEnv->hStmt, static_cast<QacUint16>(j), QAC_SQLT_VARCHAR, fetchBuf,
                              static_cast<QacInt32>(size), &ra->indicators[j]);
        }
        if (r != 0) {
            rowDumpError(EXP_FROM_ERROR_INFO, nullptr);
            return -1;
        }
    }
    return 0;
}

CodResult appendBlobHex(RowDumpExecEnv* execEnv, QacLobLocator* loc)
{
    RowDumpRowAssist* ra = &execEnv->expContext->rowAssist;
    for (;;) {
        CodUint32 len = EXP_LOB_BUF_SIZE - 2;
        if (qacBlob2String(static_cast<QacStatement*>(execEnv->hStmt), loc, ra->lobBuf, &len) < 0) {
            rowDumpError(EXP_FROM_ERROR_INFO, nullptr);
            return -1;
        }
        codCleanCurError();
        if (len == 0) {
            return 0;
        }
        if (append(&execEnv->expContext->stream, ra->lobBuf, len) != 0) {
            return -1;
        }
    }
}

CodResult appendJson(RowDumpExecEnv* execEnv, QacLobLocator* loc, CodChar e)
{
    RowDumpRowAssist* ra = &execEnv->expContext->rowAssist;
    // The document's text lies behind the room of its doubled form.
    if (ensureConv(ra, kJsonMaxSize + 1) != 0) {
        return -1;
    }
    CodChar* text = ra->convBuf + kJsonMaxSize + 1;
    CodUint32 len = kJsonMaxSize;
    // A document whose text does not fit comes back cut, and by default silently: it must be
    // refused, never written as if it were whole. The environment reports the cut for this call.
    CodUint8 reportCut = 1;
    CodUint8 before = 0;
    if (qacGetEnvAttr(execEnv->hEnv, QAC_ATTR_RETURN_SUCCESS_WITH_INFO, &before, sizeof(before), nullptr) != 0 ||
        qacSetEnvAttr(execEnv->hEnv, QAC_ATTR_RETURN_SUCCESS_WITH_INFO, &reportCut, sizeof(reportCut)) != 0) {
        rowDumpError(EXP_FROM_ERROR_INFO, nullptr);
        return -1;
    }
    QacResult got = qacJson2String(static_cast<QacStatement*>(execEnv->hStmt), loc, text, &len);
    (void)qacSetEnvAttr(execEnv->hEnv, QAC_ATTR_RETURN_SUCCESS_WITH_INFO, &before, sizeof(before));
    if (got < 0) {
        rowDumpError(EXP_FROM_ERROR_INFO, nullptr);
        return -1;
    }
    if (got > 0 && codGetErrorCode() == ERR_QAC_DATA_TRUNCATED) {
        codCleanCurError();
        rowDumpError(EXP_JSON_TOO_LONG, "json data too long");
        return -1;
    }
    codCleanCurError();
    CodUint64 n = len;
    if (expAddDoubleEnclose(ra->convBuf, kJsonMaxSize + 1, text, &n, e, COD_TRUE) != 0) {
        return -1;
    }
    return append(&execEnv->expContext->stream, ra->convBuf, n);
}

// The decimal text of a BIT value's binary digits into out (24 bytes); its length, or -1.
CodInt32 bitDecimalText(const CodChar* text, CodInt32 len, CodChar* out)
{
    VariantEnv venv;
    memset(&venv, 0, sizeof(venv));
    venv.charset = UTF8;
    CodText t = {const_cast<CodChar*>(text), static_cast<CodUint32>(len), 0};
    CodInt64 v = 0;
    if (varConvertBinText2Bigint(&venv, &t, &v) != 0) {
        rowDumpError(EXP_FROM_LOCAL_ERROR_INFO, nullptr);
        return -1;
    }
    return snprintf(out, 24, "%ld", static_cast<long>(v));
}

// A bare value (a BIT value in the chosen form), enclosed and doubled when it holds a delimiter.
CodResult appendPlain(RowDumpExecEnv* execEnv, CodUint8 type, const CodChar* text, CodInt32 len, CodChar e)
{
    RowDumpRowAssist* ra = &execEnv->expContext->rowAssist;
    ExpStream* stream = &execEnv->expContext->stream;
    const RowDumpParam* params = execEnv->params;
    CodChar decimal[24];
    if (type == DTYPE_BIT && strcasecmp(expParamText(params, EXP_BIT_FORMAT), "DECIMAL") == 0) {
        len = bitDecimalText(text, len, decimal);
        if (len < 0) {
            return -1;
        }
        text = decimal;
    }
    CodUint64 n = static_cast<CodUint64>(len);
    if (!holdsDelimiter(text, n, e, expParamText(params, EXP_FIELDS_TERMINATED)[0],
                        expParamText(params, EXP_LINES_TERMINATED)[0])) {
        return append(stream, text, n);
    }
    if (append(stream, &e, 1) != 0 || appendDoubled(ra, stream, text, n, e) != 0) {
        return -1;
    }
    return append(stream, &e, 1);
}

CodResult appendValue(RowDumpExecEnv* execEnv, CodUint32 j, CodChar e)
{
    RowDumpRowAssist* ra = &execEnv->expContext->rowAssist;
    ExpStream* stream = &execEnv->expContext->stream;
    CodUint8 t = ra->columnTypes[j];
    const CodChar* text = bindAddr(ra, j);
    CodInt32 len = ra->indicators[j];
    switch (t) {
        case DTYPE_DATE:
        case DTYPE_SHORTTIME:
        case DTYPE_TIMESTAMP:
        case DTYPE_TIMESTAMP_LTZ:
        case DTYPE_TIMESTAMP_TZ:
        case DTYPE_VARCHAR:
        case DTYPE_NVARCHAR:
            return appendDoubled(ra, stream, text, static_cast<CodUint64>(len), e);
        case DTYPE_CHAR:
        case DTYPE_NCHAR: {
            CodInt32 n = len;
            while (n > 0 && text[n - 1] == ' ') {
                n--;
            }
            if (n == 0) {
                return append(stream, " ", 1);
            }
            return appendDoubled(ra, stream, text, static_cast<CodUint64>(n), e);
        }
        case DTYPE_BLOB: {
            const CodChar* fmt = expParamText(execEnv->params, EXP_INLINE_LOB_FORMAT);
            if (!lobExportLls(execEnv->params) && strcasecmp(fmt, "STRING") == 0) {
                return appendBlobHex(execEnv, lobLocator(ra, j));
            }
            return exportLobRow(execEnv, j, COD_FALSE);
        }
        case DTYPE_CLOB:
        case DTYPE_NCLOB:
        case DTYPE_XML:
            return exportLobRow(execEnv, j, COD_FALSE);
        case DTYPE_BIT:
            return appendPlain(execEnv, t, text, len, e);
        case DTYPE_JSON:
            return appendJson(execEnv, lobLocator(ra, j), e);
        default:
            return enclosedType(t) ? append(stream, text, static_cast<CodUint64>(len))
                                   : appendPlain(execEnv, t, text, len, e);
    }
}

// One fetched row field by field, each through the stream's append.
CodResult writeFields(RowDumpExecEnv* execEnv, CodChar e, const CodChar* s, CodUint64 sLen, const CodChar* t,
                      CodUint64 tLen, CodBool emptyAsNull)
{
    RowDumpRowAssist* ra = &execEnv->expContext->rowAssist;
    ExpStream* stream = &execEnv->expContext->stream;
    for (CodUint32 j = 0; j < ra->columnCount; j++) {
        CodUint8 type = ra->columnTypes[j];
        CodBool isNull = ra->indicators[j] == -1;
        CodBool enclose = expNeedEnclose(type);
        CodResult r = 0;
        if (emptyAsNull || !isNull) {
            if (enclose) {
                r = append(stream, &e, 1);
            }
            if (r == 0 && !isNull) {
                r = appendValue(execEnv, j, e);
            } else if (r == 0 && isLobType(type)) {
                r = exportLobRow(execEnv, j, COD_TRUE);
            }
            if (r == 0 && enclose) {
                r = append(stream, &e, 1);
            }
        } else if (isLobType(type)) {
            r = exportLobRow(execEnv, j, COD_TRUE);
        }
        if (r == 0) {
            r = j + 1 < ra->columnCount ? append(stream, s, sLen) : append(stream, t, tLen);
        }
        if (r != 0) {
            return -1;
        }
    }
    return 0;
}

CodResult writeRows(RowDumpExecEnv* execEnv)
{
    RowDumpRowAssist* ra = &execEnv->expContext->rowAssist;
    ExpStream* stream = &execEnv->expContext->stream;
    const RowDumpParam* params = execEnv->params;
    CodChar e = expParamText(params, EXP_FIELDS_ENCLOSED)[0];
    const CodChar* s = expParamText(params, EXP_FIELDS_TERMINATED);
    const CodChar* t = expParamText(params, EXP_LINES_TERMINATED);
    CodUint64 sLen = strlen(s);
    CodUint64 tLen = strlen(t);
    CodBool emptyAsNull = strcasecmp(expParamText(params, EXP_EMPTY_STRING_AS_NULL), "TRUE") == 0;
    for (;;) {
        QacUint32 rows = 0;
        if (qacFetch(execEnv->hStmt, &rows) != 0) {
            rowDumpError(EXP_FROM_ERROR_INFO, nullptr);
            return -1;
        }
        if (rows == 0) {
            return 0;
        }
        if (ra->rowBound != 0) {
            ExpCachePart* part = &stream->cache.parts[stream->cache.currId.load(std::memory_order_acquire)];
            if (part->bufOffset + ra->rowBound <= stream->cache.bufSize &&
                stream->status.load(std::memory_order_relaxed) != EXP_ERROR) {
                CodChar* at = part->buf + part->bufOffset;
                CodChar* end = putRow(ra, at, e, s, sLen, t, tLen, emptyAsNull);
                part->bufOffset += static_cast<CodUint32>(end - at);
                continue;
            }
        }
        // At the end of a part (or with LOB, JSON or BIT columns) the row goes field by field.
        if (writeFields(execEnv, e, s, sLen, t, tLen, emptyAsNull) != 0) {
            return -1;
        }
    }
}

}  // namespace

CodUint32 getColumnBindSize(const QacColumnDesc* desc, CodBool lobToLls)
{
    switch (desc->type) {
        case DTYPE_TINYINT:
            return 5;
        case DTYPE_SMALLINT:
            return 8;
        case DTYPE_INTEGER:
            return 12;
        case DTYPE_BIGINT:
            return 21;
        case DTYPE_FLOAT:
        case DTYPE_DOUBLE:
        case DTYPE_NUMBER:
        case DTYPE_NUMERIC_FLOAT:
            return 128;
        case DTYPE_DATE:
        case DTYPE_TIMESTAMP:
        case DTYPE_TIMESTAMP_LTZ:
        case DTYPE_TIMESTAMP_TZ:
        case DTYPE_DS_INTERVAL:
            return 64;
        case DTYPE_SHORTTIME:
            return 65;
        case DTYPE_YM_INTERVAL:
            return 15;
        case DTYPE_CHAR:
        case DTYPE_NCHAR:
        case DTYPE_VARCHAR:
        case DTYPE_NVARCHAR:
            return ((desc->size + 3) & ~3u) * 2 + 1;
        case DTYPE_RAW:
            // Two hexadecimal digits a byte and the text's terminating zero: a full-length value
            // of an even size would otherwise not fit its slot and fail the whole export.
            return (desc->size * 2 + 1 + 3) & ~3u;
        case DTYPE_BIT:
            return (desc->size * 2 + 3) & ~3u;
        case DTYPE_CLOB:
        case DTYPE_BLOB:
        case DTYPE_NCLOB:
        case DTYPE_XML:
            return lobToLls ? kLlsLobBindSize : 8;
        case DTYPE_ROWID:
            return 44;
        default:
            return 24;
    }
}

CodBool expNeedEnclose(CodUint8 type)
{
    return enclosedType(type);
}

CodResult expAddDoubleEnclose(CodChar* out, CodUint64 outSize, const CodChar* text, CodUint64* inOutLength,
                              CodChar enclosure, CodBool isJson)
{
    CodUint64 n = 0;
    for (CodUint64 i = 0; i < *inOutLength; i++) {
        CodUint64 add = text[i] == enclosure ? 2 : 1;
        if (n + add > outSize || (isJson && n + add > kJsonMaxSize)) {
            if (isJson) {
                rowDumpError(EXP_JSON_TOO_LONG, "json data too long");
            } else {
                COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "conversion buffer too small");
                rowDumpError(EXP_FROM_LOCAL_ERROR_INFO, nullptr);
            }
            return -1;
        }
        out[n++] = text[i];
        if (add == 2) {
            out[n++] = enclosure;
        }
    }
    if (n < outSize) {
        out[n] = '\0';
    }
    *inOutLength = n;
    return 0;
}

CodResult expLobWrite(RowDumpExecEnv* execEnv, QacLobLocator* locator, CodUint64* outLength, CodChar enclosure,
                      CodBool toSideFile)
{
    RowDumpRowAssist* ra = &execEnv->expContext->rowAssist;
    ExpStream* stream = &execEnv->expContext->stream;
    *outLength = 0;
    for (;;) {
        CodUint64 amount = EXP_LOB_BUF_SIZE - 1;
        if (qacLobRead(execEnv->hConn, locator, &amount, ra->lobBuf, EXP_LOB_BUF_SIZE) < 0) {
            rowDumpError(EXP_FROM_ERROR_INFO, nullptr);
            return -1;
        }
        codCleanCurError();
        if (amount == 0) {
            return 0;
        }
        *outLength += amount;
        CodResult r = toSideFile ? append(stream, ra->lobBuf, amount)
                                 : appendDoubled(ra, stream, ra->lobBuf, amount, enclosure);
        if (r != 0) {
            return -1;
        }
    }
}

CodResult exportLobRow(RowDumpExecEnv* execEnv, CodUint32 column, CodBool isNull)
{
    RowDumpRowAssist* ra = &execEnv->expContext->rowAssist;
    ExpStream* stream = &execEnv->expContext->stream;
    CodChar e = expParamText(execEnv->params, EXP_FIELDS_ENCLOSED)[0];
    if (!lobExportLls(execEnv->params)) {
        if (isNull) {
            return 0;
        }
        QacLobLocator* loc = lobLocator(ra, column);
        CodUint64 length = 0;
        if (qacLobGetLengthb(execEnv->hConn, loc, &length) != 0) {
            rowDumpError(EXP_FROM_ERROR_INFO, nullptr);
            return -1;
        }
        CodUint64 written = 0;
        return length == 0 ? 0 : expLobWrite(execEnv, loc, &written, e, COD_FALSE);
    }
    RowDumpLob lob = loadLob(ra, column);
    CodChar spec[EXP_FILE_NAME_SIZE + 48];
    CodUint64 start = lob.file.fileOffset + 1;
    if (isNull) {
        CodInt32 n = snprintf(spec, sizeof(spec), "%s.%lu.-1/", leafName(lob.file.fileName),
                              static_cast<unsigned long>(start));
        // Written bare when nulls are not empty texts: there is no enclosure to double for.
        if (strcasecmp(expParamText(execEnv->params, EXP_EMPTY_STRING_AS_NULL), "TRUE") != 0) {
            return appendText(stream, spec);
        }
        return appendDoubled(ra, stream, spec, static_cast<CodUint64>(n), e);
    }
    CodUint64 length = 0;
    if (qacLobGetLengthb(execEnv->hConn, lob.locator, &length) != 0) {
        rowDumpError(EXP_FROM_ERROR_INFO, nullptr);
        return -1;
    }
    CodUint64 written = 0;
    if (length != 0) {
        if (rowDumpFlushStream(stream) != 0) {
            return -1;
        }
        ExpFile csv = stream->file;
        if (rowDumpSetStream(stream, &lob.file) != 0) {
            return -1;
        }
        CodResult r = expLobWrite(execEnv, lob.locator, &written, e, COD_TRUE);
        // The writer must be idle before the stream changes files under it.
        CodResult flushed = rowDumpFlushStream(stream);
        lob.file = stream->file;
        storeLob(ra, column, &lob);
        if (r != 0 || flushed != 0) {
            stream->file = csv;
            stream->status.store(EXP_ERROR, std::memory_order_release);
            return -1;
        }
        if (rowDumpSetStream(stream, &csv) != 0) {
            return -1;
        }
    }
    CodInt32 n = snprintf(spec, sizeof(spec), "%s.%lu.%lu/", leafName(lob.file.fileName),
                          static_cast<unsigned long>(start), static_cast<unsigned long>(written));
    // An enclosure such as 'e', '.' or a digit also occurs in the specifier, which stands between
    // enclosures: undoubled, the loader would take it for the end of the field.
    return appendDoubled(ra, stream, spec, static_cast<CodUint64>(n), e);
}

namespace {

// Writes into a file whose name was removed meanwhile (its folder deleted under the export) all
// succeed, yet leave nothing behind: the export must not then report the file as written.
CodResult checkFileKept(const ExpFile* file)
{
    struct stat st;
    if (fstat(file->hFile, &st) == 0 && st.st_nlink == 0) {
        COD_RAISE(ERR_CMM_WRITE_FILE, "write file failed");
        rowDumpError(EXP_FROM_LOCAL_ERROR_INFO, nullptr);
        return -1;
    }
    return 0;
}

}  // namespace

CodResult doExport(RowDumpExecEnv* execEnv, const CodChar* sql)
{
    ExpStream* stream = &execEnv->expContext->stream;
    // A statement the server refuses ends the export before any row: its file is closed all the
    // same, or each such table would keep a descriptor for the rest of the run.
    if (prepareQuery(execEnv, sql) != 0) {
        rowDumpCloseStream(stream);
        return -1;
    }
    if (qacExecute(execEnv->hStmt) != 0) {
        rowDumpError(EXP_FROM_ERROR_INFO, nullptr);
        rowDumpCloseStream(stream);
        return -1;
    }
    CodResult r = bindColumns(execEnv);
    if (r == 0) {
        r = writeRows(execEnv);
    }
    // Whatever is left goes to this file, never into the next one.
    CodResult flushed = rowDumpFlushStream(stream);
    if (r == 0 && flushed == 0) {
        flushed = checkFileKept(&stream->file);
    }
    rowDumpCloseStream(stream);
    CodResult result = r == 0 && flushed == 0 ? 0 : -1;
    // The caller removes the CSV file of a failed export; its side files, some cut short and none
    // pointed to by a line any more, go with it rather than stay looking like an export's output.
    releaseColumns(execEnv, result != 0);
    return result;
}
