#!/usr/bin/env bash
# What one fuzz target needs to build, read from its own comment lines:
#
#   tools/fuzz-target.sh tests/fuzz/fuzz_NAME.cpp
#
# prints "source <path>" for every source file the target links (paths from
# the repository's root) and "pkg <module>" for every pkg-config module it
# asks for, one a line. tools/fuzz.sh builds the libFuzzer target from this;
# the test build (tests/fuzz/CMakeLists.txt) builds the same list into a
# program that replays the target's corpus in the suite, so a list that no
# longer links fails there as well.
#
# The target names its code in one or more comment lines:
#   // fuzz-sources: platform/capture engine/tunnel/tunnel_proto.cpp
# (folders mean every *.cpp in them except main.cpp; files are taken as named;
# several such lines add up, and so do comment lines of only paths right
# after one). Without that line it gets every Qt-free engine and platform
# folder. Libraries it needs are named by their pkg-config modules:
#   // fuzz-pkg: Qt6Core libcrypto
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
default_sources="engine/common engine/tunnel engine/console platform/nettool platform/segment platform/capture platform/driver"
target=${1:?usage: fuzz-target.sh TARGET.cpp}
[ -f "$target" ] || { echo "fuzz-target.sh: no such target $target" >&2; exit 2; }

# A long list may go on over the comment lines that follow it (as the
# formatter wraps it): lines of nothing but paths, the first one with a "/".
spec=$(awk '
  /^\/\/[ \t]*fuzz-sources:/ { sub(/^\/\/[ \t]*fuzz-sources:[ \t]*/, ""); print; more = 1; next }
  more && /^\/\/[ \t]+[A-Za-z0-9_.-]*\/[A-Za-z0-9_.\/-]*([ \t]+[A-Za-z0-9_.\/-]+)*[ \t]*$/ {
    sub(/^\/\/[ \t]+/, ""); print; next }
  { more = 0 }' "$target" | tr '\n' ' ')
spec=${spec% }
[ -n "${spec// /}" ] || spec=$default_sources

for item in $spec; do
  if [ -d "$root/$item" ]; then
    for f in "$root/$item"/*.cpp; do
      [ -e "$f" ] || continue
      [ "$(basename "$f")" = main.cpp ] && continue
      echo "source ${f#"$root"/}"
    done
  elif [ -f "$root/$item" ]; then
    echo "source $item"
  else
    echo "fuzz-target.sh: $(basename "$target"): no such source $item" >&2
    exit 1
  fi
done

for pkg in $(sed -n 's|^//[[:space:]]*fuzz-pkg:[[:space:]]*||p' "$target"); do
  echo "pkg $pkg"
done
