#!/usr/bin/env bash
# Builds both packages and checks them as users get them: the desktop entry
# and metainfo validate, lintian finds no error, the Debian package installs
# and its vendix installs the examples unattended, and so does the zip's
# vendix.exe under Wine.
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

# A vendix the machine already has from a package is not ours to replace.
if dpkg-query -W -f='${Status}' vendix 2>/dev/null | grep -q 'install ok installed'; then
    echo "skipped: the Debian package's install check (vendix is already installed here)"
else
    sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y "./$deb" >/dev/null
    mkdir "$scratch/deb-target"
    status=0
    QT_QPA_PLATFORM=offscreen /usr/bin/vendix examples/profiles "$scratch/deb-target" "$scratch/deb.ini" \
        /packg=basic 2>/dev/null || status=$?
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get remove -y vendix >/dev/null
    [ "$status" -eq 0 ] || { echo "the packaged vendix exited with $status"; exit 1; }
    [ -f "$scratch/deb-target/settings.ini" ] && grep -q '^NAME=Basic setup' "$scratch/deb.ini"
    echo "the Debian package installs and its vendix installs the examples"
fi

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
