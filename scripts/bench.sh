#!/usr/bin/env bash
# Builds the benchmark (Release) and runs it, writing docs/performance.md:
# time in interrupt context per tick, speed of the simulation (with and
# without link-time optimisation, against mame rendering the captures), a
# profile of the slowest file, tick accuracy and memory.
#
#   bash scripts/bench.sh
#
# Settings: RUNS (runs per file for the wall times, default 9), OUT (the page
# to write, default docs/performance.md), BUILD (build directory prefix,
# default build-bench: BUILD and BUILD-plain are used), CPUS (cores to pin
# every run to, as taskset -c takes them: the figures of a shared machine
# move less), BEFORE (an earlier build of tallop32, timed beside this one as
# a whole process on every file of the speed table, its captures compared;
# BEFORE_NOTE says what it is), BEFORE_BENCH (that build's tallop_bench32:
# its own speed table of the same files, bundled and made, follows ours).
# Section 5, the report page's, is scripts/page-timing.sh's and stays as it
# is.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
runs="${RUNS:-9}"
out="${OUT:-$here/docs/performance.md}"
build="${BUILD:-$here/build-bench}"
plain="$build-plain"
cpus="${CPUS:-}"
before="${BEFORE:-}"
pin=()
if [ -n "$cpus" ]; then
  command -v taskset >/dev/null || { echo "bench: CPUS needs taskset" >&2; exit 1; }
  pin=(taskset -c "$cpus")
fi
[ -z "$before" ] || [ -x "$before" ] || { echo "bench: BEFORE: no program at $before" >&2; exit 1; }
before_bench="${BEFORE_BENCH:-}"
[ -z "$before_bench" ] || [ -x "$before_bench" ] ||
  { echo "bench: BEFORE_BENCH: no program at $before_bench" >&2; exit 1; }

bash "$here/scripts/setup.sh"
echo "bench: building $build (Release, link-time optimisation) and $plain (Release)" >&2
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALLOP_LTO=ON >/dev/null
cmake --build "$build" --target tallop_bench16 tallop_bench32 tallop32 >/dev/null
cmake -S "$here" -B "$plain" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALLOP_LTO=OFF >/dev/null
cmake --build "$plain" --target tallop_bench16 tallop_bench32 >/dev/null

mame=$(command -v mame || true)
[ -n "$mame" ] || [ ! -x /usr/games/mame ] || mame=/usr/games/mame
mame_args=()
[ -z "$mame" ] || mame_args=(--mame "$mame")
before_args=()
[ -z "$before" ] || before_args=(--before "$before")

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
page="$tmp/page.md"
b32=(${pin[@]+"${pin[@]}"} "$build/tallop_bench32")
b16=(${pin[@]+"${pin[@]}"} "$build/tallop_bench16")
p32=(${pin[@]+"${pin[@]}"} "$plain/tallop_bench32")
p16=(${pin[@]+"${pin[@]}"} "$plain/tallop_bench16")

cpu=$(awk -F': *' '/^model name/ { print $2; exit }' /proc/cpuinfo)
commit=$(git -C "$here" rev-parse --short HEAD 2>/dev/null || echo "unknown")
if [ -n "$(git -C "$here" status --porcelain --untracked-files=no 2>/dev/null)" ]; then
  commit="$commit with local changes"
fi

{
  echo "# Performance"
  echo
  echo "What TALLOP costs and how well it keeps time, measured on the simulated PC by the"
  echo "benchmark in \`bench/\`. Written by \`bash scripts/bench.sh\`; rerun it after a change"
  echo "that can move these figures. Virtual-time figures (sections 1, 3, 4) are exact and"
  echo "the same on every machine; wall times (section 2) are this machine's."
  echo
  echo "- Command: \`${cpus:+CPUS=$cpus }RUNS=$runs${before:+ BEFORE=$before}${before_bench:+ BEFORE_BENCH=$before_bench} bash scripts/bench.sh\`"
  [ -z "$cpus" ] || echo "- Pinned to cores $cpus (taskset), every run and every mame render"
  [ -z "$before" ] || echo "- Before: \`$before\`${BEFORE_NOTE:+, $BEFORE_NOTE}, timed beside this build in section 2"
  echo "- Date: $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "- Machine: ${cpu:-unknown CPU}, $(nproc) cores, $(uname -sr)"
  echo "- Compiler: $(c++ --version | head -n 1), CMake Release (-O3)"
  echo "- Source: commit $commit"
  echo
} >"$page"

status=0
echo "bench: 1. time in interrupt context" >&2
"${b32[@]}" --parts ticks >>"$page" || status=1
echo "TALLOP16 drives the bus with the same code and gets the same figures; its smoke run" >>"$page"
echo "in the test suite checks the limit on one file for both flavours." >>"$page"
echo >>"$page"

