#!/usr/bin/env bash
# A Debian 13 root with GIMP 3, its development files and a compiler, for
# building and testing the GIMP 3 plug-in on a Debian 12 machine.
#
#   scripts/gimp3_root.sh make          make the root once (cached outside the tree)
#   scripts/gimp3_root.sh run CMD...    run CMD in the root, with this tree at /src
#   scripts/gimp3_root.sh path          print where the root is
#   scripts/gimp3_root.sh remove        delete the cached root
#
# The root lives in $LUSTRADO_ROOT_CACHE (default /var/cache/lustrado) and is
# made again only when the package list below changes. Packages come from the
# Debian mirror apt uses here, checked against Debian's archive keyring.
# Runs happen in a private mount namespace: /proc, /dev, /tmp and the tree are
# mounted there only, so no mount outlives the run, even a killed one.
set -euo pipefail

suite=trixie
# What the GIMP 3 plug-in, the tool it is compared with and the screenshot need.
root_pkgs=(g++ cmake ninja-build pkg-config
  gimp libgimp-3.0-dev python3-gi gir1.2-gimp-3.0
  libjpeg62-turbo-dev libpng-dev libtiff-dev libexiv2-dev libcli11-dev libexpat1-dev nettle-dev zlib1g-dev
  xvfb xauth x11-utils imagemagick fonts-dejavu-core)

cache=${LUSTRADO_ROOT_CACHE:-/var/cache/lustrado}
root="$cache/gimp3-$suite"
stamp="$root/.lustrado-root"
want_stamp="$suite ${root_pkgs[*]}"
src=$(cd "$(dirname "$0")/.." && pwd)

need_root() {
  [ "$(id -u)" -eq 0 ] && return
  echo "gimp3_root.sh: making and entering the Debian $suite root needs root (try sudo)" >&2
  exit 1
}

# The Debian archive apt here is set up for (not the security archive).
mirror() {
  local m=""
  if compgen -G '/etc/apt/sources.list.d/*.sources' >/dev/null; then
    m=$(awk '/^URIs:/ {print $2}' /etc/apt/sources.list.d/*.sources | grep -v -- '-security' | grep '/debian/\?$' | head -1 || true)
  fi
  if [ -z "$m" ] && [ -f /etc/apt/sources.list ]; then
    m=$(awk '$1 == "deb" && $2 !~ /^\[/ {print $2} $1 == "deb" && $2 ~ /^\[/ {print $3}' /etc/apt/sources.list \
          | grep -v -- '-security' | head -1 || true)
  fi
  echo "${m:-http://deb.debian.org/debian}"
}

current() { [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want_stamp" ]; }

make_root() {
  need_root
  mkdir -p "$cache"
  exec 9>"$cache/.gimp3-$suite.lock"
  flock 9
  current && return 0
  command -v mmdebstrap >/dev/null || { echo "gimp3_root.sh: mmdebstrap is missing (scripts/setup.sh installs it)" >&2; exit 1; }
  local tmp="$root.new.$$" m
  m=$(mirror)
  trap 'rm -rf "$tmp"' EXIT
  echo "== making the Debian $suite root in $root from $m (a few minutes, once)"
  local include
  include=$(IFS=,; echo "${root_pkgs[*]}")
  mmdebstrap --mode=root --variant=apt --format=directory \
    --keyring=/usr/share/keyrings/debian-archive-keyring.gpg \
    --aptopt='APT::Install-Recommends "false"' \
    --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-exclude=/usr/share/man/*' \
    --include="$include" "$suite" "$tmp" "deb $m $suite main"
  mkdir -p "$tmp/src"
  echo "$want_stamp" >"$tmp/.lustrado-root"
  rm -rf "$root.old"
  [ -d "$root" ] && mv "$root" "$root.old"
  mv "$tmp" "$root"
  trap - EXIT
  rm -rf "$root.old"
}

run_in_root() {
  need_root
  current || make_root
  # Shared lock: the root is not replaced while a run uses it.
  exec 9>"$cache/.gimp3-$suite.lock"
  flock -s 9
  # The root is mounted read-only; the tree read-write at /src, a fresh /tmp.
  unshare --mount --propagation private -- /bin/bash -euo pipefail -c '
    root=$1 src=$2; shift 2
    cleanup() { umount -R "$root" 2>/dev/null || true; }
    trap cleanup EXIT
    mount --bind "$root" "$root"
    mount -o remount,bind,ro "$root"
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
    mkdir -p "$root/tmp/home"
    mount --bind "$src" "$root/src" 2>/dev/null || { echo "gimp3_root.sh: $root/src is missing" >&2; exit 1; }
    env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=/tmp/home LANG=C.UTF-8 TERM="${TERM:-dumb}" \
      /usr/sbin/chroot "$root" /bin/bash -c "cd /src && exec \"\$@\"" run "$@"
  ' in-root "$root" "$src" "$@"
}

case "${1:-}" in
  make) make_root ;;
  run) shift; [ $# -gt 0 ] || { echo "usage: $0 run CMD..." >&2; exit 2; }; run_in_root "$@" ;;
  path) echo "$root" ;;
  remove) need_root; rm -rf "$root" "$root.old" ;;
  *) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
esac
