#!/usr/bin/env bash
# The README's playbook, run twice on this machine: the first run changes the
# target, the second reports nothing changed and puts nothing in place.
# Usage: playbook_test.sh VENDIX PLAYBOOK EXAMPLES-ROOT README
set -euo pipefail
vendix=$1 playbook=$2 examples=$3 readme=$4
# The README shows the playbook that is run here.
shown=$(sed -n '/^## On many machines/,/^## /p' "$readme" | sed -n '/^```yaml$/,/^```$/p' | sed '1d;$d')
[[ $shown == "$(cat "$playbook")" ]] || { echo "FAILED: the README's playbook is not $playbook"; exit 1; }
command -v ansible-playbook >/dev/null || { echo "ansible-playbook is not installed"; exit 77; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp -r "$examples" "$scratch/profiles"
mkdir "$scratch/target"
export ANSIBLE_LOCAL_TEMP=$scratch/ansible-local ANSIBLE_REMOTE_TEMP=$scratch/ansible-remote
: >"$scratch/ansible.cfg"  # none of the machine's settings
export ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_CONFIG=$scratch/ansible.cfg
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM

play() {
    ansible-playbook -i localhost, -c local "$playbook" \
        -e ansible_python_interpreter=/usr/bin/python3 -e vendix="$vendix" \
        -e profiles="$scratch/profiles" -e target="$scratch/target" -e profile=basic >"$scratch/play.log" 2>&1 ||
        { cat "$scratch/play.log" >&2; exit 1; }
    grep -E '^localhost +:' "$scratch/play.log"
}
# Each file of the target and the record, with its inode: what was put in place.
inodes() { (cd "$scratch/target" && find . -type f -printf '%i %p\n' | sort -k2); }
fail() { echo "FAILED: $*"; cat "$scratch/play.log"; exit 1; }

first=$(play)
[[ $first == *"changed=2 "* ]] || fail "the first run should preview and install: $first"
[[ -f $scratch/target/settings.ini && -f $scratch/target/package.ini ]] || fail "the files did not arrive"
cmp -s "$scratch/profiles/basic/settings.ini" "$scratch/target/settings.ini" || fail "settings.ini differs"
before=$(inodes)

second=$(play)
[[ $second == *"changed=0 "* && $second == *"skipped=1 "* ]] || fail "the second run should change nothing: $second"
[[ $(inodes) == "$before" ]] || fail "the second run put files in place: $before / $(inodes)"

# A file changed by hand is put back, and the run says so.
echo "mine" >"$scratch/target/settings.ini"
third=$(play)
[[ $third == *"changed=2 "* ]] || fail "a changed file should make the run change: $third"
cmp -s "$scratch/profiles/basic/settings.ini" "$scratch/target/settings.ini" || fail "settings.ini was not put back"
echo "ok: $first / $second / $third"
