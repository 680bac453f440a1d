#!/usr/bin/env bash
# Sets up a Debian machine, builds QuentaCfg four ways and runs every test once where it
# tells something (README, "Which tree runs which tests"):
#   normal      the build users get (gcc): the desktop's tests, the accessibility and demo
#               checks, the packaging checks; the benchmarks are built
#   asan        every test under AddressSanitizer + UndefinedBehaviorSanitizer (clang)
#   tsan        the threaded tests under ThreadSanitizer (clang)
#   fuzz        each fuzz target for a short fixed time (clang, ASan+UBSan)
#   install     the Debian package built, installed, used and removed (root only; alone,
#               after the others, since it installs into /usr)
# Every compile goes through ccache, its cache in the user's cache folder, so that another
# clone on the same machine builds from it. Ends with each step's wall time and one summary
# line "N passed, N failed".
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup-debian.sh" || { echo "setup failed"; echo "0 passed, 1 failed"; exit 1; }

jobs=$(nproc)
# Most tests wait on a module's answers and time limits, not on the CPU: four of them a core
# keep both busy. The fuzz targets are the exception and run one a core.
test_jobs=$((jobs * 4))
[ "$test_jobs" -lt 8 ] && test_jobs=8
[ "$test_jobs" -gt 32 ] && test_jobs=32
start_all=$SECONDS
# Each step's wall time, so that a slow step shows at once in the summary.
step_times=()
step_took() { # step_took NAME SECONDS [REMARK]
    step_times+=("$(printf '%-14s %4s s%s' "$1" "$2" "${3:-}")")
}
total_passed=0
total_failed=0
failed_builds=()

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
# Tests never trace unless asked for explicitly.
unset SERWIRE_TRACE QUENTACFG_TRACE

# Paths below the clone are hashed relative to it and the build folder not at all, so a clone
# elsewhere hits the same entries; precompiled headers need the two sloppinesses. cmake takes
# the launcher from the environment, in the package's tree too.
ccache=""
if command -v ccache >/dev/null; then
    ccache=yes
    export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
    export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
    export CCACHE_STATSLOG=$root/build/ccache-stats.log
    # Qt's test library gives every test file its folders for QFINDTESTDATA; the tests undefine
    # them again (cmake/QuentaTest.cmake), so that they need not keep another clone from every
    # Qt test's cached object.
    export CCACHE_IGNOREOPTIONS="-DQT_TESTCASE_BUILDDIR=* -DQT_TESTCASE_SOURCEDIR=*"
    mkdir -p "$root/build"
    rm -f "$CCACHE_STATSLOG"
    export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
fi
# A tree's optimisation with line tables: what a test's backtrace and the sanitizers' reports
# need; full debug information would cost a quarter more compile time.
optimised() { # optimised LEVEL: the cmake arguments
    echo "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$1 -g1 -DNDEBUG"
    echo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$1 -g1 -DNDEBUG"
}
mapfile -t at_o1 < <(optimised -O1)
mapfile -t at_o2 < <(optimised -O2)
# clang compiles the sanitizers' checks two to three times faster than gcc.
sanitizer_tree=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQUENTA_BUILD_BENCH=OFF
    "${at_o1[@]}")

run_build() {
    local name=$1 sanitize=$2 label=$3
    shift 3
    local dir="$root/build/$name"
    echo "==== $name build"
    mkdir -p "$dir"
    if ! cmake -S "$root" -B "$dir" -G Ninja -DQUENTA_SANITIZE="$sanitize" \
        -DQUENTA_WARNINGS_AS_ERRORS=ON "$@" >"$dir.configure.log" 2>&1; then
        cat "$dir.configure.log"
        failed_builds+=("$name: configure")
        total_failed=$((total_failed + 1))
        return
    fi
    local t0=$SECONDS
    cmake --build "$dir" -j "$jobs"
    local built=$?
    step_took "$name build" $((SECONDS - t0))
    if [ $built -ne 0 ]; then
        failed_builds+=("$name: build")
        total_failed=$((total_failed + 1))
        return
    fi
    t0=$SECONDS
    local parallel=$test_jobs
    [ "$label" = fuzz ] && parallel=$jobs
    local args=(--test-dir "$dir" -j "$parallel" --output-on-failure --no-tests=error)
    [ -n "$label" ] && args+=(-L "$label")
    local log="$dir/ctest.log"
    ctest "${args[@]}" 2>&1 | tee "$log"
    step_took "$name tests" $((SECONDS - t0))
    local line passed failed
    line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
    if [ -z "$line" ]; then
        failed_builds+=("$name: no test result")
        total_failed=$((total_failed + 1))
        return
    fi
    failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
    all=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")
    passed=$((all - failed))
    total_passed=$((total_passed + passed))
    total_failed=$((total_failed + failed))
    [ "$failed" -eq 0 ] || failed_builds+=("$name: $failed failed")
}

