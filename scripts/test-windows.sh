#!/usr/bin/env bash
# Cross-builds vendix.exe and its tests for Windows and runs them under Wine,
# the dialog tests on a virtual X display. Installs what it needs.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

ensure_packages "${VENDIX_WINDOWS_PACKAGES[@]}"
build_preset windows
prepare_wine  # the same private prefix the test preset names
# The dialog tests share one virtual display and need its keyboard focus:
# with 15 at once a dialog found no focus (GetFocus() NULL); 4 is what they
# have passed with.
# A test that fails is run once more, its first output printed: one run
# in a fresh clone saw a test fail in 0.00 s with nothing said (Wine not
# started at all), and pass each time after.
xvfb-run -a -s '-screen 0 1024x768x24' ctest --preset windows --parallel "$(test_jobs 4)" \
    --output-on-failure --repeat until-pass:2
