#!/bin/sh
# The download as a user meets it: the zip's checksums, then the installer
# run silently into a Wine prefix made fresh, the checking host correcting a
# photograph with the installed module (the native build's pixels), and the
# silent uninstallation leaving nothing of ours but the settings.
#   package_test.sh WINE_RUN TESTHOST BUILT_MODULE STRIP DIST VERSION INPUT.ppm NATIVE.ppm SETTINGS
set -eu
wine_run=$1 testhost=$2 built=$3 strip=$4 dist=$5 version=$6 input=$7 native=$8 settings=$9
here=$(cd "$(dirname "$testhost")" && pwd)
export WINEPREFIX="$here/wineprefix-install" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
name=$(basename "$built")
zip="$dist/lustrado-$version-windows.zip"
setup="$dist/lustrado-$version-setup.exe"
[ -f "$zip" ] && [ -f "$setup" ] ||
  { echo "FAILED: $zip or $setup is missing: make them with scripts/package-windows.sh" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # what; then a command that must succeed
  what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what" >&2; failures=$((failures + 1)); fi
}

unzip -q "$zip" -d "$work/zip"
unpacked="$work/zip/lustrado-$version"
check "sha256sum -c passes in the zip's folder" sh -c "cd '$unpacked' && sha256sum -c SHA256SUMS"
# Stripped alike (the stamp in the header aside), this build's module and the zip's are the same bytes.
SOURCE_DATE_EPOCH=0 "$strip" --strip-debug -o "$work/built" "$built"
SOURCE_DATE_EPOCH=0 "$strip" --strip-debug -o "$work/packaged" "$unpacked/$name"
check "the zip holds this build's $name" cmp -s "$work/built" "$work/packaged"
check "the zip holds both modules, the help page, README.txt and LICENSE.txt" test -f "$unpacked/LUSTRADO.8BF" -a \
  -f "$unpacked/LUSTRADO64.8BF" -a -f "$unpacked/lustrado_help.html" -a -f "$unpacked/README.txt" -a -f "$unpacked/LICENSE.txt"

rm -rf "$WINEPREFIX"
"$wine_run" --init "$here" "$WINEPREFIX"
listing() { (cd "$WINEPREFIX/drive_c" && find . | LC_ALL=C sort); }
listing >"$work/before"

# (No blank in it: Wine quotes such an argument, and the installer takes /D= only unquoted.)
folder='C:\users\Public\Editor\Plug-ins'
check "setup.exe /S /D=... installs" "$wine_run" "$setup" /S "/D=$folder"
wineserver -w
installed=$(winepath -u "$folder")
for f in LUSTRADO.8BF LUSTRADO64.8BF lustrado_help.html; do
  check "$f is installed as it is in the zip" cmp -s "$installed/$f" "$unpacked/$f"
done
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Lustrado'
check "the uninstaller is registered with the version" sh -c \
  "wine reg query '$uninstall_key' /v DisplayVersion 2>/dev/null | grep -q 'REG_SZ *$version'"

"$wine_run" "$testhost" "$folder\\$name" "$input" "$work/installed.ppm" "$settings" >"$work/host.log" 2>&1 ||
  { cat "$work/host.log" >&2; echo "FAILED: the checking host runs the installed module" >&2; failures=$((failures + 1)); }
check "the installed module corrects the photograph to the native build's pixels" cmp -s "$work/installed.ppm" "$native"

uninstaller=$(ls "$WINEPREFIX"/drive_c/users/*/AppData/Local/Lustrado/uninstall.exe)
check "the silent uninstallation runs" "$wine_run" "$uninstaller" /S
wineserver -w
listing >"$work/after"
# What is new: the settings (kept), and the uninstaller's copy of itself in
# the temporary folder, which it leaves for Windows to remove at the next start.
LC_ALL=C comm -13 "$work/before" "$work/after" | grep -v -E '^\./users/[^/]+/AppData/Roaming/Lustrado(/|$)' |
  grep -v -E '^\./users/[^/]+/(AppData/Local/)?Temp/~nsu[^/]*\.tmp(/|$)' >"$work/left" || true
check "nothing of ours is left but the settings" test ! -s "$work/left"
[ -s "$work/left" ] && sed 's/^/   left: /' "$work/left" >&2
check "the settings are kept" sh -c "ls '$WINEPREFIX'/drive_c/users/*/AppData/Roaming/Lustrado/*.INI >/dev/null"
check "the uninstall entry is gone" sh -c "! wine reg query '$uninstall_key' >/dev/null 2>&1"
check "the installer's own key is gone" sh -c "! wine reg query 'HKCU\\Software\\Lustrado' >/dev/null 2>&1"

wineserver -k 2>/dev/null || true
[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
