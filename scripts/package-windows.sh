#!/usr/bin/env bash
# The Windows download, under dist/:
#   lustrado-VERSION-windows.zip   both modules, the help page, README.txt,
#                                  LICENSE.txt and SHA256SUMS, in a folder
#                                  lustrado-VERSION
#   lustrado-VERSION-setup.exe     the installer (Debian's nsis)
#   SHA256SUMS                     the checksums of those two
# VERSION is the CMake project version. Builds the win32 and win64 presets
# first (the CMake target windows_package names the tree it runs in, which is
# then taken as built).
#   scripts/package-windows.sh [--built PRESET]...
set -euo pipefail
cd "$(dirname "$0")/.."

built=()
while [ $# -gt 0 ]; do
  case "$1" in
    --built) built+=("$2"); shift 2 ;;
    *) echo "usage: scripts/package-windows.sh [--built win32|win64]..." >&2; exit 2 ;;
  esac
done
for tool in makensis zip sha256sum; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

for preset in win32 win64; do
  if [[ " ${built[*]-} " != *" $preset "* ]]; then
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" --target lustrado_module
  fi
done

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/win32/CMakeCache.txt)
other=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/win64/CMakeCache.txt)
[ -n "$version" ] && [ "$version" = "$other" ] ||
  { echo "the win32 and win64 trees disagree on the version ($version, $other): configure both again" >&2; exit 1; }
modules=(build/win32/resources/LUSTRADO.8BF build/win64/resources/LUSTRADO64.8BF)
for m in "${modules[@]}"; do [ -f "$m" ] || { echo "$m is missing" >&2; exit 1; }; done

# Everything is made in a scratch folder beside dist/'s files and moved into
# place when whole: an interrupted run leaves the last download as it was.
mkdir -p dist
work=$(mktemp -d dist/.package-XXXXXX)
trap 'rm -rf "$work"' EXIT
name="lustrado-$version"
stage="$work/$name"
mkdir "$stage"
# The modules without their debugging sections (a third of the size),
# stamped with the sources' time rather than the packaging's.
stamp=$(git log -1 --format=%ct 2>/dev/null || date +%s)
SOURCE_DATE_EPOCH=$stamp i686-w64-mingw32-strip --strip-debug -o "$stage/LUSTRADO.8BF" build/win32/resources/LUSTRADO.8BF
SOURCE_DATE_EPOCH=$stamp x86_64-w64-mingw32-strip --strip-debug -o "$stage/LUSTRADO64.8BF" \
  build/win64/resources/LUSTRADO64.8BF
cp resources/lustrado_help.html "$stage/"
# Text files in the Windows line ending, so that Notepad shows their lines.
sed "s/@VERSION@/$version/g; s/\$/\r/" resources/README-windows.txt >"$stage/README.txt"
sed 's/$/\r/' LICENSE >"$stage/LICENSE.txt"
(cd "$stage" && sha256sum LUSTRADO.8BF LUSTRADO64.8BF lustrado_help.html README.txt LICENSE.txt >SHA256SUMS)

# The same bytes from the same sources: fixed times, no extra attributes.
find "$stage" -exec touch -h -d "@$stamp" {} +
zip_file="$name-windows.zip"
(cd "$work" && TZ=UTC zip -q -X -r "$zip_file" "$name")

setup_file="$name-setup.exe"
makensis -V2 -NOCD -DVERSION="$version" -DSTAGE="$stage" -DOUTFILE="$work/$setup_file" resources/installer.nsi

(cd "$work" && sha256sum "$zip_file" "$setup_file" >SHA256SUMS)
mv -f "$work/$zip_file" "$work/$setup_file" dist/
mv -f "$work/SHA256SUMS" dist/SHA256SUMS
echo "dist/$zip_file"
echo "dist/$setup_file"
