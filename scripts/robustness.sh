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
#   bash scripts/robustness.sh              run the tests, then write the page
#   bash scripts/robustness.sh --last-run   write it from the rows of the tests'
#                                           last run (CTest's, say), running none
#
# Each test that passes keeps its rows in BUILD/doc-rows/BINARY/TEST.rows;
# the page is made from those files, test by test in the order the binary
# lists them. With --last-run every test of every source must have its file,
# newer than its binary (and, for a DOS test, than every DOS program built
# here): a test that did not run, failed, was skipped or was built again
# since makes no page, and is named (exit status 3).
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

last_run=no
case "${1:-}" in
  "") ;;
  --last-run) last_run=yes ;;
  *)
    echo "usage: bash scripts/robustness.sh [--last-run]" >&2
    exit 2
    ;;
esac

if [ "$last_run" = no ] && ! command -v dosbox >/dev/null 2>&1; then
  echo "robustness: dosbox is not installed: the page's DOS columns cannot be written" >&2
  exit 1
fi

if [ -n "${BUILD:-}" ] || [ "$last_run" = yes ]; then
  build="${BUILD:-$here/build}"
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
: >"$tmp/rows"

# Each test's rows, from its file, in the order its binary runs them; the
# source's name in front.
rows_of() {
  local binary="$1" name="$2" suite="" line test file newest="$1"
  local missing=() stale=() skipped=()
  # The DOS programs a DOS test runs are built apart from it.
  if [ "$name" = DOS ]; then
    newest=$(ls -t "$binary" "$build"/*.COM 2>/dev/null | head -n 1 || true)
    [ -n "$newest" ] || newest="$binary"
  fi
  while IFS= read -r line; do
    line=${line%%  #*}
    if [ "${line#  }" = "$line" ]; then
      # A suite's line ends in '.'; gtest_main's greeting is none.
      suite=""
      [ "${line%.}" = "$line" ] || suite=${line%.}
      continue
    fi
    [ -n "$suite" ] || continue
    test="$suite.${line#  }"
    file="$build/doc-rows/$(basename "$binary")/${test//\//\~}.rows"
    if [ ! -f "$file" ]; then
      missing+=("$test")
    elif [ ! "$file" -nt "$newest" ]; then
      stale+=("$test")
    elif [ "$(cat "$file")" = skipped ]; then
      skipped+=("$test")
    else
      grep "^row:	" "$file" | sed "s/^/$name	/" >>"$tmp/rows" || true
    fi
  done < <("$binary" --gtest_list_tests)
  local fault=0
  if [ ${#missing[@]} -gt 0 ]; then
    echo "robustness: $binary: no rows from these tests (they did not run, or failed):" >&2
    printf '  %s\n' "${missing[@]}" >&2
    fault=1
  fi
  if [ ${#stale[@]} -gt 0 ]; then
    echo "robustness: $newest is newer than the rows of these tests of $binary" \
      "(run them again):" >&2
    printf '  %s\n' "${stale[@]}" >&2
    fault=1
  fi
  if [ ${#skipped[@]} -gt 0 ]; then
    echo "robustness: $binary: these tests were skipped, so their rows are missing:" >&2
    printf '  %s\n' "${skipped[@]}" >&2
    fault=1
  fi
  return $fault
}

# A failing test makes no page.
names=()
fault=0
for s in "${sources[@]}"; do
  name=${s%% *}
  binary="$build/${s#* }"
  [ "$name" = DOS ] || names+=("$name")
  if [ ! -x "$binary" ]; then
    echo "robustness: $binary is not built" >&2
    exit 1
  fi
  if [ "$last_run" = no ] && ! "$binary" --gtest_color=no >"$tmp/$name.out" 2>&1; then
    grep -E '^\[  FAILED  \]|Failure' "$tmp/$name.out" >&2 || true
    echo "robustness: $binary failed; no page written" >&2
    exit 1
  fi
  before=$(wc -l <"$tmp/rows")
  if ! rows_of "$binary" "$name"; then
    fault=1
    continue
  fi
  if [ "$(wc -l <"$tmp/rows")" = "$before" ]; then
    echo "robustness: $binary printed no rows" >&2
    exit 1
  fi
done
if [ "$fault" -ne 0 ]; then
  if [ "$last_run" = yes ]; then
    echo "robustness: the tests' last run in $build did not leave every row: run them" \
      "(ctest --test-dir $build), or bash scripts/robustness.sh" >&2
    exit 3
  fi
  exit 1
fi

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
