#!/usr/bin/env bash
# Runs every test: the Release build, then the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, the Windows build's under
# Wine, the package checks, the fuzzing and the quick benchmarks. Installs
# what it needs. One line per stage; a stage's output only when it fails; the
# last line counts what passed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

stage_log=$(mktemp "${TMPDIR:-/tmp}/vendix-test-log-XXXXXX")
trap 'rm -f "$stage_log"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# A failed stage shows all but the lines of the tests that passed, so that a
# failing test's own output is there whole.
stage_shows() { grep -vE '^ *(Start +[0-9]+: |[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed )' "$1" | tail -n 2000; }

# What ctest's summary in the stage's log says: "N KIND tests passed".
passed() {
    local total skipped
    total=$(sed -n 's/.* tests passed, 0 tests failed out of \([0-9]*\)$/\1/p' "$stage_log" | tail -n 1)
    skipped=$(grep -cE '^[[:space:]]*[0-9]+ - .* \(Skipped\)$' "$stage_log" || true)
    echo "$((total - skipped)) $1 tests$([ "$skipped" -eq 0 ] || echo " ($skipped skipped)")"
}

stage "Packages: installing those this machine lacks, if any (apt-get)" \
    ensure_packages "${VENDIX_PACKAGES[@]}" "${VENDIX_WINDOWS_PACKAGES[@]}" "${VENDIX_PACKAGE_TOOLS[@]}"
results=()
for preset in default asan; do
    kind=$([ $preset = default ] && echo Release || echo sanitizer)
    stage "Building the $kind build ($(build_jobs) jobs)" build_preset "$preset"
    stage "Running its tests ($(test_jobs) at once)" run_tests "$preset"
    results+=("$(passed "$kind")")
done
stage "Cross-building for Windows and running its tests under Wine" scripts/test-windows.sh
results+=("$(passed "Windows")")
stage "Checking the Debian package and the Windows zip" scripts/check-packages.sh
stage "Fuzzing each harness for 30 s" scripts/fuzz.sh 30
stage "Running the benchmarks once on small data" bench/run.sh --quick
echo "All passed: ${results[0]}, ${results[1]}, ${results[2]}; the package checks, the fuzzing and the quick benchmarks."
