// A dump file is outside input for the import. The input is taken as a whole dump and walked
// record by record through the import's input stream, bodies read as the format lays them out,
// every other object and some owners' parts skipped by the size index, every statement checked
// against its record's kind; then walked again by the import itself with the SQL-file callbacks.
// Every input must end in success or in the reader's errors; never a read outside the stream's
// buffer, a seek behind the read position or beyond the file, or a loop.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_qac_errors.h"
#include "pump/import/imp_context_internal.h"
#include "pump/import/imp_exec_internal.h"
#include "pump/import/imp_rows_internal.h"
#include "pump/import/imp_security_internal.h"
#include "pump/import/imp_statement_internal.h"
#include "pump/import/imp_stream_internal.h"

namespace {

// Aborts in any build, unlike assert, which NDEBUG removes, so a broken expectation is recorded as
// a crash. Malformed input goes the other way, through a -1 return with the error left set.
void check(bool ok)
{
    if (!ok) {
        abort();
    }
}

// Reads one dump from summary to end of file over a borrowed stream. Methods return 0, or -1 once
// a read or statement check has failed, and the caller stops there, since the position within the
// record is then no longer known.
struct Walk {
    ImpStream* s;
    // All zero until a size index record fills it, so a skip before that record works with zeros.
    CodInt64 sizes[DUMP_SIZE_INDEX_ENTRIES] = {};
    // All ones, so that the increment ahead of the first object wraps to 0 and objects are
    // numbered from 0.
    CodUint32 objectId = 0xFFFFFFFFu;
    CodInt64 objectOffset = 0;
    CodInt64 last = 0;
    CodUint16 charset = 0;

