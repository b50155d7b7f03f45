// Tokens per second of the SQL lexer over a large generated script of DDL, DML and procedural
// blocks, read the way a parser reads it (bracket groups entered and left), side by side with
// SQLite's statement tokenizer (sqlite3_complete, which scans every byte of its input) as the
// public reference for bytes per second.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lexer/oxi_lexer.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"

namespace {

// Measures two tokenizers over the same generated SQL text. The text is built once on first use
// and shared by the lexer cases and the SQLite case, so their byte rates compare directly. Each
// lexer iteration sets up a new lexer over the whole text with one shared keyword table and walks
// it to the outermost end of input. The resulting token count feeds the item rate and doubles as
// the failure signal, 0. The keyword table points into the strings below, so they must stay
// unchanged once it is built.
std::vector<std::string> gKeywordTexts = {
    "ADD",     "ALL",       "ALTER",   "AND",     "AS",      "ASC",      "BEGIN",     "BETWEEN", "BY",
    "CHAR",    "CHECK",     "COLUMN",  "COMMIT",  "CONSTRAINT", "CREATE", "DATE",     "DECLARE", "DEFAULT",
    "DELETE",  "DESC",      "DISTINCT", "DROP",   "ELSE",    "ELSIF",    "END",       "EXISTS",  "EXIT",
    "FOR",     "FOREIGN",   "FROM",    "FUNCTION", "GROUP",  "HAVING",   "IF",        "IN",      "INDEX",
    "INSERT",  "INTEGER",   "INTO",    "IS",      "KEY",     "LIKE",     "LOOP",      "NOT",     "NULL",
    "NUMBER",  "ON",        "OR",      "ORDER",   "PRIMARY", "PROCEDURE", "REFERENCES", "RETURN", "ROLLBACK",
    "SELECT",  "SET",       "TABLE",   "THEN",    "TIMESTAMP", "UNION", "UNIQUE",    "UPDATE",  "VALUES",
    "VARCHAR", "VIEW",      "WHERE",   "WHILE",   "WITH",
};

// A keyword table sorted as the lexer's lookup needs.
LangTokenSet* keywordTable()
{
    // Built once, at the first call, which tokenize makes inside the timed loop; later calls only
    // return the finished set.
    static std::vector<LangToken> tokens = [] {
        std::vector<LangToken> t;
        CodUint32 id = 1;
        for (const std::string& k : gKeywordTexts) {
            // The token borrows the string's characters. Ids follow the list order from 1 (ADD is
            // 1, ALL is 2) and travel with their words through the sort.
            t.push_back(LangToken{CodText{const_cast<CodChar*>(k.c_str()), static_cast<CodUint32>(k.size()), 0}, 0,
                                  id++, TOKEN_KEYWORD, COD_FALSE});
        }
        std::sort(t.begin(), t.end(), [](const LangToken& a, const LangToken& b) {
            return codTextCompare(&a.text, &b.text, CASE_INS, ASCII) < 0;
        });
        return t;
    }();
    // Holds a bare pointer to the vector's storage, valid because the vector is static and never
    // resized after this.
    static LangTokenSet set{nullptr, tokens.data(), static_cast<CodUint32>(tokens.size())};
    return &set;
}

// About `bytes` of statements: a third DDL, a third DML, a third procedural blocks.
std::string script(size_t bytes)
{
    // The fixed seed gives each run of the same build the same text.
    std::mt19937 gen(7);
    auto rng = [&gen] { return static_cast<unsigned>(gen()); };
    std::string s;
    char buf[1024];
    // Only whole statements are appended, so the result reaches the requested size and overshoots
    // it by less than one buffer.
    for (unsigned i = 0; s.size() < bytes; i++) {
        // Six equally likely kinds: 0 and 1 are DDL, 2 to 4 DML, and 5 falls to the procedural
        // block, about 2:3:1 by statement count.
        switch (rng() % 6) {
            case 0:
                snprintf(buf, sizeof(buf),
                         "CREATE TABLE sales.orders_%u (\n  id NUMBER(10) PRIMARY KEY,\n  customer VARCHAR(64) NOT "
                         "NULL,\n  amount NUMBER(12, 2) DEFAULT 0,\n  created TIMESTAMP,\n  CONSTRAINT fk_%u FOREIGN "
                         "KEY (customer) REFERENCES sales.customers (name)\n);\n",
                         i, i);
                break;
            case 1:
                snprintf(buf, sizeof(buf), "CREATE INDEX ix_orders_%u ON sales.orders_%u (customer, created DESC);\n",
                         i, i);
                break;
            case 2:
                // The doubled quote puts an escaped quote inside a literal; %02u keeps two
                // decimals, so 7 and 5 print as 7.05.
                snprintf(buf, sizeof(buf),
                         "INSERT INTO sales.orders_%u (id, customer, amount) VALUES (%u, 'O''Brien %u', %u.%02u);\n",
                         i, rng() % 100000, i, rng() % 10000, rng() % 100);
                break;
            case 3:
                snprintf(buf, sizeof(buf),
                         "SELECT /*+ INDEX(o ix_orders) */ o.id, o.customer, count(*), sum(o.amount) AS total\n"
                         "  FROM sales.orders o -- recent only\n WHERE o.created >= :since AND o.amount <> 0\n"
                         "   AND o.customer LIKE 'A%%' GROUP BY o.id, o.customer HAVING count(*) > %u ORDER BY 4 "
                         "DESC;\n",
                         rng() % 10);
                break;
            case 4:
                snprintf(buf, sizeof(buf),
                         "UPDATE sales.orders SET amount = amount * 1.05, created = NULL WHERE id BETWEEN %u AND %u;"
                         "\n",
                         i, i + 100);
                break;
            default:
                // The range 1..n sits beside 2.5e-1 and 1e6, so dots and exponents occur in
                // several roles.
                snprintf(buf, sizeof(buf),
                         "DECLARE\n  v_total NUMBER := 0;\nBEGIN\n  <<outer>>\n  FOR i IN 1..%u LOOP\n"
                         "    v_total := v_total + pkg.amount_of(i).value * 2.5e-1;\n"
                         "    IF v_total > 1e6 THEN\n      EXIT outer;\n    ELSIF v_total != 0 THEN\n"
                         "      v_total := v_total || 'x';\n    END IF;\n  END LOOP;\nEND;\n/\n",
                         rng() % 1000);
                break;
        }
        s += buf;
    }
    return s;
}

const std::string& theScript()
{
    // 8 MiB; both benchmarks fetch it before their loops, so generation is not timed.
    static const std::string s = script(8 << 20);
    return s;
}

// Reads every word as a parser does: bracket groups are entered and left.
CodUint64 tokenize(const std::string& text, LexReadMode mode)
{
    Lexer lx;
    CodText t{const_cast<CodChar*>(text.data()), static_cast<CodUint32>(text.size()), 0};
    lexInit(&lx, &t, keywordTable(), UTF8, nullptr, COD_FALSE);
    lx.readMode = mode;
    LangWord w;
    lexInitWordItems(nullptr, nullptr, &w);
    CodUint64 tokens = 0;
    for (;;) {
        if (lexRead(&lx, &w) != 0) {
            return 0;
        }
        if (w.type == LWORD_EOF) {
            // End of input at depth 0 ends the script; deeper, it only ends the current bracket
            // group, and popping resumes the enclosing text.
            if (lx.stack.depth == 0) {
                return tokens;
            }
            lexPop(&lx);
            continue;
        }
        tokens++;
        // The group was already counted as one token; entering it adds its contents, so (10)
        // counts 2.
        if (w.type == LWORD_BRACKETS && lexPushWord(&lx, &w) != 0) {
            return 0;
        }
    }
}

void BM_LexerTokens(benchmark::State& state, LexReadMode mode)
{
    const std::string& text = theScript();
    CodUint64 tokens = 0;
    for (auto _ : state) {
        tokens = tokenize(text, mode);
        benchmark::DoNotOptimize(tokens);
    }
    // The last pass speaks for all, since each reads the same text in the same mode.
    if (tokens == 0) {
        state.SkipWithError("the script did not lex");
        return;
    }
    state.counters["tokens"] = static_cast<double>(tokens);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * tokens));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK_CAPTURE(BM_LexerTokens, single, LREAD_MODE_SINGLE)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LexerTokens, combined, LREAD_MODE_COMBINED)->Unit(benchmark::kMillisecond);

// SQLite's tokenizer state machine over the same bytes (it reads the whole text).
void BM_SqliteComplete(benchmark::State& state)
{
    const std::string& text = theScript();
    for (auto _ : state) {
        // Needs a NUL-terminated string, hence c_str(). It returns a verdict rather than a count,
        // so only bytes are reported.
        benchmark::DoNotOptimize(sqlite3_complete(text.c_str()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SqliteComplete)->Unit(benchmark::kMillisecond);

}  // namespace
