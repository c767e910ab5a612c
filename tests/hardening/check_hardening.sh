#!/usr/bin/env bash
# Reads built programs with readelf and prints one FAIL line per hardening property a program lacks:
# PIE (a DYN file with an interpreter, so not a plain shared library), a GNU_RELRO segment, BIND_NOW
# (the two together are full RELRO), the stack protector (__stack_chk_fail imported) and FORTIFY (at
# least one checked libc call, __*_chk, imported).
# --fortify=no skips the last one (the Debug build is unoptimised, where glibc does not fortify).
#
# usage: check_hardening.sh [--readelf PATH] [--fortify=yes|no] PROGRAM...
set -uo pipefail
export LC_ALL=C

readelf=readelf
fortify=yes
programs=()
while [ $# -gt 0 ]; do
  case "$1" in
    --readelf) readelf=$2; shift 2 ;;
    --fortify=yes|--fortify=no) fortify=${1#--fortify=}; shift ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) programs+=("$1"); shift ;;
  esac
done
[ ${#programs[@]} -gt 0 ] || { echo "no programs given" >&2; exit 2; }

status=0
fail() { echo "FAIL $name: $*"; bad=1; status=1; }
for program in "${programs[@]}"; do
  name=$(basename "$program")
  bad=0
  if ! header=$("$readelf" -hW "$program" 2>&1); then
    fail "not readable as ELF ($header)"; continue
  fi
  segments=$("$readelf" -lW "$program")
  dynamic=$("$readelf" -dW "$program")
  imports=$("$readelf" --dyn-syms -W "$program" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }')

  type=$(awk '/^ *Type:/ { print $2 }' <<<"$header")
  [ "$type" = DYN ] || fail "not PIE: ELF type $type, expected DYN"
  grep -qE '^ *INTERP ' <<<"$segments" || fail "not PIE: no PT_INTERP segment (a shared library?)"
  grep -qE '^ *GNU_RELRO ' <<<"$segments" || fail "no RELRO: no GNU_RELRO segment"
  grep -qE '\(FLAGS\) .*BIND_NOW|\(FLAGS_1\) .*Flags:.* NOW( |$)' <<<"$dynamic" \
    || fail "no BIND_NOW (RELRO not full): neither DT_FLAGS BIND_NOW nor DT_FLAGS_1 NOW"
  grep -qx '__stack_chk_fail' <<<"$imports" || fail "no stack protector: __stack_chk_fail is not imported"

  fortify_note=
  if [ "$fortify" = yes ]; then
    checked=$(grep -E '^__[a-z0-9_]+_chk$' <<<"$imports" | grep -vx '__stack_chk_fail' | tr '\n' ' ')
    if [ -n "$checked" ]; then
      fortify_note=", FORTIFY (${checked% })"
    else
      fail "no FORTIFY: no __*_chk libc function is imported"
    fi
  fi
  [ $bad -eq 0 ] || continue
  echo "ok $name: PIE, GNU_RELRO, BIND_NOW, stack protector$fortify_note"
done
exit $status
