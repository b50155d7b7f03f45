/*
 * oxi_adr.cpp
 *    The diagnostic repository: the lock file, the four metadata files, incidents with their
 *    problems and flood control, health-monitor runs, findings and reports.
 *
 * Flood control and the problem lookup would read the whole ring on every incident; both are
 * answered from indexes kept beside the files instead (guarded by the incident and the problem
 * file's lock), so an incident storm costs the same per incident however many are on disk.
 */
#include "adr/oxi_adr.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <unordered_map>

#include "adr/oxi_alert.h"
#include "adr/oxi_blackbox_internal.h"
#include "adr/oxi_log_base.h"
#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "utils/oxi_crc32.h"

// Keeps diagnostic records in four files of one format: a checksummed header record, then a ring
// of fixed-size slots. oxiInitAdr locks the directory, opens the files, rebuilds the in-memory
// indexes and then installs the hooks; adrDestory undoes this, also after a failed start. A new
// record goes to its slot first and advanceHead counts it afterwards, so a failed slot write
// leaves the header as it was. Each file has one buffer, shared under that file's lock once
// start-up is over. An incident takes the problem lock while holding the incident lock, so new
// code must keep that order.
static_assert(sizeof(AdrIncident) == 1024 && offsetof(AdrIncident, createTime) == 32 &&
              offsetof(AdrIncident, errorArg) == 40 && offsetof(AdrIncident, errorMsg) == 168 &&
              offsetof(AdrIncident, errorComment) == 680);
// Records are copied between memory and disk as raw bytes, so these sizes and offsets are the file
// format. Moving a field would make existing files read wrongly even though their checksums still
// match.
static_assert(sizeof(AdrProblem) == 512 && offsetof(AdrProblem, key) == 48);
static_assert(sizeof(AdrHmRun) == 512 && offsetof(AdrHmRun, name) == 64 && offsetof(AdrHmRun, paramCount) == 100 &&
              offsetof(AdrHmRun, paramList) == 104 && sizeof(AdrHmParam) == 12);
static_assert(sizeof(AdrHmFinding) == 2048 && offsetof(AdrHmFinding, name) == 24 &&
              offsetof(AdrHmFinding, description) == 57 && offsetof(AdrHmFinding, damageDecription) == 1081);
static_assert(sizeof(AdrFileHead) == 24 && offsetof(AdrFileHead, count) == 16);

// The numbers 1024, 512, 512 and 2048 are the record sizes of the incident, problem, run and
// finding files and must equal the sizes asserted above, because all slot offsets and checksum
// lengths are computed from them.
AdrManager gAdrManager = {COD_FALSE, {}, nullptr, {-1},
                          {{PTHREAD_MUTEX_INITIALIZER}, -1, 1024, 0, {}, {}, nullptr},
                          {{PTHREAD_MUTEX_INITIALIZER}, -1, 512, 0, {}, {}, nullptr},
                          {{PTHREAD_MUTEX_INITIALIZER}, -1, 512, 0, {}, {}, nullptr},
                          {{PTHREAD_MUTEX_INITIALIZER}, -1, 2048, 0, {}, {}, nullptr}};

