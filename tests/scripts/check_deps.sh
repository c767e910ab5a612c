#!/usr/bin/env bash
# Which Debian packages each script asks apt for on a machine with none of them: dpkg-query, apt-get,
# apt-cache and sudo are stubbed on PATH (nothing is installed or downloaded), and CARDS_DEPS_ONLY=1
# stops every script right after installing. Also: with everything installed, apt is not called at all.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
stub=$(mktemp -d)
trap 'rm -rf "$stub"' EXIT

cat >"$stub/dpkg-query" <<'STUB'
#!/bin/sh
[ -n "$STUB_ALL_INSTALLED" ] && { printf 'install ok installed'; exit 0; }
echo "dpkg-query: no packages found matching $3" >&2
exit 1
STUB
cat >"$stub/apt-get" <<'STUB'
#!/bin/sh
echo "$*" >>"$STUB_LOG"
# A release without one of the packages: apt's dry run fails as the real one does.
[ -n "$STUB_APT_FAILS" ] && [ "$1" = -s ] && { echo "E: Unable to locate package $STUB_APT_FAILS" >&2; exit 100; }
echo "frontend=${DEBIAN_FRONTEND:-}" >>"$STUB_LOG.env"
STUB
printf '#!/bin/sh\nexit 0\n' >"$stub/apt-cache"
# Like the real sudo: the caller's environment is reset, VAR=value arguments are set.
cat >"$stub/sudo" <<'STUB'
#!/bin/sh
exec env -i PATH="$PATH" STUB_LOG="$STUB_LOG" "$@"
STUB
# A user who is not root, for the sudo case.
cat >"$stub/id" <<'STUB'
#!/bin/sh
[ "$1" = -u ] && [ -n "$STUB_USER" ] && { echo 1000; exit 0; }
exec /usr/bin/id "$@"
STUB
chmod +x "$stub"/*
# The scripts see only the stubs and the plain tools below, so no npm or apt of this machine's.
mkdir "$stub/tools"
for tool in bash sh env grep awk sed xargs dirname cat head sort mktemp rm tr cut wc; do
  ln -s "$(command -v "$tool")" "$stub/tools/$tool"
done
PATH_SEEN="$stub:$stub/tools"

failures=0
# Runs one command line with the stubs; leaves apt-get's calls in $stub/log.
asks() {
  : >"$stub/log"
  if ! env PATH="$PATH_SEEN" STUB_LOG="$stub/log" CARDS_DEPS_ONLY=1 "$@" >"$stub/out" 2>&1 </dev/null; then
    echo "FAIL: $* exited non-zero:"; cat "$stub/out"; failures=$((failures + 1)); return 1
  fi
}

# command | packages it must ask for | packages it must not ask for
cases=(
  "bash scripts/run|g++ cmake make pkgconf libsdl2-dev libfreetype-dev xfonts-cronyx-100dpi libwebp-dev zlib1g-dev|libgtest-dev libpng-dev xvfb imagemagick openbox clang libclang-rt-dev build-essential lintian debhelper libbenchmark-dev valgrind emscripten chromium npm wine wine64 g++-mingw-w64-x86-64"
  "bash scripts/test -L unit|g++ libsdl2-dev libwebp-dev libgtest-dev libpng-dev xvfb xdotool openbox clang libclang-rt-dev clang-format build-essential dpkg-dev lintian appstream|libbenchmark-dev valgrind emscripten chromium npm wine g++-mingw-w64-x86-64 debootstrap"
  "bash scripts/test|g++ libsdl2-dev libgtest-dev xvfb lintian debhelper appstream emscripten chromium npm wine wine64 g++-mingw-w64-x86-64 debootstrap|libbenchmark-dev libcairo2-dev valgrind"
  "bash scripts/package|g++ cmake libsdl2-dev xfonts-cronyx-100dpi libavcodec-dev build-essential dpkg-dev file debhelper lintian appstream|libgtest-dev xvfb emscripten chromium npm wine libbenchmark-dev"
  "bash scripts/web|g++ cmake libfreetype-dev xfonts-cronyx-100dpi emscripten chromium npm|libgtest-dev xvfb wine g++-mingw-w64-x86-64 libbenchmark-dev"
  "bash scripts/windows|g++ cmake libfreetype-dev xfonts-cronyx-100dpi g++-mingw-w64-x86-64 wine wine64|libgtest-dev emscripten chromium libbenchmark-dev"
  "bash bench/run|g++ libsdl2-dev libbenchmark-dev libpixman-1-dev libcairo2-dev valgrind|libgtest-dev emscripten wine lintian"
)
cd "$root"
for case in "${cases[@]}"; do
  IFS='|' read -r command wanted unwanted <<<"$case"
  # shellcheck disable=SC2086
  asks $command || continue
  installs=$(grep -c '^install -y' "$stub/log" || true)
  if [ "$installs" -ne 1 ]; then
    echo "FAIL: $command: $installs apt-get install calls, expected one (one summary up front)"
    failures=$((failures + 1)); continue
  fi
  if ! grep -n . "$stub/log" | grep -q '^1:update'; then
    echo "FAIL: $command: apt-get update does not come first: $(head -n1 "$stub/log")"
    failures=$((failures + 1))
  fi
  asked=" $(grep '^install -y' "$stub/log" | sed 's/^install -y --no-install-recommends //') "
  for p in $wanted; do
    [[ $asked == *" $p "* ]] || { echo "FAIL: $command does not ask for $p"; failures=$((failures + 1)); }
  done
  for p in $unwanted; do
    [[ $asked != *" $p "* ]] || { echo "FAIL: $command asks for $p"; failures=$((failures + 1)); }
  done
  grep -q "apt will install" "$stub/out" ||
    { echo "FAIL: $command does not say up front what apt will install"; failures=$((failures + 1)); }
  echo "$command asks for:$asked"
done

# Nothing missing: no apt at all, not even an update.
for command in "bash scripts/run" "bash scripts/test"; do
  # shellcheck disable=SC2086
  STUB_ALL_INSTALLED=1 asks $command || continue
  if [ -s "$stub/log" ]; then
    echo "FAIL: $command calls apt-get with everything installed: $(cat "$stub/log")"
    failures=$((failures + 1))
  fi
done

# An npm on the PATH (a Node.js from elsewhere) is not asked for again: Debian's would conflict with it.
printf '#!/bin/sh\nexit 0\n' >"$stub/tools/npm"
chmod +x "$stub/tools/npm"
if asks bash scripts/deps.sh webtest && grep -qw npm "$stub/log"; then
  echo "FAIL: deps.sh webtest asks apt for npm with one on the PATH: $(cat "$stub/log")"
  failures=$((failures + 1))
fi
rm "$stub/tools/npm"

# A mistyped argument stops a script before it installs, builds or serves anything.
for command in "bash scripts/run --bulid-only" "bash scripts/web --bulid-only" "bash scripts/windows --tset" \
  "bash bench/run --quik"; do
  : >"$stub/log"
  status=0
  # shellcheck disable=SC2086
  env PATH="$PATH_SEEN" STUB_LOG="$stub/log" CARDS_DEPS_ONLY=1 $command >"$stub/out" 2>&1 </dev/null || status=$?
  if [ $status -ne 2 ] || ! grep -q '^usage:' "$stub/out" || [ -s "$stub/log" ]; then
    echo "FAIL: $command: exit $status, $(head -c 200 "$stub/out"), apt calls: $(cat "$stub/log")"
    failures=$((failures + 1))
  fi
done

# A package apt cannot find: deps.sh says so and fails, before any install and without a made-up summary.
status=0
env PATH="$PATH_SEEN" STUB_LOG="$stub/log" STUB_APT_FAILS=clang CARDS_DEPS_ONLY=1 bash scripts/deps.sh test \
  >"$stub/out" 2>&1 </dev/null || status=$?
if [ $status -eq 0 ] || ! grep -q 'Unable to locate package clang' "$stub/out" ||
  grep -q 'apt will install' "$stub/out" || grep -q '^install -y' "$stub/log"; then
  echo "FAIL: deps.sh with a failing apt dry run: exit $status, $(cat "$stub/out")"
  failures=$((failures + 1))
fi

# Not root: apt runs through sudo and still without questions (sudo drops DEBIAN_FRONTEND from the
# environment it is given).
: >"$stub/log.env"
if STUB_USER=1 asks bash scripts/deps.sh run; then
  if grep -qv '^frontend=noninteractive$' "$stub/log.env" || [ ! -s "$stub/log.env" ]; then
    echo "FAIL: apt-get under sudo runs without DEBIAN_FRONTEND=noninteractive: $(sort -u "$stub/log.env")"
    failures=$((failures + 1))
  fi
fi

[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "every script asks for its own packages"
