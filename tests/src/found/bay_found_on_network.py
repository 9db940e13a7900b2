#!/usr/bin/python3
"""The patch bay found on the network, and finding the game there, checked by independent peers.

Runs in a network namespace of its own (unshare) with a veth pair, its own system D-Bus and its
own Avahi daemon, so no mDNS packet leaves the machine. The bay runs headless from a patch file;
the game (BLIMMER) runs under the X server the tests run in and is clicked into play with
xdotool. Peers: avahi-browse, python3-zeroconf, HTTP from the standard library, UDP sockets.

At the end a second namespace, with its own host name, bus and Avahi daemon, joined to the first
by the veth pair, stands for a second machine: the game plays there, the bay finds it by name on
the link between them and forwards its traffic to a peer beside the bay.

Usage: bay_found_on_network.py BLIMMER VARDENLAUNCHER. Exit status 77 (skipped) where the machine
cannot make a namespace or shows no X display.
"""
import asyncio
import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

# The shared module is read from the source tree, which is left without compiled copies of it.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mdns_sandbox import (DEADLINE, Daemon, Game, any_host_display, browse, check, concluded, enter_namespace,  # noqa: E402
                          free_port, get, is_inside, make_veth_pair, quiet, start_avahi, start_bus, until)

BAY_ADDRESS = "10.231.0.1"   # veth0: the bay's side, the only interface its Avahi uses
PEER_ADDRESS = "10.231.0.2"  # veth1: python3-zeroconf's; at the end the game machine's
GAME_HOST = "gamehost"       # the second machine's host name




def free_udp_port():
    return free_port(socket.SOCK_DGRAM)


class Bay(Daemon):
    """VARDENLauncher --headless on a patch file, with its rates five times a second."""

    def __init__(self, launcher, patch, folder):
        home = tempfile.mkdtemp(dir=folder)
        path = os.path.join(home, "bay.vardenpatch")
        with open(path, "w") as f:
            f.write(patch)
        env = dict(os.environ, HOME=home)
        env.pop("DISPLAY", None)
        super().__init__([launcher, "--headless", "--patch", path, "--stats", "0.2"], env=env)

    def finish(self):
        self.process.send_signal(signal.SIGTERM)
        return self.process.wait(DEADLINE)

    def delivered(self, port, destination, after, refused=False):
        """Waits for two rate lines of listen port port, after line index after, between which
        the wire to destination ("host:port") sent datagrams and no send failed (or, refused,
        sends failed: nobody listens there)."""
        pattern = r"port %d: .*; %s ([0-9.]+)/s, (\d+) failed" % (port, re.escape(destination))
        last = None
        for _ in range(200):
            line = self.wait_line(pattern, after=after)
            after = self.seen.index(line, after) + 1
            rate, failed = (lambda m: (float(m.group(1)), int(m.group(2))))(re.search(pattern, line))
            if last is not None and rate > 0 and (failed > last if refused else failed == last):
                return True
            last = failed
        return False


def patch(stage, desk, controller, peer, game):
    return """<VARDENPatch version="1">
  <ListenPort name="Stage" port="%d"/>
  <ListenPort name="Desk" port="%d" transport="tcp" framing="slip"/>
  <ListenPort name="Controller" port="%d"/>
  <SendPort name="Peer" address="127.0.0.1" port="%d"/>
  <SendPort name="Game" service="%s"/>
  <Wire listen="0" send="0"/>
  <Wire listen="2" send="1"/>
</VARDENPatch>
""" % (stage, desk, controller, peer, game)


class Controller:
    """Sends an OSC message to the bay's controller port a hundred times a second until stopped."""

    def __init__(self, port):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.port = port
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        message = b"/player/position/x\0\0,f\0\0" + b"\x3f\x00\x00\x00"
        while self.running:
            self.socket.sendto(message, ("127.0.0.1", self.port))
            time.sleep(0.01)

    def stop(self):
        self.running = False
        self.thread.join()


def udp_peer():
    peer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    peer.bind(("127.0.0.1", 0))
    peer.settimeout(0.5)
    return peer


