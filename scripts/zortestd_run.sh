# Starts and stops an installed zortestd for a script; sourced by scripts/demo.sh and the install
# test. zortestd_start WORK COMMAND... runs COMMAND (the server with its options, no port options)
# in the background on a port of its choosing, with its data, port file and log under WORK; it
# sets zortestd_pid and zortestd_port, or prints the server's log and returns 1 when it ended or did
# not come up within two minutes (a sanitized server on a busy machine can take many seconds; a
# healthy start returns at once). zortestd_stop ends it.
zortestd_pid=""
zortestd_port=""

zortestd_start() {
  local work="$1"
  shift
  "$@" --data "$work/data" --port 0 --port-file "$work/port" --log "$work/zortestd.log" >/dev/null &
  zortestd_pid=$!
  local _
  for _ in $(seq 1 2400); do
    if [ -s "$work/port" ]; then
      zortestd_port="$(cat "$work/port")"
      return 0
    fi
    kill -0 "$zortestd_pid" 2>/dev/null || break
    sleep 0.05
  done
  cat "$work/zortestd.log" >&2 || true
  return 1
}

zortestd_stop() {
  if [ -n "$zortestd_pid" ]; then
    kill "$zortestd_pid" 2>/dev/null || true
    wait "$zortestd_pid" 2>/dev/null || true
    zortestd_pid=""
  fi
}