namespace {

// Slots run from 0 to this value inclusive, one more than the header's count can reach. The slot
// named by head.next is therefore not part of the counted records even when the ring is full,
// which is why the scans skip it.
constexpr CodUint32 kLastSlot = ADR_MAX_RECORD_COUNT;
constexpr CodUint32 kUncheckedSum = 0xFFFFFFFFu;
constexpr CodDate kHourUs = 3600000000LL;
constexpr CodDate kDayUs = 86400000000LL;
// Both limits are compared with "greater than" against incidents already stored, so five within an
// hour are recorded and the sixth is held back; for a day, 25 are recorded and the 26th is held
// back.
constexpr CodUint32 kFloodHourLimit = 4;
constexpr CodUint32 kFloodDayLimit = 24;
constexpr size_t kMaxPathChars = ADR_PATH_SIZE - 2;
constexpr size_t kMaxRunName = ADR_HM_NAME_SIZE - 1;
// Below this many keys the flood index is not swept as a whole; old entries then go only when
// their own key comes up again.
constexpr size_t kMinFloodSweep = 1024;
// Sizes the stack buffer in writeHead, so it must be at least the largest record size in
// gAdrManager, at present the 2048 bytes of a finding.
constexpr CodUint32 kMaxRecordSize = 2048;

// Zeros for growing a file.
char gZeros[ADR_FILE_BUFFER_SIZE];

// The process that took the lock on adr.pid. A forked child shares that lock with its parent
// through the inherited descriptor: releasing it there would free the repository for anyone.
pid_t gLockOwner = 0;

void releaseRepositoryLock(FileLock* lock)
{
    if (lock->lockFd == -1) {
        return;
    }
    if (gLockOwner == getpid()) {
        unlockFile(lock);
    } else {
        // Only this process's descriptor goes; the lock stays with the parent's.
        (void)close(lock->lockFd);
    }
    lock->lockFd = -1;
    gLockOwner = 0;
}

struct FileDef {
    AdrFile* file;
    const char* pattern;
};

// An incident that flood control may count.
struct FloodEntry {
    CodUint64 id;
    CodUint32 slot;
    CodDate createTime;
};

// Under the incident lock: per code and argument, the incidents of the last day, oldest first.
std::unordered_map<std::string, std::deque<FloodEntry>> gFlood;
size_t gFloodSweepAt = kMinFloodSweep;
// Under the problem lock: problem key to problem id; complete once the start-up check read all.
std::unordered_map<std::string, CodUint32> gProblems;
bool gProblemsComplete = false;

// Two records, so that readers of the installed one never see it half rewritten.
CodDiagHooks gHookRecords[2];
int gHookNext = 0;

// Prefers the shared timer and falls back to codNow when there is none or it gives no positive
// value. Stored stamps and the flood windows both use this converted time, so they can be compared
// directly.
CodDate adrNow()
{
    CodTimer* timer = gAdrManager.adrTimer;
    CodDate now = timer != nullptr ? codTimerNow(timer) : 0;
    return codLocalTime(now > 0 ? now : codNow());
}

// The checksum sits in the first four bytes of a record and covers everything after them, so it
// does not depend on its own old value.
CodUint32 recordSum(const char* rec, CodUint32 size)
{
    return codCrc32(rec + sizeof(CodUint32), size - sizeof(CodUint32));
}

// Must be the last change to a record before it is written: any byte altered afterwards makes the
// next read fail its check.
void sealRecord(char* rec, CodUint32 size)
{
    CodUint32 sum = recordSum(rec, size);
    memcpy(rec, &sum, sizeof(sum));
}

// Returns -1 itself so that callers can raise the error and leave in one statement.
CodResult corrupted(const AdrFile* f, const char* reason)
{
    COD_RAISE(ERR_OXK_INVALID_FILE, "invalid file: %s, the reason: %s", f->name, reason);
    return -1;
}

// A record that carries kUncheckedSum is accepted without comparing its contents, so passing this
// check does not prove that the fields are in range.
CodResult checkRecord(const AdrFile* f, const char* rec)
{
    CodUint32 stored;
    memcpy(&stored, rec, sizeof(stored));
    if (stored != kUncheckedSum && stored != recordSum(rec, f->recordSize)) {
        return corrupted(f, "the file is corrupted");
    }
    return 0;
}

// A short read counts as an error even though readFile succeeded, since the rest of the buffer
// would still hold bytes of the record read before.
CodResult readAt(const AdrFile* f, CodInt64 offset, char* into)
{
    CodUint32 got = 0;
    if (readFile(f->handle, offset, into, f->recordSize, &got) != 0) {
        return -1;
    }
    if (got < f->recordSize) {
        COD_RAISE(ERR_CMM_DEVICE_ERROR, "%s is an invalid disk device/file, reason: %s", f->name,
                  "read size is less than expected");
        return -1;
    }
    return checkRecord(f, into);
}

// Reads data slot into the file's buffer.
CodResult readSlot(AdrFile* f, CodUint32 slot)
{
    if (slot > kLastSlot) {
        return corrupted(f, "the file is corrupted");
    }
    // The header takes the place of the first record, so slot n starts at (n + 1) * recordSize.
    // Slot 3 lies at byte 4096 in the incident file and at byte 2048 in the problem file.
    return readAt(f, static_cast<CodInt64>(slot + 1) * f->recordSize, f->buffer);
}

// Writes the checksum into rec itself, so the caller's buffer is changed too. The slot is not
// range-checked here: callers pass head.next, or a slot that readSlot or recordProblem has already
// accepted.
CodResult writeSlot(AdrFile* f, CodUint32 slot, char* rec)
{
    sealRecord(rec, f->recordSize);
    return writeFile(f->handle, static_cast<CodInt64>(slot + 1) * f->recordSize, rec, f->recordSize);
}

// The header fills a whole record, padded with zeros, so it is sealed and checked like any other
// slot.
CodResult writeHead(AdrFile* f, const AdrFileHead& head)
{
    alignas(8) char rec[kMaxRecordSize] = {};
    memcpy(rec, &head, sizeof(head));
    sealRecord(rec, f->recordSize);
    if (writeFile(f->handle, 0, rec, f->recordSize) != 0) {
        return -1;
    }
    // The copy in memory changes only after the write has succeeded, so a failed write leaves the
    // old counters in use and the next record goes to the same slot with the same id.
    f->head = head;
    memcpy(&f->head.checkSum, rec, sizeof(CodUint32));
    return 0;
}

// After a new record: the header counts it, then the file grows when it is nearly full.
CodResult advanceHead(AdrFile* f)
{
    AdrFileHead head = f->head;
    // The count stops at the maximum while nextId and next go on, so from then on each new record
    // pushes the oldest one out of the counted range.
    if (head.count < ADR_MAX_RECORD_COUNT) {
        head.count++;
    }
    head.nextId++;
    head.next = head.next >= kLastSlot ? 0 : head.next + 1;
    head.padding = 0;
    if (writeHead(f, head) != 0) {
        return -1;
    }
    // Header and counted records fill (count + 1) * recordSize bytes. With 15 incidents that is 16
    // * 1024 = 16384, so a file no larger than this has no room for the next slot, and zeros are
    // written from byte 16384, exactly where that slot begins.
    if (f->size <= (f->head.count + 1) * f->recordSize && f->head.count < ADR_MAX_RECORD_COUNT) {
        CodInt64 at = static_cast<CodInt64>(f->head.next + 1) * f->recordSize;
        if (writeFile(f->handle, at, gZeros, sizeof(gZeros)) != 0) {
            // The record is counted already; the next one tries to grow again.
            COD_LOG(COD_LOG_LEVEL_WARN, 0, "[ADR] failed to extend %s, error: %s", f->name, codGetLastErrorMsg());
            codCleanCurError();
            return 0;
        }
        f->size += sizeof(gZeros);
    }
    return 0;
}

// The pattern is a format string with one %s for the repository path. On failure the lock or
// buffer may already be set up; nothing is released here, because oxiInitAdr calls adrDestory for
// that.
CodResult setupFile(AdrFile* f, const char* pattern)
{
    if (codThreadLockInit(&f->lock) != 0) {
        COD_RAISE(ERR_OXS_INIT_THREADLOCK_FAILED, "failed to initialize thread lock when %s", "init adr file");
        return -1;
    }
    int n = snprintf(f->name, sizeof(f->name), pattern, gAdrManager.adrPath);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(f->name)) {
        COD_RAISE(ERR_CMM_INVALID_FILENAME, "file %s is invalid because %s", f->name, "the path is too long");
        return -1;
    }
    f->buffer = static_cast<char*>(calloc(1, ADR_FILE_BUFFER_SIZE));
    if (f->buffer == nullptr) {
        COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", static_cast<long>(ADR_FILE_BUFFER_SIZE),
                  "ADR file buffer");
        return -1;
    }
    f->size = ADR_FILE_BUFFER_SIZE;
    return 0;
}

