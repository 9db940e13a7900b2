#!/bin/sh
# Fuzzes the OSC decoders (isMessage, isBundle, decoding messages and bundles from bytes) with
# libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer for about SECONDS seconds
# (default 60), starting from the seed corpus in tests/network/fuzz/corpus. Fails on any crash,
# sanitizer report or broken round trip, and prints how many inputs ran.
#
# The test command runs it for a minute. For a longer run, for example before a release:
#     scripts/fuzz.sh 3600
# To keep the inputs a run discovers, set FUZZ_KEEP_CORPUS=/some/folder (it is created and
# filled); by default the run works on a temporary copy and never writes into the repository.
set -e
cd "$(dirname "$0")/.."

SECONDS_TO_RUN="${1:-60}"
BUILD=build-fuzz
TARGET="$BUILD/osc_fuzzer"
SOURCES="tests/network/fuzz/OscFuzzTarget.cpp Ostrel/network/OscArena.cpp Ostrel/network/OscBase.cpp
Ostrel/network/OscBundle.cpp Ostrel/network/OscMessage.cpp"

mkdir -p "$BUILD"
rebuild=no
if [ ! -x "$TARGET" ]; then
    rebuild=yes
else
    for f in $SOURCES Ostrel/network/*.h scripts/fuzz.sh; do
        if [ "$f" -nt "$TARGET" ]; then
            rebuild=yes
        fi
    done
fi
if [ "$rebuild" = yes ]; then
    echo "Building the OSC fuzz target with clang++"
    clang++ -std=c++17 -O1 -g -fno-omit-frame-pointer \
        -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
        -I Ostrel $SOURCES -o "$TARGET"
fi

WORK="$(mktemp -d "${TMPDIR:-/tmp}/osc-fuzz.XXXXXX")"
if [ -n "$FUZZ_KEEP_CORPUS" ]; then
    mkdir -p "$FUZZ_KEEP_CORPUS"
    CORPUS="$FUZZ_KEEP_CORPUS"
else
    CORPUS="$WORK/corpus"
    mkdir -p "$CORPUS"
fi
cp tests/network/fuzz/corpus/* "$CORPUS/"

status=0
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    "$TARGET" -max_total_time="$SECONDS_TO_RUN" -max_len=16383 -timeout=10 \
    -dict=tests/network/fuzz/osc.dict -artifact_prefix="$WORK/" -print_final_stats=1 \
    "$CORPUS" > "$WORK/log" 2>&1 || status=$?

runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$WORK/log")"
if [ "$status" -ne 0 ]; then
    tail -n 60 "$WORK/log"
    echo "OSC fuzzing FAILED after ${runs:-an unknown number of} executions; the failing input and log are in $WORK"
    exit 1
fi
echo "OSC fuzzing: ${runs} executions ran clean in about ${SECONDS_TO_RUN} seconds"
rm -rf "$WORK"
