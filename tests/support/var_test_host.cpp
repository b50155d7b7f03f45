// The typed-value test host: see var_test_host.h.
#include "support/var_test_host.h"

#include <algorithm>
#include <cstring>

#include "collection/oxi_stack.h"
#include "error/oxi_error_base.h"
#include "utils/oxi_zoron_decode.h"
#include "zoron/oxi_zoron_parse.h"
#include "zoron/oxi_zoron_reader.h"
#include "variant/var_defs.h"

namespace vartest {

namespace {
// parseJsonFromText gets no handler: it reaches the newest live host (tests use one at a time).
VarTestHost* gCurrentHost = nullptr;
}  // namespace

// env_ ends up pointing at this object and at its members callbacks_ and stack_, and stack_ works
// inside stackBuffer_. The host must therefore stay at one address, and stackBuffer_ must not be
// resized once the stack is set up.
VarTestHost::VarTestHost(CodUint32 stackSize, CodUint8 compatMode, CodUint16 charset, CodUint16 nCharset)
    : stackBuffer_(stackSize)
{
    codInitStack(stackBuffer_.data(), stackSize, &stack_);
    // The initializer is positional, so these entries must stay in the order in which
    // VarCallbackSet declares its members.
    callbacks_ = VarCallbackSet{lobCreateTemp,    lobAppend,         lobGetSize,        lobRead,
                                parseJsonFromText, allocLargeBlock, releaseLargeBlock, createMexContext};
    env_.callbackSet = &callbacks_;
    env_.oxlHandler = this;
    env_.stack = &stack_;
    env_.charset = charset;
    env_.nCharset = nCharset;
    env_.compatMode = compatMode;
    gCurrentHost = this;
}

VarTestHost::~VarTestHost()
{
    // A host that was replaced by a newer one must not clear the newer one's registration.
    // Destroying the registered host leaves null, not the host before it.
    if (gCurrentHost == this) {
        gCurrentHost = nullptr;
    }
    // A context left alive would be a conversion's leak: the pool then stays for the leak check.
    if (pool_ != nullptr && liveContexts() == 0) {
        mexPoolDestroy(pool_.get());
    } else if (pool_ != nullptr) {
        (void)pool_.release();
    }
}

// Variants made by inRowLob and keptLob point into records_, so none may be used after this. The
// call counts, large blocks and pool stay, and nextLobId_ runs on, so a stale id cannot match a
// LOB created later.
void VarTestHost::clearLobs()
{
    kept_.clear();
    records_.clear();
    pieces_.clear();
}

const CallCounts& VarTestHost::calls() const
{
    // No callback reports a destroyed context, so the count is copied from the pool's statistics
    // here. A reference kept from an earlier call shows later destructions only after calls() runs
    // again.
    calls_.destroyMexContext = pool_ != nullptr ? static_cast<int>(pool_->stat.destoryCtxTimes) : 0;
    return calls_;
}

size_t VarTestHost::liveContexts() const
{
    return pool_ != nullptr ? pool_->stat.createCtxTimes - pool_->stat.destoryCtxTimes : 0;
}

Variant VarTestHost::inRowLob(CodUint8 type, const std::string& bytes)
{
    auto record = std::make_unique<std::vector<CodUint8>>(VAR_LOB_HEAD_SIZE + bytes.size() + 8);
    VarLobHead head{};
    // lobBytes takes the payload length from this 16-bit field, so head and payload together must
    // fit in 65535 bytes; keptLob has no such bound.
    head.couponSize = static_cast<CodUint16>(bytes.size() + VAR_LOB_HEAD_SIZE);
    head.isValidTempLob = 1;
    head.isInRow = 1;
    head.varLobType = LOB_TEMP_COUPON;
    memcpy(record->data(), &head, VAR_LOB_HEAD_SIZE);
    memcpy(record->data() + VAR_LOB_HEAD_SIZE, bytes.data(), bytes.size());
    Variant v{};
    v.type = type;
    v.vLob.data = record->data();
    v.vLob.size = static_cast<CodUint32>(bytes.size() + VAR_LOB_HEAD_SIZE);
    // Moving the pointer leaves the record's buffer where it is, so v.vLob.data stays valid while
    // records_ grows.
    records_.push_back(std::move(record));
    return v;
}

Variant VarTestHost::keptLob(CodUint8 type, const std::string& bytes)
{
    auto record = std::make_unique<std::vector<CodUint8>>(VAR_LOB_TEMP_SIZE);
    Variant v{};
    v.type = type;
    v.vLob.data = record->data();
    v.vLob.size = VAR_LOB_TEMP_SIZE;
    records_.push_back(std::move(record));
    CallCounts before = calls_;
    // The callback itself writes the head, so a kept LOB looks just like one made by the code
    // under test. It needs v.vLob.data to be set already, since it refuses null.
    lobCreateTemp(this, &v.vLob);
    // lobCreateTemp has already advanced the counter: on a fresh host the LOB gets id 1,
    // nextLobId_ becomes 2, and the bytes go to kept_[1]. Storing them directly keeps them out of
    // pieces_.
    kept_[nextLobId_ - 1] = bytes;
    calls_ = before;  // set-up is not a call of the code under test
    return v;
}

// Null data, a record shorter than the head, an in-row record and an unknown id all give null,
// which lobAppend turns into an error.
std::string* VarTestHost::keptOf(const VarLob* lob)
{
    if (lob->data == nullptr || lob->size < VAR_LOB_HEAD_SIZE) {
        return nullptr;
    }
    VarLobHead head;
    memcpy(&head, lob->data, VAR_LOB_HEAD_SIZE);
    auto it = kept_.find(head.lobId);
    return head.isInRow || it == kept_.end() ? nullptr : &it->second;
}

// The record must hold a complete head, as nothing is checked here. An id that is not in kept_
// reads as an empty LOB.
std::string VarTestHost::lobBytes(const VarLob& lob) const
{
    VarLobHead head;
    memcpy(&head, lob.data, VAR_LOB_HEAD_SIZE);
    if (head.isInRow) {
        return std::string(reinterpret_cast<const char*>(lob.data) + VAR_LOB_HEAD_SIZE,
                           head.couponSize - VAR_LOB_HEAD_SIZE);
    }
    auto it = kept_.find(head.lobId);
    return it != kept_.end() ? it->second : std::string();
}

CodResult VarTestHost::lobCreateTemp(CodPointer handler, VarLob* out)
{
    VarTestHost* host = self(handler);
    host->calls_.lobCreateTemp++;
    if (out->data == nullptr) {
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "no room for the temporary LOB");
        return -1;
    }
    VarLobHead head{};
    head.lobId = host->nextLobId_++;
    head.couponSize = VAR_LOB_TEMP_SIZE;
    head.isValidTempLob = 1;
    head.isCreateTempLob = 1;
    head.varLobType = LOB_TEMP_COUPON;
    // The caller's buffer must have room for VAR_LOB_TEMP_SIZE bytes; out->size is neither read
    // nor set.
    memset(out->data, 0, VAR_LOB_TEMP_SIZE);
    memcpy(out->data, &head, sizeof(head));
    host->kept_[head.lobId] = std::string();
    return 0;
}

