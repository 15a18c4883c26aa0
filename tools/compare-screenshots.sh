#!/usr/bin/env bash
# Compares two sets of screenshots from tools/screenshots.sh pixel by pixel,
# with no tolerance, leaving out the regions that change between two runs of
# one build (spinners, live gauges, the clock):
#
#   bash tools/compare-screenshots.sh --learn MASK RUN1 RUN2   (two runs of one build -> MASK)
#   bash tools/compare-screenshots.sh [--mask MASK] [--diff DIR] BEFORE AFTER
#
# A comparison prints, per picture, "identical" or the number of differing
# pixels and their box, and exits 0 only when every picture is identical
# outside the mask. --diff writes each differing picture with its differing
# pixels in red. Builds its helper into $QUORLIX_BUILD_DIR (default build/).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${QUORLIX_BUILD_DIR:-$here/build}
if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" --target quorlix-screenshot-compare -j "${QUORLIX_JOBS:-3}" >/dev/null
tool="$build/tools/screenshot-compare/quorlix-screenshot-compare"
if [ "${1:-}" = "--learn" ]; then
  if [ $# -ne 4 ]; then
    echo "usage: $0 --learn MASK RUN1 RUN2" >&2
    exit 2
  fi
  exec env QT_QPA_PLATFORM=offscreen "$tool" --learn-mask "$2" "$3" "$4"
fi
exec env QT_QPA_PLATFORM=offscreen "$tool" "$@"
