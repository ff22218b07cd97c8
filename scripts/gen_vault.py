#!/usr/bin/env python3
"""Writes a large synthetic vault and meetings index for benchmarks.

The output is a function of the parameters and the seed only, so runs can be
compared. Nothing it writes belongs in version control: the default output
folder, bench-data/, is meant to stay local.

    scripts/gen_vault.py --meetings 2000 --transcript-lines 200 --people 300
    scripts/gen_vault.py --meetings 0 --index-summaries 20000 --out bench-data/index-only
    scripts/gen_vault.py --meetings 2000 --transcript-lines 150 --text-corpus corpus.jsonl --out bench-data/real

Layout written under --out:
    vault/folders/<team>/<project>/<meeting id>/meeting.md, transcript.jsonl, action-items.yml
    vault/people/<slug>.md
    vault/notes/<n>.md
    cache/meetings-index.json   (newest first; summaries beyond --meetings have no folder)
"""
import argparse
import datetime as dt
import json
import os
import random
import shutil
import sys

FIRST = ["Ana", "Bo", "Carla", "Dev", "Elif", "Femi", "Greta", "Hiro", "Ines", "Jonas", "Kemal", "Lena",
         "Mateo", "Nadia", "Oskar", "Priya", "Quinn", "Rosa", "Sami", "Tariq", "Uma", "Viktor", "Wen", "Yara",
         "Zoë", "Élodie", "Søren", "Łukasz"]
LAST = ["Alvarez", "Brandt", "Chen", "Dubois", "Eze", "Fischer", "Garcia", "Haddad", "Ivanova", "Jensen",
        "Kowalski", "Lindgren", "Moreau", "Nakamura", "Okafor", "Petrov", "Quist", "Rossi", "Silva", "Tanaka"]
TEAMS = ["engineering", "sales", "support", "design", "leadership", "finance"]
PROJECTS = ["platform", "mobile", "billing", "onboarding", "search", "reporting", "infra", "accounts"]
TOPICS = ["roadmap", "sync", "retro", "planning", "review", "kickoff", "debrief", "standup", "demo"]
MARKER = ".gen_vault"
WORDS = ("the we should ship next week customer latency release budget hiring plan risk deadline review "
         "design search index vault transcript migration rollout feedback metrics dashboard contract pilot "
         "invoice support ticket outage alert cache queue sprint backlog estimate scope priority").split()


