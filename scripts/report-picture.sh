#!/usr/bin/env bash
# Makes docs/report.png and docs/report-v1.png, the pictures of the report
# page in the README: the page that play.sh makes for
# tests/data/zsm/gamemusic.zsm as headless Chromium shows it in a window 1280
# pixels wide, as the card plays the file and switched to SAAYM's V1. Rerun
# it when the page changes.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh play page

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
TALLOP_SOUND=none bash scripts/play.sh --no-sound -o "$work/gamemusic" tests/data/zsm/gamemusic.zsm \
  >"$work/play.log" || { cat "$work/play.log" >&2; exit 1; }

# No network, a profile of its own, and no sandbox only where it cannot have
# one (as root).
flags=(--headless --disable-gpu --no-first-run --disable-background-networking
  --disable-component-update --disable-sync --user-data-dir="$work/profile" --hide-scrollbars
  --window-size=1280,1500)
[ "$(id -u)" -ne 0 ] || flags+=(--no-sandbox)
for view in "report:" "report-v1:#v1"; do
  chromium "${flags[@]}" --screenshot="$PWD/docs/${view%%:*}.png" "file://$work/gamemusic.html${view#*:}" \
    >"$work/chromium.log" 2>&1 || { cat "$work/chromium.log" >&2; exit 1; }
  echo "docs/${view%%:*}.png"
done
