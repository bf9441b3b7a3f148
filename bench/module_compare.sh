#!/usr/bin/env bash
# The filter module under Wine against the native build, on the same pixels
# and the same cores: paired rounds in which each takes its turn, the native
# host (the same runs through the core's own entry point), the 32-bit and the
# 64-bit module in their host (bench/module_host_bench.cpp), and the native
# tool's whole process. The hosts time each filter run inside the process
# (wall, and the process's processor time); for the modules, the processor
# time Wine's server spends for them is measured as well and shown apart (an
# editor on Windows has no such server). Medians over the rounds, and ratios.
#   bench/module_compare.sh [PHOTO] [ROUNDS] [RUNS] [SIZE]
# PHOTO defaults to ../shared/photos/wood.jpg, resized to SIZE (6000x4000,
# 24 megapixels); RUNS filter runs per process (3), ROUNDS rounds (5).
# LUSTRADO_MODULE_TREES=DIR takes the hosts and modules from DIR/win32 and
# DIR/win64 instead of build/ (another checkout's builds, say); the Wine
# prefixes stay those of build/.
set -euo pipefail
cd "$(dirname "$0")/.."
photo="${1:-../shared/photos/wood.jpg}"
rounds="${2:-5}"
runs="${3:-3}"
size="${4:-6000x4000}"
native=build/native/bench/module_host_bench
tool=build/native/cli/lustrado
trees="${LUSTRADO_MODULE_TREES:-build}"
for f in "$native" "$tool" "$trees/win32/bench/module_host_bench.exe" "$trees/win64/bench/module_host_bench.exe" \
         "$trees/win32/resources/LUSTRADO.8BF" "$trees/win64/resources/LUSTRADO64.8BF"; do
  [ -e "$f" ] || { echo "$f is missing: build the native, win32 and win64 presets first" >&2; exit 1; }
done
command -v convert >/dev/null || { echo "ImageMagick's convert is needed" >&2; exit 1; }

work=$(mktemp -d)
servers=()
cleanup() {
  for tree in win32 win64; do WINEPREFIX="$PWD/build/$tree/wineprefix" wineserver -k 2>/dev/null || true; done
  for pid in "${servers[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
convert "$photo" -resize "${size}!" "$work/big.ppm"
export XDG_CONFIG_HOME="$work/config" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# A server of our own per prefix, in the foreground so that its pid is ours to read.
declare -A server
for tree in win32 win64; do
  cmake/wine-run.sh --init "build/$tree"
  WINEPREFIX="$PWD/build/$tree/wineprefix" wineserver -k 2>/dev/null || true
  WINEPREFIX="$PWD/build/$tree/wineprefix" wineserver -f -p &
  server[$tree]=$!
  servers+=($!)
done
sleep 1
ticks=$(getconf CLK_TCK)
server_seconds() { awk -v t="$ticks" '{print ($14 + $15) / t}' "/proc/$1/stat"; }

# "wall cpu" of the median line of a host's output.
medians_of() { awk '/^median:/ {print $3, $5}'; }

: >"$work/rows"
for round in $(seq "$rounds"); do
  read -r nw nc < <("$native" "$work/big.ppm" "$work/native.ppm" "$runs" | medians_of)
  for tree in win32 win64; do
    module=$trees/$tree/resources/LUSTRADO.8BF
    [ "$tree" = win64 ] && module=$trees/win64/resources/LUSTRADO64.8BF
    before=$(server_seconds "${server[$tree]}")
    read -r mw mc < <(WINEPREFIX="$PWD/build/$tree/wineprefix" wine "$trees/$tree/bench/module_host_bench.exe" \
                      "$module" "$work/big.ppm" "$work/$tree.ppm" "$runs" | tr -d '\r' | medians_of)
    after=$(server_seconds "${server[$tree]}")
    cmp -s "$work/native.ppm" "$work/$tree.ppm" || { echo "round $round: $tree pixels differ from native" >&2; exit 1; }
    eval "${tree}_w=$mw ${tree}_c=$mc"
    eval "${tree}_s=$(awk -v a="$after" -v b="$before" -v r="$runs" 'BEGIN {print (a - b) / r}')"
  done
  /usr/bin/time -f '%e %U %S' -o "$work/time" "$tool" --quiet "$work/big.ppm" -o "$work/tool.ppm"
  read -r tw tu ts <"$work/time"
  echo "$nw $nc ${win32_w} ${win32_c} ${win32_s} ${win64_w} ${win64_c} ${win64_s} $tw $(awk -v u="$tu" -v s="$ts" 'BEGIN {print u + s}')" \
    >>"$work/rows"
  echo "round $round: native $nw/$nc, 32-bit $win32_w/$win32_c (+$win32_s server), 64-bit $win64_w/$win64_c (+$win64_s server), tool $tw s wall (wall/CPU s per run)"
done

median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
col() { cut -d' ' -f"$1" "$work/rows" | median; }
nw=$(col 1) nc=$(col 2) aw=$(col 3) ac=$(col 4) as=$(col 5) bw=$(col 6) bc=$(col 7) bs=$(col 8) tw=$(col 9) tc=$(col 10)
pixels=$(awk -v s="$size" 'BEGIN {split(s, d, "x"); print d[1] * d[2]}')
echo
echo "photograph: $photo resized to $size ($pixels pixels), the defaults, $(nproc) cores; medians of $rounds rounds of $runs runs"
echo "pixels: the 32-bit and the 64-bit module give the native build's, byte for byte"
printf '%-34s %8s %8s %14s\n' "one filter run" "wall s" "CPU s" "+ Wine server"
printf '%-34s %8.3f %8.3f %14s\n' "native (core's entry point)" "$nw" "$nc" "-"
printf '%-34s %8.3f %8.3f %14.3f\n' "LUSTRADO.8BF under Wine" "$aw" "$ac" "$as"
printf '%-34s %8.3f %8.3f %14.3f\n' "LUSTRADO64.8BF under Wine" "$bw" "$bc" "$bs"
printf '%-34s %8.3f %8.3f %14s\n' "native tool, whole process" "$tw" "$tc" "-"
awk -v nw="$nw" -v nc="$nc" -v aw="$aw" -v ac="$ac" -v as="$as" -v bw="$bw" -v bc="$bc" -v bs="$bs" -v tc="$tc" 'BEGIN {
  printf "ratio to native, CPU (with Wine server time): 32-bit %.2f (%.2f), 64-bit %.2f (%.2f)\n", ac / nc, (ac + as) / nc, bc / nc, (bc + bs) / nc
  printf "ratio to native, wall: 32-bit %.2f, 64-bit %.2f\n", aw / nw, bw / nw
  printf "ratio to the whole tool process, CPU: 32-bit %.2f, 64-bit %.2f\n", ac / tc, bc / tc
}'
