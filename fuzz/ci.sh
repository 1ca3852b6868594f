#!/usr/bin/env bash
# Builds the fuzzers with clang and runs every target, both flavours, from its
# seeds for a short time (FUZZ_SECONDS, 20 by default). Fails on any crash,
# timeout, leak or failed property, and shows the end of that target's log.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-20}
build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTALLOP_FUZZ=ON >/dev/null
cmake --build "$build" --target fuzzers

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for target in file saaym cmdline; do
  max_len=4096
  [ "$target" = file ] && max_len=65536
  for bits in 16 32; do
    name=fuzz_$target$bits
    mkdir -p "$work/$name"
    if "$build/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -max_len="$max_len" \
      -print_final_stats=1 -artifact_prefix="$work/$name-" "$work/$name" "$PWD/fuzz/corpus/$target" \
      >"$work/$name.log" 2>&1; then
      runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name.log")
      echo "fuzz: $name: $runs runs in ${seconds} s, no fault"
    else
      echo "fuzz: $name FAILED:"
      tail -n 40 "$work/$name.log"
      status=1
    fi
  done
done
exit $status
