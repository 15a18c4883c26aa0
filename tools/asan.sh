#!/usr/bin/env bash
# Builds the whole suite with AddressSanitizer and UndefinedBehaviorSanitizer
# (clang-14) and runs it.
#
#   tools/asan.sh [CTEST_REGEX]
#
# Everything is built in its own folder (default <repo>/build-asan) with
# -fsanitize=address,undefined and run through ctest. Any report stops the
# test process (halt_on_error) and fails the test; so does any leak
# LeakSanitizer finds at the process's end. CTEST_REGEX narrows the run
# (default: every test).
#
# Environment: ASAN_OUT (build folder), ASAN_JOBS (compile jobs, default 3:
# a sanitizer build takes much memory per job), ASAN_TEST_JOBS (tests at once,
# default 2), CC_ASAN / CXX_ASAN (default clang-14 / clang++-14; gcc / g++ work
# too, and their UBSan checks stores through null pointers that clang's does
# not).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# What the build and the tests need (the compilers, the tools the tests run,
# the icons and fonts from npm), as tools/test.sh installs it: without the
# npm assets the window's tests fail for missing icons.
"$root/tools/install-deps.sh"
out=${ASAN_OUT:-$root/build-asan}
jobs=${ASAN_JOBS:-3}
test_jobs=${ASAN_TEST_JOBS:-2}
cc=${CC_ASAN:-clang-14}
cxx=${CXX_ASAN:-clang++-14}
regex=${1:-}

command -v "$cxx" >/dev/null || { echo "asan.sh: $cxx not found (install clang-14 libclang-rt-14-dev)" >&2; exit 2; }

flags="-fsanitize=address,undefined -g -O1 -fno-omit-frame-pointer"
cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DQUORLIX_BUILD_BENCH=OFF \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
echo "== building with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --build "$out" -j"$jobs"

export ASAN_OPTIONS="halt_on_error=1 detect_leaks=1 detect_stack_use_after_return=1 strict_init_order=1 ${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1 ${UBSAN_OPTIONS:-}"
echo "== running (ASAN_OPTIONS=$ASAN_OPTIONS UBSAN_OPTIONS=$UBSAN_OPTIONS)"
cd "$out"
status=0
if [ -n "$regex" ]; then
  ctest -R "$regex" -E '^tst_crashhandler$' --output-on-failure -j"$test_jobs" --timeout 900 || status=1
else
  ctest -E '^tst_crashhandler$' --output-on-failure -j"$test_jobs" --timeout 900 || status=1
fi

# tst_crashhandler has its own options. Its helper process fails on purpose
# (a store through a null pointer, a stack overflow, an abort, a raised
# SIGFPE) so that the handler under test writes its report. gcc's UBSan
# reports that store (clang's leaves it to the signal), and with
# halt_on_error the helper would end with status 1 before the signal the
# test waits for. The suppression file names only the helper's function;
# every other report still halts.
if [ -z "$regex" ] || echo tst_crashhandler | grep -Eq -- "$regex"; then
  UBSAN_OPTIONS="$UBSAN_OPTIONS suppressions=$root/tools/ubsan-crashhelper.supp" \
    ctest -R '^tst_crashhandler$' --output-on-failure --timeout 900 || status=1
fi
exit $status
