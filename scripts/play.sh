#!/usr/bin/env bash
# Plays a ZSM file as the TexElec SAAYM card would, and shows what the card
# changes. See usage() below, or run it with -h.
#
# The host program runs the file on the simulated card as fast as it can
# (or in real time with --real) and leaves what the card received (a VGM
# capture) and the report of what the card made of the music; mame renders
# the capture to a WAV; the summary is printed and the WAV played on the
# machine's sound output, when it has one.
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"

# A file that repeats for ever (-r) is played for this long unless --seconds
# says otherwise.
FOREVER_SECONDS=120

usage() {
  cat <<'EOF'
usage: bash scripts/play.sh [options] FILE.ZSM

Plays FILE.ZSM as the TexElec SAAYM card would and leaves, in the current
folder unless -o says otherwise:
  NAME.wav    the sound
  NAME.html   the report, to open in a browser: the sound, a piano roll of
              what the file asks and what the card plays, the figures voice
              by voice
  NAME.vgm    what the card's chips received (a VGM capture)
  NAME.json   the report's findings and advice, for tools
and where SAAYM's V1 would keep notes the card drops, NAME-v1.wav and
NAME-v1.vgm, the file as it plays with V1 (the page switches between the
two); then prints what the card loses of the music and plays NAME.wav.

Options come before the file name (the last argument is always the file):
  -o NAME, --out NAME  name the files NAME.wav, NAME.html, NAME.vgm (a folder:
                       the file's own name in it)
  --seconds N          stop after N seconds (with -r, the default is 120)
  --real               play on the simulated card in real time instead: Esc
                       stops it, Ctrl-C too and keeps what was played
  --no-sound           make the files, do not play the sound
  -rN, -r              the program's own: repeat the loop N times, for ever
  -h, --help           this text

Environment: BUILD=16 plays with tallop16; OUT=NAME is -o NAME; TALLOP_SIM
(settings of the simulated PC) is passed on, with speed, vgm, report and key
set here; TALLOP_SOUND=none plays no sound, =aplay (or paplay, pw-play) plays
with that; TALLOP_PROGRAM=path uses that host program as it is (no set-up,
no build).
Exit status: 0 done, 1 a failure (said on standard error), 2 a wrong command
line, 130 stopped by Ctrl-C (after keeping what was made).
EOF
}

fail() {
  echo "play.sh: $*" >&2
  exit 1
}

wrong() {
  echo "play.sh: $*" >&2
  echo "usage: bash scripts/play.sh [options] FILE.ZSM (-h for help)" >&2
  exit 2
}

# What the program makes of an -rN option: text_to_int's blanks, sign and
# digits, the low 8 bits. The last 8 digits decide those bits (10^8 is a
# multiple of 256).
repeat_count() {
  local s="$1" negative=0 digits
  s="${s#"${s%%[![:space:]]*}"}"
  case "$s" in -*) negative=1 s="${s#-}" ;; +*) s="${s#+}" ;; esac
  digits="${s%%[!0-9]*}"
  [ -n "$digits" ] || { echo 0; return; }
  [ ${#digits} -le 8 ] || digits="${digits: -8}"
  local v=$((10#$digits % 256))
  [ $negative -eq 0 ] || v=$(((256 - v) % 256))
  echo $v
}

# ---- the command line -------------------------------------------------------

[ $# -ge 1 ] || wrong "no file given"
args=("$@")
song="${args[$# - 1]}"
case "$song" in -h | --help) usage; exit 0 ;; esac
options=()
out="${OUT:-}"
seconds=""
real=0
sound=1
i=0
while [ $i -lt $(($# - 1)) ]; do
  a="${args[$i]}"
  case "$a" in
    -h | --help) usage; exit 0 ;;
    -o | --out | --seconds)
      i=$((i + 1))
      [ $i -lt $(($# - 1)) ] || wrong "$a needs a value before the file name"
      if [ "$a" = --seconds ]; then seconds="${args[$i]}"; else out="${args[$i]}"; fi
      ;;
    --out=*) out="${a#--out=}" ;;
    --seconds=*) seconds="${a#--seconds=}" ;;
    --real) real=1 ;;
    --no-sound) sound=0 ;;
    --*) wrong "unknown option $a" ;;
    -*) options+=("$a") ;;
    # Not an option, nor an option's value: the file, put before options
    # that then take the last word as theirs or as the file.
    *) wrong "options come before the file name: $a is not an option" ;;
  esac
  i=$((i + 1))
