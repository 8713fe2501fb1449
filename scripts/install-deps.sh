#!/usr/bin/env bash
# Installs everything needed to build, run and test vantrel and diskpour on Debian 12.
# Idempotent: apt skips what is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache
  qtbase5-dev qtbase5-dev-tools qtdeclarative5-dev qtdeclarative5-dev-tools
  qtquickcontrols2-5-dev qml-module-qtquick-controls2 qml-module-qtquick-controls
  qml-module-qtquick-dialogs qml-module-qt-labs-platform qml-module-qtquick-shapes
  qml-module-qtgraphicaleffects qml-module-qtquick-window2 qml-module-qtquick-layouts
  qml-module-qttest libqt5xml5 libqt5svg5-dev qt5-image-formats-plugins
  libgrpc++-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler
  libquazip1-qt5-dev libhowardhinnant-date-dev zlib1g-dev
  libgtest-dev libgmock-dev
  xvfb xauth xdotool fonts-dejavu-core python3 procps util-linux passwd iproute2
  curl wget zip unzip time mount
  clang-14 libclang-rt-14-dev llvm-14
  clang-format-14
)

if [ "$(id -u)" -ne 0 ]; then
  sudo=sudo
else
  sudo=
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
