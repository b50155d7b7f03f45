#!/usr/bin/env python3
"""Runs the benchmarks that carry a goal against a reference and prints each ratio.

Every pair runs side by side in one benchmark binary (one run of the binary holds both cases,
randomly interleaved repetitions), pinned to the processors given; the figure is the ratio of the
two medians. Run after scripts/bench.sh has built build/bench (and, for the PostgreSQL cases, with
ZOR_BENCH_PGCONN set: scripts/bench.sh --ratios does both).

  python3 scripts/bench_ratios.py [--cpus 6,7] [--repetitions 5] [--only NAME]...
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

# (binary, what, ours, reference, metric, goal, cpus)
# metric "rate:<field>" compares a throughput field (ours / reference, bigger is better);
# "latency:<counter>" a time counter (ours / reference as a multiple, smaller is better);
# "time" the real time per iteration (reference / ours, bigger is better); "abs:ms" the median real
# time of ours alone, in milliseconds (no reference).
# cpus: None pins to --cpus, else a processor list of its own (the cases with eight threads).
RATIOS = [
    ("bench_ics", "round trip p50, multiple of TCP", "BM_IcsRoundTrip64/real_time", "BM_TcpPingPong64/real_time",
     "latency:p50_us", "<= 1.3", None),
    ("bench_ics", "round trip p99, multiple of TCP", "BM_IcsRoundTrip64/real_time", "BM_TcpPingPong64/real_time",
     "latency:p99_us", "<= 3", None),
    ("bench_ics", "64 KiB stream / TCP", "BM_IcsSend64K/real_time", "BM_TcpStream64K/real_time",
     "rate:bytes_per_second", ">= 0.8", None),
    ("bench_channel", "remote channel stream / TCP pair", "BM_RemoteChannel/manual_time", "BM_TcpLoopback/manual_time",
     "rate:bytes_per_second", ">= 0.8", None),
    ("bench_table_queue", "table queue 8x8 remote / TCP pair", "BM_TabQueue8x8Remote/manual_time",
     "BM_TcpLoopback/manual_time", "time", ">= 0.5", "4-7"),
    ("bench_rowdump", "CSV export, 1 worker / COPY TO", "BM_RowDump/threads:1/iterations:1/real_time",
     "BM_CopyTo/threads:1/iterations:1/real_time", "rate:items_per_second", ">= 1.5", None),
    ("bench_rowdump", "CSV export, 8 workers / COPY TO", "BM_RowDump/threads:8/iterations:1/real_time",
     "BM_CopyTo/threads:8/iterations:1/real_time", "rate:items_per_second", ">= 1.0", "4-7"),
    ("bench_ics", "round trip p50 on the link thread / one-way TCP", "BM_IcsRoundTrip64OnLinkThread/real_time",
     "BM_TcpPingPong64OneWay/real_time", "latency:p50_us", "<= 1.3", None),
    ("bench_pump", "dump stream / buffered writes", "PumpStream/iterations:1/real_time",
     "PlainBufferedWrite/iterations:1/real_time", "time", ">= 0.9", None),
    ("bench_pump", "dump stream / write(2) of ready buffers", "PumpStream/iterations:1/real_time",
     "PlainWrite/iterations:1/real_time", "time", "(floor)", None),
    ("bench_pump", "dependency order, ms", "PumpDeps/iterations:5", None, "abs:ms", "< 50", None),
    ("bench_ldr_split", "split, 1 reader / split -n r/64", "BM_LdrSplit/threads:1/real_time",
     "BM_GnuSplitRoundRobin/real_time", "time", ">= 0.3", None),
    ("bench_ldr_split", "split, 1 reader / split -n l/64", "BM_LdrSplit/threads:1/real_time", "BM_GnuSplit/real_time",
     "time", "(floor)", None),
    ("bench_ldr_split", "split, 2 readers / 1 reader", "BM_LdrSplit/threads:2/real_time",
     "BM_LdrSplit/threads:1/real_time", "time", "> 1", "4-7"),
    ("bench_ldr_split", "split, 4 readers / 1 reader", "BM_LdrSplit/threads:4/real_time",
     "BM_LdrSplit/threads:1/real_time", "time", "> 1", "4-7"),
    ("bench_qxt", "link EXECUTE / local socket", "BM_QlkExecute/real_time", "BM_UdsRowsWrite/real_time", "time",
     ">= 0.5", None),
    ("bench_qxt", "link fetch / local socket", "BM_QlkFetch/real_time", "BM_UdsRowsRead/real_time", "time", ">= 0.5",
     None),
    ("bench_qxt", "EXECUTE's exchange alone / local socket", "BM_UdsBatchesWrite/real_time",
     "BM_UdsRowsWrite/real_time", "time", "(floor)", None),
    ("bench_qxt", "fetch's exchange alone / local socket", "BM_UdsBatchesRead/real_time", "BM_UdsRowsRead/real_time",
     "time", "(floor)", None),
    ("bench_bitfilter", "packed RLE runs / memcpy", "BM_RleBlocks/1", "BM_MemcpyEncoded/1", "rate:bytes_per_second",
     ">= 0.5", None),
    ("bench_mem_cache", "16-byte context / jemalloc", "BM_Batch<Mex>/size:16/real_time/threads:1",
     "BM_Batch<Je>/size:16/real_time/threads:1", "rate:items_per_second", ">= 0.5", None),
    ("bench_oper", "DATE + integer / switch", "BM_Oper_DateAddInt", "BM_Switch_DateAddInt", "rate:items_per_second",
     ">= 0.9", None),
    ("bench_filter_search", "sorted search F32 / lower_bound", "BM_PlainBS/F32", "BM_StdLowerBound/F32",
     "rate:items_per_second", ">= 1.0", None),
    ("bench_filter_search", "sorted search I64 / lower_bound", "BM_PlainBS/I64", "BM_StdLowerBound/I64",
     "rate:items_per_second", ">= 1.0", None),
    ("bench_filter", "default path I32 / memcpy", "BM_DefaultPath/I32", "BM_MemcpyColumn/I32", "rate:bytes_per_second",
     ">= 0.2", None),
    ("bench_filter", "default path F64 / memcpy", "BM_DefaultPath/F64", "BM_MemcpyColumn/F64", "rate:bytes_per_second",
     ">= 0.2", None),
    ("bench_zoron_text", "binary JSON to text / RapidJSON (0)", "BM_ZoronToText/0", "BM_RapidJsonWriter/0",
     "rate:bytes_per_second", ">= 1.0", None),
    ("bench_zoron_text", "binary JSON to text / RapidJSON (1)", "BM_ZoronToText/1", "BM_RapidJsonWriter/1",
     "rate:bytes_per_second", ">= 1.0", None),
]
for shape in range(3):
    RATIOS.append(("bench_zoron_parse", f"JSON text writing / RapidJSON ({shape})", f"BM_ZoronWrite/{shape}",
                   f"BM_RapidJsonWrite/{shape}", "rate:bytes_per_second", ">= 1.0", None))
for width in (1, 2, 4, 8):
    RATIOS.append(("bench_numberfilter", f"NUMBER-codec AVX-512 / scalar (W{width})", f"BM_NumberBlock/{width}/0/2",
                   f"BM_NumberBlock/{width}/0/0", "rate:bytes_per_second", ">= 1.0", None))
for shape in range(3):
    RATIOS.append(("bench_bitfilter", f"packed runs vector / scalar ({shape})", f"BM_RleBlocks/{shape}",
                   f"BM_RleBlocksScalar/{shape}", "rate:bytes_per_second", ">= 1.0", None))
for kind in ("Number", "I128"):
    for op in ("Eq", "Lt"):
        RATIOS.append(("bench_plainfilter", f"plain {kind} {op} from memory / memcpy", f"BM_PlainMem/{kind}/{op}/2/50",
                       "BM_MemcpyColumn", "rate:bytes_per_second", ">= 0.5", None))


def run(binary, names, cpus, repetitions):
    pattern = "^(" + "|".join(re.escape(n) for n in sorted(set(names))) + ")$"
    cmd = [os.path.join("build/bench/bench", binary), f"--benchmark_filter={pattern}",
           f"--benchmark_repetitions={repetitions}", "--benchmark_enable_random_interleaving=true",
           "--benchmark_report_aggregates_only=true"]
    if cpus:
        cmd = ["taskset", "-c", cpus] + cmd
    print("$ " + " ".join(cmd), file=sys.stderr, flush=True)
    # The report goes to a file of its own: what the code under test logs goes to the terminal.
    with tempfile.NamedTemporaryFile(suffix=".json") as report:
        cmd += [f"--benchmark_out={report.name}", "--benchmark_out_format=json"]
        out = subprocess.run(cmd, stdout=sys.stderr, check=False)
        if out.returncode != 0:
            print(f"{binary} ended with status {out.returncode}", file=sys.stderr)
        try:
            doc = json.load(open(report.name))
        except json.JSONDecodeError:
            return {}
    medians = {}
    for b in doc.get("benchmarks", []):
        if b.get("aggregate_name") == "median":
            medians[b["run_name"]] = b
    return medians


def value(bench, metric):
    if metric == "time":
        return bench["real_time"]
    return bench.get(metric.split(":", 1)[1])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cpus", default="6,7")
    ap.add_argument("--repetitions", type=int, default=5)
    ap.add_argument("--only", action="append", default=[], help="a binary name; may repeat")
    args = ap.parse_args()
    todo = [r for r in RATIOS if not args.only or r[0] in args.only]
    groups = {}
    for r in todo:
        cpus = r[6] or args.cpus
        groups.setdefault((r[0], cpus), []).append(r)
    results = {}
    for (binary, cpus), rows in groups.items():
        load = os.getloadavg()[0]
        medians = run(binary, [n for r in rows for n in (r[2], r[3]) if n], cpus, args.repetitions)
        for r in rows:
            results[r] = (medians.get(r[2]), medians.get(r[3]) if r[3] else None, cpus, load)
    print(f"{'ratio':44} {'figure':>8}  goal     cpus  load")
    for r in todo:
        ours, ref, cpus, load = results[r]
        metric = r[4]
        if metric == "abs:ms":
            scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
            figure = "n/a" if ours is None else f"{ours['real_time'] * scale[ours['time_unit']]:.1f}"
        elif ours is None or ref is None or value(ours, metric) in (None, 0) or value(ref, metric) in (None, 0):
            figure = "n/a"
        elif metric == "time":
            figure = f"{value(ref, metric) / value(ours, metric):.2f}"
        else:
            figure = f"{value(ours, metric) / value(ref, metric):.2f}"
        print(f"{r[1]:44} {figure:>8}  {r[5]:8} {cpus:5} {load:.1f}")


if __name__ == "__main__":
    main()
