#!/usr/bin/env bash
# What the report costs: the host program run as a whole process on each
# bundled file and on the page songs (tallop_page_songs), without a report
# (TALLOP_SIM=speed=max,vgm=...) and with one (...,report=...), pinned to one
# core: wall time (median of the runs) and the largest resident set, and the
# report run's over the plain run's. With BEFORE (another build's tallop32 or
# tallop16), its report runs are timed too, and every file the two write
# (page, JSON, summary text, captures) is compared byte for byte.
#
#   bash scripts/report-cost.sh
#
# Settings: BUILD (build directory, default build), PROGRAM (default
# BUILD/tallop32), BEFORE (none by default), RUNS (runs of each, default 5),
# CPU (the core to pin to, default 1).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD:-$here/build}"
program="${PROGRAM:-$build/tallop32}"
before="${BEFORE:-}"
runs="${RUNS:-5}"
cpu="${CPU:-1}"

[ -f "$build/build.ninja" ] || cmake -S "$here" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target "$(basename "$program")" tallop_page_songs >/dev/null
[ -x /usr/bin/time ] || { echo "report-cost: needs /usr/bin/time (apt-get install time)" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/songs"
"$build/tallop_page_songs" "$tmp/songs" >/dev/null
files=("$here"/tests/data/zsm/*.zsm "$tmp"/songs/*.zsm)

# One run: "seconds kilobytes" (wall time from here, the resident set from
# /usr/bin/time).
one_run() {
  local prog=$1 sim=$2 song=$3 t0 t1 kb
  t0=$(date +%s%N)
  kb=$(TALLOP_SIM="$sim" taskset -c "$cpu" /usr/bin/time -f %M "$prog" "$song" 2>&1 >/dev/null |
    tail -n 1)
  t1=$(date +%s%N)
  echo "$(((t1 - t0) / 1000)) $kb"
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

echo "Runs: $runs each, on core $cpu; $(basename "$program") ($program)."
echo
head="| file | plain ms | plain MB | report ms | report MB | time ratio | memory ratio |"
rule="|---|---:|---:|---:|---:|---:|---:|"
if [ -n "$before" ]; then
  head="$head before: report ms | before: report MB | outputs |"
  rule="$rule---:|---:|---|"
fi
echo "$head"
echo "$rule"
worst_t=0 worst_m=0 status=0
for song in "${files[@]}"; do
  name=$(basename "$song" .zsm)
  read -r pt pk < <(runs_of "$program" "speed=max,vgm=$tmp/plain.vgm" "$song")
  mkdir -p "$tmp/new" "$tmp/old"
  read -r rt rk < <(runs_of "$program" "speed=max,vgm=$tmp/new/$name.vgm,report=$tmp/new/$name.html" "$song")
  tr=$(ratio "$rt" "$pt") mr=$(ratio "$rk" "$pk")
  worst_t=$(awk -v a="$tr" -v b="$worst_t" 'BEGIN { print (a > b ? a : b) }')
  worst_m=$(awk -v a="$mr" -v b="$worst_m" 'BEGIN { print (a > b ? a : b) }')
  row="| $name.zsm | $(ms "$pt") | $(mb "$pk") | $(ms "$rt") | $(mb "$rk") | $tr | $mr |"
  if [ -n "$before" ]; then
    read -r bt bk < <(runs_of "$before" "speed=max,vgm=$tmp/old/$name.vgm,report=$tmp/old/$name.html" "$song")
    same=same
    for f in "$tmp"/new/"$name".* "$tmp"/new/"$name"-v1.*; do
      [ -e "$f" ] || continue
      cmp -s "$f" "$tmp/old/$(basename "$f")" || { same="differ: $(basename "$f")"; status=1; }
    done
    for f in "$tmp"/old/"$name".* "$tmp"/old/"$name"-v1.*; do
      [ -e "$f" ] && [ ! -e "$tmp/new/$(basename "$f")" ] && { same="only before: $(basename "$f")"; status=1; }
    done
    row="$row $(ms "$bt") | $(mb "$bk") | $same |"
  fi
  echo "$row"
done
echo
echo "Largest ratios: time $worst_t, memory $worst_m."
exit "$status"
