#!/usr/bin/env bash
# Measures the report page on the longest and densest songs it is held to
# (zsm::page_songs(): six minutes of sixteen PSG voices; four minutes of
# eight FM channels, sixteen PSG voices and PCM at 240 Hz) and on
# gamemusic.zsm: the page's size, and in headless Chromium the time from
# opening it to its roll drawn and to a click on the roll answered
# (scripts/page-timing.mjs). Writes section 5 of docs/performance.md,
# replacing the one there (scripts/bench.sh keeps it).
#
#   bash scripts/page-timing.sh
#
# Settings: RUNS (Chromium runs per page, the median is given, default 5),
# BUILD (build directory, default build), PROGRAM (the tallop32 whose pages
# are measured, default BUILD's), BEFORE (another build's tallop32, whose
# pages are measured beside them, to compare; BEFORE_LABEL says what it
# is), OUT (default
# docs/performance.md), CHROMIUM (default /usr/bin/chromium).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
runs="${RUNS:-5}"
build="${BUILD:-$here/build}"
out="${OUT:-$here/docs/performance.md}"
chromium="${CHROMIUM:-/usr/bin/chromium}"
program="${PROGRAM:-$build/tallop32}"
# What the page is held to, in bytes and ms.
budget_bytes=$((3 * 1000 * 1000))
budget_ms=1500
# 1234567 as 1,234,567.
commas() { echo "$1" | sed ':a;s/\B[0-9]\{3\}\>/,&/;ta'; }

bash "$here/scripts/setup.sh" page
[ -x "$chromium" ] || { echo "page-timing: no $chromium" >&2; exit 1; }
# The DevTools protocol speaks over a WebSocket, which node has from 20.10.
node --experimental-websocket -e 'new WebSocket("ws://127.0.0.1:9")' 2>/dev/null ||
  { echo "page-timing: this needs node 20.10 or later (it has $(node --version))" >&2; exit 1; }
echo "page-timing: building tallop32 and tallop_page_songs in $build" >&2
[ -f "$build/build.ninja" ] || cmake -S "$here" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target tallop32 tallop_page_songs >/dev/null

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$build/tallop_page_songs" "$tmp" >"$tmp/songs"
cp "$here/tests/data/zsm/gamemusic.zsm" "$tmp/"
echo "$tmp/gamemusic.zsm" >>"$tmp/songs"

commit=$(git -C "$here" rev-parse --short HEAD 2>/dev/null || echo "unknown")
if [ -n "$(git -C "$here" status --porcelain --untracked-files=no 2>/dev/null)" ]; then
  commit="$commit with local changes"
fi
cpu=$(awk -F': *' '/^model name/ { print $2; exit }' /proc/cpuinfo)
section="$tmp/section.md"
{
  echo "## 5. The report page"
  echo
  echo "The page the program writes with \`report=\` (and play.sh), for the longest and densest"
  echo "songs it is held to, made by \`tallop_page_songs\` (tests/support/zsm_crowd.h): six minutes"
  echo "of sixteen PSG voices, and four minutes at 240 Hz of eight FM channels, sixteen PSG voices"
  echo "and a PCM start every quarter second, every PSG voice playing short notes (half of them"
  echo "noise, many too soft for the card, so that most are findings); and gamemusic.zsm."
  echo "Each page has its run with \`SAAYM=V1\` beside it (all three drop notes). Times are from"
  echo "asking headless Chromium to open the page: to its roll drawn, and to a click on the roll,"
  echo "sent as soon as it is drawn, answered; the page is asked over the DevTools protocol every"
  echo "5 ms, so a busy page answers late (median of $runs runs). The page is held to"
  echo "$(commas "$budget_bytes") bytes and $budget_ms ms; its test (tests/play/test_report_page.cpp) holds the size"
  echo "and that the roll draws and answers a click, without a time. Notes here last 2-6 ticks"
  echo "at 60 Hz (33-100 ms) and 4-24 at 240 Hz (17-100 ms), on every voice all along; the page"
  echo "grows with the song's notes and findings, so a song denser still (notes of a few"
  echo "milliseconds on every voice) makes a larger page."
  echo
  echo "- Command: \`RUNS=$runs${BEFORE:+ BEFORE=$BEFORE} bash scripts/page-timing.sh\`"
  [ -z "${PROGRAM:-}" ] || echo "- Program: $program"
  [ -z "${BEFORE:-}" ] || echo "- Before: the pages of ${BEFORE_LABEL:-$BEFORE}"
  echo "- Date: $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "- Machine: ${cpu:-unknown CPU}, $(nproc) cores, $("$chromium" --version 2>/dev/null | head -n 1)"
  echo "- Source: commit $commit"
  echo
  if [ -n "${BEFORE:-}" ]; then
    echo "| song | findings | page bytes | roll drawn ms | click answered ms | before: bytes | drawn ms | click ms |"
    echo "|---|---:|---:|---:|---:|---:|---:|---:|"
  else
    echo "| song | findings | page bytes | roll drawn ms | click answered ms |"
    echo "|---|---:|---:|---:|---:|"
  fi
} >"$section"

status=0
while read -r song; do
  name=$(basename "$song" .zsm)
  echo "page-timing: $name" >&2
  TALLOP_SIM="speed=max report=$tmp/$name.html" "$program" "$song" >/dev/null
  bytes=$(stat -c %s "$tmp/$name.html")
  # The plain run's findings (the JSON has the run with V1's beside them).
  findings=$(node -e 'console.log(JSON.parse(require("fs").readFileSync(process.argv[1])).findings.length)' \
    "$tmp/$name.json")
  read -r drawn clicked < <(node --experimental-websocket --no-warnings "$here/scripts/page-timing.mjs" \
    "$chromium" "$tmp/$name.html" "$runs")
  mark=""
  if [ "$bytes" -gt "$budget_bytes" ] || [ "$drawn" -gt "$budget_ms" ] || [ "$clicked" -gt "$budget_ms" ]; then
    mark=" (over)"
    status=1
  fi
  before=""
  if [ -n "${BEFORE:-}" ]; then
    mkdir -p "$tmp/before"
    TALLOP_SIM="speed=max report=$tmp/before/$name.html" "$BEFORE" "$song" >/dev/null
    read -r was_drawn was_clicked < <(node --experimental-websocket --no-warnings \
      "$here/scripts/page-timing.mjs" "$chromium" "$tmp/before/$name.html" "$runs")
    before=" $(commas "$(stat -c %s "$tmp/before/$name.html")") | $was_drawn | $was_clicked |"
  fi
  printf '| %s | %s | %s | %s | %s |%s\n' "$name.zsm$mark" "$(commas "$findings")" \
    "$(commas "$bytes")" "$drawn" "$clicked" "$before" >>"$section"
done <"$tmp/songs"
echo >>"$section"

# The section in place of the old one, or after the others; those after it
# (6, scripts/report-cost.sh's) stay.
page="$tmp/page.md"
if [ -f "$out" ]; then
  awk '/^## 5\. /{ exit } { print }' "$out" >"$page"
fi
cat "$section" >>"$page"
[ ! -f "$out" ] || awk '/^## [6-9]\. /{ keep = 1 } keep' "$out" >>"$page"
mkdir -p "$(dirname "$out")"
cp "$page" "$out"
cat "$section"
echo "page-timing: wrote section 5 of $out" >&2
[ "$status" -eq 0 ] || echo "page-timing: a page is over its budget" >&2
exit "$status"
