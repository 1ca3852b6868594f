#!/usr/bin/env bash
# Builds both flavours and runs every test. With --sanitize, the same in a
# separate build under AddressSanitizer and UndefinedBehaviorSanitizer, but
# for the DOSBox tests: the DOS programs they run are built alike either way
# (freestanding, without the sanitizers), so a second run would try nothing
# new.
# TALLOP_WERROR=ON makes every compiler warning an error (CI sets it).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

build=build
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALLOP_WERROR="${TALLOP_WERROR:-OFF}")
select=()
if [ "${1:-}" = "--sanitize" ]; then
  build=build-sanitize
  flags+=(-DTALLOP_SANITIZE=ON)
  select=(-E '^(dos|dos32):')
  export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi

cmake -S . -B "$build" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$build"
ctest --test-dir "$build" -j "$(nproc)" --output-on-failure "${select[@]}"
