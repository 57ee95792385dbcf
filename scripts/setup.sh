#!/usr/bin/env bash
# Installs what building and testing Quorlin needs on Debian 12, if missing.
# Runs as root, or through sudo.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  g++-mingw-w64-x86-64 wine wine64 xvfb xauth
  qt6-base-dev fonts-liberation
  libgtest-dev googletest
  libfuse3-dev fuse3 fio jq libdbus-1-dev liburing-dev
  libcli11-dev nlohmann-json3-dev prometheus prometheus-node-exporter
  tmux
  smartmontools
  libsystemd-dev systemd
  mandoc groff-base man-db desktop-file-utils
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi
