// A host for the client-server form of user-defined-type values, as the server would play it:
// a work stack of vectors, LOB values as chains of byte blocks, an in-memory dictionary (type id
// to member types and element limit), memory from an arena freed with the host, and failures on
// demand. Counts of what is held let the tests see that everything goes back. Shared by the
// tests and the fuzz target.
#ifndef TESTS_SUPPORT_UDT_CS_HOST_H
#define TESTS_SUPPORT_UDT_CS_HOST_H

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "collection/oxi_array.h"
#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "udtsrlz/oxi_cs_udt_srlz.h"
#include "variant/var_defs.h"

namespace udtcs {

struct DictEntry {
    std::vector<CodUint8> types;  // member types; a collection's element type first
    CodUint32 limit = 0xFFFFFFFFu;
};

class Host {
public:
    ~Host()
    {
        if (gChecking == this) {
            gChecking = nullptr;
        }
        for (void* p : arena_) {
            std::free(p);
        }
    }

    // ---- what the tests set ----
    std::map<CodUint64, DictEntry> dict;
    std::map<const Variant*, CsUdtInfo> props;  // properties of composite values
    std::set<const Variant*> nullByProperty;     // members getProperty reports null
    std::string failIn;                           // the callback that fails with error 2
    CodUint32 maxMembers = 100000;                // checkMemberCount refuses more
    bool refuseSilently = false;                  // ... without recording an error

    // ---- what the tests look at ----
    std::string output;  // the stream handed over by moveVmList
    int pushes = 0, pops = 0, opens = 0, closes = 0;
    size_t liveBlocks() const { return blocks_.size(); }

    // ---- values ----
    Variant* variant(CodUint8 type)
    {
        Variant* v = static_cast<Variant*>(alloc(sizeof(Variant)));
        v->type = type;
        return v;
    }
    Variant* object(CodUint8 type, CodUint64 toid, std::vector<Variant*> members, CodUint32 version = 3)
    {
        Variant* v = variant(type);
        v->vRecord.count = (CodUint16)members.size();
        v->vRecord.isObject = COD_TRUE;
        v->vRecord.members = static_cast<Variant**>(alloc((members.size() + 1) * sizeof(Variant*)));
        for (size_t i = 0; i < members.size(); i++) {
            v->vRecord.members[i] = members[i];
        }
        props[v] = {(CodUint32)members.size(), version, toid, COD_FALSE};
        return v;
    }
    Variant* collection(CodUint8 type, CodUint64 toid, std::vector<Variant*> elements, CodUint32 version = 3)
    {
        Variant* v = variant(type);
        auto* m = static_cast<VarrayMembers*>(alloc(sizeof(VarrayMembers)));
        objArrayCreate(arenaAlloc, this, &m->variants);
        for (Variant* e : elements) {
            objArrayAdd(m->variants, e);
        }
        v->vArray.members = m;
        props[v] = {(CodUint32)elements.size(), version, toid, COD_FALSE};
        return v;
    }
    Variant* integer(CodInt32 x)
    {
        Variant* v = variant(DTYPE_INTEGER);
        v->vInt32 = x;
        return v;
    }
    Variant* varchar(const std::string& s)
    {
        Variant* v = variant(DTYPE_VARCHAR);
        char* p = static_cast<char*>(alloc(s.size() + 1));
        memcpy(p, s.data(), s.size());
        v->vText.str = p;
        v->vText.len = (CodUint32)s.size();
        return v;
    }
    Variant* blob(const std::string& locator)
    {
        Variant* v = variant(DTYPE_BLOB);
        v->vLob.data = static_cast<CodUint8*>(alloc(locator.size() + 1));
        memcpy(v->vLob.data, locator.data(), locator.size());
        v->vLob.size = (CodUint32)locator.size();
        return v;
    }
    Variant* nullOf(CodUint8 type)
    {
        Variant* v = variant(type);
        v->isNull = COD_TRUE;
        return v;
    }

