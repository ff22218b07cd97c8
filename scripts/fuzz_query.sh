#!/usr/bin/env bash
# Fuzzes the query language with libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer: "grammar" runs the grammar alone, "parser" the
# whole parse against a schema with a field of every kind. Not part of the
# build or of CI. Needs clang 16 or later with its runtime:
#   apt-get install clang-16 libclang-rt-16-dev   (CXX_FUZZ picks another compiler)
# Usage: scripts/fuzz_query.sh [grammar|parser] [seconds, default 300] [libFuzzer flags...]
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:-grammar}
seconds=${2:-300}
shift $(($# < 2 ? $# : 2))
out=build-fuzz
mkdir -p "$out/corpus-$target"
sources=(sarnix-query-grammar/*.cpp sarnix-common/*.cpp)
libs=(-licuuc -licui18n)
if [[ $target == parser ]]; then
  # The parse builds query objects, which reach the whole engine.
  mapfile -t engine < <(find sarnix sarnix-fst sarnix-sstable sarnix-columnar sarnix-bitpacker sarnix-stacker \
                          -name '*.cpp' -not -path '*/tests/*' | sort)
  sources+=("${engine[@]}")
  libs+=(-lstemmer -lz -lcrypto -lzstd -llz4 -lpthread)
fi
# The standard library's <expected> waits for a concepts level that clang
# 16 implements but does not yet announce; announcing it is enough.
cxx=("${CXX_FUZZ:-clang++-16}" -std=c++2b -U__cpp_concepts -D__cpp_concepts=202002L -Wno-builtin-macro-redefined
     -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I.)
objects="$out/obj-$target"
rm -rf "$objects"
mkdir -p "$objects"
printf '%s\n' "scripts/fuzz/query_${target}_fuzz.cpp" "${sources[@]}" |
  xargs -P "$(nproc)" -I{} sh -c 'o="$1/$(echo "$2" | tr / _).o"; shift 2; "$@" -c "$0" -o "$o"' {} "$objects" {} "${cxx[@]}"
"${cxx[@]}" "$objects"/*.o "${libs[@]}" -o "$out/query_${target}_fuzz"
# A few seeds in the shapes the grammar knows.
seeds=('a b' 'a AND b OR c' '-a OR +b^2' 'title:(a -b)' 'n:[1 TO *}' 'n:IN [1 "2" -3]' 'NOT (a)'
       'd:>=2024-03-01T10:20:30Z' '"a b"~2' "'x y'*" 'a\:b:c' 'h: *' '(((a)))' 'attrs.x.y:5' 'ip:>::1'
       'y:YWJj' 'f:-1.5e3' 'b:true' 'i:-9223372036854775808' 'd:"2024-03-01T10:20:30.5+02:00"')
i=0
for seed in "${seeds[@]}"; do printf '%s' "$seed" > "$out/corpus-$target/seed$i"; i=$((i + 1)); done
"$out/query_${target}_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 "$@" "$out/corpus-$target"
