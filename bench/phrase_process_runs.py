#!/usr/bin/env python3
"""Times long-document phrase queries one query per process, as a search
runs them, with the default allocator and with one that never gives memory
back, for the automatic and the direct walk.

    bench/phrase_process_runs.py [--tool build-rel/bench/phrase_one_query] [--data DIR] [--rounds 3]
                                 [--only REGEX] [--raw runs.jsonl]

Each case runs in its own process (bench/phrase_one_query) over an index
written once under --data (default /tmp/velmora-phrase-indexes, reused by
later runs), --rounds times in turns, and the best time is kept. The table
gives, per case, the best ms and the minor page faults of that run under:
the default allocator ("default") and GLIBC_TUNABLES set so that freed
memory is never given back ("kept"), for the auto and the direct walk; then
the aim check: default <= 1.1 x kept + 0.1 ms, for auto and for direct, and
whether both walks found the same matches and score sum.

Then the page-fault check: the same query over ten documents of one shape
and over one, with the default allocator: the faults of ten must stay
within those of one plus a small constant (FAULT_MARGIN), counted with the
index files' pages read before the query (--touch-index) so that the first
reads of ten times the postings do not count; the plain counts are shown
beside.

With --cli PATH (a built velmora-cli), a few of the cases also run as
`velmora-cli search` over a vault of one long note (written under --data,
its index built by a first search), timed whole, process start included.
"""

import argparse
import json
import os
import random
import re
import subprocess
import sys
import time

KEPT = "glibc.malloc.mmap_threshold=1073741824:glibc.malloc.trim_threshold=1073741824"
FAULT_MARGIN = 64


def b(n):
    return ["b"] * n


# (index shape, words, slop, prefix)
CASES = []
# Every long-document case of phrase_query_bench: BM_LongDocument over both
# walrus documents...
for shape in ("walrus-first", "walrus-middle"):
    for words, slop, prefix in [
        (b(20) + ["walrus"], 30, ""),
        (["walrus"] + b(20), 30, ""),
        (b(20), 30, ""),
        (["walrus", "b", "b", "b"], 10, ""),
        (["b", "b", "b", "walrus"], 12, ""),
        (["a", "b", "walrus"], 10, ""),
        (["walrus", "a", "b"], 10, ""),
        (["a", "b", "walrus"], 0, ""),
        (["b", "a", "b", "a", "b", "walrus"], 0, ""),
        (["a", "b", "a", "b"], 0, ""),
        (["walrus", "a"], 0, "b"),
        (["a", "b"], 0, "walr"),
    ]:
        CASES.append((shape, words, slop, prefix))
# ... and BM_LongDocumentWalks.
for shape, words, slop, prefix in [
    ("quarter", ["b", "ab"], 0, ""),
    ("quarter", ["ab", "b", "ab"], 0, ""),
    ("quarter", ["ab", "b"], 2, ""),
    ("quarter", ["ab", "c1", "b"], 3, ""),
    ("falling", ["g", "h"], 0, ""),
    ("falling", ["h", "a"], 0, ""),
    ("falling", ["d", "g", "b"], 0, ""),
    ("falling", ["b", "a", "c", "a"], 0, ""),
    ("falling", ["h", "g", "f", "e", "d"], 0, ""),
    ("falling", ["g", "d", "e", "e", "b"], 0, ""),
    ("falling", ["a", "f", "h", "d", "c", "e", "f", "b", "g"], 0, "e"),
    ("falling", ["g", "h", "g"], 4, ""),
    ("scattered", ["x", "y", "z", "xb", "m", "a", "b", "c"], 2, ""),
    ("scattered", ["z", "xa", "a", "m"], 5, ""),
    ("scattered", ["a", "x", "b", "y"], 3, ""),
    ("halves", ["a", "c", "c", "c"], 30, ""),
    ("halves", ["a", "b", "a", "c"], 100, ""),
    ("halves", ["b", "a", "c"], 0, ""),
    ("halves-apart", ["a", "c", "c", "c"], 30, ""),
    ("halves-apart", ["a", "b", "a", "c"], 100, ""),
    ("halves-apart", ["b", "c"], 100, ""),
    ("halves-apart", ["a", "b"], 3, ""),
]:
    CASES.append((shape, words, slop, prefix))
# Frequent words with a small slop, a dominant word, and a word named twice.
CASES += [
    ("pq", ["p", "q"], 1, ""),
    ("pq", ["q", "p"], 2, ""),
    ("pq", ["p", "q"], 5, ""),
]
for shape in ("english-1m", "english-3m"):
    CASES += [
        (shape, ["of", "the"], 1, ""),
        (shape, ["the", "of"], 1, ""),
        (shape, ["in", "the"], 2, ""),
        (shape, ["of", "the"], 0, ""),
    ]
