// A host for the storage form of user-defined-type values, as the server would play it: values
// as small trees (a node per composite value, strings for scalar members), a dictionary from type
// id to member types, and the writer's and reader's callbacks over them. Shared by the tests and
// the fuzz target.
#ifndef TESTS_SUPPORT_UDT_STORE_HOST_H
#define TESTS_SUPPORT_UDT_STORE_HOST_H

#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "error/oxi_error_base.h"
#include "udtsrlz/oxi_udt_srlz.h"
#include "variant/var_defs.h"

namespace udtstore {

// A composite value: its type, type id, nullness and members (Variants owned by the host).
struct Node {
    CodUint8 type = DTYPE_UDT_OBJECT;
    CodUint64 toid = 0;
    bool isNull = false;
    std::vector<Variant*> members;
    const Node* super = nullptr;  // the enclosing node the reader reported
};

class Host {
public:
    // Dictionary: member types of each type id; a collection's element type is its entry 0.
    std::map<CodUint64, std::vector<CodUint8>> dict;
    // Set to fail the named callback with error 2.
    std::string failIn;

    Node* node(CodUint8 type, CodUint64 toid, bool isNull = false)
    {
        nodes_.emplace_back();
        Node* n = &nodes_.back();
        n->type = type;
        n->toid = toid;
        n->isNull = isNull;
        return n;
    }
    Variant* composite(Node* n)
    {
        Variant* v = variant(n->type);
        v->vObject = n;
        return v;
    }
    // A scalar member of type holding bytes (empty: the member is null).
    Variant* scalar(CodUint8 type, const std::string& bytes)
    {
        Variant* v = variant(type);
        texts_.push_back(bytes);
        v->vObject = &texts_.back();
        v->isNull = bytes.empty();
        return v;
    }
    static Node* nodeOf(const Variant* v) { return static_cast<Node*>(v->vObject); }
    static const std::string& bytesOf(const Variant* v) { return *static_cast<const std::string*>(v->vObject); }

    // ---- writer callbacks ----
    static void writerProcs(CsUdtSrlzrProc* p)
    {
        p->getProperty = getProperty;
        p->getMemberType = getMemberType;
        p->getScalarMemBytes = getScalarMemBytes;
    }
    // ---- reader callbacks; the host is the memory owner ----
    static void readerProcs(CsUdtDesrlzrProc* p)
    {
        p->udtInit = udtInit;
        p->udtAlloc = udtAlloc;
        p->getScalarMemV = getScalarMemV;
        p->addMember = addMember;
        p->getMemType = getMemType;
    }

    CodResult read(const std::vector<CodUint8>& bytes, Variant* v)
    {
        CodBytes b = {const_cast<CodUint8*>(bytes.data()), (CodUint32)bytes.size(), 0};
        return oxiUdtDeserialize(&b, this, readerProcs, v);
    }

    // Counts of the reader's callbacks, for checks that nothing was built.
    int inits = 0;
    int added = 0;

private:
    Variant* variant(CodUint8 type)
    {
        variants_.emplace_back();
        Variant* v = &variants_.back();
        memset(v, 0, sizeof(*v));
        v->type = type;
        return v;
    }
    static bool fail(Host* h, const char* name)
    {
        if (h != nullptr && h->failIn == name) {
            COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", name);
            return true;
        }
        return false;
    }
    static Host* current() { return gWriting; }

    static CodResult getProperty(Variant* v, CodUint64* toid, CodUint32* memCount, CodBool* isNull)
    {
        if (fail(current(), "getProperty")) {
            return -1;
        }
        const Node* n = nodeOf(v);
        *toid = n->toid;
        *memCount = (CodUint32)n->members.size();
        *isNull = n->isNull ? COD_TRUE : COD_FALSE;
        return 0;
    }
    static CodResult getMemberType(Variant* v, CodUint32 index, Variant** member, CodUint8* type)
    {
        if (fail(current(), "getMemberType")) {
            return -1;
        }
        *member = nodeOf(v)->members.at(index);
        *type = (*member)->type;
        return 0;
    }
    static CodResult getScalarMemBytes(Variant* member, CodBytes* bytes)
    {
        if (fail(current(), "getScalarMemBytes")) {
            return -1;
        }
        const std::string& s = bytesOf(member);
        // Short NUMBER members go through the conversion buffer, as their encoder would.
        if (member->type == DTYPE_NUMBER && s.size() <= UDT_SRLZ_CONV_BUF_SIZE) {
            memcpy(bytes->data, s.data(), s.size());
        } else {
            bytes->data = reinterpret_cast<CodUint8*>(const_cast<char*>(s.data()));
        }
        bytes->size = (CodUint32)s.size();
        return 0;
    }

    static Host* owner(CsUdtDesrlzrCtx* d) { return static_cast<Host*>(oxiUdtDesrlzrGetOwner(d)); }
    static CodResult udtInit(CsUdtDesrlzrCtx* d, CodUint64 toid, CodUint8 type, Variant* v, CodPointer* udt)
    {
        Host* h = owner(d);
        if (fail(h, "udtInit")) {
            return -1;
        }
        h->inits++;
        Node* n = h->node(type, toid, toid == ~0ull);
        n->super = static_cast<const Node*>(oxiUdtDesrlzrGetSuperUdt(d));
        v->type = type;
        v->vObject = n;
        v->isNull = n->isNull ? COD_TRUE : COD_FALSE;
        *udt = n;
        return 0;
    }
    static CodResult udtAlloc(CsUdtDesrlzrCtx* d, Variant** member)
    {
        Host* h = owner(d);
        if (fail(h, "udtAlloc")) {
            return -1;
        }
        *member = h->variant(DTYPE_UDT_OBJECT);
        return 0;
    }
    static CodResult getScalarMemV(CsUdtDesrlzrCtx* d, CodBytes* bytes, CodUint8 type, Variant** value)
    {
        Host* h = owner(d);
        if (fail(h, "getScalarMemV")) {
            return -1;
        }
        *value = h->scalar(type, std::string(reinterpret_cast<const char*>(bytes->data), bytes->size));
        return 0;
    }
    static CodResult addMember(CsUdtDesrlzrCtx* d, CodPointer parent, Variant* member)
    {
        Host* h = owner(d);
        if (fail(h, "addMember")) {
            return -1;
        }
        h->added++;
        static_cast<Node*>(parent)->members.push_back(member);
        return 0;
    }
    static CodResult getMemType(CsUdtDesrlzrCtx* d, CodUint64 toid, CodUint32 index, CodUint8* type)
    {
        Host* h = owner(d);
        auto it = h->dict.find(toid);
        if (it == h->dict.end() || it->second.empty() || fail(h, "getMemType")) {
            COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "no such type");
            return -1;
        }
        const std::vector<CodUint8>& types = it->second;
        // A collection's elements all take the element type.
        *type = types[index < types.size() ? index : 0];
        return 0;
    }

public:
    // The writer's callbacks find the host through this while a test writes.
    static inline Host* gWriting = nullptr;

private:
    std::deque<Node> nodes_;
    std::deque<Variant> variants_;
    std::deque<std::string> texts_;
};

}  // namespace udtstore

#endif  // TESTS_SUPPORT_UDT_STORE_HOST_H