    // Bytes handed out by the stream must lie in the filled part of its buffer, not merely in its
    // allocation: with dataSize 100, a pointer to buf + 90 may cover at most 10 bytes.
    void inBuffer(const void* p, CodUint64 n) const
    {
        auto* b = static_cast<const CodUint8*>(p);
        check(b >= s->buf && b + n <= s->buf + s->dataSize);
        check(s->bufOffset <= s->dataSize && s->dataSize <= s->bufSize);
    }
    CodResult str(CodText* out = nullptr)
    {
        CodText t{};
        if (impReadString2(s, &t) != 0) {
            return -1;
        }
        // The terminator is counted too, and the ull suffix makes the sum 64-bit, so a length of
        // 0xFFFFFFFF cannot wrap to 0. This has to come before the next line, which reads
        // t.str[t.len].
        inBuffer(t.str, t.len + 1ull);
        // With no zero byte inside, the stored length and strlen agree, so code using either one
        // sees the same text.
        check(t.str[t.len] == '\0' && std::memchr(t.str, 0, t.len) == nullptr);
        if (out != nullptr) {
            *out = t;
        }
        return 0;
    }
    // Needs charset, which run() takes from the summary before it reads any record.
    CodResult text(ImpStmtKind kind)
    {
        CodText t{};
        return str(&t) != 0 ? -1 : impCheckStatement(kind, t.str, t.len, charset);
    }
    CodResult stmt(ImpStmtKind kind) { return impReadUint8Specified(s, DUMP_TAG_STATEMENT) != 0 ? -1 : text(kind); }
    // An absent part is a success: without the tag, found is false and the result is 0.
    CodResult optional(CodUint8 tag)
    {
        CodBool found = COD_FALSE;
        if (impTryReadUint8Specified(s, tag, &found) != 0) {
            return -1;
        }
        return found ? str() : 0;
    }
    // Takes zero or more tagged statements; found starts true just to enter the loop, and the
    // first byte that is not a statement tag ends it.
    CodResult trailing(ImpStmtKind kind)
    {
        for (CodBool found = COD_TRUE; found;) {
            if (impTryReadUint8Specified(s, DUMP_TAG_STATEMENT, &found) != 0 || (found && text(kind) != 0)) {
                return -1;
            }
        }
        return 0;
    }
    CodResult strs(int n)
    {
        for (int i = 0; i < n; ++i) {
            if (str() != 0) {
                return -1;
            }
        }
        return 0;
    }
    CodResult lob(CodUint64 len)
    {
        // The length comes from the input and may exceed the buffer, so it is read in pieces:
        // IMP_STREAM_BUF_SIZE + 10 bytes become one full piece and one of 10. The cast loses
        // nothing, as it is reached only for lengths that fit the buffer.
        while (len > 0) {
            CodUint32 piece = len > IMP_STREAM_BUF_SIZE ? IMP_STREAM_BUF_SIZE : static_cast<CodUint32>(len);
            CodUint8* p = nullptr;
            if (impReadData(s, piece, &p) != 0) {
                return -1;
            }
            inBuffer(p, piece);
            len -= piece;
        }
        return 0;
    }
    CodResult rows()
    {
        // Static to keep a large array off the stack; entries past count may be left over from an
        // earlier table.
        static ImpBindingColumn columns[IMP_MAX_COLUMNS];
        CodUint16 count = 0;
        if (impReadColumnList(s, &count, columns) != 0) {
            return -1;
        }
        CodUint64 bufSize = IMP_BIND_BUF_UNIT;
        CodUint32 batch = impBatchSize(columns, count, &bufSize);
        // No rows are bound here; the batch size is computed just to test its limits on column
        // lists taken from the input.
        check(batch >= 1 && batch <= IMP_MAX_BATCH_ROWS && bufSize % IMP_BIND_BUF_UNIT == 0);
        for (;;) {
            for (CodUint16 col = 0; col < count; ++col) {
                CodBytes b{};
                CodBool isEnd = COD_FALSE;
                if (impReadColumn(s, &b, &isEnd) != 0) {
                    return -1;
                }
                if (isEnd) {
                    // The end marker is valid only where a new row would start. With three
                    // columns, a marker in place of the second or third value is a format error.
                    if (col == 0) {
                        return 0;
                    }
                    COD_RAISE(ERR_QAC_INVALID_PUMP_FILE_FORMAT, "invalid file format, %s",
                              "number of column is mismatched");
                    return -1;
                }
                if (b.reserved == DUMP_VALUE_LOB) {
                    CodUint64 len = b.size;
                    // A size equal to the escape value means that the real length follows as 64
                    // bits. The content must then be consumed, or the next column would be read
                    // from the middle of it.
                    if (b.size == DUMP_LOB_LEN_ESCAPE && impReadUint64(s, &len) != 0) {
                        return -1;
                    }
                    if (lob(len) != 0) {
                        return -1;
                    }
                } else if (b.data != nullptr) {
                    inBuffer(b.data, b.size);
                } else {
                    // A column without data must carry the escape size; a null pointer with any
                    // other size, 0 included, aborts.
                    check(b.size == DUMP_COLUMN_SIZE_ESCAPE);
                }
            }
        }
    }
    CodResult table()
    {
        CodUint8 partitioned = 0;
        CodUint8 sharded = 0;
        if (strs(2) != 0 || impReadUint8(s, &partitioned) != 0 || impReadUint8(s, &sharded) != 0) {
            return -1;
        }
        for (CodBool found = COD_TRUE; found;) {
            CodUint32 mode = 0;
            if (impTryReadUint8Specified(s, DUMP_TAG_TYPE_ITEM, &found) != 0 ||
                (found && (impReadUint32(s, &mode) != 0 || str() != 0 || stmt(IMP_STMT_TYPE) != 0))) {
                return -1;
            }
        }
        // The || chain fixes the reading order as well as the error handling, so its terms cannot
        // be reordered. The two flags read earlier decide whether a distribution or partition part
        // is looked for at all.
        if (stmt(IMP_STMT_TABLE) != 0 || optional(DUMP_TAG_LOB_STORAGE) != 0 ||
            (sharded != 0 && optional(DUMP_TAG_DISTRIBUTION) != 0) ||
            (partitioned != 0 && optional(DUMP_TAG_PARTITION) != 0) || trailing(IMP_STMT_RECORD_LEVEL) != 0 ||
            impReadUint8Specified(s, DUMP_TAG_ROWS) != 0) {
            return -1;
        }
        CodBool hasRows = COD_FALSE;
        if (impTryReadUint8Specified(s, DUMP_TAG_COLUMNS, &hasRows) != 0) {
            return -1;
        }
        // A table without a column list is complete here and has no rows to read.
        return hasRows ? rows() : 0;
    }
    // The import decides to skip after reading some of a body: the entry must still lead forward.
    CodResult body(CodUint8 tag)
    {
        switch (tag) {
            case DUMP_TAG_TABLE:
                return table();
            case DUMP_TAG_INDEX: {
                CodUint8 partitioned = 0;
                CodUint8 sharded = 0;
                if (strs(2) != 0 || impReadUint8(s, &partitioned) != 0 || impReadUint8(s, &sharded) != 0 ||
                    stmt(IMP_STMT_INDEX) != 0) {
                    return -1;
                }
                return partitioned != 0 ? optional(DUMP_TAG_PARTITION) : 0;
            }
            case DUMP_TAG_CONSTRAINT:
                return strs(2) != 0 ? -1 : stmt(IMP_STMT_ALTER_TABLE);
            case DUMP_TAG_TRIGGER:
                return strs(2) != 0 || stmt(IMP_STMT_TRIGGER) != 0 ? -1 : stmt(IMP_STMT_ALTER_TRIGGER);
            case DUMP_TAG_VIEW_SEQ_SYN:
                return stmt(IMP_STMT_VIEW_SEQ_SYN) != 0 ? -1 : trailing(IMP_STMT_RECORD_LEVEL);
            case DUMP_TAG_USER:
                return strs(2) != 0 ? -1 : stmt(IMP_STMT_USER);
            case DUMP_TAG_ROLE:
                return str() != 0 ? -1 : stmt(IMP_STMT_ROLE);
            case DUMP_TAG_TABLE_PRIV:
                return strs(4) != 0 ? -1 : stmt(IMP_STMT_GRANT);
            case DUMP_TAG_OBJECT_PRIV:
                return strs(2) != 0 ? -1 : stmt(IMP_STMT_GRANT);
            case DUMP_TAG_OUTLINE:
                return impReadUint8Specified(s, DUMP_TAG_OWNER) != 0 || str() != 0 ? -1 : trailing(IMP_STMT_OUTLINE);
            case DUMP_TAG_TYPE_SYNONYM: {
                CodUint32 mode = 0;
                return impReadUint32(s, &mode) != 0 ? -1 : stmt(IMP_STMT_PUBLIC_SYNONYM);
            }
            case DUMP_TAG_ACCESS_CONSTRAINT: {
                CodUint8 flag = 0;
                return strs(3) != 0 || impReadUint8(s, &flag) != 0 ? -1 : stmt(IMP_STMT_ACCESS_CONSTRAINT);
            }
            case DUMP_TAG_LBAC_TABLE_POLICY:
                return str() != 0 ? -1 : stmt(IMP_STMT_LBAC_CALL);
            case DUMP_TAG_STATEMENT:
                // The tag was already consumed by run(), hence text() and not stmt(), which would
                // expect a second one.
                return text(IMP_STMT_RECORD_LEVEL);
            case DUMP_TAG_OWNER: {
                // Owners whose name starts with an odd byte are not imported: their part is passed over.
                CodText owner{};
                if (str(&owner) != 0) {
                    return -1;
                }
                // 'A' (0x41) is odd and passed over, 'B' (0x42) is walked, and so is an empty
                // name. objectId goes by address so that the call can move the object count on.
                return owner.len > 0 && (owner.str[0] & 1) != 0 ? ignoreCurrentOwner(s, sizes, &objectId) : 0;
            }
            case DUMP_TAG_TABLESPACES:
                return str();
            case DUMP_TAG_SIZE_INDEX: {
                CodUint8* p = nullptr;
                if (impReadData(s, DUMP_SIZE_INDEX_BYTES, &p) != 0) {
                    return -1;
                }
                inBuffer(p, DUMP_SIZE_INDEX_BYTES);
                // Copied out because p points into the stream's buffer, which later reads reuse.
                std::memcpy(sizes, p, DUMP_SIZE_INDEX_BYTES);
                // Numbering restarts with each index, so the next object is number 0 again.
                objectId = 0xFFFFFFFFu;
                return 0;
            }
            case DUMP_TAG_SYS_PRIV:
            case DUMP_TAG_ROLE_GRANT:
                return stmt(IMP_STMT_GRANT);
            case DUMP_TAG_AUDIT_POLICY:
                return stmt(IMP_STMT_AUDIT_POLICY);
            case DUMP_TAG_STORED_OBJECT:
                return stmt(IMP_STMT_STORED_OBJECT);
            case DUMP_TAG_SQL_MAP:
                return stmt(IMP_STMT_SQL_MAP);
            case DUMP_TAG_PROFILE:
                return stmt(IMP_STMT_PROFILE);
            case DUMP_TAG_ALTER_SYS_USER:
                return stmt(IMP_STMT_ALTER_USER);
            case DUMP_TAG_DBLINK:
                return stmt(IMP_STMT_DBLINK);
            case DUMP_TAG_LBAC_CALL:
                return stmt(IMP_STMT_LBAC_CALL);
            default:
                // Raises the same code as the reader's format errors, the one code the caller
                // accepts after this walk.
                COD_RAISE(ERR_QAC_INVALID_PUMP_FILE_FORMAT, "invalid file format, %s", "unknown section tag");
                return -1;
        }
    }
    CodResult run()
    {
        ExpSummary summary{};
        if (impReadSummary(s, &summary) != 0) {
            return -1;
        }
        charset = summary.charset;
        for (;;) {
            CodUint8 tag = 0;
            CodBool isEof = COD_FALSE;
            if (impTryReadUint8(s, &tag, &isEof) != 0) {
                return -1;
            }
            // End of file in place of a tag is the normal end of a dump.
            if (isEof) {
                return 0;
            }
            // Every record moves the read position forward.
            check(impStreamPosition(s) > last);
            if (!dumpTagIsObject(tag)) {
                if (body(tag) != 0) {
                    return -1;
                }
            } else {
                // Number and offset are set before the body is touched; the offset is that of the
                // first byte after the tag.
                objectId++;
                objectOffset = impStreamPosition(s);
                // Objects 0, 2, 4 are read in full and 1, 3, 5 skipped, so both paths alternate
                // within one dump. A table has its first string read before the skip, while
                // objectOffset still marks the start of the body.
                if ((objectId & 1u) == 1u) {
                    if ((tag == DUMP_TAG_TABLE && str() != 0) || impSkipObject(s, sizes, objectId, objectOffset) != 0) {
                        return -1;
                    }
                } else if (body(tag) != 0) {
                    return -1;
                }
            }
            // Taken after the body, so the next tag must end beyond this point: if a record ends
            // at 120, the position after the next tag is at least 121.
            last = impStreamPosition(s);
        }
    }
};

// The import's own walk with the SQL-file callbacks, the script going to a memory file.
void walkAsImport(ImpStream* stream, CodInt32 scriptFd)
{
    static std::vector<CodChar> sqlBuf(IMP_SQL_BUF_SIZE);
    ImpContext ctx{};
    // The import works on a copy of the stream state, which is written back at the end so that the
    // caller closes the stream as the import left it.
    ctx.stream = *stream;
    ctx.sqlBuf = sqlBuf.data();
    ctx.objectId = 0xFFFFFFFFu;
    ctx.mode = IMP_MODE_SQL;
    ctx.callback = &gSQLModeCallBack;
    ctx.impSqlModeCtx.isSqlMode = COD_TRUE;
    // Matches the script file, which the caller has just cut to length 0.
    ctx.impSqlModeCtx.sqlModeOffset = 0;
    ctx.impSqlModeCtx.hd = scriptFd;
    CodResult rc = impReadSummary(&ctx.stream, &ctx.summary) != 0 ? -1 : importFile(&ctx);
    // Fetched before codCleanError() below, which would wipe it.
    CodError code = codGetErrorCode();
    // Names holding a double quote are refused (3) rather than quoted into the script.
    check(rc == 0 || code == static_cast<CodError>(ERR_QAC_INVALID_PUMP_FILE_FORMAT) ||
          code == static_cast<CodError>(ERR_CMM_COPY_DATA) || code == static_cast<CodError>(ERR_CMM_MEMORY_OVERFLOW) ||
          code == static_cast<CodError>(ERR_CMM_INVALID_PARAMETER));
    codCleanError();
    *stream = ctx.stream;
}

}  // namespace

