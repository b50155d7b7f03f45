#!/usr/bin/env bash
# A throw-away PostgreSQL cluster for the fetch and export benchmarks, sourced by scripts/bench.sh:
# bench_pg_start initialises a cluster in a temporary folder under build/bench, starts it on a Unix
# socket of that folder only, fills the table pump_rows with 10,000,000 replayed rows of zortestd
# (--replay-rows, the same values from generate_series) and fetch_rows with the first 1,000,000 of
# them, and exports ZOR_BENCH_PGCONN;
# bench_pg_stop stops the cluster and removes the folder. Without PostgreSQL it says so and
# returns 0, leaving ZOR_BENCH_PGCONN unset: the libpq cases then skip.

bench_pg_rows=1000000
bench_pg_pump_rows=10000000
bench_pg_dir=""

bench_pg_run() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

bench_pg_start() {
  local bin=""
  if command -v pg_config >/dev/null && [ -x "$(pg_config --bindir)/initdb" ]; then
    bin="$(pg_config --bindir)"
  else
    bin="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)"
  fi
  if [ -z "$bin" ] || [ ! -x "$bin/initdb" ] || [ ! -x "$bin/pg_ctl" ]; then
    echo "bench_pg: no PostgreSQL server found; the libpq cases skip" >&2
    return 0
  fi
  if [ "$(id -u)" -eq 0 ] && ! id postgres >/dev/null 2>&1; then
    echo "bench_pg: running as root without a postgres user; the libpq cases skip" >&2
    return 0
  fi
  mkdir -p build/bench
  bench_pg_dir="$(mktemp -d "$PWD/build/bench/pg.XXXXXX")"
  [ "$(id -u)" -eq 0 ] && chown postgres: "$bench_pg_dir"
  bench_pg_run "$bin/initdb" -D "$bench_pg_dir/data" -U bench -A trust -E UTF8 --locale=C --no-sync \
    >"$bench_pg_dir/initdb.log" 2>&1 || { echo "bench_pg: initdb failed, see $bench_pg_dir/initdb.log" >&2; return 1; }
  # No TCP listener: the socket in the cluster's own folder is the only way in.
  bench_pg_run "$bin/pg_ctl" -D "$bench_pg_dir/data" -l "$bench_pg_dir/server.log" -w -t 120 \
    -o "-c listen_addresses='' -c unix_socket_directories='$bench_pg_dir' -c fsync=off -c synchronous_commit=off" \
    start >/dev/null || { echo "bench_pg: the server did not start, see $bench_pg_dir/server.log" >&2; return 1; }
  local conn="host=$bench_pg_dir user=bench dbname=postgres"
  # Row i, k = i % 1000: the formulas of zortestd's replayed result, column by column.
  bench_pg_run "$bin/psql" -q -v ON_ERROR_STOP=1 "$conn" <<SQL || { echo "bench_pg: filling the table failed" >&2; return 1; }
CREATE TABLE pump_rows AS
SELECT i::bigint AS id,
       ((i % 1000) * 37 - 5000)::integer AS qty,
       (((i % 1000)::bigint * 1234567 - 400000000)::numeric / 10000)::numeric(20,4) AS amount,
       ('customer name number ' || (i % 1000))::varchar(30) AS name,
       date '2020-01-01' + (i % 1000)::integer AS created,
       timestamp '2020-01-01 00:00:00' + (i % 1000) * interval '3723.456789 seconds' AS updated,
       ((i % 1000) / 8.0)::double precision AS rate,
       ('K' || lpad((i % 1000)::text, 5, '0'))::varchar(8) AS code,
       ((i % 1000) % 100 - 50)::smallint AS flag,
       (CASE WHEN i % 10 = 0 THEN NULL ELSE 'note ' || (i % 1000) END)::varchar(30) AS note
  FROM generate_series(1, $bench_pg_pump_rows) AS i;
CREATE TABLE fetch_rows AS SELECT * FROM pump_rows WHERE id <= $bench_pg_rows ORDER BY id;
VACUUM ANALYZE pump_rows;
VACUUM ANALYZE fetch_rows;
SQL
  export ZOR_BENCH_PGCONN="$conn"
  echo "bench_pg: PostgreSQL $("$bin/pg_ctl" --version | sed "s/.*(PostgreSQL) \([^ ]*\).*/\1/") on $bench_pg_dir, $bench_pg_pump_rows and $bench_pg_rows rows"
}

bench_pg_stop() {
  [ -n "$bench_pg_dir" ] || return 0
  local bin=""
  if command -v pg_config >/dev/null && [ -x "$(pg_config --bindir)/pg_ctl" ]; then
    bin="$(pg_config --bindir)"
  else
    bin="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)"
  fi
  if [ -f "$bench_pg_dir/data/postmaster.pid" ]; then
    bench_pg_run "$bin/pg_ctl" -D "$bench_pg_dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$bench_pg_dir"
  bench_pg_dir=""
  unset ZOR_BENCH_PGCONN
}
