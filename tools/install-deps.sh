#!/usr/bin/env bash
# Installs what building, running and testing Quorlix needs on Debian 12:
# Debian packages (only those missing) and the pinned npm packages that supply
# the open fonts, icons and flags. Safe to run again. As root it installs
# directly; as a user it asks sudo; without either it says what to run as root.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  build-essential cmake ninja-build pkg-config lld
  git clang-format-14 python3 ca-certificates
  qt6-base-dev libqt6sql6-sqlite qt6-svg-dev
  qt6-tools-dev qt6-l10n-tools qt6-tools-dev-tools qt6-translations-l10n
  qt6-httpserver-dev qt6-websockets-dev libgl-dev
  libssl-dev libgtest-dev libbenchmark-dev libsqlite3-dev libxcb1-dev zlib1g-dev
  clang-14 libclang-rt-14-dev
  fonts-inter
  iputils-ping bind9-dnsutils iproute2 util-linux
  valgrind
  libnetfilter-queue-dev iptables nftables libcap2-bin
  xvfb xauth
)

missing=()
# Node.js and npm fetch the open fonts, icons and flags. A machine may already
# carry its own Node.js (which conflicts with Debian's npm package): only when
# npm is absent are Debian's packages installed.
if ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi
# One query for all of them: run.sh passes here at every start.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null |
  sed -n 's/^\([^ ]*\) install ok installed$/\1/p' || true)
for p in "${packages[@]}"; do
  [[ $'\n'$installed$'\n' == *$'\n'"$p"$'\n'* ]] || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  as_root=()
  if [ "$(id -u)" != 0 ]; then
    line="apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${missing[*]}"
    if ! command -v sudo >/dev/null 2>&1; then
      echo "install-deps.sh: packages are missing and sudo is not installed; as root run: $line" >&2
      exit 1
    fi
    # Without a terminal (a desktop launcher) sudo cannot ask for a password.
    if ! { : </dev/tty; } 2>/dev/null && ! sudo -n true 2>/dev/null; then
      echo "install-deps.sh: packages are missing and sudo cannot ask for a password without a terminal;" \
        "as root run: $line" >&2
      exit 1
    fi
    # sudo asks for the password here, once, and is asked whether it runs
    # what follows. A user it refuses (not in sudoers, the password wrong
    # three times, allowed other commands only) gets the line for root below
    # sudo's own reason. Ctrl-C at the prompt ends the script there: sudo
    # catches it and fails as if refused ("a password is required"), but the
    # terminal sent this script the same SIGINT, which bash acts on once sudo
    # has ended.
    trap 'exit 130' INT
    if ! sudo -v || ! sudo -l apt-get >/dev/null || ! sudo -l env >/dev/null; then
      echo "install-deps.sh: packages are missing and sudo refused;" \
        "as root run: $line" >&2
      exit 1
    fi
    as_root=(sudo)
  fi
  echo "Installing: ${missing[*]}"
  "${as_root[@]}" apt-get update -q
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "${missing[@]}"
  trap - INT
fi

# Open-licensed assets from the npm registry (versions pinned in package.json).
if [ -f "$here/resources/third_party/package.json" ]; then
  if ! command -v npm >/dev/null 2>&1; then
    echo "npm is missing" >&2; exit 1
  fi
  if [ ! -d "$here/resources/third_party/node_modules" ] ||
     [ "$here/resources/third_party/package.json" -nt "$here/resources/third_party/node_modules" ]; then
    (cd "$here/resources/third_party" && npm install --no-audit --no-fund --loglevel=error && touch node_modules)
  fi
fi
