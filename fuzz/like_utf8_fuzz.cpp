// Outside text through LIKE and the UTF-8 walks. Checks, beyond "no crash and no overrun":
// a value always matches the pattern that escapes every wildcard of it; a value matches "%" and
// itself followed by "%"; the UTF-8 length agrees with a walk of the decoder; case mapping never
// grows a text; KMP and the plain search agree for well-formed subs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "string/oxi_charset.h"
#include "string/oxi_collation.h"
#include "string/oxi_string.h"
#include "string/oxi_utf8.h"

namespace {

CodText textOf(std::string& s)
{
    return CodText{s.data(), static_cast<CodUint32>(s.size()), 0};
}

void check(bool ok)
{
    if (!ok) {
        __builtin_trap();
    }
}

// The value with every "%", "_" and escape character preceded by the escape "\".
std::string escapeAll(const std::string& value, CodUint16 charset)
{
    std::string out;
    CodText t{const_cast<CodChar*>(value.data()), static_cast<CodUint32>(value.size()), 0};
    for (CodUint32 i = 0; i < t.len;) {
        CodUint32 n = 1;
        if (charset == UTF8) {
            utf8FastNextChar(t.str + i, t.str + t.len, &n);
        }
        if (n == 1 && (t.str[i] == '%' || t.str[i] == '_' || t.str[i] == '\\')) {
            out += '\\';
        }
        out.append(t.str + i, n);
        i += n;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    static const CodUint16 kSets[] = {ASCII, UTF8, ISO88591, GBK};
    CodUint16 charset = kSets[data[0] & 3];
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    size_t cut = rest.find('\0');
    std::string value = cut == std::string::npos ? rest : rest.substr(0, cut);
    std::string pattern = cut == std::string::npos ? std::string() : rest.substr(cut + 1);
    codSetIgnoreError();

    CodText v = textOf(value);
    CodText p = textOf(pattern);
    std::string esc = "\\";
    CodText e = textOf(esc);
    (void)codTextLike(nullptr, &v, &p, charset);
    (void)codTextLikeEscape(nullptr, &v, &p, &e, charset);

    if (charset != GBK) {
        std::string exact = escapeAll(value, charset);
        CodText x = textOf(exact);
        check(value.empty() || codTextLikeEscape(nullptr, &v, &x, &e, charset));
        std::string any = "%";
        CodText a = textOf(any);
        check(codTextLike(nullptr, &v, &a, charset));
        std::string prefix = exact + "%";
        CodText pre = textOf(prefix);
        check(codTextLikeEscape(nullptr, &v, &pre, &e, charset));
    }

    // Decoding walks.
    CodUint64 walked = 0;
    for (CodUint32 i = 0; i < v.len; walked++) {
        CodWChar wc;
        CodInt32 n = utf8ToUni(v.str + i, v.str + v.len, &wc);
        if (n > 0) {
            char buf[4];
            check(utf8FromUni(wc, buf) == n && std::string(buf, n) == value.substr(i, n));
        }
        i += n > 0 ? static_cast<CodUint32>(n) : 1;
    }
    check(utf8Length(&v) == walked);
    check(utf8CharPos2(&v, walked) == v.len);
    std::string upper = value;
    CodText u = textOf(upper);
    codTextUpper(&u, UTF8);
    check(u.len <= v.len);

    // Searches of the pattern's head as a sub.
    if (!pattern.empty() && pattern.size() <= value.size()) {
        CodText sub = textOf(pattern);
        CodUint32 valid = utf8TrimInvalidChar(sub.str, sub.len);
        CodUint64 len = UINT64_MAX;
        CodUint32 pos = 0;
        bool wellFormed = valid == sub.len && codTextLengthUntil(&sub, UTF8, &len, &pos) == 0 && pos == sub.len;
        for (CodUint64 nth = 1; nth < 4 && wellFormed; nth++) {
            CodUint64 n1 = nth;
            CodUint64 n2 = nth;
            check(utf8TextInTextKmp(&sub, &v, 0, &n1, COD_FALSE) == utf8TextInLongText(nullptr, &sub, &v, 0, &n2, COD_FALSE));
        }
        CodUint64 nth = 1;
        (void)codTextInLongText(nullptr, &sub, &v, -1, &nth, charset);
        char stackBuf[512];
        CodStack stack;
        codInitStack(stackBuf, sizeof(stackBuf), &stack);
        nth = 2;
        (void)codTextInLongText(&stack, &sub, &v, -1, &nth, charset);
    }
    codUnsetIgnoreError();
    codCleanError();
    return 0;
}
