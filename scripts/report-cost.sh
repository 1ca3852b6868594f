#!/usr/bin/env bash
# What the report costs: the host program run as a whole process on each
# bundled file and on the page songs (tallop_page_songs), without a report
# (TALLOP_SIM=speed=max,vgm=...) and with one (...,report=...), pinned to one
# core: wall time (median of the runs) and the largest resident set, and the
# report run's over the plain run's. With BEFORE (another build's tallop32 or
# tallop16), its report runs are timed too, and every file the two write
# (page, JSON, summary text, captures) is compared byte for byte: the script
# fails where one differs. Prints the section; with OUT (docs/performance.md)
# writes it there as section 6, in place of the one there.
#
#   bash scripts/report-cost.sh
#   RUNS=5 BEFORE=/tmp/old/build/tallop32 OUT=docs/performance.md bash scripts/report-cost.sh
#
# Settings: BUILD (build directory, default build), PROGRAM (default
# BUILD/tallop32), BEFORE (none by default; BEFORE_LABEL says what it is),
# RUNS (runs of each, default 5), CPU (the core to pin to, default 1), OUT.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD:-$here/build}"
program="${PROGRAM:-$build/tallop32}"
before="${BEFORE:-}"
before_label="${BEFORE_LABEL:-$before}"
runs="${RUNS:-5}"
cpu="${CPU:-1}"
out="${OUT:-}"

