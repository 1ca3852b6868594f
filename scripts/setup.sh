#!/usr/bin/env bash
# Installs the Debian packages that building, testing and listening need,
# quietly and only those that are missing. Needs root (or sudo) when
# something is missing.
set -euo pipefail

packages=(cmake ninja-build g++ libgtest-dev libgmock-dev mame g++-multilib dosbox clang libclang-rt-14-dev
  clang-format)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "setup: installing ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