CASES += [
    ("a39-1.5m", ["b", "a", "d"], 5, ""),
    ("a39-1.5m", ["g", "b", "a"], 5, ""),
    ("a39-3m", ["g", "b", "a", "d"], 5, ""),
    ("four25", ["d", "c", "b", "a"], 2, ""),
    ("three-docs", ["b", "b", "c", "d"], 5, ""),
    ("eight", ["b", "a", "c", "a"], 0, ""),
]
# The page-fault check: ten documents against one of the same shape.
FAULT_CASES = [(["p", "q"], 1, ""), (["q", "p"], 2, "")]


# (vault, query) for --cli: the vault's note is made by the function named.
CLI_CASES = [("vault-pq", '"p q"~1'), ("vault-pq", '"q p"~2'), ("vault-english", '"of the"~1'),
             ("vault-english", '"the of"~1')]


def pq_note(english):
    """1M tokens: "p" 6%, "q" 1%, the rest 100 filler words."""
    rng = random.Random(1)
    words = []
    for _ in range(1000000):
        u = rng.random()
        words.append("p" if u < 0.06 else "q" if u < 0.07 else "z%d" % rng.randrange(100))
    return " ".join(words)


def english_note(english):
    """The first million words of the English paragraphs."""
    words = []
    with open(english, encoding="utf-8", errors="replace") as f:
        for line in f:
            words += line.split()
            if len(words) >= 1000000:
                break
    return " ".join(words[:1000000])


NOTES = {"vault-pq": pq_note, "vault-english": english_note}


def ensure_vault(cli, data, name, english):
    vault = os.path.join(data, name)
    cache = os.path.join(data, name + "-cache")
    note = os.path.join(vault, "notes", "long.md")
    if not os.path.exists(note):
        os.makedirs(os.path.dirname(note), exist_ok=True)
        with open(note + ".part", "w") as f:
            f.write("# A long note\n\n" + NOTES[name](english) + "\n")
        os.rename(note + ".part", note)
    # The first search builds the index in the cache; the timed ones reuse it.
    subprocess.run([cli, "--vault", vault, "--cache", cache, "search", "p"], check=True, capture_output=True)
    return vault, cache


def cli_runs(cli, data, english, rounds, pattern):
    print("\nvelmora-cli search over a vault of one long note: whole process, ms, best of %d" % rounds)
    print("| vault | query | default | kept | default <= 1.1 x kept + 0.1 ms |")
    print("|---|---|---|---|---|")
    for name, query in CLI_CASES:
        if pattern and not pattern.search(name + " " + query):
            continue
        vault, cache = ensure_vault(cli, data, name, english)
        best = {}
        for _ in range(rounds):
            for kept in (False, True):
                env = dict(os.environ)
                env.pop("GLIBC_TUNABLES", None)
                if kept:
                    env["GLIBC_TUNABLES"] = KEPT
                start = time.perf_counter()
                subprocess.run([cli, "--vault", vault, "--cache", cache, "search", query], env=env, check=True,
                               capture_output=True)
                ms = (time.perf_counter() - start) * 1000
                best[kept] = min(best.get(kept, ms), ms)
        ok = best[False] <= 1.1 * best[True] + 0.1
        print("| %s | `%s` | %.1f | %.1f | %s |" % (name, query, best[False], best[True], "yes" if ok else "NO"))


def label(shape, words, slop, prefix):
    text = '"' + " ".join(words) + (" " + prefix + "*" if prefix else "") + '"'
    if slop:
        text += "~" + str(slop)
    return shape + " " + text


def ensure_index(tool, data, shape):
    folder = os.path.join(data, shape)
    if not os.path.exists(os.path.join(folder, "meta.json")):
        print("writing " + folder, file=sys.stderr)
        subprocess.run([tool, "write", shape, folder], check=True)
    return folder


def run_once(tool, folder, words, slop, prefix, walk, kept, touch=False):
    env = dict(os.environ)
    env.pop("GLIBC_TUNABLES", None)
    if kept:
        env["GLIBC_TUNABLES"] = KEPT
    args = [tool, "query", folder, "--walk", walk, "--slop", str(slop)] + (["--touch-index"] if touch else [])
    if prefix:
        args += ["--prefix", prefix]
    out = subprocess.run(args + words, env=env, check=True, capture_output=True, text=True)
    return json.loads(out.stdout)