    // ---- running the writer and the readers ----
    CodResult write(Variant* v, OxiCsUdtSrlzrCtx* ctx) { return oxiCsUdtSerialize(ctx, this, v, writerProcs); }
    // Reads stream as bytes in memory, or as a LOB (with two leading bytes when headInData).
    CodResult read(const std::string& stream, bool array, Variant* dst, bool asLob = false, bool headInData = false)
    {
        Variant src{};
        std::string* kept = keep(headInData ? std::string("\xAA\xBB", 2) + stream : stream);
        if (asLob) {
            src.type = DTYPE_BLOB;
            src.vLob.data = reinterpret_cast<CodUint8*>(kept->data());
            src.vLob.size = (CodUint32)kept->size();
        } else {
            src.type = DTYPE_RAW;
            src.vBytes.data = reinterpret_cast<CodUint8*>(kept->data());
            src.vBytes.size = (CodUint32)kept->size();
        }
        auto fn = array ? oxiCsUdtArrayDeserialize : oxiCsUdtObjectDeserialize;
        return fn(this, arenaAlloc, this, readerProcs, &src, dst, headInData ? COD_TRUE : COD_FALSE);
    }

    static void writerProcs(OxiCsUdtSrlzrProc* p)
    {
        p->getProperty = getProperty;
        p->stackPush = stackPush;
        p->stackPop = stackPop;
        p->freeCacheList = freeCacheList;
        p->appendBytes = appendBytes;
        p->append = append;
        p->varLobGetLengthb = varLobGetLengthb;
        p->getEndPoint = getEndPoint;
        p->moveVmList = moveVmList;
        p->pushLobBuf = pushLobBuf;
        p->prepareLobData = prepareLobData;
    }
    static void readerProcs(OxiCsUdtDesrlzrProc* p)
    {
        p->openDictByFather = openDictByFather;
        p->closeUdtDict = closeUdtDict;
        p->readVarLob = readVarLob;
        p->getMemType = getMemType;
        p->getVarEnv = getVarEnv;
        p->getUdtDef = getUdtDef;
        p->getArrayLimit = getArrayLimit;
        p->setVarLobByLocator = setVarLobByLocator;
        p->getMemCount = getMemCount;
        p->checkMemberCount = checkMemberCount;
    }
    // Refuses sizes no test or fuzz input has a use for, as a server's memory owner would.
    static CodResult arenaAlloc(CodPointer owner, CodUint32 size, CodPointer* out)
    {
        if (size > (64u << 20)) {
            COD_RAISE(ERR_CMM_OUT_OF_MEMORY, "out of memory to allocate %s of size = %ld", "udt", (long)size);
            return -1;
        }
        *out = static_cast<Host*>(owner)->alloc(size);
        return 0;
    }
    static constexpr CodUint16 kEndPoint = 0x1234;

private:
    struct Block {
        std::string data;
        CodUint32 next = 0;
    };
    struct Dict {
        Host* host;
        CodUint64 toid;
        const DictEntry* entry;
    };

    void* alloc(size_t size)
    {
        void* p = std::calloc(1, size == 0 ? 1 : size);
        arena_.push_back(p);
        return p;
    }
    std::string* keep(const std::string& s)
    {
        kept_.push_back(s);
        return &kept_.back();
    }
    bool fails(const char* name)
    {
        if (failIn == name) {
            COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", name);
            return true;
        }
        return false;
    }
    static Host* of(CodPointer cb) { return static_cast<Host*>(cb); }
    static TempLobCoupon* coupon(Variant* lob) { return reinterpret_cast<TempLobCoupon*>(lob->vLob.data); }
    std::string chain(CodUint32 first, CodUint32 count) const
    {
        std::string all;
        for (CodUint32 id = first, i = 0; i < count; i++) {
            const Block& b = blocks_.at(id);
            all += b.data;
            id = b.next;
        }
        return all;
    }
    void release(CodUint32 first, CodUint32 count)
    {
        for (CodUint32 id = first, i = 0; i < count; i++) {
            CodUint32 next = blocks_.at(id).next;
            blocks_.erase(id);
            id = next;
        }
    }

