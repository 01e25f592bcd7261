#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git ccache
  clang libclang-rt-14-dev
  libgtest-dev libbenchmark-dev
  libhwy-dev
  libgraphicsmagick++1-dev
  libemf2svg-dev libuemf-dev librsvg2-dev librsvg2-bin
  libpugixml-dev libsqlite3-dev zlib1g-dev nlohmann-json3-dev libcpp-httplib-dev libboost-dev
  chromium fonts-dejavu-core
  libyuv-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev libavdevice-dev ffmpeg
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good time
  nginx libnginx-mod-rtmp srt-tools
  libxxhash-dev
  slurm-wlm munge
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  # The tests start nginx of their own on free loopback ports: installing it
  # must start no service (on port 80) for them to meet. A policy that forbids
  # starting services is put in place for the install unless one is there.
  policy=/usr/sbin/policy-rc.d
  own_policy=""
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
    $SUDO chmod 755 "$policy"
    own_policy=1
  fi
  status=0
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" || status=$?
  [ -z "$own_policy" ] || $SUDO rm -f "$policy"
  ((status == 0)) || exit "$status"
fi

# Whatever installed nginx, munge or Slurm, none of their system services is
# left running or enabled: the tests start their own, on loopback.
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
for service in nginx munge slurmctld slurmd; do
  dpkg-query -W -f='${Status}' "$(case $service in slurm*) echo slurm-wlm ;; *) echo $service ;; esac)" 2>/dev/null |
    grep -q "install ok installed" || continue
  if [ -d /run/systemd/system ]; then
    $SUDO systemctl disable --now "$service" >/dev/null 2>&1 || true
  else
    $SUDO update-rc.d "$service" disable >/dev/null 2>&1 || true
    # The unit the package enabled for a later boot with systemd.
    if command -v deb-systemd-helper >/dev/null; then
      $SUDO deb-systemd-helper disable "$service.service" >/dev/null 2>&1 || true
    fi
  fi
done
# Only the system's own nginx, by its pid file, never the tests' ones.
if [ -s /run/nginx.pid ] && $SUDO kill -0 "$(cat /run/nginx.pid)" 2>/dev/null; then
  $SUDO nginx -s stop >/dev/null 2>&1 || $SUDO kill "$(cat /run/nginx.pid)" || true
fi

# The browser tests' one npm package, exactly as the lock file pins it; a copy
# of the lock file marks what node_modules was installed from.
if ! cmp -s tests/browser/package-lock.json tests/browser/node_modules/.installed-lock.json 2>/dev/null; then
  (cd tests/browser && npm ci --no-audit --no-fund --loglevel=error &&
     cp package-lock.json node_modules/.installed-lock.json)
fi
