#!/usr/bin/env bash
# Builds the fuzz preset and runs every libFuzzer target for a bounded time
# (FUZZ_SECONDS each, 20 by default: about three minutes for the eight
# targets) from a copy of its committed seed corpus. A finding stops the run;
# its input is kept in build/fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-20}"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc 2>/dev/null || echo 2)"

findings="$PWD/build/fuzz/findings"
mkdir -p "$findings"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for program in build/fuzz/fuzz/fuzz_*; do
  [ -x "$program" ] || continue
  name=${program##*/fuzz_}
  mkdir -p "$work/$name"
  [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$work/$name/"
  echo "== fuzz $name for ${seconds}s"
  # One process, so that a slow machine runs the same bounded amount of work.
  # No input of a few kilobytes may make anything allocate 512 MB at once.
  if ! "$program" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -malloc_limit_mb=512 -print_final_stats=1 \
       -artifact_prefix="$findings/${name}-" "$work/$name" >"$work/$name.log" 2>&1; then
    tail -40 "$work/$name.log"
    echo "fuzz $name: a finding; the input is in $findings" >&2
    exit 1
  fi
  grep -E '^stat::number_of_executed_units' "$work/$name.log" || true
done
echo "== fuzzing found nothing"
