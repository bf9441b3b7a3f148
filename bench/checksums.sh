#!/usr/bin/env bash
# Checksums of the tool's output on the benchmark photographs, for proving
# that an optimisation left every pixel as it was: run it before and after a
# change and compare the two lists (they must be identical).
#   bench/checksums.sh [TOOL_ARGS...]     e.g. bench/checksums.sh --threads 1
# The photographs: the shared samples as they are, and wood.jpg resized with
# ImageMagick to 1, 6, 24 and 48 megapixels (made once into a cache folder,
# $LUSTRADO_BENCH_CACHE or /tmp/lustrado-bench, never into the project).
set -euo pipefail
cd "$(dirname "$0")/.."
tool="${LUSTRADO_TOOL:-build/native/cli/lustrado}"
photos="${LUSTRADO_PHOTOS:-../shared/photos}"
cache="${LUSTRADO_BENCH_CACHE:-/tmp/lustrado-bench}"
[ -x "$tool" ] || { echo "build the native preset first ($tool is missing)" >&2; exit 1; }
command -v convert >/dev/null || { echo "ImageMagick's convert is needed" >&2; exit 1; }
mkdir -p "$cache"

inputs=()
for p in astronaut.png chelsea.png coffee.png rocket.jpg wood.jpg; do
  ppm="$cache/${p%.*}.ppm"
  [ -s "$ppm" ] || convert "$photos/$p" -depth 8 -type TrueColor -strip "$ppm"
  inputs+=("$ppm")
done
for size in 1224x816 3000x2000 6000x4000 8484x5656; do
  ppm="$cache/wood-$size.ppm"
  [ -s "$ppm" ] || convert "$photos/wood.jpg" -resize "${size}!" -depth 8 -strip "$ppm"
  inputs+=("$ppm")
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config"  # the defaults, whatever the user saved
for input in "${inputs[@]}"; do
  "$tool" --quiet "$@" "$input" -o "$work/out.ppm"
  echo "$(md5sum <"$work/out.ppm" | cut -d' ' -f1)  $(basename "$input")"
done
