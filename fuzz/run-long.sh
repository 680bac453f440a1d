#!/usr/bin/env bash
# Runs every fuzz target (or those named) for SECONDS (default 600) in parallel, one core
# each, then prints executions, corpus, coverage and findings per target.
#   fuzz/run-long.sh [SECONDS] [TARGET...]
# The corpus grows in build/fuzz/fuzz-long/<target>/corpus from run to run; the seeds in
# fuzz/corpus are only read. A finding is a file in build/fuzz/fuzz-long/<target>/artifacts:
# reproduce it with build/fuzz/fuzz-bin/<target> FILE, and after the fix copy it into
# fuzz/corpus/<target>/.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-600}
shift $(($# > 0 ? 1 : 0))
build="$root/build/fuzz"
out="$build/fuzz-long"

cmake -S "$root" -B "$build" -G Ninja -C "$root/fuzz/tree.cmake" >"$build.configure.log" 2>&1 ||
    { cat "$build.configure.log"; exit 1; }
cmake --build "$build" -j "$(nproc)" || exit 1

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for seeds in "$root"/fuzz/corpus/*/; do targets+=("$(basename "$seeds")"); done
fi

export SERWIRE_PORTS=/nonexistent/quenta-fuzz-ports
unset SERWIRE_TRACE QUENTACFG_TRACE
pids=()
for t in "${targets[@]}"; do
    mkdir -p "$out/$t/corpus" "$out/$t/artifacts"
    "$build/fuzz-bin/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
        -print_final_stats=1 -artifact_prefix="$out/$t/artifacts/" \
        "$out/$t/corpus" "$root/fuzz/corpus/$t" >"$out/$t.log" 2>&1 &
    pids+=($!)
done
echo "fuzzing ${targets[*]} for $seconds s each; logs in $out"
for p in "${pids[@]}"; do wait "$p"; done

printf '%-16s %12s %8s %14s %6s %6s %s\n' target executions exec/s corpus cov ft findings
for t in "${targets[@]}"; do
    log="$out/$t.log"
    # "#N DONE cov: C ft: F corp: U/SIZE ..." ends a run; the last pulse stands in for it.
    last=$(grep -E '^#[0-9]+[[:space:]]+(DONE|pulse|NEW|REDUCE)' "$log" | tail -n 1)
    field() { sed -nE "s|.*[[:space:]]$1: ([^[:space:]]+).*|\1|p" <<<"$last"; }
    execs=$(sed -nE 's/^#([0-9]+).*/\1/p' <<<"$last")
    findings=$(find "$out/$t/artifacts" -type f | wc -l)
    printf '%-16s %12s %8s %14s %6s %6s %s\n' "$t" "${execs:-?}" "$(field exec/s)" \
        "$(field corp)" "$(field cov)" "$(field ft)" "$findings"
done
