/*
 * oxi_sql_mask.cpp
 *    Hiding the secrets of statements that are logged, traced or shown.
 */
#include "adr/oxi_sql_mask.h"

namespace {

bool isWordChar(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool isBlank(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

class Scan {
public:
    Scan(const CodChar* sql, CodUint32 len) : p_(sql), end_(sql + len) {}

    // Whether the keyword (upper case) stands at q as a whole word.
    bool word(const CodChar* q, const char* kw) const
    {
        for (; *kw != '\0'; ++q, ++kw) {
            // Clearing bit 0x20 folds the two cases of a letter, so 'i' (0x69) and 'I' (0x49) both
            // match the 'I' of kw. The end is tested before the byte is read, because the text
            // need not have a zero byte there.
            if (q == end_ || (static_cast<unsigned char>(*q) & 0xDF) != static_cast<unsigned char>(*kw)) {
                return false;
            }
        }
        return q == end_ || !isWordChar(static_cast<unsigned char>(*q));
    }

    const CodChar* skipBlanks(const CodChar* q) const
    {
        while (q != end_ && isBlank(static_cast<unsigned char>(*q))) {
            ++q;
        }
        return q;
    }

    // The end of the secret that starts at q.
    const CodChar* secretEnd(const CodChar* q) const
    {
        // A quoted secret ends behind its closing quote, and a doubled quote stays inside it:
        // 'a''b' is one secret of six bytes. Without a closing quote the rest of the text counts
        // as secret, so a statement cut in the middle of a password shows none of it.
        if (q != end_ && (*q == '"' || *q == '\'')) {
            CodChar quote = *q++;
            while (q != end_) {
                if (*q != quote) {
                    ++q;
                } else if (q + 1 != end_ && q[1] == quote) {
                    q += 2;
                } else {
                    return q + 1;
                }
            }
            return q;
        }
        while (q != end_ && !isBlank(static_cast<unsigned char>(*q)) && *q != ';') {
            ++q;
        }
        return q;
    }

    const CodChar* p_;
    const CodChar* end_;
};

}  // namespace

CodUint32 oxiMaskSqlSecrets(const CodChar* sql, CodUint32 len, CodChar* buf, CodUint32 bufSize)
{
    if (bufSize == 0) {
        return 0;
    }
    CodUint32 o = 0;
    auto put = [&](CodChar c) {
        // One byte stays reserved for the final zero: with bufSize 4 at most 3 bytes are stored
        // and later ones are dropped.
        if (o + 1 < bufSize) {
            buf[o++] = c;
        }
    };
    if (sql == nullptr) {
        len = 0;
    }
    CodUint32 n = 0;
    while (n < len && sql[n] != '\0') {
        n++;
    }
    Scan s(sql, n);
    const CodChar* p = sql;
    bool atWordStart = true;
    while (p != s.end_) {
        if (atWordStart && s.word(p, "IDENTIFIED")) {
            const CodChar* q = s.skipBlanks(p + 10);
            if (q != p + 10 && s.word(q, "BY")) {
                // The blanks after BY are optional, since word() accepts a quote as the end of the
                // keyword.
                const CodChar* r = s.skipBlanks(q + 2);
                if (s.word(r, "VALUES")) {
                    r = s.skipBlanks(r + 6);
                }
                for (const CodChar* c = p; c < r; ++c) {
                    put(*c);
                }
                put('*');
                put('*');
                put('*');
                p = s.secretEnd(r);
                // The byte behind the secret first goes through the plain copy below before a
                // keyword can start again: "identified by abc;" becomes "identified by ***;".
                atWordStart = false;
                continue;
            }
        }
        unsigned char c = static_cast<unsigned char>(*p);
        // A keyword inside a quoted name or after a letter is no keyword.
        atWordStart = !isWordChar(c) && c != '"' && c != '\'';
        put(*p++);
    }
    buf[o] = '\0';
    return o;
}
