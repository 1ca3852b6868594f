#!/usr/bin/env bash
# Installs the Debian packages that a task needs, quietly and only those that
# are missing. Needs root (or sudo) when something is missing.
#
#   bash scripts/setup.sh [GROUP]...
#
#   play   building the host programs, rendering a capture with mame, and
#          playing the WAV (aplay): what scripts/play.sh needs
#   page   Chromium, to look at the report page headless, zlib, to read its
#          screenshots (the browser test, scripts/report-picture.sh), and
#          node, to time it (scripts/page-timing.sh)
#   dosbox-card  building the DOSBox that carries the card
#          (scripts/dosbox-card.sh): SDL 1.2, the autotools, make, patch,
#          dpkg-dev (for apt-get source)
#   test   (the default) everything the tests and CI need: play's, page's,
#          dosbox-card's, GoogleTest, node (the page's scripts are parsed),
#          the DOS program's tool chain and DOSBox, clang with its fuzzer
#          runtime, clang-format
set -euo pipefail

play=(cmake ninja-build g++ mame alsa-utils)
page=(chromium zlib1g-dev nodejs)
dosbox_card=(g++ make patch automake autoconf libsdl1.2-dev dpkg-dev)
test=("${play[@]}" "${page[@]}" "${dosbox_card[@]}" libgtest-dev libgmock-dev g++-multilib dosbox clang
  libclang-rt-14-dev clang-format)

[ $# -gt 0 ] || set -- test
packages=()
for group in "$@"; do
  case "$group" in
    play) packages+=("${play[@]}") ;;
    page) packages+=("${page[@]}") ;;
    dosbox-card) packages+=("${dosbox_card[@]}") ;;
    test) packages+=("${test[@]}") ;;
    *)
      echo "setup: no group '$group' (play, page, dosbox-card, test)" >&2
      exit 2
      ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    case " ${missing[*]-} " in *" $p "*) ;; *) missing+=("$p") ;; esac
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "setup: installing ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
