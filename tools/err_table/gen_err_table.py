#!/usr/bin/env python3
"""Generates the row files of the error-code tables from their definition tables.

The input is a table in Markdown form, one row per line:

    | 101 | `ERR_CMM_ALLOC_MEMORY` | "cannot allocate %ld bytes for %s" |
    | 100 | `ERR_CMM_MEMORY_BASE` | (none) |

Other lines (headings, the header row, the ruler) are skipped. A message stands between its
outer double quotes and is taken literally (inner quotes and backslashes are part of the text);
"(none)" is the empty message of a row that opens a band. Rows keep their order.

    gen_err_table.py cmm infra/error/oxi_cmm_err_table.md > infra/error/oxi_cmm_err_rows_internal.h
    gen_err_table.py fault infra/adr/oxi_fault_table.md > infra/adr/oxi_fault_rows.h
    gen_err_table.py --check cmm infra/error/oxi_cmm_err_table.md infra/error/oxi_cmm_err_rows_internal.h
    gen_err_table.py qac infra/error/oxi_qac_err_table.md > infra/error/oxi_qac_err_rows.h
    gen_err_table.py oxs infra/error/oxi_oxs_err_table.md > infra/error/oxi_oxs_err_rows.h
    gen_err_table.py --check-raises oxs infra/error/oxi_oxs_err_table.md .
    gen_err_table.py --check-raises cmm infra/error/oxi_cmm_err_table.md .

--check regenerates and compares with the committed file; it prints the first difference and
exits with 1 when they differ.

The oxs table also gives the enumerators of oxi_oxs_errors.h, so its rows file has two more
macros: COD_ERR_ROW_AGAIN for the second row of a code that stands twice (no second
enumerator), and COD_ERR_ROW_QAC for the rows that repeat the client interface table, whose
enumerators oxi_qac_errors.h declares; such a row must equal its row there.

--check-raises reads the C and C++ sources under a root (tests/ and build trees left out) and
checks that every raise (COD_RAISE, COD_RAISE_IN, codSetError, and macros that forward their
code and arguments to one of them) with a code of the table and a literal format prints the row's
message: the row's format itself, or with a %s written out (as text or conversions of its own) and
number conversions kept or written out as digits; it lists every difference and exits with 1 when
there is one.
"""
import os
import re
import sys

ROW = re.compile(r'^\|\s*(\d+)\s*\|\s*`([A-Za-z0-9_]+)`\s*\|\s*(.*?)\s*\|\s*$')

HEADS = {
    'cmm': ('oxi_cmm_err_rows_internal.h', 'infra/error/oxi_cmm_err_table.md',
            'Rows of the infrastructure error table gCMMErrDef: code, enumerator, message format.'),
    'fault': ('oxi_fault_rows.h', 'infra/adr/oxi_fault_table.md',
              'Rows of the fault table gFaultErrDef: code, enumerator, message.'),
    'qac': ('oxi_qac_err_rows.h', 'infra/error/oxi_qac_err_table.md',
            'Rows of the client interface band 8001 to 8077: code, enumerator, message format.'),
    'oxs': ('oxi_oxs_err_rows.h', 'infra/error/oxi_oxs_err_table.md',
            'Rows of the server and SQL error table gOXSErrDef: code, enumerator, message format.'),
}

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..'))


def parse(path):
    rows = []
    with open(path, encoding='utf-8') as f:
        for lineno, line in enumerate(f, 1):
            m = ROW.match(line.rstrip('\n'))
            if not m:
                if re.match(r'^\|\s*\d', line):
                    sys.exit('%s:%d: a row that does not read as code, `name`, message' % (path, lineno))
                continue
            code, name, msg = int(m.group(1)), m.group(2), m.group(3)
            if msg == '(none)':
                msg = ''
            elif len(msg) >= 2 and msg[0] == '"' and msg[-1] == '"':
                msg = msg[1:-1]
            else:
                sys.exit('%s:%d: message is neither quoted nor (none)' % (path, lineno))
            rows.append((code, name, msg))
    if not rows:
        sys.exit('%s: no rows' % path)
    return rows


def c_string(text):
    return '"' + text.replace('\\', '\\\\').replace('"', '\\"') + '"'


