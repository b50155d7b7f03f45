/*
 * ldr_reader.cpp
 *    A reader's conversion context.
 */
#include "ldr_reader.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <mutex>

#include "adr/oxi_log.h"
#include "algorithm/oxi_algorithm.h"
#include "error/oxi_cmm_errors.h"
#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "qac_batch_internal.h"
#include "string/oxi_string.h"
#include "ldr_lob.h"
#include "ldr_logger.h"
#include "ldr_part.h"
#include "ldr_row.h"
#include "ldr_split_loop.h"
#include "ldr_stat.h"
#include "utils/oxi_date_fmt.h"
#include "utils/oxi_timer.h"
#include "variant/var_defs.h"

// Returns -1 only when the environment's stack cannot be set up; a date model that does not split
// is not a failure. Both the reader's own environment and the one used to locate partitions are
// built here, which is why the data character set is optional: initLocatePart passes COD_FALSE and
// then sets the template's character set itself.
CodResult ldrInitVarEnv(VariantEnv* varEnv, MemAllocator* ma, const LdrExecCtx* execCtx, CodBool useDataCharset)
{
    if (ldrInitVarEnvStack(varEnv, ma) != 0) {
        return -1;
    }
    const LdrLoadAttr* attr = &execCtx->attr;
    varEnv->dateFormat = attr->dateFormat;
    varEnv->shortTimeFormat = attr->timeFormat;
    varEnv->timestampFormat = attr->timestampFormat;
    varEnv->timestampTzFormat = attr->timestampTzFormat;
    // The date model split into its elements once, not at every field it reads; a model the split
    // cannot take (a quoted literal) is read from its text each time.
    DateTimeElmtInfo* rows = &varEnv->dateElmtInfo;
    CodUint8 count = 0;
    // The limit passed is one below DATE_ELMT_INFO_MAX, which keeps an entry for the
    // DATE_ELEMENT_ROW_NONE terminator written at index count.
    if (varEnv->dateFormat.len > 0 &&
        codDateTimeConstFmtFetch(&varEnv->dateFormat, rows->arrayElmtId, &count, DATE_ELMT_INFO_MAX - 1) == 0) {
        rows->elmtCount = count;
        rows->arrayElmtId[count] = DATE_ELEMENT_ROW_NONE;
    } else {
        // A failed split leaves an error behind; left in place, it could later be logged as the
        // reason of an unrelated line.
        codCleanError();
        rows->elmtCount = 0;
        rows->arrayElmtId[0] = DATE_ELEMENT_ROW_NONE;
    }
    {
        // Readers start together: the C library's zone state is read by one at a time.
        static std::mutex zoneLock;
        std::lock_guard<std::mutex> hold(zoneLock);
        varEnv->sessionTzBias = codGetTimeZoneBias();
    }
    if (useDataCharset) {
        varEnv->charset = attr->dataCharset;
    }
    // Empty texts convert by the rules of the dialect the setting stands for.
    varEnv->compatMode = static_cast<CodUint8>(attr->emptyStringAsNull ? COMPAT_MODE_ZORVEL : COMPAT_MODE_MYSQL);
    return 0;
}

// Records the calling thread's error as the reason of the whole load's abort. The first failure
// wins: later callers find the flag set and leave the record alone, but their own error is cleared
// as well. exitReader calls this while it holds the reader context's lock, so code that holds
// pxInfo->lock must not go on to take that one.
void ldrRaiseAbort(ZorLdrPxInfo* pxInfo)
{
    spinLock(&pxInfo->lock, 0);
    if (!pxInfo->isAborted.load(std::memory_order_relaxed)) {
        pxInfo->errorCode = codGetErrorCode();
        memset(pxInfo->errMsg, 0, sizeof(pxInfo->errMsg));
        const CodChar* msg = codGetLastErrorMsg();
        if (msg != nullptr) {
            // The buffer was zeroed above and one byte is held back, so a message cut at the limit
            // still ends in a null byte.
            strncpy(pxInfo->errMsg, msg, sizeof(pxInfo->errMsg) - 1);
        }
        // Released after the record is written: a thread that sees the flag reads a whole message.
        pxInfo->isAborted.store(true, std::memory_order_release);
    }
    spinUnlock(&pxInfo->lock);
    codCleanError();
}