echo "bench: 2. speed (runs per file: $runs)" >&2
"${b32[@]}" --parts speed --runs "$runs" --label "Release with link-time optimisation (TALLOP_LTO=ON, the default)" \
  ${mame_args[@]+"${mame_args[@]}"} ${before_args[@]+"${before_args[@]}"} >>"$page" 2>"$tmp/speed.err" || status=1
"${b16[@]}" --parts speed --runs "$runs" --brief \
  --label "Release with link-time optimisation (TALLOP_LTO=ON, the default)" >>"$page" 2>/dev/null || status=1
"${p32[@]}" --parts speed --runs "$runs" --brief \
  --label "Release without link-time optimisation (TALLOP_LTO=OFF)" >>"$page" 2>/dev/null || status=1
"${p16[@]}" --parts speed --runs "$runs" --brief \
  --label "Release without link-time optimisation (TALLOP_LTO=OFF)" >>"$page" 2>/dev/null || status=1
if [ -n "$before_bench" ]; then
  # The earlier build's own table, on the bundled files and the made ones
  # it does not make itself, the same way.
  mkdir -p "$tmp/before-data"
  cp "$here"/tests/data/zsm/*.zsm "$tmp/before-data/"
  "$build/tallop_bench32" --made "$tmp/before-data" >/dev/null
  rm -f "$tmp/before-data/crowd16.zsm" "$tmp/before-data/gamemusic240.zsm"
  ${pin[@]+"${pin[@]}"} "$before_bench" --data "$tmp/before-data" --parts speed --runs "$runs" \
    --brief --label "before: ${BEFORE_NOTE:-$before_bench}" ${mame_args[@]+"${mame_args[@]}"} \
    >>"$page" 2>/dev/null || true
fi

slowest=$(sed -n 's/^bench: slowest //p' "$tmp/speed.err")
# A bundled file, or one the benchmark makes.
mkdir -p "$tmp/made"
"$build/tallop_bench32" --made "$tmp/made" >/dev/null
song="$here/tests/data/zsm/$slowest"
[ -f "$song" ] || song="$tmp/made/$slowest"
if [ -n "$slowest" ] && [ -f "$song" ]; then
  echo "bench: profile of $slowest" >&2
  profile=""
  # The benchmark's own runs of that file, many of them, so that the profile
  # shows the simulation and not a process's start-up.
  mkdir -p "$tmp/one"
  ln -s "$song" "$tmp/one/$slowest"
  if command -v perf >/dev/null &&
    perf record -q -F 20000 -o "$tmp/perf.data" "${b32[@]}" --data "$tmp/one" --parts speed \
      --runs "${PROFILE_RUNS:-100}" --brief >/dev/null 2>&1; then
    tool="${PROFILE_RUNS:-100} runs, perf record -F 20000, self time"
    profile=$(perf report -i "$tmp/perf.data" --no-children --sort sym --stdio 2>/dev/null |
      grep -v '^#' | grep '%' | head -n 15 || true)
  elif command -v valgrind >/dev/null &&
    valgrind --tool=callgrind --trace-children=yes --callgrind-out-file="$tmp/cg.%p" \
      "${b32[@]}" --data "$tmp/one" --parts speed --runs 3 --brief >/dev/null 2>&1; then
    tool="one run, valgrind --tool=callgrind, instructions"
    # A child's run (the children have the higher process ids): one whole run.
    profile=$(callgrind_annotate "$(ls "$tmp"/cg.* | sort -t. -k2 -n | tail -n 1)" 2>/dev/null |
      grep -E '^ *[0-9,]+ ' | head -n 15 || true)
  fi
  if [ -n "$profile" ]; then
    {
      echo "### Profile of the slowest file"
      echo
      echo "$slowest played by \`tallop_bench32\` (Release, TALLOP_LTO=ON): $tool. With"
      echo "link-time optimisation what the playback loop calls (the keyboard check, the tick"
      echo "timer's poll) and \`saa_attach\` with its frequency table are inlined into"
      echo "\`run_playback\`; \`player_tick\` and the drivers it calls run from the tick."
      echo
      echo '```'
      echo "$profile"
      echo '```'
      echo
    } >>"$page"
  fi
fi

echo "bench: 3. tick accuracy" >&2
"${b32[@]}" --parts accuracy >>"$page" || status=1

echo "bench: 4. memory" >&2
"${b32[@]}" --parts memory >>"$page" || status=1
"${b16[@]}" --parts memory --brief >>"$page" || status=1

# The report page's section is scripts/page-timing.sh's: kept as it is.
if [ -f "$out" ]; then
  awk '/^## 5\. /{ keep = 1 } keep' "$out" >>"$page"
fi
mkdir -p "$(dirname "$out")"
cp "$page" "$out"
echo "bench: wrote $out" >&2
[ "$status" -eq 0 ] || echo "bench: some measurements failed or missed their limits; see $out" >&2
exit "$status"