def oxs_macros(rows):
    """The macro of each oxs row: a doubled code's second row and the client interface rows."""
    qac = {name: (code, msg) for code, name, msg in parse(os.path.join(ROOT, HEADS['qac'][1]))}
    seen = {}
    macros = []
    for code, name, msg in rows:
        if name in seen:
            if seen[name] != (code, msg):
                sys.exit('%s stands twice with different rows' % name)
            macros.append('COD_ERR_ROW_AGAIN')
            continue
        seen[name] = (code, msg)
        if name in qac:
            if qac[name] != (code, msg):
                sys.exit('%s differs from its row in %s' % (name, HEADS['qac'][1]))
            macros.append('COD_ERR_ROW_QAC')
        else:
            macros.append('COD_ERR_ROW')
    codes = {}
    for (code, name, _), macro in zip(rows, macros):
        if macro != 'COD_ERR_ROW_AGAIN' and codes.setdefault(code, name) != name:
            sys.exit('code %d names both %s and %s' % (code, codes[code], name))
    return macros


def render(kind, rows):
    fname, table, what = HEADS[kind]
    macros = oxs_macros(rows) if kind == 'oxs' else ['COD_ERR_ROW'] * len(rows)
    head = ' * regenerate, do not edit. X-macro rows in table order: the includer defines COD_ERR_ROW(code, name, fmt).'
    if kind == 'oxs':
        head = (' * regenerate, do not edit. X-macro rows in table order: the includer defines COD_ERR_ROW,\n'
                ' * COD_ERR_ROW_AGAIN (second row of a doubled code) and COD_ERR_ROW_QAC (a row of the client\n'
                ' * interface table), each (code, name, fmt).')
    out = [
        '/*',
        ' * %s' % fname,
        ' *    %s' % what,
        ' *',
        ' * Generated by tools/err_table/gen_err_table.py from %s;' % table,
        head,
        ' * No include guard: the file is meant to be included more than once; without COD_ERR_ROW it',
        ' * expands to nothing.',
        ' */',
        '#ifdef COD_ERR_ROW',
    ]
    for (code, name, msg), macro in zip(rows, macros):
        out.append('%s(%d, %s, %s)' % (macro, code, name, c_string(msg)))
    out.append('#endif')
    return '\n'.join(out) + '\n'


# ---- raise sites ----

RAISERS = {'COD_RAISE': 0, 'COD_RAISE_IN': 1, 'codSetError': 3}
SKIP_DIRS = ('tests', '.git')
C_ESCAPES = {'n': '\n', 't': '\t', 'r': '\r', '\\': '\\', '"': '"', "'": "'", '?': '?', '0': '\0'}


def skip_literal(src, i):
    """Index of the closing quote of the literal that opens at src[i]."""
    quote, j = src[i], i + 1
    while j < len(src) and src[j] != quote:
        j += 2 if src[j] == '\\' else 1
    return j


def strip_comments(src):
    """The source with comments blanked (line breaks kept, so that line numbers stay)."""
    out, i, n = [], 0, len(src)
    while i < n:
        if src.startswith('//', i):
            j = src.find('\n', i)
            i = n if j < 0 else j
        elif src.startswith('/*', i):
            j = src.find('*/', i + 2)
            j = n if j < 0 else j + 2
            out.append('\n' * src.count('\n', i, j))
            i = j
        elif src[i] in '"\'':
            j = skip_literal(src, i)
            out.append(src[i:j + 1])
            i = j + 1
        else:
            out.append(src[i])
            i += 1
    return ''.join(out)


def call_args(src, start):
    """The arguments of the call whose opening parenthesis is src[start], or None."""
    depth, i, cur, args = 0, start, start + 1, []
    while i < len(src):
        c = src[i]
        if c in '"\'':
            i = skip_literal(src, i)
        elif c in '([{':
            depth += 1
        elif c in ')]}':
            depth -= 1
            if depth == 0:
                args.append(src[cur:i].strip())
                return args
        elif c == ',' and depth == 1:
            args.append(src[cur:i].strip())
            cur = i + 1
        i += 1
    return None


def literal_text(arg):
    """The text of an argument made only of string literals, or None."""
    if not re.fullmatch(r'(?:\s*"(?:[^"\\]|\\.)*"\s*)+', arg):
        return None
    text = ''.join(re.findall(r'"((?:[^"\\]|\\.)*)"', arg))
    return re.sub(r'\\(.)', lambda m: C_ESCAPES.get(m.group(1), '\\' + m.group(1)), text)


def sources(root):
    for d, subs, files in os.walk(root):
        subs[:] = sorted(x for x in subs if x not in SKIP_DIRS and not x.startswith('build'))
        for f in sorted(files):
            if f.endswith(('.c', '.cpp', '.h', '.hpp')):
                path = os.path.join(d, f)
                with open(path, encoding='utf-8', errors='replace') as fh:
                    yield os.path.relpath(path, root), strip_comments(fh.read())


