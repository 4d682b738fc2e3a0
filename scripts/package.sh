#!/usr/bin/env bash
# Builds both packages into build/packages: the Debian package
# (vendix_VERSION_amd64.deb) and the Windows zip (vendix-VERSION-win64.zip).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

ensure_packages "${VENDIX_PACKAGES[@]}" "${VENDIX_PACKAGE_TOOLS[@]}" "${VENDIX_WINDOWS_PACKAGES[@]}"
build_preset default
(cd build/release && cpack -G DEB)
build_preset windows
(cd build/windows && cpack -G ZIP)
ls -l build/packages