namespace {

// The smallest input block, 8 MiB; see ldrReaderBlockSize.
const CodUint32 kMinBlockSize = 8388608;
const CodUint32 kLocateWorkSize = 8000;
// These three belong together: 64 groups of 64 fields give the 4096 of kMaxFields. Change one and
// the locator built in initCsv no longer matches its arrays.
const CodUint32 kFieldGroups = 64;
const CodUint32 kFieldsPerGroup = 64;
const CodUint32 kMaxFields = 4096;
const CodUint32 kErrorTextMax = 511;
const CodUint32 kFileNameMax = 1023;

CodResult allocNamed(MemAllocator* ma, CodUint32 size, CodPointer* out, const CodChar* name)
{
    return ldrMemAlloc0(ma, size, out, name);
}

// Zeroed memory is not a valid start for a statistic: its second field has to begin at the largest
// 64-bit value, so each new one must pass through here before a sample is added.
void initStat(OxiCommStat* stat, CodUint32 count)
{
    for (CodUint32 i = 0; i < count; i++) {
        stat[i] = OxiCommStat{0, ~0ull, 0, 0};
    }
}

// The line the cursor has just passed: its file offset and length.
void currentLine(const CsvCursor* cursor, CodUint64* offset, CodUint32* length)
{
    *offset = csvGetCurLineOffset(cursor);
    *length = cursor->buffer.offset - cursor->curLineStart;
}

// The result is never null, so callers can pass it straight to a %s format.
const CodChar* fileNameOf(const CsvCtrl* ctrl)
{
    return ctrl != nullptr && ctrl->fileCtrl.orgName != nullptr ? ctrl->fileCtrl.orgName : "";
}

// A bad or discarded line: counted, logged with its reason and copied to its file unless the
// limit of its type is reached; -1 ends the reader (the bad-line limit), the discard limit only
// abandons the rest of the line's file.
CodResult handleLine(ZorLdrReader* reader, CsvCursor* cursor, LdrLineType type)
{
    ZorLdr* loader = reader->loader;
    ldrCounterAdd(type == LDR_LINE_BAD ? &reader->rowCount.bad : &reader->rowCount.discard, 1);
    // A silent load only counts the line: nothing is logged or copied, and the line limit is not
    // checked here. The error is still cleared so that the next line starts without one.
    if (loader->execCtx.attr.isSilent) {
        codCleanError();
        return 0;
    }
    CodUint64 offset = 0;
    CodUint32 length = 0;
    currentLine(cursor, &offset, &length);
    CodChar reason[LDR_MSG_BUF_SIZE];
    // The reason is copied out before the error is cleared, because the logging below needs it
    // afterwards. A discarded line normally has no error set, so its reason is an empty text.
    snprintf(reason, sizeof(reason), "%s", codGetLastErrorMsg() != nullptr ? codGetLastErrorMsg() : "");
    codCleanError();
    // Offsets are reported from 1: a line that starts at byte 0 of its file is logged with offset
    // 1. The copy of the line below uses the offset counted from 0.
    if (zorLdrLogErrorMsg(loader, reader->msgBuf, cursor->ctrl, offset + 1, type, reason) != 0) {
        return -1;
    }
    if (zorLdrCheckLineLimit(loader, cursor->ctrl, type) == 0) {
        return zorLdrLogLineFromFile(loader, cursor->ctrl, reader->msgBuf, LDR_MSG_BUF_SIZE, offset, length, type);
    }
    if (type == LDR_LINE_BAD) {
        // The line that trips the limit is kept like the ones before it, so that every line read
        // is in the table, the bad file or the discard file and the bad file agrees with the count.
        if (zorLdrLogLineFromFile(loader, cursor->ctrl, reader->msgBuf, LDR_MSG_BUF_SIZE, offset, length, type) != 0) {
            return -1;
        }
        COD_LOG(COD_LOG_LEVEL_ERROR, ERR_OXL_SQLLDR_CLI_EXCEED_ERROR_LIMIT, "[READER %lu] %s rows number exceed limit",
                static_cast<unsigned long>(codSimpleThreadId()), "bad");
        // The line's own error was cleared above, so the limit error is raised anew; exitReader
        // then passes it to ldrRaiseAbort as the reason of the load's abort.
        COD_RAISE(ERR_OXL_SQLLDR_CLI_EXCEED_ERROR_LIMIT, "%s rows number exceed limit", "bad");
        return -1;
    }
    ZorLdrPxInfo* px = &loader->pxInfo;
    spinLock(&px->lock, SPINLOCK_TAB_QUEUE);
    // The flag sits in the file's control block, which readers working on other slices of the same
    // file share. ldrNextLine checks it before each fetch and drops what is left of the current
    // block.
    __atomic_store_n(&cursor->ctrl->isAborted, COD_TRUE, __ATOMIC_RELEASE);
    spinUnlock(&px->lock);
    CodChar name[kFileNameMax + 1];
    snprintf(name, sizeof(name), "%s", fileNameOf(cursor->ctrl));
    return loader->logger != nullptr ? zorLdrLogDiscardLimit(loader->logger, name) : 0;
}

// The partition of a decoded row in a batch load of a partitioned table.
CodResult locatePart(ZorLdrReader* reader, LdrPartRoute* route)
{
    CodUint64 part = 0;
    CodUint64 subPart = 0;
    QacBatchLocatePartCtx* locate = reader->locatePartCtx;
    // A row that fits no partition fails here, and placeRow then treats it as a bad line; the load
    // goes on.
    if (qacBatchLocatePart(locate, reader->meta->rowValue, &part, &subPart) != 0) {
        guardErrorCode();
        return -1;
    }
    QacBatchPartCtx* parts = locate->partCtx;
    CodUint64 target = part;
    CodUint64 targets = parts->partCnt;
    // With subpartitions the target is the subpartition's number across the whole table, while
    // partNum holds its position within its partition. With part 2, subPartStart[2] = 8 and
    // subPart 9, target is 9 and partNum is (2 << 32) + 1.
    if (parts->childPart != nullptr && parts->subPartStart != nullptr) {
        target = subPart;
        targets = parts->childPart->partCnt;
        route->partNum = (part << 32) + (subPart - parts->subPartStart[part]);
    } else {
        // The low half set to all ones marks a partition without subpartitions; a position of 0
        // would read as the first subpartition.
        route->partNum = (part << 32) + 0xFFFFFFFFull;
    }
    // A slot's rows all go over its node's connection: rows of one partition bound for
    // different data nodes must never share a slot, so the target is the (node, partition) pair.
    route->partId = static_cast<CodUint32>(route->nodeId * targets + target);
    return 0;
}

// True when the shared reader context holds a partition template that initLocatePart can copy. The
// pointers are tested in order, each before it is followed.
bool isBatchPartLoad(const ZorLdr* loader)
{
    return loader->execCtx.attr.mode == LDR_MODE_BATCH && loader->execCtx.tableInfo.isPartTable &&
           loader->pxInfo.readerCtx != nullptr && loader->pxInfo.readerCtx->locatePartCtx != nullptr &&
           loader->pxInfo.readerCtx->locatePartCtx->partCtx != nullptr;
}

// Gives the reader its own copy of the shared locate context. The copy still points to the same
// partition description, but the environment, work buffer and conversion context are private,
// since readers locate rows at the same time. reader->iconvCtx must be set before this runs, as
// its pointer is stored here.
CodResult initLocatePart(ZorLdrReader* reader)
{
    ZorLdr* loader = reader->loader;
    MemAllocator* ma = &reader->chunkMa;
    CodPointer ctx = nullptr;
    CodPointer work = nullptr;
    if (allocNamed(ma, sizeof(QacBatchLocatePartCtx), &ctx, "reader locate part ctx") != 0 ||
        allocNamed(ma, kLocateWorkSize, &work, "locate work buffer") != 0) {
        return -1;
    }
    auto* locate = static_cast<QacBatchLocatePartCtx*>(ctx);
    *locate = *loader->pxInfo.readerCtx->locatePartCtx;
    locate->isDstbPart = loader->execCtx.attr.isDstbPart;
    // The structure copy also brought the template's environment along; it is wiped so that the
    // setup below starts fresh and not from state that belongs to the template.
    locate->varEnv = VariantEnv{};
    if (ldrInitVarEnv(&locate->varEnv, ma, &loader->execCtx, COD_FALSE) != 0) {
        return -1;
    }
    // The template's character set is the server's; the reader's own env keeps it.
    locate->varEnv.charset = loader->pxInfo.readerCtx->locatePartCtx->varEnv.charset;
    locate->workBuffer = work;
    locate->iconvCtx = reader->iconvCtx;
    // Set last: placeRow takes a non-null pointer as the sign that rows must be located by
    // partition.
    reader->locatePartCtx = locate;
    return 0;
}

// Builds the chain that turns file bytes into lines: one block, a CsvReader that fills it and a
// CsvCursor that splits it into fields. Both reach the block through csvCtx, their callback
// context. sliceId must be an id handed out by the slice allocator, not LDR_NO_SLICE; it is the
// first slice read, and ldrCsvCursorAttach moves on to later ones.
CodResult initCsv(ZorLdrReader* reader, CodUint32 sliceId)
{
    ZorLdr* loader = reader->loader;
    MemAllocator* ma = &reader->chunkMa;
    LdrCsvCtx* csv = &reader->csvCtx;
    LdrSliceCtx* slices = &loader->execCtx.sliceCtx;
    csv->sliceCtx = slices;
    csv->bufferSize = ldrReaderBlockSize(loader->execCtx.attr.csvLineSize);
    csv->readSize = 0;
    __atomic_store_n(&csv->processedSize, 0, __ATOMIC_RELAXED);
    CodPointer block = nullptr;
    // Aligning the block to the size of its head means that the data area, which follows the head,
    // is aligned too.
    if (codSysAllocAligned(csv->bufferSize, &block, CSV_BLOCK_HEAD_SIZE) != 0) {
        guardErrorCode();
        return -1;
    }
    // The block does not come from the reader's allocator, so it is stored at once: exitReader
    // frees it through this pointer even when a later step here fails.
    csv->buffer = static_cast<CsvBlockHead*>(block);
    memset(csv->buffer, 0, CSV_BLOCK_HEAD_SIZE);
    CodPointer csvReader = nullptr;
    CodPointer cursor = nullptr;
    CodPointer locator = nullptr;
    CodPointer groups = nullptr;
    if (allocNamed(ma, sizeof(CsvReader), &csvReader, "csv reader") != 0 ||
        allocNamed(ma, sizeof(CsvCursor), &cursor, "csv cursor") != 0 ||
        allocNamed(ma, sizeof(MatColumnLocator), &locator, "cursor locator") != 0 ||
        allocNamed(ma, kFieldGroups * sizeof(CodBytes*), &groups, "cursor locator") != 0) {
        return -1;
    }
    auto* loc = static_cast<MatColumnLocator*>(locator);
    auto** groupArray = static_cast<CodBytes**>(groups);
    for (CodUint32 g = 0; g < kFieldGroups; g++) {
        CodPointer group = nullptr;
        if (allocNamed(ma, kFieldsPerGroup * sizeof(CodBytes), &group, "cursor locator") != 0) {
            return -1;
        }
        groupArray[g] = static_cast<CodBytes*>(group);
    }
    *loc = MatColumnLocator{groupArray, kMaxFields, kMaxFields, kFieldGroups, {0, 0, 0}, {}};
    csv->csvReader = static_cast<CsvReader*>(csvReader);
    csv->csvCursor = static_cast<CsvCursor*>(cursor);
    CsvCursor* cur = csv->csvCursor;
    cur->trimType = loader->execCtx.attr.trimType;
    // The cursor gets the control blocks of all input files, while the CsvReader below is pointed
    // at the one file and chunk of its current slice.
    cur->ctrls = slices->inFileCtrls;
    cur->attachBlock = ldrCsvCursorAttach;
    cur->detachBlock = ldrCsvDetach;
    cur->ctx = csv;
    cur->locator = loc;
    const LoadSlice& slice = slices->slices[sliceId];
    CsvReader* rd = csv->csvReader;
    rd->ctrl = &slices->inFileCtrls[slice.ctrlId];
    rd->chunk = &rd->ctrl->chunks[slice.chunkId];
    rd->sliceId = sliceId;
    rd->attachBlock = ldrCsvReaderAttach;
    rd->detachBlock = ldrCsvDetach;
    rd->ctx = csv;
    if (loader->execCtx.attr.needStat) {
        const CodChar* const names[] = {"reader time statistics", "reader block statistics", "cursor time statistics",
                                        "cursor fetch statistics"};
        // The order of the names above and of the assignments below must agree: 0 and 1 go to the
        // CsvReader, 2 and 3 to the cursor.
        OxiCommStat* s[4] = {};
        for (CodUint32 i = 0; i < 4; i++) {
            CodPointer stat = nullptr;
            if (allocNamed(ma, sizeof(OxiCommStat), &stat, names[i]) != 0) {
                return -1;
            }
            s[i] = static_cast<OxiCommStat*>(stat);
            initStat(s[i], 1);
        }
        rd->needStat = COD_TRUE;
        cur->needStat = COD_TRUE;
        rd->timeStat = s[0];
        rd->blockStat = s[1];
        cur->timeStat = s[2];
        cur->fetchStat = s[3];
    }
    return 0;
}

// Sets up all a reader needs before its first line. Nothing is undone here on failure: exitReader
// runs in any case, frees the block and runs the exit procedures. The conversion context must come
// before initLocatePart, which stores its pointer.
CodResult prepareReader(ZorLdrReader* reader, CodUint32 sliceId)
{
    ZorLdr* loader = reader->loader;
    MemAllocator* ma = &reader->chunkMa;
    const LdrLoadAttr* attr = &loader->execCtx.attr;
    CodPointer msg = nullptr;
    if (ldrInitVarEnv(&reader->varEnv, ma, &loader->execCtx, COD_TRUE) != 0 ||
        allocNamed(ma, LDR_MSG_BUF_SIZE, &msg, "binder msg buf size") != 0) {
        return -1;
    }
    reader->msgBuf = static_cast<CodChar*>(msg);
    if (initCsv(reader, sliceId) != 0) {
        return -1;
    }
    CodPointer iconv = nullptr;
    if (allocNamed(ma, sizeof(QacIconvContext), &iconv, "reader iconv context") != 0) {
        return -1;
    }
    reader->iconvCtx = static_cast<QacIconvContext*>(iconv);
    *reader->iconvCtx = QacIconvContext{attr->dataCharset, attr->serverCharset, nullptr};
    // With equal character sets the handle stays null, and checkTextConverts takes that as nothing
    // to check.
    if (attr->dataCharset != attr->serverCharset) {
        if (codOpenIconvHandle(attr->dataCharset, attr->serverCharset, &reader->iconvCtx->handle) != 0) {
            guardErrorCode();
            return -1;
        }
        // From here on exitReader closes the handle, by way of ldrOnExitProc, however the reader
        // ends.
        if (ldrRegisterExitProc(&reader->exitCtx, ldrCloseIconvHandle, reader->iconvCtx->handle) != 0) {
            // No exit procedure will close it.
            codCloseIconvHandle(reader->iconvCtx->handle);
            // Cleared so that nothing later uses or closes the handle a second time.
            reader->iconvCtx->handle = nullptr;
            return -1;
        }
    }
    if (isBatchPartLoad(loader) && initLocatePart(reader) != 0) {
        return -1;
    }
    return ldrInitRowMeta(ma, &loader->execCtx.tableInfo, attr, &reader->meta);
}

// Text values that the client library could not convert to the server's character set, found here
// in BASIC mode: there one such value fails the whole insert of its batch, and with it the good
// lines beside it. 218 for the first value that does not convert; the conversion is thrown away.
CodResult checkTextConverts(const ZorLdrReader* reader, const ZorLdrMeta* meta, CodUint32 valueCount)
{
    const QacIconvContext* ic = reader->iconvCtx;
    if (ic == nullptr || ic->handle == nullptr) {
        return 0;
    }
    CodChar scratch[4096];
    for (CodUint32 i = 0; i < valueCount; i++) {
        const Variant* v = &meta->rowValue[i];
        // Only non-null VARCHAR values are tried; a value of another type is passed over
        // unchecked.
        if (v->isNull || v->type != DTYPE_VARCHAR) {
            continue;
        }
        // A separate view of the text: the conversion moves rest forward piece by piece, while the
        // row's own value keeps its start and length for the copy into the slot.
        CodText rest = {v->vText.str, v->vText.len, 0};
        while (rest.len > 0) {
            CodUint32 written = 0;
            CodUint32 before = rest.len;
            if (codTextStreamConvertWithIconv(&rest, ic->dstCharset, scratch, sizeof(scratch), &written,
                                              ic->srcCharset, ic->handle) != 0) {
                guardErrorCode();
                return -1;
            }
            // A call that succeeds but consumes nothing would repeat forever, so it counts as text
            // that cannot be converted.
            if (rest.len == before) {
                COD_RAISE(ERR_CMM_CONVERT_STRING, "string conversion failed");
                return -1;
            }
        }
    }
    return 0;
}

// One decoded line into its slot; -1 ends the reader, a bad line is handled here.
CodResult placeRow(ZorLdrReader* reader, CsvCursor* cursor, const LdrPartModeCallback* mode)
{
    ZorLdr* loader = reader->loader;
    LdrExecCtx* exec = &loader->execCtx;
    ZorLdrMeta* meta = reader->meta;
    LdrReaderStat* stat = reader->stat;
    // Counted before the outcome is known, so the read count includes lines that turn out bad or
    // discarded.
    ldrCounterAdd(&reader->rowCount.read, 1);
    // Starts as true and has to be cleared while the row is decoded; a row that leaves it set is
    // discarded below.
    meta->isRowNull = COD_TRUE;
    meta->rowSize = 0;
    CodUint32 nodeId = 0;
    CodDate start = stat != nullptr ? ldrClockNow() : 0;
    CodResult decoded = exec->callback.ldrSetOneRow(loader->instance.dstbInfo, &exec->tableInfo, cursor, meta,
                                                    &nodeId, reader);
    if (stat != nullptr) {
        ldrStatAddSince(&stat->decodeRow, start);
    }
    if (decoded != 0) {
        return handleLine(reader, cursor, LDR_LINE_BAD);
    }
    if (meta->isRowNull) {
        return handleLine(reader, cursor, LDR_LINE_DISCARD);
    }
    if (exec->attr.mode == LDR_MODE_BASIC && checkTextConverts(reader, meta, exec->tableInfo.bindParamCnt) != 0) {
        return handleLine(reader, cursor, LDR_LINE_BAD);
    }
    // Without partitions the target is the data node itself, so all rows for one node share a
    // target, and partNum is all ones. locatePart overwrites partId and partNum, but reads nodeId
    // from here.
    LdrPartRoute route{nodeId, nodeId, 0xFFFFFFFFFFFFFFFFull};
    if (reader->locatePartCtx != nullptr) {
        start = stat != nullptr ? ldrClockNow() : 0;
        CodResult located = locatePart(reader, &route);
        if (stat != nullptr) {
            ldrStatAddSince(&stat->locatePart, start);
        }
        if (located != 0) {
            return handleLine(reader, cursor, LDR_LINE_BAD);
        }
    }
    ZorLdrPxInfo* px = &loader->pxInfo;
    LdrPartData* slot = nullptr;
    CodUint32 row = 0;
    start = stat != nullptr ? ldrClockNow() : 0;
    // From this point a failure is not the line's fault: it ends the reader and aborts the load,
    // where the failures above only cost one bad line.
    if (mode->allocPartRow(px, &route, reader->id, exec->attr.batchSize, &slot, &row) != 0) {
        return -1;
    }
    if (stat != nullptr) {
        ldrStatAddSince(&stat->waitPart, start);
        // The clock restarts so that time spent getting a slot is not also charged to the row's
        // conversion.
        start = ldrClockNow();
    }
    if (mode->attachPartMem(meta, &exec->tableInfo, cursor, slot, row) != 0) {
        // The slot now counts a row that was never copied whole: it must not reach a sender,
        // which could insert it before the abort this failure raises is seen.
        return -1;
    }
    if (stat != nullptr) {
        ldrStatAddSince(&stat->convertRow, start);
    }
    // Comes after the copy, as this call may hand the slot to a sender; the row has to be complete
    // by then.
    mode->checkDispatch(px->senderCtx, slot, stat, &exec->attr);
    return 0;
}

CodResult readLines(ZorLdrReader* reader)
{
    ZorLdr* loader = reader->loader;
    ZorLdrPxInfo* px = &loader->pxInfo;
    CsvCursor* cursor = reader->csvCtx.csvCursor;
    const LdrPartModeCallback* mode = px->isDedicatedPart ? &gDedicatedPartCallback : &gContendPartCallback;
    for (;;) {
        CodBool bad = COD_FALSE;
        CodResult next = ldrNextLine(reader, cursor, &bad);
        if (next != 0) {
            // A positive value covers the end of input, a closed thread and an abort raised
            // elsewhere. All three end the reader without an error, so a reader stopped by
            // another's failure does not report one of its own.
            return next > 0 ? 0 : -1;
        }
        if (bad) {
            // Such a line failed while being split into fields and does not reach placeRow, which
            // counts the others, so it is counted here.
            ldrCounterAdd(&reader->rowCount.read, 1);
            if (handleLine(reader, cursor, LDR_LINE_BAD) != 0) {
                return -1;
            }
            continue;
        }
        if (placeRow(reader, cursor, mode) != 0) {
            return -1;
        }
    }
}

// The last reader: rows left in FILLED slots go to the senders.
void pushFilledSlots(ZorLdrPxInfo* px, LdrReaderStat* stat)
{
    if (px->partData == nullptr || px->senderCtx == nullptr) {
        return;
    }
    for (CodUint32 i = 0; i < px->totalSlotCount; i++) {
        LdrPartData* slot = &px->partData[i];
        // The caller holds the reader context's lock and is the last one running, so no other
        // reader can still be adding rows to a slot found FILLED.
        if (slot->status.load(std::memory_order_acquire) == LDR_PART_FILLED) {
            ldrDispatchPartData(px->senderCtx, slot, stat);
        }
    }
}

// Runs once for each reader thread, also for one that failed early or found no slice. The last
// reader to leave finishes the shared work: it dispatches part-filled slots, collects the LOB
// files and closes the split files.
void exitReader(ZorLdrReader* reader, CodResult result, CodDate startTime)
{
    ZorLdr* loader = reader->loader;
    ZorLdrPxInfo* px = &loader->pxInfo;
    // Comes before the check for the last reader, so that a failing last reader sees its own abort
    // and does not push its leftover rows.
    if (result != 0) {
        ldrRaiseAbort(px);
    }
    LdrReaderCtx* ctx = px->readerCtx;
    // The lock is held from the test of runningCount to its decrement. Otherwise two readers
    // leaving together could both see 2, and neither would do the final work.
    spinLock(&ctx->lock, SPINLOCK_TAB_QUEUE);
    if (ctx->runningCount.load(std::memory_order_relaxed) == 1 && !ldrIsAborted(px)) {
        pushFilledSlots(px, reader->stat);
        if (ldrCollectLobFiles(ctx) != 0) {
            ldrRaiseAbort(px);
        }
    }
    // The split files are whole only once the last reader has flushed them.
    if (ctx->runningCount.load(std::memory_order_relaxed) == 1 && loader->splitCtx != nullptr &&
        ldrCloseSplitFiles(loader->splitCtx) != 0) {
        ldrRaiseAbort(px);
    }
    CodUint32 left = ctx->runningCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    spinUnlock(&ctx->lock);
    if (left == 0) {
        // Set after the leftover slots have been dispatched, with release order: a thread that
        // reads the flag with acquire order also sees that work.
        ctx->allExited.store(true, std::memory_order_release);
    }
    ldrOnExitProc(&reader->exitCtx, result);
    if (reader->csvCtx.buffer != nullptr) {
        codSysFree(reader->csvCtx.buffer);
        reader->csvCtx.buffer = nullptr;
    }
    reader->elapsedTime = ldrClockNow() - startTime;
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "[READER %lu] thread finish process and exit",
            static_cast<unsigned long>(codSimpleThreadId()));
}

}  // namespace

