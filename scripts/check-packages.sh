#!/usr/bin/env bash
# Builds both packages and checks them as users get them: the desktop entry
# and metainfo validate, lintian finds no error, the Debian package's
# dependencies resolve and its vendix, unpacked into a scratch directory,
# installs the examples unattended, and so does the zip's vendix.exe under
# Wine. Nothing is installed on this machine: its package database never
# holds vendix.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

scripts/package.sh >/dev/null
deb=$(ls build/packages/vendix_*_amd64.deb)
zip=$(ls build/packages/vendix-*-win64.zip)

desktop-file-validate packaging/linux/vendix.desktop
appstreamcli validate --no-net --pedantic packaging/linux/io.github.vendix.metainfo.xml >/dev/null
lintian --fail-on error "$deb" 2>&1 | grep -v 'running with root privileges' || true
lintian --fail-on error "$deb" >/dev/null 2>&1

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vendix-packages-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# apt-get's simulation resolves what installing it would take, and changes nothing.
apt-get install --simulate --no-install-recommends "./$deb" >"$scratch/simulate.log" 2>&1 ||
    { cat "$scratch/simulate.log"; echo "the Debian package's dependencies do not resolve here"; exit 1; }
grep -qE '^Inst vendix |^vendix is already the newest version' "$scratch/simulate.log" ||
    { cat "$scratch/simulate.log"; echo "apt-get would not install the Debian package"; exit 1; }
dpkg-deb -x "$deb" "$scratch/deb-root"
for file in usr/bin/vendix usr/share/man/man1/vendix.1.gz usr/share/applications/vendix.desktop; do
    [ -f "$scratch/deb-root/$file" ] || { echo "the Debian package has no /$file"; exit 1; }
done
mkdir "$scratch/deb-target"
status=0
QT_QPA_PLATFORM=offscreen "$scratch/deb-root/usr/bin/vendix" examples/profiles "$scratch/deb-target" \
    "$scratch/deb.ini" /packg=basic 2>/dev/null || status=$?
[ "$status" -eq 0 ] || { echo "the packaged vendix exited with $status"; exit 1; }
[ -f "$scratch/deb-target/settings.ini" ] && grep -q '^NAME=Basic setup' "$scratch/deb.ini"
echo "the Debian package's dependencies resolve, and its vendix, unpacked, installs the examples"

prepare_wine
unzip -q "$zip" -d "$scratch/zip"
mkdir "$scratch/exe-target"
status=0
# Even an unattended run creates its (never shown) dialog: Wine needs a display.
xvfb-run -a "$WINE64" "$scratch/zip/vendix.exe" "Z:$PWD/examples/profiles" "Z:$scratch/exe-target" "Z:$scratch/exe.ini" \
    /packg=basic 2>/dev/null || status=$?
wineserver -w
[ "$status" -eq 0 ] || { echo "the zip's vendix.exe exited with $status"; exit 1; }
[ -f "$scratch/exe-target/settings.ini" ] && grep -q '^NAME=Basic setup' "$scratch/exe.ini"
echo "the zip's vendix.exe installs the examples under Wine"
