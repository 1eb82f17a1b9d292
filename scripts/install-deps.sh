#!/usr/bin/env bash
# Installs what building, testing and running Qel needs on Debian 12 (run as root).
# usage: install-deps.sh [extra package...]
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
packages=(
  build-essential cmake ninja-build pkg-config
  # NNTP over TLS; the openssl tool makes the test news server's certificates
  libssl-dev openssl
  qt6-base-dev libgl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3
  # real encoders for test fixtures
  sharutils uudeview mpack python3-yenc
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
