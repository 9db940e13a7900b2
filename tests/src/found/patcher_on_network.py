#!/usr/bin/python3
"""The Patcher on a network with a Zeroconf daemon: runs the launcher's on-network tests (TESTS,
the first argument) in a network namespace of its own, with a veth pair, its own system D-Bus
and Avahi daemon, and an OSCQuery server of the standard library's HTTP server published there as
"Lighting desk" (_oscjson._tcp), so that the Patcher's "Found on the Network" has a tree to show.

Exit status 77 (skipped) where the machine cannot make a namespace or shows no X display.
"""
import http.server
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading

# The shared module is read from the source tree, which is left without compiled copies of it.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mdns_sandbox import (Daemon, enter_namespace, free_tcp_port, is_inside, private_run, start_avahi,  # noqa: E402
                          start_bus)

ADDRESS = "10.231.0.1"
QUERY_NAME = "Lighting desk"
TREE = {"FULL_PATH": "/", "ACCESS": 0, "CONTENTS": {
    "light": {"FULL_PATH": "/light", "ACCESS": 0, "CONTENTS": {
        "1": {"FULL_PATH": "/light/1", "ACCESS": 0, "CONTENTS": {
            "level": {"FULL_PATH": "/light/1/level", "ACCESS": 3, "TYPE": "f", "VALUE": [0.5]}}}}}}}


class Tree(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = json.dumps(TREE).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *arguments):
        pass


def inside(tests):
    folder = tempfile.mkdtemp(prefix="patcher-found-")
    for command in (["ip", "link", "set", "lo", "up"],
                    ["ip", "link", "add", "veth0", "type", "veth", "peer", "name", "veth1"],
                    ["ip", "addr", "add", ADDRESS + "/24", "dev", "veth0"],
                    ["ip", "link", "set", "veth0", "up", "multicast", "on"],
                    ["ip", "link", "set", "veth1", "up", "multicast", "on"]):
        subprocess.run(command, check=True)
    private_run()
    daemons = [start_bus(folder), start_avahi(folder)]
    server = http.server.ThreadingHTTPServer((ADDRESS, free_tcp_port()), Tree)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    published = Daemon(["avahi-publish", "-s", QUERY_NAME, "_oscjson._tcp", str(server.server_address[1])])
    daemons.append(published)
    published.wait_line(r"Established under name")
    try:
        env = dict(os.environ, VARDEN_TEST_SYSTEM_BUS_ADDRESS="unix:path=/run/dbus/system_bus_socket",
                   FOUND_QUERY_NAME=QUERY_NAME, HOME=folder)
        return subprocess.run([tests], env=env).returncode
    finally:
        server.shutdown()
        for daemon in reversed(daemons):
            daemon.stop()


if __name__ == "__main__":
    if len(sys.argv) < 2:
        print("usage: patcher_on_network.py LAUNCHER_ON_NETWORK_TESTS")
        sys.exit(2)
    if not is_inside():
        enter_namespace(__file__, sys.argv[1:], tools=("avahi-publish",))
    sys.exit(inside(os.path.abspath(sys.argv[1])))
