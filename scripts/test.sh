#!/usr/bin/env bash
# Builds both flavours (and, once per machine, the DOSBox with the card:
# scripts/dosbox-card.sh) and runs every test. With --sanitize, the same in a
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

if [ "$build" = build ]; then
  # The DOSBox that carries the card, for the DOS programs' tests on it.
  # Without its source package those tests are skipped, and say why; a
  # build that fails fails here.
  status=0
  bash scripts/dosbox-card.sh >/dev/null || status=$?
  if [ "$status" -eq 3 ]; then
    echo "test: the DOS tests on the card will be skipped: $(bash scripts/dosbox-card.sh --cached || true)"
  elif [ "$status" -ne 0 ]; then
    exit "$status"
  fi
fi

cmake -S . -B "$build" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$build"
ctest --test-dir "$build" -j "$(nproc)" --output-on-failure "${select[@]}"
