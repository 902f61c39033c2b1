#!/usr/bin/env bash
# Installs every Debian 12 package that Veltrane needs to build, run its demo and
# pass its test suite. Quick when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git clang libclang-rt-14-dev
  qtbase5-dev qtscript5-dev qtmultimedia5-dev libqt5multimedia5-plugins
  libphonon4qt5-dev phonon4qt5-backend-gstreamer
  qt6-base-dev qt6-declarative-dev qt6-multimedia-dev qt6-5compat-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-pulseaudio
  libopenscenegraph-dev openscenegraph
  libtinygltf-dev nlohmann-json3-dev
  libavformat-dev libavcodec-dev libavdevice-dev libswscale-dev libswresample-dev libavutil-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth libgl1-mesa-dri mesa-utils x11-utils
  pulseaudio pulseaudio-utils sox libsox-fmt-all ffmpeg
  libxml2-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "setup: installing ${missing[*]}"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
