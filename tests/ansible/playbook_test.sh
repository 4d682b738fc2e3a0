#!/usr/bin/env bash
# The README's playbook, with the collection's module, run by ansible-playbook
# on a fleet of 20 hosts on this machine (the local connection, 10 forks),
# each with its own target and way back: the first run installs everywhere,
# the second changes nothing, --check --diff shows one host's edit and writes
# nothing, a host whose profile lost a file fails alone with vendix's message,
# and state=absent takes every target back, once.
# Usage: playbook_test.sh VENDIX PLAYBOOK EXAMPLES-ROOT README COLLECTIONS-PATH
set -euo pipefail
vendix=$1 playbook=$2 examples=$3 readme=$4 collections=$5
here=$(cd "$(dirname "$0")" && pwd)
# The README shows the playbook that is run here.
shown=$(sed -n '/^## On many machines/,/^## /p' "$readme" | sed -n '/^```yaml$/,/^```$/p' | sed '1d;$d')
[[ $shown == "$(cat "$playbook")" ]] || { echo "FAILED: the README's playbook is not $playbook"; exit 1; }
export PATH=/usr/bin:/bin
command -v ansible-playbook >/dev/null || { echo "skipped: ansible-playbook is not installed"; exit 77; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
hosts=$(seq -f 'h%02g' 1 20)
edited=h03 broken=h07
mkdir "$scratch/profiles" "$scratch/profiles-$broken"
cp -r "$examples/basic" "$scratch/profiles/"
cp -r "$examples/basic" "$scratch/profiles-$broken/"
{
    echo "[fleet]"
    for host in $hosts; do
        dir=$scratch/hosts/$host root=$scratch/profiles
        [[ $host == "$broken" ]] && root=$scratch/profiles-$broken
        mkdir -p "$dir/target" "$dir/state"
        # What each host had before vendix came.
        echo "old log of $host" >"$dir/target/obsolete.log"
        echo "settings of $host" >"$dir/target/settings.ini"
        echo "mine" >"$dir/target/notes.txt"
        # Each host has its own home, so its own way back.
        printf '#!/bin/sh\nXDG_STATE_HOME=%q exec %q "$@"\n' "$dir/state" "$vendix" >"$dir/vendix"
        chmod +x "$dir/vendix"
        echo "$host vendix_root=$root vendix_target=$dir/target vendix_record=$dir/target/package.ini" \
            "vendix_profile=basic vendix_executable=$dir/vendix"
    done
    echo "[fleet:vars]"
    printf "ansible_connection=local\nansible_python_interpreter=/usr/bin/python3\n"
} >"$scratch/inventory"
printf '[defaults]\nforks = 10\n' >"$scratch/ansible.cfg"
export ANSIBLE_CONFIG=$scratch/ansible.cfg ANSIBLE_COLLECTIONS_PATH=$collections ANSIBLE_NOCOLOR=1 \
    ANSIBLE_LOCAL_TEMP=$scratch/ansible-local ANSIBLE_REMOTE_TEMP=$scratch/ansible-remote \
    ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_CALLBACKS_ENABLED=tree ANSIBLE_CALLBACK_TREE_DIR=$scratch/results
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM

fail() { echo "FAILED: $*"; cat "$scratch/play.log"; exit 1; }
# play [ARGS...]: one run over the fleet; its exit status is left to the caller.
play() {
    rm -rf "$scratch/results"
    ansible-playbook -i "$scratch/inventory" "$playbook" "$@" >"$scratch/play.log" 2>&1
}
results() { python3 "$here/results.py" "$scratch/results" "$scratch/play.log" "$@"; }
# expect STATUS [HOST STATUS...]: every host has STATUS but those named.
expect() {
    local all=$1 host want
    shift
    declare -A other=()
    while (($#)); do other[$1]=$2; shift 2; done
    want=$(for host in $hosts; do echo "$host ${other[$host]:-$all}"; done)
    [[ $(results) == "$want" ]] || fail "expected every host $all, ${!other[*]} otherwise; got: $(results | tr '\n' ' ')"
}
# Every file and directory of every host, with its inode, size, time and mode.
snapshot() { (cd "$scratch/hosts" && find . -printf '%i %s %T@ %m %p\n' | sort -k5); }
# What a run that changes nothing leaves as it was: each target's entries, and
# the installs each way back keeps (a run may look into its directories).
settled() {
    (cd "$scratch/hosts" && find ./*/target -printf '%i %s %T@ %m %p\n' | sort -k5 &&
        find . -path '*/levels/*' | sort)
}
# What each target holds: names, bytes, bits and times, not inodes.
contents() {
    (cd "$scratch/hosts" && find . -path '*/target/*' -printf '%s %T@ %m %p\n' | sort -k4 &&
        find . -path '*/target/*' -type f -exec md5sum {} + | sort -k2)
}
now() { date +%s.%N; }
seconds_since() { awk -v from="$1" -v to="$(now)" 'BEGIN { printf "%.1f", to - from }'; }
original=$(contents)

start=$(now)
play || fail "the first run failed"
first=$(seconds_since "$start")
expect changed
for host in $hosts; do
    target=$scratch/hosts/$host/target
    cmp -s "$examples/basic/settings.ini" "$target/settings.ini" || fail "$host: settings.ini is not the profile's"
    [[ -f $target/readme.txt && -f $target/user.ini && ! -e $target/obsolete.log ]] || fail "$host: $(ls "$target")"
    grep -q '^NAME=Basic setup' "$target/package.ini" || fail "$host: no record"
done
installed=$(settled)

start=$(now)
play || fail "the second run failed"
second=$(seconds_since "$start")
expect ok
grep -Eq '^h01 +: ok=1 +changed=0 ' "$scratch/play.log" || fail "the recap should say changed=0"
[[ $(settled) == "$installed" ]] || fail "the second run changed: $(diff <(echo "$installed") <(settled))"
echo "20 hosts: first run ${first} s, second run ${second} s"

settings=$scratch/hosts/$edited/target/settings.ini
cp -p "$settings" "$scratch/settings.ini"
echo "changed by hand" >"$settings"
edited_snapshot=$(snapshot)
play --check --diff || fail "the check run failed"
expect ok $edited changed
step="replace $scratch/profiles/basic/settings.ini -> $settings"
grep -qxF "$step" <(results steps $edited) || fail "$edited's steps do not say '$step': $(results steps $edited)"
grep -qxF "$step" "$scratch/play.log" || fail "the diff does not show '$step'"
[[ $(snapshot) == "$edited_snapshot" ]] || fail "the check run wrote: $(diff <(echo "$edited_snapshot") <(snapshot))"
# Back as vendix left it (bytes and time), so that the way back can take it.
cp -p "$scratch/settings.ini" "$settings"

# The broken host's install creates one file, then meets the missing one.
echo "extra" >"$scratch/profiles-$broken/basic/extra.txt"
printf '+extra.txt\n+missing.txt\n' >>"$scratch/profiles-$broken/basic/config"
! play || fail "the run with a missing source should fail"
expect ok $broken failed,changed
[[ $(results msg $broken) == *"missing.txt"*"No such file or directory"* ]] ||
    fail "$broken's message is not vendix's: $(results msg $broken)"
[[ -f $scratch/hosts/$broken/target/extra.txt ]] || fail "$broken: the file before the failure did not arrive"

play -e vendix_state=absent || fail "the absent run failed"
expect changed
[[ $(contents) == "$original" ]] || fail "the targets are not as they were: $(diff <(echo "$original") <(contents))"
taken_back=$(settled)
play -e vendix_state=absent || fail "the second absent run failed"
expect ok
[[ $(settled) == "$taken_back" ]] || fail "the second absent run changed: $(diff <(echo "$taken_back") <(settled))"
echo "ok: 20 hosts installed, settled, checked, one failed alone, taken back"
