#!/usr/bin/env python3
"""Fails when the README names a source path, program, test binary, option or function that the
tree does not have, so that what it says about the system cannot silently go stale.

Checked, among the README's `backticked` texts:
  - paths under the tree's top folders (globs allowed; <placeholders> are not checked);
  - options written --name (or -DNAME=...): the option stands in a source or script (Google
    Benchmark's and GoogleTest's own options are theirs);
  - KEYWORD=value with an upper-case keyword: the keyword stands in a source or script, or in a
    file the README itself gives;
  - test_* binaries: a test folder of that name;
  - identifiers in camelCase (functions and globals): they occur in a source.
Argument: the repository's root.
"""
import glob
import os
import re
import sys

TOP = ("infra", "cli", "tools", "tests", "bench", "fuzz", "scripts", "cmake", "external")
SOURCE_ENDINGS = (".cpp", ".h", ".c", ".py", ".sh", ".cmake", ".sql")


def sources(root):
    texts = []
    for top in TOP:
        for folder, _, files in os.walk(os.path.join(root, top)):
            for f in files:
                if f.endswith(SOURCE_ENDINGS) or f in ("CMakeLists.txt", "layers.txt"):
                    try:
                        texts.append(open(os.path.join(folder, f), encoding="utf-8", errors="replace").read())
                    except OSError:
                        pass
    texts.append(open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8").read())
    return "\n".join(texts)


def test_binaries(root):
    names = set()
    for folder, _, files in os.walk(os.path.join(root, "tests")):
        if any(f.endswith("_test.cpp") for f in files):
            rel = os.path.relpath(folder, os.path.join(root, "tests"))
            names.add("test_" + rel.replace(os.sep, "_"))
    return names


def main():
    root = sys.argv[1]
    readme = open(os.path.join(root, "README.md"), encoding="utf-8").read()
    # Files the README gives in full count as sources for the names they define.
    given = "\n".join(re.findall(r"<!-- readme-file: \S+ -->\s*```\w*\n(.*?)```", readme, re.S))
    text = sources(root) + "\n" + given
    words_in_text = set(re.findall(r"[A-Za-z_][A-Za-z0-9_]*", text))
    options_in_text = {o.lower() for o in re.findall(r"(?<![\w-])--[A-Za-z][A-Za-z0-9_-]*", text)}
    binaries = test_binaries(root)
    problems = []
    for token in sorted(set(re.findall(r"`([^`\n]+)`", readme))):
        words = token.split()
        # Paths: any word that starts with one of the tree's top folders.
        for word in words:
            word = word.strip("'\"(),;")
            if word.split("/")[0] in TOP and "/" in word and "<" not in word:
                if not glob.glob(os.path.join(root, word)):
                    problems.append(f"path `{word}` does not exist")
        first = words[0] if words else ""
        m = re.match(r"^(--[A-Za-z][A-Za-z0-9_-]*)", first)
        if m and not m.group(1).startswith(("--benchmark_", "--gtest_")) and m.group(1).lower() not in options_in_text:
            problems.append(f"option `{m.group(1)}` stands in no source")
        m = re.match(r"^-D([A-Z][A-Z0-9_]+)=", first)
        if m and m.group(1) not in words_in_text:
            problems.append(f"build option `{m.group(1)}` stands in no CMake file")
        for kw in re.findall(r"(?:^|[\s(,])([A-Z][A-Z0-9_]{2,})=", token):
            if kw not in words_in_text:
                problems.append(f"keyword `{kw}` stands in no source")
        if re.fullmatch(r"test_[a-z0-9_]+", token) and token not in binaries:
            problems.append(f"test binary `{token}` does not exist")
        m = re.fullmatch(r"([a-z][a-z0-9]*[A-Z][A-Za-z0-9]*)(\(.*\))?", token)
        if m and m.group(1) not in words_in_text:
            problems.append(f"name `{m.group(1)}` stands in no source")
    for p in problems:
        print(f"README: {p}")
    print(f"README names: {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