// Returns 0 for a line, with bad set if it could not be split, 1 when reading should stop and -1
// on failure. For a bad line the error is left set, as handleLine takes the logged reason from it.
CodResult ldrNextLine(ZorLdrReader* reader, CsvCursor* cursor, CodBool* bad)
{
    if (__atomic_load_n(&reader->thread.closed, __ATOMIC_ACQUIRE) || ldrIsAborted(&reader->loader->pxInfo)) {
        return 1;
    }
    // The file was given up at its discard limit. Moving the offset to the end of the block makes
    // the rest count as consumed, so the next fetch asks for a new block. Without a current block
    // there is nothing to skip.
    if (cursor->curBlock != nullptr && __atomic_load_n(&cursor->ctrl->isAborted, __ATOMIC_ACQUIRE)) {
        cursor->buffer.offset = cursor->buffer.size;
    }
    CodBool end = COD_FALSE;
    *bad = COD_FALSE;
    if (csvFetch(cursor, &end, bad) != 0) {
        if (*bad) {
            return 0;
        }
        // ldrCsvCursorAttach already wraps its read errors with file and offset, under this same
        // code; the test keeps them from being wrapped twice. The line offset is only asked for
        // when the cursor has a block.
        if (codGetErrorCode() != ERR_OXL_SQLLDR2_CLI_INVALID_DATA && cursor->curBlock != nullptr) {
            ldrResetDataError(csvGetCurLineOffset(cursor) + 1, fileNameOf(cursor->ctrl));
        }
        return -1;
    }
    return end ? 1 : 0;
}

