/*
 * ldr_lob_send.cpp
 *    Outline LOB columns, sender side: each value's byte range streamed from its file into a
 *    temporary LOB in pieces, the locators bound in place of the ranges and freed after the slot.
 */
#include <string.h>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "io/oxi_device.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"
#include "ldr_insert.h"
#include "ldr_lob.h"
#include "ldr_row.h"

namespace {

// Turns the byte ranges in a slot's outline LOB columns into temporary LOBs and binds their
// locators instead. ldrSendMultiLobValues walks the columns, sendLobColumn makes one LOB per
// usable row, and writeLobValue moves the file bytes through the assist's cache. Rows with bad
// character data collect in the assist's error list, and ldrCompactLobErrorRows closes the gaps
// they leave in the slot. The locator arrays must be zeroed with ldrResetLobLocators before a
// send, because ldrFreeLobLocators takes any non-null entry for a live locator.
const CodUint32 kLocatorSize = sizeof(QacLobLocator*);

bool isOutlineLob(const LoadColumnDef* def)
{
    return def != nullptr && (def->lobFmt == LOAD_LLS || def->lobFmt == LOAD_LOBFILE);
}

bool isCharLob(CodUint8 type)
{
    return type == DTYPE_CLOB || type == DTYPE_NCLOB || type == DTYPE_XML;
}

// Calls f(def, first bind buffer) for each table column in order; def is null for a column not loaded.
template <typename F>
void forEachColumn(const LdrTableInfo* info, F f)
{
    CodUint32 b = 0;
    for (CodUint32 col = 0; col < info->colCnt; col++) {
        const LoadColumnDef* def = ldrLoadedColumnDef(info, col);
        f(def, b);
        // A loaded column takes as many bind buffers as it has bind parameters, and one that is
        // not loaded still takes one. If the first column has 1 parameter, the second is not
        // loaded and the third has 3, they start at buffers 0, 1 and 2, and a fourth starts at 5.
        b += def == nullptr ? 1 : def->bindParamCnt;
    }
}

// Errors of character data that reject only their row.
bool isCharDataError(CodError code)
{
    return code == ERR_CMM_CONVERT_STRING || code == ERR_CMM_UTF8_SEQUENCE_WRONG ||
           code == ERR_CMM_UTF16_SEQUENCE_WRONG || code == ERR_CMM_GBK_SEQUENCE_WRONG ||
           code == ERR_OXS_EXEC_GB18030_SEQUENCE_WRONG;
}

CodResult raiseInvalidClob(CodUint16 charset)
{
    const CodText* name = codGetCharsetName(charset);
    COD_RAISE(ERR_OXL_SQLLDR2_CLI_INVALID_CLOB_DATA, "clob data is invalid with charset %s",
              name != nullptr ? name->str : "unknown");
    return -1;
}

// Streams [lob->offset, lob->size) of the file into the temporary LOB behind locator.
CodResult writeLobValue(QacHandle conn, QacLobLocator* locator, const LdrLobMeta* lob, CodUint8 type,
                        CodUint16 charset, CodChar* cache)
{
    CodChar path[LDR_LOB_FILE_NAME_SIZE];
    memcpy(path, lob->fileName, sizeof(path));
    path[sizeof(path) - 1] = '\0';
    DeviceType device = getDeviceType(path);
    CodInt32 handle = -1;
    if (openDevice(device, path, IOM_READONLY, &handle) != 0) {
        guardErrorCode();
        return -1;
    }
    CodResult result = 0;
    CodInt64 pos = lob->offset;
    // A range with size <= offset writes nothing and leaves the temporary LOB empty, though the
    // file has already been opened. A binary range of 5242880 bytes from offset 0 goes out in
    // pieces of 2097152, 2097152 and 1048576 bytes.
    while (pos < lob->size) {
        CodUint64 left = static_cast<CodUint64>(lob->size - pos);
        CodUint32 piece = left < LDR_LOB_PIECE_SIZE ? static_cast<CodUint32>(left) : LDR_LOB_PIECE_SIZE;
        if (readDevice(device, handle, pos, cache, piece) != 0) {
            guardErrorCode();
            result = -1;
            break;
        }
        // A piece that does not reach the end stops after its last whole character.
        if (isCharLob(type) && left >= LDR_LOB_PIECE_SIZE) {
            piece = codTextTrimInvalidChar(cache, charset, piece);
            // With no whole character in the piece, pos would not move and the loop would never
            // end. When only a tail is cut off, pos advances by the trimmed length and the next
            // read fetches the cut bytes again.
            if (piece == 0) {
                result = raiseInvalidClob(charset);
                break;
            }
        }
        if (qacLobWrite(conn, locator, nullptr, cache, piece) != 0) {
            guardErrorCode();
            result = -1;
            break;
        }
        pos += piece;
    }
    closeDevice(device, handle);
    return result;
}

// Replaces the current error with the uniform charset message, copies that text into a new record
// and clears the error again, so that a refused row does not look like a failed send. rowId is set
// to the slot position because ldrIsLobRowError looks rows up by it.
CodResult addRowError(LdrLobAssist* assist, const LdrPartData* partData, CodUint32 row, CodUint16 charset)
{
    codCleanCurError();
    raiseInvalidClob(charset);
    CodPointer p = nullptr;
    if (codSysAlloc(sizeof(LdrLobError), &p) != 0) {
        guardErrorCode();
        return -1;
    }
    auto* error = static_cast<LdrLobError*>(p);
    memset(error, 0, sizeof(*error));
    error->lineItem = partData->lineItems[row];
    error->lineItem.rowId = row;
    snprintf(error->errorMsg, sizeof(error->errorMsg), "%s", codGetLastErrorMsg());
    codCleanCurError();
    linkListPushBack(&assist->errorList, &error->node);
    return 0;
}

// One LOB column of the slot: a temporary LOB per non-null row, then the locators over the buffer.
CodResult sendLobColumn(QacHandle conn, LdrLobAssist* assist, QacLobLocator** locators, LdrPartData* partData,
                        LdrBindData* bind, CodUint8 type, CodUint16 charset)
{
    CodUint32 rows = partData->rowCount.load(std::memory_order_relaxed);
    for (CodUint32 r = 0; r < rows; r++) {
        // Skips null values and rows already refused in an earlier LOB column. Their locator
        // entries stay null after a reset, and a row gets no second record.
        if (bind->indicator[r] == -1 || ldrIsLobRowError(r, &assist->errorList)) {
            continue;
        }
        LdrLobMeta lob;
        memcpy(&lob, bind->data + static_cast<CodSize>(r) * LDR_LOB_META_SIZE, sizeof(lob));
        if (qacLobDescAlloc(conn, type, &locators[r]) != 0) {
            guardErrorCode();
            return -1;
        }
        CodResult result = qacLobCreateTemporary(conn, locators[r]);
        if (result != 0) {
            guardErrorCode();
        } else {
            result = writeLobValue(conn, locators[r], &lob, type, charset, assist->cache);
        }
        if (result != 0) {
            CodError code = codGetErrorCode();
            // Character data errors are confined to their row; any other code ends the send for
            // the whole slot and leaves this column's ranges in place.
            if (code != ERR_OXL_SQLLDR2_CLI_INVALID_CLOB_DATA && !isCharDataError(code)) {
                return -1;
            }
            if (addRowError(assist, partData, r, charset) != 0) {
                return -1;
            }
        }
    }
    // From here the buffer is what the statement binds: one locator per row.
    memcpy(bind->data, locators, static_cast<CodSize>(rows) * kLocatorSize);
    // The ranges lay LDR_LOB_META_SIZE bytes apart and the locators lie kLocatorSize apart, so the
    // length has to change with the data.
    bind->maxLen = kLocatorSize;
    return 0;
}

}  // namespace

