#!/usr/bin/env python3
"""Checks every #include "..." of infra/, cli/ and tools/ against the layer list (cmake/layers.txt).

A file belongs to a unit: the most specific pattern of the list that matches its path (a file
pattern such as infra/utils/oxi_date* before its area infra/utils). It may include a header of
its own unit, of a unit in a lower or the same layer, or of a unit the list names as an exception
for it. A layer marked "apart" forbids includes between its units (a program never includes
another program). A public header (not *_internal.h) may include no internal header, since only
public headers are installed.

    check_layers.py SOURCE_DIR [LAYERS]

Prints one line per offending include and exits with 1 when there is any.
"""
import fnmatch
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
ROOTS = ('infra', 'cli', 'tools')
SOURCES = ('.h', '.c', '.cpp', '.cc', '.hpp')


def read_layers(path):
    layers, units, exceptions = [], [], []
    with open(path, encoding='utf-8') as f:
        for lineno, raw in enumerate(f, 1):
            line = raw.split('#', 1)[0].strip()
            if not line:
                continue
            words = line.split()
            if words[0] == 'layer':
                # layer NAME [apart]: UNIT...
                head, _, rest = line.partition(':')
                head = head.split()
                layers.append((head[1], 'apart' in head[2:]))
                for pattern in rest.split():
                    units.append((pattern, len(layers) - 1))
            elif words[0] == 'allow':
                # allow FROM -> TO: reason
                m = re.match(r'allow\s+(\S+)\s*->\s*(\S+)\s*:\s*(\S.*)$', line)
                if not m:
                    sys.exit('%s:%d: expected "allow FROM -> TO: reason"' % (path, lineno))
                exceptions.append((m.group(1), m.group(2)))
            else:
                sys.exit('%s:%d: expected "layer" or "allow"' % (path, lineno))
    return layers, units, exceptions


def matches(rel, pattern):
    return rel == pattern or rel.startswith(pattern.rstrip('/') + '/') or fnmatch.fnmatchcase(rel, pattern)


def unit_of(rel, units):
    """(unit, layer) of the pattern that matches rel most specifically, or None. A pattern "dir/*"
    makes each folder under dir a unit of its own."""
    best = None
    for pattern, layer in units:
        if matches(rel, pattern) and (best is None or len(pattern) > len(best[2])):
            unit = pattern
            if pattern.endswith('/*'):
                unit = pattern[:-1] + rel[len(pattern) - 1:].split('/', 1)[0]
            best = (unit, layer, pattern)
    return None if best is None else best[:2]


def resolve(src_dir, including, name):
    """The project path of an included file, or None for a file outside the project."""
    here = os.path.dirname(including)
    for base in (here, 'infra', 'cli', ''):
        cand = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(os.path.join(src_dir, cand)):
            return cand
    return None


def main(argv):
    if len(argv) not in (2, 3):
        sys.stderr.write(__doc__)
        return 2
    src_dir = argv[1]
    layers, units, exceptions = read_layers(argv[2] if len(argv) == 3 else os.path.join(src_dir, 'cmake', 'layers.txt'))
    problems = []
    files = []
    for root in ROOTS:
        for dirpath, _, names in os.walk(os.path.join(src_dir, root)):
            for n in sorted(names):
                if n.endswith(SOURCES):
                    files.append(os.path.relpath(os.path.join(dirpath, n), src_dir))
    for rel in sorted(files):
        mine = unit_of(rel, units)
        if mine is None:
            problems.append('%s: the file is in no unit of cmake/layers.txt; add its area to a layer' % rel)
            continue
        with open(os.path.join(src_dir, rel), encoding='utf-8', errors='replace') as f:
            for lineno, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = resolve(src_dir, rel, m.group(1))
                if target is None:
                    continue
                where = '%s:%d: #include "%s"' % (rel, lineno, m.group(1))
                if not rel.endswith('_internal.h') and rel.endswith('.h') and target.endswith('_internal.h'):
                    problems.append('%s: a public header includes an internal one, which is not installed' % where)
                theirs = unit_of(target, units)
                if theirs is None or theirs[0] == mine[0]:
                    continue
                if any(matches(rel, a) and matches(target, b) for a, b in exceptions):
                    continue
                mine_name, mine_apart = layers[mine[1]]
                theirs_name = layers[theirs[1]][0]
                if theirs[1] > mine[1]:
                    problems.append('%s: %s (layer %s) may not include %s (layer %s, higher)'
                                    % (where, mine[0], mine_name, theirs[0], theirs_name))
                elif theirs[1] == mine[1] and mine_apart:
                    problems.append('%s: %s may not include %s: the units of layer %s stay apart'
                                    % (where, mine[0], theirs[0], mine_name))
    for p in problems:
        print(p)
    if problems:
        print('layer check: %d include(s) outside cmake/layers.txt' % len(problems))
        return 1
    print('layer check: %d files follow cmake/layers.txt' % len(files))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