CodResult VarTestHost::lobAppend(CodPointer handler, const Variant* value, VarLob* lob)
{
    VarTestHost* host = self(handler);
    host->calls_.lobAppend++;
    std::string* kept = host->keptOf(lob);
    if (kept == nullptr) {
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "not a kept LOB");
        return -1;
    }
    // A LOB piece is appended by its contents, as a host appends one LOB to another.
    bool isLob = value->type == DTYPE_CLOB || value->type == DTYPE_NCLOB || value->type == DTYPE_BLOB ||
                 value->type == DTYPE_XML;
    // The bytes are copied before the append, so a LOB can be appended to itself.
    std::string bytes = isLob ? host->lobBytes(value->vLob)
                              : std::string(reinterpret_cast<const char*>(value->vBytes.data), value->vBytes.size);
    kept->append(bytes);
    host->pieces_.push_back(LobPiece{value->type, bytes});
    return 0;
}

CodResult VarTestHost::lobGetSize(CodPointer handler, VarLob* lob, CodUint64* size)
{
    VarTestHost* host = self(handler);
    host->calls_.lobGetSize++;
    *size = host->lobBytes(*lob).size();
    return 0;
}

CodResult VarTestHost::lobRead(CodPointer handler, VarLob* lob, CodUint64 offset, CodUint64* amount,
                               CodChar* buffer)
{
    VarTestHost* host = self(handler);
    host->calls_.lobRead++;
    std::string bytes = host->lobBytes(*lob);
    // An offset equal to the size is allowed and delivers 0 bytes with success.
    if (offset > bytes.size()) {
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "LOB offset past the end");
        return -1;
    }
    // The smallest of three limits wins: with 10 bytes stored, offset 4, 8 requested and a read
    // limit of 5, it is min(8, 6, 5) = 5. The caller learns the delivered count through amount.
    CodUint64 n = std::min<CodUint64>({*amount, bytes.size() - offset, host->readLimit_});
    memcpy(buffer, bytes.data() + offset, n);
    *amount = n;
    return 0;
}

