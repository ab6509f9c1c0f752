#!/usr/bin/env bash
# Installs a built package on a clean Debian 12 system (a debootstrap chroot, kept as a tarball
# in ~/.cache/pelmiran-package-check so later runs skip the download of the base system), then
# checks what a user would see: the installed pelmiran refuses the test options and carries no
# test hook's name, starts under Xvfb with its icon on the window (_NET_WM_ICON), the sign-in
# scheme opens its desktop entry, and removing the package leaves none of its files behind.
# Runs as root (or through sudo). Usage: scripts/lib/package-install-check.sh dist/pelmiran_*.deb
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
deb="$(realpath "${1:?usage: package-install-check.sh PACKAGE.deb}")"
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

# The mirror the machine already uses; never a host named here.
mirror=""
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
  mirror=$(awk '/^URIs:/{u=$2} /^Suites:/{for(i=2;i<=NF;i++) if($i=="bookworm"){print u; exit}}' \
    /etc/apt/sources.list.d/debian.sources)
fi
if [ -z "$mirror" ]; then
  mirror=$(grep -hE '^deb[[:space:]]+[^[:space:]]+[[:space:]]+bookworm[[:space:]]' /etc/apt/sources.list \
    /etc/apt/sources.list.d/*.list 2>/dev/null | awk '{print $2}' | head -n1 || true)
fi
[ -n "$mirror" ] || { echo "package-install-check: no bookworm mirror in the apt sources" >&2; exit 1; }

cache="${XDG_CACHE_HOME:-$HOME/.cache}/pelmiran-package-check"
tarball="$cache/bookworm-base.tar.gz"
mkdir -p "$cache"
if [ ! -f "$tarball" ]; then
  echo "package-install-check: making the base system tarball (once)"
  $SUDO debootstrap --variant=minbase --make-tarball="$tarball.part" bookworm "$cache/work" "$mirror" >/dev/null
  mv "$tarball.part" "$tarball"
  $SUDO rm -rf "$cache/work"
fi

chroot_dir="$(mktemp -d /tmp/pelmiran-package-check.XXXXXX)"
cleanup() {
  for m in dev/pts dev proc; do $SUDO umount -l "$chroot_dir/$m" 2>/dev/null || true; done
  $SUDO rm -rf "$chroot_dir"
}
trap cleanup EXIT
echo "package-install-check: a clean bookworm in $chroot_dir"
$SUDO debootstrap --variant=minbase --unpack-tarball="$tarball" bookworm "$chroot_dir" "$mirror" >/dev/null
$SUDO mount -t proc proc "$chroot_dir/proc"
$SUDO mount --bind /dev "$chroot_dir/dev"
$SUDO mount --bind /dev/pts "$chroot_dir/dev/pts"
# SQLCipher 4 comes from bookworm-backports, as on a user's machine (README, "Install").
echo "deb $mirror bookworm-backports main" | $SUDO tee "$chroot_dir/etc/apt/sources.list.d/backports.list" >/dev/null
$SUDO cp "$deb" "$chroot_dir/tmp/"
$SUDO cp "$ROOT/scripts/lib/check-shipped-binary.sh" "$ROOT/scripts/lib/window-icon-check.sh" \
  "$ROOT/native/src/fs_util/crash_points.h" "$chroot_dir/tmp/"
name="$(basename "$deb")"
# What the package registers, as config/app.json names it.
read -r app_id scheme wm_class < <(python3 -c '
import json, sys
app = json.load(open(sys.argv[1]))
print(app["identifier"], app["plugins"]["deepLink"]["schemes"][0], app["productName"])
' "$ROOT/config/app.json")

$SUDO chroot "$chroot_dir" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  DEBIAN_FRONTEND=noninteractive PKG="/tmp/$name" APP_ID="$app_id" SCHEME="$scheme" \
  WM_CLASS="$wm_class" bash -euo pipefail -c '
  apt-get update -qq
  # What the check itself uses: a display, xprop and xwininfo, xdg-mime, strings and a session
  # bus; and desktop-file-utils, whose trigger writes the MIME cache that registers the scheme
  # (a desktop has it; a minimal system does not).
  apt-get install -y -qq --no-install-recommends xvfb xauth x11-utils xdg-utils binutils dbus \
    dbus-x11 procps desktop-file-utils >/dev/null
  dpkg -l pelmiran >/dev/null 2>&1 && { echo "pelmiran is installed already"; exit 1; }
  echo "package-install-check: apt install $PKG"
  apt-get install -y -qq --no-install-recommends "$PKG" libsqlcipher1/bookworm-backports >/dev/null
  dpkg-query -L pelmiran | while read -r f; do [ -d "$f" ] || echo "$f"; done > /tmp/files
  bash /tmp/check-shipped-binary.sh /usr/bin/pelmiran /tmp/crash_points.h

  export HOME=/tmp/home XDG_RUNTIME_DIR=/tmp/home/run
  mkdir -p "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
  handler="$(xdg-mime query default "x-scheme-handler/$SCHEME")"
  [ "$handler" = "$APP_ID.desktop" ] || { echo "the scheme $SCHEME opens \"$handler\""; exit 1; }
  echo "package-install-check: the sign-in scheme opens $handler"

  dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" \
    bash /tmp/window-icon-check.sh "$WM_CLASS" pelmiran

  apt-get remove -y -qq pelmiran >/dev/null
  left=0
  while read -r f; do
    if [ -e "$f" ]; then echo "left behind: $f"; left=1; fi
  done < /tmp/files
  [ "$left" -eq 0 ] && echo "package-install-check: apt remove left no file of the package"
  exit "$left"
'
