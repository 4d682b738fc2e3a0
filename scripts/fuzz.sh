#!/usr/bin/env bash
# Builds the libFuzzer harnesses (the fuzz preset) and runs them all at once,
# each for SECONDS (default 30), seeded with the example configs. Writes a
# Markdown summary of executions and findings to SUMMARY (optional) and fails
# when any harness crashed, reported a sanitizer error, or hung.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

seconds=${1:-30}
summary=${2:-}
ensure_packages "${VENDIX_PACKAGES[@]}"
build_preset fuzz >/dev/null

out=build/fuzz/runs
rm -rf "$out"
mkdir -p "$out"
harnesses=(config paths command_line)
for harness in "${harnesses[@]}"; do
    mkdir -p "$out/$harness/corpus" "$out/$harness/artifacts"
done
for f in examples/profiles/*/config; do cp "$f" "$out/config/corpus/$(basename "$(dirname "$f")")"; done
printf 'a\\b\\\\c//d\\\\\\\\e' >"$out/paths/corpus/seed"
printf '\001/packg=basic\000record.ini\000/packg=' >"$out/command_line/corpus/seed"

pids=()
for harness in "${harnesses[@]}"; do
    # -timeout: a single input running this long counts as a hang.
    build/fuzz/bin/vendix_fuzz_$harness -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$out/$harness/artifacts/" -print_final_stats=1 "$out/$harness/corpus" \
        >"$out/$harness/log.txt" 2>&1 &
    pids+=($!)
done
failed=0
statuses=()
for i in "${!harnesses[@]}"; do
    status=0
    wait "${pids[$i]}" || status=$?
    statuses+=("$status")
    [ "$status" -eq 0 ] || failed=1
done

{
    echo "## Fuzzing"
    echo
    echo "libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer (clang 14, \`cmake --preset fuzz\`),"
    echo "each harness for $seconds s, all at once: \`scripts/fuzz.sh $seconds\`."
    echo
    echo "| harness | executions | corpus | crashes, sanitizer reports, hangs | exit |"
    echo "|---|---|---|---|---|"
    for i in "${!harnesses[@]}"; do
        harness=${harnesses[$i]}
        log=$out/$harness/log.txt
        runs=$(awk '/stat::number_of_executed_units/ { print $2 }' "$log")
        corpus=$(ls "$out/$harness/corpus" | wc -l)
        findings=$(ls "$out/$harness/artifacts" | wc -l)
        echo "| tests/fuzz/${harness}_fuzz.cpp | ${runs:-?} | $corpus inputs | $findings | ${statuses[$i]} |"
    done
} >"$out/summary.md"
[ -n "$summary" ] && cp "$out/summary.md" "$summary"
cat "$out/summary.md"
if [ $failed -ne 0 ]; then
    for harness in "${harnesses[@]}"; do
        grep -E "ERROR|SUMMARY|deadly|timeout" "$out/$harness/log.txt" | head -20 || true
    done
    exit 1
fi
