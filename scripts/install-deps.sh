#!/bin/sh
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent: when everything is already there it only asks dpkg and returns.
set -e

PACKAGES="
build-essential cmake pkg-config clang libclang-rt-14-dev
libsdl2-dev libsdl2-image-dev libglew-dev libglu1-mesa-dev libgl1-mesa-dri
libfreetype-dev portaudio19-dev libvorbis-dev
juce-modules-source libfontconfig1-dev libasound2-dev libx11-dev libxrandr-dev
libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev libfreetype6-dev
googletest libgtest-dev libgmock-dev libbenchmark-dev
xvfb xauth x11-utils mesa-utils xdotool
liblo-dev liblo-tools liboscpack-dev socat libpcap-dev tshark
libwebsockets-dev nlohmann-json3-dev libavahi-client-dev
avahi-daemon avahi-utils dbus-daemon iproute2 util-linux python3-zeroconf python3-websockets
fonts-dejavu-core fonts-liberation
libqrencode-dev liburing-dev zbar-tools
chromium nodejs
"
# npm comes with Debian's nodejs as a package of its own, and inside the nodejs of other sources.
command -v npm >/dev/null 2>&1 || PACKAGES="$PACKAGES npm"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

[ -z "$missing" ] && exit 0

echo "Installing:$missing"
if [ "$(id -u)" -eq 0 ]; then
    SUDO=""
else
    SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends $missing
