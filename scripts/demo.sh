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
if ! bash scripts/setup.sh >"$setup_log" 2>&1; then
  echo "demo: the build failed; the end of its log:" >&2
  tail -n 40 "$setup_log" >&2
  exit 1
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/zordemo.XXXXXX")"
server_pid=""
stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap stop_server EXIT
trap 'exit 143' TERM

# A session of its own: the interrupt key at the shell's prompt must not reach the server.
setsid "$prefix/bin/zortestd" --data "$work/data" --port 0 --port-file "$work/port" \
  --users "$prefix/share/zor/zortestd/users.conf" --fixture scripts/demo_db.sql \
  --log "$work/zortestd.log" >/dev/null &
server_pid=$!

port=""
for _ in $(seq 1 200); do
  if [ -s "$work/port" ]; then
    port="$(cat "$work/port")"
    break
  fi
  if ! kill -0 "$server_pid" 2>/dev/null; then
    break
  fi
  sleep 0.05
done
if [ -z "$port" ]; then
  echo "demo: the substitute server did not start; its log:" >&2
  cat "$work/zortestd.log" >&2 || true
  exit 1
fi

echo "demo: substitute server on 127.0.0.1:$port (user DEMO, password demo); EXIT leaves the shell" >&2
# The shell ignores the interrupt key for itself (it cancels a running statement), so Ctrl-C at
# the prompt does not end the demo; EXIT or Ctrl-D does.
status=0
ZORDB_HOME="$prefix" "$prefix/bin/zorsql" "DEMO/demo@127.0.0.1:$port" || status=$?
exit "$status"
