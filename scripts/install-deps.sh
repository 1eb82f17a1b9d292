#!/usr/bin/env bash
# Installs what building, testing and running Qel needs on Debian 12 (run as root).
# usage: install-deps.sh [extra package...]
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libgl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3
  # real encoders for test fixtures
  sharutils uudeview mpack python3-yenc
  # dial-up hang-up and shutdown over the system bus, and their mock services in tests
  libsystemd-dev python3-dbusmock dbus-daemon
  "$@"
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
