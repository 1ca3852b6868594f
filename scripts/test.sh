#!/usr/bin/env bash
# Builds both flavours (and, once per machine, the DOSBox with the card:
# scripts/dosbox-card.sh) and runs every test. With --sanitize, the same in a
# separate build under AddressSanitizer and UndefinedBehaviorSanitizer, but
# for the DOS programs and their DOSBox tests, which that build does not make
# (TALLOP_DOS=OFF): the DOS programs are freestanding, built alike either
# way, so a second run would try nothing new.
# TALLOP_WERROR=ON makes every compiler warning an error (CI sets it).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

build=build
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALLOP_WERROR="${TALLOP_WERROR:-OFF}")
if [ "${1:-}" = "--sanitize" ]; then
  build=build-sanitize
  flags+=(-DTALLOP_SANITIZE=ON -DTALLOP_DOS=OFF)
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
status=0
ctest --test-dir "$build" -j "$(nproc)" --output-on-failure || status=$?

# A group that was not built cannot fail: say what this run left out, last.
left=()
[ -n "$(ls "$build"/test_text16 2>/dev/null)" ] || left+=("every GoogleTest suite (GoogleTest not found)")
if [ "$build" = build ]; then
  [ -f "$build/TALLOP16.COM" ] || left+=("TALLOP16.COM and its DOSBox tests (not built: see CMake's message)")
  [ -f "$build/TALLOP32.COM" ] || left+=("TALLOP32.COM and its DOSBox tests (not built: see CMake's message)")
  command -v dosbox >/dev/null 2>&1 || left+=("the DOSBox tests (dosbox is not installed)")
  bash scripts/dosbox-card.sh --cached >/dev/null 2>&1 ||
    left+=("the DOS tests on the card ($(bash scripts/dosbox-card.sh --cached 2>&1 | tail -n 1))")
else
  left+=("the DOS programs and their DOSBox tests (the same programs as in build/)")
fi
if [ ${#left[@]} -eq 0 ]; then
  echo "test: nothing left out"
else
  echo "test: left out:"
  printf '  - %s\n' "${left[@]}"
fi
exit "$status"