// Creates the file with a fresh header and zeroed slots, or opens it and takes over its header.
// Any failure returns with whatever was opened so far still in place, for adrDestory to close.
CodResult loadFile(AdrFile* f)
{
    if (!fileExists(f->name)) {
        AdrFileHead head = {0, 0, 1, 0, 0};
        memset(f->buffer, 0, ADR_FILE_BUFFER_SIZE);
        memcpy(f->buffer, &head, sizeof(head));
        sealRecord(f->buffer, f->recordSize);
        CodInt32 created = -1;
        if (createFile(f->name, &created) != 0) {
            return -1;
        }
        closeFile(created);
        // O_SYNC makes each write reach the storage before it returns. The order of writes, record
        // before header and problem before incident, then also holds on disk after a crash, and
        // checkProblems relies on that.
        if (openFile(f->name, O_RDWR | O_SYNC, &f->handle) != 0) {
            f->handle = -1;
            return -1;
        }
        if (writeFile(f->handle, 0, f->buffer, ADR_FILE_BUFFER_SIZE) != 0) {
            return -1;
        }
        memcpy(&f->head, f->buffer, sizeof(f->head));
        f->size = ADR_FILE_BUFFER_SIZE;
        return 0;
    }
    if (openFile(f->name, O_RDWR | O_SYNC, &f->handle) != 0) {
        f->handle = -1;
        return -1;
    }
    if (readAt(f, 0, f->buffer) != 0) {
        return -1;
    }
    memcpy(&f->head, f->buffer, sizeof(f->head));
    // The unchecked checksum lets any header in: one that names slots outside the ring is refused.
    if (f->head.next > kLastSlot || f->head.count > ADR_MAX_RECORD_COUNT) {
        return corrupted(f, "the file is corrupted");
    }
    CodInt64 size = getFileSize(f->handle);
    f->size = size > 0 ? static_cast<CodUint64>(size) : 0;
    return 0;
}

// The code goes in as its fixed number of raw bytes, so no two pairs of code and argument give the
// same key. The argument is measured with a bound because a full errorArg field has no terminator.
std::string floodKey(CodError code, const char* arg)
{
    std::string key(reinterpret_cast<const char*>(&code), sizeof(code));
    key.append(arg, strnlen(arg, sizeof(AdrIncident::errorArg)));
    return key;
}

// Ids below this were overwritten by the ring.
CodUint64 oldestLiveId(const AdrFile* f)
{
    // With nextId 31 and count 10 the live ids are 21 to 30, and this returns 21. Index entries
    // with a lower id must not be used, since their slot may hold another incident by now.
    return f->head.count < f->head.nextId ? f->head.nextId - f->head.count : 0;
}

bool floodLive(const FloodEntry& e, CodUint64 oldestId, CodDate now)
{
    return e.id >= oldestId && e.createTime + kDayUs >= now;
}

// Drops expired entries of all keys, so arguments that occur once do not pile up in memory. The
// next sweep waits until the number of keys has doubled: 700 left means 1400, while 300 left means
// the minimum of 1024. This keeps the average cost per incident small.
void sweepFlood(const AdrFile* f, CodDate now)
{
    CodUint64 oldestId = oldestLiveId(f);
    for (auto it = gFlood.begin(); it != gFlood.end();) {
        auto& list = it->second;
        while (!list.empty() && !floodLive(list.front(), oldestId, now)) {
            list.pop_front();
        }
        it = list.empty() ? gFlood.erase(it) : std::next(it);
    }
    gFloodSweepAt = gFlood.size() * 2 > kMinFloodSweep ? gFlood.size() * 2 : kMinFloodSweep;
}

// The incidents of the last day, newest first, until the first older one or one that cannot be read.
void loadFloodIndex(AdrFile* f)
{
    gFlood.clear();
    gFloodSweepAt = kMinFloodSweep;
    CodDate now = adrNow();
    CodUint32 slot = f->head.next;
    for (CodUint64 i = 0; i < f->head.count; i++) {
        // Steps backwards round the ring: head.next is the slot after the newest record, and going
        // back from slot 0 leads to the last slot.
        slot = slot == 0 ? kLastSlot : slot - 1;
        if (readSlot(f, slot) != 0) {
            COD_LOG(COD_LOG_LEVEL_WARN, 0, "[ADR] incident slot %u cannot be read, error: %s", slot,
                    codGetLastErrorMsg());
            codCleanCurError();
            break;
        }
        const auto* rec = reinterpret_cast<const AdrIncident*>(f->buffer);
        if (rec->createTime + kDayUs < now) {
            break;
        }
        // The walk meets the newest incidents first, so adding at the front leaves each list
        // oldest first, the order in which the expiry loops remove entries.
        gFlood[floodKey(rec->problemCode, rec->errorArg)].push_front({rec->id, slot, rec->createTime});
    }
}

std::string problemKeyOf(const AdrProblem* p)
{
    return std::string(p->key, strnlen(p->key, sizeof(p->key)));
}