def best_runs(tool, folder, words, slop, prefix, rounds, raw, name):
    """Per (walk, kept): the fastest of `rounds` runs, taken in turns."""
    best = {}
    for _ in range(rounds):
        for walk in ("auto", "direct"):
            for kept in (False, True):
                run = run_once(tool, folder, words, slop, prefix, walk, kept)
                if raw:
                    raw.write(json.dumps(dict(run, case=name, walk=walk, kept=kept)) + "\n")
                key = (walk, kept)
                if key not in best or run["ms"] < best[key]["ms"]:
                    best[key] = run
    return best


def within(default, kept):
    return default["ms"] <= 1.1 * kept["ms"] + 0.1


def cell(run):
    return "%.3f (%d)" % (run["ms"], run["minflt"])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--tool", default=os.path.join(here, "..", "build-rel", "bench", "phrase_one_query"))
    parser.add_argument("--data", default="/tmp/velmora-phrase-indexes")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--only", default="", help="run only the cases whose label matches this regex")
    parser.add_argument("--raw", default="", help="also write every run, one JSON line each, to this file")
    parser.add_argument("--cli", default="", help="a velmora-cli to time on vaults of one long note too")
    parser.add_argument("--english", default=os.path.join(here, "..", "bench-data", "english.txt"))
    args = parser.parse_args()
    raw = open(args.raw, "w") if args.raw else None
    pattern = re.compile(args.only) if args.only else None

    header = "| case | auto default | auto kept | direct default | direct kept | auto within | direct within | equal |"
    outside = 0
    ran = 0
    for shape, words, slop, prefix in CASES:
        name = label(shape, words, slop, prefix)
        if pattern and not pattern.search(name):
            continue
        if ran == 0:
            print("ms (minor faults), best of %d, one query per process" % args.rounds)
            print(header)
            print("|" + "---|" * (header.count("|") - 1))
        folder = ensure_index(args.tool, args.data, shape)
        best = best_runs(args.tool, folder, words, slop, prefix, args.rounds, raw, name)
        auto_ok = within(best[("auto", False)], best[("auto", True)])
        direct_ok = within(best[("direct", False)], best[("direct", True)])
        runs = list(best.values())
        equal = all(r["matches"] == runs[0]["matches"] and r["score_sum"] == runs[0]["score_sum"] for r in runs)
        ran += 1
        outside += (not auto_ok) + (not direct_ok)
        print("| %s | %s | %s | %s | %s | %s | %s | %s |" % (
            name, cell(best[("auto", False)]), cell(best[("auto", True)]), cell(best[("direct", False)]),
            cell(best[("direct", True)]), "yes" if auto_ok else "NO", "yes" if direct_ok else "NO",
            "yes" if equal else "NO"))
        sys.stdout.flush()
    if ran:
        print("\n%d cases; %d (case, walk) pairs not within default <= 1.1 x kept + 0.1 ms" % (ran, outside))

    if args.cli:
        cli_runs(args.cli, args.data, args.english, args.rounds, pattern)
    if pattern and not pattern.search("faults"):
        return
    print("\nPage faults, default allocator: ten documents of 1M tokens against one (the pq shape), best of %d by "
          "time; \"touched\": the index files' pages read before the query, so that only the query's own memory "
          "faults" % args.rounds)
    print("| query | walk | one | ten | one, touched | ten, touched | touched: ten <= one + %d |" % FAULT_MARGIN)
    print("|---|---|---|---|---|---|---|")
    one = ensure_index(args.tool, args.data, "pq")
    ten = ensure_index(args.tool, args.data, "pq-ten")
    for words, slop, prefix in FAULT_CASES:
        name = label("", words, slop, prefix).strip()
        for walk in ("auto", "direct"):
            runs = {}
            for _ in range(args.rounds):
                for touch in (False, True):
                    for key, folder in (("one", one), ("ten", ten)):
                        run = run_once(args.tool, folder, words, slop, prefix, walk, False, touch)
                        if raw:
                            raw.write(json.dumps(dict(run, case="faults %s %s" % (key, name), walk=walk, kept=False,
                                                      touched=touch)) + "\n")
                        if (key, touch) not in runs or run["ms"] < runs[(key, touch)]["ms"]:
                            runs[(key, touch)] = run
            ok = runs[("ten", True)]["minflt"] <= runs[("one", True)]["minflt"] + FAULT_MARGIN
            print("| %s | %s | %s | %s | %s | %s | %s |" % (
                name, walk, cell(runs[("one", False)]), cell(runs[("ten", False)]), cell(runs[("one", True)]),
                cell(runs[("ten", True)]), "yes" if ok else "NO"))


if __name__ == "__main__":
    main()
