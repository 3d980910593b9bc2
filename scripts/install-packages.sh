#!/usr/bin/env bash
# Installs those of the Debian packages named that are missing, with apt-get
# (through sudo when not root). Another apt-get at work (a new machine
# running its own updates) is waited for, up to 10 minutes.
#   scripts/install-packages.sh PACKAGE...
set -euo pipefail
missing=()
for package in "$@"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
((${#missing[@]})) || exit 0
echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
lock_wait=600

# apt-get with the wait for dpkg's lock that DPkg::Lock::Timeout gives, run
# again while it fails on a lock that option does not cover: apt-get update
# takes the lock of /var/lib/apt/lists at once or fails (apt 2.6, Debian 12).
apt_get() {
  local deadline=$((SECONDS + lock_wait)) errors status
  errors=$(mktemp)
  while :; do
    status=0
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=$lock_wait \
      "$@" 2>"$errors" || status=$?
    if [ "$status" -eq 0 ] || ! grep -q "Could not get lock" "$errors" ||
      [ "$SECONDS" -ge "$deadline" ]; then
      cat "$errors" >&2
      rm -f "$errors"
      return "$status"
    fi
    echo "install-packages: waiting, $(grep -m 1 "Could not get lock" "$errors")" >&2
    sleep 5
  done
}

apt_get update -qq
apt_get install -y -qq "${missing[@]}"
