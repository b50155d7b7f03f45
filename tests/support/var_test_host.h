// A stand-in for the embedding host of typed values: a VariantEnv with its own work stack and the
// eight VarCallbackSet callbacks over an in-memory LOB store (in-row records and kept LOBs), memory
// contexts of a pool of its own and large blocks, each call counted. JSON text goes to the
// library's parser, or to one the test installs.
// Used by the typed-value tests, benchmarks and fuzz targets; never linked into a deliverable.
#ifndef TESTS_SUPPORT_VAR_TEST_HOST_H
#define TESTS_SUPPORT_VAR_TEST_HOST_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "memory/oxi_memory_ex.h"
#include "variant/var_variant.h"

namespace vartest {

// Sets a text, bytes or LOB payload field by field: the value area is only 4-aligned, so a whole
// CodText (8-aligned) must not be assigned into it.
inline void setText(Variant* v, char* str, CodUint32 len)
{
    v->vText.str = str;
    v->vText.len = len;
}

// How often each callback ran.
struct CallCounts {
    int lobCreateTemp = 0;
    int lobAppend = 0;
    int lobGetSize = 0;
    int lobRead = 0;
    int parseJsonFromText = 0;
    int allocLargeBlock = 0;
    int releaseLargeBlock = 0;
    int createMexContext = 0;
    int destroyMexContext = 0;  // contexts of the host's pool destroyed since
};

// One piece handed to lobAppend: its type and bytes.
struct LobPiece {
    CodUint8 type;
    std::string bytes;
};

// JSON text to a JSON Variant; non-zero with an error recorded when the text is not JSON.
using JsonParser = CodResult (*)(ZoronParseInputContext* input, const CodText* text, Variant* out);

class VarTestHost {
public:
    static constexpr CodUint32 kLargeBlockSize = 65536;
    static constexpr CodUint64 kMexPoolSize = 32ull << 20;

    explicit VarTestHost(CodUint32 stackSize = 65536, CodUint8 compatMode = 0, CodUint16 charset = 2,
                         CodUint16 nCharset = 4);
    ~VarTestHost();
    VarTestHost(const VarTestHost&) = delete;
    VarTestHost& operator=(const VarTestHost&) = delete;

    VariantEnv* env() { return &env_; }
    CodStack* stack() { return &stack_; }
    const CallCounts& calls() const;
    // Without callbacks, as the client library and the tools run.
    void detachCallbacks() { env_.callbackSet = nullptr; }
    // The parser parseJsonFromText hands the text to in place of zoronParse.
    void setJsonParser(JsonParser parser) { jsonParser_ = parser; }

    // An in-row LOB record of the bytes, held by the host, as a LOB Variant of the type.
    Variant inRowLob(CodUint8 type, const std::string& bytes);
    // A kept LOB of the bytes, as a LOB Variant of the type.
    Variant keptLob(CodUint8 type, const std::string& bytes);
    // The bytes of a LOB value, in-row or kept.
    std::string lobBytes(const VarLob& lob) const;
    // Forgets every LOB, record and piece (a long fuzz run would otherwise keep them all).
    void clearLobs();
    // Every piece lobAppend got, in order.
    const std::vector<LobPiece>& pieces() const { return pieces_; }
    // lobRead delivers at most this many bytes a call from now on (a short read).
    void limitReads(CodUint64 bytes) { readLimit_ = bytes; }
    // Memory contexts created and not yet destroyed.
    size_t liveContexts() const;

private:

    static VarTestHost* self(CodPointer handler) { return static_cast<VarTestHost*>(handler); }
    static CodResult lobCreateTemp(CodPointer handler, VarLob* out);
    static CodResult lobAppend(CodPointer handler, const Variant* value, VarLob* lob);
    static CodResult lobGetSize(CodPointer handler, VarLob* lob, CodUint64* size);
    static CodResult lobRead(CodPointer handler, VarLob* lob, CodUint64 offset, CodUint64* amount, CodChar* buffer);
    static CodResult parseJsonFromText(ZoronParseInputContext* input, const CodText* text, Variant* out);
    static CodResult allocLargeBlock(CodPointer handler, CodChar** out);
    static void releaseLargeBlock(CodPointer handler, const CodChar* block);
    static CodResult createMexContext(CodPointer handler, MexContext** out);

    // The kept LOB a record names, or null.
    std::string* keptOf(const VarLob* lob);

    std::vector<CodChar> stackBuffer_;
    CodStack stack_{};
    VariantEnv env_{};
    VarCallbackSet callbacks_{};
    mutable CallCounts calls_;
    JsonParser jsonParser_ = nullptr;
    CodUint64 nextLobId_ = 1;
    std::map<CodUint64, std::string> kept_;
    std::vector<LobPiece> pieces_;
    CodUint64 readLimit_ = ~CodUint64{0};
    std::vector<std::unique_ptr<std::vector<CodUint8>>> records_;
    std::vector<std::unique_ptr<CodChar[]>> largeBlocks_;
    // Created with the first context; the contexts must be gone when the host ends.
    std::unique_ptr<MexPool> pool_;
};

}  // namespace vartest

#endif  // TESTS_SUPPORT_VAR_TEST_HOST_H
