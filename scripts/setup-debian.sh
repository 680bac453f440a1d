#!/usr/bin/env bash
# Installs what building and testing QuentaCfg needs on a Debian machine.
# Runs apt-get only when something is missing, so a prepared machine starts at once.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config clang-format ccache
    clang libclang-rt-14-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    python3 ser2net socat lrzsz libudev-dev libcli11-dev nlohmann-json3-dev libtomlplusplus-dev strace
    qt6-base-dev qt6-tools-dev qt6-svg-dev libqt6opengl6-dev qt6-qpa-plugins
    qt6-translations-l10n
    libgl-dev libvulkan-dev libxkbcommon-dev fonts-dejavu-core
    xvfb libx11-dev dbus at-spi2-core python3-pyatspi libxcb1-dev
    qemu-system-x86 busybox-static udev
    dpkg-dev help2man lintian desktop-file-utils appstream man-db gzip file
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
