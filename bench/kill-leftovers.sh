#!/usr/bin/env bash
# Kills a many-file install with SIGKILL at random moments and counts the
# temporary files (.vendix-*.tmp) each kill leaves in the target. After each
# kill every destination must be whole, its old or its new content (or still
# missing, where it was missing), and a temporary left under an unnamed-file
# system must be a complete copy; the same install run again must then leave
# no temporary and every destination new. Prints the figures and exits 1 when
# any check failed.
#
#   bench/kill-leftovers.sh [--kills N] [--files N] [--creates] [--named] [--seed N]
#
# --creates deletes the target's files before each killed run, so that every
#   copy is a create instead of a replace.
# --named runs vendix as on a file system without unnamed temporary files
#   (vfat, NFS), through the fault tests' stand-in library.
# VENDIX_BENCH_WORK: scratch directory (default: a new one under /tmp, removed after).
# VENDIX_BENCH_BUILD: a Release build directory to run (default: build/release, built first).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

kills=200 files=2000 creates=0 named=0 seed=$SRANDOM
while [ $# -gt 0 ]; do
    case $1 in
    --kills) kills=$2; shift ;;
    --files) files=$2; shift ;;
    --creates) creates=1 ;;
    --named) named=1 ;;
    --seed) seed=$2; shift ;;
    *) echo "usage: $0 [--kills N] [--files N] [--creates] [--named] [--seed N]" >&2; exit 2 ;;
    esac
    shift
done

if [ -n "${VENDIX_BENCH_BUILD:-}" ]; then
    build=$(cd "$VENDIX_BENCH_BUILD" && pwd)
else
    ensure_packages "${VENDIX_PACKAGES[@]}"
    build_preset default >/dev/null
    build=$PWD/build/release
fi
vendix=$build/bin/vendix
env_settings=(QT_QPA_PLATFORM=offscreen)
if [ $named = 1 ]; then
    library=$build/tests/libvendix_no_unnamed_files.so
    [ -f "$library" ] || { echo "$library is missing: build with the tests" >&2; exit 2; }
    env_settings+=("LD_PRELOAD=$library")
fi
work=${VENDIX_BENCH_WORK:-}
if [ -z "$work" ]; then
    work=$(mktemp -d /tmp/vendix-kills-XXXXXX)
    trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work/xdg"
chmod 700 "$work/xdg"
export XDG_RUNTIME_DIR=$work/xdg LC_ALL=C.UTF-8

