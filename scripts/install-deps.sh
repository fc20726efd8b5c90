#!/usr/bin/env bash
# Installs, from Debian's packages only, whatever the build and the tests need
# and this machine lacks. Runs apt-get update only when something is missing.
set -euo pipefail

packages=(
    # build
    cmake ninja-build g++ pkg-config
    juce-modules-source juce-tools lv2-dev
    ableton-link-dev libasio-dev
    libgtest-dev libgmock-dev
    # isolated tests: namespaces, loopback
    iproute2 util-linux
    # plug-in in real hosts
    ardour jackd2 jalv lilv-utils
    # app: the X resource extension's client library
    libxres-dev
    # app tests: clicks sent straight through the X server's test extension
    libxtst-dev
    # app under a virtual display, with and without a window manager
    xvfb xauth tint2 openbox xdotool x11-utils
    # editor text rendered in tests
    fonts-dejavu-core
)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}"
fi