// Gives code outside the unnamed namespace access to handleLine; lineType must hold an LdrLineType
// value.
CodResult ldrHandleLine(ZorLdrReader* reader, CsvCursor* cursor, CodUint8 lineType)
{
    return handleLine(reader, cursor, static_cast<LdrLineType>(lineType));
}

// The block has room for two lines of the configured size, but is at least 8 MiB: a line size of 1
// MiB gives 8 MiB, one of 5 MiB gives 10 MiB.
CodUint32 ldrReaderBlockSize(CodUint32 csvLineSize)
{
    CodUint64 twice = static_cast<CodUint64>(csvLineSize) * 2;
    return twice > kMinBlockSize ? static_cast<CodUint32>(twice) : kMinBlockSize;
}

// Sets the allocator function and its data as a pair, because the data's meaning depends on the
// function: one byte per slice for random order, a single next id for sequential order. Both must
// start at zero.
CodResult ldrInitCsvAllocCtx(MemAllocator* ma, LdrSlicePolicy slicePolicy, LdrSliceCtx* sliceCtx)
{
    CodPointer data = nullptr;
    if (slicePolicy == LDR_ALLOC_SLICE_RANDOM) {
        // At least one byte is requested, so an input without slices does not lead to an
        // allocation of size zero.
        if (allocNamed(ma, sliceCtx->sliceCnt > 0 ? sliceCtx->sliceCnt : 1, &data, "slice map") != 0) {
            return -1;
        }
        sliceCtx->allocCtx.allocFunc = ldrAllocSliceRandomly;
    } else {
        if (allocNamed(ma, sizeof(CodUint32), &data, "slice id") != 0) {
            return -1;
        }
        sliceCtx->allocCtx.allocFunc = ldrAllocSliceSequentially;
    }
    sliceCtx->allocCtx.data = data;
    return 0;
}

