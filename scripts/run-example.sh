#!/usr/bin/env bash
# Builds vendix and runs it on the bundled profiles with a scratch target
# directory. With a display it opens the dialog; without one it installs the
# "basic" profile unattended and shows what it did.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

ensure_packages "${VENDIX_PACKAGES[@]}"
build_preset default

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vendix-example-XXXXXX")
target=$scratch/target
record=$scratch/package.ini
mkdir "$target"
printf 'old log\n' > "$target/obsolete.log"
printf '[user]\nname=kept\n' > "$target/user.ini"
echo "Target directory: $target"

vendix=build/release/bin/vendix
status=0
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    "$vendix" examples/profiles "$target" "$record" || status=$?
else
    echo "No display: installing the profile \"basic\" unattended."
    QT_QPA_PLATFORM=offscreen "$vendix" examples/profiles "$target" "$record" /packg=basic || status=$?
fi

echo "Exit status: $status"
echo "Files in the target directory:"
(cd "$target" && find . -type f | sort | sed 's/^\.\//  /')
if [ -f "$record" ]; then
    echo "Package record:"
    # The record holds the bytes of the config file: show Windows-1250 text readably.
    if iconv -f UTF-8 -t UTF-8 "$record" >/dev/null 2>&1; then shown=$(cat "$record")
    else shown=$(iconv -f WINDOWS-1250 -t UTF-8 "$record"); fi
    printf '%s\n' "$shown" | sed 's/\r$//; s/^/  /'
fi
