#!/usr/bin/env bash
# Writes docs/robustness.md: the prose of docs/robustness.md.in with the
# tables made from the rows that the robustness tests print
# (tests/support/doc_row.h), run in both flavours on the simulated PC and
# under each DOS program in DOSBox. A line of a table is keyed by its row's
# id: every case with that id, in either flavour, fills it; the figures are
# TALLOP32's, and a cell where TALLOP16's differ gives both. A row of a DOS
# program (program=NAME) fills that program's column of the line, and every
# line must have one from each DOS program, saying what happened there or
# why the case cannot be tried there.
#
#   bash scripts/robustness.sh
#
# The DOS columns come from tests/dos/test_dos_robustness.cpp and
# tests/dos/test_dos32_foreign.cpp, which need dosbox (about three minutes):
# without it no page is written, so that the DOS columns are never dropped
# or left stale.
#
# Settings: BUILD (a build directory whose tests are run as they are;
# without it build/ is configured if need be and the tests are built
# there), OUT (the page to write, default docs/robustness.md).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
out="${OUT:-$here/docs/robustness.md}"
template="$here/docs/robustness.md.in"

# The programs whose rows fill the page: name, then test binary. The first
# is the one whose figures the page gives. The rows of the binaries named DOS
# are the DOS programs', each row naming its program: test_dos32_foreign's
# are also those of T32FH.COM, TALLOP32 on its built-in host built as
# another host behaves, a test build that tries only its own cases (its
# column stands in the tables where it has rows).
sources=("TALLOP32 test_robustness32" "TALLOP16 test_robustness16" "DOS test_dos_robustness"
  "DOS test_dos32_foreign")
test_programs="T32FH.COM"

if ! command -v dosbox >/dev/null 2>&1; then
  echo "robustness: dosbox is not installed: the page's DOS columns cannot be written" >&2
  exit 1
fi

if [ -n "${BUILD:-}" ]; then
  build="$BUILD"
else
  build="$here/build"
  bash "$here/scripts/setup.sh"
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  targets=(robustness_page)
  for s in "${sources[@]}"; do targets+=("${s#* }"); done
  echo "robustness: building ${targets[*]} in $build" >&2
  cmake --build "$build" --target "${targets[@]}" >/dev/null
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Each source's rows, the source's name in front; a failing test makes no page.
names=()
for s in "${sources[@]}"; do
  name=${s%% *}
  binary="$build/${s#* }"
  [ "$name" = DOS ] || names+=("$name")
  if [ ! -x "$binary" ]; then
    echo "robustness: $binary is not built" >&2
    exit 1
  fi
  if ! "$binary" --gtest_color=no >"$tmp/$name.out" 2>&1; then
    grep -E '^\[  FAILED  \]|Failure' "$tmp/$name.out" >&2 || true
    echo "robustness: $binary failed; no page written" >&2
    exit 1
  fi
  if ! grep -q "^row:	" "$tmp/$name.out"; then
    echo "robustness: $binary printed no rows" >&2
    exit 1
  fi
  grep "^row:	" "$tmp/$name.out" | sed "s/^/$name	/" >>"$tmp/rows"
done

# The join itself: docgen/robustness_page.h says how the rows and the
# template make the page.
"$build/robustness_page" "${names[*]}" "$tmp/rows" "$template" "$test_programs" >"$tmp/page.md" ||
  exit 1

# Every test the page cites (`Suite.Name`) must exist, so a renamed test
# shows here rather than as a stale name on the page. A suite's name has a
# lower-case letter, which DOS file names on the page (`SONG.ZSM`) do not.
cat "$here"/tests/*.cpp "$here"/tests/dos/*.cpp | tr '\n' ' ' |
  grep -oE 'TEST(_F|_P)? *\( *[A-Za-z0-9_]+ *, *[A-Za-z0-9_]+ *\)' |
  sed -E 's/.*\( *([A-Za-z0-9_]+) *, *([A-Za-z0-9_]+) *\)/\1.\2/' | sort -u >"$tmp/known"
grep -oE '`[A-Z][A-Za-z0-9_]*[a-z][A-Za-z0-9_]*\.[A-Z][A-Za-z0-9_]*`' "$tmp/page.md" | tr -d '`' | sort -u >"$tmp/cited"
missing=$(comm -23 "$tmp/cited" "$tmp/known")
if [ -n "$missing" ]; then
  echo "robustness: the page cites tests that do not exist:" >&2
  echo "$missing" | sed 's/^/  /' >&2
  exit 1
fi

mkdir -p "$(dirname "$out")"
cp "$tmp/page.md" "$out"
echo "robustness: wrote $out" >&2
