#!/bin/sh
# Installs what is missing, builds everything and starts the launcher (or, without it, the game).
set -e
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"
if [ -x build/bin/VARDENLauncher ]; then
    exec build/bin/VARDENLauncher "$@"
elif [ -x build/bin/Blimmer/Blimmer.app/Blimmer ]; then
    exec build/bin/Blimmer/Blimmer.app/Blimmer "$@"
else
    echo "Nothing to start yet: no launcher or game was built."
fi
