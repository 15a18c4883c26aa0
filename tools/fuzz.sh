#!/usr/bin/env bash
# Builds and runs the libFuzzer targets (clang-14, ASan + UBSan).
#
#   tools/fuzz.sh [SECONDS] [TARGET...]
#
# Every tests/fuzz/fuzz_*.cpp is a target (or only the TARGETs named, e.g.
# fuzz_packet_parse). Each runs for SECONDS (default 60) on its corpus in
# build-fuzz/corpus/<target>, seeded from tests/fuzz/corpus/<target> when that
# exists. Crashes land in build-fuzz/artifacts/<target>/, logs in
# build-fuzz/<target>.log. A target that fails to build is reported and the
# others still run. Exit status is non-zero when a target fails to build or
# finds a crash.
#
# A target names the code it needs in its own comment lines, read by
# tools/fuzz-target.sh (which says how):
#   // fuzz-sources: platform/capture engine/tunnel/tunnel_proto.cpp
#   // fuzz-pkg: Qt6Core libcrypto
# Adding a target needs no change here. The code of a target with a fuzz-pkg
# line is built position-independent, as Qt asks. The test suite builds every
# target from the same lines with the ordinary compiler and replays its corpus
# (tests/fuzz), so a list that stops linking fails there too.
#
# Environment: FUZZ_OUT (build folder, default <repo>/build-fuzz), FUZZ_JOBS
# (parallel compile jobs, default 4), CXX_FUZZ (default clang++-14).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# What building the targets needs (clang-14, its runtimes, the libraries), as
# tools/test.sh installs it.
"$root/tools/install-deps.sh"
secs=${1:-60}
[ $# -gt 0 ] && shift
out=${FUZZ_OUT:-$root/build-fuzz}
cxx=${CXX_FUZZ:-clang++-14}
jobs=${FUZZ_JOBS:-4}

command -v "$cxx" >/dev/null || { echo "fuzz.sh: $cxx not found (install clang-14 libclang-rt-14-dev)" >&2; exit 2; }
case "$secs" in ''|*[!0-9]*) echo "fuzz.sh: SECONDS must be a number" >&2; exit 2;; esac

targets=()
if [ $# -gt 0 ]; then
  for t in "$@"; do targets+=("$root/tests/fuzz/${t%.cpp}.cpp"); done
else
  for t in "$root"/tests/fuzz/fuzz_*.cpp; do [ -e "$t" ] && targets+=("$t"); done
fi
[ ${#targets[@]} -gt 0 ] || { echo "fuzz.sh: no targets" >&2; exit 2; }

mkdir -p "$out/obj"
cflags="-std=c++17 -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -I$root"
lflags="-fsanitize=fuzzer,address,undefined -pthread -lnetfilter_queue -lnfnetlink"
# Targets that run the engine capture through the simulator, never the machine.
export QUORLIX_CAPTURE=sim

# The pkg-config flags for the modules given after the first argument
# (--cflags or --libs); nothing without modules.
pkg_flags() {
  local what=$1
  shift
  [ $# -gt 0 ] || return 0
  if [ "$what" = --cflags ]; then
    echo "-fPIC $(pkg-config --cflags "$@")"
  else
    pkg-config --libs "$@"
  fi
}

# A generated Makefile gives us header dependency tracking and parallel builds.
# It is replaced only when it changes, and every target also depends on it, so
# a target whose list of sources changed is linked again.
mk="$out/Makefile"
{
  echo "CXX := $cxx"
  echo "CFLAGS := $cflags"
  echo "LFLAGS := $lflags"
  echo "all:"
} >"$mk.new"
declare -A have_rule=()

bins=()
for t in "${targets[@]}"; do
  [ -f "$t" ] || { echo "fuzz.sh: no such target $t" >&2; exit 2; }
  name=$(basename "$t" .cpp)
  info=$(bash "$root/tools/fuzz-target.sh" "$t") || exit 2
  srcs=$(sed -n 's/^source //p' <<<"$info")
  read -ra pkgs <<<"$(sed -n 's/^pkg //p' <<<"$info" | tr '\n' ' ')"
  objs=""
  for s in tests/fuzz/$name.cpp $srcs; do
    o="$out/obj/${s%.cpp}.o"
    objs="$objs $o"
    if [ -z "${have_rule[$o]:-}" ]; then
      have_rule[$o]=1
      echo "$o: $root/$s" >>"$mk.new"
      printf '\t@mkdir -p $(dir $@)\n\t$(CXX) $(CFLAGS) %s -MMD -MP -c $< -o $@\n' \
        "$(pkg_flags --cflags "${pkgs[@]}")" >>"$mk.new"
    fi
  done
  echo "$out/$name:$objs $mk" >>"$mk.new"
  printf '\t$(CXX) $(LFLAGS) $(filter %%.o,$^) -o $@ %s\n' "$(pkg_flags --libs "${pkgs[@]}")" >>"$mk.new"
  echo "all: $out/$name" >>"$mk.new"
  bins+=("$name")
done
echo "-include \$(shell find $out/obj -name '*.d' 2>/dev/null)" >>"$mk.new"
if cmp -s "$mk.new" "$mk"; then rm -f "$mk.new"; else mv "$mk.new" "$mk"; fi

echo "== building ${bins[*]}"
status=0
# Keep going past a target that does not build: the others still run.
make -s -k -f "$mk" -j"$jobs" all || status=1

for name in "${bins[@]}"; do
  if ! make -s -q -f "$mk" "$out/$name" 2>/dev/null; then
    echo "   $name did not build" >&2
    status=1
    continue
  fi
  corpus="$out/corpus/$name"
  artifacts="$out/artifacts/$name"
  mkdir -p "$corpus" "$artifacts"
  seeds=()
  [ -d "$root/tests/fuzz/corpus/$name" ] && seeds+=("$root/tests/fuzz/corpus/$name")
  echo "== running $name for ${secs}s"
  if "$out/$name" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$artifacts/" "$corpus" "${seeds[@]}" >"$out/$name.log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units:[[:space:]]*//p' "$out/$name.log" | tail -n1)
    echo "   clean: ${runs:-?} runs (log $out/$name.log)"
  else
    echo "   FAILED: see $out/$name.log and $artifacts/" >&2
    tail -n 30 "$out/$name.log" >&2
    status=1
  fi
done
exit $status
