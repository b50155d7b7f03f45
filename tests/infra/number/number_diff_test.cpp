// Decimal arithmetic against an independent oracle: 120000 operand pairs whose expected results
// were computed with Python's decimal module (gen_number_ops.py). The operands come from the same
// splitmix64 stream as in the script; every 1000th line repeats them to catch a drift.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "error/oxi_error_base.h"
#include "infra/number/number_util.h"
#include "number/oxi_number.h"

namespace {

using u128 = unsigned __int128;

// Splitmix64 as a plain state. The number and order of draws are part of the test data: one extra,
// missing or swapped call to next() changes the operands of the cases after it.
struct Rng {
    CodUint64 x;
    CodUint64 next()
    {
        x += 0x9E3779B97F4A7C15ull;
        CodUint64 z = x;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    CodUint64 below(CodUint64 n) { return next() % n; }
    // High word first, then low word, in two statements. Both calls inside one expression would
    // have no fixed evaluation order, and a swap would break agreement with the recorded operands.
    u128 bigBelow(u128 n)
    {
        u128 hi = next();
        u128 lo = next();
        return ((hi << 64) | lo) % n;
    }
};

u128 pow10(int k)
{
    u128 r = 1;
    while (k-- > 0) {
        r *= 10;
    }
    return r;
}

// Zero counts as one digit, so clampExp treats a zero coefficient like 1 to 9.
int digitsOf(u128 c)
{
    int d = 1;
    while (c >= 10) {
        c /= 10;
        d++;
    }
    return d;
}

struct Operand {
    u128 coef;
    int exp;
    int sign;
};

// Kinds 0 to 4 are boundary shapes at one chance in sixteen apiece: a power of ten, a run of
// nines, a rounding half, a single digit and zero. The digit count is drawn before the switch even
// where the kind ignores it, which keeps the stream position independent of that choice.
u128 genCoef(Rng& rng)
{
    CodUint64 kind = rng.below(16);
    int digits = 1 + static_cast<int>(rng.below(38));
    switch (kind) {
        case 0:
            return pow10(digits - 1);
        case 1:
            return pow10(digits) - 1;
        case 2:
            return 5 * pow10(digits - 1);
        case 3:
            return 1 + rng.below(9);
        case 4:
            return 0;
        default:
            // The sum has exactly the drawn number of digits: for 3 digits it is 100 plus 0 to
            // 899, so 100 to 999.
            return pow10(digits - 1) + rng.bigBelow(9 * pow10(digits - 1));
    }
}

// Keeps the leading digit between 10^-129 and 10^125. The coefficient 123 may have exponents from
// -131 to 123: 1.23e-129 at the bottom, 1.23e125 at the top.
int clampExp(u128 coef, int exp)
{
    int d = digitsOf(coef);
    int lo = -129 - d + 1;
    int hi = 126 - d;
    return exp < lo ? lo : (exp > hi ? hi : exp);
}

// Picks b's exponent relative to a's, so that the pairs cover equal exponents, small shifts, gaps
// near the 38-digit width and gaps near twice that width. Clamping afterwards can narrow a chosen
// gap at the ends of the range.
void genPair(Rng& rng, Operand& a, Operand& b)
{
    a.coef = genCoef(rng);
    CodUint64 cls = rng.below(4);
    int e1;
    if (cls == 0) {
        e1 = static_cast<int>(rng.below(11)) - 5 - digitsOf(a.coef) / 2;
    } else if (cls == 1) {
        e1 = static_cast<int>(rng.below(61)) - 30;
    } else {
        e1 = static_cast<int>(rng.below(256)) - 129 - digitsOf(a.coef) / 2;
    }
    a.exp = clampExp(a.coef, e1);
    b.coef = genCoef(rng);
    CodUint64 gap = rng.below(8);
    // Drawn for each gap class, including those that don't use it, because the draw itself
    // advances the stream.
    int sign = rng.below(2) != 0 ? 1 : -1;
    int e2;
    if (gap <= 1) {
        e2 = a.exp;
    } else if (gap == 2) {
        e2 = a.exp + sign * (1 + static_cast<int>(rng.below(5)));
    } else if (gap == 3) {
        e2 = a.exp + sign * (30 + static_cast<int>(rng.below(16)));
    } else if (gap == 4) {
        e2 = a.exp + sign * (70 + static_cast<int>(rng.below(21)));
    } else {
        e2 = a.exp + static_cast<int>(rng.below(81)) - 40;
    }
    b.exp = clampExp(b.coef, e2);
    a.sign = static_cast<int>(rng.below(2));
    b.sign = static_cast<int>(rng.below(2));
}

std::string operandText(const Operand& o)
{
    return (o.sign != 0 ? "-" : "") + digitsText(o.coef) + "e" + std::to_string(o.exp);
}

// The low 64 bits go to item64[0] and the high 64 bits to item64[1]. The coefficient is copied as
// it is, trailing zeros included.
CodNumber toNumber(const Operand& o)
{
    CodNumber n{};
    n.value.item64[0] = static_cast<CodUint64>(o.coef);
    n.value.item64[1] = static_cast<CodUint64>(o.coef >> 64);
    n.exp = static_cast<CodInt16>(o.exp);
    n.sign = static_cast<CodInt8>(o.sign);
    return n;
}

class NumberDiffTest : public ::testing::Test {
public:
    void SetUp() override
    {
        std::ifstream in(ZOR_NUMBER_OPS_FILE);
        ASSERT_TRUE(in.good()) << "missing " << ZOR_NUMBER_OPS_FILE;
        std::string line;
        std::string op;
        while (std::getline(in, line)) {
            // Apart from blank lines and # lines, "seed" sets the base seed, "op" opens a section,
            // and other lines are stored whole under the current operation. They are kept whole
            // because a check line has several words.
            if (line.empty() || line[0] == '#') {
                continue;
            }
            std::istringstream words(line);
            std::string head;
            words >> head;
            if (head == "seed") {
                words >> seed_;
            } else if (head == "op") {
                words >> op;
                expected_[op];
            } else {
                expected_[op].push_back(line);
            }
        }
    }