def without_daemon(launcher, folder, name):
    peer = udp_peer()
    stage = free_udp_port()
    bay = Bay(launcher, patch(stage, free_port(), free_udp_port(), peer.getsockname()[1], name), folder)
    try:
        bay.wait_line(r"listening on UDP port %d \(Stage\), forwarding to 127\.0\.0\.1:%d" % (stage, peer.getsockname()[1]))
        off = bay.wait_line(r"Zeroconf is off: ")
        missing = bay.wait_line(re.escape('send port "Game": "%s" not found: Zeroconf is off' % name))
        check(True, "without a daemon: " + off + " / " + missing)
        sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)

        def forwarded():
            sender.sendto(b"/ping\0\0\0,\0\0\0", ("127.0.0.1", stage))
            try:
                return peer.recv(2048) == b"/ping\0\0\0,\0\0\0"
            except socket.timeout:
                return False
        check(until(forwarded, "the bay to forward without Zeroconf"), "without a daemon the bay forwards as before")
    finally:
        check(bay.finish() == 0, "the bay stops cleanly on SIGTERM")
    lines = bay.all_lines()
    said = [line for line in lines if line.startswith("VARDENLauncher: Zeroconf is off")]
    check(len(said) == 1, "one line says Zeroconf is off: %r" % said)


def walk(node, found):
    if "TYPE" in node:
        found[node["FULL_PATH"]] = node
    for child in node.get("CONTENTS", {}).values():
        walk(child, found)


def osc_message(data):
    end = data.index(b"\0")
    tags_at = (end + 4) & ~3
    return data[:end].decode(), data[tags_at:data.index(b"\0", tags_at)].decode()


async def listen_frames(port, path, count):
    import websockets
    async with websockets.connect("ws://%s:%d/" % (BAY_ADDRESS, port), open_timeout=DEADLINE) as ws:
        await ws.send(json.dumps({"COMMAND": "LISTEN", "DATA": path}))
        frames = []
        while len(frames) < count:
            frame = await asyncio.wait_for(ws.recv(), DEADLINE)
            # An address the game sends for the first time (a collision's) is told as text.
            if isinstance(frame, str):
                check(json.loads(frame)["COMMAND"] == "PATH_ADDED", "a text frame tells of a new address: %r" % frame)
                continue
            frames.append(frame)
        return frames


def described(bay, zc, stage, desk):
    """The Stage box, which the game plays into, described by OSCQuery: found by Zeroconf, its
    tree learned from the game's traffic, HOST_INFO, VALUE and LISTEN."""
    line = bay.wait_line(r'OSCQuery: describing listen port "Stage" on TCP port \d+')
    port = int(line.rsplit(" ", 1)[1])
    info = zc.get_service_info("_oscjson._tcp.local.", "Stage._oscjson._tcp.local.", timeout=int(DEADLINE * 1000))
    check(info is not None and info.port == port and BAY_ADDRESS in info.parsed_addresses(),
          "python3-zeroconf resolves the Stage box's OSCQuery server at port %d" % port)
    base = "http://%s:%d" % (BAY_ADDRESS, port)
    status, headers, body = get(base + "/?HOST_INFO")
    host = json.loads(body)
    check(status == 200 and host["NAME"] == "Stage" and host["OSC_PORT"] == stage and host["OSC_TRANSPORT"] == "UDP"
          and host["OSC_IP"] == BAY_ADDRESS and host["WS_PORT"] == port and host["EXTENSIONS"]["LISTEN"] is True,
          "HOST_INFO names the box, its port and the address asked on: %r" % host)
    check(headers.get("Content-Type") == "application/json" and int(headers.get("Content-Length", -1)) == len(body),
          "HOST_INFO is JSON with its length")

    wanted = {"/player/position/x": "f", "/entity7/colour/b": "f", "/highScore": "i"}

    def learned():
        methods = {}
        walk(json.loads(get(base + "/")[2]), methods)
        return methods if all(path in methods for path in wanted) else None
    methods = until(learned, "the tree to hold what the game sends")
    check(all(methods[path]["TYPE"] == tag and len(methods[path]["VALUE"]) == 1 for path, tag in wanted.items()),
          "the tree learned from the game's traffic has its types and values (%d addresses)" % len(methods))
    status, _, body = get(base + "/player/position/x?VALUE")
    value = json.loads(body)["VALUE"]
    check(status == 200 and isinstance(value[0], float) and 0.0 <= value[0] <= 1.0,
          "VALUE of /player/position/x is the last value that came: %r" % value)
    check(get(base + "/player/nothing")[0] == 404, "an address that never came is 404")
    frames = asyncio.run(listen_frames(port, "/player/position/x", 5))
    decoded = [osc_message(f) if isinstance(f, bytes) else None for f in frames]
    check(all(d == ("/player/position/x", ",f") for d in decoded),
          "LISTEN streams /player/position/x as binary OSC as it comes: %r" % decoded[:2])

    line = bay.wait_line(r'OSCQuery: describing listen port "Desk" on TCP port \d+')
    desk_info = json.loads(get("http://%s:%s/?HOST_INFO" % (BAY_ADDRESS, line.rsplit(" ", 1)[1]))[2])
    check(desk_info["OSC_TRANSPORT"] == "TCP" and desk_info["OSC_PORT"] == desk,
          "the TCP box's HOST_INFO says TCP and its port: %r" % desk_info)


