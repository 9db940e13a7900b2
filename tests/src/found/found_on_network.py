#!/usr/bin/python3
"""Blimmer found on the network and described, checked by independent peers.

Runs in a network namespace of its own (unshare) with a veth pair, its own system D-Bus and its
own Avahi daemon, so no mDNS packet leaves the machine. The game (BLIMMER, the first argument)
runs under the X server the tests run in and is clicked into play with xdotool. Peers:
avahi-browse and avahi-publish, python3-zeroconf, HTTP from the standard library and
python3-websockets.

Exit status 77 (skipped) where the machine cannot make a namespace or shows no X display.
"""
import asyncio
import json
import os
import re
import socket
import struct
import sys
import tempfile
import threading
import time

# The shared module is read from the source tree, which is left without compiled copies of it.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mdns_sandbox import (DEADLINE, Daemon, Game, browse, check, enter_namespace, failures, free_tcp_port, get,  # noqa: E402
                          is_inside, make_veth_pair, start_avahi, start_bus, until)

GAME_ADDRESS = "10.231.0.1"  # veth0: the game's side, the only interface Avahi uses
PEER_ADDRESS = "10.231.0.2"  # veth1: where python3-zeroconf sits

PREFIXES = ["/player"] + ["/entity%d" % i for i in range(8)] + ["/collision"]
SUFFIXES = ["/position/x", "/position/y", "/colour/r", "/colour/g", "/colour/b"]
EXPECTED = {p + s: "f" for p in PREFIXES for s in SUFFIXES}
EXPECTED["/highScore"] = "i"



def walk(node, found):
    if "CONTENTS" in node:
        for child in node["CONTENTS"].values():
            walk(child, found)
    else:
        found[node["FULL_PATH"]] = node


def osc_message(data):
    end = data.index(b"\0")
    address = data[:end].decode()
    tags_at = (end + 4) & ~3
    tags_end = data.index(b"\0", tags_at)
    tags = data[tags_at:tags_end].decode()
    args_at = (tags_end + 4) & ~3
    value = struct.unpack(">f", data[args_at:args_at + 4])[0] if tags == ",f" else None
    return address, tags, value


async def listen_frames(port, path, count):
    import websockets
    async with websockets.connect("ws://%s:%d/" % (GAME_ADDRESS, port), open_timeout=DEADLINE) as ws:
        await ws.send(json.dumps({"COMMAND": "LISTEN", "DATA": path}))
        frames = []
        while len(frames) < count:
            frames.append(await asyncio.wait_for(ws.recv(), DEADLINE))
        return frames


