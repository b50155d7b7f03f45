#!/usr/bin/env python3
"""Writes the expected decimal results of the operator tests: quotients (data/oper_div.txt),
products (oper_mul.txt), remainders (oper_mod.txt) and ROUND (oper_round.txt).

Each line is "<left type> <left> <right type> <right> <result>": operands as decimal texts, the
result in the canonical text of the number tests ([-]digits[e<exp>], "0", "E<code>"). Results
follow the number type: 38 digits, half up (gen_number_ops); a remainder is exact with the
dividend's sign, a zero divisor giving the dividend; ROUND keeps the value where the rounding does
not fit its digits, and is 0 below half a unit of the rounding position.

    python3 tests/infra/variant/gen_oper_div.py [div|mul|mod|round] > tests/infra/variant/data/oper_<op>.txt
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "number"))
from gen_number_ops import fmt_value, op_div, op_mod, op_mul, op_round, to_dec  # noqa: E402

DIV_CASES = [
    ("INTEGER", "1", "INTEGER", "3"),
    ("INTEGER", "2", "INTEGER", "3"),
    ("INTEGER", "-7", "INTEGER", "2"),
    ("TINYINT", "0", "TINYINT", "5"),
    ("TINYINT", "0", "TINYINT", "0"),
    ("TINYINT", "7", "UTINYINT", "0"),
    ("BIGINT", "-9223372036854775808", "TINYINT", "-1"),
    ("BIGINT", "9223372036854775807", "INTEGER", "7"),
    ("UBIGINT", "18446744073709551615", "TINYINT", "-9"),
    ("SMALLINT", "-32768", "UBIGINT", "18446744073709551615"),
    ("NUMBER", "1.5", "NUMBER", "0.7"),
    ("NUMBER", "123456789012345678901234567890123456.78", "INTEGER", "-3"),
    ("NUMBER", "-99999999999999999999999999999999999999", "NUMBER", "0.3"),
    ("NUMBER", "0.000000000000000000000000000000000000001", "NUMBER", "7"),
    ("NUMBER", "2", "NUMBER", "0.00000000000000000000000000000000000003"),
    ("NUMBER", "1", "VARCHAR", "0"),
    ("VARCHAR", "10", "NUMBER", "4"),
    ("VARCHAR", "-2.5", "VARCHAR", "0.125"),
    ("INTEGER", "1000000007", "VARCHAR", "13"),
    ("UINTEGER", "4294967295", "NUMBER", "-0.0001"),
]


MUL_CASES = [
    ("NUMBER", "1.5", "NUMBER", "1.5"),
    ("NUMBER", "99999999999999999999", "NUMBER", "99999999999999999999"),
    ("NUMBER", "12345678901234567890123456789012345678", "NUMBER", "3"),
    ("NUMBER", "-0.00000000000000000001", "NUMBER", "0.00000000000000000003"),
    ("NUMBER", "1e120", "NUMBER", "1e10"),
    ("BIGINT", "-9223372036854775808", "NUMBER", "-1"),
    ("UBIGINT", "18446744073709551615", "NUMBER", "18446744073709551615"),
    ("VARCHAR", "2.5", "INTEGER", "-4"),
    ("INTEGER", "7", "VARCHAR", "0.142857142857142857142857142857142857"),
    ("NUMBER", "0", "NUMBER", "-5"),
]

MOD_CASES = [
    ("NUMBER", "7.5", "NUMBER", "2"),
    ("NUMBER", "-7.5", "NUMBER", "2"),
    ("NUMBER", "7.5", "NUMBER", "-2"),
    ("NUMBER", "7", "NUMBER", "0"),
    ("NUMBER", "12345678901234567890123456789012345678", "NUMBER", "97"),
    ("NUMBER", "1", "NUMBER", "0.0000000000000000000000000000003"),
    ("BIGINT", "-9223372036854775808", "NUMBER", "10"),
    ("VARCHAR", "-10.25", "INTEGER", "3"),
    ("INTEGER", "100", "VARCHAR", "7.5"),
    ("NUMBER", "0", "NUMBER", "3"),
]

# value, digits
ROUND_CASES = [
    ("NUMBER", "2.345", "INTEGER", "2"),
    ("NUMBER", "0.004", "INTEGER", "0"),
    ("NUMBER", "0.05", "INTEGER", "-1"),
    ("NUMBER", "-0.5", "INTEGER", "0"),
    ("NUMBER", "999", "INTEGER", "-1"),
    ("NUMBER", "999", "INTEGER", "1"),
    ("NUMBER", "99999999999999999999999999999999999999", "INTEGER", "-5"),
    ("NUMBER", "1.2345678901234567890123456789012345678", "INTEGER", "30"),
    ("NUMBER", "-123.456", "INTEGER", "-2"),
    ("VARCHAR", "-7.45", "INTEGER", "1"),
    ("NUMBER", "5e-130", "INTEGER", "200"),
]


def parse(text):
    sign = 1 if text.startswith("-") else 0
    text = text.lstrip("-")
    mantissa, _, exp = text.partition("e")
    whole, _, frac = mantissa.partition(".")
    return (int(whole + frac), -len(frac) + int(exp or 0), sign)


def rounded(n, digits):
    """ROUND(n, digits) of a NUMBER."""
    c, e, _ = n
    if c == 0:
        return to_dec(n) * 0
    d = len(str(c))
    if d + e + digits + (1 if digits >= 0 else 0) < 0:
        return to_dec(n) * 0
    r = op_round(n, d, digits)
    return to_dec(n) if isinstance(r, str) else r


def main():
    op = sys.argv[1] if len(sys.argv) > 1 else "div"
    cases = {"div": DIV_CASES, "mul": MUL_CASES, "mod": MOD_CASES, "round": ROUND_CASES}[op]
    for lt, lv, rt, rv in cases:
        a, b = parse(lv), parse(rv)
        if op == "round":
            r = rounded(a, int(rv))
        else:
            r = {"div": op_div, "mul": op_mul, "mod": op_mod}[op](a, b)
        text = r if isinstance(r, str) else ("E12" if r is None else fmt_value(r))
        print(lt, lv, rt, rv, text)


if __name__ == "__main__":
    main()