    /* Runs one operation over its expected lines; compute returns the result text. */
    template <typename Gen, typename Compute>
    void run(const std::string& op, int index, Gen gen, Compute compute)
    {
        const auto& lines = expected_[op];
        // A missing or truncated section would otherwise let the loop below pass with few cases or
        // none.
        ASSERT_GE(lines.size(), 20000u) << op;
        // The index gives each operation its own stream, so one test can run alone without the
        // draws of the others. It has to agree with the numbering behind the expected data.
        Rng rng{seed_ + static_cast<CodUint64>(index)};
        int failures = 0;
        for (std::size_t i = 0; i < lines.size(); i++) {
            // gen must run once per line, before compute: it fills the captured operands that
            // compute then reads.
            std::string operands = gen(rng);
            std::string expected = lines[i];
            // A check line has the form "= operands result", and the operands contain spaces, so
            // the split is at the last space. "= A B R" gives the operands "A B" and the result
            // "R".
            if (expected.rfind("= ", 0) == 0) {
                std::size_t lastSpace = expected.rfind(' ');
                ASSERT_EQ(expected.substr(2, lastSpace - 2), operands) << op << " case " << i << ": generators drifted";
                expected = expected.substr(lastSpace + 1);
            }
            codCleanError();
            std::string got = compute();
            // Mismatches are counted in full but printed for the first ten, so a broken operation
            // doesn't flood the log; the total is checked after the loop.
            if (got != expected && ++failures <= 10) {
                ADD_FAILURE() << op << " case " << i << " (" << operands << "): got " << got << ", expected "
                              << expected;
            }
        }
        EXPECT_EQ(failures, 0) << op;
    }

    CodUint64 seed_ = 0;
    std::map<std::string, std::vector<std::string>> expected_;
};

// The two lambdas share a and b by reference: the first draws them and returns their text, the
// second converts them and calls fn.
template <typename Fn>
void binaryOp(NumberDiffTest* t, const std::string& op, int index, Fn fn)
{
    Operand a{};
    Operand b{};
    CodNumber result{};
    CodResult ret = 0;
    t->run(
        op, index,
        [&](Rng& rng) {
            genPair(rng, a, b);
            return operandText(a) + " " + operandText(b);
        },
        [&]() {
            CodNumber na = toNumber(a);
            CodNumber nb = toNumber(b);
            ret = fn(&na, &nb, &result);
            return valueText(ret, result);
        });
}

}  // namespace

TEST_F(NumberDiffTest, Add)
{
    binaryOp(this, "add", 0, codNumberAdd);
}

TEST_F(NumberDiffTest, Subtract)
{
    binaryOp(this, "sub", 1, codNumberSub);
}

TEST_F(NumberDiffTest, Multiply)
{
    binaryOp(this, "mul", 2, codNumberMul);
}

TEST_F(NumberDiffTest, Divide)
{
    binaryOp(this, "div", 3, codNumberDiv);
}

TEST_F(NumberDiffTest, Modulo)
{
    binaryOp(this, "mod", 4, codNumberMod);
}

TEST_F(NumberDiffTest, Round)
{
    Operand a{};
    CodUint32 precision = 0;
    CodInt32 scale = 0;
    run(
        "round", 5,
        [&](Rng& rng) {
            a.coef = genCoef(rng);
            a.sign = static_cast<int>(rng.below(2));
            a.exp = clampExp(a.coef, static_cast<int>(rng.below(80)) - 40 - digitsOf(a.coef) / 2);
            precision = 1 + static_cast<CodUint32>(rng.below(38));
            // A quarter of the cases take an unrelated scale. The rest aim at the precision limit:
            // 12345e-2 has 3 integer digits, so with precision 6 a draw of 1 gives scale 3, an
            // exact fit, and a draw of 0 gives scale 4, one digit too many.
            if (rng.below(4) == 0) {
                scale = static_cast<CodInt32>(rng.below(50)) - 10;
            } else {
                int target = digitsOf(a.coef) + a.exp + static_cast<int>(rng.below(6)) - 1;
                int s = static_cast<int>(precision) - target;
                scale = s < -20 ? -20 : (s > 60 ? 60 : s);
            }
            return operandText(a) + " " + std::to_string(precision) + " " + std::to_string(scale);
        },
        [&]() {
            // Rounding works in place, so it gets a fresh record and the drawn operand stays as it
            // was.
            CodNumber n = toNumber(a);
            CodResult ret = codNumberRound(&n, precision, scale);
            return valueText(ret, n);
        });
}
