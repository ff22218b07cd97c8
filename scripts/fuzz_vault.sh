#!/usr/bin/env bash
# Fuzzes the vault readers (YAML tree and generic value, the quick block
# reader, meeting, person and capture frontmatter, action items, transcript
# lines, document heads) with libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer. The first byte of an input picks the reader;
# the seeds are the files of examples/vault. Not part of the build or of CI.
# Needs clang 16 or later with its runtime:
#   apt-get install clang-16 libclang-rt-16-dev   (CXX_FUZZ picks another compiler)
# Usage: scripts/fuzz_vault.sh [seconds, default 300] [libFuzzer flags...]
# The fuzzer runs in build-fuzz/: crash files and job logs land there, and
# paths among the flags are taken from there.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
shift $(($# < 1 ? $# : 1))
out=build-fuzz
corpus="$out/corpus-vault"
mkdir -p "$corpus"
sources=(src/vault/{yaml,yaml_block,yaml_record,frontmatter,frontmatter_records,meeting_frontmatter}.cpp
         src/vault/{transcript,action_items,person,capture,walk}.cpp
         sarnix/directory/file_ops.cpp sarnix-common/*.cpp)
libs=(-lyaml -licuuc -licui18n -lpthread)
# The standard library's <expected> waits for a concepts level that clang
# 16 implements but does not yet announce; announcing it is enough.
cxx=("${CXX_FUZZ:-clang++-16}" -std=c++2b -U__cpp_concepts -D__cpp_concepts=202002L -Wno-builtin-macro-redefined
     -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I.)
objects="$out/obj-vault"
rm -rf "$objects"
mkdir -p "$objects"
printf '%s\n' scripts/fuzz/vault_fuzz.cpp "${sources[@]}" |
  xargs -P "$(nproc)" -I{} sh -c 'o="$1/$(echo "$2" | tr / _).o"; shift 2; "$@" -c "$0" -o "$o"' {} "$objects" {} "${cxx[@]}"
"${cxx[@]}" "$objects"/*.o "${libs[@]}" -o "$out/vault_fuzz"
# Seeds: each sample file under every reader of its kind (the selector byte
# first, as vault_fuzz.cpp numbers them); Markdown blocks also as bare YAML.
seed() {  # seed SELECTOR NAME < text
  { printf "\\$(printf %03o "$1")"; cat; } > "$corpus/seed-$1-$2"
}
while IFS= read -r -d '' file; do
  name=$(echo "${file#examples/vault/}" | tr / _)
  case "$file" in
    *.md)
      for selector in 2 3 4 7; do seed "$selector" "$name" < "$file"; done
      block=$(awk 'NR == 1 && $0 == "---" { inside = 1; next } inside && $0 == "---" { exit } inside' "$file")
      for selector in 0 1; do printf '%s\n' "$block" | seed "$selector" "$name"; done ;;
    *.yml)
      for selector in 0 1 5; do seed "$selector" "$name" < "$file"; done ;;
    *.jsonl)
      seed 6 "$name" < "$file" ;;
  esac
done < <(find examples/vault -type f -print0 | sort -z)
cd "$out"
./vault_fuzz -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 "$@" corpus-vault
