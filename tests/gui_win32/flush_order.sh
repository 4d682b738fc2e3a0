#!/bin/bash
# The order of one install's flushes and moves, from strace -f of a fresh
# Wine server and the vendix.exe it serves (the server makes the flushes):
# each file's temporary is flushed before it is moved over its destination,
# the files are moved in list order, and the record comes last.
# Usage: flush_order.sh WINE VENDIX_EXE, with WINEPREFIX set. Exit 77: skipped.
set -u
wine=$1 vendix=$2

work=$(mktemp -d /tmp/vendix-order-XXXXXX)
w() { echo "Z:${1//\//\\}"; }
# The way back the install kept goes too: the Wine prefix outlives the run.
cleanup() {
    WINEPREFIX=$work/prefix "$wine" "$vendix" --forget "$(w "$work/target")" >/dev/null 2>&1
    WINEPREFIX=$work/prefix wineserver -k 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
if ! strace -f -qq -o /dev/null true 2>"$work/strace.err"; then
    echo "skipped: strace cannot trace here: $(cat "$work/strace.err")"
    exit 77
fi
# A prefix of its own, so that its server is started for this run alone;
# the large parts are shared with the tests' prefix.
mkdir "$work/prefix"
for entry in "$WINEPREFIX"/* "$WINEPREFIX"/.update-timestamp; do
    case ${entry##*/} in
        drive_c | dosdevices) ln -s "$entry" "$work/prefix/" ;;
        *) cp -a "$entry" "$work/prefix/" ;;
    esac
done

mkdir -p "$work/profiles/basic/sub" "$work/target/sub"
printf '=Basic\n+a.txt\n+sub\\b.txt\n+c.txt\n*d.txt\n' >"$work/profiles/basic/config"
for name in a.txt sub/b.txt c.txt d.txt; do printf 'new %s' "$name" >"$work/profiles/basic/$name"; done
printf 'old' >"$work/target/a.txt"
printf 'old' >"$work/target/sub/b.txt"

WINEPREFIX=$work/prefix strace -f -qq -y -o "$work/trace" \
    -e trace=fsync,fdatasync,rename,renameat,renameat2,link,linkat \
    "$wine" "$vendix" "$(w "$work/profiles")" "$(w "$work/target")" "$(w "$work/record.ini")" /packg=basic
status=$?

fail=0
[ "$status" -eq 0 ] || { echo "vendix.exe ended with $status"; fail=1; }
last_move=0
for name in a.txt b.txt c.txt d.txt record.ini; do
    pattern="\.vendix-${name//./\\.}\.[0-9]+\.tmp"
    flush=$(grep -nE "(fsync|fdatasync)\([0-9]+<[^>]*/$pattern>" "$work/trace" | head -n 1 | cut -d: -f1)
    move=$(grep -nE "(rename|renameat2?|link|linkat)\(.*/$pattern\"" "$work/trace" | head -n 1 | cut -d: -f1)
    if [ -z "$flush" ] || [ -z "$move" ]; then
        echo "$name: no flush (${flush:-none}) or no move (${move:-none}) of its temporary"
        fail=1
        continue
    fi
    if [ "$flush" -ge "$move" ]; then
        echo "$name: moved (line $move) before it was flushed (line $flush)"
        fail=1
    fi
    if [ "$move" -le "$last_move" ]; then
        echo "$name: moved (line $move) before the file listed before it (line $last_move)"
        fail=1
    fi
    last_move=$move
done
if [ "$fail" -ne 0 ]; then
    echo "the trace's lines of temporaries:"
    grep -E '\.vendix-' "$work/trace"
fi
exit $fail
