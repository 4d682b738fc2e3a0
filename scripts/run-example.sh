#!/usr/bin/env bash
# Builds vendix and runs it on the bundled profiles with a scratch target
# directory. With a display it opens the dialog; without one it installs the
# "basic" profile unattended and shows what it did. The scratch directory goes
# at the end; with --keep it stays.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

keep=0
[ "${1:-}" = --keep ] && keep=1

# One line per stage; a stage's own output only when it fails.
stage_log=$(mktemp "${TMPDIR:-/tmp}/vendix-example-log-XXXXXX")
trap 'rm -f "$stage_log"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
stage "Packages: installing those the build needs and this machine lacks, if any (apt-get)" \
    ensure_packages "${VENDIX_BUILD_PACKAGES[@]}"
stage "Building vendix (build/release)" \
    sh -c 'cmake --preset default && cmake --build --preset default --target vendix --parallel "$1"' sh "$(build_jobs)"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vendix-example-XXXXXX")
if [ $keep = 0 ]; then trap 'rm -rf "$scratch" "$stage_log"' EXIT; fi
target=$scratch/target
record=$scratch/package.ini
mkdir "$target"
printf 'old log\n' > "$target/obsolete.log"
printf '[user]\nname=kept\n' > "$target/user.ini"
if [ $keep = 1 ]; then echo "Target directory: $target (kept)"
else echo "Target directory: $target (removed at the end; scripts/run-example.sh --keep keeps it)"; fi

vendix=build/release/bin/vendix
status=0
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "A display: opening the profile dialog."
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
