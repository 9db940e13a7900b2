#!/bin/sh
# Installs what is missing, builds the launcher and the game with their files (no tests, no
# benchmarks) in a build folder of its own, build-run/, and starts the launcher (or, without it,
# the game). Arguments go to the program started.
set -e
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build-run -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_BUILD_TESTS=OFF -DOSTREL_BUILD_BENCH=OFF
cmake --build build-run --target programs -j "$(nproc)"
if [ -x build-run/bin/VARDENLauncher ]; then
    exec build-run/bin/VARDENLauncher "$@"
elif [ -x build-run/bin/Blimmer/Blimmer.app/Blimmer ]; then
    exec build-run/bin/Blimmer/Blimmer.app/Blimmer "$@"
else
    echo "Nothing to start yet: no launcher or game was built."
fi
