#!/usr/bin/env python3
"""Counts the tests of a ctest run: the GoogleTest cases from the XML results each test binary (or
shard) leaves, and the tree's other checks from ctest's log. Prints one line:
"tests: N passed, N failed, N skipped"."""
import re
import sys
import xml.etree.ElementTree as ET
from pathlib import Path


def main(results_dir: str, ctest_log: str) -> int:
    passed = failed = skipped = 0
    silent = []  # binaries or shards that ran but left no results: they crashed or hung
    entry = re.compile(r"Test +#\d+: (\S+) \.+\**\s*(\S+)")
    for line in Path(ctest_log).read_text(errors="replace").splitlines():
        m = entry.search(line)
        if m is None:
            continue
        name, outcome = m.group(1), m.group(2)
        if name.startswith("test_"):
            if not (Path(results_dir) / f"{name}.xml").exists():
                silent.append(name)
            continue
        if outcome == "Passed":
            passed += 1
        else:
            failed += 1
    for xml in sorted(Path(results_dir).glob("*.xml")):
        for case in ET.parse(xml).getroot().iter("testcase"):
            if case.get("status") == "notrun":
                continue
            if case.find("failure") is not None:
                failed += 1
            elif case.get("result") == "skipped" or case.find("skipped") is not None:
                skipped += 1
            else:
                passed += 1
    print(f"tests: {passed} passed, {failed} failed, {skipped} skipped")
    if silent:
        print(f"left no results (crashed, hung or timed out; their output is above): {' '.join(silent)}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