// Hands out 0 to sliceCnt - 1, each once, then LDR_NO_SLICE on every later call. The counter stops
// at sliceCnt, so repeated calls at the end cannot make it wrap.
CodUint32 ldrAllocSliceSequentially(LdrSliceCtx* sliceCtx)
{
    auto* next = static_cast<CodUint32*>(sliceCtx->allocCtx.data);
    spinLock(&sliceCtx->lock, 0);
    CodUint32 id = LDR_NO_SLICE;
    if (*next < sliceCtx->sliceCnt) {
        id = (*next)++;
    }
    spinUnlock(&sliceCtx->lock);
    return id;
}

// Picks a random start and takes the first free slice from there, wrapping at the end: with 5
// slices and start 3 it tries 3, 4, 0, 1, 2. Marks are not cleared again here, so a full pass
// without a free one means that all are taken.
CodUint32 ldrAllocSliceRandomly(LdrSliceCtx* sliceCtx)
{
    CodUint32 count = sliceCtx->sliceCnt;
    if (count == 0) {
        return LDR_NO_SLICE;
    }
    auto* map = static_cast<CodUint8*>(sliceCtx->allocCtx.data);
    // 64-bit: start plus count passes 2^32 for a start in the upper half of a large count.
    CodUint64 start = codRandUint32() % count;
    for (CodUint64 k = start; k < start + count; k++) {
        auto id = static_cast<CodUint32>(k % count);
        // A cheap look without the lock to skip taken slices. A zero seen here may be out of date,
        // so the mark is tested again under the lock before the slice is claimed.
        if (__atomic_load_n(&map[id], __ATOMIC_RELAXED) != 0) {
            continue;
        }
        spinLock(&sliceCtx->lock, 0);
        bool taken = map[id] == 0;
        if (taken) {
            __atomic_store_n(&map[id], static_cast<CodUint8>(1), __ATOMIC_RELAXED);
        }
        spinUnlock(&sliceCtx->lock);
        if (taken) {
            return id;
        }
    }
    return LDR_NO_SLICE;
}

