#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running need.
# Usage: scripts/deps.sh [build|test|run|bench]  (each includes build)
set -euo pipefail
what=${1:-build}
pkgs=(build-essential cmake pkg-config googletest libgtest-dev libbenchmark-dev libgif-dev libpng-dev
      libffi-dev libcurl4-openssl-dev libsdl2-dev libsdl2-ttf-dev libfontconfig-dev fonts-liberation libstb-dev
      libx11-dev libxfixes-dev)
case "$what" in
  test) pkgs+=(imagemagick xvfb xdotool x11-utils xtrace python3 clang libclang-rt-14-dev valgrind) ;;
  run)  pkgs+=(xvfb xdotool imagemagick x11-utils) ;;
  soak) pkgs+=(xvfb xdotool x11-utils xrestop) ;;
  # bench/run: the program beside an image viewer on a virtual screen.
  bench) pkgs+=(xvfb sxiv time) ;;
esac
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
