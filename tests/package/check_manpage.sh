#!/usr/bin/env bash
# Every option that `cardrec --help` lists is described in cardrec's man page, the bare `--` included.
#   check_manpage.sh CARDREC MANPAGE
set -euo pipefail
cardrec=$1
page=$2
options=$("$cardrec" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u)
[ -n "$options" ] || { echo "cardrec --help lists no option"; exit 1; }
missing=0
for option in $options; do
  # roff writes a dash as \-
  grep -qF -- "${option//-/\\-}" "$page" || { echo "$page does not describe $option"; missing=1; }
done
# The bare -- that ends the options has an entry of its own.
if "$cardrec" --help | grep -qE '^ +-- '; then
  grep -qx '.B \\-\\-' "$page" || { echo "$page does not describe --"; missing=1; }
fi
[ $missing -eq 0 ] && echo "the man page describes all $(wc -w <<<"$options") options of cardrec --help"
exit $missing