def raisers(srcs):
    """The raising calls: the base ones and macros that forward a parameter as the code."""
    found = dict(RAISERS)
    for _, src in srcs:
        for m in re.finditer(r'#\s*define\s+(\w+)\(([^)]*)\)((?:[^\n]*\\\n)*[^\n]*)', src):
            params = [p.strip() for p in m.group(2).split(',')]
            for base, pos in RAISERS.items():
                for b in re.finditer(r'\b%s\s*\(' % base, m.group(3)):
                    args = call_args(m.group(3), b.end() - 1)
                    if args and len(args) > pos + 1 and args[-1] == '__VA_ARGS__':
                        code = args[pos].strip('() ')
                        if code in params and m.group(1) not in RAISERS:
                            found[m.group(1)] = params.index(code)
    return found


CONV = re.compile(r'%(?:%|([-+ #0]*)(\d+|\*)?(?:\.(\d+|\*))?(?:hh|h|ll|l|L|z|j|t)?([diouxXeEfgGcsp]))')


def format_pattern(fmt):
    """A pattern of the literal formats that print what fmt prints.

    A %s of the table may be written out in the raise (text, or conversions of its own); a number
    conversion must stay a conversion of the same kind (length modifiers aside, since the caller's
    type decides them) or be written out as digits.
    """
    out, i = [], 0
    for m in CONV.finditer(fmt):
        out.append(re.escape(fmt[i:m.start()]))
        i = m.end()
        if m.group(0) == '%%':
            out.append('%%')
        elif m.group(4) == 's':
            out.append('.*')
        else:
            flags, width, prec, conv = m.group(1), m.group(2) or '', m.group(3), m.group(4)
            same = '%%%s%s%s(?:hh|h|ll|l|L|z|j|t)?%s' % (re.escape(flags), re.escape(width),
                                                       re.escape('.' + prec) if prec else '', conv)
            digits = {'d': r'-?\d+', 'i': r'-?\d+', 'u': r'\d+', 'x': '[0-9a-f]+', 'X': '[0-9A-F]+'}.get(conv)
            out.append('(?:%s|%s)' % (same, digits) if digits and not flags and not width else same)
    out.append(re.escape(fmt[i:]))
    return re.compile(''.join(out), re.S)


def writes_as(have, want):
    """Whether a raise's literal format prints a text of the table's format."""
    return have == want or format_pattern(want).fullmatch(have.replace('%.*s', '%s')) is not None


def check_raises(rows, root):
    by_name = {name: (code, msg) for code, name, msg in rows}
    by_code = {code: msg for code, name, msg in rows}
    srcs = list(sources(root))
    calls = raisers(srcs)
    call_re = re.compile(r'\b(%s)\s*\(' % '|'.join(sorted(calls, key=len, reverse=True)))
    bad = checked = 0
    for path, src in srcs:
        for m in call_re.finditer(src):
            if re.search(r'#\s*define\s*$', src[:m.start()]):
                continue
            args = call_args(src, m.end() - 1)
            pos = calls[m.group(1)]
            if not args or len(args) <= pos + 1:
                continue
            code = args[pos].strip('() ')
            if code in by_name:
                want = by_name[code][1]
            elif code.isdigit() and int(code) in by_code:
                want = by_code[int(code)]
            else:
                continue
            have = literal_text(args[pos + 1])
            if have is None:
                continue
            checked += 1
            if not writes_as(have, want):
                bad += 1
                print('%s:%d: %s raised with %s, the table has %s'
                      % (path, src.count('\n', 0, m.start()) + 1, code, c_string(have), c_string(want)))
    print('%d raise sites with a literal format checked, %d differ' % (checked, bad))
    return 1 if bad else 0


def main(argv):
    if len(argv) == 5 and argv[1] == '--check':
        kind, table, committed = argv[2], argv[3], argv[4]
        want = render(kind, parse(table)).splitlines()
        with open(committed, encoding='utf-8') as f:
            have = f.read().splitlines()
        for i, (a, b) in enumerate(zip(want, have), 1):
            if a != b:
                print('line %d differs:\n  table:     %s\n  committed: %s' % (i, a, b))
                return 1
        if len(want) != len(have):
            print('row count differs: table %d lines, committed %d' % (len(want), len(have)))
            return 1
        print('%s: the rows match %s' % (committed, table))
        return 0
    if len(argv) == 5 and argv[1] == '--check-raises' and argv[2] in HEADS:
        return check_raises(parse(argv[3]), argv[4])
    if len(argv) == 3 and argv[1] in HEADS:
        sys.stdout.write(render(argv[1], parse(argv[2])))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv))