    static CodResult getProperty(CodPointer cb, Variant* value, CsUdtInfo* info)
    {
        Host* h = of(cb);
        if (h->fails("getProperty")) {
            return -1;
        }
        auto it = h->props.find(value);
        *info = it != h->props.end() ? it->second : CsUdtInfo{};
        info->isNull = h->nullByProperty.count(value) != 0 ? COD_TRUE : COD_FALSE;
        return 0;
    }
    static CodResult stackPush(CodPointer cb, CodUint32 size, CodPointer* buf)
    {
        Host* h = of(cb);
        if (h->fails("stackPush")) {
            return -1;
        }
        h->stack_.push_back(std::make_unique<std::vector<CodUint8>>(size, 0xEE));
        h->pushes++;
        *buf = h->stack_.back()->data();
        return 0;
    }
    static void stackPop(CodPointer cb)
    {
        Host* h = of(cb);
        h->stack_.pop_back();
        h->pops++;
    }
    static void freeCacheList(CodPointer cb, VmCacheList* list)
    {
        of(cb)->release(list->vmStart, list->count);
        list->vmStart = list->vmEnd = list->count = 0;
    }
    static CodResult appendBytes(CodPointer cb, VmCacheList* list, const CodBytes* bytes, Variant* lob)
    {
        Host* h = of(cb);
        if (h->fails("appendBytes")) {
            return -1;
        }
        TempLobCoupon* c = coupon(lob);
        CodUint32 id = ++h->nextBlock_;
        h->blocks_[id].data.assign(reinterpret_cast<const char*>(bytes->data), bytes->size);
        if (c->vmBlockCount == 0) {
            c->firstVmBlock = id;
        } else {
            h->blocks_.at(c->lastVmBlock).next = id;
        }
        c->lastVmBlock = id;
        c->vmBlockCount++;
        CodUint64 size = (c->head.locator.word >> 16) + bytes->size;
        c->head.locator.word = (size << 16) | (c->head.locator.word & 0xFFFF);
        list->vmStart = c->firstVmBlock;
        list->vmEnd = c->lastVmBlock;
        list->count = c->vmBlockCount;
        return 0;
    }
    static CodResult append(CodPointer cb, VmCacheList* list, Variant* srcLob, Variant* dstLob)
    {
        Host* h = of(cb);
        if (h->fails("append")) {
            return -1;
        }
        TempLobCoupon* s = coupon(srcLob);
        std::string all = h->chain(s->firstVmBlock, s->vmBlockCount);
        CodBytes bytes = {reinterpret_cast<CodUint8*>(all.data()), (CodUint32)all.size(), 0};
        return appendBytes(cb, list, &bytes, dstLob);
    }
    static CodResult varLobGetLengthb(CodPointer cb, Variant* lob, CodUint64* length)
    {
        if (of(cb)->fails("varLobGetLengthb")) {
            return -1;
        }
        *length = coupon(lob)->head.locator.word >> 16;
        return 0;
    }
    static CodUint16 getEndPoint(void) { return kEndPoint; }
    static CodResult moveVmList(CodPointer cb, VmCacheList* list, CodUint32 vmStart, CodUint32 vmEnd,
                                CodUint32 vmBlockCount)
    {
        Host* h = of(cb);
        if (h->fails("moveVmList")) {
            return -1;
        }
        if (vmBlockCount != list->count || vmStart != list->vmStart || vmEnd != list->vmEnd) {
            COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "list and coupon differ");
            return -1;
        }
        h->output = h->chain(vmStart, vmBlockCount);
        h->release(vmStart, vmBlockCount);
        return 0;
    }
    static CodResult pushLobBuf(CodPointer cb, CodPointer* buf, CodUint32* size)
    {
        if (stackPush(cb, 4096, buf) != 0) {
            return -1;
        }
        *size = 4096;
        return 0;
    }
    // The scalar form of the locator bytes.
    static CodResult prepareLobData(CodPointer cb, Variant* lobValue, CodPointer buf, CodUint32* size)
    {
        if (of(cb)->fails("prepareLobData")) {
            return -1;
        }
        CodUint8* out = static_cast<CodUint8*>(buf);
        CodUint32 n = lobValue->vLob.size;
        CodUint32 at = 0;
        if (n <= 252) {
            out[at++] = (CodUint8)n;
        } else {
            CodUint16 len = (CodUint16)n;
            out[at++] = 0xFD;
            memcpy(out + at, &len, 2);
            at += 2;
        }
        memcpy(out + at, lobValue->vLob.data, n);
        *size = at + n;
        return 0;
    }

