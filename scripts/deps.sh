#!/usr/bin/env bash
# Installs the Debian packages that the named roles need, only those that are missing:
#   bash scripts/deps.sh ROLE...      ROLE: run, test, package, bench, web, webtest, windows, trixie
# Before installing it says which packages apt will add or upgrade and about how much it downloads and
# takes on disk; then apt shows its own progress. Safe to run again: with nothing missing it does nothing.
# scripts/run asks for `run`, scripts/test for `run test package` (plus `web webtest windows` for the
# whole run), scripts/package for `run package`, bench/run for `run bench`, scripts/web for `run web`,
# scripts/windows for `run windows`, tests/trixie/run.sh (from the whole scripts/test) for `trixie`.
set -euo pipefail

# Running and recording the cards: building florrin, penwyn and cardrec and nothing else.
run_packages=(
  g++ cmake make pkgconf
  libsdl2-dev              # the desktop backend
  libwayland-dev           # the desktop backend asks a Wayland compositor for a seat before SDL starts
  libxrandr-dev            # the desktop backend keeps every monitor's layout whole around a mode switch
  libfreetype-dev          # the glyph-table generator (build time only)
  xfonts-cronyx-100dpi     # the bitmap face the glyph tables are baked from
  libwebp-dev zlib1g-dev   # the recorder (cardrec): animated WebP, PNG frames
  libavcodec-dev libavformat-dev libavutil-dev  # the recorder's MP4 (H.264 by libx264 inside libavcodec)
)
# The tests (scripts/test): unit and scenario tests, end to end on X servers, fuzzing, the package check.
test_packages=(
  libgtest-dev             # unit and scenario tests
  libpng-dev               # the recorder's tests read its PNG frames back
  ffmpeg                   # the recorder's tests decode its MP4 files
  xvfb xauth xdotool imagemagick x11-utils python3 xfonts-base  # end-to-end tests on a real X server
  openbox                  # a window manager for the end-to-end minimise and restore test
  xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils  # Xorg that really switches modes; xrandr
  weston                   # end-to-end tests on a real Wayland compositor (nested in Xvfb, and headless)
  xwayland                 # Weston's X server for X11 programs: the cards scaled where modes only pretend
  x11-xkb-utils            # setxkbmap: the end-to-end keys test under the Russian layout
  clang libclang-rt-dev    # the fuzz target: the distribution's clang, its libFuzzer and sanitizer runtimes
  clang-format             # the format check (scripts/check-format)
  shellcheck               # the shell scripts' check (scripts/check-shell)
)
# The Debian packages (scripts/package, and cpack -G DEB): building, checking, the metainfo.
package_packages=(
  build-essential          # dpkg-buildpackage checks for it (the source package's implied build dependency)
  dpkg-dev file            # cpack's and debhelper's dpkg-shlibdeps
  debhelper                # debian/rules
  lintian                  # the packages checked as Debian would
  appstream                # appstreamcli validates the cards' metainfo
)
# The benchmarks (bench/run), not part of the tests.
bench_packages=(
  libbenchmark-dev libpixman-1-dev libcairo2-dev valgrind
)
# The browser build (scripts/web) and its tests in a real browser; npm for the muxers the site carries.
web_packages=(
  emscripten chromium npm
)
# The browser tests (tests/web/run.sh, from the whole scripts/test): npm for their npm packages, unless an
# npm is on the PATH already; Firefox and WebKit's driver and MiniBrowser (on Xvfb), the other two engines.
webtest_packages=(
  npm
  firefox-esr webkit2gtk-driver xvfb libgl1-mesa-dri  # Mesa: WebKit draws its pages with GL, in software on Xvfb
)
# The Windows programs (scripts/windows) and their tests under Wine.
windows_packages=(
  g++-mingw-w64-x86-64 wine wine64
)
# The Debian 13 check (tests/trixie/run.sh, from the whole scripts/test): a fresh minimal root.
trixie_packages=(
  debootstrap
)

[ $# -gt 0 ] || { echo "usage: scripts/deps.sh run|test|package|bench|web|webtest|windows|trixie..." >&2; exit 2; }
packages=()
for role in "$@"; do
  case $role in
    run) packages+=("${run_packages[@]}") ;;
    test) packages+=("${test_packages[@]}") ;;
    package) packages+=("${package_packages[@]}") ;;
    bench) packages+=("${bench_packages[@]}") ;;
    web) packages+=("${web_packages[@]}") ;;
    webtest) packages+=("${webtest_packages[@]}") ;;
    windows) packages+=("${windows_packages[@]}") ;;
    trixie) packages+=("${trixie_packages[@]}") ;;
    *) echo "scripts/deps.sh: unknown role $role (run, test, package, bench, web, webtest, windows, trixie)" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  # A Node.js from elsewhere brings its own npm, and its nodejs package conflicts with Debian's npm.
  [ "$p" = npm ] && command -v npm >/dev/null && continue
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

# sudo resets the environment, so apt's non-interactive front end is passed on its command line.
export DEBIAN_FRONTEND=noninteractive
as_root=(env DEBIAN_FRONTEND=noninteractive)
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "Run as root, or install: ${missing[*]}" >&2; exit 1; }
  as_root=(sudo DEBIAN_FRONTEND=noninteractive)
fi
install=(install -y --no-install-recommends)

echo "Missing Debian packages for $*: ${missing[*]}"
echo "Updating apt's package lists..."
"${as_root[@]}" apt-get update -q

# What apt would do, from a dry run: new and upgraded packages, download and unpacked sizes.
# A package this release does not have fails the dry run: say so and stop before installing anything.
if ! dry_run=$(apt-get -s "${install[@]}" "${missing[@]}" 2>&1); then
  printf '%s\n' "$dry_run" | grep '^E:' >&2 || printf '%s\n' "$dry_run" | tail -n 5 >&2
  echo "scripts/deps.sh: apt cannot install the packages for $* (see above)" >&2
  exit 1
fi
plan=$(printf '%s\n' "$dry_run" | awk '/^Inst /')
new=$(printf '%s\n' "$plan" | awk '/^Inst / && $3 !~ /^\[/ {n++} END {print n + 0}')
upgraded=$(printf '%s\n' "$plan" | awk '/^Inst / && $3 ~ /^\[/ {n++} END {print n + 0}')
download=$(apt-get --print-uris -qq "${install[@]}" "${missing[@]}" 2>/dev/null |
  awk '{s += $3} END {printf "%.0f", s / 1e6}' || true)
disk=0
if [ -n "$plan" ]; then
  # Installed-Size is in KiB; an upgrade's growth is not told apart from a new package's size.
  disk=$(printf '%s\n' "$plan" | awk '{print $2}' | xargs apt-cache show --no-all-versions 2>/dev/null |
    awk '/^Installed-Size:/ {s += $2} END {printf "%.0f", s * 1024 / 1e6}' || true)
fi
echo "apt will install $new new packages and upgrade $upgraded: about ${download:-0} MB to download," \
  "${disk:-0} MB on disk."
"${as_root[@]}" apt-get "${install[@]}" "${missing[@]}"
