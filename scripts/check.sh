#!/usr/bin/env bash
# The house rules that hold without anyone remembering them, checked on the
# committed tree (CI runs this):
#   - every C++ file is formatted with the project's .clang-format;
#   - the hardware's facts (hw/) include nothing of the project's; the folders of
#     src/ include only folders below them, the simulated PC only itself,
#     the report only itself, the simulated PC and the modules; all may
#     include hw/;
#   - the built-in DPMI host (dpmihost/) includes only itself, hw/ and what
#     it shares with the DPMI client; everything else reaches it through its
#     door alone, its public headers;
#   - the build names every source (no GLOB);
#   - the README's layout lists every top-level folder;
#   - docs/robustness.md is what the robustness tests' rows make of it: the
#     rows the tests built in BUILD (default build/) left when they last ran,
#     the DOS ones in DOSBox too; none is run again here.
#
#   bash scripts/check.sh           all of them; the page is skipped, with a
#                                   word, when its tests are not built or
#                                   have not all run since
#   bash scripts/check.sh --rules   all but the page (before a build)
#   bash scripts/check.sh --doc     the page alone, its tests built and run
#                                   (CI runs it after scripts/test.sh); fails
#                                   when a test's rows are missing
set -uo pipefail
cd "$(dirname "$0")/.."
status=0
fail() {
  echo "check: $*" >&2
  status=1
}

# ---- docs/robustness.md ----------------------------------------------------------
# The page written afresh from the rows the tests left in the build when they
# last ran (CTest's run: the suites are not run again), against the committed
# one. Wall times differ from run to run and machine to machine; they are the
# figure after "ms / " in a "virtual / wall" cell, masked alike in both. The
# DOS columns hold no times: they are compared whole.
check_page() {
  local build="${BUILD:-build}" required="$1" fresh missing="" result=0
  local binary
  for binary in robustness_page test_robustness32 test_robustness16 test_dos_robustness \
    test_dos32_foreign; do
    [ -x "$build/$binary" ] || missing="$missing $binary"
  done
  if [ -n "$missing" ]; then
    if [ "$required" = required ]; then
      fail "docs/robustness.md: missing in $build:$missing (BUILD=dir names another build)"
    else
      echo "check: docs/robustness.md not checked: missing in $build:$missing" \
        "(build them, or name a build with BUILD=dir)" >&2
    fi
    return
  fi
  fresh=$(mktemp)
  OUT="$fresh" BUILD="$build" bash scripts/robustness.sh --last-run 2>"$fresh.err" || result=$?
  if [ "$result" -eq 3 ] && [ "$required" != required ]; then
    echo "check: docs/robustness.md not checked: the tests in $build have not all run since" \
      "they were built (ctest --test-dir $build)" >&2
  elif [ "$result" -eq 3 ]; then
    cat "$fresh.err" >&2
    fail "docs/robustness.md not checked: the rows of the tests named above are missing or out of date in" \
      "$build (run the tests first: bash scripts/test.sh, or ctest --test-dir $build)"
  elif [ "$result" -ne 0 ]; then
    cat "$fresh.err" >&2
    fail "docs/robustness.md: the page could not be written from the tests' last run in $build"
  else
    mask() { sed -E 's#( ms / )[0-9][0-9.]*( ms)#\1(wall)\2#g' "$1"; }
    if ! diff -u --label docs/robustness.md --label "written from $build" <(mask docs/robustness.md) \
      <(mask "$fresh") >"$fresh.diff"; then
      sed 's/^/  /' "$fresh.diff" >&2
      fail "docs/robustness.md is not what the tests in $build found when they last ran" \
        "(above: committed, then theirs); run bash scripts/robustness.sh and commit the page"
    fi
  fi
  rm -f "$fresh" "$fresh.err" "$fresh.diff"
}

case "${1:-}" in
  "" | --rules) ;;
  --doc)
    check_page required
    exit $status
    ;;
  *)
    echo "usage: bash scripts/check.sh [--rules | --doc]" >&2
    exit 2
    ;;
esac

# ---- formatting --------------------------------------------------------------
format=$(command -v clang-format || command -v clang-format-14 || true)
if [ -z "$format" ]; then
  fail "clang-format is not installed"
