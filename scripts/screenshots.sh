#!/usr/bin/env bash
# Makes the README's pictures of the real program on a virtual X display with
# a window manager: the profile dialog, the question with a UTF-8 name and the
# error box, into docs/pictures. With --all it also shows the way in from the
# desktop (the choosers of `vendix --choose`, the status line, the closing
# box, and the undo action's chooser, question and closing box) in build/screenshots, to look at after a change. VENDIX names a built
# program to take instead of building the default preset.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = --inside ]; then
    shift
    all=$1 scratch=$2 pictures=$3 shots=$4 vendix=$5
    export LANG=C.UTF-8 LC_ALL=C.UTF-8 XDG_CONFIG_HOME=$scratch/config QT_QPA_PLATFORM=xcb
    openbox >/dev/null 2>&1 &
    sleep 1

    # The id of the active window once it is a new one named $1.
    await() {
        local name=$1 previous=${2:-} id
        for _ in $(seq 100); do
            id=$(xdotool getactivewindow 2>/dev/null || true)
            if [ -n "$id" ] && [ "$id" != "$previous" ] && [ "$(xdotool getwindowname "$id" 2>/dev/null)" = "$name" ]; then
                sleep 0.5  # painted
                echo "$id"
                return 0
            fi
            sleep 0.1
        done
        echo "no window named $name appeared" >&2
        return 1
    }
    # The window with its frame, as a user sees it.
    picture() { import -frame -window "$1" "$2"; }
    screen() { import -window root "$shots/$1"; }

    "$vendix" "$scratch/profiles" "$scratch/target" &
    run=$!
    dialog=$(await vendix)
    xdotool key Tab Tab Down Down Down Down  # to the UTF-8 name
    sleep 0.3
    picture "$dialog" "$pictures/profile-dialog.png"
    xdotool key Return
    question=$(await vendix "$dialog")
    picture "$question" "$pictures/question.png"
    xdotool key Escape
    sleep 0.3
    xdotool windowactivate --sync "$dialog"
    xdotool key Up Up Up Return  # "Broken setup", whose file is missing
    question=$(await vendix "$dialog")
    xdotool key Return
    error=$(await vendix "$question")
    picture "$error" "$pictures/error-box.png"
    xdotool key Return
    sleep 0.5
    if [ "$all" = yes ]; then screen status-line.png; fi  # the failing file stays shown
    xdotool windowactivate --sync "$dialog"
    xdotool key Escape
    wait "$run" || true  # Storno: exit status 2

    [ "$all" = yes ] || exit 0
    "$vendix" --choose &
    run=$!
    root=$(await "Choose the profiles root")
    screen choose-root.png
    xdotool type --delay 20 "$scratch/profiles"
    xdotool key Return
    target=$(await "Choose the target directory" "$root")
    xdotool type --delay 20 "$scratch/target"
    screen choose-target.png
    xdotool key Return
    ask=$(await vendix "$target")
    screen record-question.png
    xdotool key n
    dialog=$(await vendix "$ask")
    xdotool key Return
    question=$(await vendix "$dialog")
    xdotool key Return
    done=$(await vendix "$question")
    screen closing-box.png
    xdotool key Return
    wait "$run"

    # The desktop's second action takes that install back.
    "$vendix" --choose-undo &
    run=$!
    chooser=$(await "Choose the folder to put back")
    screen choose-undo.png
    xdotool key Return  # the folder offered: the last target
    ask=$(await vendix "$chooser")
    screen undo-question.png
    xdotool key Return
    done=$(await vendix "$ask")
    screen undo-done.png
    xdotool key Return
    wait "$run"
    exit 0
fi

source scripts/setup.sh
ensure_packages "${VENDIX_PACKAGES[@]}" "${VENDIX_SCREENSHOT_PACKAGES[@]}"
vendix=${VENDIX:-}
if [ -z "$vendix" ]; then
    build_preset default >/dev/null
    vendix=$PWD/build/release/bin/vendix
fi

all=no
[ "${1:-}" = --all ] && all=yes
pictures=$PWD/docs/pictures
shots=${VENDIX_SHOTS:-$PWD/build/screenshots}
mkdir -p "$pictures" "$shots"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vendix-screenshots-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cp -r examples/profiles "$scratch/profiles"
mkdir -p "$scratch/profiles/utf8" "$scratch/profiles/broken" "$scratch/target"
printf '=Hlavn\303\255 profil\r\n+settings.ini\r\n' >"$scratch/profiles/utf8/config"
printf '[main]\r\n' >"$scratch/profiles/utf8/settings.ini"
printf '=Broken setup\r\n+missing.ini\r\n' >"$scratch/profiles/broken/config"

xvfb-run -a -s '-screen 0 1024x768x24' "$0" --inside "$all" "$scratch" "$pictures" "$shots" "$vendix"
ls -l "$pictures"/*.png
[ "$all" = yes ] && ls -l "$shots"/*.png
exit 0
