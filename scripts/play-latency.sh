#!/usr/bin/env bash
# How soon scripts/play.sh gives the player its sound, file by file: the
# time from the command to the player's start, to the first 0.1 s of
# samples reaching it, and to the whole WAV being made (the time the sound
# would wait for if the player were started on the finished WAV). The
# program is built first, then each file is played RUNS times, in a
# folder of its own, as a musician runs play.sh (set-up check and build
# check included); the figures are the median and the worst of the runs.
# The player is a stand-in that reads the sound as a player does, at once
# rather than in real time; what it got is checked against the WAV left.
#
#   bash scripts/play-latency.sh [-n RUNS] [FILE.ZSM]...
#
# With no file: every file in tests/data/zsm.
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"

runs=5
if [ "${1:-}" = -n ]; then
  runs="${2:?-n needs a number}"
  shift 2
fi
[ $# -gt 0 ] || set -- "$here"/tests/data/zsm/*.zsm

work="$(mktemp -d)" || exit 1
trap 'rm -rf "$work"' EXIT

# Builds the program when it is missing or stale, so that no run below does.
(cd "$work" && bash "$here/scripts/play.sh" --no-sound "$here/tests/data/zsm/song3.zsm") \
  >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }

# The stand-in player: the times it started and got its first 0.1 s of
# sound (the 44-byte header and 4,800 bytes at 48 kHz, 16 bits, stereo).
cat >"$work/player" <<EOF
#!/bin/sh
date +%s%N >"\$PLAYER_LOG.start"
head -c 4844 >"\$PLAYER_LOG.wav"
date +%s%N >"\$PLAYER_LOG.first"
cat >>"\$PLAYER_LOG.wav"
EOF
chmod +x "$work/player"

ms() {
  echo $((($1 - $2) / 1000000))
}

# The median and the worst of numbers, one a line.
median_worst() {
  sort -n | awk '{ v[NR] = $1 } END { printf "%5d %5d", v[int((NR + 1) / 2)], v[NR] }'
}

printf '%-14s %7s  %-11s  %-11s  %-11s\n' "" "" "player" "first sound" "WAV made"
printf '%-14s %7s  %5s %5s  %5s %5s  %5s %5s\n' file music median worst median worst median worst
for song in "$@"; do
  name="$(basename "$song" .zsm)"
  : >"$work/start.ms"
  : >"$work/first.ms"
  : >"$work/made.ms"
  for ((r = 0; r < runs; r++)); do
    dir="$work/$name.$r"
    mkdir -p "$dir"
    t0=$(date +%s%N)
    made=""
    # The moment play.sh names the WAV is the moment it has made it.
    while IFS= read -r line; do
      case "$line" in "sound:   "*) made=$(date +%s%N) ;; esac
    done < <(cd "$dir" && PLAYER_LOG="$dir/player" TALLOP_SOUND="$work/player" \
      bash "$here/scripts/play.sh" "$song" 2>"$dir/err")
    if [ -z "$made" ] || [ ! -s "$dir/player.first" ]; then
      echo "play-latency: $song was not played:" >&2
      cat "$dir/err" >&2
      exit 1
    fi
    cmp -s "$dir/player.wav" "$dir/$name.wav" ||
      { echo "play-latency: the player of $song got other bytes than $name.wav" >&2; exit 1; }
    ms "$(<"$dir/player.start")" "$t0" >>"$work/start.ms"
    ms "$(<"$dir/player.first")" "$t0" >>"$work/first.ms"
    ms "$made" "$t0" >>"$work/made.ms"
  done
  rate=$(od -An -tu4 -j28 -N4 "$dir/$name.wav" | tr -d ' ')
  seconds=$((($(stat -c %s "$dir/$name.wav") - 44) / rate))
  printf '%-14s %6ds  %s  %s  %s\n' "$name" "$seconds" "$(median_worst <"$work/start.ms")" \
    "$(median_worst <"$work/first.ms")" "$(median_worst <"$work/made.ms")"
done
echo "(milliseconds from the command; music: the WAV's length)"
