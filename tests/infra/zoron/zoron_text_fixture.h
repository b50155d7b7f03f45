// JSON text in and out of binary JSON for the parser, writer, path and round-trip tests.
#ifndef TESTS_INFRA_ZORON_TEXT_FIXTURE_H
#define TESTS_INFRA_ZORON_TEXT_FIXTURE_H

#include <string>

#include "infra/collection/recording_alloc.h"
#include "memory/oxi_allocator.h"
#include "zoron/oxi_zoron_check.h"
#include "zoron/oxi_zoron_format.h"
#include "zoron/oxi_zoron_parse.h"
#include "zoron_fixture.h"

// A document that frees itself.
struct OwnedDoc {
    Zoron doc{};
    OwnedDoc() = default;
    OwnedDoc(const OwnedDoc&) = delete;
    OwnedDoc& operator=(const OwnedDoc&) = delete;
    ~OwnedDoc() { zoronFree(&doc); }
    Bytes bytes() const { return Bytes(doc.data.ptr, doc.data.ptr + doc.data.len); }
};

class ZoronTextTest : public ZoronTest {
protected:
    static CodMemAlloc* sys() { return codMemGetSystemAlloc(); }

    static CodResult parse(const std::string& text, bool extended, OwnedDoc* out)
    {
        CodText t{const_cast<CodChar*>(text.data()), static_cast<CodUint32>(text.size()), 0};
        return zoronParse(&t, extended ? COD_TRUE : COD_FALSE, sys(), sys(), &out->doc);
    }

    // The bytes of a text that must parse; empty (and a failure recorded) when it does not.
    static Bytes parsed(const std::string& text, bool extended = false)
    {
        OwnedDoc d;
        if (parse(text, extended, &d) != 0) {
            ADD_FAILURE() << text << ": " << codGetLastErrorMsg();
            codCleanError();
            return {};
        }
        return d.bytes();
    }

    // The text zoronFormat writes through a memory writer.
    static std::string format(const Zoron& doc, bool pretty = false, bool extended = false)
    {
        ZoronFormatter f;
        zoronFormatterNew(pretty ? COD_TRUE : COD_FALSE, extended ? COD_TRUE : COD_FALSE, &f);
        ZoronMemWriter w = zoronMemWriterNew(sys());
        std::string out;
        if (zoronFormat(&f, &doc, &w.base) != 0) {
            ADD_FAILURE() << codGetLastErrorMsg();
            codCleanError();
        } else {
            out.assign(w.buf == nullptr ? "" : w.buf, w.len);
        }
        zoronMemWriterFree(&w);
        return out;
    }

    static std::string formatBytes(const Bytes& b, bool pretty = false, bool extended = false)
    {
        return format(docOf(b), pretty, extended);
    }

    // Parses then writes: the text as this system writes it back.
    static std::string reformat(const std::string& text, bool extended = false, bool pretty = false)
    {
        Bytes b = parsed(text, extended);
        return b.empty() ? std::string("<parse failed>") : formatBytes(b, pretty, extended);
    }

    static std::string syntax(int line, int column, const std::string& what)
    {
        return "JSON syntax error at line " + std::to_string(line) + " column " + std::to_string(column) + ": " + what;
    }
};

#endif  // TESTS_INFRA_ZORON_TEXT_FIXTURE_H
