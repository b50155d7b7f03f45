#!/usr/bin/env python3
"""Writes the expected decimal quotients of the division tests (data/oper_div.txt).

Each line is "<left type> <left> <right type> <right> <quotient>": operands as decimal texts, the
quotient in the canonical text of the number tests ([-]digits[e<exp>], "0", "E<code>"). The
quotient follows the number type: 38 digits, half up, with its two roundings of a quotient
(gen_number_ops.op_div).

    python3 tests/infra/variant/gen_oper_div.py > tests/infra/variant/data/oper_div.txt
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "number"))
from gen_number_ops import fmt_value, op_div  # noqa: E402

CASES = [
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


def parse(text):
    sign = 1 if text.startswith("-") else 0
    text = text.lstrip("-")
    whole, _, frac = text.partition(".")
    return (int(whole + frac), -len(frac), sign)


def main():
    for lt, lv, rt, rv in CASES:
        q = op_div(parse(lv), parse(rv))
        text = q if isinstance(q, str) else ("E12" if q is None else fmt_value(q))
        print(lt, lv, rt, rv, text)


if __name__ == "__main__":
    main()
