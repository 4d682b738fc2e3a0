# Sourced by the other scripts: installs the Debian packages a fresh Debian 12
# machine lacks, then configures and builds one preset.

VENDIX_PACKAGES=(cmake ninja-build g++ qt6-base-dev qt6-qpa-plugins qt6-translations-l10n libgtest-dev fonts-dejavu-core
    libbenchmark-dev hyperfine time strace clang-14 libclang-rt-14-dev ansible-core rsync)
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
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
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

build_preset() {
    local preset=$1
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
}
