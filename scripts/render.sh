#!/usr/bin/env bash
# Renders a capture of the card (a VGM file of YM2151 and SAA1099 writes, from
# the host programs or from the DOSBox with the card) to a WAV file, with
# mame's VGM player.
#
#   bash scripts/render.sh CAPTURE.vgm SOUND.wav
#
# MAME names the mame to use; otherwise the one on PATH, or Debian's
# /usr/games/mame. Exit status 0 when the WAV is made; 1, with the reason on
# standard error, when it is not.
set -uo pipefail
if [ $# -ne 2 ]; then
  echo "usage: bash scripts/render.sh CAPTURE.vgm SOUND.wav" >&2
  exit 1
fi
vgm=$(realpath -- "$1") || exit 1
wav=$(realpath -m -- "$2") || exit 1
mame=${MAME:-$(command -v mame || true)}
[ -n "$mame" ] || [ ! -x /usr/games/mame ] || mame=/usr/games/mame
if [ -z "$mame" ]; then
  echo "mame is not installed (bash scripts/setup.sh play installs it)" >&2
  exit 1
fi
work=$(mktemp -d 2>/dev/null || mktemp -d /tmp/tallop-render.XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT
# vgmplay asks for the ROMs of chips that are not used here; zero-filled
# files of the right names and sizes let it run.
mkdir -p "$work/roms/vgmplay"
"$mame" -listroms vgmplay 2>/dev/null | awk 'NR > 2 && $2 ~ /^[0-9]+$/ { print $1, $2 }' |
  while read -r rom size; do head -c "$size" /dev/zero >"$work/roms/vgmplay/$rom"; done
samples=$(od -An -tu4 -j24 -N4 "$vgm" | tr -d ' ')
length=$((${samples:-0} / 44100 + 2))
# mame is this script's own child (exec), which a caller that no longer needs
# the render can stop with it.
(cd "$work/roms" && exec "$mame" vgmplay -rompath "$work/roms" -quik "$vgm" -wavwrite "$wav" \
  -video none -sound none -seconds_to_run "$length" -nothrottle -skip_gameinfo -nomouse \
  -noreadconfig) >"$work/mame.log" 2>&1
status=$?
if [ ! -s "$wav" ] || [ "$(stat -c %s "$wav")" -le 44 ]; then
  echo "mame could not render the capture (exit status $status): $(tail -n 3 "$work/mame.log" | tr '\n' ' ')" >&2
  exit 1
fi
