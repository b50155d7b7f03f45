// Outside text as a trace-event text or as a trace file identifier. Checks, beyond "no crash and
// no overrun": an accepted event is event 10053 at level 1 or 2, or no event at all; a refusal
// carries 6028 or a code of the lexer's own; an identifier is accepted exactly when it
// is at most 32 characters of [0-9a-zA-Z_.-], and the file name built from it stays one name.
//
// Input: byte 0 even: the rest is an event text; odd: the rest is an identifier.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "adr/oxi_trace.h"
#include "adr/oxi_trace_event.h"
#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"

namespace {

void check(bool ok)
{
    if (!ok) {
        __builtin_trap();
    }
}

bool identifierAllowed(const std::string& s)
{
    size_t chars = 0;
    bool alphabet = true;
    for (unsigned char c : s) {
        chars += (c & 0xC0) != 0x80 ? 1 : 0;
        alphabet = alphabet && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                c == '_' || c == '.' || c == '-');
    }
    return chars <= 32 && alphabet;
}

void event(const std::string& text)
{
    CodText t = {const_cast<CodChar*>(text.data()), static_cast<CodUint32>(text.size()), 0};
    TraceEventAttr attr = {-1, -1};
    codCleanError();
    if (oxiParseTraceEventAttr(&t, &attr) == 0) {
        bool off = attr.id == 0 && attr.level == 0;
        bool on = attr.id == 10053 && (attr.level == 1 || attr.level == 2);
        check(off || on);
        return;
    }
    CodError code = codGetErrorCode();
    // The lexer's own codes: its band, an invalid word and the end-of-text check.
    check(code == ERR_OXS_INVALID_EVENTS || (code >= 4101 && code <= 4129) || code == ERR_OXS_PARSER_INVALID_WORD ||
          code == ERR_CMM_PARSER_ERROR);
}

void identifier(const std::string& text)
{
    CodText t = {const_cast<CodChar*>(text.data()), static_cast<CodUint32>(text.size()), 0};
    codCleanError();
    CodResult rc = trcCheckIdentifier("TRACEFILE_IDENTIFIER", &t);
    check((rc == 0) == identifierAllowed(text));
    check(rc == 0 || codGetErrorCode() == ERR_OXS_PARAM_INVALID_VALUE);
    char name[256];
    codCleanError();
    if (trcBuildFileName(&t, 7, name) == 0) {
        check(rc == 0);
        check(strchr(name, '/') == nullptr && strlen(name) < sizeof(name));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if ((data[0] & 1) == 0) {
        event(text);
    } else {
        identifier(text);
    }
    return 0;
}