def on_one_machine(blimmer, launcher, folder, name):
    """The game and the bay beside it; python3-zeroconf across the veth pair."""
    from zeroconf import ServiceBrowser, ServiceListener, Zeroconf

    peer = udp_peer()
    stage, desk, controller = free_udp_port(), free_port(), free_udp_port()
    bay = Bay(launcher, patch(stage, desk, controller, peer.getsockname()[1], name), folder)
    games = []
    zc = Zeroconf(interfaces=[PEER_ADDRESS])
    traffic = None
    try:
        start = bay.wait_line(r"listening on UDP port %d \(Controller\)" % controller)
        check('forwarding to the service "%s" (Game)' % name in start, "the start line names the service: " + start)
        missing = bay.wait_line(re.escape('"%s" not found: no service of that name is on the network' % name))
        check(True, "before the game: " + missing)

        # The listen boxes, each under its own name, with its port.
        for box, kind, port in (("Stage", "_osc._udp", stage), ("Controller", "_osc._udp", controller),
                                ("Desk", "_osc._tcp", desk)):
            record = until(lambda: browse(kind, box), "avahi-browse to show %s" % box)
            check(record[0] == BAY_ADDRESS and record[1] == port and '"txtvers=1"' in record[2],
                  "avahi-browse: %s %r on %s port %d %s" % (kind, box, record[0], record[1], record[2]))
            info = zc.get_service_info(kind + ".local.", box + "." + kind + ".local.", timeout=int(DEADLINE * 1000))
            check(info is not None and info.port == port and BAY_ADDRESS in info.parsed_addresses(),
                  "python3-zeroconf resolves %s %r to port %s" % (kind, box, info and info.port))
            if kind == "_osc._tcp":
                check(info is not None and info.properties.get(b"framing") == b"slip",
                      "the SLIP box says framing=slip: %r" % (info and info.properties))

        def game_comes(port, what):
            """The game started on port: the bay's Game box finds it by name, the game's traffic
            reaches the peer through the Stage box, the Controller box's reaches the game."""
            # What an earlier game sent is read first: a full queue would lose the "/highScore"
            # that says play has begun.
            try:
                while True:
                    peer.recv(2048)
            except socket.timeout:
                pass
            mark = bay.mark()
            game = Game(blimmer, ["-lp", str(port), "-sp", str(stage)], folder)
            games.append(game)
            found = bay.wait_line(re.escape('"%s" found at %s:%d' % (name, BAY_ADDRESS, port)), after=mark)
            check(True, what + ": " + found)
            check(game.click_into_play(peer), "the game's traffic reaches the peer through the bay's Stage box")
            if len(games) == 1:
                described(bay, zc, stage, desk)
            check(bay.delivered(controller, "%s:%d" % (BAY_ADDRESS, port), bay.mark()),
                  "the Controller box's traffic reaches the game at port %d, none refused" % port)
            return game

        first = free_udp_port()
        traffic = Controller(controller)
        game = game_comes(first, "the bay finds the game")

        # The game quits and says goodbye; it comes back on another port.
        mark = bay.mark()
        check(game.quit() == 0, "Escape twice quits the game")
        gone = bay.wait_line(re.escape('"%s" not found' % name), after=mark)
        check(True, "the game gone: " + gone)
        check(bay.delivered(controller, "%s:%d" % (BAY_ADDRESS, first), bay.mark(), refused=True),
              "while it is gone the box sends where it was last seen, and those sends are refused")
        second = free_udp_port()
        while second == first:
            second = free_udp_port()
        game = game_comes(second, "the bay follows the game to its new port")
        traffic.stop()
        traffic = None
        check(game.quit() == 0, "the restarted game quits")

        # The bay stops: its boxes leave the lists.
        gone = threading.Event()

        class Listener(ServiceListener):
            def add_service(self, zc_, type_, name_):
                pass

            def update_service(self, zc_, type_, name_):
                pass

            def remove_service(self, zc_, type_, name_):
                if name_ == "Stage._osc._udp.local.":
                    gone.set()

        browser = ServiceBrowser(zc, "_osc._udp.local.", Listener())
        until(lambda: browse("_osc._udp", "Stage"), "Stage still listed")
        check(bay.finish() == 0, "the bay stops cleanly on SIGTERM")
        check(gone.wait(DEADLINE), "python3-zeroconf hears the Stage box's goodbye when the bay stops")
        browser.cancel()
    finally:
        if traffic:
            traffic.stop()
        zc.close()
        for game in games:
            game.stop()
        bay.stop()


