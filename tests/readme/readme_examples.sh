#!/usr/bin/env bash
# Installs the build into a scratch folder laid out like the repository after the set-up script
# (the tree under `install`) and runs the README's worked examples there.
# Arguments: the build folder and extra compile flags (the sanitizer flags of the build).
set -euo pipefail
build="$1"
flags="${2:-}"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/install" > "$work/install.log"
TMPDIR="$work" python3 "$here/readme_examples.py" "$here/../../README.md" "$work" "$flags"
