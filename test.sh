#!/usr/bin/env bash
# Builds if needed (installing missing packages) and runs the whole suite.
#   ./test.sh               plain build
#   ./test.sh --sanitize    under AddressSanitizer and UndefinedBehaviorSanitizer
#   ./test.sh --tsan        the threaded tests (label "threaded") under ThreadSanitizer
#   ./test.sh --fuzz        every libFuzzer target for KPZ_FUZZ_SECONDS (default 60) each
set -euo pipefail
cd "$(dirname "$0")"

build_dir=build
ctest_args=()
case "${1:-}" in
  --sanitize)
    build_dir=build-sanitize
    # Any report fails the test that raised it.
    export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    ;;
  --tsan)
    build_dir=build-tsan
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
    ctest_args=(-L threaded)
    ;;
  --fuzz)
    ./build.sh --fuzz
    secs="${KPZ_FUZZ_SECONDS:-60}"
    shopt -s nullglob
    targets=()
    for f in build-fuzz/fuzz/*; do
      [ -f "$f" ] && [ -x "$f" ] && targets+=("$f")
    done
    if [ ${#targets[@]} -eq 0 ]; then echo "test.sh: no fuzz targets"; exit 0; fi
    export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    run_one() {
      f="$1"; secs="$2"; name=$(basename "$f"); work="build-fuzz/work/$name"
      mkdir -p "$work/corpus"
      seeds=()
      [ -f "$f.seeds" ] && seeds=("$(cat "$f.seeds")")
      if "$f" -max_total_time="$secs" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
           -artifact_prefix="$work/" "$work/corpus" "${seeds[@]}" > "$work/log" 2>&1; then
        echo "fuzz $name: ok ($(grep -m1 'stat::number_of_executed_units' "$work/log" | awk '{print $2}') runs)"
      else
        echo "fuzz $name: FAILED"; tail -60 "$work/log"; return 1
      fi
    }
    export -f run_one
    printf '%s\n' "${targets[@]}" | xargs -P "$(nproc)" -I{} bash -c 'run_one "$@"' _ {} "$secs"
    exit $?
    ;;
  '') ;;
  *) echo "test.sh: unknown option $1" >&2; exit 2 ;;
esac

./build.sh "$@"
ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)" "${ctest_args[@]}"
