// NUMBER values against zortestd are exact decimals: a column keeps a value rounded to its scale
// (half away from zero) or refuses it with the precision error, and arithmetic, SUM and AVG work
// on the decimals, not on binary doubles; by literals, UPDATEs and arrays of bound values.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/exec/exec_fixture.h"

namespace {

using NumberColumnTest = ExecTest;

// Checks decimals by comparing the client's text for a value with a string worked out by hand or
// in integers. The first test sends one table of values down three paths, literal, UPDATE and
// bound arrays, into id ranges 100 apart, and expects the same rows from each. The second inserts
// 5000 values in one execute, checks their sum against an integer total, then adds two rows with
// negative ids for single expressions. Refusals are matched by code and message.
constexpr CodError kErrPrecision = 25;
constexpr const char* kPrecisionMsg = "value is larger than specified precision allowed for this column";

TEST_F(NumberColumnTest, StoredValuesAreRoundedToTheScaleOrRefused)
{
    login(littleServer());
    run("DROP TABLE IF EXISTS num_round");
    run("CREATE TABLE num_round (id INTEGER, m NUMBER(5,2), w NUMBER(12), h NUMBER(6,-2))");
    // The three scales round the same value differently: 999.994 is kept as 999.99 with two
    // decimals, as 1000 with none, and as 1000 when rounded to hundreds. A half goes away from
    // zero, so 2.5 becomes 3, -2.5 becomes -3 and 150 becomes 200.
    const struct {
        // Pasted into SQL and also copied into a 16-byte slot, so it must stay below 16
        // characters. 1.005 is a telling value: the nearest binary double lies just under it and
        // would round to 1.00, not 1.01.
        const char* value;
        const char* m;  // NUMBER(5,2)
        const char* w;  // NUMBER(12)
        const char* h;  // NUMBER(6,-2)
    } cases[] = {
        {"1.005", "1.01", "1", "0"},       {"-1.005", "-1.01", "-1", "0"},  {"1.4", "1.4", "1", "0"},
        {"-0.5", "-.5", "-1", "0"},        {"2.5", "2.5", "3", "0"},        {"-2.5", "-2.5", "-3", "0"},
        {"999.994", "999.99", "1000", "1000"}, {"150", "150", "150", "200"}, {"1e2", "100", "100", "100"},
        {"0.004", "0", "0", "0"},
    };
    // The same values by literal, by UPDATE and as arrays of bound texts and doubles.
    int id = 0;
    for (const auto& c : cases) {
        ++id;
        run("INSERT INTO num_round VALUES (" + std::to_string(id) + ", " + c.value + ", " + c.value + ", " + c.value +
            ")");
        // A row of zeros is the target of the UPDATE, so its values can come only from the
        // assignment.
        run("INSERT INTO num_round VALUES (" + std::to_string(100 + id) + ", 0, 0, 0)");
        // The value for w is quoted here, which adds the conversion from text to number to the
        // paths covered.
        run("UPDATE num_round SET m = " + std::string(c.value) + ", w = '" + c.value + "', h = " + c.value +
            " WHERE id = " + std::to_string(100 + id));
    }
    constexpr size_t kRows = std::size(cases);
    std::vector<CodInt32> ids(kRows);
    // One block of fixed 16-byte slots, one per row; the binding gets 16 as element size and finds
    // row i at byte i * 16.
    std::vector<char> texts(kRows * 16, '\0');
    std::vector<CodInt32> lens(kRows);
    std::vector<double> doubles(kRows);
    for (size_t i = 0; i < kRows; i++) {
        ids[i] = CodInt32(200 + i + 1);
        snprintf(&texts[i * 16], 16, "%s", cases[i].value);
        lens[i] = CodInt32(strlen(cases[i].value));
        doubles[i] = strtod(cases[i].value, nullptr);
    }
    QacStatement* s = newStmt();
    ASSERT_EQ(qacPrepare(s, "INSERT INTO num_round VALUES (?, ?, ?, ?)", -2), 0) << codGetLastErrorMsg();
    ASSERT_EQ(qacBindParameter(s, 1, QAC_PARAM_INPUT, QAC_SQLT_INTEGER, ids.data(), 4, 4, nullptr), 0);
    ASSERT_EQ(qacBindParameter(s, 2, QAC_PARAM_INPUT, QAC_SQLT_VARCHAR2, texts.data(), 16, 16, lens.data()), 0);
    // Only w takes the doubles. The columns m and h get the texts, where a binary 1.005 could not
    // be told from a value below the half.
    ASSERT_EQ(qacBindParameter(s, 3, QAC_PARAM_INPUT, QAC_SQLT_DOUBLE, doubles.data(), 8, 8, nullptr), 0);
    ASSERT_EQ(qacBindParameter(s, 4, QAC_PARAM_INPUT, QAC_SQLT_VARCHAR2, texts.data(), 16, 16, lens.data()), 0);
    // Must be set before the execute: it makes the one call insert a row for each array element,
    // which affectedRows then confirms.
    s->attr.paramsetSize = CodUint32(kRows);
    ASSERT_EQ(qacExecute(s), 0) << codGetLastErrorMsg();
    EXPECT_EQ(s->ackExec.affectedRows, kRows);

    // Each base selects one path: ids 1 to 10 are the literals, 101 to 110 the UPDATEs and 201 to
    // 210 the bound arrays.
    for (int base : {0, 100, 200}) {
        Rows rows = select("SELECT m, w, h FROM num_round WHERE id > " + std::to_string(base) + " AND id <= " +
                           std::to_string(base + 100) + " ORDER BY id");
        ASSERT_EQ(rows.size(), kRows) << base;
        for (size_t i = 0; i < kRows; i++) {
            SCOPED_TRACE(std::string(cases[i].value) + " from " + std::to_string(base));
            EXPECT_EQ(rows[i], (std::vector<std::string>{cases[i].m, cases[i].w, cases[i].h}));
        }
    }
    // The stored value is the rounded one: it is found by it and computes with it.
    EXPECT_EQ(select("SELECT count(*) FROM num_round WHERE m = 1.01"), (Rows{{"3"}}));
    // Computing with the unrounded 1.005 would give 1005 and 10.05 instead of 1010 and 10.
    EXPECT_EQ(select("SELECT m * 1000, w * 10 FROM num_round WHERE id = 1"), (Rows{{"1010", "10"}}));
    // Both -1.005 and -0.5 round to -1 in w, and each was stored by three paths, hence 6.
    EXPECT_EQ(select("SELECT count(*) FROM num_round WHERE w = -1 AND m < 0"), (Rows{{"6"}}));

    // Too many digits before the point, after rounding too, are refused and leave the row as it was.
    refused("INSERT INTO num_round VALUES (400, 1000, 0, 0)", kErrPrecision, kPrecisionMsg);
    // The value has three digits before the point but rounds to 1000.00, one digit too many, so
    // the check has to follow the rounding.
    refused("INSERT INTO num_round VALUES (400, 999.995, 0, 0)", kErrPrecision, kPrecisionMsg);
    refused("INSERT INTO num_round VALUES (400, 0, 1234567890123, 0)", kErrPrecision, kPrecisionMsg);
    // Scale -2 leaves six digits counted in hundreds. 99999950 is 999999.5 hundreds and rounds to
    // 1000000, which has seven.
    refused("INSERT INTO num_round VALUES (400, 0, 0, 99999950)", kErrPrecision, kPrecisionMsg);
    // The column limit applies to a computed value too: 1.01 * 1000 is 1010, with four digits
    // before the point.
    refused("UPDATE num_round SET m = m * 1000 WHERE id = 1", kErrPrecision, kPrecisionMsg);
    EXPECT_EQ(select("SELECT count(*) FROM num_round WHERE id = 400"), (Rows{{"0"}}));
    EXPECT_EQ(select("SELECT m FROM num_round WHERE id = 1"), (Rows{{"1.01"}}));
    qacDisconnect(conn_);
}

TEST_F(NumberColumnTest, ArithmeticSumAndAverageAreExactDecimals)
{
    login(littleServer());
    run("DROP TABLE IF EXISTS num_exact");
    run("CREATE TABLE num_exact (id INTEGER, lat NUMBER(9,6), big NUMBER(38), d BINARY_DOUBLE)");
    // Six-decimal values whose sum in doubles drifts in the last digits: the exact sum, kept in
    // millionths as integers here, is what the server must give.
    QacStatement* s = newStmt();
    ASSERT_EQ(qacPrepare(s, "INSERT INTO num_exact (id, lat) VALUES (?, ?)", -2), 0) << codGetLastErrorMsg();
    constexpr size_t kRows = 5000;
    std::vector<CodInt32> ids(kRows);
    std::vector<char> texts(kRows * 16, '\0');
    std::vector<CodInt32> lens(kRows);
    auto decimal = [](long long micro) {
        char buf[40];
        long long a = micro < 0 ? -micro : micro;
        // The whole part and the six padded decimals are printed from the absolute value, with the
        // sign put in front; otherwise -500000 would lose its sign, as its whole part is 0.
        int n = snprintf(buf, sizeof buf, "%s%lld.%06lld", micro < 0 ? "-" : "", a / 1000000, a % 1000000);
        // The expected texts carry no trailing zeros, so 1.500000 is cut to 1.5 before it is
        // compared.
        while (buf[n - 1] == '0') {
            buf[--n] = '\0';
        }
        return std::string(buf);
    };
    long long micros = 0;
    for (size_t i = 0; i < kRows; i++) {
        // Spreads the values without a random source, so every run has the same sum. The remainder
        // runs from 0 to 179999998, which keeps v within 89999999 either side of zero and inside
        // NUMBER(9,6). Index 0 gives -89.999999 and index 1 gives 19.348956.
        long long v = -89999999LL + (long long)(i * 7919 * 104729 % 179999999);  // -90 to 90
        micros += v;
        ids[i] = CodInt32(i + 1);
        std::string text = decimal(v);
        // snprintf returns the length it wrote, which is the length the binding needs; the longest
        // text has 10 characters and fits its slot.
        lens[i] = snprintf(&texts[i * 16], 16, "%s", text.c_str());
    }
    ASSERT_EQ(qacBindParameter(s, 1, QAC_PARAM_INPUT, QAC_SQLT_INTEGER, ids.data(), 4, 4, nullptr), 0);
    ASSERT_EQ(qacBindParameter(s, 2, QAC_PARAM_INPUT, QAC_SQLT_VARCHAR2, texts.data(), 16, 16, lens.data()), 0);
    s->attr.paramsetSize = CodUint32(kRows);
    ASSERT_EQ(qacExecute(s), 0) << codGetLastErrorMsg();
    std::string sum = decimal(micros);
    double doubles = 0;
    for (size_t i = 0; i < kRows; i++) {
        doubles += strtod(&texts[i * 16], nullptr);
    }
    char drifted[40];
    snprintf(drifted, sizeof drifted, "%.15g", doubles);
    // Guards the test itself: if the sum in doubles printed like the exact one, a server adding
    // doubles would pass the checks below.
    ASSERT_NE(drifted, sum) << "the values must show the drift of a sum in doubles";
    EXPECT_EQ(select("SELECT sum(lat) FROM num_exact"), (Rows{{sum}}));
    // The sum is compared inside the server here, as a number and not as text; the count appears
    // only if the two are equal.
    EXPECT_EQ(select("SELECT count(*) FROM num_exact HAVING sum(lat) = " + sum), (Rows{{"5000"}}));
    // A running sum is exact at every row too.
    Rows running = select("SELECT sum(lat) OVER (ORDER BY id ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW) "
                          "FROM num_exact ORDER BY id DESC LIMIT 1");
    // Descending order with a limit of one picks the last id, whose window covers all the rows, so
    // the running sum must have reached the full total.
    EXPECT_EQ(running, (Rows{{sum}}));

    // Inserted only now, since these rows would change the total checked above. Negative ids let
    // the later queries pick them with id < 0. The value in big has 23 digits, more than a double
    // or a 64-bit integer can hold exactly.
    run("INSERT INTO num_exact (id, lat, big, d) VALUES (-1, 0.1, 12345678901234567890123, 0.5)");
    run("INSERT INTO num_exact (id, lat, big, d) VALUES (-2, 0.2, 1, 0.25)");
    const struct {
        const char* expr;
        const char* value;
    } cases[] = {
        {"(SELECT lat FROM num_exact WHERE id = -1) + (SELECT lat FROM num_exact WHERE id = -2)", ".3"},
        
        {"sum(big)", "12345678901234567890124"},
        {"sum(big) * 10 - 1", "123456789012345678901239"},
        {"-sum(big)", "-12345678901234567890124"},
        {"avg(big)", "6172839450617283945062"},
        {"avg(lat)", ".15"},
        {"sum(d)", ".75"},
        {"7 / 2", "3.5"},
        {"1.1 * 1.1 - 1.21", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expr);
        // Expressions with an aggregate need the two negative rows to work on; the others stand
        // alone and are selected from dual.
        bool aggregate = strstr(c.expr, "sum(") != nullptr || strstr(c.expr, "avg(") != nullptr;
        EXPECT_EQ(select(std::string("SELECT ") + c.expr + (aggregate ? " FROM num_exact WHERE id < 0" : " FROM dual")),
                  (Rows{{c.value}}));
    }
    // Comparisons and sorting stay numeric.
    EXPECT_EQ(select("SELECT id FROM num_exact WHERE id < 0 AND lat + lat * 2 = 0.3 * -id * -id"), (Rows{{"-1"}}));
    // The sort keys are -.9 and -.8. As numbers -.8 is larger and comes first, while sorting them
    // as text would turn the order round.
    EXPECT_EQ(select("SELECT id FROM num_exact WHERE id < 0 ORDER BY lat - 1 DESC"), (Rows{{"-2"}, {"-1"}}));
    refused("SELECT lat / (id + 1) FROM num_exact WHERE id = -1", 11, "divided by zero");
    qacDisconnect(conn_);
}

}  // namespace
