#!/usr/bin/env bash
# Installs every Debian package Tallyglass needs to build, run and test, and any
# further packages named on the command line (scripts/setup.sh obs-studio).
# Idempotent and non-interactive: packages already present are skipped.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ccache
  qt6-base-dev qt6-base-dev-tools qt6-connectivity-dev qt6-websockets-dev qt6-httpserver-dev libqt6opengl6-dev
  nlohmann-json3-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  zlib1g-dev libpcap-dev tshark socat
  dbus-daemon python3 python3-dbus python3-gi
  xvfb xauth at-spi2-core python3-pyatspi chromium
  qtkeychain-qt6-dev
  clang libclang-rt-14-dev
  dpkg-dev librsvg2-bin lintian desktop-file-utils appstream x11-utils
  # The desktop fonts the window is laid out and tested for.
  fonts-dejavu-core fonts-noto-core fonts-noto-mono fonts-liberation2 fonts-cantarell
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  echo "Installing: ${missing[*]}"
  # tshark asks whether non-root users may capture; answer no without a prompt.
  echo "wireshark-common wireshark-common/install-setuid boolean false" | $SUDO debconf-set-selections
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