CodResult ldrCsvReaderAttach(CodPointer ctx, CsvBlockHead** block, CodBool* end)
{
    *block = static_cast<LdrCsvCtx*>(ctx)->buffer;
    *end = COD_FALSE;
    return 0;
}

// Nothing to release: the single block stays with the reader until exitReader frees it.
CodResult ldrCsvDetach(CodPointer, CsvBlockHead*)
{
    return 0;
}

// Refills the reader's one block when the cursor asks for more input. It continues the current
// chunk while bytes are left and otherwise takes slices from the allocator until one has data;
// when none remain it sets end and returns 0. The old contents are overwritten, so nothing may
// still point into the block.
CodResult ldrCsvCursorAttach(CodPointer ctx, CsvBlockHead** block, CodBool* end)
{
    auto* csv = static_cast<LdrCsvCtx*>(ctx);
    CsvReader* rd = csv->csvReader;
    LdrSliceCtx* slices = csv->sliceCtx;
    // The previous block counts as processed only now that the cursor wants another. The first
    // call adds 0, and the last block is added by the call that finds no more slices.
    ldrCounterAdd(&csv->processedSize, csv->readSize);
    csv->readSize = 0;
    const CodUint64 room = csv->bufferSize - CSV_BLOCK_HEAD_SIZE;
    auto wanted = [&]() {
        // Signed, so that an offset at or past the chunk's end gives zero or less, which means
        // nothing is left. The lambda reads rd->chunk afresh at each call and so follows the
        // switch to a new slice below.
        CodInt64 left = rd->chunk->readEnd - rd->chunk->readOffset;
        return left <= 0 ? 0ull : std::min(static_cast<CodUint64>(left), room);
    };
    CodUint64 size = wanted();
    while (size == 0) {
        CodUint32 id = slices->allocCtx.allocFunc(slices);
        if (id == LDR_NO_SLICE) {
            *end = COD_TRUE;
            return 0;
        }
        const LoadSlice& slice = slices->slices[id];
        rd->ctrl = &slices->inFileCtrls[slice.ctrlId];
        rd->chunk = &rd->ctrl->chunks[slice.chunkId];
        rd->sliceId = id;
        size = wanted();
    }
    CodBool aborted = COD_FALSE;
    // Aligned reads of the distributed file system fill up to this much after the head.
    if (csvReadBlock(rd, static_cast<CodUint32>(size), static_cast<CodUint32>(room), &aborted) != 0) {
        // Logged first, since ldrResetDataError replaces the current error and its code.
        const CodChar* msg = codGetLastErrorMsg();
        COD_LOG(COD_LOG_LEVEL_ERROR, codGetErrorCode(), "[READER %lu] error msg: %s, infile: [%s], offset: [%lu]",
                static_cast<unsigned long>(codSimpleThreadId()), msg != nullptr ? msg : "", fileNameOf(rd->ctrl),
                static_cast<unsigned long>(rd->chunk->readOffset));
        ldrResetDataError(static_cast<CodUint64>(rd->chunk->readOffset), fileNameOf(rd->ctrl));
        return -1;
    }
    // Set only after a successful read, so that a failed block is not added to the processed
    // bytes.
    csv->readSize = size;
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "[READER %lu] read %d bytes from file %s",
            static_cast<unsigned long>(codSimpleThreadId()), static_cast<int>(size), fileNameOf(rd->ctrl));
    *block = csv->buffer;
    *end = COD_FALSE;
    return 0;
}

