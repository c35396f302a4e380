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
configure() {  # <build dir> <cmake options...>
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLFEN_TESTS=ON "$@" >/dev/null
}
run_tests() {  # <build dir>
  ctest --test-dir "$1" --output-on-failure -j "$jobs"
}
build_and_run_tests() {  # <build dir> <cmake options...>
  configure "$@"
  cmake --build "$1" -j "$jobs"
  run_tests "$1"
}
release=(build -DCMAKE_BUILD_TYPE=Release -DQUILLFEN_BENCH=ON)
sanitizer=(build-asan -DQUILLFEN_SANITIZE=ON -DQUILLFEN_BENCH=OFF)
sanitizer_environment=(ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)

case "$mode" in
  all)
    echo "== Release build and tests (build/); the sanitizer build (build-asan/) beside them"
    configure "${release[@]}"
    configure "${sanitizer[@]}"
    # The sanitizer build runs from the start at the lowest priority: it
    # takes the processor time that the Release build and tests leave idle
    # (linking, the build's single-threaded steps, tests waiting on a child or
    # a window) and gives it back at once whenever they want it, so the tests
    # run as they would alone. It stays in this session (a session of its own
    # would be a scheduling group of its own, where its nice value counts for
    # nothing against this one) but gets a process group of its own (set -m),
    # which is stopped whole if the Release pass fails.
    set -m
    nice -n 19 env "${sanitizer_environment[@]}" cmake --build build-asan -j "$jobs" >build-asan/build.log 2>&1 &
    sanitizer_build=$!
    set +m
    trap 'kill -- -$sanitizer_build 2>/dev/null || true' EXIT
    cmake --build build -j "$jobs"
    run_tests build
    echo "== AddressSanitizer + UndefinedBehaviorSanitizer build and tests (build-asan/)"
    sanitizer_status=0
    wait "$sanitizer_build" || sanitizer_status=$?
    trap - EXIT
    cat build-asan/build.log
    [ "$sanitizer_status" -eq 0 ] || exit "$sanitizer_status"
    # Nothing else is left to run beside these tests, which wait on child
    # processes, windows and paced frames much of the time: twice as many at
    # once as there are cores keep the cores busy.
    env "${sanitizer_environment[@]}" ctest --test-dir build-asan --output-on-failure -j "$((jobs * 2))"
    ;;
  --quick)
    echo "== Release build and tests (build/)"
    build_and_run_tests "${release[@]}"
    ;;
  --tsan)
    echo "== ThreadSanitizer build and tests (build-tsan/)"
    export TSAN_OPTIONS="halt_on_error=1 suppressions=$(pwd)/tests/support/tsan_suppressions.txt"
    build_and_run_tests build-tsan -DQUILLFEN_TSAN=ON -DQUILLFEN_BENCH=OFF
    ;;
  *)
    echo "usage: ./test.sh [--quick|--tsan]" >&2
    exit 2
    ;;
esac
