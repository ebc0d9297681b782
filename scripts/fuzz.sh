#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (AddressSanitizer and
# UndefinedBehaviorSanitizer on) in build-fuzz/ and runs each for SECONDS
# (default 60), one after another. Each target starts from a copy of its
# seed corpus in build-fuzz/fuzz-work/<target>/, so what it finds stays out
# of the repository; crashes, leaks and time-outs of this run land in
# build-fuzz/fuzz-findings/<target>/. Prints a table of executions, time
# and findings, and exits non-zero when anything was found.
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true

scripts/install-deps.sh fuzz

build=build-fuzz
echo "=== Configuring $build"
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHONGYAN_FUZZ=ON \
  -DHONGYAN_BUILD_WINDOW=OFF -DHONGYAN_BUILD_BENCH=OFF -DBUILD_TESTING=OFF >/dev/null
echo "=== Building $build"
cmake --build "$build" -j"$(nproc)" --target fuzz_targets

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for corpus in fuzz/corpus/*/; do
    targets+=("$(basename "$corpus")")
  done
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

rows=()
found_any=0
for target in "${targets[@]}"; do
  work="$build/fuzz-work/$target"
  findings="$build/fuzz-findings/$target"
  log="$build/fuzz-logs/$target.log"
  rm -rf "$findings"
  mkdir -p "$work" "$findings" "$(dirname "$log")"
  cp -n fuzz/corpus/"$target"/* "$work"/ 2>/dev/null || true
  echo "=== Fuzzing $target for $seconds s"
  start=$(date +%s)
  status=0
  # -max_len lets inputs reach past the target's limits: the encoders'
  # internal read sizes, the reader's 64 KiB lines and 256 KiB header block,
  # POP3's 128 KiB blocks; -timeout turns a hang into a finding.
  case "$target" in
    FuzzMessageReader) max_len=300000 ;;
    FuzzPOP3Reply) max_len=200000 ;;
    *) max_len=20000 ;;
  esac
  "$build/fuzz/$target" "$work" -max_total_time="$seconds" -timeout=10 -max_len="$max_len" \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/" >"$log" 2>&1 ||
    status=$?
  elapsed=$(($(date +%s) - start))
  executions=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
  count=$(find "$findings" -type f | wc -l)
  if [ "$status" -ne 0 ] || [ "$count" -gt 0 ]; then
    found_any=1
    echo "    finding(s) in $findings, log $log"
    grep -m 3 -E 'ERROR|check failed|runtime error' "$log" | sed 's/^/    /' || true
  fi
  rows+=("$(printf '%-22s %14s %8s %10s' "$target" "${executions:-?}" "${elapsed}s" "$count")")
done

echo
printf '%-22s %14s %8s %10s\n' target executions time findings
for row in "${rows[@]}"; do
  echo "$row"
done
exit "$found_any"
