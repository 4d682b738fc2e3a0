#!/usr/bin/env bash
# ansible-test's sanity tests of the collection, with the linters Debian
# packages (scripts/setup.sh installs them).
# Usage: sanity_test.sh COLLECTION-DIR
#
# ansible-test runs each test in a virtual environment of its own, which it
# fills with pinned versions through pip fetched from the network. Here each
# such environment is made beforehand from the system's packages, at the path
# ansible-test looks for it, so that nothing is downloaded: ansible-test names
# the path when it finds no pip there.
set -euo pipefail
collection=$1
tests=(validate-modules compile import yamllint pep8 pylint)
# pyenv's or a virtual environment's python would not see Debian's packages.
export PATH=/usr/bin:/bin
missing=()
command -v ansible-test >/dev/null || missing+=(ansible-test)
for module in pylint pycodestyle yamllint voluptuous jinja2 yaml; do
    python3 -c "import $module" 2>/dev/null || missing+=("python3's $module")
done
python3 -c 'import venv' 2>/dev/null || missing+=("python3's venv")
if ((${#missing[@]})); then
    [[ ${CI:-} ]] && { echo "FAILED: missing on CI: ${missing[*]}"; exit 1; }
    echo "skipped: missing ${missing[*]} (scripts/setup.sh installs them)"
    exit 77
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# ansible-test wants the collection at ansible_collections/NAMESPACE/NAME and
# writes its results inside it: a copy keeps the source tree clean.
mkdir -p "$scratch/ansible_collections/vendix"
cp -r "$collection" "$scratch/ansible_collections/vendix/vendix"
rm -rf "$scratch/ansible_collections/vendix/vendix/tests/output"
export HOME=$scratch/home ANSIBLE_NOCOLOR=1
mkdir "$HOME"

run() {
    (cd "$scratch/ansible_collections/vendix/vendix" &&
        ansible-test sanity --color no --python 3.11 "${tests[@]/#/--test=}") >"$scratch/sanity.log" 2>&1
}
# Each missing environment shows as one failed run; there are fewer than ten.
for _ in $(seq 10); do
    run && { grep -E '^(Running|WARNING)' "$scratch/sanity.log"; echo "ok: ${tests[*]}"; exit 0; }
    venv=$(sed -n 's/^FATAL: Python .* at "\(.*\)\/bin\/python" does not have pip available\.$/\1/p' "$scratch/sanity.log")
    [[ $venv == "$HOME"/.ansible/test/venv/* ]] || break
    rm -rf "$venv"
    python3 -m venv --system-site-packages --without-pip "$venv"
    python3 -c 'import yaml; print("true" if yaml.__with_libyaml__ else "false")' >"$venv/meta.yaml.json"
    touch "$venv/marker.txt"
done
echo "FAILED: ansible-test sanity"
cat "$scratch/sanity.log"
exit 1
