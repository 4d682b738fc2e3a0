#!/usr/bin/env bash
# Cross-builds vendix.exe and its tests for Windows and runs them under Wine,
# the dialog tests on a virtual X display. Installs what it needs.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

ensure_packages cmake ninja-build g++ googletest g++-mingw-w64-x86-64-posix wine wine64 xvfb xauth
build_preset windows

# The same private prefix the test preset names.
export WINEPREFIX="$PWD/build/windows/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
wine64=$(command -v wine64 || echo /usr/lib/wine/wine64)
# Made once, up front: tests started side by side must not each create it.
# Debian's 64-bit-only Wine reports the missing 32-bit part; the prefix is fine.
"$wine64" wineboot -i >/dev/null 2>&1 || true
wineserver -w
xvfb-run -a -s '-screen 0 1024x768x24' ctest --preset windows