    static CodResult openDictByFather(CodPointer stmt, CodPointer, CodUint64 toid, CodPointer* dict)
    {
        Host* h = of(stmt);
        if (h->fails("openDictByFather")) {
            return -1;
        }
        auto it = h->dict.find(toid);
        if (it == h->dict.end()) {
            COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "no such type");
            return -1;
        }
        h->opens++;
        h->dicts_.push_back({h, toid, &it->second});
        *dict = &h->dicts_.back();
        return 0;
    }
    static void closeUdtDict(CodPointer dict) { static_cast<Dict*>(dict)->host->closes++; }
    static CodResult readVarLob(CodPointer stmt, Variant* lob, CodUint32 offset, CodUint32 size, CodPointer buf,
                                CodUint32* read)
    {
        if (of(stmt)->fails("readVarLob")) {
            return -1;
        }
        CodUint32 n = offset >= lob->vLob.size ? 0 : std::min(size, lob->vLob.size - offset);
        memcpy(buf, lob->vLob.data + offset, n);
        *read = n;
        return 0;
    }
    static CodResult getMemType(CodPointer dict, CodUint32 index, CodUint8* type)
    {
        const DictEntry* e = static_cast<Dict*>(dict)->entry;
        if (index >= e->types.size()) {
            COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "no such member");
            return -1;
        }
        *type = e->types[index];
        return 0;
    }
    static CodResult getVarEnv(CodPointer, VariantEnv** env)
    {
        *env = nullptr;
        return 0;
    }
    static CodResult getUdtDef(CodPointer dict, CodPointer* udtDef)
    {
        *udtDef = const_cast<DictEntry*>(static_cast<Dict*>(dict)->entry);
        return 0;
    }
    static CodResult getArrayLimit(CodPointer dict, CodUint32* limit)
    {
        *limit = static_cast<Dict*>(dict)->entry->limit;
        return 0;
    }
    static CodResult setVarLobByLocator(CodPointer stmt, Variant* value, CodBytes* bytes)
    {
        if (of(stmt)->fails("setVarLobByLocator")) {
            return -1;
        }
        value->vLob.data = bytes->data;
        value->vLob.size = bytes->size;
        return 0;
    }
    static CodResult getMemCount(CodPointer dict, CodUint32* count)
    {
        *count = (CodUint32) static_cast<Dict*>(dict)->entry->types.size();
        return 0;
    }
    static inline Host* gChecking = nullptr;
    static CodResult checkMemberCount(CodUint32 count)
    {
        Host* h = gChecking;
        if (h != nullptr && count > h->maxMembers) {
            if (!h->refuseSilently) {
                COD_RAISE(ERR_OXS_PARSER_INVALID_DATA_TYPE, "invalid datatype");
            }
            return -1;
        }
        return 0;
    }

public:
    // checkMemberCount has no host argument: it finds the host here.
    void checking() { gChecking = this; }

private:
    std::vector<void*> arena_;
    std::deque<std::string> kept_;
    std::deque<Dict> dicts_;
    std::vector<std::unique_ptr<std::vector<CodUint8>>> stack_;
    std::map<CodUint32, Block> blocks_;
    CodUint32 nextBlock_ = 0;
};

}  // namespace udtcs

#endif  // TESTS_SUPPORT_UDT_CS_HOST_H
