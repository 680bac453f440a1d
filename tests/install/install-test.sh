#!/usr/bin/env bash
# Builds the Debian package, installs it into this machine with apt-get, uses the installed
# programs as a user would (quentacfg-cli against the simulator, QuentaCfg on the offscreen
# platform) and removes the package again: nothing of it may be left but the user's settings.
#
#   tests/install/install-test.sh [PROBE_TREE]
#   tests/install/install-test.sh --build-only
#
# Needs root and must run alone: it installs into /usr. PROBE_TREE (default build/normal) is a
# configured build tree; the message-box probe of the start-up test is built there and loaded
# into the installed program to report its wizard and close it as a user's Cancel would.
# Exit status 0 all checks passed, 1 some failed, 77 skipped (not root).
# The package is built in build/package; lintian's report stays in build/package/lintian.log.
# --build-only builds that tree and nothing else, so that the test command can have it built
# beforehand while the CPU would otherwise wait; the run that installs then finds it built.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$root/build/package
build_only=""
if [ "${1:-}" = --build-only ]; then
    build_only=yes
    shift
fi
probe_tree=${1:-$root/build/normal}

if [ "$(id -u)" -ne 0 ]; then
    echo "install test: skipped: needs root"
    exit 77
fi

passed=0
failed=0
check() { # check DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
        echo "ok: $what"
    else
        failed=$((failed + 1))
        echo "FAILED: $what"
    fi
}
finish() {
    if [ "$failed" -eq 0 ]; then
        echo "install test: all $passed checks passed"
        exit 0
    fi
    echo "install test: $failed of $((passed + failed)) checks failed"
    exit 1
}
fatal() {
    failed=$((failed + 1))
    echo "FAILED: $*"
    finish
}

# Another run of the test command on this machine (a developer's beside CI's) waits here
# rather than install over this one's package.
if [ -z "$build_only" ]; then
    exec 9>/run/lock/quentacfg-install-test.lock
    flock 9
fi
if [ -z "$build_only" ] &&
    dpkg-query -W -f='${Status}' quentacfg 2>/dev/null | grep -q 'install ok installed'; then
    fatal "quentacfg is installed already; remove it first (apt-get purge quentacfg)"
fi

work=$(mktemp -d)
installed=""
sim_pid=""
cleanup() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null
        wait "$sim_pid" 2>/dev/null
    fi
    if [ -n "$installed" ]; then
        DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq quentacfg >/dev/null 2>&1 ||
            echo "install test: could not remove quentacfg"
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# --- the package --------------------------------------------------------------------------
echo "==== building the package in $build"
# Debian's hardening flags, as a package built by Debian's tools gets them.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
cflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQUENTA_BUILD_TESTS=OFF -DQUENTA_BUILD_BENCH=OFF \
    "-DCMAKE_CXX_FLAGS=$cxxflags" "-DCMAKE_C_FLAGS=$cflags" \
    "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" "-DCMAKE_SHARED_LINKER_FLAGS=$ldflags" \
    "-DCMAKE_MODULE_LINKER_FLAGS=$ldflags" >"$build.configure.log" 2>&1 ||
    { cat "$build.configure.log"; fatal "configure the package tree"; }
cmake --build "$build" -j "$(nproc)" || fatal "build the package tree"
if [ -n "$build_only" ]; then
    echo "install test: the package tree is built"
    exit 0
fi
rm -f "$build"/quentacfg_*.deb
(cd "$build" && cpack -G DEB) || fatal "cpack -G DEB"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb=$build/quentacfg_${version}_$(dpkg --print-architecture).deb
check "cpack wrote $(basename "$deb")" test -f "$deb"
[ -f "$deb" ] || finish

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
has_depend() { tr ',' '\n' <<<"$depends" | awk '{ print $1 }' | grep -xF "$1" >/dev/null; }
for p in libc6 libstdc++6 libudev1 libqt6widgets6 libqt6svg6 qt6-qpa-plugins qt6-translations-l10n; do
    check "the package depends on $p" has_depend "$p"
done

lintian --tag-display-limit 0 "$deb" >"$build/lintian.log" 2>&1
cat "$build/lintian.log"
check "lintian reports no errors" bash -c '! grep -q "^E: " "$1"' _ "$build/lintian.log"

# --- installed ------------------------------------------------------------------------------
echo "==== installing $deb"
installed=yes
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" || fatal "apt-get install $deb"
dpkg -L quentacfg | sort >"$work/files"

for f in /usr/lib/quentacfg/QuentaCfg /usr/lib/quentacfg/quentacfg-cli \
    /usr/lib/quentacfg/quenta-sim /usr/lib/quentacfg/libserwire.so \
    /usr/lib/quentacfg/libQuentaCfgRes.so /usr/lib/quentacfg/quentacfg.help/index.htm \
    /usr/share/icons/hicolor/scalable/apps/quentacfg.svg \
    /usr/share/icons/hicolor/48x48/apps/quentacfg.png \
    /usr/share/bash-completion/completions/quentacfg-cli \
    /usr/lib/udev/rules.d/70-quentacfg.rules; do
    check "installed $f" test -f "$f"