// Drops the newest problem when its only incident was never written; indexes the others.
CodResult checkProblems(AdrFile* prob, const AdrFile* inc)
{
    gProblems.clear();
    gProblemsComplete = false;
    bool repaired = false;
    for (CodUint32 slot = 0; slot < prob->head.count; slot++) {
        if (readSlot(prob, slot) != 0) {
            return -1;
        }
        const auto* p = reinterpret_cast<const AdrProblem*>(prob->buffer);
        // A problem is written before its incident. If the last stored incident is 40, nextId is
        // 41, and a problem whose lastIncident is 41 refers to an incident that never reached the
        // header.
        if (!repaired && p->lastIncident == inc->head.nextId) {
            // Only the newest problem can be taken back by moving the header, and only if that
            // incident was its sole one. An older problem, or one with earlier incidents, stays
            // and is merely reported in the log.
            if (slot + 1 == prob->head.next && p->lastIncident == p->firstIncident) {
                AdrFileHead head = prob->head;
                head.count--;
                // The id goes back together with the slot, because problem n must sit in slot n -
                // 1; recordProblem finds a known problem by that rule alone.
                head.nextId--;
                head.next = slot;
                if (writeHead(prob, head) != 0) {
                    return -1;
                }
                repaired = true;
                continue;
            }
            COD_LOG(COD_LOG_LEVEL_WARN, 0, "[ADR] incident %lu associated with the problem %u was not written successfully",
                    static_cast<unsigned long>(p->lastIncident), p->id);
        }
        gProblems[problemKeyOf(p)] = p->id;
    }
    gProblemsComplete = true;
    return 0;
}

// Text that fills the field is stored without a terminator, so readers must bound their length.
// Shorter text is ended by the zeros already there, which is why callers clear the record first.
void copyField(char* field, size_t size, const char* text)
{
    if (text != nullptr) {
        memcpy(field, text, strnlen(text, size));
    }
}

// Under the problem lock: the problem of key, counted for this incident, or a new one.
CodResult recordProblem(AdrFile* prob, const std::string& key, CodUint64 incidentId, CodDate now, CodUint32* problemId)
{
    CodUint32 found = 0;
    auto hit = gProblems.find(key);
    if (hit != gProblems.end()) {
        found = hit->second;
    } else if (!gProblemsComplete) {
        for (CodUint32 slot = 0; slot < prob->head.count && found == 0; slot++) {
            if (readSlot(prob, slot) != 0) {
                return -1;
            }
            const auto* p = reinterpret_cast<const AdrProblem*>(prob->buffer);
            if (problemKeyOf(p) == key) {
                found = p->id;
            }
        }
    }
    // This points into the shared buffer, so the readSlot below fills the record that p refers to.
    auto* p = reinterpret_cast<AdrProblem*>(prob->buffer);
    if (found != 0) {
        if (readSlot(prob, found - 1) != 0) {
            return -1;
        }
        p->lastIncident = incidentId;
        p->count++;
        p->lastTime = now;
        if (writeSlot(prob, found - 1, prob->buffer) != 0) {
            return -1;
        }
        *problemId = found;
        return 0;
    }
    CodUint32 id = prob->head.nextId;
    // Problems are not overwritten as incidents are: once the ids have used up the slots, a new
    // key is refused, while known problems can still be counted.
    if (id == 0 || id - 1 > kLastSlot) {
        return corrupted(prob, "no problem slot is left");
    }
    memset(prob->buffer, 0, prob->recordSize);
    p->id = id;
    p->firstIncident = incidentId;
    p->lastIncident = incidentId;
    p->count = 1;
    p->firstTime = now;
    p->lastTime = now;
    memcpy(p->key, key.data(), key.size());
    if (writeSlot(prob, id - 1, prob->buffer) != 0 || advanceHead(prob) != 0) {
        return -1;
    }
    // Indexed only after both the record and the header are written, so a failed attempt leaves no
    // key that points to an uncounted slot.
    gProblems[key] = id;
    *problemId = id;
    return 0;
}

CodResult notOpen()
{
    COD_RAISE(ERR_OXK_INVALID_FILE, "invalid file: %s, the reason: %s", "diagnostic repository",
              "the repository is not open");
    return -1;
}

// Both tests are needed: setupFile provides the buffer before loadFile opens the handle, and a
// failed open leaves the handle at -1.
bool fileOpen(const AdrFile* f)
{
    return f->buffer != nullptr && f->handle != -1;
}

