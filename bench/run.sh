#!/usr/bin/env bash
# Runs every benchmark side by side with what a user would run instead and
# writes bench/RESULTS.md. With --quick each benchmark runs once on small data,
# to prove it still works; its figures mean nothing and go to the work dir only.
#
# VENDIX_BENCH_WORK: scratch directory (default: a new one under /tmp, removed after).
# VENDIX_BENCH_FUZZ_SECONDS: how long each fuzz harness runs in full mode (600; 0 leaves it out).
# VENDIX_BENCH_BUILD: a Release build directory to measure as it is (default:
# build/release, built first).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

quick=0
[ "${1:-}" = --quick ] && quick=1

ensure_packages "${VENDIX_PACKAGES[@]}"
if [ -n "${VENDIX_BENCH_BUILD:-}" ]; then
    bin=$(cd "$VENDIX_BENCH_BUILD" && pwd)/bin
else
    build_preset default >/dev/null
    bin=$PWD/build/release/bin
fi
work=${VENDIX_BENCH_WORK:-}
own_work=0
if [ -z "$work" ]; then
    work=$(mktemp -d /tmp/vendix-bench-XXXXXX)
    own_work=1
fi

# The file systems users have, each fresh for its column in an image file in
# the scratch directory, on a loop device that does direct I/O (so that the
# host's page cache does not hold its blocks twice), mounted on $work/NAME.
loop_img='' loop_dev='' loop_mnt='' loop_skip=''
# loop_attach NAME OPTIONS MKFS...: false with the reason in loop_skip.
loop_attach() {
    local name=$1 options=$2
    shift 2
    local err=$work/loop.err
    loop_skip=''
    if ! command -v "$1" >/dev/null; then
        loop_skip="skipped: no $1 here"
        return 1
    fi
    loop_img=$work/$name.img
    if ! { truncate -s "${loop_mib}M" "$loop_img" && "$@" "$loop_img"; } >"$err" 2>&1 ||
        ! loop_dev=$(losetup --direct-io=on --find --show "$loop_img" 2>"$err") ||
        ! { mkdir -p "$work/$name" && mount ${options:+-o "$options"} "$loop_dev" "$work/$name"; } 2>"$err"; then
        loop_skip="skipped: loop devices cannot be used here ($(tail -n 1 "$err" | tr '|' '/'))"
        loop_detach
        return 1
    fi
    loop_mnt=$work/$name
}
loop_detach() {
    if [ -n "$loop_mnt" ]; then
        umount "$loop_mnt" 2>/dev/null || umount -l "$loop_mnt" || true
        loop_mnt=
    fi
    if [ -n "$loop_dev" ]; then
        losetup -d "$loop_dev" || true
        loop_dev=
    fi
    if [ -n "$loop_img" ]; then
        rm -f "$loop_img"
        loop_img=
    fi
}
# The loop device goes on any exit, before the scratch directory that holds
# its mount point and image.
cleanup() {
    loop_detach
    if [ $own_work = 1 ]; then rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
mkdir -p "$work/xdg"
chmod 700 "$work/xdg"
# Every install keeps its way back, as users' do, on the scratch file system.
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work/xdg LC_ALL=C.UTF-8 XDG_STATE_HOME=$work/state

if [ $quick = 1 ]; then
    catalogue_sizes=100,1000 catalogue_reps=1 runs=2 warmup=0
    many=200 big_mib=8 loop_mib=512 memory_profiles=100 over_runs=2 over_pause=0 wide_dirs=30 wide_beside=1000 scale=2000 rounds=2
    results=$work/RESULTS.md
else
    catalogue_sizes=1000,10000,100000 catalogue_reps=15 runs=15 warmup=2
    many=10000 big_mib=512 loop_mib=8192 memory_profiles=10000 over_runs=7 over_pause=31 wide_dirs=1900 wide_beside=10000 scale=1000000 rounds=10
    results=$PWD/bench/RESULTS.md
fi

# The median column of a hyperfine CSV export, one line per command.
medians() { awk -F, 'NR > 1 { print $4 }' "$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v r="$1" -v g="$2" 'BEGIN { if (r <= g) print "met"; else printf "missed by %.0f%%\n", (r / g - 1) * 100 }'; }

# make_files DIR COUNT TAG [BYTES PER_DIR DIR_DIGITS FILE_DIGITS]: `count`
# files of exactly BYTES (4 KiB), PER_DIR (100) to a directory dNN, named
# fNNNNN.dat, each naming itself after `tag`.
make_files() {
    local dir=$1 count=$2 tag=$3 bytes=${4:-4096} per=${5:-100} dd=${6:-2} fd=${7:-5}
    awk -v dir="$dir" -v n="$count" -v tag="$tag" -v bytes="$bytes" -v per="$per" -v dd="$dd" -v fd="$fd" 'BEGIN {
        pad = sprintf("%" bytes "s", ""); gsub(/ /, "x", pad)
        for (i = 0; i < n; i++) {
            d = sprintf("%s/d%0" dd "d", dir, int(i / per))
            if (i % per == 0) system("mkdir -p \"" d "\"")
            f = sprintf("%s/f%0" fd "d.dat", d, i)
            printf "%s %06d %s\n", tag, i, substr(pad, 1, bytes - length(tag) - 9) > f
            close(f)
        }
    }'
}
# files_config NAME COUNT [PER_DIR DIR_DIGITS FILE_DIGITS]: the config that copies make_files' files.
files_config() {
    awk -v name="$1" -v n="$2" -v per="${3:-100}" -v dd="${4:-2}" -v fd="${5:-5}" \
        'BEGIN { print "=" name; for (i = 0; i < n; i++) printf "+d%0" dd "d\\f%0" fd "d.dat\n", int(i / per), i }'
}

# `count` profiles pNNNNN, each with a name line and `entries` delete lines.
make_catalogue() {
    local root=$1 count=$2 entries=$3
    mkdir -p "$root"
    awk -v root="$root" -v n="$count" 'BEGIN { for (i = 0; i < n; i++) printf "%s/p%05d\n", root, i }' | xargs mkdir -p
    awk -v root="$root" -v n="$count" -v m="$entries" 'BEGIN {
        for (i = 0; i < n; i++) {
            f = sprintf("%s/p%05d/config", root, i)
            printf "=Memory profile %05d\n", i > f
            for (j = 0; j < m; j++) printf "-plugins\\removed\\entry_%03d.dll\n", j > f
            close(f)
        }
    }'
}