def person(rng, i):
    first, last = FIRST[i % len(FIRST)], LAST[(i // len(FIRST)) % len(LAST)]
    slug = f"{first}-{last}-{i}".lower().encode("ascii", "ignore").decode() or f"person-{i}"
    return {"name": f"{first} {last}", "email": f"{slug}@example.com", "slug": slug}


def sentence(rng, n_min=6, n_max=18):
    words = [rng.choice(WORDS) for _ in range(rng.randint(n_min, n_max))]
    return " ".join(words).capitalize() + "."


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--meetings", type=int, default=200, help="meeting folders written in the vault")
    ap.add_argument("--transcript-lines", type=int, default=50, help="transcript lines per meeting")
    ap.add_argument("--sentences-per-line", type=int, default=1, help="sentences in each transcript line's text")
    ap.add_argument("--text-corpus", default=None,
                    help="take the transcript lines' texts in turn from the \"text\" of this file's JSON lines "
                         "(scripts/gen_corpus.py writes one), in place of generated sentences")
    ap.add_argument("--people", type=int, default=60, help="person profiles")
    ap.add_argument("--index-summaries", type=int, default=None,
                    help="summaries in the meetings index (default: one per meeting)")
    ap.add_argument("--notes", type=int, default=20, help="notes under vault/notes")
    ap.add_argument("--seed", type=int, default=1, help="random seed")
    ap.add_argument("--out", default="bench-data", help="output folder (replaced only when this script wrote it)")
    args = ap.parse_args()
    for name in ("meetings", "transcript_lines", "people", "notes"):
        if getattr(args, name) < 0:
            ap.error(f"--{name.replace('_', '-')} must not be negative")
    if args.sentences_per_line < 1:
        ap.error("--sentences-per-line must be at least 1")
    summaries_count = args.meetings if args.index_summaries is None else args.index_summaries
    if summaries_count < 0:
        ap.error("--index-summaries must not be negative")

    texts = None
    if args.text_corpus is not None:
        with open(args.text_corpus, encoding="utf-8") as f:
            texts = [json.loads(line)["text"] for line in f if line.strip()]
        if not texts:
            ap.error(f"{args.text_corpus} holds no text")
    next_text = 0

    rng = random.Random(args.seed)
    out = os.path.abspath(args.out)
    # Only a folder this script wrote before is replaced; anything else is left alone.
    if os.path.exists(out) and os.listdir(out):
        if not os.path.isfile(os.path.join(out, MARKER)):
            ap.error(f"{out} exists and was not written by this script; choose another --out")
        shutil.rmtree(out)
    os.makedirs(out, exist_ok=True)
    write(os.path.join(out, MARKER), "generated by scripts/gen_vault.py; safe to delete\n")
    vault = os.path.join(out, "vault")
    cache = os.path.join(out, "cache")
    os.makedirs(os.path.join(vault, "folders"), exist_ok=True)
    os.makedirs(cache, exist_ok=True)

    people = [person(rng, i) for i in range(max(args.people, 1))]
    for p in people[:args.people]:
        write(os.path.join(vault, "people", p["slug"] + ".md"),
              f"---\nkind: person\nslug: {p['slug']}\nschema_version: 1\n"
              f"name: {json.dumps(p['name'], ensure_ascii=False)}\nemails:\n  - {p['email']}\n"
              f"created_at: 2025-01-01T00:00:00Z\nupdated_at: 2025-06-01T00:00:00Z\n---\n\n"
              f"# {p['name']}\n\n{sentence(rng)}\n")

    for n in range(args.notes):
        write(os.path.join(vault, "notes", f"note-{n}.md"),
              f"---\nkind: page\ntitle: Note {n}\n---\n\n" + "\n".join(sentence(rng) for _ in range(5)) + "\n")

    start = dt.datetime(2024, 1, 1, 8, 0, tzinfo=dt.timezone.utc)
    summaries = []
    for m in range(summaries_count):
        when = start + dt.timedelta(hours=7 * m + rng.randint(0, 5), minutes=rng.choice([0, 15, 30, 45]))
        length = dt.timedelta(minutes=rng.choice([15, 25, 30, 45, 60, 90]))
        team, project, topic = rng.choice(TEAMS), rng.choice(PROJECTS), rng.choice(TOPICS)
        mid = f"{project}-{topic}-{m:06d}"
        folder = f"{team}/{project}"
        attendees = rng.sample(people, k=min(len(people), rng.randint(2, 6)))
        started_at = when.strftime("%Y-%m-%dT%H:%M:%SZ")
        ended_at = (when + length).strftime("%Y-%m-%dT%H:%M:%SZ")
        title = f"{project.capitalize()} {topic}"
        items = []
        if m < args.meetings:
            mdir = os.path.join(vault, "folders", team, project, mid)
            fm = ["---", "kind: meeting", "title: " + json.dumps(title), "type: meeting",
                  "date: " + started_at[:10], "duration: " + json.dumps(str(length)),
                  "attendees:"] + [f"  - email: {a['email']}\n    name: {json.dumps(a['name'], ensure_ascii=False)}"
                                   for a in attendees] + \
                 ["tags: [" + topic + "]", "modified_at: " + ended_at, f"session_id: session-{m:06d}", "---", ""]
            write(os.path.join(mdir, "meeting.md"), "\n".join(fm) + f"\n# {title}\n\n{sentence(rng)}\n")
            lines, t = [], 0
            for i in range(args.transcript_lines):
                d = rng.randint(1500, 9000)
                lines.append(json.dumps({"i": i, "start_ms": t, "end_ms": t + d,
                                         "speaker": rng.choice(attendees)["name"],
                                         "text": " ".join(sentence(rng) for _ in range(args.sentences_per_line))
                                         if texts is None else texts[next_text % len(texts)],
                                         "confidence": round(rng.uniform(0.7, 1.0), 3)}, ensure_ascii=False))
                t += d + rng.randint(100, 800)
                next_text += 1
            write(os.path.join(mdir, "transcript.jsonl"), "\n".join(lines) + ("\n" if lines else ""))
            for k in range(rng.randint(0, 4)):
                items.append(f"  - id: {mid}-{k}\n    text: {json.dumps(sentence(rng, 3, 8))}\n"
                             f"    assignee: {json.dumps(rng.choice(attendees)['name'], ensure_ascii=False)}\n"
                             f"    status: {rng.choice(['open', 'open', 'done', 'cancelled'])}\n"
                             f"    created_at: {ended_at}")
            write(os.path.join(mdir, "action-items.yml"),
                  "schema_version: 1\nitems:\n" + ("\n".join(items) + "\n" if items else ""))
        summaries.append({
            "id": mid, "path": os.path.join(vault, "folders", team, project, mid), "title": title,
            "started_at": started_at, "ended_at": ended_at, "status": "complete", "folder": folder,
            "attendee_emails": [a["email"] for a in attendees], "attendee_count": len(attendees),
            "tags": [topic], "action_item_count": len(items),
            "duration_seconds": int(length.total_seconds()),
            "attendee_names": [a["name"] for a in attendees],
        })

    summaries.sort(key=lambda s: s["started_at"], reverse=True)
    index = {"schema_version": 1, "rebuilt_at": "2026-01-01T00:00:00Z", "vault_root": vault, "meetings": summaries}
    with open(os.path.join(cache, "meetings-index.json"), "w", encoding="utf-8") as f:
        json.dump(index, f, indent=2, ensure_ascii=False)
        f.write("\n")
    print(f"wrote {args.meetings} meetings, {len(summaries)} summaries, {args.people} people to {out}",
          file=sys.stderr)


if __name__ == "__main__":
    main()
