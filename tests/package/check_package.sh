#!/usr/bin/env bash
# Builds the two Debian packages from a configured build folder with CPack and checks them as a user
# would get them: a second cpack run gives the same bytes; lintian finds no error, warning or pedantic
# tag in either; the cards' package depends on SDL2 but on none of the video
# or WebP libraries, which only the recorder's package pulls; unpacked with dpkg -x into one scratch
# folder, cardrec records a frame and penwyn runs under its own Xvfb and ends with exit code 0 on
# Escape. Prints each package's sizes and Depends.
#   tests/package/check_package.sh [BUILD_DIR]     (default build/)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)

scratch=$(mktemp -d)
xvfb_pid=""
card_pid=""
cleanup() {
  [ -n "$card_pid" ] && kill "$card_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "package check FAILED: $*" >&2; exit 1; }

echo "== cpack -G DEB ($build)"
(cd "$build" && cpack -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log"; fail "cpack"; }
cards=$(find "$scratch/out" -maxdepth 1 -name 'greeting-cards_*.deb' | head -n1)
recorder=$(find "$scratch/out" -maxdepth 1 -name 'greeting-cards-recorder_*.deb' | head -n1)
[ -f "$cards" ] || fail "cpack made no greeting-cards_*.deb"
[ -f "$recorder" ] || fail "cpack made no greeting-cards-recorder_*.deb"
# Time stamps from the last commit: the same build packed again gives the same bytes.
(cd "$build" && cpack -G DEB -B "$scratch/again" >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log"; fail "cpack"; }
for deb in "$cards" "$recorder"; do
  cmp -s "$deb" "$scratch/again/$(basename "$deb")" || fail "two cpack runs give different $(basename "$deb")"
done
for deb in "$cards" "$recorder"; do
  echo "$(basename "$deb"): $(stat -c %s "$deb") bytes, Installed-Size $(dpkg-deb -f "$deb" Installed-Size) KiB"
  echo "  Depends: $(dpkg-deb -f "$deb" Depends)"
done
# shlibdeps must have computed the libraries (an empty Depends means it did not run), and the cards
# must not drag in what only cardrec links.
cards_depends=$(dpkg-deb -f "$cards" Depends)
grep -q "libsdl2" <<<"$cards_depends" || fail "the cards' Depends lacks SDL2: shlibdeps did not run"
! grep -Eq "libav|libwebp" <<<"$cards_depends" || fail "the cards' Depends pulls the recorder's libraries"
dpkg-deb -f "$recorder" Depends | grep -q "libavcodec" ||
  fail "the recorder's Depends lacks libavcodec: shlibdeps did not run"

echo "== lintian"
lintian --pedantic --fail-on error,warning,pedantic --tag-display-limit 0 "$cards" "$recorder" || fail "lintian reports errors, warnings or pedantic tags"

echo "== unpacked with dpkg -x"
dpkg -x "$cards" "$scratch/root"
dpkg -x "$recorder" "$scratch/root"
# Each file in the package it belongs to, and in no other.
cards_files="usr/bin/florrin usr/bin/penwyn usr/share/applications/florrin.desktop
  usr/share/applications/penwyn.desktop usr/share/icons/hicolor/48x48/apps/florrin.png
  usr/share/icons/hicolor/256x256/apps/penwyn.png usr/share/man/man6/florrin.6.gz
  usr/share/man/man6/penwyn.6.gz usr/share/doc/greeting-cards/copyright
  usr/share/doc/greeting-cards/changelog.gz usr/share/doc/greeting-cards/README.md
  usr/share/metainfo/org.example.greetingcards.florrin.metainfo.xml"
recorder_files="usr/bin/cardrec usr/share/man/man1/cardrec.1.gz
  usr/share/doc/greeting-cards-recorder/copyright usr/share/doc/greeting-cards-recorder/changelog.gz"
dpkg-deb -c "$cards" | awk '{print $6}' >"$scratch/cards.list"
dpkg-deb -c "$recorder" | awk '{print $6}' >"$scratch/recorder.list"
for file in $cards_files; do
  [ -s "$scratch/root/$file" ] || fail "the packages lack /$file"
  grep -qx "./$file" "$scratch/cards.list" || fail "/$file is not in the greeting-cards package"
  ! grep -qx "./$file" "$scratch/recorder.list" || fail "/$file is in the recorder's package too"
done
for file in $recorder_files; do
  [ -s "$scratch/root/$file" ] || fail "the packages lack /$file"
  grep -qx "./$file" "$scratch/recorder.list" || fail "/$file is not in the greeting-cards-recorder package"
  ! grep -qx "./$file" "$scratch/cards.list" || fail "/$file is in the cards' package too"
done
bin=$scratch/root/usr/bin

"$bin/cardrec" penwyn "$scratch/flowers.png" --frame 1949 >/dev/null 2>"$scratch/cardrec.err" ||
  { cat "$scratch/cardrec.err"; fail "the unpacked cardrec failed"; }
[ "$(head -c 8 "$scratch/flowers.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
  fail "the unpacked cardrec wrote no PNG"
echo "the unpacked cardrec recorded penwyn's tick 1949: $(stat -c %s "$scratch/flowers.png") bytes"

# A card from the unpacked files on its own X server (its number chosen by Xvfb), ended by Escape.
command -v Xvfb >/dev/null || fail "Xvfb is not installed (scripts/deps.sh test)"
exec {display_fd}<> <(:)
Xvfb -displayfd "$display_fd" -screen 0 1024x768x24 -nolisten tcp -noreset 2>"$scratch/xvfb.err" &
xvfb_pid=$!
read -r -t 15 -u "$display_fd" number || { cat "$scratch/xvfb.err"; fail "Xvfb did not start"; }
exec {display_fd}<&-
export DISPLAY=:$number
"$bin/penwyn" 2>"$scratch/penwyn.err" &
card_pid=$!
xdotool search --sync --onlyvisible --name '^Penwyn$' >/dev/null &
search_pid=$!
for _ in $(seq 150); do
  kill -0 "$search_pid" 2>/dev/null || break
  kill -0 "$card_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$search_pid" 2>/dev/null && { kill "$search_pid"; fail "no Penwyn window within 15 s"; }
# The card takes the focus itself once its window is up; Escape until it is gone. It must go within
# 10 s: it ends by itself after about 38 s, which a broken Escape must not pass for.
status=""
started=$SECONDS
for _ in $(seq 100); do
  if ! kill -0 "$card_pid" 2>/dev/null; then
    wait "$card_pid" && status=0 || status=$?
    break
  fi
  xdotool key Escape 2>/dev/null || true
  sleep 0.1
done
[ -n "$status" ] || fail "penwyn did not end within 10 s of Escape"
card_pid=""
[ "$status" -eq 0 ] || { cat "$scratch/penwyn.err"; fail "penwyn ended with exit code $status"; }
echo "the unpacked penwyn ran under Xvfb $DISPLAY and ended with exit code 0 on Escape after $((SECONDS - started)) s"
echo "package check passed"
