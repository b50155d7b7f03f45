#!/usr/bin/env python3
"""Runs the README's worked examples as a newcomer would, and compares what they print.

The README marks its examples with HTML comments, invisible when it is read:
  <!-- readme-file: NAME -->   the next fenced block is a file the reader saves as NAME;
  <!-- readme-run -->          the next fenced block is typed into the reader's shell;
  <!-- readme-output -->       the next fenced block is what the run block before it prints on
                               standard output; a line "..." stands for any lines.
Every block runs in one shell, in order, from a folder that holds the installed tree as
`install`, as the README's reader runs them from the repository's root after the set-up script.

Arguments: README path, a folder holding `install`, extra compile flags (the sanitizer flags of
the build, so that its libraries can be linked by `cc`).
"""
import os
import re
import subprocess
import sys
import tempfile

MARK = re.compile(r"^<!-- readme-(file|run|output)(?::\s*(\S+))?\s*-->\s*$")
FENCE = re.compile(r"^```")


def blocks(text):
    """(kind, name, body) for every marked block, in order."""
    lines = text.split("\n")
    out = []
    i = 0
    while i < len(lines):
        m = MARK.match(lines[i])
        if not m:
            i += 1
            continue
        j = i + 1
        while j < len(lines) and lines[j].strip() == "":
            j += 1
        if j >= len(lines) or not FENCE.match(lines[j]):
            sys.exit(f"README line {i + 1}: a readme-{m.group(1)} mark is not followed by a fenced block")
        k = j + 1
        while k < len(lines) and not FENCE.match(lines[k]):
            k += 1
        if k >= len(lines):
            sys.exit(f"README line {j + 1}: the fenced block is not closed")
        out.append((m.group(1), m.group(2), "\n".join(lines[j + 1:k]) + "\n", i + 1))
        i = k + 1
    return out


def trimmed(text):
    lines = [line.rstrip() for line in text.split("\n")]
    while lines and lines[0] == "":
        lines.pop(0)
    while lines and lines[-1] == "":
        lines.pop()
    return lines


def matches(expected, actual):
    pattern = ""
    for line in trimmed(expected):
        pattern += r"(?:[^\n]*\n)*?" if line == "..." else re.escape(line) + r"\n"
    return re.fullmatch(pattern, "\n".join(trimmed(actual)) + "\n") is not None


def main():
    readme, root, flags = sys.argv[1], sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else ""
    steps = blocks(open(readme, encoding="utf-8").read())
    if not any(kind == "run" for kind, _, _, _ in steps):
        sys.exit("README: no readme-run blocks")
    outdir = tempfile.mkdtemp(prefix="readme-out-")
    # Each run block's standard output goes to a file of its own; the shell state (folder,
    # variables, the server started in the background) carries over from block to block.
    script = ["cc() { command cc $ZOR_README_CFLAGS \"$@\"; }",
              "trap 'kill $(jobs -p) 2>/dev/null; wait' EXIT"]
    expected = {}
    last_run = None
    for n, (kind, name, body, line) in enumerate(steps):
        if kind == "file":
            script.append(f"cat > '{name}' <<'ZOR_README_EOF'\n{body}ZOR_README_EOF")
        elif kind == "run":
            last_run = n
            script.append(f"echo '--- README line {line}' >&2")
            script.append(f"{{\n{body}}} > '{outdir}/{n}.out'")
        else:
            if last_run is None:
                sys.exit(f"README line {line}: an output block before any run block")
            expected[last_run] = (body, line)
    env = dict(os.environ, ZOR_README_CFLAGS=flags)
    result = subprocess.run(["bash", "-c", "\n".join(script)], cwd=root, env=env)
    failures = 0
    for n, (body, line) in expected.items():
        path = f"{outdir}/{n}.out"
        actual = open(path, encoding="utf-8", errors="replace").read() if os.path.exists(path) else ""
        if not matches(body, actual):
            failures += 1
            print(f"README line {line}: the example printed\n{actual}\ninstead of\n{body}")
    if result.returncode != 0:
        print(f"the examples' shell ended with status {result.returncode}")
        failures += 1
    print(f"README examples: {len(expected)} outputs compared, {failures} differences")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