done
for c in quentacfg quentacfg-cli quenta-sim; do
    check "$c is on the path" test "$(command -v "$c")" = "/usr/bin/$c"
    check "man $c finds its page" man -w "$c"
done
check "the menu entry passes desktop-file-validate" \
    desktop-file-validate /usr/share/applications/org.quenta.QuentaCfg.desktop
check "the metainfo passes appstreamcli validate" \
    appstreamcli validate --no-net /usr/share/metainfo/org.quenta.QuentaCfg.metainfo.xml
check "bash takes the completion" \
    bash -c 'source /usr/share/bash-completion/completions/quentacfg-cli && complete -p quentacfg-cli'

for c in quentacfg quentacfg-cli quenta-sim; do
    out=$("$c" --version 2>&1)
    check "$c --version names $version ($out)" grep -qE "^$c .*$version$" <<<"$out"
done

# A user of this machine, with a home of its own; root, like the test, may write anywhere.
home=$work/home
config=$work/config
mkdir -p "$home" "$config"
user_env=(HOME="$home" XDG_CONFIG_HOME="$config" XDG_RUNTIME_DIR="$work" LANG=C LC_ALL=C)

# The command-line front end against a simulated module that switches on when its port opens.
coproc SIM { exec quenta-sim --rfc2217 127.0.0.1:0 --port-map "$work/ports" --auto-power \
    --no-stdin --module X 2>"$work/sim.log"; }
# Bash unsets SIM_PID once the simulator has ended, which must be told, not trip set -u.
sim_pid=$SIM_PID
portline=""
read -r -t 60 -u "${SIM[0]}" portline
check "the installed simulator serves a port ($portline)" grep -q '^COM5=rfc2217://' <<<"$portline"
env "${user_env[@]}" SERWIRE_PORTS="$work/ports" quentacfg-cli identify --port COM5 --wait 60 \
    --json --trace "$work/cli.trace" >"$work/identify.json" 2>"$work/identify.err"
rc=$?
cat "$work/identify.json" "$work/identify.err"
check "quentacfg-cli identify exits 0" test "$rc" -eq 0
check "quentacfg-cli identify finds the QuentaX" grep -q '"ok":true.*QuentaX' "$work/identify.json"
check "the trace banner of quentacfg-cli names $version" \
    grep -q "file version $version " "$work/cli.trace"
alive=yes
kill -0 "$sim_pid" 2>/dev/null || { alive=no; cat "$work/sim.log"; }
check "the simulator was still running after identify" test "$alive" = yes
kill "$sim_pid" 2>/dev/null
wait "$sim_pid" 2>/dev/null
sim_pid=""

# The desktop program, on the offscreen platform, with the probe to see its wizard.
cmake --build "$probe_tree" --target quentamsgprobe >"$work/probe.log" 2>&1 ||
    { cat "$work/probe.log"; fatal "build the probe plugin in $probe_tree"; }
plugins=$(find "$probe_tree" -path '*/plugins/generic/libquentamsgprobe.so' -printf '%h\n' -quit)
plugins=${plugins%/generic}
env "${user_env[@]}" QT_QPA_PLATFORM=offscreen QT_PLUGIN_PATH="$plugins" \
    QT_QPA_GENERIC_PLUGINS=quentamsgprobe QUENTACFG_TRACE="$work/app.trace" \
    timeout 300 quentacfg >"$work/app.out" 2>"$work/app.err"
rc=$?
cat "$work/app.err"
check "the installed QuentaCfg exits 0" test "$rc" -eq 0
check "the installed QuentaCfg shows its wizard" grep -qx 'dialog|Quenta Configurator' "$work/app.err"
check "the installed QuentaCfg shows no message box" bash -c '! grep -q "^message-box|" "$1"' _ "$work/app.err"
check "its settings went to \$XDG_CONFIG_HOME/QuentaCfg" test -f "$config/QuentaCfg/quentacfg.ini"
check "no settings in the program folder" test ! -e /usr/lib/quentacfg/quentacfg.ini
check "the trace banner of QuentaCfg names $version" grep -q "file version $version " "$work/app.trace"

# --- removed --------------------------------------------------------------------------------
echo "==== removing quentacfg"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq quentacfg
check "apt-get purge quentacfg" test $? -eq 0
installed=""
check "dpkg knows no quentacfg" bash -c '! dpkg-query -W quentacfg >/dev/null 2>&1'
left=()
while read -r f; do
    [ -d "$f" ] && [ ! -L "$f" ] && continue # a folder that other packages share
    [ -e "$f" ] || [ -L "$f" ] && left+=("$f")
done <"$work/files"
for d in /usr/lib/quentacfg /usr/share/doc/quentacfg; do
    [ -e "$d" ] && left+=("$d")
done
[ ${#left[@]} -eq 0 ] || printf 'left behind: %s\n' "${left[@]}"
check "nothing of the package is left" test ${#left[@]} -eq 0
check "the user's settings are still there" test -f "$config/QuentaCfg/quentacfg.ini"

finish
