#!/usr/bin/env bash
# The damaged-index test over every byte of every file of its index, and the
# damaged fast-field test over every byte of its columnar file (read and
# merged), each byte flipped and set to 0x00, 0x01, 0x80 and 0x7F, under
# AddressSanitizer and UndefinedBehaviorSanitizer, shared among processes.
# Every damage must end in an answer or an error. A process that dies prints
# the damage it was trying. Too long for CI.
# Usage: scripts/index_damage_long.sh [processes, default: the cores] [values: 1 = flips only, 5 = all]
set -euo pipefail
cd "$(dirname "$0")/.."
shards=${1:-$(nproc)}
values=${2:-5}
cmake -S . -B build-asan -G Ninja -DVELMORA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" -DVELMORA_BENCH=OFF >/dev/null
cmake --build build-asan --target sarnix_index_damage_test sarnix_fastfield_damage_test
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# sweep <test program> <test filter>: the program's damage test in `shards`
# processes; fails when one of them does.
sweep() {
  local program=$1 filter=$2
  local logs
  logs=$(mktemp -d)
  local pids=()
  for shard in $(seq 0 $((shards - 1))); do
    SARNIX_DAMAGE_STRIDE=1 SARNIX_DAMAGE_VALUES=$values SARNIX_DAMAGE_SHARDS=$shards SARNIX_DAMAGE_SHARD=$shard \
      SARNIX_DAMAGE_TRACE=1 "build-asan/tests/$program" --gtest_filter="$filter" \
      >"$logs/$shard.log" 2>&1 &
    pids+=($!)
  done
  local failed=0
  for shard in $(seq 0 $((shards - 1))); do
    if ! wait "${pids[$shard]}"; then
      failed=1
      echo "$program: process $shard failed; its last damage and report:"
      grep -v '^\[' "$logs/$shard.log" | grep -v ' byte [0-9]* value [0-9]*$' | tail -n 40 || true
      grep ' byte [0-9]* value [0-9]*$' "$logs/$shard.log" | tail -n 1 || true
    fi
  done
  if [[ $failed == 0 ]]; then
    echo "$program: every damage answered or failed cleanly ($shards processes)"
    rm -rf "$logs"
  else
    echo "$program: logs in $logs"
  fi
  return $failed
}

status=0
sweep sarnix_index_damage_test '*OverwrittenBytes*' || status=1
sweep sarnix_fastfield_damage_test '*OverwrittenBytes*' || status=1
exit $status
