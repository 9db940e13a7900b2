#!/bin/sh
# Installs what is missing, builds everything and runs the whole test suite headless:
# an X server from Xvfb with Mesa's OpenGL, SDL's dummy audio driver.
set -e
cd "$(dirname "$0")/.."
JOBS="${JOBS:-$(nproc)}"

scripts/install-deps.sh

XVFB="xvfb-run -a -s"
XSCREEN="-screen 0 1280x1024x24"
export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"

echo "== Build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$JOBS"

echo "== Browser test packages"
# playwright-core drives Debian's chromium; no browser is downloaded.
(cd tests/web && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund)

echo "== Tests"
$XVFB "$XSCREEN" ctest --test-dir build --output-on-failure -j "$JOBS" --timeout 900

echo "== Tests under ThreadSanitizer"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_SANITIZE=thread -DOSTREL_BUILD_BENCH=OFF
cmake --build build-tsan -j "$JOBS" --target tsan_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    $XVFB "$XSCREEN" ctest --test-dir build-tsan -L tsan --output-on-failure --timeout 900

if [ -x scripts/fuzz.sh ]; then
    echo "== Fuzzing"
    scripts/fuzz.sh 60
fi
echo "== All tests passed"
