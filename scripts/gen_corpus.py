#!/usr/bin/env python3
"""Writes a seeded corpus of English-like paragraphs for sarnix-bench, one
{"id": N, "text": "..."} line each, and optionally a query list drawn from it.

    scripts/gen_corpus.py --docs 300000 --seed 1 --out corpus.jsonl --queries queries.txt

Words follow a Zipf-like law over a vocabulary of common English words and
made-up words of English-like syllables, so that there are very common terms
and rare ones as in real text. The same arguments always give the same files.

The query list has nine groups of --per-group queries, in this order: rare
terms, common terms, two-term disjunctions, two-term conjunctions, phrases of
two words, then medium terms, three-term disjunctions, a term without another
(`+a -b`), and phrases of two words with a slop of 2; each group starts with a
"# ..." comment line, so the query numbers of sarnix-bench run 0.. over the
first group, then the next, and so on. The first five groups do not depend
on the last four.
"""

import argparse
import json
import random
import sys

COMMON = """the of and to a in is that it was for on are as with his they at be this from have or by one had
not but what all were when we there can an your which their said if do will each about how up out them then
she many some so these would other into has more her two like him see time could no make than first been its
who now people my made over did down only way find use may water long little very after words called just
where most know get through back much before go good new write our used me man too any day same right look
think also around another came come work three word must because does part even place well such here take why
things help put years different away again off went old number great tell men say small every found still
between name should home big give air line set own under read last never us left end along while might next
sound below saw something thought both few those always looked show large often together asked house world
going want school important until form food keep children feet land side without boy once animals life enough
took sometimes four head above kind began almost live page got earth need far hand high year mother light
country father let night following picture being study second eyes soon times story boys since white days
paper hard near sentence better best across during today others however sure means knew try told young miles
sun ways thing whole hear example heard several change answer room sea against top turned learn point city
play toward five using himself usually money seen car morning given body family later order turn move face
door cut done group true leave river itself mind friend early among""".split()

ONSETS = ["b", "c", "d", "f", "g", "h", "j", "k", "l", "m", "n", "p", "r", "s", "t", "v", "w", "br", "cl", "dr",
          "fl", "gr", "pl", "st", "tr", "sh", "ch", "th", "sp", "str"]
VOWELS = ["a", "e", "i", "o", "u", "ea", "ai", "ou", "io", "ee"]
CODAS = ["", "", "n", "r", "s", "t", "l", "m", "nd", "st", "ng", "ck", "rt"]


def made_up_words(rng, count):
    words, seen = [], set(COMMON)
    while len(words) < count:
        word = "".join(rng.choice(ONSETS) + rng.choice(VOWELS) + rng.choice(CODAS)
                       for _ in range(rng.choice((1, 2, 2, 3))))
        if word not in seen:
            seen.add(word)
            words.append(word)
    return words


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--docs", type=int, default=300000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--vocabulary", type=int, default=60000, help="made-up words besides the common ones")
    parser.add_argument("--out", required=True)
    parser.add_argument("--queries")
    parser.add_argument("--per-group", type=int, default=10)
    args = parser.parse_args()

    rng = random.Random(args.seed)
    vocabulary = COMMON + made_up_words(rng, args.vocabulary)
    # Zipf weights 1/rank, drawn through cumulative weights.
    cumulative, total = [], 0.0
    for rank in range(1, len(vocabulary) + 1):
        total += 1.0 / rank
        cumulative.append(total)
    doc_freq = {}
    samples = []  # (word, next word) pairs seen in text, for phrases
    with open(args.out, "w", encoding="utf-8") as out:
        for doc_id in range(args.docs):
            sentences = []
            for _ in range(rng.randint(2, 5)):
                words = rng.choices(vocabulary, cum_weights=cumulative, k=rng.randint(6, 16))
                if len(words) > 8 and rng.random() < 0.4:
                    words[rng.randint(2, len(words) - 3)] += ","
                sentences.append(" ".join(words).capitalize() + ".")
            text = " ".join(sentences)
            out.write(json.dumps({"id": doc_id, "text": text}) + "\n")
            if args.queries:
                tokens = text.lower().replace(",", "").replace(".", "").split()
                for token in set(tokens):
                    doc_freq[token] = doc_freq.get(token, 0) + 1
                if rng.random() < 0.01:
                    at = rng.randint(0, len(tokens) - 2)
                    samples.append((tokens[at], tokens[at + 1]))
    if not args.queries:
        return
    n = args.per_group
    by_freq = sorted(doc_freq, key=lambda w: (-doc_freq[w], w))
    rare = sorted(w for w in by_freq if 5 <= doc_freq[w] <= max(5, args.docs // 5000))
    common = by_freq[:n]
    middle = by_freq[n:n + 300]

    def draws(k, join):
        return [join(rng.sample(middle, k)) for _ in range(n)]

    def phrases(slop):
        return [f'"{a} {b}"{slop}' for a, b in rng.sample(samples, min(n, len(samples)))]

    # Each group is drawn in full before the next: the draws, and so the
    # first five groups, are the same whatever follows them.
    groups = [
        ("rare terms", rng.sample(rare, min(n, len(rare)))),
        ("common terms", common),
        ("two-term disjunctions", draws(2, " OR ".join)),
        ("two-term conjunctions", draws(2, lambda w: f"+{w[0]} +{w[1]}")),
        ("phrases", phrases("")),
        ("medium terms", rng.sample(middle, n)),
        ("three-term disjunctions", draws(3, " OR ".join)),
        ("a term without another", draws(2, lambda w: f"+{w[0]} -{w[1]}")),
        ("sloppy phrases", phrases("~2")),
    ]
    with open(args.queries, "w", encoding="utf-8") as out:
        for title, queries in groups:
            out.write(f"# {title}\n")
            for query in queries:
                out.write(query + "\n")


if __name__ == "__main__":
    sys.exit(main())
