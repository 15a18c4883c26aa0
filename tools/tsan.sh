#!/usr/bin/env bash
# Builds the engine and backend tests with ThreadSanitizer and runs them.
#
#   tools/tsan.sh [CTEST_REGEX]
#
# Every test under tests/engine/common, tests/engine/tunnel,
# tests/engine/tunnel_e2e, tests/engine/console and tests/engine/qt (the
# engines' Qt owners and their worker threads), and the self-test of the
# judgement of bounded checks under tests/support_selftest, is built with
# clang-14 in its own folder (default <repo>/build-tsan) with -fsanitize=thread and run
# through ctest; any reported race fails the test (halt_on_error). The
# concurrency check proper is tst_exports_hammer: getters, runtime updates,
# mapping calls and statistics resets from several threads against a running
# engine.
#
# The real backends' tests (tests/platform/capture, tests/platform/driver: the
# netfilter capture's queue pump and pass-through, the console wire's receive
# and send threads, driven in network namespaces of their own) start their
# engines as child processes through QProcess, whose clone() clang-14's TSan
# runtime cannot follow (it stops with "CHECK failed: tsan_rtl.cpp"); gcc's
# runtime can, so they are built with gcc in a second folder (<folder>-gcc).
# Their engines run as an ordinary user; a sanitized program cannot carry
# file capabilities (see tests/support/UserWithCapabilities.h), so in these
# builds the user gets the same two capabilities as ambient ones. The
# namespace tests need root, as in the ordinary suite. The self-test under
# tests/support_selftest runs in this build too: its bounds are judged there
# as well.
#
# A test's bound on a time (tests/support/MachineStall.h) knows at compile
# time that it is built with ThreadSanitizer and allows for its cost on the
# processor work of the stretch (below twice the bound, as on a busy
# machine), so a bound missed here says so with its figures, apart from a
# race.
#
# CTEST_REGEX narrows the run (default: all of those tests).
#
# Before the tests, the script checks each build: tools/tsan-check holds a
# test function that races a thread of its own, and the run stops unless that
# race is reported with the same options and suppressions (tools/tsan.supp
# names only frames inside Qt, so it must never hide a race in a test body).
#
# Environment: TSAN_OUT (build folder), TSAN_JOBS (parallel jobs, default 3),
# CC_TSAN / CXX_TSAN (default clang-14 / clang++-14), CC_TSAN_BACKENDS /
# CXX_TSAN_BACKENDS (default gcc / g++).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# What the build and the tests need (the compilers, the tools the tests run,
# the icons and fonts from npm), as tools/test.sh installs it.
"$root/tools/install-deps.sh"
out=${TSAN_OUT:-$root/build-tsan}
jobs=${TSAN_JOBS:-3}
regex=${1:-}

# clang-14's TSan cannot map its shadow memory with the address-space
# randomisation of newer kernels; run without it when setarch can.
runner=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  runner=(setarch "$(uname -m)" -R)
fi
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tools/tsan.supp ${TSAN_OPTIONS:-}"

# Builds the tests of the folders (under tests/) in `folder` with the
# compilers given, checks that the deliberate race is reported there and runs
# the tests.
build_and_run() {
  local folder=$1 cc=$2 cxx=$3 options=$4
  shift 4
  local folders=("$@")
  command -v "$cxx" >/dev/null || { echo "tsan.sh: $cxx not found (tools/install-deps.sh installs it)" >&2; exit 2; }
  local flags="-fsanitize=thread -g -O1 -fno-omit-frame-pointer"
  cmake -S "$root" -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread" \
    -DQUORLIX_BUILD_BENCH=OFF -DQUORLIX_TSAN_CHECK=ON >/dev/null

  # The test executables: one per tst_*.cpp of the folders.
  local targets=() f sub
  for sub in "${folders[@]}"; do
    for f in "$root"/tests/$sub/tst_*.cpp; do
      [ -e "$f" ] && targets+=("$(basename "$f" .cpp)")
    done
  done
  [ ${#targets[@]} -gt 0 ] || { echo "tsan.sh: no tests in ${folders[*]}" >&2; exit 2; }
  echo "== building ${#targets[@]} tests of ${folders[*]} and the deliberate race with $cxx's ThreadSanitizer"
  cmake --build "$folder" -j"$jobs" --target tsan_deliberate_race "${targets[@]}"

  echo "== checking that a race in a test body is reported"
  local check_log="$folder/tsan_deliberate_race.log"
  if "${runner[@]}" "$folder/tools/tsan-check/tsan_deliberate_race" >"$check_log" 2>&1 ||
      ! grep -q "WARNING: ThreadSanitizer: data race" "$check_log"; then
    echo "tsan.sh: the deliberate race went unreported (see $check_log): the suppressions hide too much" >&2
    exit 3
  fi
  echo "   reported"

  # Every process writes its reports to a file of its own, the engines the
  # tests start as another user included (whose output a test keeps in a log
  # it may not show): any report at all fails the run.
  local reports
  reports=$(mktemp -d "${TMPDIR:-/tmp}/quorlix-tsan.XXXXXX")
  chmod 1777 "$reports"
  options="$options log_path=$reports/report"
  echo "== running (TSAN_OPTIONS=$TSAN_OPTIONS $options)"
  local labels
  labels="^($(IFS='|'; echo "${folders[*]}"))\$"
  local narrow=()
  [ -n "$regex" ] && narrow=(-R "$regex")
  (cd "$folder" && TSAN_OPTIONS="$TSAN_OPTIONS $options" "${runner[@]}" ctest -L "$labels" "${narrow[@]}" \
    --output-on-failure -j"$jobs") || status=1
  rm -rf "$folder/tsan-reports"
  if compgen -G "$reports/report.*" >/dev/null; then
    mv "$reports" "$folder/tsan-reports"
    echo "tsan.sh: ThreadSanitizer reported (kept in $folder/tsan-reports):" >&2
    cat "$folder"/tsan-reports/report.* >&2
    status=1
  else
    rmdir "$reports"
  fi
}

status=0
build_and_run "$out" "${CC_TSAN:-clang-14}" "${CXX_TSAN:-clang++-14}" "" \
  engine/common engine/tunnel engine/tunnel_e2e engine/console engine/qt support_selftest
# The namespace tests fork a child that only holds a network namespace open
# (tests/support/NetnsPeer.h); gcc's runtime starts a thread of its own in
# such a child and would stop the test there.
build_and_run "$out-gcc" "${CC_TSAN_BACKENDS:-gcc}" "${CXX_TSAN_BACKENDS:-g++}" "die_after_fork=0" \
  platform/capture platform/driver support_selftest
exit $status
