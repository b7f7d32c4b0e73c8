#!/usr/bin/env bash
# Instructions per inbound line of the agent runtime, counted by callgrind over the measured
# bursts only. Usage: bench/codex/callgrind.sh <build dir> [lines]
set -euo pipefail
BUILD=${1:?build directory}
LINES=${2:-100000}
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$OUT/callgrind.out" \
  "$BUILD/bench/codex/bench_codexruntime" --lines "$LINES" --rounds 1 >"$OUT/bench.txt" 2>"$OUT/valgrind.txt"
TOTAL=$(awk '/^totals:/ {print $2}' "$OUT/callgrind.out")
echo "instructions (Ir)   $TOTAL for $LINES lines"
awk -v total="$TOTAL" -v lines="$LINES" 'BEGIN {printf "instructions / line %.0f\n", total / lines}'
echo "where (inclusive):"
callgrind_annotate --inclusive=yes "$OUT/callgrind.out" 2>/dev/null | grep -E "CodexRuntime|CodexMessage|Utf8LineReader|fromJson|eventReceived" | head -8
