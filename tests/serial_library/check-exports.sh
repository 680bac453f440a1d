#!/usr/bin/env bash
# The library exports exactly its eight functions and nothing else.
set -euo pipefail
expected="comCallControl comClose comEnumAdapters comGetProperty comOpen comSetProperty comWrite debugCaptureOutput"
actual=$(nm -D --defined-only "$1" | awk '{print $3}' | sort | tr '\n' ' ' | sed 's/ $//')
if [ "$actual" != "$expected" ]; then
    echo "exported: $actual"
    echo "expected: $expected"
    exit 1
fi
echo "exports: $actual"
