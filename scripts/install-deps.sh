#!/usr/bin/env bash
# Installs what building, testing and running Qel needs on Debian 12, as root or through sudo.
# usage: install-deps.sh [extra package...]
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
packages=(
  build-essential cmake ninja-build pkg-config
  # NNTP over TLS; the openssl tool makes the test news server's certificates
  libssl-dev openssl
  qt6-base-dev libgl-dev qtkeychain-qt6-dev
  # a private Secret Service for the keyring test
  dbus gnome-keyring
  libgtest-dev libgmock-dev libbenchmark-dev
  python3
  # real encoders for test fixtures
  sharutils uudeview mpack python3-yenc
  # NZB files (XML, gzip), PAR2 verify and repair, unpacking archives; archive tools make test sets
  libexpat1-dev zlib1g-dev par2 libarchive-dev libarchive-tools 7zip zip unzip
  # a faster inflate for compressed news connections (zlib stands in without it)
  libisal-dev
  # a downloader we did not write, to prove the NZB files we write
  nzbget
  # the Debian package and its checks
  dpkg-dev file lintian desktop-file-utils
  # dial-up hang-up and shutdown over the system bus, and their mock services in tests
  libsystemd-dev python3-dbusmock dbus-daemon
  "$@"
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  as_root=()
  if ((EUID != 0)); then
    command -v sudo >/dev/null || { echo "install-deps: run as root or install sudo" >&2; exit 1; }
    as_root=(sudo DEBIAN_FRONTEND=noninteractive)
  fi
  "${as_root[@]}" apt-get update -q
  "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