def inside(blimmer):
    folder = tempfile.mkdtemp(prefix="found-")
    make_veth_pair(GAME_ADDRESS, PEER_ADDRESS)
    host = socket.gethostname().split(".")[0]
    name = "Blimmer on " + host
    daemons = []
    try:
        # Without a daemon: one line says so, and the description is served all the same, on the
        # port asked for.
        chosen = free_tcp_port()
        game = Game(blimmer, ["-lp", "0", "-sp", "9", "-hp", str(chosen)], folder)
        daemons.append(game)
        check(game.http_port == chosen, "-hp %d serves on that port" % chosen)
        off = game.wait_line(r"Zeroconf is off: ")
        check(sum("Zeroconf is off" in line for line in game.seen) == 1, "one line says Zeroconf is off: " + off)
        status, _, body = get("http://127.0.0.1:%d/?HOST_INFO" % game.http_port)
        check(status == 200 and json.loads(body)["NAME"] == "Blimmer", "without Zeroconf, HOST_INFO still answers")
        game.stop()

        # Switched off: no server on the port asked for, no word of Zeroconf.
        peer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        peer.bind(("127.0.0.1", 0))
        peer.settimeout(0.5)
        asked = free_tcp_port()
        game = Game(blimmer, ["-nd", "-hp", str(asked), "-lp", "0", "-sp", str(peer.getsockname()[1])], folder,
                    serving=False)
        daemons.append(game)
        check(game.click_into_play(peer), "with discovery off, a click starts play")
        refused = socket.socket()
        check(refused.connect_ex(("127.0.0.1", asked)) != 0, "with discovery off, nothing serves on -hp %d" % asked)
        refused.close()
        check(game.quit() == 0, "and Escape twice quits")
        check(not any("OSCQuery" in line or "Zeroconf" in line for line in game.all_lines()),
              "with discovery off, no line of OSCQuery or Zeroconf")

        daemons.append(start_bus(folder))
        avahi = start_avahi(folder)
        daemons.append(avahi)

        # The name is taken already: the game takes Avahi's alternative.
        taken = Daemon(["avahi-publish", "-s", name, "_oscjson._tcp", "9"])
        daemons.append(taken)
        taken.wait_line(r"Established under name")

        peer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        peer.bind(("127.0.0.1", 0))
        peer.settimeout(0.5)
        game = Game(blimmer, ["-lp", "0", "-sp", str(peer.getsockname()[1])], folder)
        daemons.append(game)
        renamed = name + " #2"
        game.wait_line(re.escape('Zeroconf: advertised as "%s"' % renamed))
        record = until(lambda: browse("_oscjson._tcp", renamed), "avahi-browse to show the OSCQuery service")
        check(record[1] == game.http_port and record[0] == GAME_ADDRESS and '"txtvers=1"' in record[2],
              "avahi-browse: _oscjson._tcp %r on %s port %d with txtvers=1" % (renamed, record[0], record[1]))

        # Before play nothing was sent.
        status, headers, body = get("http://%s:%d/player/position/x?VALUE" % (GAME_ADDRESS, game.http_port))
        check(status == 200 and json.loads(body) == {"VALUE": [None]}, "VALUE is null before play: %r" % body)

        check(game.click_into_play(peer), "a click starts play")
        status, headers, body = get("http://%s:%d/?HOST_INFO" % (GAME_ADDRESS, game.http_port))
        info = json.loads(body)
        check(info["OSC_IP"] == GAME_ADDRESS and info["OSC_TRANSPORT"] == "UDP" and info["OSC_PORT"] > 0,
              "HOST_INFO asked on %s gives that address and the bound port: %r" % (GAME_ADDRESS, info))
        check(headers.get("Access-Control-Allow-Origin") == "*" and headers.get("Content-Type") == "application/json"
              and int(headers.get("Content-Length", -1)) == len(body), "HOST_INFO's headers: %r" % dict(headers))
        local = json.loads(get("http://127.0.0.1:%d/?HOST_INFO" % game.http_port)[2])
        check(local["OSC_IP"] == "127.0.0.1", "HOST_INFO asked on 127.0.0.1 gives 127.0.0.1")

        # The port bound in play is the one advertised now.
        udp = until(lambda: (lambda r: r if r and r[1] == info["OSC_PORT"] else None)(browse("_osc._udp", renamed)),
                    "avahi-browse to show the bound OSC port")
        check(udp[1] == info["OSC_PORT"], "avahi-browse: _osc._udp on the bound port %d" % udp[1])

        from zeroconf import ServiceBrowser, ServiceListener, Zeroconf
        zc = Zeroconf(interfaces=[PEER_ADDRESS])
        try:
            started = time.monotonic()
            service = zc.get_service_info("_oscjson._tcp.local.", renamed + "._oscjson._tcp.local.",
                                          timeout=int(DEADLINE * 1000))
            check(service is not None and service.port == game.http_port and
                  service.properties.get(b"txtvers") == b"1" and GAME_ADDRESS in service.parsed_addresses(),
                  "python3-zeroconf resolves the OSCQuery service (%.1f s): %r" % (time.monotonic() - started, service))
            osc = zc.get_service_info("_osc._udp.local.", renamed + "._osc._udp.local.", timeout=int(DEADLINE * 1000))
            check(osc is not None and osc.port == info["OSC_PORT"], "python3-zeroconf resolves the OSC service")

            # The tree: every address with its type.
            status, headers, body = get("http://%s:%d/" % (GAME_ADDRESS, game.http_port))
            methods = {}
            walk(json.loads(body), methods)
            check({p: m.get("TYPE") for p, m in methods.items()} == EXPECTED,
                  "the tree holds every address with its type (%d addresses, %d bytes)" % (len(methods), len(body)))
            check(all(m["ACCESS"] == 3 and m.get("DESCRIPTION") for m in methods.values()),
                  "every address is read and write, with a description")
            check(all(m["RANGE"] == [{"MIN": 0, "MAX": 1}] and len(m["UNIT"]) == 1 and len(m["EXTENDED_TYPE"]) == 1
                      for p, m in methods.items() if p != "/highScore"), "the floats have range, unit and type")
            status, _, body = get("http://%s:%d/player/position/x?VALUE" % (GAME_ADDRESS, game.http_port))
            value = json.loads(body)["VALUE"]
            check(len(value) == 1 and isinstance(value[0], float), "VALUE in play is what was sent: %r" % value)
            status, _, body = get("http://%s:%d/highScore?VALUE" % (GAME_ADDRESS, game.http_port))
            score = json.loads(body)["VALUE"]
            check(len(score) == 1 and isinstance(score[0], int) and score[0] >= 0,
                  "VALUE of /highScore is the integer last sent: %r" % score)
            status, _, _ = get("http://%s:%d/player/nothing" % (GAME_ADDRESS, game.http_port))
            check(status == 404, "an unknown path is 404")

            frames = asyncio.run(listen_frames(game.http_port, "/player/position/x", 5))
            decoded = [osc_message(f) if isinstance(f, bytes) else None for f in frames]
            check(all(d and d[0] == "/player/position/x" and d[1] == ",f" for d in decoded),
                  "LISTEN streams /player/position/x as binary OSC: %r" % decoded[:2])

            # The daemon restarts: the game advertises itself again.
            avahi.stop()
            daemons.remove(avahi)
            avahi = start_avahi(folder)
            daemons.append(avahi)
            game.wait_line(re.escape('Zeroconf: advertised as "%s"' % renamed), times=2)
            again = until(lambda: browse("_osc._udp", renamed), "avahi-browse to show the game after a restart")
            check(again[1] == info["OSC_PORT"], "after the daemon restarts, the game is advertised again")

            # Back to the title and into play again: the listen port is bound anew (-lp 0, the
            # system's pick), and the advertisement and HOST_INFO follow it.
            check(game.leave_play(peer), "Escape goes back to the title")
            check(game.click_into_play(peer), "Escape, then a click starts play again")
            replayed = json.loads(get("http://%s:%d/?HOST_INFO" % (GAME_ADDRESS, game.http_port))[2])
            moved = until(lambda: (lambda r: r if r and r[1] == replayed["OSC_PORT"] else None)(
                browse("_osc._udp", renamed)), "avahi-browse to show the port of the second play")
            check(moved[1] == replayed["OSC_PORT"],
                  "the second play's port is advertised: %d (the first play's was %d)" % (moved[1], info["OSC_PORT"]))

            # Quitting says goodbye: the peer hears the service go.
            known = threading.Event()
            gone = threading.Event()

            class Listener(ServiceListener):
                def add_service(self, zc, type_, name_):
                    if name_ == renamed + "._oscjson._tcp.local.":
                        known.set()

                def update_service(self, zc, type_, name_):
                    pass

                def remove_service(self, zc, type_, name_):
                    if name_ == renamed + "._oscjson._tcp.local.":
                        gone.set()

            browser = ServiceBrowser(zc, "_oscjson._tcp.local.", Listener())
            check(known.wait(DEADLINE), "python3-zeroconf's browser lists the game")
            check(game.quit() == 0, "Escape twice quits the game")
            check(gone.wait(DEADLINE), "python3-zeroconf hears the goodbye at quit")
            browser.cancel()
        finally:
            zc.close()
    except AssertionError as error:
        check(False, str(error))
    finally:
        for daemon in reversed(daemons):
            daemon.stop()
    print("%d failed" % len(failures), flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) < 2:
        print("usage: found_on_network.py BLIMMER")
        sys.exit(2)
    if not is_inside():
        enter_namespace(__file__, sys.argv[1:], tools=("avahi-publish",))
    sys.exit(inside(sys.argv[1]))