// A run name reaches a file name and a record: refused unless it is a plain identifier.
CodResult checkRunName(const char* name, size_t len)
{
    const char* reason = nullptr;
    if (len == 0) {
        reason = "the name is empty";
    } else if (len > kMaxRunName) {
        reason = "the name is longer than 32 characters";
    } else if (strspn(name, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_.-") < len) {
        reason = "the name may only hold the characters 0-9, A-Z, a-z, '_', '.' and '-'";
    } else if (memmem(name, len, "..", 2) != nullptr) {
        reason = "the name may not hold \"..\"";
    }
    if (reason == nullptr) {
        return 0;
    }
    CodText text = {const_cast<CodChar*>(name), static_cast<CodUint32>(len), 0};
    COD_RAISE(ERR_OXK_INVALID_HM_CHECK_PARAM, "%s is invalid, reason: %s", codErrT2S(&text), reason);
    return -1;
}

// Under the run lock.
CodResult findRun(AdrFile* f, const char* name, size_t len, CodUint32* id, CodBool* isExist)
{
    *isExist = COD_FALSE;
    // Until the ring is full, the records are in slots 0 to count - 1 and head.next equals count.
    // Once it is full, every slot is visited except head.next.
    CodUint64 last = f->head.count < kLastSlot ? f->head.count : kLastSlot;
    for (CodUint32 slot = 0; slot <= last; slot++) {
        if (slot == f->head.next) {
            continue;
        }
        if (readSlot(f, slot) != 0) {
            return -1;
        }
        const auto* r = reinterpret_cast<const AdrHmRun*>(f->buffer);
        if (strnlen(r->name, sizeof(r->name)) == len && strncasecmp(r->name, name, len) == 0) {
            *isExist = COD_TRUE;
            *id = slot;
            return 0;
        }
    }
    return 0;
}

// The message is passed as an argument to "%s", so percent signs in it are stored as text and not
// read as format directives.
void hookThrowIncident(CodUint32 sessionId, CodError code, const CodChar* arg, const CodChar* message)
{
    oxiThrowIncident(sessionId, code, const_cast<CodChar*>(arg), const_cast<CodChar*>("%s"), message);
}

// The incident hook needs the metadata files; the trace and black-box hooks only the path.
void installHooks(bool incident, bool diag)
{
    // Fills the record that is not installed, starting from a copy of the current hooks so that
    // those set elsewhere survive, and then switches the pointer. Calls must not overlap, since
    // gHookNext has no lock.
    CodDiagHooks& rec = gHookRecords[gHookNext];
    gHookNext ^= 1;
    const CodDiagHooks* current = codGetDiagHooks();
    rec = current != nullptr ? *current : CodDiagHooks{};
    rec.throwIncident = incident ? hookThrowIncident : nullptr;
    bbxFillDiagHooks(&rec, diag);
    codSetDiagHooks(&rec);
}

bool ownHooks(const CodDiagHooks* hooks)
{
    return hooks != nullptr && (hooks == &gHookRecords[0] || hooks == &gHookRecords[1]);
}

// Can be run again on a file that is already closed, or was never set up: the mutex is put back to
// its static initial state, the handle becomes -1 and the buffer null.
void closeFileRecord(AdrFile* f, bool lockReady)
{
    if (lockReady) {
        codThreadLockDestory(&f->lock);
        f->lock.mutex = PTHREAD_MUTEX_INITIALIZER;
    }
    if (f->handle != -1) {
        closeFile(f->handle);
        f->handle = -1;
    }
    free(f->buffer);
    f->buffer = nullptr;
    f->head = {};
}

// Without a repository the names would start at the root folder.
CodResult raiseNoRepository(const CodChar* name)
{
    COD_RAISE(ERR_CMM_CREATE_FILE, "failed to create file %s, %s", name != nullptr ? name : "",
              "no usable diagnostic directory");
    return -1;
}

void logIncidentFailure()
{
    COD_LOG(COD_LOG_LEVEL_ERROR, codGetErrorCode(), "[ADR] failed to record incident, error: %s", codGetLastErrorMsg());
}

}  // namespace

// With isPn set, only the path and the trace and black-box hooks are prepared; no lock is taken
// and no file opened, so the health-monitor calls report that the repository is not open. The
// return value is 0 on success and -1 with an error raised otherwise.
CodResult oxiInitAdr(CodChar* path, CodTimer* timer, CodBool isEnable, CodBool isPn)
{
    AdrManager* m = &gAdrManager;
    // A second call first closes the repository that is still open, so its lock and buffers are
    // not lost.
    if (m->fileLock.lockFd != -1 || m->incident.buffer != nullptr) {
        adrDestory();
    }
    m->adrTimer = timer;
    if (path == nullptr || strlen(path) > kMaxPathChars) {
        COD_RAISE(ERR_CMM_COPY_DATA, "source string's length(%u) must less than the buffer size(%u)",
                  static_cast<unsigned>(path != nullptr ? strlen(path) : 0), static_cast<unsigned>(kMaxPathChars + 1));
        return -1;
    }
    snprintf(m->adrPath, sizeof(m->adrPath), "%s", path);
    if (isPn) {
        m->enable = COD_FALSE;
        installHooks(false, true);
        return 0;
    }
    // This switch governs incidents alone; runs and findings are recorded whenever their files are
    // open.
    m->enable = isEnable;

    char name[ADR_PATH_SIZE + 16];
    snprintf(name, sizeof(name), "%.254s/adr.pid", m->adrPath);
    CodBool locked = COD_FALSE;
    if (lockFile(name, &locked, &m->fileLock) != 0) {
        unlockFile(&m->fileLock);
        m->fileLock.lockFd = -1;
        m->enable = COD_FALSE;
        m->adrPath[0] = '\0';
        return -1;
    }
    // lockFile can succeed without getting the lock, which means that another process holds the
    // directory. That case needs its own error.
    if (!locked) {
        unlockFile(&m->fileLock);
        m->fileLock.lockFd = -1;
        m->enable = COD_FALSE;
        // Another process's repository is not ours to write crash folders into.
        m->adrPath[0] = '\0';
        COD_RAISE(ERR_OXK_DIAGNOSTIC_DEST_USED, "diagnostic destination directory has been used by another process");
        return -1;
    }
    gLockOwner = getpid();
    static const char* const kFolders[] = {"metadata", "hm", "trace"};
    for (const char* folder : kFolders) {
        snprintf(name, sizeof(name), "%.254s/%s", m->adrPath, folder);
        if (strlen(name) > kMaxPathChars) {
            COD_RAISE(ERR_CMM_INVALID_FILENAME, "file %s is invalid because %s", name, "the path is too long");
            adrDestory();
            return -1;
        }
        if (!isDirectory(name) && createDir(name) != 0) {
            adrDestory();
            return -1;
        }
    }
    // The incident file must come before the problem file, because checkProblems compares the
    // problems with the incident header loaded here.
    const FileDef files[] = {{&m->incident, "%s/metadata/incident"},
                             {&m->problem, "%s/metadata/problem"},
                             {&m->hmRun, "%s/metadata/hm_run"},
                             {&m->hmFinding, "%s/metadata/hm_finding"}};
    for (const FileDef& def : files) {
        if (setupFile(def.file, def.pattern) != 0 || loadFile(def.file) != 0) {
            adrDestory();
            return -1;
        }
        if (def.file == &m->problem && checkProblems(&m->problem, &m->incident) != 0) {
            adrDestory();
            return -1;
        }
    }
    loadFloodIndex(&m->incident);
    // Installed last, so the incident hook cannot be called before the files and both indexes are
    // ready.
    installHooks(true, true);
    return 0;
}