else
  mapfile -t sources < <(git ls-files '*.cpp' '*.h')
  if ! "$format" --dry-run -Werror "${sources[@]}" 2>/tmp/check-format.$$; then
    fail "not formatted with .clang-format (clang-format -i FILE):"
    grep -oE '^[^ :]+\.(cpp|h):' /tmp/check-format.$$ | sort -u | sed 's/:$//; s/^/  /' >&2
  fi
  rm -f /tmp/check-format.$$
fi

# ---- layers ------------------------------------------------------------------
# The ground floor: the hardware's and the file format's facts (hw/), each
# header standing alone: none includes anything of the project's, so that
# each can be copied anywhere (the card's DOSBox takes some, flat).
while IFS= read -r file; do
  while IFS= read -r included; do
    fail "$file includes \"$included\": a header of hw/ includes none of the project's"
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
done < <(git ls-files 'hw/*')

# Each folder of src/ and the layer it is on; a folder includes only its own
# headers and those of folders on a lower layer (flavour.h, at the top of
# src/, is for all). hw/ is below them all.
level() {
  case "$1" in
    hw) echo -1 ;;
    platform) echo 0 ;;
    text | music | card) echo 1 ;;
    timing) echo 2 ;;
    discovery) echo 3 ;;
    frontend) echo 4 ;;
    *) echo "" ;;
  esac
}
while IFS= read -r file; do
  from=$(echo "$file" | cut -d/ -f2)
  from_level=$(level "$from")
  if [ -z "$from_level" ]; then
    [ "$file" = "src/flavour.h" ] || fail "$file: a folder of src/ without a layer in scripts/check.sh"
    continue
  fi
  while IFS= read -r included; do
    to=${included%%/*}
    [ "$to" = "$included" ] && to=""
    if [ -z "$to" ]; then
      # A header by its name alone is the platform's (found through its
      # include folders) or the folder's own; the player's stream read is
      # music's and the run's handler set frontend's, each through the folder
      # CMake chooses (cmake/modules.cmake).
      case "$included" in
        flavour.h | platform.h | platform_types.h) ;;
        stream_read.h) [ "$from" = music ] || fail "$file includes \"$included\", which is music's" ;;
        handler_set.h) [ "$from" = frontend ] || fail "$file includes \"$included\", which is frontend's" ;;
        *) [ "$from" = platform ] || fail "$file includes \"$included\", which is not a module header" ;;
      esac
      continue
    fi
    [ "$to" = "$from" ] && continue
    # The host platform is the simulated PC's face to the modules.
    [[ "$file" == src/platform/host/* && "$to" = sim ]] && continue
    # The DPMI client knows the built-in host by its door (checked below).
    [[ "$file" == src/platform/dpmi32/* && "$to" = dpmihost ]] && continue
    to_level=$(level "$to")
    if [ -z "$to_level" ] || [ "$to_level" -ge "$from_level" ]; then
      fail "$file ($from) includes \"$included\" ($to): not a layer below"
    fi
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
done < <(git ls-files 'src/*.cpp' 'src/*.h')

# The rooms around the modules: the simulated PC (sim/) includes only its own
# headers; the report (report/) its own, the simulated PC's ("sim/...") and
# the modules'; both the hardware's facts ("hw/..."); the host programs
# (host/), at the top, compose them all.
module_folders=$(git ls-files 'src/*/*' | cut -d/ -f2 | sort -u)
while IFS= read -r file; do
  room=${file%%/*}
  while IFS= read -r included; do
    top=${included%%/*}
    if [ "$top" = hw ] || { [ "$top" != "$included" ] && [ -f "$room/$included" ]; }; then
      # The hardware's facts, or a header of the room's own folders
      # (report/handler_set/).
      continue
    elif [ "$top" = "$included" ]; then
      [ -f "$room/$included" ] ||
        fail "$file includes \"$included\", which is not a header of $room/"
    elif [ "$room" = sim ]; then
      fail "$file includes \"$included\": the simulated PC includes only its own headers"
    elif [ "$top" != sim ] && ! grep -qx "$top" <<<"$module_folders"; then
      fail "$file includes \"$included\": the report includes only its own headers, the simulated PC's and the modules'"
    fi
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
done < <(git ls-files 'sim/*.cpp' 'sim/*.h' 'report/*.cpp' 'report/*.h')

# The built-in DPMI host (dpmihost/), a room of its own: its files include
# their own headers by name (host_role.h from the folder of the role CMake
# gives it, as_own/ or as_foreign/), the hardware's facts and, from the DPMI
# client's folder, what both sides of DPMI share. Everyone else reaches it through its
# door: the public headers below, by their room ("dpmihost/x86.h"), the same
# ones cmake/dos32.cmake puts in the door's include folder (checked too). The
# test of its plain logic (tests/test_dpmi_host.cpp) is the one file outside
# that sees its private headers.
host_door="x86.h host_layout.h"
host_shares="dpmi.h start_decision.h exception_report.h pic_in_service.h"
host_headers=$(git ls-files 'dpmihost/*.h' | sed 's#^dpmihost/##')
listed() { tr ' ' '\n' <<<"$2" | grep -qxF "$1"; }
grep -qF "foreach(header $host_door)" cmake/dos32.cmake ||
  fail "cmake/dos32.cmake: the DPMI host's door folder does not hold its door, $host_door"
while IFS= read -r file; do
  while IFS= read -r included; do
    if [ "${included%%/*}" = hw ] || listed "$included" "$host_shares"; then
      continue
    elif [ "$included" = host_role.h ]; then
      for role in as_own as_foreign; do
        [ -f "dpmihost/$role/$included" ] || fail "$file includes \"$included\": dpmihost/$role/ has none"
      done
    elif [ "${included%%/*}" != "$included" ] || [ ! -f "dpmihost/$included" ]; then
      fail "$file includes \"$included\": the DPMI host includes only its own headers," \
        "hw/'s and those it shares with the client ($host_shares)"
    fi
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
done < <(git ls-files 'dpmihost/*')
while IFS= read -r file; do
  [ "$file" = tests/test_dpmi_host.cpp ] && continue
  while IFS= read -r included; do
    name=${included#dpmihost/}
    if [ "$name" != "$included" ]; then
      listed "$name" "$host_door" ||
        fail "$file includes \"$included\": the DPMI host's door is $host_door"
    elif grep -qxF "$included" <<<"$host_headers" && [ ! -f "$(dirname "$file")/$included" ]; then
      fail "$file includes \"$included\", a header of dpmihost/: include the door by its room" \
        "(\"dpmihost/...\"; $host_door)"
    fi
  done < <(sed -n 's/^[#.]include "\([^"]*\)".*/\1/p' "$file")
done < <(git ls-files '*.cpp' '*.h' '*.S' '*.inc' | grep -v '^dpmihost/')

# ---- the build names every source ---------------------------------------------
# The build's source lists name their files (no GLOB), so a source that no
# list names would silently not be built: each C++ and assembly source of the
# tree is named, by its name without the extension, in CMakeLists.txt or
# cmake/ (dosbox/'s, which scripts/dosbox-card.sh builds into DOSBox, aside).
while IFS= read -r file; do
  name=$(basename "$file")
  name=${name%.*}
  grep -qw -- "$name" CMakeLists.txt cmake/*.cmake ||
    fail "$file: no source list of the build (CMakeLists.txt, cmake/) names it"
done < <(git ls-files '*.cpp' '*.S' | grep -v '^dosbox/')
grep -nE 'file\((GLOB|GLOB_RECURSE)' CMakeLists.txt cmake/*.cmake | sed 's/^/  /' | grep . >&2 &&
  fail "a source list made by file(GLOB): name the files (above)"

# ---- the README's layout -------------------------------------------------------
layout=$(awk '/^## Layout/ { on = 1; next } on && /^## / { on = 0 } on' README.md)
for dir in $(git ls-files | grep / | cut -d/ -f1 | sort -u); do
  if ! grep -qE "^${dir//./\\.}/" <<<"$(sed -n '/^```/,/^```/p' <<<"$layout")"; then
    fail "README.md: the layout does not list the top-level folder $dir/"
  fi
done

[ "${1:-}" = --rules ] || check_page optional

exit $status
