#!/usr/bin/env bash
# The Debian source package as a maintainer would upload it: scripts/package builds it and its binary
# packages (lintian, pedantic tags included, and appstreamcli find nothing); a second build from
# another folder must give byte-identical .debs; then the autopkgtests of debian/tests run against the
# packages unpacked with dpkg -x (the system's own packages are left alone).
#   tests/package/check_debian.sh [OUTDIR]     (default build-deb/; the second build goes to a scratch folder)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$root/build-deb}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "Debian package check FAILED: $*" >&2; exit 1; }

bash "$root/scripts/package" "$out"

echo "== built again in another folder, compared byte for byte"
again=$scratch/elsewhere/a/longer/path
bash "$root/scripts/package" --no-checks "$again" >/dev/null
debs=0
for deb in "$out"/*.deb; do
  name=$(basename "$deb")
  [ -f "$again/$name" ] || fail "the second build made no $name"
  cmp -s "$deb" "$again/$name" || fail "$name differs between the two builds (diffoscope shows where)"
  debs=$((debs + 1))
done
[ "$debs" -ge 2 ] || fail "no .deb built"
[ "$(find "$again" -maxdepth 1 -name '*.deb' | wc -l)" -eq "$debs" ] || fail "the two builds made different sets of .debs"
echo "$debs .debs, identical in both builds"

echo "== autopkgtests (debian/tests) against the unpacked packages"
for deb in "$out"/greeting-cards_*.deb "$out"/greeting-cards-recorder_*.deb; do
  dpkg -x "$deb" "$scratch/root"
done
tests=$(sed -n 's/^Tests: *//p' "$root/debian/tests/control")
for test in $tests; do
  mkdir -p "$scratch/tmp-$test"
  CARDS_TEST_ROOT=$scratch/root AUTOPKGTEST_TMP=$scratch/tmp-$test "$root/debian/tests/$test" ||
    fail "the autopkgtest $test"
  echo "autopkgtest $test: PASS"
done
echo "Debian package check passed"