// Removes the hooks before closing the files, and gives up the directory lock after that, so
// another process cannot open files still in use here. The file locks are not taken, so no other
// thread may still be recording when this is called.
void adrDestory(void)
{
    AdrManager* m = &gAdrManager;
    const CodDiagHooks* hooks = codGetDiagHooks();
    if (ownHooks(hooks)) {
        installHooks(false, false);
    }
    m->enable = COD_FALSE;
    // A file's lock was set up exactly when its buffer was, or when it failed right after.
    for (AdrFile* f : {&m->incident, &m->problem, &m->hmRun, &m->hmFinding}) {
        closeFileRecord(f, true);
    }
    releaseRepositoryLock(&m->fileLock);
    // The black box and the traces find the repository by its path: none is left to write into.
    m->adrPath[0] = '\0';
    gFlood.clear();
    gProblems.clear();
    gProblemsComplete = false;
}

CodChar* oxiGetAdrPath(void)
{
    return gAdrManager.adrPath;
}

AdrManager* oxiGetAdrManager(void)
{
    return &gAdrManager;
}

CodUint32 adrPathMaxLen(void)
{
    return 207;
}

// Returns COD_TRUE only when a new incident has been stored; one held back by flood control gives
// COD_FALSE, just as a failure does. The incident lock is held from choosing the id to updating
// the index, so two threads cannot take the same id or slot.
CodBool oxiThrowIncident(CodUint32 sessionId, CodError code, CodChar* errorArg, CodChar* fmt, ...)
{
    AdrManager* m = &gAdrManager;
    if (!m->enable || !fileOpen(&m->incident)) {
        return COD_FALSE;
    }
    AdrIncident rec = {};
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(rec.errorComment, sizeof(rec.errorComment), fmt, ap);
    va_end(ap);

    AdrFile* inc = &m->incident;
    AdrFile* prob = &m->problem;
    if (codThreadLock(&inc->lock) != 0) {
        COD_LOG(COD_LOG_LEVEL_ERROR, 0, "[ADR] failed to record incident, error: %s", "the incident lock failed");
        return COD_FALSE;
    }
    CodDate now = adrNow();
    rec.createTime = now;
    copyField(rec.errorMsg, sizeof(rec.errorMsg), codGetErrorMsg2());
    rec.problemCode = code;
    rec.sessionId = sessionId;
    rec.id = inc->head.nextId;
    copyField(rec.errorArg, sizeof(rec.errorArg), errorArg);

    // Built from the copy in the record, which is already cut to the field size, so it equals the
    // key that loadFloodIndex makes from the same incident on disk.
    std::string fkey = floodKey(code, rec.errorArg);
    if (inc->head.count > 0) {
        CodUint32 hour = 0;
        CodUint32 day = 0;
        const FloodEntry* newest = nullptr;
        auto it = gFlood.find(fkey);
        if (it != gFlood.end()) {
            CodUint64 oldestId = oldestLiveId(inc);
            auto& list = it->second;
            while (!list.empty() && !floodLive(list.front(), oldestId, now)) {
                list.pop_front();
            }
            for (const FloodEntry& e : list) {
                // Checked again for each entry because the loop above stops at the first live one:
                // if the clock was set back, an expired entry can stand behind it.
                if (!floodLive(e, oldestId, now)) {
                    continue;
                }
                day++;
                hour += e.createTime + kHourUs >= now ? 1 : 0;
                newest = &e;
            }
        }
        // Passing either limit means that at least one live entry was counted, so newest is not
        // null here.
        if (hour > kFloodHourLimit || day > kFloodDayLimit) {
            bool ok = readSlot(inc, newest->slot) == 0;
            if (ok) {
                auto* old = reinterpret_cast<AdrIncident*>(inc->buffer);
                CodUint32 before = old->ignoreCount;
                // The held-back incident is counted on the newest stored one and the alert goes
                // out for the first of them only. Stopping at the maximum keeps the counter from
                // wrapping to 0, which would raise the alert again.
                old->ignoreCount = before < UINT32_MAX ? before + 1 : before;
                if (before == 0) {
                    doAlert(ALERT_EVENT_INCIDENT_FLOODCONTRLLED, ALERT_REPORT, static_cast<CodUint16>(sessionId), 0,
                            "|the incident was controlled by flood, problem id=%u, last incident id=%lu", old->problemId,
                            static_cast<unsigned long>(old->id));
                }
                ok = writeSlot(inc, newest->slot, inc->buffer) == 0;
            }
            if (!ok) {
                logIncidentFailure();
            }
            codThreadUnlock(&inc->lock);
            return COD_FALSE;
        }
    }

    char key[sizeof(AdrProblem::key)];
    // Code 600 gives "ZORF 600", and with argument "abc" it gives "ZORF 600 [abc]". The precision
    // bounds the argument, which may have no terminator.
    if (rec.errorArg[0] == '\0') {
        snprintf(key, sizeof(key), "ZORF %d", static_cast<int>(code));
    } else {
        snprintf(key, sizeof(key), "ZORF %d [%.*s]", static_cast<int>(code), static_cast<int>(sizeof(rec.errorArg)),
                 rec.errorArg);
    }
    bool ok = codThreadLock(&prob->lock) == 0;
    if (ok) {
        ok = recordProblem(prob, key, rec.id, now, &rec.problemId) == 0;
        codThreadUnlock(&prob->lock);
    } else {
        COD_RAISE(ERR_OXS_INIT_THREADLOCK_FAILED, "failed to initialize thread lock when %s", "lock adr file");
    }
    if (!ok) {
        COD_LOG(COD_LOG_LEVEL_ERROR, codGetErrorCode(), "[ADR] failed to record problem, error: %s",
                codGetLastErrorMsg());
        logIncidentFailure();
        codThreadUnlock(&inc->lock);
        return COD_FALSE;
    }
    // Saved before advanceHead moves head.next, because the flood index needs the slot in which
    // this incident was stored.
    CodUint32 slot = inc->head.next;
    memcpy(inc->buffer, &rec, sizeof(rec));
    if (writeSlot(inc, slot, inc->buffer) != 0 || advanceHead(inc) != 0) {
        logIncidentFailure();
        codThreadUnlock(&inc->lock);
        return COD_FALSE;
    }
    // Added after both writes have succeeded, so the limits count stored incidents and not
    // attempts.
    gFlood[fkey].push_back({rec.id, slot, now});
    if (gFlood.size() > gFloodSweepAt) {
        sweepFlood(inc, now);
    }
    codThreadUnlock(&inc->lock);
    return COD_TRUE;
}