cores=$(nproc)
{
    echo "# Benchmarks"
    echo
    echo "One run of \`bench/run.sh\` on $(date -u +%Y-%m-%d), $cores cores ($(uname -m), Linux $(uname -r)),"
    echo "$(awk -F: '/model name/ { print $2; exit }' /proc/cpuinfo | sed 's/^ *//'), scratch files on $(df -T "$work" | awk 'NR == 2 { print $2 }')."
    echo "Each ratio is vendix over the alternative, medians of many runs taken in the same run; below 1 vendix is faster."
    echo "Whole processes are timed with hyperfine, memory with /usr/bin/time -v; the offscreen Qt platform is what an unattended run uses."
    echo "Each cell is vendix's figure against the alternative's, then the ratio and whether it meets the goal."
    echo "The copy engine's figures are measured on every file system users have, side by side in the same run:"
    echo "**here** on this machine's file system: into an empty target, the last run's target moved aside first; over an existing copy, runs ${over_pause} s apart (and one right after the other); the large file replaced run after run;"
    echo "**here, deleted just before** on this machine's file system with each target deleted just before each run, in the prepare of both commands;"
    echo "and on a fresh **ext4**, **ext4 without its journal** (also mounted with \`discard\`), **XFS** and **Btrfs**, each made for the run with its tool's defaults in an image file of ${loop_mib} MiB on a loop device, the profiles, the targets and the way back all on it, each target deleted and the file system's journal written out just before each run."
    echo "A dash: the row is not measured there; an empty cell: skipped (see Reproduce)."
    echo
    echo "| figure | alternative | goal | here | here, deleted just before | ext4 | ext4, no journal | ext4, no journal, discard | XFS | Btrfs |"
    echo "|---|---|---|---|---|---|---|---|---|---|"
} >"$work/results.head"
: >"$work/results.notes"
# row FIGURE ALTERNATIVE GOAL CELL [CELL...]: the columns after the last cell given get dashes.
row() {
    local line="| $1 | $2 | $3 | $4 |" i
    shift 4
    for ((i = 1; i <= 6; i++)); do
        if [ $# -ge $i ]; then line+=" ${!i} |"; else line+=" — |"; fi
    done
    echo "$line" >>"$work/results.rows"
}
# The columns of every file system but this machine's, in the table's order.
file_systems=(ext4 ext4-nj ext4-nj-discard xfs btrfs)
# fs_cells FIGURE N GOAL: engine_cell for "here, deleted just before" and each of them.
fs_cells() {
    local col cells=("$(engine_cell "deleted.$1" "$2" "$3")")
    for col in "${file_systems[@]}"; do cells+=("$(engine_cell "$col.$1" "$2" "$3")"); done
    printf '%s\n' "${cells[@]}"
}
# figure_cell VENDIX ALTERNATIVE RATIO GOAL
figure_cell() { echo "$1 vs $2: $3, $(verdict "$3" "$4")"; }
# engine_cell COLUMN.FIGURE N GOAL: vendix's median against the Nth command's; empty where skipped.
declare -A med
engine_cell() {
    [ -n "${med[$1]:-}" ] || return 0
    local a b
    read -r a _ <<<"${med[$1]}"
    b=$(awk -v n="$2" '{ print $n }' <<<"${med[$1]}")
    figure_cell "$(printf %.3f "$a") s" "$(printf %.3f "$b") s" "$(ratio "$a" "$b")" "$3"
}
: >"$work/results.rows"

echo "== catalogue"
export VENDIX_BENCH_DIR=$work
VENDIX_BENCH_SIZES=$catalogue_sizes "$bin/vendix_catalogue_bench" --benchmark_repetitions=$catalogue_reps --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_format=csv --benchmark_min_time=0.2 \
    >"$work/catalogue.csv" 2>/dev/null
# Rows "LoadProfiles/N_median",iterations,real_time,...; in quick mode there is no median row.
catalogue_time() {
    awk -F, -v name="$1" '{ gsub(/"/, "", $1) } $1 == name "_median" || ($1 == name && !seen[name]++) { print $3; exit }' \
        "$work/catalogue.csv"
}
ten=$(cut -d, -f2 <<<"$catalogue_sizes")
load=$(catalogue_time "LoadProfiles/$ten")
plain=$(catalogue_time "ListAndGetline/$ten")
row "catalogue, $ten profiles of 20 lines" "list + std::getline" 1.25 \
    "$(figure_cell "$(printf %.1f "$load") ms" "$(printf %.1f "$plain") ms" "$(ratio "$load" "$plain")" 1.25)"
IFS=, read -ra counts <<<"$catalogue_sizes"
for ((i = 1; i < ${#counts[@]}; i++)); do
    before=$(catalogue_time "LoadProfiles/${counts[i - 1]}")
    now=$(catalogue_time "LoadProfiles/${counts[i]}")
    row "catalogue growth, ${counts[i - 1]} → ${counts[i]} profiles" "the catalogue of ${counts[i - 1]}" 12 \
        "$(figure_cell "$(printf %.1f "$now") ms" "$(printf %.1f "$before") ms" "$(ratio "$now" "$before")" 12)"
done
echo "- catalogue: \`VENDIX_BENCH_DIR=DIR VENDIX_BENCH_SIZES=$catalogue_sizes build/release/bin/vendix_catalogue_bench --benchmark_repetitions=$catalogue_reps --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true\` (Google Benchmark; real time)" >>"$work/results.notes"

hyper() { hyperfine --style none --warmup "$warmup" "$@" >/dev/null; }
# paired CSV PREPARE COMMAND...: rounds of one run of each command, each after
# PREPARE, the order reversed every other round; the first $warmup rounds are
# not counted. hyperfine makes all the runs of one command before the next,
# so the later command would meet only what its own runs left behind and the
# earlier one what came before the row as well. CSV: a median per command in
# the fourth column, as in hyperfine's export.
paired() {
    local csv=$1 prep=$2 i k c
    shift 2
    local cmds=("$@") n=$#
    : >"$csv.runs"
    for ((i = 0; i < warmup + runs; i++)); do
        for ((k = 0; k < n; k++)); do
            c=$((i % 2 ? n - 1 - k : k))
            hyperfine --style none --runs 1 --prepare "$prep" --export-csv "$csv.one" "${cmds[c]}" >/dev/null
            if [ "$i" -ge "$warmup" ]; then echo "$c $(medians "$csv.one")" >>"$csv.runs"; fi
        done
    done
    {
        echo "command,mean,stddev,median"
        for ((c = 0; c < n; c++)); do
            awk -v c="$c" '$1 == c { print $2 }' "$csv.runs" | sort -g |
                awk -v c="$c" '{ t[NR] = $1 } END { printf "%d,,,%s\n", c, NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2 }'
        done
    } >"$csv"
}

echo "== many small files"
# Whole processes; a copy "the usual way" flushes with sync as vendix flushes
# with its own, so that both have the files on the disk when they end.
m=$work/many
make_files "$m/root/many" "$many" new
# One modification time for every source, so that files of other bytes can
# be given the same time as the profile's (the rows over files already in place).
find "$m/root/many" -type f -name '*.dat' -exec touch -r "$m/root/many/d00/f00000.dat" {} +
files_config "Many files" "$many" >"$m/root/many/config"
make_files "$m/over" "$many" old
cp -r "$m/over" "$m/cp-over"
cp -r "$m/over" "$m/old"  # what the columns that rebuild the target start from
# The last run's target is moved aside, not deleted: ext4 without a journal
# (as here) passes over every inode freed in the last 30 seconds when it
# allocates one, under a lock that parallel creators then queue for, so a
# target deleted just before each run measures that scan rather than the copy.
# The same figures with the target deleted just before are reported beside.
mkdir -p "$m/aside"
# Its way back is forgotten first: the first install into a directory made
# again under the path drops the old one's, which is no copy's work.
empty="if [ -d $m/empty ]; then $bin/vendix --forget $m/empty >/dev/null 2>&1; mv $m/empty $m/aside/\$(date +%s%N); fi; mkdir $m/empty && sync"
many_vendix="$bin/vendix $m/root $m/empty /packg=many"
many_cp="cp -r $m/root/many/. $m/empty"
many_cp_sync="sh -c 'cp -r $m/root/many/. $m/empty && sync'"
paired "$work/many.csv" "$empty" "$many_vendix" "$many_cp_sync" "$many_cp"
cmp -s "$m/root/many/d00/f00000.dat" "$m/empty/d00/f00000.dat" || { echo "the many-files copy did not happen" >&2; exit 1; }
med[here.empty]=$(medians "$work/many.csv" | paste -sd' ')
echo "- each copy-engine row, in every column: $runs rounds after $warmup not counted; in each round every command once, each after the prepare, in the order given (reversed every other round), each run \`hyperfine --runs 1 --prepare PREPARE COMMAND\`" >>"$work/results.notes"
echo "- many small files: prepare \`$empty\`; commands \`$many_vendix\`, \`$many_cp_sync\`, \`$many_cp\`" >>"$work/results.notes"

one_vendix="taskset -c 0 $many_vendix"
one_cp_sync="taskset -c 0 $many_cp_sync"
paired "$work/one-core.csv" "$empty" "$one_vendix" "$one_cp_sync"
med[here.one]=$(medians "$work/one-core.csv" | paste -sd' ')
echo "- one core: the same prepare; commands \`$one_vendix\`, \`$one_cp_sync\`" >>"$work/results.notes"

over_vendix="$bin/vendix $m/root $m/over /packg=many"
over_cp="cp -r $m/root/many/. $m/cp-over"
# A replace gives each file a new inode and frees the old one. Runs half a
# minute apart, as a person switching setups would make them: on ext4 without
# a journal, the run after another allocates past the 10,000 inodes the one
# before freed (see above). The runs one after the other are reported beside.
# Each run finds every file other than the profile's (another time), so
# that each is replaced rather than left alone as already in place.
over_old="find $m/over -type f -exec touch -m -d @1000000000 {} +"
over_space="$over_old && sleep $over_pause"
runs=$over_runs warmup=1 paired "$work/over.csv" "$over_space" "$over_vendix" "$over_cp"
cmp -s "$m/root/many/d00/f00000.dat" "$m/over/d00/f00000.dat" || { echo "the many-files install did not happen" >&2; exit 1; }
med[here.over]=$(medians "$work/over.csv" | paste -sd' ')
echo "- over an existing copy: $over_runs rounds after 1 not counted; prepare \`$over_space\`; commands \`$over_vendix\`, \`$over_cp\`" >>"$work/results.notes"
paired "$work/over-now.csv" "$over_old" "$over_vendix" "$over_cp"
med[here.over-now]=$(medians "$work/over-now.csv" | paste -sd' ')
echo "- the same one run after the other: the same commands, prepare \`$over_old\`" >>"$work/results.notes"

echo "== the way back"
# The install over an existing copy above, keeping its way back (the state
# directory on the target's file system, as every row here keeps it), against
# the same install keeping nothing, and keeping it on another file system
# (/dev/shm); and the undo of that install. Each prepare forgets what was
# kept, so that every install keeps all of its 10,000 files anew, and makes a
# second target installed over just before, for the undo to take back.
wb=$work/wayback
mkdir -p "$wb"
other_state=/dev/shm/vendix-bench-state-$$
if mkdir -p "$other_state" 2>/dev/null && [ "$(stat -c %d /dev/shm)" != "$(stat -c %d "$work")" ]; then
    other_cmd="env XDG_STATE_HOME=$other_state $over_vendix"
else
    other_cmd=''
fi
undo_vendix="$bin/vendix --undo $wb/undo"
keep_prep="$over_old && { $bin/vendix --forget $m/over; $bin/vendix --forget $wb/undo; rm -rf $other_state/vendix $wb/undo; } >/dev/null 2>&1; cp -r $m/old $wb/undo && $bin/vendix $m/root $wb/undo /packg=many && sync && sleep $over_pause"
keep_off="env VENDIX_WAY_BACK=off $over_vendix"
runs=$over_runs warmup=1 paired "$work/wayback.csv" "$keep_prep" "$over_vendix" "$keep_off" "$undo_vendix" ${other_cmd:+"$other_cmd"}
# Each command ran after its own prepare: the target is taken back once more unless the undo ran last.
"$bin/vendix" --undo "$wb/undo" >/dev/null 2>&1 || true
cmp -s "$m/old/d00/f00000.dat" "$wb/undo/d00/f00000.dat" || { echo "the undo did not give the old files back" >&2; exit 1; }
med[wayback]=$(medians "$work/wayback.csv" | paste -sd' ')
rm -rf "$other_state"
read -r keep_on keep_none undo_time keep_other <<<"${med[wayback]}"
row "$many files of 4 KiB replaced over an existing copy, keeping the way back (runs ${over_pause} s apart)" "the same install keeping nothing" 1.15 \
    "$(figure_cell "$(printf %.3f "$keep_on") s" "$(printf %.3f "$keep_none") s" "$(ratio "$keep_on" "$keep_none")" 1.15)"
if [ -n "$other_cmd" ]; then
    row "the same, the way back kept on another file system (tmpfs)" "the same install keeping nothing" — \
        "$(printf '%.3f s vs %.3f s: %s' "$keep_other" "$keep_none" "$(ratio "$keep_other" "$keep_none")")"
fi
row "the undo of that install" "the install, keeping its way back" 1.0 \
    "$(figure_cell "$(printf %.3f "$undo_time") s" "$(printf %.3f "$keep_on") s" "$(ratio "$undo_time" "$keep_on")" 1.0)"
row "the same undo" "the install keeping nothing" — \
    "$(printf '%.3f s vs %.3f s: %s' "$undo_time" "$keep_none" "$(ratio "$undo_time" "$keep_none")")"
echo "- the way back: $over_runs rounds after 1 not counted; prepare \`$keep_prep\`; commands \`$over_vendix\`, \`$keep_off\`, \`$undo_vendix\`${other_cmd:+, \`$other_cmd\`}; every other row keeps its way back too, in SCRATCH/state" >>"$work/results.notes"

echo "== already in place"
# Installing what a target already holds: vendix looks at each file and
# compares its bytes; rsync -a judges by size and time alone; cp -r writes
# every file again. Each command has a target of its own, already identical,
# and the page cache is warm for all of them (no prepare).
a=$work/same
mkdir -p "$a/vendix"
$bin/vendix "$m/root" "$a/vendix" /packg=many
rsync -a "$m/root/many/" "$a/rsync/"
cp -r "$m/root/many/." "$a/cp"
same_vendix="$bin/vendix $m/root $a/vendix /packg=many"
same_rsync="rsync -a $m/root/many/ $a/rsync/"
same_cp="cp -r $m/root/many/. $a/cp"
paired "$work/same.csv" true "$same_vendix" "$same_rsync" "$same_cp"
med[same.many]=$(medians "$work/same.csv" | paste -sd' ')
echo "- over an identical copy: prepare \`true\`; commands \`$same_vendix\`, \`$same_rsync\`, \`$same_cp\`" >>"$work/results.notes"
# Every file of the same size and time as the profile's, but other bytes: the
# bytes are read before each file is copied. Beside it the same install over
# files of another time, which are ruled out before any byte is read: the
# copy as it was before files were compared.
make_files "$a/other-bytes" "$many" old
find "$a/other-bytes" -type f -exec touch -r "$m/root/many/d00/f00000.dat" {} +
mkdir -p "$a/aside"
# One prepare makes both targets, so that the two installs run in the same
# rounds, and which it makes first changes from one prepare to the next: an
# install over the tree made first was slower by 2-4 % either way (by hand,
# 15 rounds of each order), so each command meets each order as often.
aside="for t in $a/bytes $a/time; do if [ -d \$t ]; then mv \$t $a/aside/\$(date +%s%N); fi; done"
other_prep="$aside && if [ -e $a/time-first ]; then rm $a/time-first && cp -r $a/other-bytes $a/time && cp -a $a/other-bytes $a/bytes; else touch $a/time-first && cp -a $a/other-bytes $a/bytes && cp -r $a/other-bytes $a/time; fi && sync"
other_bytes="$bin/vendix $m/root $a/bytes /packg=many"
other_time="$bin/vendix $m/root $a/time /packg=many"
paired "$work/other.csv" "$other_prep" "$other_bytes" "$other_time"
# Each prepare makes both targets anew: only the last command's still holds its install.
last=$([ $(((warmup + runs - 1) % 2)) = 0 ] && echo "$a/time" || echo "$a/bytes")
cmp -s "$m/root/many/d00/f00000.dat" "$last/d00/f00000.dat" || { echo "the other-bytes install did not happen" >&2; exit 1; }
med[same.other]=$(medians "$work/other.csv" | paste -sd' ')
echo "- over files of the same size and time with other bytes: prepare \`$other_prep\`; commands \`$other_bytes\` (\`cp -a\` kept the time) and \`$other_time\` (\`cp -r\` gave another time); the source files all have one modification time, and so have those of \`$a/other-bytes\`" >>"$work/results.notes"

echo "== one large file"
l=$work/large
mkdir -p "$l/root/big" "$l/target" "$l/cp-target" "$l/old"
head -c "$((big_mib << 20))" /dev/urandom >"$l/root/big/big.bin"
printf '=Big file\n+big.bin\n' >"$l/root/big/config"
head -c "$((big_mib << 20))" /dev/zero >"$l/target/big.bin"
cp "$l/target/big.bin" "$l/cp-target/big.bin"
cp "$l/target/big.bin" "$l/old/big.bin"
big_vendix="$bin/vendix $l/root $l/target /packg=big"
big_cp_sync="sh -c 'cp $l/root/big/big.bin $l/cp-target/big.bin && sync'"
# The target found with another time each run, so that the file is replaced
# rather than left alone as already in place. What the run before kept is
# forgotten, so that each run keeps the old file as a first switch does.
big_touch="touch -m -d @1000000000 $l/target/big.bin"
big_old="{ $bin/vendix --forget $l/target >/dev/null 2>&1 || true; } && $big_touch && sync"
paired "$work/large.csv" "$big_old" "$big_vendix" "$big_cp_sync"
cmp -s "$l/root/big/big.bin" "$l/target/big.bin" || { echo "the large-file install did not happen" >&2; exit 1; }
med[here.large]=$(medians "$work/large.csv" | paste -sd' ')
echo "- one large file: prepare \`$big_old\`; commands \`$big_vendix\`, \`$big_cp_sync\`" >>"$work/results.notes"
# And switching back to bytes kept before under the same path, size and time,
# which the way back compares byte for byte so as to keep them once.
paired "$work/large-again.csv" "$big_touch" "$big_vendix" "$big_cp_sync"
med[here.large-again]=$(medians "$work/large-again.csv" | paste -sd' ')
echo "- the same, its old bytes kept before: prepare \`$big_touch\`; the same commands" >>"$work/results.notes"
# Which system call moved the bytes: copy_file_range when the kernel takes it, read/write otherwise.
strace -f -qq -c -e trace=copy_file_range,read,write -o "$work/large.strace" $big_vendix >/dev/null 2>&1 || true
calls=$(awk '$NF == "copy_file_range" || $NF == "read" || $NF == "write" { printf "%s%s %s", sep, $NF, $4; sep = ", " }' "$work/large.strace")
echo "- the large copy's system calls (\`strace -f -c -e trace=copy_file_range,read,write\`, calls per kind, reads include Qt's start-up): $calls" >>"$work/results.notes"
resident() { awk -v b="$(fincore --bytes --noheadings --output RES "$1" 2>/dev/null || echo 0)" 'BEGIN { printf "%d", b / 1048576 }'; }
echo "- what is left of the large file in the page cache right after it is written (\`fincore\`): $(resident "$l/target/big.bin") MiB after vendix, $(resident "$l/cp-target/big.bin") MiB after \`cp\` and \`sync\`, of $big_mib MiB" >>"$work/results.notes"
# The large file over an identical one: compared, not written.
mkdir -p "$a/big-vendix" "$a/big-cp"
$bin/vendix "$l/root" "$a/big-vendix" /packg=big
cp "$l/root/big/big.bin" "$a/big-cp/big.bin"
same_big_vendix="$bin/vendix $l/root $a/big-vendix /packg=big"
same_big_cp="sh -c 'cp $l/root/big/big.bin $a/big-cp/big.bin && sync'"
paired "$work/same-large.csv" true "$same_big_vendix" "$same_big_cp"
med[same.large]=$(medians "$work/same-large.csv" | paste -sd' ')
echo "- one large file over an identical one: prepare \`true\`; commands \`$same_big_vendix\`, \`$same_big_cp\`" >>"$work/results.notes"

# The copy engine's figures again with every target deleted just before each
# run, in the prepare of both commands of a pair: sources in $2 (profiles
# many and big), the old tree and the old large file in $3 and $4, targets
# under $5; the medians go to med[$1.*].
deleted_column() {
    local col=$1 root=$2 old=$3 old_big=$4 t=$5/target settle=${6:-}
    # What was kept for the last run's target is forgotten with it (see above).
    local forget="{ $bin/vendix --forget $t >/dev/null 2>&1 || true; }"
    # The floor keeps its journal and the files it replaces beside the target, on its file system.
    local fstate=$5/floor-state
    local prep="$forget; rm -rf $t $fstate && mkdir $t $fstate && sync$settle"
    local vendix_many="$bin/vendix $root $t /packg=many" cp="cp -r $root/many/. $t"
    local cp_sync="sh -c 'cp -r $root/many/. $t && sync'"
    local floor_many="$bin/vendix_floor $root/many $t $fstate $root/many/config"
    paired "$work/$col-empty.csv" "$prep" "$vendix_many" "$cp_sync" "$cp" "$floor_many"
    cmp -s "$root/many/d00/f00000.dat" "$t/d00/f00000.dat" || { echo "the many-files copy did not happen ($col)" >&2; exit 1; }
    med[$col.empty]=$(medians "$work/$col-empty.csv" | paste -sd' ')
    paired "$work/$col-one.csv" "$prep" "taskset -c 0 $vendix_many" "taskset -c 0 $cp_sync" "taskset -c 0 $floor_many"
    med[$col.one]=$(medians "$work/$col-one.csv" | paste -sd' ')
    local prep_over="$forget; rm -rf $t $fstate && mkdir $fstate && cp -r $old $t && sync$settle"
    paired "$work/$col-over.csv" "$prep_over" "$vendix_many" "$cp" "$floor_many"
    cmp -s "$root/many/d00/f00000.dat" "$t/d00/f00000.dat" || { echo "the many-files install did not happen ($col)" >&2; exit 1; }
    med[$col.over]=$(medians "$work/$col-over.csv" | paste -sd' ')
    local prep_big="$forget; rm -rf $t $fstate && mkdir $t $fstate && cp $old_big $t/big.bin && sync$settle"
    local cp_big="sh -c 'cp $root/big/big.bin $t/big.bin && sync'"
    local floor_big="$bin/vendix_floor $root/big $t $fstate $root/big/config"
    paired "$work/$col-large.csv" "$prep_big" "$bin/vendix $root $t /packg=big" "$cp_big" "$floor_big"
    cmp -s "$root/big/big.bin" "$t/big.bin" || { echo "the large-file install did not happen ($col)" >&2; exit 1; }
    med[$col.large]=$(medians "$work/$col-large.csv" | paste -sd' ')
    # The target emptied and installed into again and again, as a user who
    # clears it before each switch: what recently freed inodes cost each.
    local again_vendix="sh -c 'for i in \$(seq $rounds); do rm -rf $t && mkdir $t && $bin/vendix $root $t /packg=many || exit 1; done'"
    local again_cp="sh -c 'for i in \$(seq $rounds); do rm -rf $t && mkdir $t && cp -r $root/many/. $t || exit 1; done'"
    # The floor's rounds too: where the flushed data must be freed again (a
    # discard for each file's blocks), cp's, never written, frees nothing.
    local again_floor="sh -c 'for i in \$(seq $rounds); do rm -rf $t $fstate && mkdir $t $fstate && $floor_many || exit 1; done'"
    runs=$over_runs warmup=1 paired "$work/$col-rounds.csv" "$prep" "$again_vendix" "$again_cp" "$again_floor"
    med[$col.rounds]=$(medians "$work/$col-rounds.csv" | paste -sd' ')
    # The undo of an install over an existing copy, against that install:
    # another target, installed over in the prepare, is taken back.
    local u=$5/undone
    local forget_both="{ $bin/vendix --forget $t; $bin/vendix --forget $u; } >/dev/null 2>&1"
    local prep_undo="$forget_both; rm -rf $t $u && cp -r $old $t && cp -r $old $u && $bin/vendix $root $u /packg=many && sync$settle"
    local undo="$bin/vendix --undo $u"
    paired "$work/$col-undo.csv" "$prep_undo" "$vendix_many" "$undo"
    cmp -s "$old/d00/f00000.dat" "$u/d00/f00000.dat" || "$bin/vendix" --undo "$u" >/dev/null 2>&1 || true
    cmp -s "$old/d00/f00000.dat" "$u/d00/f00000.dat" || { echo "the undo did not give the old files back ($col)" >&2; exit 1; }
    med[$col.undo]=$(medians "$work/$col-undo.csv" | paste -sd' ')
    # What is already in place, as the rows of this machine's file system measure it.
    local same=$5/same
    rm -rf "$same" && mkdir -p "$same/vendix" "$same/aside"
    $bin/vendix "$root" "$same/vendix" /packg=many
    rsync -a "$root/many/" "$same/rsync/"
    cp -r "$root/many/." "$same/cp"
    local same_vendix="$bin/vendix $root $same/vendix /packg=many" same_rsync="rsync -a $root/many/ $same/rsync/"
    local same_cp="cp -r $root/many/. $same/cp"
    paired "$work/$col-same.csv" true "$same_vendix" "$same_rsync" "$same_cp"
    med[$col.same]=$(medians "$work/$col-same.csv" | paste -sd' ')
    cp -a "$a/other-bytes" "$same/other-bytes"
    local other_prep="rm -rf $same/bytes $same/time && if [ -e $same/time-first ]; then rm $same/time-first && cp -r $same/other-bytes $same/time && cp -a $same/other-bytes $same/bytes; else touch $same/time-first && cp -a $same/other-bytes $same/bytes && cp -r $same/other-bytes $same/time; fi && sync$settle"
    paired "$work/$col-other.csv" "$other_prep" "$bin/vendix $root $same/bytes /packg=many" "$bin/vendix $root $same/time /packg=many"
    med[$col.other]=$(medians "$work/$col-other.csv" | paste -sd' ')
    mkdir -p "$same/big-vendix" "$same/big-cp" "$same/big-floor"
    $bin/vendix "$root" "$same/big-vendix" /packg=big
    cp "$root/big/big.bin" "$same/big-cp/big.bin"
    cp "$root/big/big.bin" "$same/big-floor/big.bin"
    local same_big_cp="sh -c 'cp $root/big/big.bin $same/big-cp/big.bin && sync'"
    # The floor compares nothing: it replaces the file, keeping the old one,
    # as cheaply as the guarantees let it (where blocks are shared, a clone).
    local same_big_floor="$bin/vendix_floor $root/big $same/big-floor $fstate $root/big/config"
    paired "$work/$col-same-large.csv" "rm -rf $fstate && mkdir $fstate" "$bin/vendix $root $same/big-vendix /packg=big" \
        "$same_big_cp" "$same_big_floor"
    med[$col.same-large]=$(medians "$work/$col-same-large.csv" | paste -sd' ')
    rm -rf "$same" "$u"
    {
        echo "  - into an empty target: prepare \`$prep\`; commands \`$vendix_many\`, \`$cp_sync\`, \`$cp\`, \`$floor_many\`"
        echo "  - on one core: the same with \`taskset -c 0\` before vendix, before \`sh -c\` and before the floor, without the plain \`cp -r\`"
        echo "  - over an existing copy: prepare \`$prep_over\`; commands \`$vendix_many\`, \`$cp\`, \`$floor_many\`"
        echo "  - one large file: prepare \`$prep_big\`; commands \`$bin/vendix $root $t /packg=big\`, \`$cp_big\`, \`$floor_big\`"
        echo "  - $rounds rounds into a target emptied each time: $over_runs rounds after 1 not counted; prepare \`$prep\`; commands \`$again_vendix\`, \`$again_cp\`, \`$again_floor\`"
        echo "  - the undo: prepare \`$prep_undo\`; commands \`$vendix_many\`, \`$undo\`"
        echo "  - already in place: over identical copies, prepare \`true\`, commands \`$same_vendix\`, \`$same_rsync\`, \`$same_cp\`; over other bytes of the same size and time, prepare \`$other_prep\`, commands \`$bin/vendix $root $same/bytes /packg=many\`, \`$bin/vendix $root $same/time /packg=many\`; the large file over an identical one, prepare \`rm -rf $fstate && mkdir $fstate\`, commands \`$bin/vendix $root $same/big-vendix /packg=big\`, \`$same_big_cp\`, \`$same_big_floor\`"
    } >>"$work/results.notes"
}

# Each file system in its own column: the name of its column, its label, its
# mount options, its mkfs. A freeze writes its journal out to its places, so
# that no run pays for what the runs before it left there (bench/notes.md:
# the journal's state); the way back is kept on it too, as a user's home on
# the same file system keeps it.
declare -A fs_label=([ext4]="ext4" [ext4-nj]="ext4 without its journal" [ext4-nj-discard]="ext4 without its journal, mounted -o discard" [xfs]="XFS" [btrfs]="Btrfs")
declare -A fs_options=([ext4-nj-discard]=discard)
declare -A fs_mkfs=([ext4]="mkfs.ext4 -q" [ext4-nj]="mkfs.ext4 -q -O ^has_journal" [ext4-nj-discard]="mkfs.ext4 -q -O ^has_journal" [xfs]="mkfs.xfs -q" [btrfs]="mkfs.btrfs -q")
for col in "${file_systems[@]}"; do
    echo "== the copy engine on ${fs_label[$col]}"
    # shellcheck disable=SC2086 # the mkfs command and its options are words
    if loop_attach "$col" "${fs_options[$col]:-}" ${fs_mkfs[$col]}; then
        j=$loop_mnt
        mkdir -p "$j/root" "$j/old"
        cp -r "$m/root/many" "$l/root/big" "$j/root/"
        cp -r "$m/old" "$j/old/many"
        cp "$l/old/big.bin" "$j/old/big.bin"
        echo "- ${fs_label[$col]}: a ${loop_mib} MiB image file (\`truncate\`, \`${fs_mkfs[$col]}\`), attached with \`losetup --direct-io=on --find --show\` and mounted on SCRATCH/$col with ${fs_options[$col]:-default options}; sources copied onto it; the way back kept on it too (\`XDG_STATE_HOME=SCRATCH/$col/state\`); targets deleted just before each run, and the journal written out to its places (\`fsfreeze -f\`, then \`-u\`):" >>"$work/results.notes"
        XDG_STATE_HOME=$j/state deleted_column "$col" "$j/root" "$j/old/many" "$j/old/big.bin" "$j" " && fsfreeze -f $j && fsfreeze -u $j"
        loop_detach
    else
        echo "$loop_skip"
        echo "- ${fs_label[$col]}: $loop_skip" >>"$work/results.notes"
    fi
done

echo "== the copy engine, targets deleted just before"
mkdir -p "$m/deleted/root"
cp -r "$m/root/many" "$l/root/big" "$m/deleted/root/"
echo "- this file system, targets deleted just before each run:" >>"$work/results.notes"
deleted_column deleted "$m/deleted/root" "$m/old" "$l/old/big.bin" "$m/deleted"

# engine_row FIGURE ALTERNATIVE GOAL HERE FIGURE N: a row of every column, the
# figure against its Nth command; HERE is this machine's key, or - for a dash.
engine_row() {
    local here=—
    [ "$4" = - ] || here=$(engine_cell "$4" "$6" "$3")
    mapfile -t cells < <(fs_cells "$5" "$6" "$3")
    row "$1" "$2" "$3" "$here" "${cells[@]}"
}
# Where a file system cannot meet a row against cp, its goal is 1.1 times
# the floor's figure there (bench/floor.cpp: the least that keeps the
# guarantees, with vendix's threads, list order and in-flight bound).
floor_alt="bench/floor.cpp, the least that keeps the guarantees"
engine_row "$many files of 4 KiB into an empty target, flushed" "cp -r, then sync" 0.5 here.empty empty 2
engine_row "the same against a copy that flushes nothing" "cp -r" 1.0 here.empty empty 3
engine_row "the same against its floor" "$floor_alt" 1.1 - empty 4
engine_row "the same on one core (taskset -c 0), flushed" "taskset -c 0 cp -r, then sync" 1.0 here.one one 2
engine_row "the same against its floor on one core" "taskset -c 0 $floor_alt" 1.1 - one 3
engine_row "$many files of 4 KiB replaced over an existing copy (here: runs ${over_pause} s apart)" "cp -r over the same tree" 0.8 here.over over 2
engine_row "the same against its floor" "$floor_alt" 1.1 - over 3
row "the same, one run right after the other" "cp -r over the same tree" 0.8 "$(engine_cell here.over-now 2 0.8)"
engine_row "one file of $big_mib MiB replaced, flushed" "cp over the old file, then sync" 1.0 here.large large 2
engine_row "the same against its floor" "$floor_alt" 1.1 - large 3
if [ -n "${med[here.large-again]:-}" ]; then
    read -r a b <<<"${med[here.large-again]}"
    row "the same, its old bytes kept before (compared, so as to keep them once)" "cp over the old file, then sync" — \
        "$(printf '%.3f s vs %.3f s: %s' "$a" "$b" "$(ratio "$a" "$b")")"
fi
engine_row "$rounds rounds of emptying the target and installing $many files of 4 KiB" "the same rounds with cp -r" 1.0 - rounds 2
engine_row "the same against its floor" "the same rounds with $floor_alt" 1.1 - rounds 3
# Its first command is the install, its second the undo: the undo's figure against the install's.
undo_cells() {
    local col key cells=()
    for col in deleted "${file_systems[@]}"; do
        key=$col.undo
        if [ -z "${med[$key]:-}" ]; then cells+=(""); continue; fi
        read -r i u <<<"${med[$key]}"
        cells+=("$(figure_cell "$(printf %.3f "$u") s" "$(printf %.3f "$i") s" "$(ratio "$u" "$i")" 1.0)")
    done
    printf '%s\n' "${cells[@]}"
}
mapfile -t cells < <(undo_cells)
row "the undo of $many files of 4 KiB installed over an existing copy" "that install, keeping its way back" 1.0 — "${cells[@]}"
engine_row "$many files of 4 KiB installed over an identical copy" "rsync -a over an identical tree" 1.0 same.many same 2
engine_row "the same" "cp -r over an identical tree" 0.25 same.many same 3
engine_row "$many files of 4 KiB over files of the same size and time, other bytes" "the same install over files of another time" 1.05 same.other other 2
engine_row "one file of $big_mib MiB over an identical one" "cp over it, then sync" 0.5 same.large same-large 2
engine_row "the same against its floor (replacing it)" "$floor_alt" 1.1 - same-large 3

echo "== start-up"
s=$work/startup
mkdir -p "$s/root/empty" "$s/target"
printf '=Empty\n' >"$s/root/empty/config"
start_vendix="$bin/vendix $s/root $s/target /packg=empty"
start_qt="$bin/vendix_min_dialog"
hyper -N --export-csv "$work/startup.csv" --runs "$((runs * 4))" "$start_vendix" "$start_qt"
read -r a b < <(medians "$work/startup.csv" | paste -sd' ')
row "start-up, profile with empty lists, unattended" "bench/min_dialog.cpp" 1.15 \
    "$(figure_cell "$(awk -v v="$a" 'BEGIN { printf "%.1f", v * 1000 }') ms" \
        "$(awk -v v="$b" 'BEGIN { printf "%.1f", v * 1000 }') ms" "$(ratio "$a" "$b")" 1.15)"
echo "- start-up: \`hyperfine -N --runs $((runs * 4)) '$start_vendix' '$start_qt'\`" >>"$work/results.notes"

# ---- vendix --check: the catalogue bench's root, against its in-process read ----
echo "== check"
check_root=$work/vendix-catalogue/$ten
check_cmd="$bin/vendix --check $check_root"
# Its + sources do not exist: every profile has findings, so the report's cost is in the figure.
hyper -N -i --runs "$runs" --output=null --export-csv "$work/check.csv" "$check_cmd"
check_ms=$(medians "$work/check.csv" | awk '{ printf "%.1f", $1 * 1000 }')
row "vendix --check, $ten profiles of 20 lines, whole process" "the catalogue read above" 1.2 \
    "$(figure_cell "$check_ms ms" "$(printf %.1f "$load") ms" "$(ratio "$check_ms" "$load")" 1.2)"
echo "- check: \`hyperfine -N -i --runs $runs --output=null '$check_cmd'\` on the catalogue bench's root" >>"$work/results.notes"
# ---- end of vendix --check ----

echo "== memory"
mem=$work/memory
make_catalogue "$mem/many" "$memory_profiles" 100
make_catalogue "$mem/one" 1 100
mkdir -p "$mem/target"
peak_kib() {
    local i
    for i in $(seq 5); do
        /usr/bin/time -v "$bin/vendix" "$1" "$mem/target" /packg=p00000 2>&1 >/dev/null |
            awk '/Maximum resident set size/ { print $NF }'
    done | sort -n | sed -n 3p
}
rss_many=$(peak_kib "$mem/many")
rss_one=$(peak_kib "$mem/one")
config_bytes=$(find "$mem/many" -name config -printf '%s\n' | awk '{ s += $1 } END { print s }')
multiple=$(awk -v a="$rss_many" -v b="$rss_one" -v c="$config_bytes" 'BEGIN { printf "%.2f", (a - b) * 1024 / c }')
row "peak RSS, $memory_profiles profiles of 100 entries, above one profile, per config byte" "the config files" 6 \
    "$(figure_cell "$((rss_many / 1024)) MiB (one profile: $((rss_one / 1024)) MiB)" \
        "$(awk -v c="$config_bytes" 'BEGIN { printf "%.1f", c / 1048576 }') MiB" "$multiple" 6)"
echo "- memory: \`/usr/bin/time -v build/release/bin/vendix ROOT TARGET /packg=p00000\`, median of 5 peaks, for a root of $memory_profiles profiles and one of 1" >>"$work/results.notes"

echo "== two files into a large target"
# Whether an install's cost grows with the files around the ones it touches:
# two small files replaced among many others, against the same two replaced
# where nothing else is. Both targets hold the two already, so that every run
# replaces them. Last of the timed rows, so that the large tree's inodes weigh
# on no other figure.
w=$work/wide
mkdir -p "$w/root/two/conf" "$w/large/conf" "$w/bare/conf"
printf '=Two files\n+conf\\settings.ini\n+conf\\state.ini\n' >"$w/root/two/config"
for f in settings.ini state.ini; do
    printf 'new %s\n' "$f" >"$w/root/two/conf/$f"
    printf 'old %s\n' "$f" | tee "$w/large/conf/$f" >"$w/bare/conf/$f"
done
# wide_dirs directories of 100 small files, and wide_beside more beside the two.
awk -v dir="$w/large" -v n="$wide_dirs" 'BEGIN { for (i = 0; i < n; i++) printf "%s/t%04d\n", dir, i }' | xargs mkdir -p
awk -v dir="$w/large" -v n="$wide_dirs" -v beside="$wide_beside" 'BEGIN {
    for (i = 0; i < n * 100; i++) {
        f = sprintf("%s/t%04d/o%06d.dat", dir, int(i / 100), i)
        print "other", i > f
        close(f)
    }
    for (i = 0; i < beside; i++) {
        f = sprintf("%s/conf/b%06d.dat", dir, i)
        print "beside", i > f
        close(f)
    }
}'
sync  # the tree's writing is not the first run's flush
others=$((wide_dirs * 100 + wide_beside))
wide_vendix="$bin/vendix $w/root $w/large /packg=two"
bare_vendix="$bin/vendix $w/root $w/bare /packg=two"
hyper -N --runs "$((runs * 4))" --export-csv "$work/wide.csv" "$wide_vendix" "$bare_vendix"
cmp -s "$w/root/two/conf/state.ini" "$w/large/conf/state.ini" || { echo "the install into the large target did not happen" >&2; exit 1; }
read -r a b < <(medians "$work/wide.csv" | paste -sd' ')
row "2 small files replaced in a target of $others other files, $wide_beside of them beside the two" \
    "the same into a target of only the two" 1.5 \
    "$(figure_cell "$(awk -v v="$a" 'BEGIN { printf "%.1f", v * 1000 }') ms" \
        "$(awk -v v="$b" 'BEGIN { printf "%.1f", v * 1000 }') ms" "$(ratio "$a" "$b")" 1.5)"
echo "- two files into a large target (what the files around the two cost an install that touches only them): \`hyperfine -N --runs $((runs * 4)) --warmup $warmup '$wide_vendix' '$bare_vendix'\`" >>"$work/results.notes"

rm -rf "$m/aside"  # the targets moved aside, once nothing is timed that creates files

echo "== under Wine"
# vendix.exe against Wine's own xcopy, both under Wine: what the Windows
# engine's shape costs there, not what it costs on Windows (see the notes).
wine_files=3000 wine_runs=10
wine_exe=${VENDIX_BENCH_WINDOWS_BUILD:-$PWD/build/windows}/bin/vendix.exe
wine_what="$wine_files files of 1 KiB"
if [ $quick = 1 ]; then
    wine_skip="skipped in the quick run"
elif [ ! -f "$wine_exe" ]; then
    wine_skip="skipped: no Windows build (cmake --preset windows && cmake --build --preset windows)"
elif ! command -v wine >/dev/null || ! command -v xvfb-run >/dev/null; then
    wine_skip="skipped: no Wine or no xvfb-run"
else
    wine_skip=
    prepare_wine
    mapfile -t wine_t < <(xvfb-run -a -s '-screen 0 1024x768x24' bench/wine-copy.sh "$wine_exe" "$work/wine" "$wine_files" "$wine_runs")
fi
if [ -n "$wine_skip" ]; then
    row "$wine_what into an empty target, under Wine" "Wine's xcopy" — "$wine_skip"
else
    # No goal: the figures and their ratio alone.
    wine_cell() { printf '%.2f s vs %.2f s: %s' "$1" "$2" "$(ratio "$1" "$2")"; }
    row "$wine_what into an empty target, under Wine, flushed" "Wine's xcopy, then sync" — \
        "$(wine_cell "${wine_t[0]}" "${wine_t[2]}")"
    row "the same against a copy that flushes nothing" "Wine's xcopy" — "$(wine_cell "${wine_t[0]}" "${wine_t[1]}")"
    row "$wine_what replaced over an existing copy, under Wine" "Wine's xcopy /y over the same tree" — \
        "$(wine_cell "${wine_t[3]}" "${wine_t[4]}")"
fi
echo "- under Wine (no goal: Wine is not Windows): \`bench/wine-copy.sh EXE SCRATCH/wine $wine_files $wine_runs\` under \`xvfb-run\`, one Wine server for every run; \`hyperfine --warmup 1 --runs $wine_runs\` of \`wine64 vendix.exe ROOT TARGET /packg=many\`, \`wine64 xcopy ROOT\\many\\f*.txt TARGET\\ /q /y\` and the same xcopy then \`sync\`; each into an emptied target, then each over a fresh copy of old files. They show what vendix's pool, its own writing and its flush of every file cost against Wine's single-threaded CopyFile, through Wine's server and its emulation of Windows' calls on this Linux file system; they do not show what either costs on Windows and NTFS, where the system's calls, a virus scanner and the file system's own costs differ. Under Wine a \`FlushFileBuffers\` is an \`fsync\` made by Wine's server, and creating a file costs far more than writing an existing one: xcopy overwrites each file in place, vendix makes a new file for each and moves it over the old one" >>"$work/results.notes"

echo "== a million files"
# One profile of $scale files of 1 KiB, 1,000 to a directory, into an empty
# target on this machine's file system, the last run's target moved aside
# (as "here" above): its time against cp -r, and its peak memory. Last of
# all, so that its trees weigh on no other figure.
sc=$work/scale
make_files "$sc/root/scale" "$scale" s 1024 1000 4 7
files_config Scale "$scale" 1000 4 7 >"$sc/root/scale/config"
mkdir -p "$sc/aside"
scale_empty="if [ -d $sc/empty ]; then $bin/vendix --forget $sc/empty >/dev/null 2>&1; mv $sc/empty $sc/aside/\$(date +%s%N); fi; mkdir $sc/empty && sync"
scale_vendix="$bin/vendix $sc/root $sc/empty /packg=scale"
scale_cp="cp -r $sc/root/scale/. $sc/empty"
# Three rounds: each keeps its tree aside (a million inodes apiece), and seven
# of each command filled this machine's table of 16.7 million inodes.
runs=3 warmup=0 paired "$work/scale.csv" "$scale_empty" "$scale_vendix" "$scale_cp"
cmp -s "$sc/root/scale/d0000/f0000000.dat" "$sc/empty/d0000/f0000000.dat" || { echo "the million-files install did not happen" >&2; exit 1; }
med[here.scale]=$(medians "$work/scale.csv" | paste -sd' ')
bash -c "$scale_empty"
scale_peak=$(/usr/bin/time -v $scale_vendix 2>&1 >/dev/null | awk '/Maximum resident set size/ { print $NF }')
row "$scale files of 1 KiB into an empty target" "cp -r" 0.45 "$(engine_cell here.scale 2 0.45)"
row "the same: peak resident size" "300 MiB" 1.0 \
    "$(figure_cell "$((scale_peak / 1024)) MiB" "300 MiB" "$(ratio "$scale_peak" $((300 * 1024)))" 1.0)"
echo "- a million files: 3 rounds; prepare \`$scale_empty\`; commands \`$scale_vendix\`, \`$scale_cp\`; the peak of one more install with \`/usr/bin/time -v\`" >>"$work/results.notes"
rm -rf "$sc"

if [ $quick = 0 ] && [ "${VENDIX_BENCH_FUZZ_SECONDS:-600}" != 0 ]; then
    echo "== fuzzing"
    scripts/fuzz.sh "${VENDIX_BENCH_FUZZ_SECONDS:-600}" "$work/fuzz.md"
fi

{
    cat "$work/results.head" "$work/results.rows"
    echo
    echo "## Reproduce"
    echo
    echo "\`bench/run.sh\` does all of it; the single commands, SCRATCH standing for the run's scratch directory:"
    echo
    cat "$work/results.notes"
    if [ -f "$work/fuzz.md" ]; then
        echo
        cat "$work/fuzz.md"
    fi
    if [ -f bench/notes.md ]; then
        echo
        cat bench/notes.md
    fi
} | sed -e "s|$bin/|build/release/bin/|g" -e "s|$PWD/||g" -e "s|$work|SCRATCH|g" >"$results"  # no machine paths in the results
rm -f "$work/results.head" "$work/results.rows" "$work/results.notes"
cat "$results"
