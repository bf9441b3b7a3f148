#!/usr/bin/env bash
# Fails when a source file includes a folder of a higher layer than its own.
# The layers, lowest first; folders on one line share a layer.
set -euo pipefail
cd "$(dirname "$0")/.."

layers=(
  "base"
  "image platform resources"
  "pipeline"
  "stages"
  "host"
  "ui"
  "module"
  "hosting"
  "photo"
  "cli gimp web python"
)
# The hosts share a layer but not their code: what two of them need lies below.
hosts="cli gimp web python"

declare -A rank
for i in "${!layers[@]}"; do
  for folder in ${layers[$i]}; do rank[$folder]=$i; done
done

status=0
for folder in "${!rank[@]}"; do
  [ -d "$folder" ] || continue
  while IFS= read -r hit; do
    file=${hit%%:*}
    target=$(sed -E 's/.*#include[[:space:]]+"([^/"]+)\/.*/\1/' <<<"${hit#*:}")
    [ -n "${rank[$target]+x}" ] || continue
    if [ "${rank[$target]}" -gt "${rank[$folder]}" ]; then
      echo "layering: $file includes $target/, a layer above $folder/" >&2
      status=1
    elif [ "$target" != "$folder" ] && [[ " $hosts " == *" $folder "* && " $hosts " == *" $target "* ]]; then
      echo "layering: $file includes $target/, another host" >&2
      status=1
    fi
  done < <(grep -rHE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[^/"]+/' "$folder" \
             --include='*.h' --include='*.cpp' --include='*.rc' || true)
done
[ $status -eq 0 ] && echo "layering: no file includes a layer above its own"
exit $status
