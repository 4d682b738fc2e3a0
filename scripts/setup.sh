# Sourced by the other scripts: installs the Debian packages a fresh Debian 12
# machine lacks, then configures and builds one preset.

# What configuring and building the Release preset needs (its tests and
# benchmarks are configured too).
VENDIX_BUILD_PACKAGES=(cmake ninja-build g++ qt6-base-dev qt6-qpa-plugins qt6-translations-l10n libgtest-dev
    fonts-dejavu-core libbenchmark-dev)
# And what the tests, the fuzzing and the benchmarks run.
VENDIX_PACKAGES=("${VENDIX_BUILD_PACKAGES[@]}" hyperfine time strace clang-14 libclang-rt-14-dev ansible-core rsync xfsprogs btrfs-progs linux-perf
    pylint pycodestyle yamllint python3-voluptuous python3-venv)
VENDIX_WINDOWS_PACKAGES=(cmake ninja-build g++ googletest g++-mingw-w64-x86-64-posix wine wine64 xvfb xauth)
VENDIX_PACKAGE_TOOLS=(dpkg-dev lintian desktop-file-utils appstream unzip)
# scripts/screenshots.sh: a virtual display, a window manager, keys, pictures.
VENDIX_SCREENSHOT_PACKAGES=(xvfb xauth openbox xdotool imagemagick)

ensure_packages() {
    local missing=()
    local package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$package")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update
    # Without apt-utils, debconf says it delays the packages' configuration: no fault.
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive DEBCONF_NOWARNINGS=yes \
        apt-get install -y --no-install-recommends "${missing[@]}"
}

# Wine in a private prefix beside the Windows build; made once, up front, so
# that tests started side by side do not each create it.
prepare_wine() {
    export WINEPREFIX="$PWD/build/windows/wineprefix"
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml="
    WINE64=$(command -v wine64 || echo /usr/lib/wine/wine64)
    # Debian's 64-bit-only Wine reports the missing 32-bit part; the prefix is fine.
    "$WINE64" wineboot -i >/dev/null 2>&1 || true
    wineserver -w
}

# Every processor, unless CMAKE_BUILD_PARALLEL_LEVEL or CTEST_PARALLEL_LEVEL says how many.
build_jobs() { echo "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"; }
# test_jobs [MOST]: no more than MOST where given.
test_jobs() {
    local jobs=${CTEST_PARALLEL_LEVEL:-$(nproc)}
    if [ -n "${1:-}" ] && [ "$jobs" -gt "$1" ]; then jobs=$1; fi
    echo "$jobs"
}

build_preset() {
    local preset=$1
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" --parallel "$(build_jobs)"
}

# ctest for one preset, as many tests at once as test_jobs says; more
# arguments go to ctest.
run_tests() {
    local preset=$1
    shift
    ctest --preset "$preset" --parallel "$(test_jobs)" "$@"
}

# stage TEXT COMMAND...: one line saying what runs; the command's output goes
# to $stage_log and is shown only when it fails: by stage_shows where the
# caller defines it (the output's lines that matter), else its last 40 lines.
stage_log=${stage_log:-}
stage() {
    local what=$1
    shift
    [ -n "$stage_log" ] || stage_log=$(mktemp "${TMPDIR:-/tmp}/vendix-stage-XXXXXX")
    echo "$what"
    if ! "$@" >"$stage_log" 2>&1; then
        echo "failed: $what; its output:" >&2
        if declare -F stage_shows >/dev/null; then stage_shows "$stage_log" >&2; else tail -n 40 "$stage_log" >&2; fi
        exit 1
    fi
}
