#!/usr/bin/env bash
# Runs every test: the Release build, then the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer. Installs what it needs.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

ensure_packages "${VENDIX_PACKAGES[@]}"
for preset in default asan; do
    echo "== $preset"
    build_preset "$preset"
    ctest --preset "$preset"
done
echo "== windows"
scripts/test-windows.sh
echo "== packages"
scripts/check-packages.sh
echo "== fuzz"
scripts/fuzz.sh 30
echo "== benchmarks, quick"
bench/run.sh --quick >/dev/null
