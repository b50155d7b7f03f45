#!/usr/bin/env bash
# Measures what the test command costs cold on two cores, as CI meets it: a fresh clone of HEAD,
# no compiler cache, pinned to two processors (ZOR_COST_CPUS, "0,1" by default). The test command
# ends with each step's wall and CPU seconds; this prints them with the last lines of the run.
set -euo pipefail
cd "$(dirname "$0")/.."
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
git clone -q . "$work/zor"
cd "$work/zor"
status=0
CCACHE_DISABLE=1 taskset -c "${ZOR_COST_CPUS:-0,1}" bash scripts/test.sh > "$work/test.log" 2>&1 || status=$?
sed -n '/^cost of the test command/,$p' "$work/test.log"
[ "$status" -eq 0 ] || { tail -n 40 "$work/test.log"; echo "the test command failed ($status)"; }
exit "$status"
