#!/usr/bin/env bash
# Builds everything and runs the whole test suite, then builds and runs it
# once more under AddressSanitizer and UndefinedBehaviorSanitizer.
#   ./test.sh            both passes
#   ./test.sh --quick    the Release pass only
#   ./test.sh --tsan     the ThreadSanitizer pass only (build-tsan/); races inside
#                        system libraries are suppressed by
#                        tests/support/tsan_suppressions.txt
set -euo pipefail
cd "$(dirname "$0")"
mode=${1:-all}
jobs=$(nproc)

scripts/deps.sh test
# A new build tree is made for Ninja (scripts/deps.sh installs it), which
# compiles a target's sources while the libraries it links are still being
# built, where make waits for them. A tree configured before keeps its generator.
export CMAKE_GENERATOR=${CMAKE_GENERATOR:-Ninja}

# Tests on explicitly: ./play.sh configures the same build/ without them.
run_suite() {  # <build dir> <cmake options...>
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLFEN_TESTS=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

case "$mode" in
  all|--quick)
    echo "== Release build and tests (build/)"
    run_suite build -DCMAKE_BUILD_TYPE=Release -DQUILLFEN_BENCH=ON
    if [ "$mode" = all ]; then
      echo "== AddressSanitizer + UndefinedBehaviorSanitizer build and tests (build-asan/)"
      ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        run_suite build-asan -DQUILLFEN_SANITIZE=ON -DQUILLFEN_BENCH=OFF
    fi
    ;;
  --tsan)
    echo "== ThreadSanitizer build and tests (build-tsan/)"
    TSAN_OPTIONS="halt_on_error=1 suppressions=$(pwd)/tests/support/tsan_suppressions.txt" \
      run_suite build-tsan -DQUILLFEN_TSAN=ON -DQUILLFEN_BENCH=OFF
    ;;
  *)
    echo "usage: ./test.sh [--quick|--tsan]" >&2
    exit 2
    ;;
esac
