#!/usr/bin/env bash
# The collection packs with ansible-galaxy, installs from its archive, and
# ansible-doc shows the module's documentation from the installed copy.
# Usage: collection_test.sh COLLECTION-DIR
set -euo pipefail
collection=$1
export PATH=/usr/bin:/bin
command -v ansible-galaxy >/dev/null && command -v ansible-doc >/dev/null ||
    { echo "skipped: ansible-galaxy or ansible-doc is not installed"; exit 77; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch/home ANSIBLE_NOCOLOR=1 ANSIBLE_CONFIG=$scratch/ansible.cfg ANSIBLE_LOCAL_TEMP=$scratch/tmp
: >"$ANSIBLE_CONFIG"
fail() { echo "FAILED: $*"; exit 1; }

ansible-galaxy collection build --output-path "$scratch" "$collection" >"$scratch/build.log" 2>&1 ||
    { cat "$scratch/build.log"; fail "ansible-galaxy collection build"; }
archive=$scratch/vendix-vendix-1.0.0.tar.gz
[[ -f $archive ]] || fail "no $archive: $(cat "$scratch/build.log")"
# What a user would get: the module, its metadata, no test results.
contents=$(tar -tzf "$archive")
for file in plugins/modules/profile.py meta/runtime.yml README.md MANIFEST.json; do
    grep -qx "$file" <<<"$contents" || fail "$file is not in the archive: $contents"
done
! grep -q '^tests/output' <<<"$contents" || fail "the archive holds test output"

ansible-galaxy collection install -p "$scratch/installed" "$archive" >"$scratch/install.log" 2>&1 ||
    { cat "$scratch/install.log"; fail "ansible-galaxy collection install"; }
export ANSIBLE_COLLECTIONS_PATH=$scratch/installed
doc=$(ansible-doc vendix.vendix.profile 2>&1) || fail "ansible-doc: $doc"
for shown in 'Installs one vendix profile' 'root' 'target' 'profile' 'record' 'state' \
    'present' 'absent' 'force' 'executable' 'EXAMPLES' 'RETURN VALUES' 'steps' 'summary' \
    'vendix developers (@vendix)' 'check_mode'; do
    grep -qF -- "$shown" <<<"$doc" || fail "ansible-doc does not show '$shown': $doc"
done
echo "ok: built, installed, ansible-doc shows vendix.vendix.profile"
