#!/usr/bin/env bash
# Try the SQL shell: installs and builds what is missing (scripts/setup.sh), starts the substitute
# server on loopback with a small demo database and opens zorsql connected to it as DEMO. Leaving
# the shell (EXIT, or end of input) stops the server and removes its data folder.
#   bash scripts/demo.sh            PREFIX=... chooses the installation (./install by default)
set -euo pipefail
cd "$(dirname "$0")/.."
prefix="${PREFIX:-$PWD/install}"
export PREFIX="$prefix"
# The build's own output goes to a log, so that the server's line is the last before the prompt.
mkdir -p build
setup_log="$PWD/build/setup.log"
echo "demo: installing and building what is missing (log in build/setup.log)" >&2
bash scripts/setup.sh >"$setup_log" 2>&1 &
setup_pid=$!
# A cold build takes minutes: the build's own step counter every few seconds shows it moving.
while kill -0 "$setup_pid" 2>/dev/null; do
  sleep 3
  step="$(tail -c 4096 "$setup_log" | grep -o '^\[[0-9]*/[0-9]*\]' | tail -n 1 || true)"
  if [ -n "$step" ]; then
    echo "demo: building $step" >&2
  elif grep -q '^installing:' "$setup_log"; then
    echo "demo: installing packages" >&2
  fi
done
if ! wait "$setup_pid"; then
  echo "demo: the build failed; the end of its log:" >&2
  tail -n 40 "$setup_log" >&2
  exit 1
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/zordemo.XXXXXX")"
source scripts/zortestd_run.sh
stop_server() {
  zortestd_stop
  rm -rf "$work"
}
trap stop_server EXIT
trap 'exit 143' TERM

# A session of its own: the interrupt key at the shell's prompt must not reach the server.
if ! zortestd_start "$work" setsid "$prefix/bin/zortestd" --users "$prefix/share/zor/zortestd/users.conf" \
  --fixture scripts/demo_db.sql; then
  echo "demo: the substitute server did not start (its log is above)" >&2
  exit 1
fi
port="$zortestd_port"

echo "demo: substitute server on 127.0.0.1:$port (user DEMO, password demo); EXIT leaves the shell" >&2
# The shell ignores the interrupt key for itself (it cancels a running statement), so Ctrl-C at
# the prompt does not end the demo; EXIT or Ctrl-D does.
status=0
ZORDB_HOME="$prefix" "$prefix/bin/zorsql" "DEMO/demo@127.0.0.1:$port" || status=$?
exit "$status"
