#!/usr/bin/env bash
# Installs what is missing, builds Hongyan twice (a normal build and one with
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs every test in
# both; then runs the connection, SMTP, POP3 and IMAP tests, where the
# connect thread works, and the store's tests of threads reading beside an
# update under ThreadSanitizer. Exits non-zero when any build or test fails.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
# Compiler cache keyed on paths relative to this checkout, so a fresh clone
# in another folder reuses what an earlier build compiled.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

# Debug information would take a third of the build time and tests do not
# need it; sanitizer reports need only line tables, and -O1 keeps their
# stacks whole while it halves the build.
plain=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG")
sanitized=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
  -DHONGYAN_BUILD_BENCH=OFF)

run_suite() {
  local dir=$1
  shift
  echo "=== Configuring $dir"
  cmake -S . -B "$dir" "$@" >/dev/null
  echo "=== Building $dir"
  cmake --build "$dir" -j"$jobs"
  echo "=== Testing $dir"
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 600
}

run_suite build "${plain[@]}"
run_suite build-asan "${sanitized[@]}" -DHONGYAN_SANITIZE=ON

echo "=== Configuring build-tsan"
cmake -S . -B build-tsan "${sanitized[@]}" -DHONGYAN_TSAN=ON -DHONGYAN_BUILD_WINDOW=OFF >/dev/null
echo "=== Building build-tsan"
cmake --build build-tsan -j"$jobs" --target test_net test_smtp test_pop3 test_imap test_store
for suite in test_net test_smtp test_pop3 test_imap; do
  echo "=== Testing build-tsan: $suite"
  build-tsan/tests/$suite --gtest_brief=1
done
# The mail store: reads on one thread while another updates and renames.
echo "=== Testing build-tsan: test_store"
build-tsan/tests/test_store --gtest_brief=1 --gtest_filter='StoreConcurrencyTest.*:MailStoreTest.*'
