#!/usr/bin/env bash
# Builds the DOSBox that carries the SAAYM card: Debian's dosbox source
# package (0.74-3) with the device of dosbox/ (saaym.cpp, the simulated
# YM2151 and the capture from sim/, the facts of hw/) hooked in by
# dosbox/hook.diff. Prints the binary's path as its last line.
#
#   bash scripts/dosbox-card.sh            build it unless built already
#   bash scripts/dosbox-card.sh --cached   the path, or why there is none
#
# Built once per machine and per state of those files, outside the source
# tree: under $TALLOP_CACHE, else $XDG_CACHE_HOME/tallop, else ~/.cache/tallop.
# DOSBox itself is built once (configured, compiled); each state of the
# device is a copy of that tree with the device added, so a change to it
# costs a few seconds.
#
# The source package comes through apt from the archives the machine already
# lists: a private list of deb-src entries is made from its deb entries (the
# machine's own apt configuration is left alone), and the original tarball is
# checked against the signed package description apt fetched with it.
#
# Exit status: 0 built; 3 the source package could not be had (the reason is
# kept, and --cached gives it again, so the tests can say why they skip);
# 1 anything else (a build that fails is a failure, never a skip).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cache=${TALLOP_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tallop}/dosbox-card
version=0.74-3
orig=dosbox_$version.orig.tar.gz

inputs=(scripts/dosbox-card.sh dosbox/hook.diff dosbox/saaym.cpp sim/picos.h sim/saa1099.h
  sim/vgm.h sim/vgm.cpp sim/ym2151.h sim/ym2151.cpp)
# and the hardware's facts they include ("hw/..."), all of hw/
inputs+=($(cd "$root" && echo hw/*.h))
key=$(cd "$root" && sha256sum "${inputs[@]}" | sha256sum | cut -c1-16)
binary=$cache/$key/dosbox
unavailable=$cache/unavailable

if [ -x "$binary" ]; then
  echo "$binary"
  exit 0
fi
if [ "${1:-}" = "--cached" ]; then
  if [ -f "$unavailable" ]; then
    cat "$unavailable"
    exit 3
  fi
  echo "dosbox-card: not built for these sources yet (bash scripts/dosbox-card.sh builds it)"
  exit 1
fi

bash "$root/scripts/setup.sh" dosbox-card
mkdir -p "$cache"
log=$cache/build.log
: >"$log"
say() { echo "dosbox-card: $*" >&2; }

# deb-src twins of the machine's deb entries, one-line and deb822 forms.
source_lists() {
  local parts=$1
  mkdir -p "$parts"
  local f n=0
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    n=$((n + 1))
    sed -n -E 's/^[[:space:]]*deb([[:space:]])/deb-src\1/p' "$f" >"$parts/$n.list"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    n=$((n + 1))
    # Each stanza whose Types name deb gets Types: deb-src.
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /(^|\n)Types:[^\n]*(^|[[:space:]])deb([[:space:]]|\n|$)/ {
           sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' \
      "$f" >"$parts/$n.sources"
  done
}

fetch_source() {
  local dir=$cache/source
  [ -f "$dir/$orig" ] && return 0
  local apt=$cache/apt
  rm -rf "$apt" "$dir.new"
  mkdir -p "$apt/lists/partial" "$apt/archives/partial" "$dir.new"
  source_lists "$apt/parts"
  : >"$apt/empty.list"
  local opts=(-o Dir::Etc::SourceList="$apt/empty.list" -o Dir::Etc::SourceParts="$apt/parts"
    -o Dir::State::Lists="$apt/lists" -o Dir::Cache::Archives="$apt/archives"
    -o Debug::NoLocking=1)
  # As root apt would hand the download to its own user, who cannot write here.
  [ "$(id -u)" -ne 0 ] || opts+=(-o APT::Sandbox::User=root)
  local wanted=dosbox
  local installed
  installed=$(dpkg-query -W -f='${Version}' dosbox 2>/dev/null || true)
  [ -n "$installed" ] && wanted="dosbox=$installed"
  if ! apt-get "${opts[@]}" update >>"$log" 2>&1; then
    echo "dosbox-card: the package lists of this machine's deb-src entries could not be had (see $log)" >"$unavailable"
    return 3
  fi
  # The packaging tarball may be missing from the archive; the original one
  # is all the build needs, so apt's complaint about the other is let pass.
  (cd "$dir.new" && apt-get "${opts[@]}" source --download-only "$wanted" >>"$log" 2>&1) || true
  local dsc
  dsc=$(ls "$dir.new"/dosbox_*.dsc 2>/dev/null | head -1 || true)
  if [ -z "$dsc" ] || [ ! -f "$dir.new/$orig" ]; then
    echo "dosbox-card: the source package $wanted ($orig) could not be had from this machine's archives (see $log)" >"$unavailable"
    return 3
  fi
  local sum
  sum=$(awk -v f="$orig" '/^Checksums-Sha256:/ { s = 1; next } /^[^ ]/ { s = 0 } s && $3 == f { print $1 }' "$dsc")
  if [ -z "$sum" ] || ! echo "$sum  $dir.new/$orig" | sha256sum --check --status; then
    say "$orig does not match the checksum in $(basename "$dsc")"
    return 1
  fi
  rm -f "$unavailable"
  rm -rf "$dir"
  mv "$dir.new" "$dir"
}

# DOSBox as Debian ships its source, with its build files made anew by this
# machine's autotools (the device's sources then join with a make), built.
build_base() {
  local base=$cache/base
  [ -f "$base/.built" ] && return 0
  rm -rf "$base"
  mkdir -p "$base"
  say "building DOSBox $version (once per machine; a few minutes)"
  tar -xzf "$cache/source/$orig" -C "$base" --strip-components=1
  (cd "$base" && ./autogen.sh && ./configure --disable-opengl && make -j"$(nproc)") >>"$log" 2>&1 ||
    { say "DOSBox itself did not build (see $log)"; return 1; }
  touch "$base/.built"
}

build_card() {
  local tree=$cache/$key.tree
  rm -rf "$tree" "$cache/$key"
  cp -a "$cache/base" "$tree"
  local dev=$tree/src/hardware/saaym
  mkdir -p "$dev"
  cp "$root/dosbox/saaym.cpp" "$root"/sim/{picos.h,saa1099.h,vgm.h,vgm.cpp,ym2151.h,ym2151.cpp} "$dev/"
  # Beside them, so that their "hw/..." includes find it.
  cp -r "$root/hw" "$dev/hw"
  (cd "$tree" && patch -p1 --quiet <"$root/dosbox/hook.diff" && make -j"$(nproc)") >>"$log" 2>&1 ||
    { say "the card's DOSBox did not build (see $log)"; return 1; }
  mkdir -p "$cache/$key"
  cp "$tree/src/dosbox" "$binary"
  rm -rf "$tree"
  # The builds of earlier states of the device are of no more use.
  local old
  for old in "$cache"/????????????????; do
    [ "$old" = "$cache/$key" ] || rm -rf "$old"
  done
}

status=0
fetch_source || status=$?
if [ "$status" -ne 0 ]; then
  [ -f "$unavailable" ] && cat "$unavailable" >&2
  exit "$status"
fi
build_base || exit 1
build_card || exit 1
echo "$binary"