done

if [ -n "$seconds" ]; then
  [[ "$seconds" =~ ^[0-9]+(\.[0-9]+)?$ ]] && [[ ! "$seconds" =~ ^0+(\.0+)?$ ]] &&
    [ "${seconds%%.*}" -le 1000000 ] 2>/dev/null || wrong "--seconds needs a number of seconds above 0, at most 1000000"
fi
# The program's own rule: the first -r that gives a count other than 0
# counts; -r alone repeats for ever.
for a in "${options[@]}"; do
  case "$a" in -r*) ;; *) continue ;; esac
  if [ "$a" = -r ]; then
    [ -n "$seconds" ] || seconds=$FOREVER_SECONDS
    break
  fi
  [ "$(repeat_count "${a#-r}")" -eq 0 ] || break
done

[ -e "$song" ] || fail "no such file: $song"
[ -f "$song" ] || fail "not a file: $song"
[ -r "$song" ] || fail "cannot read $song"

name="$(basename "$song")"
name="${name%.*}"
[ -n "$name" ] || name="song"
if [ -z "$out" ]; then
  base="$name"
elif [ -d "$out" ] || [[ "$out" == */ ]]; then
  base="${out%/}/$name"
else
  base="${out%.vgm}"
  base="${base%.wav}"
  base="${base%.html}"
fi
dir="$(dirname "$base")"
[ -d "$dir" ] || fail "cannot write the capture to $base.vgm: there is no folder $dir"
# Tried, not asked: root passes -w on a folder it cannot write in (a
# read-only mount, /proc).
probe="$(mktemp -p "$dir" .tallop-play.XXXXXX 2>/dev/null)" ||
  fail "cannot write the capture to $base.vgm: the folder $dir is not writable"
rm -f "$probe"

# ---- the program ------------------------------------------------------------

if [ -n "${TALLOP_PROGRAM:-}" ]; then
  program="$TALLOP_PROGRAM"
else
  bash "$here/scripts/setup.sh" play || fail "set-up failed"
  program="$here/build/tallop${BUILD:-32}"
  [ -x "$program" ] || echo "play.sh: building the program, once (a minute or so)" >&2
  log="$(mktemp)"
  if ! { cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
    cmake --build "$here/build" --target "tallop${BUILD:-32}"; } >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    fail "the build failed"
  fi
  rm -f "$log"
fi
[ -x "$program" ] || fail "no program at $program"

# TALLOP_SIM's words are separated by blanks and commas: the files are made
# in a folder whose name has none, under a name that has none, and moved.
work="$(mktemp -d 2>/dev/null)"
if [ -z "$work" ] || [[ "$work" =~ [[:space:],] ]]; then
  [ -z "$work" ] || rm -rf "$work"
  work="$(mktemp -d /tmp/tallop-play.XXXXXX)" || fail "cannot make a temporary folder"
fi
trap 'rm -rf "$work"' EXIT
tmpname="$(basename "$base")"
[[ ! "$tmpname" =~ [[:space:],] ]] || tmpname="song"
made="$work/$tmpname"

sim="${TALLOP_SIM:-} vgm=$made.vgm report=$made.html"
if [ $real -eq 1 ]; then sim="$sim speed=real"; else sim="$sim speed=max"; fi
# Esc, typed by the simulated keyboard at that moment of the song's time.
[ -z "$seconds" ] || sim="$sim key=1@$seconds"

interrupted=0
trap 'interrupted=1' INT
# The output is shown as it comes and kept, to see whether the file was
# played. tee ignores Ctrl-C, so that it is still there to take the lines
# the program writes as Ctrl-C ends it.
TALLOP_SIM="$sim" "$program" ${options[@]+"${options[@]}"} "$song" | (trap '' INT; exec tee "$work/output")
status=${PIPESTATUS[0]}

if [ ! -s "$made.vgm" ]; then
  [ $interrupted -eq 0 ] || { echo "play.sh: stopped before anything was made" >&2; exit 130; }
  [ $status -ne 2 ] || fail "the simulated PC was not made (TALLOP_SIM, above)"
  fail "the program made no capture (exit status $status)"
fi
if ! grep -q $'\rPlaying ' "$work/output"; then
  # The program reads any file as a ZSM file and names only what it found
  # there (a version, a size).
  [ "$(od -An -c -N2 "$song" | tr -d ' ')" = zm ] ||
    fail "the program did not play $song: it is not a ZSM file, which begins with \"zm\" (the program's message is above)"
  fail "the program did not play $song (its message is above)"
fi

# ---- the sound ------------------------------------------------------------------

# A player and a sound output it reaches: PipeWire, PulseAudio, or an ALSA
# card. It is given the WAV on standard input, named "-" (paplay reads it
# there when given no file).
find_player() {
  case "${TALLOP_SOUND:-}" in
    none) return 1 ;;
    "") ;;
    *) player=("$TALLOP_SOUND") ;;
  esac
  if [ ${#player[@]} -gt 0 ]; then
    :
  elif command -v pw-play >/dev/null && command -v pw-cli >/dev/null &&
    timeout 3 pw-cli info 0 >/dev/null 2>&1; then
    player=(pw-play)
  elif command -v paplay >/dev/null && command -v pactl >/dev/null &&
    timeout 3 pactl info >/dev/null 2>&1; then
    player=(paplay)
  elif command -v aplay >/dev/null && timeout 3 aplay -l 2>/dev/null | grep -q '^card '; then
    player=(aplay -q)
  else
    return 1
  fi
  [ "$(basename "${player[0]}")" = paplay ] || player+=(-)
}

# Four bytes, little-endian.
le32() {
  printf '%b' "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) \
    $(($1 >> 16 & 255)) $(($1 >> 24 & 255)))"
}

# The WAV as mame writes it, for the player to start on while the render
# goes on (mame renders some 20 times faster than it plays). mame fills in
# the header's sizes only when it is done: the header goes out with the
# sizes it will then have (render.sh runs mame for the capture's whole
# seconds and 2 more), the samples as they come, until the render ends.
feed() {
  local wav="$made.wav" render="" samples rate bytes
  until [ -s "$work/render.pid" ]; do
    kill -0 $$ 2>/dev/null || return 0
    sleep 0.01
  done
  render=$(<"$work/render.pid")
  until [ "$(stat -c %s "$wav" 2>/dev/null || echo 0)" -ge 44 ]; do
    kill -0 "$render" 2>/dev/null || return 0
    sleep 0.01
  done
  samples=$(od -An -tu4 -j24 -N4 "$made.vgm" | tr -d ' ')
  rate=$(od -An -tu4 -j28 -N4 "$wav" | tr -d ' ')
  bytes=$(((samples / 44100 + 2) * rate))
  echo "${EPOCHREALTIME/./}" >"$work/started"
  printf RIFF
  le32 $((bytes + 36))
  head -c 36 "$wav" | tail -c +9 | head -c 28
  printf data
  le32 $bytes
  exec tail -c +45 -s 0.05 --pid="$render" -f "$wav"
}

# The player started, or none: its process.
pid=""
stop_player() {
  [ -z "$pid" ] || kill "$pid" 2>/dev/null
  pid=""
}
trap 'stop_player; rm -rf "$work"' EXIT

player=()
if [ $sound -eq 1 ] && [ $interrupted -eq 0 ] && find_player; then
  feed 2>/dev/null | "${player[@]}" >/dev/null 2>"$work/player.log" &
  pid=$!
  trap 'interrupted=1; stop_player' INT
fi

# Where V1 keeps what the card drops, the program made the capture with V1
# too (NAME-v1.vgm) and the page has that run (its V1 rendering's name, in
# data-v1-wav); it renders beside the plain one, at the same time, and goes
# on while the sound plays; it is placed when the script ends. Without the
# plain sound (mame failed, or Ctrl-C came first) it is not made.
v1_pid=""
stop_v1() {
  [ -n "$v1_pid" ] || return 0
  pkill -P "$v1_pid" 2>/dev/null
  kill "$v1_pid" 2>/dev/null
  wait "$v1_pid" 2>/dev/null
  v1_pid=""
}
if [ $interrupted -eq 0 ] && [ -s "$made-v1.vgm" ] &&
  grep -q ' data-v1-wav="' "$made.html" 2>/dev/null; then
  bash "$here/scripts/render.sh" "$made-v1.vgm" "$made-v1.wav" >/dev/null 2>"$work/render-v1.err" &
  v1_pid=$!
  trap 'stop_v1; stop_player; rm -rf "$work"' EXIT
fi

# In the foreground, where Ctrl-C stops it; its process is the feed's to
# follow.
render_error=""
(
  echo "$BASHPID" >"$work/render.pid"
  exec bash "$here/scripts/render.sh" "$made.vgm" "$made.wav"
) 2>"$work/render.err" || render_error=$(cat "$work/render.err")
[ -z "$render_error" ] || stop_player
[ -z "$render_error" ] && [ $interrupted -eq 0 ] || stop_v1

# The page was made under the name without blanks or commas, and links the
# WAV of that name: it is given its own name's, written as the program
# writes a link (every byte but letters, digits and -._~ as %XX).
url_escape() {
  local LC_ALL=C s="$1" out="" c i
  for ((i = 0; i < ${#s}; i++)); do
    c="${s:i:1}"
    case "$c" in
      [A-Za-z0-9._~-]) out+="$c" ;;
      *) printf -v c '%%%02X' "'$c" && out+="$c" ;;
    esac
  done
  printf '%s' "$out"
}
own="$(basename "$base")"
if [ "$own" != "$tmpname" ]; then
  link="$(url_escape "$own")"
  sed -i -e "s|^<body data-page=\"$tmpname\\.html\">\$|<body data-page=\"$link.html\">|" \
    -e "s|\\(<audio id=\"audio\" [^>]* src=\"\\)$tmpname\\.wav\"|\\1$link.wav\"|" \
    -e "s|\\( data-v1-wav=\"\\)$tmpname-v1\\.wav\"|\\1$link-v1.wav\"|" "$made.html"
fi

place() {
  mv -f "$made.$1" "$base.$1" || fail "cannot write $base.$1"
}
place vgm
echo "capture: $base.vgm"
if [ -z "$render_error" ]; then
  place wav
  echo "sound:   $base.wav"
fi
place html
place json
echo "report:  $base.html"
echo "findings: $base.json (for tools)"
# The rendering with V1, once it is made; on any way out from here on.
placed_v1() {
  [ -n "$v1_pid" ] || return 0
  local pid_v1=$v1_pid
  v1_pid=""
  if [ $interrupted -eq 1 ]; then
    pkill -P "$pid_v1" 2>/dev/null
    kill "$pid_v1" 2>/dev/null
    wait "$pid_v1" 2>/dev/null
    mv -f "$made-v1.vgm" "$base-v1.vgm" 2>/dev/null
    return 0
  fi
  if wait "$pid_v1"; then
    mv -f "$made-v1.vgm" "$base-v1.vgm" && mv -f "$made-v1.wav" "$base-v1.wav" &&
      echo "with V1: $base-v1.wav and $base-v1.vgm (the page switches to it)"
  else
    mv -f "$made-v1.vgm" "$base-v1.vgm" 2>/dev/null
    echo "play.sh: the sound with V1 was not made: $(head -n 1 "$work/render-v1.err")" >&2
  fi
}
trap 'placed_v1; stop_player; rm -rf "$work"' EXIT
echo
cat "$made.txt"
echo
if [ -n "$render_error" ]; then
  [ $interrupted -eq 0 ] || { echo "play.sh: stopped by Ctrl-C before the sound was made" >&2; exit 130; }
  fail "$render_error"
fi

if [ $interrupted -eq 1 ]; then
  echo "Stopped by Ctrl-C: what was played is kept above." >&2
  exit 130
fi

# ---- listening ----------------------------------------------------------------

clock() {
  printf '%d:%02d' $(($1 / 60)) $(($1 % 60))
}

[ $sound -eq 1 ] || exit 0
if [ -z "$pid" ]; then
  echo "No sound output found here: the sound is in $base.wav"
  exit 0
fi
# The WAV's length from its header: data bytes over bytes per second.
rate=$(od -An -tu4 -j28 -N4 "$base.wav" | tr -d ' ')
total=$((($(stat -c %s "$base.wav") - 44) / (rate > 0 ? rate : 1)))
# Counted from the first sound given to the player.
start=$(cat "$work/started" 2>/dev/null) || start=${EPOCHREALTIME/./}
playing=$pid
if [ -t 1 ]; then
  while kill -0 $playing 2>/dev/null; do
    elapsed=$(((${EPOCHREALTIME/./} - start) / 1000000))
    [ $elapsed -le $total ] || elapsed=$total
    printf '\rPlaying %s  %s / %s ' "$base.wav" "$(clock $elapsed)" "$(clock $total)"
    sleep 0.25
  done
  echo
else
  echo "Playing $base.wav ($(clock $total))"
fi
wait $playing
player_status=$?
pid=""
[ $interrupted -eq 0 ] || exit 130
[ $player_status -eq 0 ] ||
  fail "${player[0]} could not play the sound ($(head -n 1 "$work/player.log")); it is in $base.wav"
exit 0
