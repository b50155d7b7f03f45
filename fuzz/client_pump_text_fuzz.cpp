// Outside bytes for the data pump's texts: the login information the server sends (the scan for
// the release word and the version check), and dictionary values quoted into SQL. The first byte
// chooses. A quoted value must read back through the SQL lexer as exactly one identifier or
// string literal spanning the whole result and equal to the value once the doubled quotes are
// undone: a value can never end its quotes early. A name holding a double quote is refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "error/oxi_qac_errors.h"
#include "lexer/oxi_lexer.h"
#include "pump/export/exp_text_internal.h"
#include "pump/pump_internal.h"

namespace {

void check(bool ok)
{
    if (!ok) {
        abort();
    }
}

void scanLogonInfo(const std::string& text)
{
    for (const char* tool : {"1.0.0.0", "1.10.0.0", "0"}) {
        QacResult rc = pumpCheckVersionText(text.c_str(), tool);
        check(rc == 0 || (rc == -1 && codGetErrorCode() == static_cast<CodError>(ERR_QAC_VERSION_MISMATCH)));
        codCleanError();
    }
}

std::string undouble(const std::string& quoted, char q)
{
    std::string out;
    for (size_t i = 1; i + 1 < quoted.size(); ++i) {
        out.push_back(quoted[i]);
        if (quoted[i] == q) {
            check(quoted[i + 1] == q);
            ++i;
        }
    }
    return out;
}

void quoteRoundTrip(const std::string& value, bool ident)
{
    std::vector<CodChar> buf(value.size() * 2 + 3);
    CodText text = {buf.data(), 0, 0};
    CodUint32 cap = static_cast<CodUint32>(buf.size());
    if (ident && value.find('"') != std::string::npos) {
        check(quoteIdent(&text, cap, value.c_str()) == -1 && text.len == 0);  // refused, never written
        codCleanError();
        return;
    }
    check((ident ? quoteIdent(&text, cap, value.c_str()) : quoteLiteral(&text, cap, value.c_str())) == 0);
    std::string quoted(text.str, text.len);
    char q = ident ? '"' : '\'';
    check(undouble(quoted, q) == value);

    Lexer lexer;
    LangWord word;
    lexInitWordItems(nullptr, nullptr, &word);
    lexInit(&lexer, &text, nullptr, 0, nullptr, COD_FALSE);
    if (lexRead(&lexer, &word) != 0) {
        // The lexer refuses names it cannot hold (too long, invalid bytes); never a short read.
        codCleanError();
        return;
    }
    check(word.type == (ident ? LWORD_NAME : LWORD_STRING));
    CodText span;
    lexGetWordOriginText(&word, &span);
    check(span.str == text.str && span.len == text.len);
    check(lexRead(&lexer, &word) == 0 && word.type == LWORD_EOF);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string text = rest.substr(0, rest.find('\0'));
    switch (data[0] % 3) {
        case 0:
            scanLogonInfo(text);
            break;
        case 1:
            quoteRoundTrip(text, true);
            break;
        default:
            quoteRoundTrip(text, false);
            break;
    }
    codCleanError();
    return 0;
}
