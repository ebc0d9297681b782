#!/usr/bin/env bash
# Installs what is missing, builds Hongyan twice (a normal build and one with
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs every test in
# both; then runs the connection and SMTP tests, where the connect thread
# works, under ThreadSanitizer. Exits non-zero when any build or test fails.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

run_suite() {
  local dir=$1
  shift
  echo "=== Configuring $dir"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  echo "=== Building $dir"
  cmake --build "$dir" -j"$jobs"
  echo "=== Testing $dir"
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 600
}

run_suite build
run_suite build-asan -DHONGYAN_SANITIZE=ON -DHONGYAN_BUILD_BENCH=OFF

echo "=== Configuring build-tsan"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHONGYAN_TSAN=ON \
  -DHONGYAN_BUILD_BENCH=OFF -DHONGYAN_BUILD_WINDOW=OFF >/dev/null
echo "=== Building build-tsan"
cmake --build build-tsan -j"$jobs" --target test_net test_smtp
for suite in test_net test_smtp; do
  echo "=== Testing build-tsan: $suite"
  build-tsan/tests/$suite --gtest_brief=1
done