[ -f "$build/build.ninja" ] || cmake -S "$here" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target "$(basename "$program")" tallop_page_songs >/dev/null
[ -x /usr/bin/time ] || { echo "report-cost: needs /usr/bin/time (apt-get install time)" >&2; exit 1; }
command -v python3 >/dev/null || { echo "report-cost: needs python3 (apt-get install python3)" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/songs" "$tmp/new" "$tmp/old"
"$build/tallop_page_songs" "$tmp/songs" >/dev/null
files=("$here"/tests/data/zsm/*.zsm "$tmp"/songs/*.zsm)

# One run: "microseconds kilobytes". The wall time is taken by the process
# that spawns the program and waits for it, so that no shell, taskset or
# time start-up is counted (it would add the same few milliseconds to both
# runs and hide the report's cost on short songs); the largest resident set
# comes from a second run under /usr/bin/time, whose own is not counted.
one_run() {
  local prog=$1 sim=$2 song=$3 us kb
  us=$(TALLOP_SIM="$sim" taskset -c "$cpu" python3 - "$prog" "$song" <<'PY'
import os, sys, time
null = os.open(os.devnull, os.O_WRONLY)
actions = [(os.POSIX_SPAWN_DUP2, null, 1), (os.POSIX_SPAWN_DUP2, null, 2)]
t0 = time.perf_counter_ns()
pid = os.posix_spawn(sys.argv[1], [sys.argv[1], sys.argv[2]], os.environ, file_actions=actions)
os.waitpid(pid, 0)
print((time.perf_counter_ns() - t0) // 1000)
PY
  )
  kb=$(TALLOP_SIM="$sim" taskset -c "$cpu" /usr/bin/time -f %M "$prog" "$song" 2>&1 >/dev/null |
    tail -n 1)
  echo "$us $kb"
}

# RUNS runs: "median-us largest-kb".
runs_of() {
  local prog=$1 sim=$2 song=$3 i
  for ((i = 0; i < runs; ++i)); do one_run "$prog" "$sim" "$song"; done |
    sort -n | awk '{ t[NR] = $1; if ($2 > kb) kb = $2 } END { print t[int((NR + 1) / 2)], kb }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
ms() { awk -v us="$1" 'BEGIN { printf "%.1f", us / 1000 }'; }
mb() { awk -v kb="$1" 'BEGIN { printf "%.1f", kb / 1024 }'; }
larger() { awk -v a="$1" -v b="$2" 'BEGIN { print (a > b ? a : b) }'; }

table="$tmp/table.md"
head="| file | plain ms | plain MB | report ms | report MB | time ratio | memory ratio |"
rule="|---|---:|---:|---:|---:|---:|---:|"
if [ -n "$before" ]; then
  head="$head before: report ms | before: report MB | outputs |"
  rule="$rule---:|---:|---|"
fi
{
  echo "$head"
  echo "$rule"
} >"$table"
worst_t=0 worst_m=0 status=0
for song in "${files[@]}"; do
  name=$(basename "$song" .zsm)
  echo "report-cost: $name.zsm" >&2
  read -r pt pk < <(runs_of "$program" "speed=max,vgm=$tmp/plain.vgm" "$song")
  read -r rt rk < <(runs_of "$program" "speed=max,vgm=$tmp/new/$name.vgm,report=$tmp/new/$name.html" "$song")
  tr=$(ratio "$rt" "$pt") mr=$(ratio "$rk" "$pk")
  worst_t=$(larger "$tr" "$worst_t") worst_m=$(larger "$mr" "$worst_m")
  row="| $name.zsm | $(ms "$pt") | $(mb "$pk") | $(ms "$rt") | $(mb "$rk") | $tr | $mr |"
  if [ -n "$before" ]; then
    read -r bt bk < <(runs_of "$before" "speed=max,vgm=$tmp/old/$name.vgm,report=$tmp/old/$name.html" "$song")
    same=same
    for f in "$tmp"/new/"$name".* "$tmp"/new/"$name"-v1.*; do
      [ -e "$f" ] || continue
      cmp -s "$f" "$tmp/old/$(basename "$f")" || { same="differ: $(basename "$f")"; status=1; }
    done
    for f in "$tmp"/old/"$name".* "$tmp"/old/"$name"-v1.*; do
      if [ -e "$f" ] && [ ! -e "$tmp/new/$(basename "$f")" ]; then
        same="only before: $(basename "$f")"
        status=1
      fi
    done
    row="$row $(ms "$bt") | $(mb "$bk") | $same |"
  fi
  echo "$row" >>"$table"
done

commit=$(git -C "$here" rev-parse --short HEAD 2>/dev/null || echo "unknown")
if [ -n "$(git -C "$here" status --porcelain --untracked-files=no 2>/dev/null)" ]; then
  commit="$commit with local changes"
fi
cpu_name=$(awk -F': *' '/^model name/ { print $2; exit }' /proc/cpuinfo)
section="$tmp/section.md"
{
  echo "## 6. What the report costs"
  echo
  echo "The host program as a whole process, start-up included, on each bundled file and on the"
  echo "page songs of section 5, without a report (\`TALLOP_SIM=speed=max,vgm=...\`) and with one"
  echo "(\`...,report=...\`: the page, the JSON, the summary; where notes are dropped, the second"
  echo "run with \`SAAYM=V1\` and its analysis), pinned to one core: the median wall time of the"
  echo "runs, taken by the process that spawns and waits for it (no shell start-up counted), and"
  echo "the largest resident set (\`/usr/bin/time\`), and the report run's over the plain run's."
  echo "Wall times on a shared machine vary from run to run by a tenth or more."
  [ -z "$before" ] || echo "\"outputs\": every file the two builds write, compared byte for byte."
  echo
  echo "- Command: \`RUNS=$runs${before:+ BEFORE=...} bash scripts/report-cost.sh\`"
  [ -z "$before" ] || echo "- Before: $before_label"
  echo "- Date: $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "- Machine: ${cpu_name:-unknown CPU}, $(nproc) cores, $(uname -sr); $(basename "$program")"
  echo "- Source: commit $commit"
  echo
  cat "$table"
  echo
  echo "Largest ratios: time $worst_t, memory $worst_m."
  echo
  echo "Where it goes (a timer and the resident set at each stage, perf record, valgrind"
  echo "--tool=callgrind; at commit 7312744, before the simulated PC was made faster (section 2),"
  echo "one core). On fm8-psg16-pcm-240hz-4min.zsm: the two simulations 64 and 55 ms (the run with"
  echo "V1 is a whole second one), the two analyses 49 and 58 ms (every voice judged at each of"
  echo "some 57,600 moments; a voice silent on both sides whose registers no write touched is"
  echo "passed over, but in a dense song most voices sound or are written at most moments), the"
  echo "two verdicts and the 25 MB JSON 109 ms, the page 35 ms. On psg16-6min.zsm the verdicts"
  echo "and the 33 MB JSON take 135 ms, about half of its report run (each of the two runs'"
  echo "87,035 findings gets its sentence, and the JSON has them all). On gamemusic.zsm: the"
  echo "simulations 4.7 and 5.0 ms, the"
  echo "analyses 2.4 ms each, the verdicts and the JSON 3.2 ms, the page 1.3 ms. At the peak of"
  echo "fm8-psg16-pcm-240hz-4min.zsm the resident set holds the first run's capture and record"
  echo "(25 MB; the capture is in the plain run too), the two analyses (some 12 MB each: 32 bytes"
  echo "a piece, 40 a note) and one run's findings at a time: the JSON is written before the"
  echo "page, each run's list let go of once the JSON and the page's table have it, but for the"
  echo "three the summary names; the page goes to its file lane by lane. What is left is the"
  echo "second simulation, which only playing the file with V1 gives, the two analyses of every"
  echo "moment and the findings with their sentences, as many as the file asks."
  echo
} >"$section"
cat "$section"
if [ -n "$out" ]; then
  page="$tmp/page.md"
  # In place of the old section 6, or after the others.
  if [ -f "$out" ]; then
    awk '/^## 6\. /{ skip = 1; next } /^## / { skip = 0 } !skip' "$out" >"$page"
  fi
  cat "$section" >>"$page"
  cp "$page" "$out"
  echo "report-cost: wrote section 6 of $out" >&2
fi
[ "$status" -eq 0 ] || echo "report-cost: the outputs differ from BEFORE's" >&2
exit "$status"
