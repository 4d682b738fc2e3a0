#!/usr/bin/env bash
# Builds vendix and runs it on the bundled profiles with a scratch target
# directory. With a display it opens the dialog; without one it installs the
# "basic" profile unattended and shows what it did.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

ensure_packages "${VENDIX_PACKAGES[@]}"
build_preset default

target=$(mktemp -d "${TMPDIR:-/tmp}/vendix-target-XXXXXX")
printf 'old log\n' > "$target/obsolete.log"
printf '[user]\nname=kept\n' > "$target/user.ini"
echo "Target directory: $target"

vendix=build/release/bin/vendix
status=0
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    "$vendix" examples/profiles "$target" "$target/package.ini" || status=$?
else
    echo "No display: installing the profile \"basic\" unattended."
    QT_QPA_PLATFORM=offscreen "$vendix" examples/profiles "$target" "$target/package.ini" /packg=basic || status=$?
fi

echo "Exit status: $status"
echo "Files in the target directory:"
(cd "$target" && find . -type f | sort | sed 's/^\.\//  /')
if [ -f "$target/package.ini" ]; then
    echo "Package record:"
    sed 's/\r$//; s/^/  /' "$target/package.ini"
fi
