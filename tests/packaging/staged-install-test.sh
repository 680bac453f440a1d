#!/usr/bin/env bash
# `cmake --install` of a built tree into a folder of its own (no root needed): the layout, the
# commands on the path reaching the program folder, every program's version, the validators
# of the menu entry and the metainfo, and the installed front end identifying a simulated
# module with the libserwire.so beside it.
#   staged-install-test.sh BUILD_TREE VERSION
set -uo pipefail
tree=$1
version=$2
work=$(mktemp -d)
SIM_PID=""
cleanup() {
    if [ -n "$SIM_PID" ]; then
        kill "$SIM_PID" 2>/dev/null
        wait "$SIM_PID" 2>/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT

failed=0
check() {
    local what=$1
    shift
    if ! "$@"; then
        echo "FAILED: $what"
        failed=$((failed + 1))
    fi
}

stage=$work/stage
DESTDIR=$stage cmake --install "$tree" --prefix /usr >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; echo "FAILED: cmake --install"; exit 1; }
usr=$stage/usr
desktop=$(grep -q '^QUENTA_BUILD_DESKTOP:BOOL=ON' "$tree/CMakeCache.txt" && echo yes)

programs=(quentacfg-cli=quentacfg-cli quenta-sim=quenta-sim)
[ -n "$desktop" ] && programs+=(quentacfg=QuentaCfg)
for p in "${programs[@]}"; do
    command=${p%%=*} file=${p#*=}
    check "bin/$command is a relative link to lib/quentacfg/$file" \
        test "$(readlink "$usr/bin/$command")" = "../lib/quentacfg/$file"
    out=$("$usr/bin/$command" --version 2>&1)
    check "$command --version names $version: $out" grep -qE "^$command .*$version$" <<<"$out"
done
for f in lib/quentacfg/libserwire.so lib/quentacfg/quentacfg.installed \
    share/bash-completion/completions/quentacfg-cli lib/udev/rules.d/70-quentacfg.rules \
    share/doc/quentacfg/copyright share/doc/quentacfg/changelog.gz; do
    check "installed $f" test -f "$usr/$f"
done
if [ -n "$desktop" ]; then
    sizes=(16 22 24 32 48 64 128 256)
    for f in lib/quentacfg/libQuentaCfgRes.so lib/quentacfg/quentacfg.help/index.htm \
        share/icons/hicolor/scalable/apps/quentacfg.svg; do
        check "installed $f" test -f "$usr/$f"
    done
    # A sanitizer tree draws no icons (see cmake/QuentaInstall.cmake).
    grep -q '^QUENTA_SANITIZE:STRING=$' "$tree/CMakeCache.txt" || sizes=()
    for size in "${sizes[@]}"; do
        png=$usr/share/icons/hicolor/${size}x${size}/apps/quentacfg.png
        check "a ${size}x${size} icon" bash -c \
            'file "$1" | grep -q "PNG image data, $2 x $2,"' _ "$png" "$size"
    done
    entry=$usr/share/applications/org.quenta.QuentaCfg.desktop
    metainfo=$usr/share/metainfo/org.quenta.QuentaCfg.metainfo.xml
    for key in Name Comment; do
        check "the menu entry has $key and $key[de]" bash -c \
            'grep -q "^$2=." "$1" && grep -q "^$2\[de\]=." "$1"' _ "$entry" "$key"
    done
    for element in name summary; do
        check "the metainfo has a German $element" \
            grep -q "<$element xml:lang=\"de\">" "$metainfo"
    done
    check "the menu entry starts a command the install puts on the path" \
        test -L "$usr/bin/$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")"
    if command -v desktop-file-validate >/dev/null; then
        check "desktop-file-validate" \
            desktop-file-validate "$usr/share/applications/org.quenta.QuentaCfg.desktop"
    fi
    if command -v appstreamcli >/dev/null; then
        check "appstreamcli validate" appstreamcli validate --no-net \
            "$usr/share/metainfo/org.quenta.QuentaCfg.metainfo.xml" >/dev/null
    fi
fi
# Manual pages where the tree writes them: roff that man reads without a warning.
for page in "$usr"/share/man/man1/*.1.gz; do
    [ -e "$page" ] || continue
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    check "man reads $(basename "$page") without warnings: $warnings" test -z "$warnings"
done

coproc SIM { exec "$usr/bin/quenta-sim" --rfc2217 127.0.0.1:0 --port-map "$work/ports" \
    --auto-power --no-stdin --module X 2>"$work/sim.log"; }
portline=""
read -r -t 60 -u "${SIM[0]}" portline
check "the simulator serves a port: $portline" grep -q '^COM5=' <<<"$portline"
HOME=$work XDG_CONFIG_HOME=$work/config SERWIRE_PORTS=$work/ports \
    "$usr/bin/quentacfg-cli" identify --port COM5 --wait 60 --json >"$work/identify.json" 2>&1
check "the installed quentacfg-cli identifies the module: $(cat "$work/identify.json")" \
    grep -q '"ok":true.*QuentaX' "$work/identify.json"

[ "$failed" -eq 0 ] && echo "staged install: all checks passed"
[ "$failed" -eq 0 ]
