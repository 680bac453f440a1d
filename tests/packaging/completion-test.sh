#!/usr/bin/env bash
# The bash completion of quentacfg-cli against the built program: what it offers after each
# command line, as bash would ask for it.
#   completion-test.sh COMPLETION_FILE QUENTACFG_CLI
set -uo pipefail
completion=$1
cli=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# shellcheck source=/dev/null
source "$completion"
printf 'COM7=rfc2217://127.0.0.1:7001\nCOM9=/dev/ttyUSB3\n' >"$work/ports"
export SERWIRE_PORTS=$work/ports
: >"$work/firmware.bin"
: >"$work/trace.txt"

failed=0
# offers "WORDS BEFORE THE CURSOR|WORD AT THE CURSOR" EXPECTED...: exactly these, in any order.
offers() {
    local line=$1
    shift
    local -a words
    read -r -a words <<<"${line%|*}"
    COMP_WORDS=("$cli" "${words[@]}" "${line#*|}")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _quentacfg_cli
    local got want
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort)
    want=$(printf '%s\n' "$@" | sed '/^$/d' | sort)
    if [ "$got" != "$want" ]; then
        echo "FAILED: quentacfg-cli ${line/|/ <cursor>}"
        echo "  wanted: $(tr '\n' ' ' <<<"$want")"
        echo "  got:    $(tr '\n' ' ' <<<"$got")"
        failed=$((failed + 1))
    fi
}
# includes LINE EXPECTED...: at least these.
includes() {
    local line=$1
    shift
    COMP_WORDS=("$cli" ${line%|*} "${line#*|}")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _quentacfg_cli
    local w
    for w in "$@"; do
        # grep reads to the end: with -q it may leave before printf has written all, and
        # printf's SIGPIPE would fail the pipeline (pipefail) on a busy machine.
        if ! printf '%s\n' "${COMPREPLY[@]}" | grep -xF -- "$w" >/dev/null; then
            echo "FAILED: quentacfg-cli ${line/|/ <cursor>} does not offer $w (${COMPREPLY[*]})"
            failed=$((failed + 1))
        fi
    done
}

includes "|" ports identify set factory-reset flash help
offers "|--" --help --version
offers "help|i" identify
offers "set|--p" --port --pin-stdin --pin-fd --pin-env
includes "identify|--" --port --wait --json --trace --log
offers "ports|--p" --probe
# Ports: the port map's COM names (and whatever else the port list shows).
includes "identify --port|" COM7 COM9
includes "identify --port =|C" COM7 COM9
includes "set -p|COM" COM7 COM9
offers "set --port COM7|b" br= bname= brad= bpsm= brestr=
offers "set|pi" pin=
offers "set br =|" 
offers "set --pin-fd|" 
# Files.
offers "flash --port COM7|$work/fir" "$work/firmware.bin"
offers "identify --trace|$work/tr" "$work/trace.txt"
offers "set --log =|$work/tr" "$work/trace.txt"
offers "flash --json|$work/tr" "$work/trace.txt"

# A production run names its ports as a list.
if _quentacfg_cli_commands "$cli" | grep -x batch >/dev/null; then
    includes "batch|--" --recipe --ports --loop --report --json
    includes "batch --ports|COM7," COM7,COM7 COM7,COM9
    offers "batch --recipe|$work/fir" "$work/firmware.bin"
fi

# Every word offered for set is one that set's own help names.
help=$("$cli" set --help)
for w in $_quentacfg_cli_set_words; do
    if ! grep -qE "(^|[ ,])$w([ =,]|$)" <<<"$help"; then
        echo "FAILED: set --help does not name the word $w"
        failed=$((failed + 1))
    fi
done

[ "$failed" -eq 0 ] && echo "completion: all cases passed"
[ "$failed" -eq 0 ]
