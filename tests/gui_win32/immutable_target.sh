#!/bin/bash
# vendix.exe under Wine into a target folder that refuses new entries (made
# immutable from the Linux side) while its files may still be written: each
# file and the record are written in place, as the system's copy writes them,
# a new file is passed over in the add pass, and nothing else appears there;
# an undo then gives the old bytes back in place.
# Usage: immutable_target.sh WINE VENDIX_EXE. Exit 77: skipped.
set -u
wine=$1 vendix=$2

work=$(mktemp -d /tmp/vendix-immutable-XXXXXX)
w() { echo "Z:${1//\//\\}"; }
# The way back the install kept goes too: the Wine prefix outlives the run.
cleanup() {
    chattr -i "$work/target" 2>/dev/null
    "$wine" "$vendix" --forget "$(w "$work/target")" >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/profiles/basic" "$work/target"
printf '=Basic\n+settings.ini\n*user.ini\n*new.ini\n' >"$work/profiles/basic/config"
printf 'new settings' >"$work/profiles/basic/settings.ini"
printf 'profile user' >"$work/profiles/basic/user.ini"
printf 'profile new' >"$work/profiles/basic/new.ini"
printf 'old' >"$work/target/settings.ini"
printf 'own user' >"$work/target/user.ini"
printf 'old record' >"$work/target/record.ini"

if ! chattr +i "$work/target" 2>"$work/chattr.err"; then
    echo "skipped: cannot make a folder immutable here (root on a file system with the flag): $(cat "$work/chattr.err")"
    exit 77
fi
if touch "$work/target/probe" 2>/dev/null; then
    rm -f "$work/target/probe"
    echo "skipped: an immutable folder still takes new entries here"
    exit 77
fi

"$wine" "$vendix" "$(w "$work/profiles")" "$(w "$work/target")" "$(w "$work/target/record.ini")" /packg=basic
status=$?
fail=0
check() {
    if [ "$(cat "$work/target/$1")" != "$2" ]; then
        echo "$1 holds '$(cat "$work/target/$1")', not '$2'"
        fail=1
    fi
}
[ "$status" -eq 0 ] || { echo "vendix.exe ended with $status"; fail=1; }
check settings.ini "new settings"
check user.ini "own user"
check record.ini "$(printf '[PACKAGE]\r\nNAME=Basic\r\nDIR=%s\\basic\r' "$(w "$work/profiles")")"
entries=$(ls -A "$work/target" | tr '\n' ' ')
if [ "$entries" != "record.ini settings.ini user.ini " ]; then
    echo "the target holds: $entries"
    fail=1
fi
# Written in place, the old files were kept as copies: the undo gives them
# back in place too, the folder still refusing new entries.
"$wine" "$vendix" --undo "$(w "$work/target")" >/dev/null || { echo "the undo ended with $?"; fail=1; }
check settings.ini old
check record.ini "old record"
chattr -i "$work/target"
exit $fail
