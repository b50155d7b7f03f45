#!/usr/bin/env python3
"""Writes the expected results of the decimal differential test (data/number_ops.txt).

The operands are not stored: they come from a splitmix64 stream that number_diff_test.cpp
reproduces draw for draw; every 1000th line also carries its operands so that a drift between the
two generators shows at once. The expected values come from Python's decimal module: exact
arithmetic at 1000 digits, then rounding to 38 digits with ROUND_HALF_UP, with the number type's
range rules (digits + exponent above 126 fails with 12, below -129 gives 0). Division follows the
number type's two roundings: to an integer quotient of at least 38 digits (half up), then to 38
digits; the script reports how often that differs from a single rounding.

    python3 tests/infra/number/gen_number_ops.py > tests/infra/number/data/number_ops.txt
"""
import sys
from decimal import Decimal, Context, ROUND_HALF_UP, ROUND_DOWN

SEED = 0x5EED2024
PER_OP = 20000
OPS = ["add", "sub", "mul", "div", "mod", "round"]
MASK = (1 << 64) - 1
EXACT = Context(prec=1000, Emax=10**6, Emin=-(10**6), rounding=ROUND_HALF_UP)
ROUND38 = Context(prec=38, Emax=10**6, Emin=-(10**6), rounding=ROUND_HALF_UP)


class Rng:
    """splitmix64; below() and big_below() are mirrored in the C++ test."""

    def __init__(self, seed):
        self.x = seed & MASK

    def next(self):
        self.x = (self.x + 0x9E3779B97F4A7C15) & MASK
        z = self.x
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        return z ^ (z >> 31)

    def below(self, n):
        return self.next() % n

    def big_below(self, n):
        hi = self.next()
        lo = self.next()
        return ((hi << 64) | lo) % n


def gen_coef(rng):
    kind = rng.below(16)
    digits = 1 + rng.below(38)
    if kind == 0:
        return 10 ** (digits - 1)
    if kind == 1:
        return 10 ** digits - 1
    if kind == 2:
        return 5 * 10 ** (digits - 1)
    if kind == 3:
        return 1 + rng.below(9)
    if kind == 4:
        return 0
    return 10 ** (digits - 1) + rng.big_below(9 * 10 ** (digits - 1))


def clamp_exp(coef, exp):
    d = len(str(coef))
    return max(-129 - d + 1, min(126 - d, exp))


def gen_pair(rng):
    c1 = gen_coef(rng)
    cls = rng.below(4)
    if cls == 0:
        e1 = rng.below(11) - 5 - len(str(c1)) // 2
    elif cls == 1:
        e1 = rng.below(61) - 30
    else:
        e1 = rng.below(256) - 129 - len(str(c1)) // 2
    e1 = clamp_exp(c1, e1)
    c2 = gen_coef(rng)
    gap = rng.below(8)
    sign = 1 if rng.below(2) else -1
    if gap <= 1:
        e2 = e1
    elif gap == 2:
        e2 = e1 + sign * (1 + rng.below(5))
    elif gap == 3:
        e2 = e1 + sign * (30 + rng.below(16))
    elif gap == 4:
        e2 = e1 + sign * (70 + rng.below(21))
    else:
        e2 = e1 + rng.below(81) - 40
    e2 = clamp_exp(c2, e2)
    s1 = rng.below(2)
    s2 = rng.below(2)
    return (c1, e1, s1), (c2, e2, s2)


def to_dec(n):
    c, e, s = n
    return Decimal((s, tuple(int(ch) for ch in str(c)), e))


def fmt_value(d):
    """Canonical text of a value: [-]digits[e<exp>] without trailing zeros; 0 for zero."""
    if d == 0:
        return "0"
    sign, digits, exp = d.as_tuple()
    c = int("".join(map(str, digits)))
    while c % 10 == 0:
        c //= 10
        exp += 1
    return ("-" if sign else "") + str(c) + ("e%d" % exp if exp != 0 else "")


def fmt_operand(n):
    c, e, s = n
    return ("-" if s else "") + str(c) + "e%d" % e


