#!/usr/bin/env bash
# Plays a ZSM file on the simulated card in real time and leaves what the
# card received in a VGM file, and, when mame is installed, a WAV rendered
# from it.
#
#   bash scripts/play.sh [options] FILE.ZSM     (options as for the program)
#
# Settings: TALLOP_SIM is passed on (speed=real and vgm= are added unless
# given); OUT names the capture (default: the file's name with .vgm); BUILD=16
# plays with tallop16 instead of tallop32.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
[ $# -ge 1 ] || { echo "usage: bash scripts/play.sh [options] FILE.ZSM" >&2; exit 2; }

bash "$here/scripts/setup.sh"
cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$here/build" --target "tallop${BUILD:-32}" >/dev/null

song="${!#}"
out="${OUT:-$(basename "${song%.*}").vgm}"
sim="${TALLOP_SIM:-}"
case " $sim " in *" speed="*) ;; *) sim="$sim speed=real" ;; esac
case " $sim " in *" vgm="*) ;; *) sim="$sim vgm=$out" ;; esac
TALLOP_SIM="$sim" "$here/build/tallop${BUILD:-32}" "$@"
echo "capture: $out"

mame=$(command -v mame || true)
[ -n "$mame" ] || [ ! -x /usr/games/mame ] || mame=/usr/games/mame
if [ -n "$mame" ] && [ -f "$out" ]; then
  # vgmplay asks for the ROMs of chips we do not use; zero-filled files of
  # the right names and sizes let it run.
  roms=$(mktemp -d)
  mkdir -p "$roms/vgmplay"
  "$mame" -listroms vgmplay 2>/dev/null | awk 'NR > 2 && $2 ~ /^[0-9]+$/ { print $1, $2 }' |
    while read -r name size; do head -c "$size" /dev/zero > "$roms/vgmplay/$name"; done
  samples=$(od -An -tu4 -j24 -N4 "$out" | tr -d ' ')
  seconds=$(( samples / 44100 + 2 ))
  wav="${out%.vgm}.wav"
  (cd "$roms" && "$mame" vgmplay -rompath "$roms" -quik "$(realpath "$OLDPWD/$out")" \
    -wavwrite "$(realpath -m "$OLDPWD/$wav")" -video none -sound none -seconds_to_run "$seconds" \
    -nothrottle -skip_gameinfo -nomouse -noreadconfig >/dev/null 2>&1) || true
  rm -rf "$roms"
  [ -f "$wav" ] && echo "sound:   $wav"
fi
