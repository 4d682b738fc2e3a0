#!/usr/bin/env bash
# The module's cases that a fleet's first runs do not meet, one ad-hoc
# ansible call each on this machine, each on a target and way back of its own:
# what state=absent leaves alone, what it refuses and what force does, and
# the failures a task reports with vendix's message.
# Usage: module_test.sh VENDIX EXAMPLES-ROOT COLLECTIONS-PATH
set -euo pipefail
vendix=$1 examples=$2 collections=$3
export PATH=/usr/bin:/bin
command -v ansible >/dev/null || { echo "skipped: ansible is not installed"; exit 77; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp -r "$examples" "$scratch/profiles"
mkdir "$scratch/profiles/broken"
printf '=Broken\n+gone.txt\n' >"$scratch/profiles/broken/config"
: >"$scratch/ansible.cfg"
export ANSIBLE_CONFIG=$scratch/ansible.cfg ANSIBLE_COLLECTIONS_PATH=$collections ANSIBLE_NOCOLOR=1 \
    ANSIBLE_LOCAL_TEMP=$scratch/ansible-local ANSIBLE_LOCALHOST_WARNING=0
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
root=$scratch/profiles

# A fresh target with a file of its own, and a way back of its own.
fresh() {
    target=$scratch/$1
    mkdir -p "$target" "$scratch/state-$1"
    echo "old" >"$target/obsolete.log"
    export XDG_STATE_HOME=$scratch/state-$1
}
install() { "$vendix" "$root" "$target" "/packg=$1"; }
snapshot() { find "$target" "$XDG_STATE_HOME" -printf '%i %s %T@ %m %p\n' | sort -k5; }
# task [ARGS...]: the module on localhost with OPTION=VALUE arguments; prints
# "STATUS MESSAGE", STATUS being ok, changed, failed or failed,changed.
task() {
    local args=("target=$target" "executable=$vendix" "$@") json
    json=$(python3 -c 'import json, sys; print(json.dumps(dict(a.split("=", 1) for a in sys.argv[1:])))' "${args[@]}")
    ansible localhost -c local -e ansible_python_interpreter=/usr/bin/python3 ${check:+--check} \
        -m vendix.vendix.profile -a "$json" >"$scratch/task.log" 2>&1 || true
    python3 -c '
import json, sys
head, _sep, body = sys.stdin.read().partition(" => ")
result = json.loads(body)
status = [word for word, said in (("failed", "FAILED" in head), ("changed", result.get("changed"))) if said]
print(",".join(status) or "ok", result.get("msg", "").replace("\n", " "))
' <"$scratch/task.log"
}
failures=0
# expect WHAT WANT GOT: GOT begins with WANT.
expect() {
    [[ $3 == "$2"* ]] && return
    echo "FAILED: $1: expected '$2', got '$3'"
    cat "$scratch/task.log"
    failures=$((failures + 1))
}

fresh nothing-kept
expect "absent with nothing kept" "ok" "$(task profile=basic state=absent)"

fresh other-profile
install basic
install cesky
before=$(snapshot)
expect "absent where the last install is another profile's" "ok" "$(task profile=basic state=absent)"
expect "absent with another root's profile of that name" "ok" \
    "$(task profile=cesky state=absent root="$scratch/elsewhere")"
[[ $before == "$(snapshot)" ]] || expect "absent that changes nothing writes nothing" "" "$(diff <(echo "$before") <(snapshot))"

fresh check-absent
install basic
before=$(snapshot)
expect "absent in check mode" "changed" "$(check=1 task profile=basic state=absent)"
[[ $before == "$(snapshot)" ]] || expect "absent in check mode writes nothing" "" "$(diff <(echo "$before") <(snapshot))"

fresh edited
install basic
echo "changed by hand" >"$target/settings.ini"
expect "absent over a file changed since" "failed $target/settings.ini: changed since the install" \
    "$(task profile=basic state=absent)"
[[ $(cat "$target/settings.ini") == "changed by hand" ]] || expect "a refused undo keeps the file" "" "it did not"
expect "absent with force over it" "changed" "$(task profile=basic state=absent force=true)"
[[ ! -e $target/settings.ini && -f $target/obsolete.log ]] || expect "force takes the install back" "" "$(ls "$target")"

# Installed, edited by hand and installed again: the second install is taken
# back, the first would overwrite the edit.
fresh reinstalled
install basic
echo "changed by hand" >"$target/settings.ini"
install basic
expect "absent down to a file changed between two installs" "failed,changed $target/settings.ini: changed since the install" \
    "$(task profile=basic state=absent)"

fresh no-record
expect "a record that cannot be written" "failed,changed" \
    "$(task profile=basic root="$root" record="$scratch/no-such-directory/package.ini")"
[[ -f $target/settings.ini ]] || expect "the install before the record stays" "" "it did not"

fresh failures
expect "no such profile" "failed vendix: no profile directory named nosuch" "$(task profile=nosuch root="$root")"
expect "a missing source" "failed $root/broken/gone.txt -> $target/gone.txt vendix: err: 0x00000002 (2)- No such file or directory" \
    "$(task profile=broken root="$root")"
expect "a missing source in check mode" "failed fail    $root/broken/gone.txt -> $target/gone.txt: err: 0x00000002" \
    "$(check=1 task profile=broken root="$root")"
# A box nobody sees would wait for ever: the module leaves the display out.
expect "a missing source with a display exported" "failed" \
    "$(QT_QPA_PLATFORM=offscreen timeout 60 bash -c "$(declare -f task); $(declare -p scratch target vendix); task profile=broken root=$root")"
expect "state=present without root" "failed state is present but all of the following are missing: root" \
    "$(task profile=basic)"

((failures == 0)) || exit 1
echo "ok: the module's cases"
