#!/usr/bin/env bash
# One command from a fresh clone to a running client: installs what is missing,
# builds what it starts (the client and, without QUORLIX_SERVICE_ORIGIN, the
# development service; tools/test.sh builds the tests and benchmarks), then
# starts quorlix. Without QUORLIX_SERVICE_ORIGIN set, the client is pointed at
# the local development service and its relays (sample catalogue, relays on
# 127.0.0.x, demo account), started here and stopped with the client.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${QUORLIX_BUILD_DIR:-$here/build}
"$here/tools/install-deps.sh"
targets=(quorlix)
if [ -z "${QUORLIX_SERVICE_ORIGIN:-}" ]; then
  targets+=(quorlix-devservice)
fi
# A folder configured for this tree is only built: the build configures again
# by itself when a CMake file changed, and says nothing when nothing is built.
if [ -f "$build/build.ninja" ] &&
  grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$here" "$build/CMakeCache.txt" 2>/dev/null; then
  cmake --build "$build" -j "${QUORLIX_JOBS:-$(nproc)}" --target "${targets[@]}" |
    { grep -v -e '^ninja: no work to do\.$' -e '^\[0/[0-9]*\] Re-checking globbed directories\.\.\.$' || true; }
else
  QUORLIX_TARGETS="${targets[*]}" "$here/tools/build.sh"
fi

# Packet capture needs these two capabilities; granting them to the binary
# spares running a GUI as root. Without them, connecting reports "Open failed (5)".
# getcap and setcap live in /usr/sbin, which a Debian user's PATH leaves out.
client=$build/app/quorlix
caps=cap_net_admin,cap_net_raw
getcap=$(PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin" command -v getcap || true)
setcap=$(PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin" command -v setcap || true)
if [ -z "$getcap" ] || [ -z "$setcap" ]; then
  echo "run.sh: getcap/setcap are missing (Debian package libcap2-bin); connecting will fail" >&2
elif ! "$getcap" "$client" 2>/dev/null | grep -q 'cap_net_admin.*cap_net_raw\|cap_net_raw.*cap_net_admin'; then
  if [ "$(id -u)" = 0 ]; then
    "$setcap" "$caps+ep" "$client" || echo "run.sh: could not grant $caps; connecting will fail" >&2
  elif command -v sudo >/dev/null 2>&1; then
    # sudo asks for a password on the terminal; started without one (a
    # desktop launcher) it cannot ask, so only a sudo that needs no password
    # is tried and the user is told what to run. Ctrl-C at its prompt stops
    # here, the client not started: sudo catches it and fails as if refused,
    # and this script, which got the same SIGINT, ends once sudo has.
    trap 'exit 130' INT
    if sudo -n "$setcap" "$caps+ep" "$client" 2>/dev/null; then
      :
    elif { : </dev/tty; } 2>/dev/null; then
      # A user sudo refuses gets the line for root, as where sudo is absent.
      if sudo -v && sudo -l "$setcap" >/dev/null; then
        sudo "$setcap" "$caps+ep" "$client" || echo "run.sh: could not grant $caps; connecting will fail" >&2
      else
        echo "run.sh: connecting needs $caps and sudo refused;" \
          "as root run: $setcap $caps+ep $client" >&2
      fi
    else
      echo "run.sh: connecting needs $caps and sudo cannot ask for a password without a terminal;" \
        "in a terminal run: sudo $setcap $caps+ep $client" >&2
    fi
    trap - INT
  else
    echo "run.sh: connecting needs $caps and sudo is not installed; as root run: $setcap $caps+ep $client" >&2
  fi
fi
if [ -z "${QUORLIX_SERVICE_ORIGIN:-}" ] && [ -x "$build/tests/support/fakeservice/quorlix-devservice" ]; then
  QUORLIX_BUILD_DIR=$build exec "$here/tools/with-devservice.sh" "$client" "$@"
fi
exec "$client" "$@"
