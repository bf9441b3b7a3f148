#!/bin/sh
# Runs a cross-compiled program under Wine with a prefix inside its build tree.
#   wine-run.sh PROGRAM ARGS...
#   wine-run.sh --init DIR [PREFIX]
#       creates the prefix (default: the build tree's wineprefix) once, before
#       tests run in parallel; DIR is the build tree or a folder inside it.
# A new prefix gets the architecture the build tree names in its file
# wine-arch (win32 or win64): with 64-bit Wine installed, Wine would make every
# new prefix a 64-bit one, the 32-bit module's too.
set -e
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# The build tree is the nearest folder at or above $1 that holds CMakeCache.txt.
build_tree() {
  dir=$(cd "$1" && pwd)
  while [ "$dir" != "/" ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
  echo "$dir"
}

if [ "$1" = "--init" ]; then
  build=$(build_tree "$2")
  export WINEPREFIX="${3:-$build/wineprefix}"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    arch=$(cat "$build/wine-arch" 2>/dev/null || true)
    [ -z "$arch" ] || export WINEARCH="$arch"
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w 2>/dev/null || true
  fi
  # One server for the whole test run, kept a while after its last client:
  # many programs starting at once then never race to start their own.
  wineserver -p60 2>/dev/null || true
  exit 0
fi
[ -n "$WINEPREFIX" ] || export WINEPREFIX="$(build_tree "$(dirname "$1")")/wineprefix"
# Under load Wine now and then fails to start a program at all (it prints only
# that it could not start it). That says nothing about the program: start it
# again, a few times, and pass on anything else unchanged.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
attempt=1
while :; do
  status=0
  wine "$@" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ] && [ "$attempt" -lt 4 ] && [ "$(wc -l <"$log")" -le 2 ] &&
     grep -q '^Application could not be started' "$log"; then
    attempt=$((attempt + 1))
    sleep 2
    continue
  fi
  break
done
cat "$log"
exit "$status"