// Each column gets room for batchSize locators, which bounds the row count the other functions may
// be given. A failure halfway frees nothing here; the memory belongs to ma.
CodResult ldrInitLobAssist(MemAllocator* ma, const LdrExecCtx* execCtx, LdrLobAssist** outAssist)
{
    const LdrTableInfo* info = &execCtx->tableInfo;
    CodUint32 columns = info->loadTable->outLineLobCnt;
    CodUint32 rows = execCtx->attr.batchSize;
    CodPointer p = nullptr;
    if (ldrMemAlloc0(ma, sizeof(LdrLobAssist), &p, "lob attr") != 0) {
        return -1;
    }
    auto* assist = static_cast<LdrLobAssist*>(p);
    if (ldrMemAlloc0(ma, LDR_LOB_PIECE_SIZE, &p, "lob cache") != 0) {
        return -1;
    }
    assist->cache = static_cast<CodChar*>(p);
    if (ldrMemAlloc0(ma, columns * static_cast<CodUint32>(sizeof(QacLobLocator**)), &p, "lob col pointer") != 0) {
        return -1;
    }
    assist->lobLocators = static_cast<QacLobLocator***>(p);
    for (CodUint32 l = 0; l < columns; l++) {
        if (ldrMemAlloc0(ma, rows * kLocatorSize, &p, "lob row pointer") != 0) {
            return -1;
        }
        assist->lobLocators[l] = static_cast<QacLobLocator**>(p);
    }
    if (execCtx->attr.needStat) {
        assist->setTime.min = ~0ull;
    }
    linkListInit(&assist->errorList);
    *outAssist = assist;
    return 0;
}

