#!/usr/bin/env bash
# `cmake --install` and the uninstall target from a built folder, as a user installs under ~/.local:
# the cards component first, then everything, into a prefix with a space in it; the desktop entries
# start the cards by their absolute path there (the prefix's bin/ is not on the PATH); the uninstall
# target then removes every file and every folder the installs made, and nothing else: a folder that
# was there before stays, with the user's own file in it. Last, a staged install (DESTDIR, as the
# packages are made) passes appstreamcli validate-tree: metainfo, desktop entries and icons together.
#   check_install.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "install check FAILED: $*" >&2; exit 1; }

home="$scratch/home dir"
prefix=$home/.local
mkdir -p "$prefix/share/applications" "$prefix/share/man"
echo "[Desktop Entry]" >"$prefix/share/applications/mine.desktop"
before=$(cd "$home" && find . | sort)
export CARDS_INSTALL_LEDGER=$scratch/ledger.txt

cmake --install "$build" --prefix "$prefix" --component cards >/dev/null
cmake --install "$build" --prefix "$prefix" >/dev/null
for card in florrin penwyn; do
  entry=$prefix/share/applications/$card.desktop
  [ "$(grep -m1 '^Exec=' "$entry")" = "Exec=\"$prefix/bin/$card\"" ] ||
    fail "$card.desktop does not start $prefix/bin/$card: $(grep '^Exec=' "$entry")"
  # Every action starts the same program, with its own arguments kept (Florrin's gentle version).
  while IFS= read -r exec; do
    case $exec in
      "Exec=\"$prefix/bin/$card\""|"Exec=\"$prefix/bin/$card\" "*) ;;
      *) fail "$card.desktop has an action that does not start $prefix/bin/$card: $exec" ;;
    esac
  done < <(grep '^Exec=' "$entry")
  [ "$card" = penwyn ] || grep -qx "Exec=\"$prefix/bin/$card\" --gentle" "$entry" ||
    fail "$card.desktop lost its gentle action's --gentle: $(grep '^Exec=' "$entry")"
  [ -x "$prefix/bin/$card" ] || fail "no $prefix/bin/$card"
done
[ -x "$prefix/bin/cardrec" ] || fail "no $prefix/bin/cardrec"
echo "installed $(grep -c '^file ' "$CARDS_INSTALL_LEDGER") files; the desktop entries start the cards by full path"

cmake --build "$build" --target uninstall >"$scratch/uninstall.log" || { cat "$scratch/uninstall.log"; fail "uninstall"; }
grep "uninstall: removed" "$scratch/uninstall.log"
after=$(cd "$home" && find . | sort)
[ "$before" = "$after" ] ||
  fail "uninstall left the prefix changed: $(diff <(echo "$before") <(echo "$after") | grep '^[<>]' | head -n 10)"
[ ! -e "$CARDS_INSTALL_LEDGER" ] || fail "the ledger is still there after uninstall"
echo "uninstall removed exactly what the installs made"

if command -v appstreamcli >/dev/null; then
  DESTDIR=$scratch/stage cmake --install "$build" --prefix /usr >/dev/null
  [ ! -e "$CARDS_INSTALL_LEDGER" ] || fail "a staged install wrote a ledger"
  appstreamcli validate-tree --pedantic --no-net "$scratch/stage" || fail "appstreamcli validate-tree"
else
  echo "appstreamcli is not installed (scripts/deps.sh package): the metainfo was not validated" >&2
  exit 1
fi