// Replaces the current error with an invalid-data error that names the file and offset and quotes
// the old message, cut to 511 bytes. The old error code is lost.
void ldrResetDataError(CodUint64 fileOffset, const CodChar* fileName)
{
    CodChar cause[kErrorTextMax + 1];
    const CodChar* msg = codGetLastErrorMsg();
    // The text must be copied before the error is cleared, as the new message is built from it.
    snprintf(cause, sizeof(cause), "%s", msg != nullptr ? msg : "");
    codCleanError();
    COD_RAISE(ERR_OXL_SQLLDR2_CLI_INVALID_DATA, "invalid data because %s, offset: %ld, file: %s", cause,
              static_cast<long>(fileOffset), fileName);
}

// Has the form of an exit procedure; the reader's result is ignored because the handle must be
// closed after success and failure alike.
void ldrCloseIconvHandle(CodPointer handle, CodResult)
{
    if (handle != nullptr) {
        codCloseIconvHandle(handle);
    }
}

void ldrReaderThreadProc(CodThread* thread)
{
    auto* reader = static_cast<ZorLdrReader*>(thread->arg);
    ZorLdr* loader = reader->loader;
    CodDate startTime = ldrClockNow();
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "[READER %lu] thread start to process",
            static_cast<unsigned long>(codSimpleThreadId()));
    CodResult result = 0;
    if (loader->execCtx.attr.needStat) {
        CodPointer stat = nullptr;
        result = allocNamed(&reader->chunkMa, sizeof(LdrReaderStat), &stat, "set value stat");
        if (result == 0) {
            reader->stat = static_cast<LdrReaderStat*>(stat);
            // Treats decodeRow as the first of five statistics lying one after another in
            // LdrReaderStat, so that structure must keep them adjacent and the count in step.
            initStat(&reader->stat->decodeRow, 5);
        }
    }
    LdrSliceCtx* slices = &loader->execCtx.sliceCtx;
    // A reader whose statistics could not be allocated takes no slice, which leaves the slice for
    // another reader.
    CodUint32 sliceId = result == 0 ? slices->allocCtx.allocFunc(slices) : LDR_NO_SLICE;
    // With more readers than slices some get none; they skip the setup and leave with result 0.
    if (result == 0 && sliceId != LDR_NO_SLICE) {
        result = prepareReader(reader, sliceId);
        if (result == 0) {
            result = loader->splitCtx != nullptr ? ldrSplitFileLoop(reader) : readLines(reader);
        }
    }
    // Must be reached on every path: a reader that did not count itself out would keep
    // runningCount above zero, and allExited would not be set.
    exitReader(reader, result, startTime);
}