CodResult VarTestHost::parseJsonFromText(ZoronParseInputContext* input, const CodText* text, Variant* out)
{
    VarTestHost* host = gCurrentHost;
    if (host == nullptr) {
        COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%s\" has not been implemented yet",
                  "JSON text parsing without a test host");
        return -1;
    }
    host->calls_.parseJsonFromText++;
    // An installed parser decides the result alone, but the call has already been counted.
    if (host->jsonParser_ != nullptr) {
        return host->jsonParser_(input, text, out);
    }
    // The library's own parser; the document is kept by the host like an in-row LOB record.
    Zoron doc{};
    if (zoronParse(text, input->extended, codMemGetSystemAlloc(), codMemGetSystemAlloc(), &doc) != 0) {
        return -1;
    }
    // The copy has to be taken before zoronFree, and the Variant is then built from the host's
    // copy, not from doc.
    host->records_.push_back(std::make_unique<std::vector<CodUint8>>(doc.data.ptr, doc.data.ptr + doc.data.len));
    zoronFree(&doc);
    ZoronData data{host->records_.back()->data(), static_cast<CodUint32>(host->records_.back()->size()), 0};
    oxiZoron2Variant(&data, out);
    return 0;
}

CodResult VarTestHost::allocLargeBlock(CodPointer handler, CodChar** out)
{
    VarTestHost* host = self(handler);
    host->calls_.allocLargeBlock++;
    // Each block is its own zero-filled allocation, so its address holds while the list grows.
    // Blocks never released are freed with the host.
    host->largeBlocks_.push_back(std::make_unique<CodChar[]>(kLargeBlockSize));
    *out = host->largeBlocks_.back().get();
    return 0;
}

void VarTestHost::releaseLargeBlock(CodPointer handler, const CodChar* block)
{
    VarTestHost* host = self(handler);
    host->calls_.releaseLargeBlock++;
    // Blocks are matched by address; a pointer the host does not own removes nothing, yet the call
    // is counted.
    std::erase_if(host->largeBlocks_, [block](const auto& b) { return b.get() == block; });
}

CodResult VarTestHost::createMexContext(CodPointer handler, MexContext** out)
{
    VarTestHost* host = self(handler);
    host->calls_.createMexContext++;
    if (host->pool_ == nullptr) {
        auto pool = std::make_unique<MexPool>();
        if (mexPoolCreate(pool.get(), kMexPoolSize, 8192, "vartest") != 0) {
            return -1;
        }
        // The pool is stored only once it has been created, so after a failure pool_ stays null,
        // the next call tries again and the destructor has nothing to destroy.
        host->pool_ = std::move(pool);
    }
    return mexContextCreate(host->pool_.get(), out);
}

}  // namespace vartest
