#!/usr/bin/env bash
# Writes real English text for the phrase walk benchmarks, one paragraph a
# line: the King James Bible (verse by verse, references left out) and every
# English fortune-cookie file, about 1.25 million words in all. Both come
# from Debian packages: apt-get install bible-kjv fortunes
#
#     bench/english_text.sh bench-data/english.txt
set -euo pipefail
out=${1:?usage: bench/english_text.sh OUT}
if ! command -v bible >/dev/null || [ ! -d /usr/share/games/fortunes ]; then
  echo "needs the packages bible-kjv and fortunes (apt-get install bible-kjv fortunes)" >&2
  exit 1
fi
mkdir -p "$(dirname "$out")"
tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT
bible -f "Genesis 1:1-Revelation 22:21" </dev/null | sed -E 's/^[0-9]?[A-Za-z]+[0-9]+:[0-9]+ //' >"$tmp"
for f in /usr/share/games/fortunes/*; do
  case "$f" in *.dat | *.u8) continue ;; esac
  [ -L "$f" ] && continue
  # One fortune a line: the lines between two "%" lines joined.
  awk '/^%$/ { if (p != "") print p; p = ""; next } { p = p " " $0 } END { if (p != "") print p }' "$f" >>"$tmp"
done
mv "$tmp" "$out"
trap - EXIT
wc -lw "$out" >&2
