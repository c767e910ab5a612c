#!/usr/bin/env bash
# The cards built and installed without the recorder: a build configured with CARDS_BUILD_RECORDER=OFF,
# so no libwebp or FFmpeg is looked for, builds only what the cards component installs and installs it
# into a DESTDIR. There must be both programs, their icons at every hicolor size, desktop entries,
# metainfo and man pages, and no cardrec; nothing built may link libwebp or FFmpeg's libraries.
#   check_cards_only.sh [BUILD_DIR]      (default build-cards; ccache is used when present)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-cards}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "cards-only check FAILED: $*" >&2; exit 1; }

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCARDS_BUILD_RECORDER=OFF -DCARDS_BUILD_TESTS=OFF \
  -DCARDS_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
grep -qx 'CARDS_BUILD_RECORDER:BOOL=OFF' "$build/CMakeCache.txt" || fail "the recorder is not switched off"
# The programs and the files made for the install (icons, compressed man pages): what the component needs.
cmake --build "$build" --target florrin penwyn install_files -j2

if hits=$(find "$build" -name link.txt -exec grep -lE 'libav(codec|format|util)|libwebp' {} +); then
  fail "targets link the recorder's libraries: $hits"
fi
destdir=$scratch/root
DESTDIR=$destdir cmake --install "$build" --prefix /usr --component cards >/dev/null
for card in florrin penwyn; do
  program=$destdir/usr/bin/$card
  [ -x "$program" ] || fail "no $program"
  if ldd "$program" | grep -E 'libav(codec|format|util)|libwebp'; then fail "$card links the recorder's libraries"; fi
  [ -s "$destdir/usr/share/applications/$card.desktop" ] || fail "no desktop entry for $card"
  [ -s "$destdir/usr/share/man/man6/$card.6.gz" ] || fail "no man page for $card"
  for size in 16 22 24 32 48 64 128 256; do
    icon=$destdir/usr/share/icons/hicolor/${size}x$size/apps/$card.png
    [ "$(head -c 8 "$icon" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "no PNG icon $icon"
  done
done
[ "$(find "$destdir/usr/share/metainfo" -name '*.metainfo.xml' | wc -l)" -eq 2 ] || fail "not two metainfo files"
[ ! -e "$destdir/usr/bin/cardrec" ] || fail "cardrec installed by the cards component"
echo "the cards install without the recorder: $(find "$destdir" -type f | wc -l) files, none linking libwebp or FFmpeg"
