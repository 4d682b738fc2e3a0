#!/usr/bin/env bash
# vendix.exe against Wine's own xcopy on the same files, both under Wine, one
# Wine server for all runs: FILES files of 1 KiB into an empty target, and
# the same replaced over an existing copy. bench/run.sh calls it and writes
# the rows; alone, it prints the medians. Needs the Windows build.
#
# wine-copy.sh EXE WORK-DIR FILES RUNS: prints five medians in seconds, one
# per line: into an empty target vendix, xcopy, xcopy then sync; over an
# existing copy vendix, xcopy.
set -euo pipefail
exe=$1 work=$2 files=$3 runs=$4
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
mkdir -p "$work/root/many" "$work/target" "$work/old"
{
    echo "=Many"
    for i in $(seq 1 "$files"); do echo "+f$i.txt"; done
} >"$work/root/many/config"
for i in $(seq 1 "$files"); do
    head -c 1024 /dev/urandom >"$work/root/many/f$i.txt"
    echo old >"$work/old/f$i.txt"
done
w() { echo "Z:${1//\//\\}"; }
# One server for every run, so that no command pays for starting it.
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
vendix="$wine $exe '$(w "$work/root")' '$(w "$work/target")' /packg=many"
xcopy="$wine xcopy '$(w "$work/root/many")\\f*.txt' '$(w "$work/target")\\' /q /y"
fresh="rm -rf $work/target && mkdir $work/target && sync"
over="rm -rf $work/target && cp -r $work/old $work/target && sync"
hyperfine --style none --warmup 1 --runs "$runs" --export-csv "$work/empty.csv" --prepare "$fresh" \
    "$vendix" "$xcopy" "sh -c \"$xcopy && sync\"" >/dev/null
hyperfine --style none --warmup 1 --runs "$runs" --export-csv "$work/over.csv" --prepare "$over" \
    "$vendix" "$xcopy" >/dev/null
cmp -s "$work/root/many/f1.txt" "$work/target/f1.txt" || { echo "the copy under Wine did not happen" >&2; exit 1; }
for csv in "$work/empty.csv" "$work/over.csv"; do
    python3 -c 'import csv, sys; [print(r["median"]) for r in csv.DictReader(open(sys.argv[1]))]' "$csv"
done