// On a match id is the slot number that adrUpdateHmRunRecord expects, not the run's own id.
CodResult adrReadHmRun(CodText* runName, CodUint32* id, CodBool* isExist)
{
    AdrFile* f = &gAdrManager.hmRun;
    if (!fileOpen(f)) {
        return notOpen();
    }
    if (codThreadLock(&f->lock) != 0) {
        COD_RAISE(ERR_OXS_INIT_THREADLOCK_FAILED, "failed to initialize thread lock when %s", "lock adr file");
        return -1;
    }
    CodResult rc = findRun(f, runName->str, runName->len, id, isExist);
    codThreadUnlock(&f->lock);
    return rc;
}

// Gives back two different numbers: runId is the id stored in the record, and id is the slot to
// pass to adrUpdateHmRunRecord. The lock is held from the name check to the write, so two callers
// cannot register the same name.
CodResult adrInitHmRunRecord(HmRunCheckDef* def, CodUint32* runId, CodUint32* id)
{
    AdrFile* f = &gAdrManager.hmRun;
    if (!fileOpen(f)) {
        return notOpen();
    }
    if (codThreadLock(&f->lock) != 0) {
        COD_RAISE(ERR_OXS_INIT_THREADLOCK_FAILED, "failed to initialize thread lock when %s", "lock adr file");
        return -1;
    }
    char name[ADR_PATH_SIZE];
    size_t len;
    if (def->runName.str == nullptr || def->runName.len == 0) {
        // With nextId 7 the run is called "hm_run_7". A generated name goes through the same
        // duplicate check as a given one and is refused if a run already has it.
        len = static_cast<size_t>(snprintf(name, ADR_HM_NAME_SIZE, "hm_run_%d", static_cast<int>(f->head.nextId)));
    } else {
        len = def->runName.len;
        if (checkRunName(def->runName.str, len) != 0) {
            codThreadUnlock(&f->lock);
            return -1;
        }
        memcpy(name, def->runName.str, len);
        name[len] = '\0';
    }
    CodBool exists = COD_FALSE;
    CodUint32 found = 0;
    if (findRun(f, name, len, &found, &exists) != 0) {
        codThreadUnlock(&f->lock);
        return -1;
    }
    if (exists) {
        COD_RAISE(ERR_OXK_INVALID_HM_CHECK_PARAM, "%s is invalid, reason: %s", name, "the name already exists");
        codThreadUnlock(&f->lock);
        return -1;
    }
    // Clearing must wait until findRun is done, since that search reads its records into this same
    // buffer.
    memset(f->buffer, 0, f->recordSize);
    auto* r = reinterpret_cast<AdrHmRun*>(f->buffer);
    r->id = f->head.nextId;
    r->checkId = def->checkId;
    r->startTime = adrNow();
    r->mode = def->mode;
    r->status = HM_RUN_INITIAL;
    r->paramCount = def->paramCount;
    for (size_t i = 0; i < 4; i++) {
        r->paramList[i].isSet = def->paramList[i].isSet ? 1 : 0;
        r->paramList[i].id = def->paramList[i].id;
        r->paramList[i].value = def->paramList[i].value;
    }
    memcpy(r->name, name, len);
    CodUint32 slot = f->head.next;
    // Kept in a local because the outputs are set only after both writes succeed; a failed call
    // leaves them untouched.
    CodUint32 newId = r->id;
    if (writeSlot(f, slot, f->buffer) != 0 || advanceHead(f) != 0) {
        codThreadUnlock(&f->lock);
        return -1;
    }
    *runId = newId;
    *id = slot;
    codThreadUnlock(&f->lock);
    return 0;
}

// Takes the slot from adrInitHmRunRecord and rewrites the whole record, keeping its other fields.
// The end time is set on every call, whatever the status.
CodResult adrUpdateHmRunRecord(CodUint32 id, CodError code, HmRunStatus status)
{
    AdrFile* f = &gAdrManager.hmRun;
    if (!fileOpen(f)) {
        return notOpen();
    }
    if (codThreadLock(&f->lock) != 0) {
        COD_RAISE(ERR_OXS_INIT_THREADLOCK_FAILED, "failed to initialize thread lock when %s", "lock adr file");
        return -1;
    }
    CodResult rc = readSlot(f, id);
    if (rc == 0) {
        auto* r = reinterpret_cast<AdrHmRun*>(f->buffer);
        r->status = status;
        r->endTime = adrNow();
        r->errorCode = code;
        rc = writeSlot(f, id, f->buffer);
    }
    codThreadUnlock(&f->lock);
    return rc;
}