def round38(exact):
    """The 38-digit rounding with the range rules, on an exact non-zero value."""
    t = exact.adjusted() + 1
    if t < -129:
        return Decimal(0)
    if t > 126:
        return None
    return ROUND38.plus(exact)


def op_add_sub(a, b, negate_b):
    if negate_b:
        b = (b[0], b[1], 1 - b[2])
    da, db = to_dec(a), to_dec(b)
    if a[0] == 0 or b[0] == 0:
        return EXACT.add(da, db)
    exact = EXACT.add(da, db)
    if a[1] == b[1] and a[2] != b[2]:
        return exact  # same exponent, opposite signs: exact, no range test
    if exact == 0:
        return Decimal(0)
    return round38(exact)


def op_mul(a, b):
    if a[0] == 0 or b[0] == 0:
        return Decimal(0)
    exact = EXACT.multiply(to_dec(a), to_dec(b))
    return round38(exact)


stats = {"div_double_rounding": 0}


def op_div(a, b):
    if b[0] == 0:
        return "E11"
    if a[0] == 0:
        return Decimal(0)
    c1, e1, s1 = a
    c2, e2, s2 = b
    d1, d2 = len(str(c1)), len(str(c2))
    s = 38 if d1 >= d2 else d2 + 38 - d1
    q, r = divmod(c1 * 10 ** s, c2)
    if r != 0 and 2 * r >= c2:
        q += 1
    exact_q = Decimal((s1 ^ s2, tuple(int(ch) for ch in str(q)), e1 - e2 - s))
    res = round38(exact_q)
    single = round38(EXACT.divide(to_dec(a), to_dec(b)))
    if res is not None and single is not None and res != single:
        stats["div_double_rounding"] += 1
    return res


def op_mod(a, b):
    if a[0] == 0:
        return Decimal(0)
    if b[0] == 0:
        return to_dec(a)
    return EXACT.remainder(to_dec(a), to_dec(b))


def op_round(n, precision, scale):
    if n[0] == 0:
        return Decimal(0)
    q = to_dec(n).quantize(Decimal((0, (1,), -scale)), rounding=ROUND_HALF_UP, context=EXACT)
    if q.copy_abs() >= Decimal((0, (1,), precision - scale)):
        return "E25"
    return q


def main():
    out = sys.stdout
    out.write("# Expected results of number_diff_test.cpp, written by gen_number_ops.py; do not edit.\n")
    out.write("seed %d\n" % SEED)
    for index, op in enumerate(OPS):
        rng = Rng(SEED + index)
        out.write("op %s %d\n" % (op, PER_OP))
        for i in range(PER_OP):
            if op == "round":
                a = (gen_coef(rng), 0, rng.below(2))
                a = (a[0], clamp_exp(a[0], rng.below(80) - 40 - len(str(a[0])) // 2), a[2])
                precision = 1 + rng.below(38)
                if rng.below(4) == 0:
                    scale = rng.below(50) - 10
                else:
                    # Integer digits allowed (precision - scale) near those of the value.
                    target = len(str(a[0])) + a[1] + rng.below(6) - 1
                    scale = max(-20, min(60, precision - target))
                res = op_round(a, precision, scale)
                operands = "%s %d %d" % (fmt_operand(a), precision, scale)
            else:
                a, b = gen_pair(rng)
                if op == "add":
                    res = op_add_sub(a, b, False)
                elif op == "sub":
                    res = op_add_sub(a, b, True)
                elif op == "mul":
                    res = op_mul(a, b)
                elif op == "div":
                    res = op_div(a, b)
                else:
                    res = op_mod(a, b)
                operands = "%s %s" % (fmt_operand(a), fmt_operand(b))
            if res is None:
                text = "E12"
            elif isinstance(res, str):
                text = res
            else:
                text = fmt_value(res)
            if i % 1000 == 0:
                out.write("= %s %s\n" % (operands, text))
            else:
                out.write(text + "\n")
    sys.stderr.write("division results that differ from a single rounding: %d of %d\n"
                     % (stats["div_double_rounding"], PER_OP))


if __name__ == "__main__":
    main()
