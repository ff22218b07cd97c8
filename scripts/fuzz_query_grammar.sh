#!/usr/bin/env bash
# Fuzzes the query grammar with libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer. Needs clang 16 or later (apt-get install clang-16 libclang-rt-16-dev; set CXX_FUZZ for another one). Not part of
# the build or of CI.
#   scripts/fuzz_query_grammar.sh [seconds, default 300] [extra libFuzzer flags...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
shift || true
out=build-fuzz
mkdir -p "$out/corpus"
# The standard library's <expected> waits for a concepts level that clang
# 16 implements but does not yet announce; announcing it is enough.
"${CXX_FUZZ:-clang++-16}" -std=c++2b -U__cpp_concepts -D__cpp_concepts=202002L -Wno-builtin-macro-redefined -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I. \
  scripts/fuzz/query_grammar_fuzz.cpp sarnix-query-grammar/*.cpp \
  sarnix-common/unicode.cpp sarnix-common/io_error.cpp \
  -licuuc -o "$out/query_grammar_fuzz" 2>&1 | grep -v '^$' || true
# A few seeds in the shapes the grammar knows.
seeds=('a b' 'a AND b OR c' '-a OR +b^2' 'title:(a -b)' 'f:[1 TO *}' 'f:IN [a "b c" -3]' 'NOT (a)'
       'f:>=2024-03-01T10:20:30Z' '"a b"~2' "'x y'*" 'a\:b:c' 'f: *' '(((a)))')
i=0
for seed in "${seeds[@]}"; do printf '%s' "$seed" > "$out/corpus/seed$i"; i=$((i + 1)); done
"$out/query_grammar_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 "$@" "$out/corpus"
