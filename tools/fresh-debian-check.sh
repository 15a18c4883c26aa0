#!/usr/bin/env bash
# Checks that the README's two commands work on a bare Debian 12: builds a
# minimal bookworm root (debootstrap --variant=minbase) in a temporary folder,
# clones this checkout (its committed HEAD) into it and there, as root, runs
# tools/run.sh offscreen until the client's window is up, then tools/test.sh
# (the whole suite), then tools/run.sh once more. Each step must pass; the
# first one that fails ends the check. Run it as root before calling such a
# change done; not part of CI (a cold build inside, the better part of an hour
# on a busy machine).
#
#   bash tools/fresh-debian-check.sh
#
#   TMPDIR         where the temporary folder goes (default /var/tmp; about 3 GB)
#   QUORLIX_JOBS   build and test jobs inside the root (default: nproc)
#
# Everything is mounted in a mount namespace of its own and unmounted on the
# way out, whatever happened; the folder is removed after. The suite's own
# network namespaces are the only change to the machine's networking.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

say() { echo "fresh-debian-check: $*"; }
fail() {
  echo "fresh-debian-check: $*" >&2
  exit 1
}

if [ "$(id -u)" != 0 ]; then
  fail "needs root (debootstrap, chroot, mounts)"
fi
# Mounts made in a private mount namespace cannot reach the machine's own
# tables, and vanish with the namespace even when this script is killed.
if [ -z "${QUORLIX_FRESH_CHECK_NS:-}" ]; then
  command -v unshare >/dev/null 2>&1 || fail "unshare is missing (Debian package util-linux)"
  exec unshare --mount --propagation private env QUORLIX_FRESH_CHECK_NS=1 bash "$0" "$@"
fi

for tool in git chroot mount umount; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing on this machine"
done
if ! PATH="$PATH:/usr/sbin:/sbin" command -v debootstrap >/dev/null 2>&1; then
  say "installing debootstrap"
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap
fi
debootstrap=$(PATH="$PATH:/usr/sbin:/sbin" command -v debootstrap)

# The Debian mirror this machine's apt uses for bookworm.
mirror=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
  awk '$1 == "deb" && $3 == "bookworm" { print $2; exit }' || true)
if [ -z "$mirror" ]; then
  mirror=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '
    /^URIs:/ { uri = $2 } /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == "bookworm") found = uri }
    /^$/ { if (found) { print found; exit } uri = "" }
    END { if (found) print found }' | head -1 || true)
