#!/bin/sh
# Fuzzes the OSC decoders (isMessage, isBundle, decoding messages and bundles from bytes) and the
# patch-bay wires' filter-and-rewrite path with libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer for about SECONDS seconds each (default 60), starting from the seed
# corpus in tests/network/fuzz/corpus. Fails on any crash, sanitizer report, broken round trip or
# broken filter result, and prints how many inputs ran.
#
# The test command runs it for a minute. For a longer run, for example before a release:
#     scripts/fuzz.sh 3600
# To keep the inputs a run discovers, set FUZZ_KEEP_CORPUS=/some/folder (it is created and
# filled); by default the run works on a temporary copy and never writes into the repository.
set -e
cd "$(dirname "$0")/.."

SECONDS_TO_RUN="${1:-60}"
BUILD=build-fuzz
COMMON="Ostrel/network/OscArena.cpp Ostrel/network/OscBase.cpp Ostrel/network/OscBundle.cpp
Ostrel/network/OscMessage.cpp Ostrel/network/OscAddressPattern.cpp Ostrel/network/OscPacketFilter.cpp"
mkdir -p "$BUILD"

# fuzz NAME TARGET_SOURCE: builds (when anything it is made from changed) and runs one target.
fuzz() {
    NAME="$1"
    TARGET="$BUILD/$NAME"
    SOURCES="$2 $COMMON"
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
        echo "Building the fuzz target $NAME with clang++"
        clang++ -std=c++17 -O1 -g -fno-omit-frame-pointer \
            -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
            -I Ostrel $SOURCES -o "$TARGET"
    fi

    WORK="$(mktemp -d "${TMPDIR:-/tmp}/osc-fuzz.XXXXXX")"
    if [ -n "$FUZZ_KEEP_CORPUS" ]; then
        mkdir -p "$FUZZ_KEEP_CORPUS/$NAME"
        CORPUS="$FUZZ_KEEP_CORPUS/$NAME"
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
        echo "Fuzzing $NAME FAILED after ${runs:-an unknown number of} executions; the failing input and log are in $WORK"
        exit 1
    fi
    echo "Fuzzing $NAME: ${runs} executions ran clean in about ${SECONDS_TO_RUN} seconds"
    rm -rf "$WORK"
}

fuzz osc_fuzzer tests/network/fuzz/OscFuzzTarget.cpp
fuzz packet_filter_fuzzer tests/network/fuzz/PacketFilterFuzzTarget.cpp
