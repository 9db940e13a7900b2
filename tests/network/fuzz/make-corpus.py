#!/usr/bin/env python3
"""Writes the fuzz seed corpus of the OSC decoders into corpus/ beside this script.

Regenerate with:  python3 tests/network/fuzz/make-corpus.py
"""
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def padded(text):
    data = text.encode() + b"\0"
    return data + b"\0" * (-len(data) % 4)


def message(address, *arguments):
    tags = ","
    payload = b""
    for kind, value in arguments:
        tags += kind
        if kind == "f":
            payload += struct.pack(">f", value)
        elif kind in "im":
            payload += struct.pack(">i" if kind == "i" else ">I", value)
        elif kind == "s":
            payload += padded(value)
    return padded(address) + padded(tags) + payload


def bundle(*elements, time=(0, 1)):
    data = b"#bundle\0" + struct.pack(">II", *time)
    for element in elements:
        data += struct.pack(">i", len(element)) + element
    return data


def game_bundle(prefix, values):
    suffixes = ["/position/x", "/position/y", "/colour/r", "/colour/g", "/colour/b"]
    return bundle(*[message(prefix + s, ("f", v)) for s, v in zip(suffixes, values)])


SEEDS = {
    "player-bundle": game_bundle("/player", [0.5, 0.25, 1.0, 0.0, 0.75]),
    "collision-bundle": game_bundle("/collision", [0.1, 0.9, 0.2, 0.3, 0.4]),
    "high-score": message("/highScore", ("i", 12)),
    "empty-message": message("/x"),
    "mixed-message": message("/mixed", ("i", -1), ("s", "abcd"), ("f", 2.5), ("s", ""),
                             ("m", 0x00903C7F), ("s", "hello world")),
    "unknown-tag": message("/t", ("f", 1.0)).replace(b",f\0\0", b",dT\0"),
    "nested-bundle": bundle(message("/outer", ("f", 1.0)),
                            bundle(message("/inner", ("i", 2)), bundle(), time=(5, 6))),
    "cut-bundle": game_bundle("/entity3", [1, 2, 3, 4, 5])[:100],
    "oversized-element": bundle(message("/a")) + struct.pack(">i", 1000) + message("/b"),
}

os.makedirs(HERE, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)