fi
mirror=${mirror:-http://deb.debian.org/debian}

work=$(mktemp -d "${TMPDIR:-/var/tmp}/quorlix-fresh.XXXXXX")
root=$work/root
mkdir "$root"
# The logs outlive the root.
logs=$work.logs
mkdir "$logs"

mounts_under_root() {
  awk -v r="$root" '$5 == r || index($5, r "/") == 1 { print $5 }' /proc/self/mountinfo
}
cleanup() {
  local rc=$? pid m
  set +e
  # Whatever still runs inside the root (a service left behind) ends first.
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$root" ] && kill -9 "$pid" 2>/dev/null
  done
  sleep 1
  for m in $(mounts_under_root | tac); do
    umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true
  done
  cp "$work"/*.log "$logs/" 2>/dev/null
  # ctest's own record holds the output of every test, skipped ones too.
  cp "$root/root/quorlix/build/Testing/Temporary/LastTest.log" "$logs/ctest-last.log" 2>/dev/null
  if [ -n "$(mounts_under_root)" ]; then
    echo "fresh-debian-check: still mounted, $work left in place:" >&2
    mounts_under_root >&2
  else
    rm -rf --one-file-system "$work"
  fi
  [ "$rc" = 0 ] || echo "fresh-debian-check: failed; logs in $logs" >&2
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

started=$(date +%s)
step_start=$started
step() {
  local now
  now=$(date +%s)
  say "$1 passed in $((now - step_start)) s"
  step_start=$now
}

say "building a minbase bookworm root in $root from $mirror"
"$debootstrap" --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
  fail "debootstrap failed (log: $work/debootstrap.log)"$'\n'"$(tail -5 "$work/debootstrap.log")"
step "debootstrap"

# The tests make / private, which works only where / is a mount point.
mount --bind "$root" "$root"
mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount --rbind /dev "$root/dev"
mount -t tmpfs -o mode=755 tmpfs "$root/run"

# Where HTTPS passes a proxy with a certificate of its own, the root trusts
# what this machine trusts: the bundle, and kept among the local certificates
# so that installing ca-certificates inside adds it again.
if [ -f /etc/ssl/certs/ca-certificates.crt ]; then
  mkdir -p "$root/etc/ssl/certs" "$root/usr/local/share/ca-certificates"
  cp /etc/ssl/certs/ca-certificates.crt "$root/etc/ssl/certs/ca-certificates.crt"
  cp /etc/ssl/certs/ca-certificates.crt "$root/usr/local/share/ca-certificates/host-bundle.crt"
fi
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true

git clone --quiet "$here" "$root/root/quorlix"
say "cloned $(git -C "$root/root/quorlix" rev-parse --short HEAD) into /root/quorlix"

# A clean environment, as a new root login would have, plus this machine's
# proxy and certificate settings.
inside_env=(HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 TERM=dumb)
for var in http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY NODE_EXTRA_CA_CERTS SSL_CERT_FILE \
  QUORLIX_JOBS; do
  [ -n "${!var:-}" ] && inside_env+=("$var=${!var}")
done
inside() {
  chroot "$root" /usr/bin/env -i "${inside_env[@]}" "$@" </dev/null
}

# The first window: run.sh from nothing (installs, builds the client and the
# development service, grants the capabilities), offscreen, closing once shown.
# A port of its own for the development service, so that one already running
# on this machine is not used instead.
port=$((20000 + RANDOM % 20000))
stamped() {
  local line
  while IFS= read -r line; do printf '%(%s)T %s\n' -1 "$line"; done
}
first_window() {
  local begin
  begin=$(date +%s)
  { inside QT_QPA_PLATFORM=offscreen QUORLIX_QUIT_AFTER_SHOW=1 QUORLIX_DEVSERVICE_PORT="$port" \
    bash -c 'cd /root/quorlix && bash tools/run.sh' 2>&1 || true; } | stamped >"$work/$1.log"
  grep -q '^[0-9]* quorlix: window shown' "$work/$1.log" ||
    fail "$1: the client's window did not come up"$'\n'"$(tail -30 "$work/$1.log")"
  if grep -qE 'Building CXX object (tests/.*/tst_|bench/)' "$work/$1.log"; then
    fail "$1: run.sh built tests or benchmarks"
  fi
  # Where the time went: installing, configuring and building, starting.
  awk -v begin="$begin" '
    !configure && / -- / { configure = $1 }
    / \[[0-9]+\/[0-9]+\] / { built = $1; steps = $2 }
    / quorlix: window shown/ { shown = $1 }
    END {
      if (!configure) configure = begin
      if (!built) built = configure
      printf "fresh-debian-check: %s steps; installing %d s, configuring and building %d s, to the window %d s\n",
        steps ? steps : "no build", configure - begin, built - configure, shown - built
    }' "$work/$1.log"
}
first_window run
step "run.sh from nothing to the first window"

inside bash -c 'cd /root/quorlix && bash tools/test.sh' >"$work/test.log" 2>&1 ||
  fail "test.sh failed"$'\n'"$(tail -40 "$work/test.log")"
grep -E 'tests passed|tests failed' "$work/test.log" | tail -1
step "test.sh (format check, the rest of the build, the suite)"

first_window run-again
step "run.sh once more"

say "logs in $logs"
say "all passed in $(($(date +%s) - started)) s"