def on_two_machines(blimmer, launcher, folder):
    """The game on a machine of its own across the veth pair; the bay and its peer on this one."""
    name = "Blimmer on " + GAME_HOST
    holder = subprocess.Popen(["unshare", "--net", "--mount", "--uts", "sleep", "infinity"])
    daemons = []
    there = []
    try:
        own = os.readlink("/proc/self/ns/net")
        until(lambda: os.readlink("/proc/%d/ns/net" % holder.pid) != own, "the second machine's namespace")
        there = ["nsenter", "-t", str(holder.pid), "-n", "-m", "-u"]
        subprocess.run(["ip", "link", "set", "veth1", "netns", str(holder.pid)], check=True)
        for command in (["hostname", GAME_HOST],
                        ["ip", "link", "set", "lo", "up"],
                        ["ip", "addr", "add", PEER_ADDRESS + "/24", "dev", "veth1"],
                        ["ip", "link", "set", "veth1", "up", "multicast", "on"],
                        ["mount", "-t", "tmpfs", "tmpfs", "/run"],
                        ["mkdir", "/run/dbus", "/run/avahi-daemon"]):
            subprocess.run(there + command, check=True)
        daemons.append(start_bus(folder, prefix=there))
        daemons.append(start_avahi(folder, interface="veth1", prefix=there))

        peer = udp_peer()
        stage, desk, controller = free_udp_port(), free_port(), free_udp_port()
        bay = Bay(launcher, patch(stage, desk, controller, peer.getsockname()[1], name), folder)
        daemons.append(bay)
        listen = free_udp_port()
        game = Game(blimmer, ["-lp", str(listen), "-sa", BAY_ADDRESS, "-sp", str(stage)], folder, prefix=there,
                    env=any_host_display(folder))
        daemons.append(game)
        found = bay.wait_line(re.escape('"%s" found at %s:%d' % (name, PEER_ADDRESS, listen)))
        check(True, "the bay finds the game on the other machine by name: " + found)

        # Its OSCQuery server, found from here, tells the address on the link.
        record = until(lambda: browse("_oscjson._tcp", name), "avahi-browse here to show the game's OSCQuery server")
        check(record[0] == PEER_ADDRESS and record[1] == game.http_port,
              "avahi-browse here: the game's OSCQuery server at %s port %d" % (record[0], record[1]))
        status, _, body = get("http://%s:%d/?HOST_INFO" % (record[0], record[1]))
        info = json.loads(body) if status == 200 else {}
        check(info.get("OSC_IP") == PEER_ADDRESS and info.get("OSC_PORT") == listen,
              "HOST_INFO from the other machine gives its address on the link: %r" % info)

        check(game.click_into_play(peer), "the game's traffic crosses the link and reaches the peer beside the bay")
        traffic = Controller(controller)
        try:
            check(bay.delivered(controller, "%s:%d" % (PEER_ADDRESS, listen), bay.mark()),
                  "the Controller box's traffic crosses the link to the game, none refused")
        finally:
            traffic.stop()
        check(game.quit() == 0, "the game on the other machine quits")
        check(bay.finish() == 0, "the bay stops cleanly")
    except AssertionError:
        # What each side's daemon saw, to tell a link that carries nothing from a name not found.
        for side, prefix in (("here", []), ("there", there)):
            print("avahi-browse %s:\n%s" % (side, quiet(prefix + ["avahi-browse", "-artp"]).stdout), flush=True)
        for daemon in daemons:
            print("lines of %s: %r" % (daemon.process.args[-1], daemon.mark() and daemon.seen[-12:]), flush=True)
        raise
    finally:
        for daemon in reversed(daemons):
            daemon.stop()
        holder.kill()
        holder.wait()


def inside(blimmer, launcher):
    folder = tempfile.mkdtemp(prefix="bay-found-")
    make_veth_pair(BAY_ADDRESS, PEER_ADDRESS)
    name = "Blimmer on " + socket.gethostname().split(".")[0]
    daemons = []

    def steps():
        without_daemon(launcher, folder, name)
        daemons.append(start_bus(folder))
        daemons.append(start_avahi(folder))
        on_one_machine(blimmer, launcher, folder, name)
        on_two_machines(blimmer, launcher, folder)
    return concluded(steps, daemons)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        print("usage: bay_found_on_network.py BLIMMER VARDENLAUNCHER")
        sys.exit(2)
    if not is_inside():
        enter_namespace(__file__, sys.argv[1:], tools=("nsenter",))
    # The second machine starts in a mount namespace of its own, where a relative path means nothing.
    sys.exit(inside(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])))