// Works as a cursor: start with id 0 and pass the returned value back in. A finding in slot 4 sets
// id to 5, where the next search begins, and 0 means there are no more. A match in slot 0 gives 1,
// so it cannot be mistaken for the end.
CodResult adrReadHmFinding(CodUint32 runId, CodUint32* id)
{
    AdrFile* f = &gAdrManager.hmFinding;
    if (!fileOpen(f)) {
        return notOpen();
    }
    if (codThreadLock(&f->lock) != 0) {
        COD_RAISE(ERR_OXS_INIT_THREADLOCK_FAILED, "failed to initialize thread lock when %s", "lock adr file");
        return -1;
    }
    CodUint64 last = f->head.count < kLastSlot ? f->head.count : kLastSlot;
    for (CodUint64 slot = *id; slot <= last; slot++) {
        if (slot == f->head.next) {
            continue;
        }
        if (readSlot(f, static_cast<CodUint32>(slot)) != 0) {
            codThreadUnlock(&f->lock);
            return -1;
        }
        if (reinterpret_cast<const AdrHmFinding*>(f->buffer)->runId == runId) {
            *id = static_cast<CodUint32>(slot + 1);
            codThreadUnlock(&f->lock);
            return 0;
        }
    }
    *id = 0;
    codThreadUnlock(&f->lock);
    return 0;
}

// Has no result to return: a failure is logged and its error cleared, so the caller's own error
// state does not pick it up. Longer texts are cut to the size of their fields.
void oxiAddHmFinding(CodUint32 runId, CodChar* name, CodChar* damage, CodChar* fmt, ...)
{
    AdrFile* f = &gAdrManager.hmFinding;
    bool ok = fileOpen(f);
    if (!ok) {
        notOpen();
    } else if (codThreadLock(&f->lock) != 0) {
        COD_RAISE(ERR_OXS_INIT_THREADLOCK_FAILED, "failed to initialize thread lock when %s", "lock adr file");
        ok = false;
    } else {
        memset(f->buffer, 0, f->recordSize);
        auto* r = reinterpret_cast<AdrHmFinding*>(f->buffer);
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(r->description, sizeof(r->description), fmt, ap);
        va_end(ap);
        r->id = f->head.nextId;
        r->detectedTime = adrNow();
        r->runId = runId;
        copyField(r->name, sizeof(r->name), name);
        copyField(r->damageDecription, sizeof(r->damageDecription), damage);
        ok = writeSlot(f, f->head.next, f->buffer) == 0 && advanceHead(f) == 0;
        codThreadUnlock(&f->lock);
    }
    if (!ok) {
        COD_LOG(COD_LOG_LEVEL_ERROR, codGetErrorCode(), "[ADR] failed to record HM finding, error: %s",
                codGetLastErrorMsg());
        codCleanCurError();
    }
}

// On success with a new file the handle stays open and belongs to the caller.
CodResult adrCreateRunReport(CodChar* buf, CodChar* runName, CodInt32* handle)
{
    size_t nameLen = runName != nullptr ? strnlen(runName, ADR_PATH_SIZE) : 0;
    // Checked before the path is built, so a name with a slash or ".." cannot lead out of the hm
    // folder.
    if (checkRunName(runName != nullptr ? runName : "", nameLen) != 0) {
        return -1;
    }
    if (gAdrManager.adrPath[0] == '\0') {
        return raiseNoRepository(runName);
    }
    char path[ADR_PATH_SIZE + 64];
    int n = snprintf(path, sizeof(path), "%s/hm/hmreport_%s.hm", gAdrManager.adrPath, runName);
    if (n < 0 || n > ADR_PATH_SIZE) {
        COD_RAISE(ERR_CMM_INVALID_FILENAME, "file %s is invalid because %s", path, "the path is too long");
        return -1;
    }
    // An existing report is kept as it is: the call returns 0 without writing and without setting
    // the handle.
    if (fileExists(path)) {
        return 0;
    }
    CodInt32 created = -1;
    if (createTextFile(path, &created) != 0) {
        return -1;
    }
    closeFile(created);
    if (openFile(path, O_RDWR | O_SYNC, handle) != 0) {
        return -1;
    }
    size_t len = buf != nullptr ? strnlen(buf, ADR_REPORT_MAX_SIZE) : 0;
    return writeFile(*handle, 0, buf, static_cast<CodUint32>(len));
}

// The caller's fileName must have room for COD_FILE_NAME_SIZE bytes. Home "db1" and session 42
// give "trace/db1_zor_42.trc" below the repository path. Returns fileName, or null on failure,
// when its contents must not be used.
CodChar* oxiGenDeadLockTracePath(CodChar* fileName, CodChar* homeName, CodUint16 sid)
{
    if (gAdrManager.adrPath[0] == '\0') {
        (void)raiseNoRepository(homeName);
        return nullptr;
    }
    int n = snprintf(fileName, COD_FILE_NAME_SIZE, "%s/trace/%s_%s_%u.trc", gAdrManager.adrPath, homeName, "zor",
                     static_cast<unsigned>(sid));
    if (n < 0 || n >= COD_FILE_NAME_SIZE) {
        COD_RAISE(ERR_CMM_INVALID_FILENAME, "file %s is invalid because %s", fileName, "the path is too long");
        return nullptr;
    }
    if (standardizeFilePath(fileName, COD_FILE_NAME_SIZE) != 0) {
        return nullptr;
    }
    return fileName;
}