mkdir -p "$root/build"
# Every C and C++ file as clang-format would write it (the repository's .clang-format).
echo "==== format"
t0=$SECONDS
misformatted=$(cd "$root" && git ls-files '*.c' '*.cpp' '*.h' | xargs clang-format --dry-run 2>&1 |
    grep -oE '^[^:]+\.(c|cpp|h):' | sort -u)
if [ -n "$misformatted" ]; then
    echo "clang-format would change:"
    echo "$misformatted"
    failed_builds+=("format")
    total_failed=$((total_failed + 1))
fi
# Layers meet only through the headers a linked target exposes; a path that climbs out of its
# folder would get round that.
echo "==== includes"
climbing=$(cd "$root" && git grep -nE '#[[:space:]]*include[[:space:]]*"[^"]*\.\./' -- '*.c' '*.cpp' '*.h')
if [ -n "$climbing" ]; then
    echo "includes that climb out of their folder:"
    echo "$climbing"
    failed_builds+=("includes")
    total_failed=$((total_failed + 1))
fi
step_took format $((SECONDS - t0))
# The package's tree builds beside everything else at the lowest priority: it takes the CPU
# that the tests, which mostly wait on the modules' answers, leave idle, and is built or
# nearly so when the install step comes.
package_log=$root/build/package-build.log
package_pid=""
if [ "$(id -u)" -eq 0 ]; then
    (
        t=$SECONDS
        nice -n 19 "$root/tests/install/install-test.sh" --build-only
        rc=$?
        echo "package build: $((SECONDS - t)) s"
        exit $rc
    ) >"$package_log" 2>&1 &
    package_pid=$!
fi
run_build normal "" "" -DQUENTA_TESTS=product "${at_o2[@]}"
run_build asan address "" "${sanitizer_tree[@]}" -DQUENTA_TESTS=all
# The desktop's tests are not threaded: the ThreadSanitizer tree leaves it out.
run_build tsan thread threaded "${sanitizer_tree[@]}" -DQUENTA_TESTS=threaded \
    -DQUENTA_BUILD_DESKTOP=OFF
# The targets run side by side, together well under three minutes; fuzz/run-long.sh runs
# them long.
run_build fuzz "" fuzz -C "$root/fuzz/tree.cmake" "${at_o1[@]}"
echo "==== install"
t0=$SECONDS
# Waited for now: the package build takes its full share, or a busy machine starves it.
descendants() { # descendants PID: every process below it
    local child
    for child in $(pgrep -P "$1"); do
        echo "$child"
        descendants "$child"
    done
}
if [ -n "$package_pid" ]; then
    # shellcheck disable=SC2046 # one pid a word
    renice -n 0 -p "$package_pid" $(descendants "$package_pid") >/dev/null 2>&1 || true
fi
if [ -n "$package_pid" ] && ! wait "$package_pid"; then
    cat "$package_log"
fi
"$root/tests/install/install-test.sh" "$root/build/normal"
case $? in
0) total_passed=$((total_passed + 1)) ;;
77) echo "install: skipped (needs root), not counted as passed" ;;
*)
    failed_builds+=("install")
    total_failed=$((total_failed + 1))
    ;;
esac

step_took install $((SECONDS - t0))
if [ -n "$package_pid" ]; then
    built=$(sed -n 's/^package build: \([0-9]*\) s$/\1/p' "$package_log")
    step_took "package build" "${built:-?}" " (beside the steps above, at the lowest priority)"
fi
if [ -n "$ccache" ]; then
    echo "==== ccache, this run"
    ccache --show-log-stats
fi

echo
step_took all $((SECONDS - start_all))
echo "Wall time of each step:"
for t in "${step_times[@]}"; do echo "  $t"; done
for f in "${failed_builds[@]}"; do echo "FAILED: $f"; done
echo "$total_passed passed, $total_failed failed"
[ "$total_failed" -eq 0 ]
