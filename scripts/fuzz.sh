#!/bin/sh
# Fuzzes, with libFuzzer under AddressSanitizer, for about SECONDS seconds each (default 60):
#   osc        the OSC decoders (isMessage, isBundle, decoding messages and bundles from bytes),
#              under UndefinedBehaviorSanitizer too, from tests/network/fuzz/corpus;
#   filter     the patch-bay wires' filter-and-rewrite path, under UndefinedBehaviorSanitizer
#              too, from the same corpus;
#   xml-guard  a patch file's text through the XML guard and the framework's parser behind it,
#              from tests/launcher/forwarding/fuzz/corpus.
# Fails on any crash, hang, sanitizer report, broken round trip or broken filter result, and
# prints how many inputs ran.
#
# The test command runs it for a minute each. For a longer run, for example before a release:
#     scripts/fuzz.sh 3600
# To keep the inputs a run discovers, set FUZZ_KEEP_CORPUS=/some/folder (a folder per target is
# made in it and filled); by default each run works on a temporary copy and never writes into the
# repository.
set -e
cd "$(dirname "$0")/.."

SECONDS_TO_RUN="${1:-60}"
BUILD=build-fuzz
mkdir -p "$BUILD"

# needs_build TARGET FILE...: the target is missing or older than one of the files.
needs_build() {
    target="$1"
    shift
    [ -x "$target" ] || return 0
    for f in "$@" scripts/fuzz.sh; do
        [ "$f" -nt "$target" ] && return 0
    done
    return 1
}

OSC_SOURCES="Ostrel/network/OscArena.cpp Ostrel/network/OscBase.cpp Ostrel/network/OscBundle.cpp
Ostrel/network/OscMessage.cpp Ostrel/network/OscAddressPattern.cpp Ostrel/network/OscPacketFilter.cpp"
# build_osc_target NAME TARGET_SOURCE: the OSC library's targets, built when anything changed.
build_osc_target() {
    if needs_build "$BUILD/$1" "$2" $OSC_SOURCES Ostrel/network/*.h; then
        echo "Building the fuzz target $1 with clang++"
        clang++ -std=c++17 -O1 -g -fno-omit-frame-pointer \
            -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
            -I Ostrel "$2" $OSC_SOURCES -o "$BUILD/$1"
    fi
}
build_osc_target osc_fuzzer tests/network/fuzz/OscFuzzTarget.cpp
build_osc_target packet_filter_fuzzer tests/network/fuzz/PacketFilterFuzzTarget.cpp

# The framework's core module is compiled once (it takes a minute) and kept in the build folder.
JUCE_MODULES=/usr/share/juce/modules
JUCE_DEFINES="-DJUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1 -DJUCE_STANDALONE_APPLICATION=1 -DJUCE_USE_CURL=0
-DJUCE_WEB_BROWSER=0 -DNDEBUG=1"
JUCE_CORE="$BUILD/juce_core_asan.o"
if [ ! -f "$JUCE_CORE" ]; then
    echo "Building the framework's core module for fuzzing with clang++"
    clang++ -std=c++17 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address \
        $JUCE_DEFINES -I "$JUCE_MODULES" -c "$JUCE_MODULES/juce_core/juce_core.cpp" -o "$JUCE_CORE"
fi
XML_TARGET="$BUILD/xml_guard_fuzzer"
# A wire's route in a patch is checked by compiling it, so the OSC library comes along.
# The reader takes each kind of box's attributes from the registry of kinds, which makes the
# boxes, so the engine and the sockets under it come along too: all of it but what serves,
# advertises or finds things on the network (HTTP, WebSocket, Zeroconf), which no patch file's
# reading reaches.
ON_THE_NETWORK="-e WebServer -e OscQueryServer -e Zeroconf -e AvahiThreadPoll -e OscDiscovery -e BayWebService -e BayDiscovery -e qrencode -e WebPageFiles"
XML_SOURCES="tests/launcher/forwarding/fuzz/XmlGuardFuzzTarget.cpp
$(grep -L $ON_THE_NETWORK launcher/forwarding/*.cpp launcher/forwarding/*/*.cpp)
$(ls Ostrel/network/*.cpp | grep -v $ON_THE_NETWORK)"
if needs_build "$XML_TARGET" $XML_SOURCES launcher/forwarding/*.h launcher/forwarding/*/*.h Ostrel/network/*.h; then
    echo "Building the XML guard fuzz target with clang++"
    clang++ -std=c++17 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address \
        $JUCE_DEFINES -I "$JUCE_MODULES" -I launcher -I Ostrel $XML_SOURCES "$JUCE_CORE" \
        -o "$XML_TARGET" -lpcap -luring -lpthread -ldl -lz
fi

# run_fuzzer NAME TARGET SEEDS [libFuzzer flags...]
run_fuzzer() {
    name="$1"
    target="$2"
    seeds="$3"
    shift 3
    work="$(mktemp -d "${TMPDIR:-/tmp}/$name-fuzz.XXXXXX")"
    if [ -n "$FUZZ_KEEP_CORPUS" ]; then
        corpus="$FUZZ_KEEP_CORPUS/$name"
    else
        corpus="$work/corpus"
    fi
    mkdir -p "$corpus"
    cp "$seeds"/* "$corpus/"

    status=0
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
        "$target" -max_total_time="$SECONDS_TO_RUN" -timeout=10 "$@" \
        -artifact_prefix="$work/" -print_final_stats=1 "$corpus" > "$work/log" 2>&1 || status=$?

    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log")"
    if [ "$status" -ne 0 ]; then
        tail -n 60 "$work/log"
        echo "$name fuzzing FAILED after ${runs:-an unknown number of} executions; the failing input and log are in $work"
        exit 1
    fi
    echo "$name fuzzing: ${runs} executions ran clean in about ${SECONDS_TO_RUN} seconds"
    rm -rf "$work"
}

run_fuzzer osc "$BUILD/osc_fuzzer" tests/network/fuzz/corpus -max_len=16383 -dict=tests/network/fuzz/osc.dict
run_fuzzer filter "$BUILD/packet_filter_fuzzer" tests/network/fuzz/corpus -max_len=16383 -dict=tests/network/fuzz/osc.dict
run_fuzzer xml-guard "$XML_TARGET" tests/launcher/forwarding/fuzz/corpus -max_len=4096
