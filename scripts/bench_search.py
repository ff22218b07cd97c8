#!/usr/bin/env python3
"""Measures the search command as whole velmora-cli runs over generated vaults.

For each size it writes (once, under bench-data/) a vault with
scripts/gen_vault.py, then on an empty cache:
  - the first search, which builds the index: wall time and peak memory;
  - the segment count of the committed index;
  - warm searches over a fixed query list: the median and the slowest whole
    run of each query, and the median over all of them.

    scripts/bench_search.py                        # 300,000 and 1,000,000 lines
    scripts/bench_search.py --sizes 300000 --cpus 0,1
    scripts/bench_search.py --binary build/bin/velmora-cli --runs 20

Sizes are transcript lines; the vault has --meetings meetings (2,000 by
default), each with lines / meetings lines. --cpus pins every run to the
given processors (taskset), for example to measure on two cores.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# Words of the generated transcripts, alone, combined, as phrases and in
# fields. Each must find something: a search that finds nothing rebuilds the
# index, which is not a warm search.
QUERIES = [
    "budget",
    "latency release",
    "+customer +outage",
    "\"next week\"",
    "deadline -hiring",
    "kind:transcript AND invoice",
    "metrics dashboard",
    "rollout^2 feedback",
]


def run(cmd, env, cpus):
    if cpus:
        cmd = ["taskset", "-c", cpus] + cmd
    return subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def measured_run(cmd, env, cpus):
    """Runs cmd once: (seconds, peak resident KiB of that process, exit code, standard error)."""
    if cpus:
        cmd = ["taskset", "-c", cpus] + cmd  # taskset execs the command: same process
    with tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=err)
        _, status, usage = os.wait4(proc.pid, 0)
        elapsed = time.perf_counter() - start
        err.seek(0)
        return elapsed, usage.ru_maxrss, os.waitstatus_to_exitcode(status), err.read().decode()


def ensure_vault(lines, meetings, out):
    marker = os.path.join(out, "vault")
    if os.path.isdir(marker):
        return
    per_meeting = max(1, lines // meetings)
    subprocess.run([sys.executable, os.path.join(HERE, "gen_vault.py"), "--meetings", str(meetings),
                    "--transcript-lines", str(per_meeting), "--out", out], check=True, stdout=subprocess.DEVNULL)


def bench_size(args, lines):
    data = os.path.join(args.data, f"search-{lines}")
    ensure_vault(lines, args.meetings, data)
    cache = os.path.join(data, "bench-cache")
    shutil.rmtree(cache, ignore_errors=True)
    os.makedirs(cache)
    env = dict(os.environ, VELMORA_VAULT=os.path.join(data, "vault"), VELMORA_CACHE=cache)
    binary = os.path.abspath(args.binary)

    # The first search on an empty cache finds nothing, builds, searches again.
    elapsed, peak, code, err = measured_run([binary, "search", "budget"], env, args.cpus)
    if code != 0 or err:
        sys.exit(f"first search failed ({code}): {err}")
    with open(os.path.join(cache, "fts.idx", "meta.json")) as meta:
        metas = json.load(meta)
    segments = len(metas["segments"])
    docs = sum(s["max_doc"] for s in metas["segments"])

    print(f"\n{lines:,} transcript lines, {args.meetings:,} meetings ({docs:,} documents indexed)")
    print(f"  first search (build): {elapsed:.2f} s, peak memory {peak / 1024:.1f} MiB, {segments} segments")

    medians = []
    for query in QUERIES:
        times = []
        for _ in range(args.runs):
            start = time.perf_counter()
            proc = run([binary, "search", query], env, args.cpus)
            times.append((time.perf_counter() - start) * 1000)
            if proc.returncode != 0:
                sys.exit(f"search {query!r} failed: {proc.stderr}")
        medians.append(statistics.median(times))
        hits = proc.stdout.count("\n    ")
        print(f"  warm {query!r:28} median {statistics.median(times):6.2f} ms, max {max(times):6.2f} ms, {hits} hits")
    print(f"  warm searches: median of medians {statistics.median(medians):.2f} ms")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", type=int, nargs="+", default=[300_000, 1_000_000], help="transcript lines")
    parser.add_argument("--meetings", type=int, default=2000)
    parser.add_argument("--runs", type=int, default=10, help="runs of each warm query")
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "bin", "velmora-cli"))
    parser.add_argument("--data", default=os.path.join(ROOT, "bench-data"))
    parser.add_argument("--cpus", default="", help="processor list for taskset, e.g. 0,1")
    args = parser.parse_args()
    if not os.access(args.binary, os.X_OK):
        sys.exit(f"{args.binary} is not built (cmake --build build --target velmora-cli)")
    print(f"velmora-cli: {args.binary}; {os.cpu_count()} processors{'; pinned to ' + args.cpus if args.cpus else ''}")
    for lines in args.sizes:
        bench_size(args, lines)


if __name__ == "__main__":
    main()
