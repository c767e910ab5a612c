#!/usr/bin/env bash
# The README's commands on a fresh Debian 13 (trixie): a minimal root made with debootstrap from the
# registry this machine's apt uses, a clone of this repository's HEAD in root's home in a folder with a
# space in its name, then in a chroot `bash scripts/run` (no display there, so it records both cards), the
# fast tests (`bash scripts/test -L ...`: unit, cards, recorder, scripts), the format check under that
# release's clang-format and the Debian packages checked by its lintian. Says how long each part took.
#   bash tests/trixie/run.sh [FOLDER]      FOLDER: where the root goes, default build-trixie (made anew)
# Needs root (debootstrap, mount, chroot; through sudo otherwise) and the `trixie` role of scripts/deps.sh.
# Whatever it mounts in the root is unmounted on any exit, and the root is removed then too
# (CARDS_TRIXIE_KEEP=1 keeps it to look into; the next run removes it).
set -euo pipefail
cd "$(dirname "$0")/../.."
tree=$(pwd)
[ $# -le 1 ] || { echo "usage: tests/trixie/run.sh [FOLDER]" >&2; exit 2; }
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "tests/trixie/run.sh: run as root (debootstrap, mount, chroot)" >&2; exit 1; }
  exec sudo CARDS_TRIXIE_KEEP="${CARDS_TRIXIE_KEEP:-}" CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-}" \
    bash "$tree/tests/trixie/run.sh" "$@"
fi
bash scripts/deps.sh trixie

folder=${1:-build-trixie}
mkdir -p "$folder"
root="$(cd "$folder" && pwd)/root"
# Inside the root: a clone where users put one, and a space in its path for the scripts to get right.
clone="/root/greeting cards"
suite=trixie

# The Debian registry of this machine's apt: the URI serving its own release (one-line or deb822 sources).
mirror=${CARDS_DEBIAN_MIRROR:-}
if [ -z "$mirror" ]; then
  # shellcheck disable=SC1091
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  # Not every one of these files exists; awk stops reading at the first match.
  mirror=$({ cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null || true; } |
    awk -v want="$codename" '
      /^deb / { sub(/^deb +(\[[^]]*\] +)?/, ""); if ($2 == want) { print $1; exit } }
      /^URIs:/ { uri = $2 }
      /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == want && uri != "") { print uri; exit } }
      /^$/ { uri = "" }')
fi
[ -n "$mirror" ] || { echo "tests/trixie/run.sh: no Debian registry in /etc/apt/sources.list*; set CARDS_DEBIAN_MIRROR" >&2; exit 1; }

# The mounts inside the root, deepest first (the kernel writes a space in a path as \040).
mounted() {
  awk -v r="$root" '{ gsub(/\\040/, " ", $2) } $2 == r || index($2, r "/") == 1 { print $2 }' /proc/self/mounts |
    sort -r
}
unmount_all() {
  local m
  while IFS= read -r m; do umount -l "$m" 2>/dev/null || true; done < <(mounted)
}
remove_root() {
  unmount_all
  # Never delete through a mount that is still there (the bound /dev above all).
  if [ -n "$(mounted)" ]; then
    echo "tests/trixie/run.sh: still mounted, $root left in place: $(mounted | tr '\n' ' ')" >&2
    return 1
  fi
  rm -rf --one-file-system "$root"
}
times=() part='' part_start=0
cleanup() {
  [ -z "$part" ] || times+=("$part: failed after $((SECONDS - part_start)) s")
  [ ${#times[@]} -eq 0 ] || { echo "== trixie: the parts that ran"; printf '  %s\n' "${times[@]}"; }
  if [ "${CARDS_TRIXIE_KEEP:-}" = 1 ]; then unmount_all; echo "kept $root"; else remove_root || true; fi
}
trap cleanup EXIT
[ -e "$root" ] && remove_root

# Runs one part and notes its time; a part that fails ends the script (set -e), and cleanup notes that.
timed() {
  part=$1 part_start=$SECONDS
  shift
  echo "== trixie: $part"
  "$@"
  times+=("$part: $((SECONDS - part_start)) s")
  part=
}

# Runs a command line in the root as its root would, in the clone (or in FOLDER): no display, no input.
in_root() {
  chroot "$root" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    LANG=C.UTF-8 ${CMAKE_BUILD_PARALLEL_LEVEL:+CMAKE_BUILD_PARALLEL_LEVEL="$CMAKE_BUILD_PARALLEL_LEVEL"} \
    bash -c "cd \"\$0\" && $1" "${2:-$clone}" </dev/null
}

make_root() {
  # debootstrap cannot make a root in a path with a space; it can through a link to it without one.
  local target=$root link_dir=
  mkdir -p "$root"
  if [[ $root == *[[:space:]]* ]]; then
    link_dir=$(mktemp -d)
    ln -s "$root" "$link_dir/root"
    target=$link_dir/root
  fi
  local status=0
  debootstrap --variant=minbase "$suite" "$target" "$mirror" >"$folder/debootstrap.log" 2>&1 || status=$?
  [ -z "$link_dir" ] || rm -r "$link_dir"
  [ $status -eq 0 ] || { tail -n 30 "$folder/debootstrap.log"; return 1; }
  printf 'deb %s %s main\ndeb %s %s-updates main\n' "$mirror" "$suite" "$mirror" "$suite" >"$root/etc/apt/sources.list"
  # No services start inside the chroot while packages are installed.
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod +x "$root/usr/sbin/policy-rc.d"
  mount -t proc proc "$root/proc"
  mount -t sysfs sysfs "$root/sys"
  mount --rbind /dev "$root/dev"
  mount --make-rslave "$root/dev"
  mount -t tmpfs tmpfs "$root/run"
  # git as a user who clones has it; the format check lists the tracked files with it.
  in_root "apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends git" / \
    >"$folder/git-install.log" 2>&1 || { tail -n 30 "$folder/git-install.log"; return 1; }
  git clone -q --no-hardlinks "$tree" "$root$clone"
}

timed "debootstrap a minimal root from $mirror, git, a clone in $clone" make_root
timed "bash scripts/run (installs the run role, builds, records both cards)" in_root "bash scripts/run"
for card in florrin penwyn; do
  [ -s "$root$clone/out/$card.webp" ] || { echo "tests/trixie/run.sh: scripts/run recorded no out/$card.webp" >&2; exit 1; }
done
timed "bash scripts/test -L unit|cards|recorder|scripts (installs the test roles, builds, runs)" \
  in_root "bash scripts/test -L '^(unit|cards|recorder|scripts)\$' -j4"
timed "bash scripts/check-format (this release's clang-format)" in_root "bash scripts/check-format"
timed "bash scripts/package (the source package and .debs built, this release's lintian and appstreamcli)" \
  in_root "bash scripts/package"

echo "== trixie: every part passed"
