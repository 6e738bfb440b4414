#!/usr/bin/env bash
# Builds if needed (installing missing packages) and runs the whole suite.
#   ./test.sh               plain build
#   ./test.sh --sanitize    under AddressSanitizer and UndefinedBehaviorSanitizer
set -euo pipefail
cd "$(dirname "$0")"

build_dir=build
if [ "${1:-}" = "--sanitize" ]; then
  build_dir=build-sanitize
  # Any report fails the test that raised it.
  export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
fi

./build.sh "$@"
ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)"
