#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that are missing.
# Used by scripts/run and scripts/test; safe to run again.
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  libsdl2-dev              # the desktop backend
  libfreetype-dev          # the glyph-table generator (build time only)
  xfonts-cronyx-100dpi     # the bitmap face the glyph tables are baked from
  libgtest-dev             # unit and scenario tests
  libwebp-dev zlib1g-dev   # the recorder (build/bin/cardrec): animated WebP, PNG frames
  libavcodec-dev libavformat-dev libavutil-dev  # the recorder's MP4 (H.264 by libx264 inside libavcodec)
  libpng-dev               # the recorder's tests read its PNG frames back
  ffmpeg                   # the recorder's tests probe and decode its MP4 (ffprobe, ffmpeg)
  xvfb xauth xdotool imagemagick x11-utils python3 xfonts-base  # end-to-end tests on a real X server
  openbox                  # a window manager for the end-to-end minimise and restore test
  libbenchmark-dev libpixman-1-dev libcairo2-dev valgrind       # bench/ (not needed by the tests)
  clang-14 libclang-rt-14-dev  # the fuzz target (libFuzzer and the sanitizer runtimes come with clang)
  emscripten chromium  # the browser build (scripts/web) and its tests in a real browser
  g++-mingw-w64-x86-64 wine wine64  # the Windows programs (scripts/windows) and their tests under Wine
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "Run as root, or install: ${missing[*]}" >&2; exit 1; }
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