// Runs the two walks over the same bytes, reopening the stream in between so that the second
// starts from the beginning. The descriptors, path and stream are made on the first call and kept
// for later inputs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int fd = -1;
    static int scriptFd = -1;
    static std::string path;
    static ImpStream stream{};
    if (fd < 0) {
        fd = memfd_create("pump_dump_fuzz", 0);
        scriptFd = memfd_create("pump_dump_fuzz_sql", 0);
        // The stream is opened by path, and this one names the memory file through its descriptor,
        // for example /proc/self/fd/3.
        path = "/proc/self/fd/" + std::to_string(fd);
        check(impCreateStream(&stream) == 0);
    }
    // Truncating first matters: a 40-byte input after a 100-byte one would otherwise keep 60 old
    // bytes at its end. A failure here says nothing about the input, so it is dropped without an
    // abort.
    if (ftruncate(fd, 0) != 0 || ftruncate(scriptFd, 0) != 0 ||
        pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
        return 0;
    }
    check(impOpenStream(&stream, path.c_str()) == 0);
    // A new Walk for each input, so no sizes, object number or charset carry over from the last
    // one.
    Walk walk{&stream};
    CodResult rc = walk.run();
    check(rc == 0 || codGetErrorCode() == static_cast<CodError>(ERR_QAC_INVALID_PUMP_FILE_FORMAT));
    // Clears the error so that the code checked after the second walk is its own.
    codCleanError();
    impCloseStream(&stream);

    check(impOpenStream(&stream, path.c_str()) == 0);
    walkAsImport(&stream, scriptFd);
    impCloseStream(&stream);
    return 0;
}
