#!/bin/sh
# Where the module's settings go, each step a separate host process in a Wine
# prefix of its own, made fresh:
#   settings_places.sh WINE_RUN SETTINGS_HOST MODULE
# A place is made unwritable by turning its path into a link into a folder
# that does not exist: nobody can create a file through it, root included
# (root ignores permission bits, and read-only mounts or immutable files need
# privileges a CI runner lacks), and it reads as no file at all.
set -eu
wine_run=$1 host=$2 module=$3
here=$(cd "$(dirname "$host")" && pwd)
export WINEPREFIX="$here/wineprefix-settings" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$WINEPREFIX"
"$wine_run" --init "$here" "$WINEPREFIX"

ini=$(basename "$module" | sed 's/\.[^.]*$//').INI
section="[Lustrado.LTHO]"
nowhere=/nonexistent-lustrado-folder/never
places=$("$wine_run" "$host" "$module" where | tr -d '\r')
user=$(winepath -u "$(printf "%s\n" "$places" | sed -n 1p)")
windows=$(winepath -u "$(printf "%s\n" "$places" | sed -n 2p)")
local_appdata=$(winepath -u "$(printf "%s\n" "$places" | sed -n 3p)")
store="$local_appdata/VirtualStore/windows"
failures=0

run() {  # what the step shows; then the host's arguments
  what=$1
  shift
  if "$wine_run" "$host" "$module" "$@"; then
    echo "ok: $what"
  else
    echo "FAILED: $what" >&2
    failures=$((failures + 1))
  fi
}
check() {  # what; then a command that must succeed
  what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what" >&2; failures=$((failures + 1)); fi
}
reset() {
  rm -rf "$user" "$store"
  rm -f "$windows/$ini"
}
ini_file() {  # path, then key=value lines, in the Windows line ending
  path=$1
  shift
  mkdir -p "$(dirname "$path")"
  { printf '%s\r\n' "$section"; for line in "$@"; do printf '%s\r\n' "$line"; done; } >"$path"
}

chosen="contrastEnhancement=5,colorCorrection=1,sharpening=4,noiseSuppression=2,imageGamma=1.8,prefSkinR=210,prefSkinG=180,prefSkinB=160"

# The Windows directory cannot be written: the choice of one run is there at the next.
reset
ln -s "$nowhere" "$windows/$ini"
run "with the Windows directory unwritable, the settings chosen are saved without a word" choose "$chosen"
run "... and the next run reads them" expect "$chosen"
check "... from the user's folder" grep -q "^contrastEnhancement=5" "$user/$ini"

# Settings an older version left in the Windows directory carry over; reading changes nothing.
reset
ini_file "$windows/$ini" contrastEnhancement=4 sharpening=1 prefSkinR=200
cp "$windows/$ini" "$WINEPREFIX/old.ini"
run "an old settings file in the Windows directory is read" expect "contrastEnhancement=4,sharpening=1,prefSkinR=200"
check "... and left as it was" cmp -s "$windows/$ini" "$WINEPREFIX/old.ini"
check "... and reading makes no file of its own" test ! -e "$user/$ini"

# A host without a manifest had those writes redirected into the virtual store, which shadows the Windows directory.
ini_file "$store/$ini" contrastEnhancement=2
run "the virtual store's copy of the old file is read before the Windows directory's" expect "contrastEnhancement=2,sharpening=1,prefSkinR=200"

# The user's own file wins over the old one.
ini_file "$user/$ini" contrastEnhancement=1 colorCorrection=5 sharpening=5 noiseSuppression=4 imageGamma=1.5 \
  monitorGamma=2.2 prefSkinR=190 prefSkinG=170 prefSkinB=150
run "the user's settings file wins over the old one" expect \
  "contrastEnhancement=1,colorCorrection=5,sharpening=5,noiseSuppression=4,imageGamma=1.5,prefSkinR=190,prefSkinG=170,prefSkinB=150"

# A settings file past the bound is neither read nor replaced.
reset
ini_file "$user/$ini" sharpening=5
head -c 1100000 /dev/zero | tr '\0' ';' >>"$user/$ini"
cp "$user/$ini" "$WINEPREFIX/big.ini"
run "a settings file over 1 MiB is ignored with a warning, and the defaults hold" expect defaults "is ignored"
run "... saving does not replace it, and says so" choose "$chosen" "Cannot save the options to file"
check "... the file is as it was" cmp -s "$user/$ini" "$WINEPREFIX/big.ini"

# Nowhere to write: the user is told, and the next run has the defaults.
reset
ln -s "$nowhere" "$windows/$ini"
ln -s "$nowhere" "$user"
run "with no place to write, saving says so" choose "$chosen" "Cannot save the options to file"
run "... and the next run has the defaults" expect defaults

rm -f "$windows/$ini" "$user"
wineserver -k 2>/dev/null || true
[ "$failures" -eq 0 ] || { echo "$failures step(s) failed" >&2; exit 1; }