# Two profiles a and b of the same `files` files of 4 KiB, 100 to a directory,
# each file's content naming its profile and number, so that a torn file shows.
root=$work/root target=$work/target
for p in a b; do
    mkdir -p "$root/$p"
    awk -v dir="$root/$p" -v n="$files" -v tag="$p" 'BEGIN {
        pad = sprintf("%4096s", ""); gsub(/ /, "x", pad)
        print "=Profile " tag > (dir "/config")
        for (i = 0; i < n; i++) {
            d = sprintf("%s/d%02d", dir, int(i / 100))
            if (i % 100 == 0) system("mkdir -p \"" d "\"")
            f = sprintf("d%02d/f%05d.dat", int(i / 100), i)
            printf "%s %06d %s\n", tag, i, substr(pad, 1, 4096 - 9 - length(tag)) > (dir "/" f)
            close(dir "/" f)
            printf "+d%02d\\f%05d.dat\n", int(i / 100), i > (dir "/config")
        }
    }'
    (cd "$root/$p" && md5sum d*/*.dat) >"$work/$p.sums"
done
mkdir -p "$target"

install() { env "${env_settings[@]}" "$vendix" "$root" "$target" "/packg=$1" >"$work/out.txt" 2>&1; }
delete_files() { find "$target" -mindepth 2 -type f -delete; }
temporaries() { find "$target" -name '.vendix-*.tmp' -printf '%P\n'; }

# The content of each destination: a, b, missing, or torn.
classify() {
    (cd "$target" && find . -mindepth 2 -name '*.dat' -printf '%P\0' | xargs -0r md5sum) |
        awk -v n="$files" '
            FILENAME == ARGV[1] { a[$2] = $1; next }
            FILENAME == ARGV[2] { b[$2] = $1; next }
            { seen++; if ($1 == a[$2]) na++; else if ($1 == b[$2]) nb++; else { torn++; print "torn " $2 > "/dev/stderr" } }
            END { printf "%d %d %d %d\n", na, nb, n - seen, torn }' "$work/a.sums" "$work/b.sums" -
}

# A temporary's name holds its destination's: .vendix-NAME.SLOT.tmp.
whole_temporary() {
    local path=$1 p=$2 dir name
    dir=$(dirname "$path")
    name=$(basename "$path")
    name=${name#.vendix-}
    name=${name%.*.tmp}
    cmp -s "$target/$path" "$root/$p/$dir/$name"
}

# How long a whole run takes here: the span the kill moments are spread over.
install a || { cat "$work/out.txt" >&2; exit 1; }
spans=()
for p in b a b; do
    [ $creates = 1 ] && delete_files
    begin=$(date +%s%N)
    install $p || { cat "$work/out.txt" >&2; exit 1; }
    spans+=($(($(date +%s%N) - begin)))
done
span_us=$(printf '%s\n' "${spans[@]}" | sort -n | sed -n 2p)
span_us=$((span_us / 1000))

RANDOM=$((seed & 32767))
current=b  # what the target holds
done_kills=0 finished=0 with_temporaries=0 most=0 total=0 partial=0 failures=0 remaining=0 torn_total=0 lost=0
new_sum=0
while [ $done_kills -lt "$kills" ]; do
    if [ $current = a ]; then p=b; else p=a; fi
    [ $creates = 1 ] && delete_files
    moment=$(((RANDOM << 15 | RANDOM) % span_us))
    # Waited for itself, not through timeout: only once vendix is reaped are
    # its files closed and its locks let go, as after any kill.
    env "${env_settings[@]}" "$vendix" "$root" "$target" "/packg=$p" >"$work/out.txt" 2>&1 &
    pid=$!
    sleep "$(printf '%d.%06d' $((moment / 1000000)) $((moment % 1000000)))"
    kill -KILL $pid 2>/dev/null || true
    status=0
    { wait $pid || status=$?; } 2>/dev/null  # the shell's report of the kill goes nowhere
    if [ $status = 0 ]; then
        finished=$((finished + 1))
        current=$p
        continue
    fi
    [ $status = 137 ] || { echo "the killed run ended with $status" >&2; cat "$work/out.txt" >&2; exit 1; }
    done_kills=$((done_kills + 1))

    mapfile -t left < <(temporaries)
    count=${#left[@]}
    total=$((total + count))
    [ "$count" -gt 0 ] && with_temporaries=$((with_temporaries + 1))
    [ "$count" -gt "$most" ] && most=$count
    if [ $named = 0 ]; then
        for t in "${left[@]}"; do
            whole_temporary "$t" "$p" || { echo "kill $done_kills: $t is not a whole copy" >&2; partial=$((partial + 1)); }
        done
    fi
    read -r na nb missing torn < <(classify)
    if [ $p = a ]; then new=$na old=$nb; else new=$nb old=$na; fi
    new_sum=$((new_sum + new))
    torn_total=$((torn_total + torn))
    # A replace never leaves a destination missing, nor a create its old content.
    if [ $creates = 0 ] && [ "$missing" -gt 0 ]; then
        echo "kill $done_kills: $missing destinations missing" >&2
        lost=$((lost + missing))
    fi
    if [ $creates = 1 ] && [ "$old" -gt 0 ]; then echo "kill $done_kills: $old destinations old" >&2; failures=$((failures + 1)); fi

    # The same install again removes what this one left and completes.
    install $p || { echo "kill $done_kills: the next install failed" >&2; cat "$work/out.txt" >&2; exit 1; }
    current=$p
    mapfile -t after < <(temporaries)
    if [ ${#after[@]} -gt 0 ]; then
        echo "kill $done_kills: the next install left ${after[*]}" >&2
        remaining=$((remaining + ${#after[@]}))
    fi
    read -r na nb missing torn < <(classify)
    if [ $p = a ]; then new=$na; else new=$nb; fi
    if [ "$new" != "$files" ]; then echo "kill $done_kills: after the next install only $new of $files are new" >&2; failures=$((failures + 1)); fi
done

kind=replaces
[ $creates = 1 ] && kind=creates
fs=unnamed
[ $named = 1 ] && fs=named
echo "$files files, every copy one of the $kind, $fs temporary files, seed $seed"
echo "kill moments spread over 0-$((span_us / 1000)) ms (a whole run's time here); $finished runs ended before their kill and were run again"
echo "kills: $done_kills"
echo "kills that left at least one temporary: $with_temporaries"
echo "most left by one kill: $most (all kills together: $total)"
echo "destinations already new at a kill, on average: $((new_sum / done_kills)) of $files"
[ $named = 0 ] && echo "temporaries that were not a whole copy: $partial"
echo "torn destinations: $torn_total; destinations a replace left missing: $lost"
echo "temporaries the next install left behind: $remaining"
[ $((partial + torn_total + lost + remaining + failures)) = 0 ]
