#!/usr/bin/env python3
"""Times long-document phrase queries run again in the same process, after
the process already ran them, with the default allocator and with one that
never gives memory back, and counts their minor page faults.

    bench/phrase_repeat_runs.py [--tool build-rel/bench/phrase_one_query] [--driver build-rel/bin/sarnix-bench]
                                [--before-tool PATH] [--before-driver PATH] [--data DIR] [--rounds 3]
                                [--only REGEX] [--raw runs.jsonl]

Two programs run each case, each in a process of its own:
- phrase_one_query query --repeat 3 --touch-index: the query three times,
  the third run's ms and minor faults kept;
- sarnix-bench query INDEX QUERIES --rounds 3 --warmup 1, with the case's
  query alone in the list: its p50, and the minor faults of the whole
  process (opening the index and the untimed runs included), for the cases
  whose index sarnix-bench wrote.
Each runs under the default allocator ("default") and with GLIBC_TUNABLES
set so that freed memory is never given back ("kept"), --rounds times in
turns, and the fastest process is kept. With --before-tool and
--before-driver, those programs run too, alternating with the others in
every round, so that a change is measured before and after in one sitting.

The cases are every long-document case of bench/phrase_process_runs.py,
over the indexes phrase_one_query writes, and a few over indexes that
sarnix-bench index writes from a corpus of one of phrase_one_query's shapes
(`phrase_one_query corpus`). Indexes are written under --data the first
time (by --tool and --driver) and reused afterwards.

Per case, a table gives each program's default and kept figures, ms
(minor faults), and the checks default <= 1.15 x kept + 0.1 ms and
faults(default) <= faults(kept) + 64.
"""

import argparse
import json
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile

from phrase_process_runs import CASES, KEPT, cell, ensure_index, label

REPEAT = 3
TIME_FACTOR = 1.15
TIME_MARGIN_MS = 0.1
FAULT_MARGIN = 64

# (shape, words, slop) over an index written by sarnix-bench index.
DRIVER_CASES = [
    ("english-two-1m", ["of", "the"], 1),
    ("english-two-1m", ["the", "of"], 1),
    ("english-two-1m", ["in", "the"], 2),
    ("eight", ["b", "a", "c", "a"], 0),
    ("a39-1.5m", ["b", "a", "d"], 5),
    ("a39-1.5m", ["g", "b", "a"], 5),
    ("four25-3m", ["c", "b", "a"], 1),
]


def environment(kept):
    env = dict(os.environ)
    env.pop("GLIBC_TUNABLES", None)
    if kept:
        env["GLIBC_TUNABLES"] = KEPT
    return env


def run(args, env):
    """The program's standard output and its minor page faults; exits with
    the program's own message when it fails."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_minflt
    try:
        out = subprocess.run(args, env=env, capture_output=True, text=True)
    except OSError as error:
        sys.exit("%s: %s" % (args[0], error))
    faults = resource.getrusage(resource.RUSAGE_CHILDREN).ru_minflt - before
    if out.returncode != 0:
        sys.exit("%s failed with status %d:\n%s" % (" ".join(args), out.returncode, out.stderr.strip()))
    return out.stdout, faults


def ensure_driver_index(tool, driver, data, shape):
    """An index of the shape's documents written by sarnix-bench index."""
    folder = os.path.join(data, "driver-" + shape)
    if os.path.exists(os.path.join(folder, "meta.json")):
        return folder
    corpus = folder + ".jsonl"
    if not os.path.exists(corpus):
        print("writing " + corpus, file=sys.stderr)
        os.makedirs(data, exist_ok=True)
        run([tool, "corpus", shape, corpus + ".part"], None)
        os.rename(corpus + ".part", corpus)
    print("writing " + folder, file=sys.stderr)
    shutil.rmtree(folder + ".part", ignore_errors=True)
    out, _ = run([driver, "index", corpus, folder + ".part"], None)
    print(out.strip(), file=sys.stderr)
    os.rename(folder + ".part", folder)
    return folder


def tool_run(tool, folder, words, slop, prefix, kept):
    args = [tool, "query", folder, "--slop", str(slop), "--repeat", str(REPEAT), "--touch-index"]
    if prefix:
        args += ["--prefix", prefix]
    out, _ = run(args + words, environment(kept))
    result = json.loads(out)
    if "first_ms" not in result:
        sys.exit("%s: its output has no first_ms, so it did not run the query again; build it from a tree whose "
                 "bench/phrase_one_query.cpp takes --repeat" % tool)
    return result


def driver_run(driver, folder, queries, kept):
    out, faults = run([driver, "query", folder, queries, "--rounds", "3", "--warmup", "1"], environment(kept))
    first = json.loads(out.splitlines()[0])
    return {"ms": first["p50_us"] / 1000.0, "minflt": faults, "matches": first["count"]}


def query_text(words, slop):
    return '"' + " ".join(words) + '"' + ("~%d" % slop if slop else "")