void ldrResetLobLocators(LdrLobAssist* assist, CodUint32 lobColumnCount, CodUint32 rowCount)
{
    for (CodUint32 l = 0; l < lobColumnCount; l++) {
        memset(assist->lobLocators[l], 0, static_cast<CodSize>(rowCount) * kLocatorSize);
    }
}

CodBool ldrIsLobRowError(CodUint32 rowId, const LinkList* errorList)
{
    for (LinkListIter it = linkListIterNew(errorList); linkListHasNext(&it);) {
        if (reinterpret_cast<const LdrLobError*>(linkListIterNext(&it))->lineItem.rowId == rowId) {
            return COD_TRUE;
        }
    }
    return COD_FALSE;
}

CodResult ldrSendMultiLobValues(QacHandle conn, LdrLobAssist* assist, LdrPartData* partData,
                                const LdrTableInfo* tableInfo, CodUint16 charset)
{
    CodResult result = 0;
    CodUint32 l = 0;
    forEachColumn(tableInfo, [&](const LoadColumnDef* def, CodUint32 b) {
        // forEachColumn cannot be left early, so after a failure the remaining columns are passed
        // over. l counts outline LOB columns only, and ldrFreeLobLocators counts them the same
        // way, which keeps each array with its column.
        if (result != 0 || !isOutlineLob(def)) {
            return;
        }
        result = sendLobColumn(conn, assist, assist->lobLocators[l++], partData, &partData->colData[b], def->dataType,
                               charset);
    });
    return result;
}

// rowCount must be the count from before ldrCompactLobErrorRows: compaction moves the bind data
// but not these arrays, so the locators of refused rows and of the last rows remain at their old
// positions.
CodResult ldrFreeLobLocators(QacHandle conn, CodUint32 rowCount, const LdrTableInfo* tableInfo,
                             QacLobLocator*** locators)
{
    CodResult result = 0;
    CodUint32 l = 0;
    forEachColumn(tableInfo, [&](const LoadColumnDef* def, CodUint32) {
        if (!isOutlineLob(def)) {
            return;
        }
        QacLobLocator** column = locators[l++];
        for (CodUint32 r = 0; r < rowCount; r++) {
            if (column[r] == nullptr) {
                continue;
            }
            // Every locator is freed even when the server no longer answers.
            if (qacLobFreeTemporary(conn, column[r]) != 0 && result == 0) {
                guardErrorCode();
                result = -1;
            }
            (void)qacLobDescFree(column[r], def->dataType);
            // Cleared so that a second call does not free it again.
            column[r] = nullptr;
        }
    });
    return result;
}

void ldrCompactLobErrorRows(LdrPartData* partData, const LdrTableInfo* tableInfo, const LdrLoadAttr* loadAttr,
                            LinkList* errorList)
{
    CodUint32 rows = partData->rowCount.load(std::memory_order_relaxed);
    forEachColumn(tableInfo, [&](const LoadColumnDef* def, CodUint32 first) {
        CodUint32 params = def == nullptr ? 1 : def->bindParamCnt;
        CodUint8 type = def == nullptr ? static_cast<CodUint8>(DTYPE_VARCHAR) : ldrGetLoadColumnBindType(def, loadAttr);
        for (CodUint32 b = first; b < first + params; b++) {
            LdrBindData* bind = &partData->colData[b];
            CodUint32 from = 0;
            CodUint32 to = 0;
            CodUint32 kept = 0;
            for (CodUint32 r = 0; r < rows; r++) {
                CodInt32 indicator = bind->indicator[r];
                // Values lie packed one behind the other, so both positions advance by each row's
                // own size. LOB columns hold fixed-size locators by now, for null rows as well.
                // With sizes 4, 6 and 5 and the middle row refused, the third value moves from
                // byte 10 to byte 4 and offset ends at 9.
                CodUint32 size = isOutlineLob(def) ? kLocatorSize : ldrGetBindSize(type, indicator);
                if (!ldrIsLobRowError(r, errorList)) {
                    if (size > 0 && to != from) {
                        memmove(bind->data + to, bind->data + from, size);
                    }
                    // kept never passes r, so no indicator is overwritten before it has been read.
                    bind->indicator[kept++] = indicator;
                    to += size;
                }
                from += size;
            }
            bind->offset = to;
        }
    });
    CodUint32 kept = 0;
    for (CodUint32 r = 0; r < rows; r++) {
        if (!ldrIsLobRowError(r, errorList)) {
            partData->lineItems[kept] = partData->lineItems[r];
            // rowId becomes the new position, while the error records keep the old ones, so after
            // this the list no longer matches the slot.
            partData->lineItems[kept].rowId = kept;
            kept++;
        }
    }
    partData->rowCount.store(kept, std::memory_order_relaxed);
}