def checks(default, kept):
    time_ok = default["ms"] <= TIME_FACTOR * kept["ms"] + TIME_MARGIN_MS
    faults_ok = default["minflt"] <= kept["minflt"] + FAULT_MARGIN
    return time_ok, faults_ok


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--tool", default=os.path.join(here, "..", "build-rel", "bench", "phrase_one_query"))
    parser.add_argument("--driver", default=os.path.join(here, "..", "build-rel", "bin", "sarnix-bench"))
    parser.add_argument("--before-tool", default="", help="a phrase_one_query of the build before the change")
    parser.add_argument("--before-driver", default="", help="a sarnix-bench of the build before the change")
    parser.add_argument("--data", default="/tmp/velmora-phrase-indexes")
    parser.add_argument("--rounds", type=int, default=3, help="processes per (program, allocator); the best is kept")
    parser.add_argument("--only", default="", help="run only the cases whose label matches this regex")
    parser.add_argument("--raw", default="", help="also write every run, one JSON line each, to this file")
    parser.add_argument("--english", default=os.path.join(here, "..", "bench-data", "english.txt"),
                        help="the English paragraphs of bench/english_text.sh, for the shapes made of them")
    args = parser.parse_args()
    raw = open(args.raw, "w") if args.raw else None
    pattern = re.compile(args.only) if args.only else None
    # Both builds' tools read the same English text, wherever they were built.
    if os.path.exists(args.english) and not os.environ.get("VELMORA_BENCH_ENGLISH"):
        os.environ["VELMORA_BENCH_ENGLISH"] = os.path.abspath(args.english)

    # (build, tool, driver): the build before the change first, in every round.
    builds = []
    if args.before_tool or args.before_driver:
        builds.append(("before", args.before_tool, args.before_driver))
        builds.append(("after", args.tool, args.driver))
    else:
        builds.append(("", args.tool, args.driver))

    cases = [(shape, words, slop, prefix, False) for shape, words, slop, prefix in CASES]
    cases += [(shape, words, slop, "", True) for shape, words, slop in DRIVER_CASES]
    print("ms (minor faults) of a phrase query run again in its process, best of %d processes, under the default "
          "allocator and with freed memory kept (%s)." % (args.rounds, KEPT))
    print("phrase_one_query: the query's run %d of %d (--repeat %d --touch-index), its own faults. "
          "sarnix-bench: the p50 of 3 timed rounds after 1 warm-up round, the whole process's faults." %
          (REPEAT, REPEAT, REPEAT))
    header = ("| program | build | default ms (faults) | kept ms (faults) | default <= %.2f x kept + %.1f ms | "
              "faults(default) <= faults(kept) + %d |" % (TIME_FACTOR, TIME_MARGIN_MS, FAULT_MARGIN))
    missed = {}  # (program, build) -> [cases, time missed, faults missed]
    disagreements = []
    for shape, words, slop, prefix, by_driver in cases:
        name = ("driver-" if by_driver else "") + label(shape, words, slop, prefix)
        if pattern and not pattern.search(name):
            continue
        if by_driver:
            folder = ensure_driver_index(args.tool, args.driver, args.data, shape)
        else:
            folder = ensure_index(args.tool, args.data, shape)
        queries = None
        if by_driver:
            queries_file = tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False)
            queries_file.write(query_text(words, slop) + "\n")
            queries_file.close()
            queries = queries_file.name
        best = {}
        for _ in range(args.rounds):
            for build, tool, driver in builds:
                for kept in (False, True):
                    runs = []
                    if tool:
                        runs.append(("phrase_one_query", tool_run(tool, folder, words, slop, prefix, kept)))
                    if driver and by_driver:
                        runs.append(("sarnix-bench", driver_run(driver, folder, queries, kept)))
                    for program, result in runs:
                        if raw:
                            raw.write(json.dumps(dict(result, case=name, program=program, build=build,
                                                      kept=kept)) + "\n")
                        key = (program, build, kept)
                        if key not in best or result["ms"] < best[key]["ms"]:
                            best[key] = result
        if queries:
            os.unlink(queries)

        print("\n### " + name + (" (index written by sarnix-bench)" if by_driver else ""))
        print(header)
        print("|" + "---|" * (header.count("|") - 1))
        for program in ("phrase_one_query", "sarnix-bench"):
            for build, _, _ in builds:
                if (program, build, False) not in best:
                    continue
                default, kept = best[(program, build, False)], best[(program, build, True)]
                time_ok, faults_ok = checks(default, kept)
                tally = missed.setdefault((program, build), [0, 0, 0])
                tally[0] += 1
                tally[1] += not time_ok
                tally[2] += not faults_ok
                print("| %s | %s | %s | %s | %s | %s |" % (program, build or "-", cell(default), cell(kept),
                                                         "yes" if time_ok else "NO", "yes" if faults_ok else "NO"))
        # Every build, allocator and program must find the same documents.
        found = {key: result["matches"] for key, result in best.items()}
        if len(set(found.values())) > 1:
            disagreements.append(name)
            print("\nmatches differ: " + ", ".join("%s %s%s: %d" % (program, build or "-", " kept" if kept else "",
                                                                       n) for (program, build, kept), n in
                                                   sorted(found.items())))
        sys.stdout.flush()

    if missed:
        print("\n| program | build | cases | time check missed | fault check missed |")
        print("|---|---|---|---|---|")
        for (program, build), (count, time_missed, faults_missed) in missed.items():
            print("| %s | %s | %d | %d | %d |" % (program, build or "-", count, time_missed, faults_missed))
    if disagreements:
        print("\nmatches differ in %d cases: %s" % (len(disagreements), "; ".join(disagreements)))


if __name__ == "__main__":
    main()
