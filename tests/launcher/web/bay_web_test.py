"""The patch bay in a browser, from outside: the headless program with --web on a real patch, and
independent peers on 127.0.0.1 (python3-websockets for WebSocket clients, plain sockets for HTTP,
hand-made bad frames and the UDP peers that count what is forwarded).

Usage: bay_web_test.py VARDENLauncher [unittest arguments]"""

import asyncio
import base64
import http.client
import json
import os
import pty
import re
import select
import shutil
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import websockets

LAUNCHER = None
last_upgrade_head = b""
# Every wait has an end, so that a fault fails the test instead of hanging it.
DEADLINE = 20.0

PATCH = """<VARDENPatch version="1">
  <ListenPort name="game" port="0"/>
  <ListenPort name="spare" port="0"/>
  <SendPort name="peer" address="127.0.0.1" port="{peer}"/>
  <SendPort name="other" address="127.0.0.1" port="{other}"/>
  <Wire listen="0" send="0"/>
  <Wire listen="1" send="1"/>
</VARDENPatch>
"""


def udp_peer():
    peer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    peer.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
    peer.bind(("127.0.0.1", 0))
    return peer


class Bay:
    """One headless bay with --web, its own HOME and patch, stopped with SIGTERM."""

    def __init__(self, extra=(), terminal=False, web="0", expect_start=True):
        self.folder = tempfile.mkdtemp(prefix="bay-web-")
        self.home = os.path.join(self.folder, "home")
        os.mkdir(self.home)
        self.peer = udp_peer()
        self.other = udp_peer()
        self.patch = os.path.join(self.folder, "show.vardenpatch")
        with open(self.patch, "w") as f:
            f.write(PATCH.format(peer=self.peer.getsockname()[1], other=self.other.getsockname()[1]))
        env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME="", XDG_DATA_HOME="")
        env.pop("DISPLAY", None)
        args = [LAUNCHER, "--headless", "--patch", self.patch, "--web", web, *extra]
        self.master = None
        if terminal:
            self.master, slave = pty.openpty()
            self.process = subprocess.Popen(args, env=env, stdout=slave, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
            os.close(slave)
        else:
            self.process = subprocess.Popen(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                            stdin=subprocess.DEVNULL)
        self.output = ""
        self.errors = None
        self.port = None
        if expect_start:
            line = self.read_until("the patch bay in a browser")
            found = re.search(r"http://(\[[^\]]+\]|[^:/]+):(\d+)/", line)
            self.host, self.port = found.group(1), int(found.group(2))

    def read_until(self, piece):
        """The first line of standard output holding piece, waiting for it as it is written."""
        found = self.wait_for(lambda output: next((l for l in output.splitlines() if piece in l), None))
        if found is None:
            raise AssertionError("no line with %r in %r (stderr %r)" % (piece, self.output, self.stderr()))
        return found

    def wait_for(self, seen):
        """What seen makes of standard output once it is not None, reading as it is written;
        None when the output ends or the time is up first."""
        fd = self.master if self.master is not None else self.process.stdout.fileno()
        end = time.monotonic() + DEADLINE
        while True:
            result = seen(self.output)
            if result is not None:
                return result
            left = end - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                return None
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                chunk = b""
            if not chunk:
                return seen(self.output)
            self.output += chunk.decode("utf-8", "replace")

    def stderr(self):
        if self.process.poll() is None:
            return ""
        if self.errors is None:
            self.errors = self.process.stderr.read().decode("utf-8", "replace")
        return self.errors

    def token(self, name="web-token"):
        with open(os.path.join(self.home, ".config", "Quintrel", name)) as f:
            return f.read().strip()

    def url(self, path="/ws", token=None):
        query = "?token=" + token if token else ""
        return "ws://127.0.0.1:%d%s%s" % (self.port, path, query)

    def origin(self):
        return "http://127.0.0.1:%d" % self.port

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(DEADLINE)
        for s in (self.peer, self.other):
            s.close()
        if self.master is not None:
            os.close(self.master)
        for pipe in (self.process.stdout, self.process.stderr):
            if pipe is not None:
                pipe.close()


class Client:
    """A WebSocket client of the bay: the first two messages (hello, state) taken at once, and
    replies found by their ref among the messages that come."""

    def __init__(self, socket_):
        self.socket = socket_
        self.messages = []
        self.ref = 0

    @classmethod
    async def connect(cls, bay, token, **kwargs):
        client = cls(await websockets.connect(bay.url(token=token), origin=bay.origin(), max_size=None, **kwargs))
        client.hello = await client.next("hello")
        client.state = await client.next("state")
        return client

    async def next(self, kind, where=lambda m: True):
        for i, message in enumerate(self.messages):
            if message["type"] == kind and where(message):
                return self.messages.pop(i)
        while True:
            message = json.loads(await asyncio.wait_for(self.socket.recv(), DEADLINE))
            if message["type"] == kind and where(message):
                return message
            self.messages.append(message)

    async def ask(self, op, **fields):
        self.ref += 1
        ref = self.ref
        await self.socket.send(json.dumps(dict(op=op, ref=ref, **fields)))
        return await self.next("reply", lambda m: m.get("ref") == ref)

    async def changed(self, where):
        return await self.next("changed", where)

    async def close(self):
        await self.socket.close()


def patch_of(state):
    return {part: sorted(state[part], key=lambda item: item["id"]) for part in ("listens", "sends", "wires")}


def stable(state):
    """What an edit would change: every box and wire without the numbers traffic moves."""
    return json.dumps(patch_of(state), sort_keys=True)


def http_get(bay, path, headers=None, host=None):
    connection = http.client.HTTPConnection("127.0.0.1", bay.port, timeout=DEADLINE)
    connection.putrequest("GET", path, skip_host=True)
    connection.putheader("Host", host or "127.0.0.1:%d" % bay.port)
    for name, value in (headers or {}).items():
        connection.putheader(name, value)
    connection.endheaders()
    response = connection.getresponse()
    body = response.read()
    connection.close()
    return response, body


def raw_upgrade(bay, host=None, origin=None, token=None, path="/ws", receive_buffer=None):
    """A WebSocket upgrade by hand: the socket and the status line's code."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if receive_buffer:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    s.settimeout(DEADLINE)
    s.connect(("127.0.0.1", bay.port))
    host = host or "127.0.0.1:%d" % bay.port
    origin = origin if origin is not None else "http://" + host
    lines = ["GET %s%s HTTP/1.1" % (path, "?token=" + token if token else ""), "Host: " + host,
             "Upgrade: websocket", "Connection: Upgrade",
             "Sec-WebSocket-Key: " + base64.b64encode(os.urandom(16)).decode(), "Sec-WebSocket-Version: 13"]
    if origin:
        lines.append("Origin: " + origin)
    s.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = s.recv(4096)
        if not chunk:
            break
        head += chunk
    status = int(head.split(b" ")[1]) if head else 0
    global last_upgrade_head
    last_upgrade_head = head.split(b"\r\n\r\n", 1)[0]
    return s, status, head.split(b"\r\n\r\n", 1)[1] if b"\r\n\r\n" in head else b""


def frame(payload, opcode=1, masked=True, final=True):
    """One frame, masked as a client's must be unless told otherwise."""
    head = bytes([(0x80 if final else 0) | opcode])
    size = len(payload)
    mask_bit = 0x80 if masked else 0
    if size < 126:
        head += bytes([mask_bit | size])
    elif size < 65536:
        head += bytes([mask_bit | 126]) + struct.pack(">H", size)
    else:
        head += bytes([mask_bit | 127]) + struct.pack(">Q", size)
    if not masked:
        return head + payload
    key = os.urandom(4)
    return head + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))


def frames(s, data=b""):
    """The server's frames as they come, (opcode, payload) each, until it closes the connection."""
    end = time.monotonic() + DEADLINE
    while time.monotonic() < end:
        while len(data) >= 2:
            opcode, size = data[0] & 0x0F, data[1] & 0x7F
            offset = 2
            if size == 126:
                if len(data) < 4:
                    break
                size, offset = struct.unpack(">H", data[2:4])[0], 4
            elif size == 127:
                if len(data) < 10:
                    break
                size, offset = struct.unpack(">Q", data[2:10])[0], 10
            if len(data) < offset + size:
                break
            payload, data = data[offset:offset + size], data[offset + size:]
            yield opcode, payload
        chunk = s.recv(65536)
        if not chunk:
            return
        data += chunk


def outcome_after(s, rest, bad):
    """Sends bad frames and reads frames until the server's close or a reply: the close's code
    (None: closed without one), or the reply."""
    s.sendall(bad)
    for opcode, payload in frames(s, rest):
        if opcode == 8:
            return struct.unpack(">H", payload[:2])[0] if len(payload) >= 2 else None
        if opcode == 1 and json.loads(payload)["type"] == "reply":
            return json.loads(payload)
    return None


def close_code_after(s, rest, bad):
    """Sends bad frames and reads until the server's close: its code (None: no close)."""
    outcome = outcome_after(s, rest, bad)
    return outcome if not isinstance(outcome, dict) else "a reply: %r" % outcome


def steady_traffic(bay):
    """Datagrams into the bay's game box, steadily from now and bounded (500 a second for at most a
    minute), until the event returned is set; with the thread sending them."""
    port = int(re.search(r"listening on UDP port (\d+) \(game\)", bay.output).group(1))
    stop = threading.Event()

    def traffic():
        sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        for k in range(30000):
            if stop.wait(0.002):
                break
            sender.sendto(b"/player/x\x00\x00\x00,i\x00\x00" + struct.pack(">i", k), ("127.0.0.1", port))
        sender.close()
    sending = threading.Thread(target=traffic)
    sending.start()
    return stop, sending


def run(coroutine):
    return asyncio.run(asyncio.wait_for(coroutine, 120))


class SharedBayTest(unittest.TestCase):
    """Checks that share one running bay; each leaves the patch as it found it."""

    @classmethod
    def setUpClass(cls):
        cls.bay = Bay()

    @classmethod
    def tearDownClass(cls):
        cls.bay.stop()

    def state_now(self):
        async def take():
            client = await Client.connect(self.bay, self.bay.token())
            await client.close()
            return client.state
        return run(take())

    def test_http_asks_for_a_token_and_trades_it_for_a_strict_cookie(self):
        bay, token = self.bay, self.bay.token()
        cases = [
            # path, headers, status, what else
            ("/", {}, 401, None),
            ("/app.js", {}, 401, None),
            ("/patch.xml", {}, 401, None),
            ("/?token=" + "0" * 32, {}, 403, None),
            ("/?token=" + token, {}, 303, "cookie"),
            ("/?token=" + bay.token("web-view-token"), {}, 303, "cookie"),
            ("/", {"Cookie": "bay_token=" + token}, 200, None),
            ("/app.js", {"Cookie": "other=1; bay_token=" + token}, 200, None),
            ("/", {"Cookie": "bay_token=" + "f" * 32}, 403, None),
            ("/nothing", {"Cookie": "bay_token=" + token}, 404, None),
            ("/patch.xml", {"Cookie": "bay_token=" + bay.token("web-view-token")}, 200, "patch"),
        ]
        for path, headers, status, extra in cases:
            with self.subTest(path=path, headers=headers):
                response, body = http_get(bay, path, headers)
                self.assertEqual(response.status, status, body)
                self.assertEqual(response.getheader("Content-Security-Policy"), "default-src 'self'")
                self.assertEqual(response.getheader("X-Content-Type-Options"), "nosniff")
                self.assertIsNone(response.getheader("Access-Control-Allow-Origin"))
                cookie = response.getheader("Set-Cookie")
                if extra == "cookie":
                    self.assertEqual(response.getheader("Location"), "/")
                    self.assertIn("HttpOnly", cookie)
                    self.assertIn("SameSite=Strict", cookie)
                    self.assertTrue(cookie.startswith("bay_token=" + path.split("=")[1] + ";"))
                else:
                    self.assertIsNone(cookie)
                if extra == "patch":
                    self.assertIn("attachment", response.getheader("Content-Disposition"))
                    self.assertIn(b'<ListenPort name="game" port="0"/>', body)
                if status == 401:
                    self.assertIn(b"Open the link", body)

    def test_the_redirect_goes_to_the_bays_own_paths_only(self):
        token = self.bay.token()
        for path, location in (("/app.js", "/app.js"), ("/../../etc/passwd", "/"), ("/x%0d%0aX-Injected:%20yes", None)):
            with self.subTest(path=path):
                response, _ = http_get(self.bay, path + "?token=" + token)
                self.assertIsNone(response.getheader("X-Injected"))
                if location is None:
                    # Refused, or sent home: never a header of the request's making.
                    self.assertIn(response.getheader("Location"), (None, "/"))
                else:
                    self.assertEqual(response.status, 303)
                    self.assertEqual(response.getheader("Location"), location)

    def test_every_answer_carries_the_security_headers(self):
        # The server's own answers too: another method, a refused upgrade.
        connection = http.client.HTTPConnection("127.0.0.1", self.bay.port, timeout=DEADLINE)
        connection.request("POST", "/", body=b"{}", headers={"Content-Type": "application/json"})
        posted = connection.getresponse()
        posted.read()
        connection.close()
        self.assertEqual(posted.status, 405)
        s, status, rest = raw_upgrade(self.bay, origin="http://evil.example", token=self.bay.token())
        s.close()
        self.assertEqual(status, 403)
        for headers in (dict(posted.getheaders()), last_upgrade_head.decode("latin-1")):
            with self.subTest(headers=str(headers)[:40]):
                self.assertIn("default-src 'self'", str(headers))
                self.assertIn("nosniff", str(headers))

    def test_an_edit_may_be_posted_as_json_with_the_same_checks(self):
        bay, token, view = self.bay, self.bay.token(), self.bay.token("web-view-token")
        own = "127.0.0.1:%d" % bay.port
        before = self.state_now()
        box = before["sends"][0]

        def post(body, token=token, origin="http://" + own, host=own, content_type="application/json", path="/edit",
                 cookie=None):
            connection = http.client.HTTPConnection("127.0.0.1", bay.port, timeout=DEADLINE)
            connection.putrequest("POST", path + ("?token=" + token if token else ""), skip_host=True)
            connection.putheader("Host", host)
            headers = {"Content-Type": content_type, "Origin": origin, "Cookie": cookie}
            for name, value in headers.items():
                if value:
                    connection.putheader(name, value)
            connection.putheader("Content-Length", str(len(body)))
            connection.endheaders(body)
            response = connection.getresponse()
            answer = response.read()
            connection.close()
            return response, answer

        def rename(name, ref=1):
            return json.dumps({"op": "rename", "ref": ref, "id": box["id"], "name": name}).encode()
        cases = [
            # what, body, the request's other parts, status
            ("no token", rename("x"), {"token": None}, 401),
            ("a token not the bay's", rename("x"), {"token": "0" * 32}, 403),
            ("a view token", rename("x"), {"token": view}, 403),
            ("another site's page", rename("x"), {"origin": "http://evil.example"}, 403),
            ("no Origin", rename("x"), {"origin": None}, 403),
            ("another name for the bay", rename("x"), {"host": "evil.example:%d" % bay.port,
                                                       "origin": "http://evil.example:%d" % bay.port}, 403),
            ("a form's body", b"op=rename&name=x", {"content_type": "application/x-www-form-urlencoded"}, 415),
            ("not JSON", b'{"op": "rename", ', {}, 400),
            ("a monitor, which needs a WebSocket", json.dumps({"op": "monitor", "id": box["id"], "on": True}).encode(), {}, 400),
            ("a body over 64 KiB", rename("x" * 70000), {}, 413),
            ("not to /edit", rename("x"), {"path": "/"}, 405),
        ]
        for what, body, parts, status in cases:
            with self.subTest(what):
                response, answer = post(body, **parts)
                self.assertEqual(response.status, status, answer)
                self.assertEqual(response.getheader("Content-Security-Policy"), "default-src 'self'")
        # A POST must say how long its body is.
        s = socket.create_connection(("127.0.0.1", bay.port), timeout=DEADLINE)
        s.sendall(("POST /edit?token=%s HTTP/1.1\r\nHost: %s\r\nOrigin: http://%s\r\nContent-Type: application/json\r\n"
                   "Transfer-Encoding: chunked\r\n\r\n" % (token, own, own)).encode())
        self.assertIn(b" 411 ", s.recv(4096).split(b"\r\n")[0] + b" ")
        s.close()
        self.assertEqual(stable(self.state_now()), stable(before))

        # With the token or the page's cookie: the engine's own operation, answered as over the
        # WebSocket, and seen by every client.
        response, answer = post(rename("posted", ref=7))
        self.assertEqual((response.status, json.loads(answer)), (200, {"type": "reply", "ref": 7, "ok": True}))
        self.assertEqual([s["name"] for s in self.state_now()["sends"] if s["id"] == box["id"]], ["posted"])
        response, answer = post(json.dumps({"op": "setPort", "ref": 8, "id": box["id"], "port": 70000}).encode(),
                                token=None, cookie="bay_token=" + token)
        self.assertEqual(response.status, 400)
        self.assertIn("is not a port", json.loads(answer)["error"])
        response, _ = post(rename(box["name"]), token=None, cookie="bay_token=" + token)
        self.assertEqual(response.status, 200)
        self.assertEqual(stable(self.state_now()), stable(before))

    def test_a_name_that_is_not_the_bays_own_is_refused(self):
        token = self.bay.token()
        response, _ = http_get(self.bay, "/", {"Cookie": "bay_token=" + token}, host="evil.example:%d" % self.bay.port)
        self.assertEqual(response.status, 403)
        # The right name on another port is another site too.
        response, _ = http_get(self.bay, "/", {"Cookie": "bay_token=" + token}, host="127.0.0.1:1")
        self.assertEqual(response.status, 403)

    def test_upgrade_needs_the_token_the_pages_own_origin_and_the_bays_own_host(self):
        bay, token = self.bay, self.bay.token()
        own = "127.0.0.1:%d" % bay.port
        cases = [
            # host, origin, token, status
            (own, "http://" + own, token, 101),
            ("localhost:%d" % bay.port, "http://localhost:%d" % bay.port, token, 101),
            (own, "http://" + own, None, 401),
            (own, "http://" + own, "0" * 32, 403),
            (own, "http://evil.example", token, 403),
            (own, "", token, 403),
            (own, "https://" + own, token, 403),
            ("evil.example:%d" % bay.port, "http://evil.example:%d" % bay.port, token, 403),
            ("127.0.0.1:1", "http://127.0.0.1:1", token, 403),
        ]
        # The machine's own name and its interfaces' addresses are the bay's too.
        for name in [socket.gethostname()] + subprocess.run(["hostname", "-I"], capture_output=True, text=True).stdout.split():
            host = "%s:%d" % ("[%s]" % name if ":" in name else name, bay.port)
            cases.append((host, "http://" + host, token, 101))
        for host, origin, given, status in cases:
            with self.subTest(host=host, origin=origin, token=given):
                s, got, _ = raw_upgrade(bay, host=host, origin=origin, token=given)
                s.close()
                self.assertEqual(got, status)

    def test_a_view_token_watches_and_every_edit_it_sends_is_refused(self):
        before = self.state_now()

        async def edits():
            client = await Client.connect(self.bay, self.bay.token("web-view-token"))
            self.assertEqual(client.hello, {"type": "hello", "access": "view", "version": 1})
            listen = client.state["listens"][0]["id"]
            send = client.state["sends"][0]["id"]
            wire = client.state["wires"][0]["id"]
            # Every operation but watching, each well formed: what a page of its own could send.
            tries = [("addListen", {"name": "x", "port": 0}), ("addSend", {"name": "x", "address": "127.0.0.1", "port": 9}),
                     ("remove", {"id": listen}), ("rename", {"id": listen, "name": "taken"}),
                     ("setPort", {"id": listen, "port": 0}), ("setAddress", {"id": send, "address": "127.0.0.2"}),
                     ("setKind", {"id": listen, "kind": "tcp", "framing": "slip"}),
                     ("setGroup", {"id": listen, "group": "239.0.0.7", "interface": ""}),
                     ("setMulticast", {"id": send, "ttl": 2, "interface": ""}),
                     ("wire", {"listen": client.state["listens"][1]["id"], "send": send}), ("unwire", {"id": wire}),
                     ("setRoute", {"id": wire, "patterns": ["/a"], "rewriteFrom": "", "rewriteTo": ""}),
                     ("setMuted", {"id": wire, "muted": True}), ("record", {"id": listen}),
                     ("stopRecording", {"id": listen}), ("replay", {"recording": "game.pcap"}), ("save", {}),
                     ("open", {"xml": "<VARDENPatch/>"}), ("sendCurrentState", {"id": send}),
                     ("setStateOnConnect", {"id": send, "on": True})]
            for op, fields in tries:
                answer = await client.ask(op, **fields)
                self.assertEqual((answer["ok"], answer.get("status"), answer.get("error")),
                                 (False, 403, "This page may watch the patch bay but not change it."), op)
            # Watching is what it may do.
            self.assertTrue((await client.ask("monitor", id=listen, on=True))["ok"])
            await client.close()
        run(edits())
        self.assertEqual(stable(self.state_now()), stable(before))

    def test_malformed_requests_get_an_error_reply_and_change_nothing(self):
        before = self.state_now()

        async def bad():
            client = await Client.connect(self.bay, self.bay.token())
            listen = client.state["listens"][0]["id"]
            wire = client.state["wires"][0]["id"]
            cases = [
                ('{"op": "rename", "ref": 1, "id": ', None, 400),
                ('[1, 2]', None, 400),
                ('"rename"', None, 400),
                (json.dumps({"ref": 4, "id": listen}), 4, 400),
                (json.dumps({"op": "explode", "ref": 5}), 5, 400),
                (json.dumps({"op": "rename", "ref": 6, "id": listen}), 6, 400),
                (json.dumps({"op": "rename", "ref": 7, "id": "1", "name": "x"}), 7, 400),
                (json.dumps({"op": "rename", "ref": 8, "id": 999999, "name": "x"}), 8, 404),
                (json.dumps({"op": "setPort", "ref": 9, "id": listen, "port": 70000}), 9, 400),
                (json.dumps({"op": "setPort", "ref": 10, "id": listen, "port": "80x"}), 10, 400),
                (json.dumps({"op": "setMuted", "ref": 11, "id": wire, "muted": "yes"}), 11, 400),
                (json.dumps({"op": "setRoute", "ref": 12, "id": wire, "patterns": "/a"}), 12, 400),
                (json.dumps({"op": "setRoute", "ref": 13, "id": wire, "patterns": ["/a["]}), 13, 400),
                (json.dumps({"op": "setKind", "ref": 14, "id": listen, "kind": "carrier-pigeon"}), 14, 400),
                (json.dumps({"op": "setMulticast", "ref": 15, "id": client.state["sends"][0]["id"], "ttl": 300}), 15, 400),
                (json.dumps({"op": "open", "ref": 16, "xml": "<not a patch"}), 16, 400),
                (json.dumps({"op": "replay", "ref": 17, "recording": "../../etc/passwd"}), 17, 404),
                (json.dumps({"op": "wire", "ref": 18, "listen": listen, "send": listen}), 18, 404),
            ]
            for text, ref, status in cases:
                await client.socket.send(text)
                answer = await client.next("reply")
                self.assertEqual((answer["ref"], answer["ok"], answer.get("status")), (ref, False, status), (text, answer))
                self.assertTrue(answer["error"], text)
            await client.close()
        run(bad())
        self.assertEqual(stable(self.state_now()), stable(before))

    def test_refusals_are_the_patchers_own_words(self):
        async def ask():
            client = await Client.connect(self.bay, self.bay.token())
            send = client.state["sends"][0]
            answers = [await client.ask("addListen", name="Blimmer", port="70000"),
                       await client.ask("setMulticast", id=send["id"], ttl=300, interface=""),
                       await client.ask("setMulticast", id=send["id"], ttl="x1", interface="")]
            added = await client.ask("addListen", name="stream", port=0, kind="tcp", framing="slip")
            answers.append(await client.ask("setGroup", id=added["id"], group="239.0.0.7", interface=""))
            await client.ask("remove", id=added["id"])
            await client.close()
            return send["name"], [answer["error"] for answer in answers]
        name, errors = run(ask())
        ttl = ('Send port "%s": "%s" is not a TTL. A TTL is a whole number from 0 to 255: the hops a multicast '
               'datagram may make (0 keeps it on this machine, 1 on the local network).')
        self.assertEqual(errors, [
            'Listen port "Blimmer": "70000" is not a port. A port is a whole number from 1 to 65535 '
            '(0 asks the system for any free port).',
            ttl % (name, "300"), ttl % (name, "x1"),
            "Only a UDP port can join a multicast group."])

    def test_two_clients_see_each_others_edits(self):
        async def edits():
            one = await Client.connect(self.bay, self.bay.token())
            two = await Client.connect(self.bay, self.bay.token())
            added = await one.ask("addSend", name="from one", address="127.0.0.1", port=9123)
            self.assertTrue(added["ok"], added)
            box = added["id"]
            seen = await two.changed(lambda m: any(s["id"] == box for s in m["sends"]))
            self.assertEqual([s for s in seen["sends"] if s["id"] == box][0]["name"], "from one")
            renamed = await two.ask("rename", id=box, name="renamed by two")
            self.assertTrue(renamed["ok"])
            seen = await one.changed(lambda m: any(s["id"] == box and s["name"] == "renamed by two" for s in m["sends"]))
            self.assertTrue(seen)
            wired = await two.ask("wire", listen=one.state["listens"][1]["id"], send=box)
            self.assertTrue(wired["ok"])
            await one.changed(lambda m: any(w["id"] == wired["id"] for w in m["wires"]))
            routed = await one.ask("setRoute", id=wired["id"], patterns=["/player/*"], rewriteFrom="", rewriteTo="")
            self.assertTrue(routed["ok"], routed)
            seen = await two.changed(lambda m: any(w["id"] == wired["id"] and w["route"]["patterns"] for w in m["wires"]))
            self.assertEqual(seen["wires"][0]["route"]["patterns"], ["/player/*"])
            self.assertEqual(seen["wires"][0]["describe"], "only /player/*")
            self.assertTrue((await one.ask("remove", id=box))["ok"])
            seen = await two.changed(lambda m: box in m["removed"])
            # The box's wire went with it.
            self.assertIn(wired["id"], seen["removed"])
            await one.close()
            await two.close()
        run(edits())

    def test_a_monitor_streams_the_messages_its_pattern_lets_through(self):
        async def watch():
            client = await Client.connect(self.bay, self.bay.token("web-view-token"))
            spare = client.state["listens"][1]
            self.assertTrue((await client.ask("monitor", id=spare["id"], on=True, pattern="/shown/*"))["ok"])
            sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            for address in (b"/hidden/x", b"/shown/x"):
                padded = address + b"\x00" * (4 - len(address) % 4)
                sender.sendto(padded + b",i\x00\x00" + struct.pack(">i", 42), ("127.0.0.1", spare["boundPort"]))
            sender.close()
            seen = await client.next("monitor", lambda m: any("/shown/x" in line for line in m["lines"]))
            self.assertEqual(seen["listen"], spare["id"])
            # Nor in any batch before it.
            for message in [seen] + [m for m in client.messages if m["type"] == "monitor"]:
                self.assertFalse(any("/hidden" in line for line in message["lines"]))
            self.assertTrue(any("42" in line for line in seen["lines"]), seen["lines"])
            self.assertTrue((await client.ask("monitor", id=spare["id"], on=False))["ok"])
            await client.close()
        run(watch())

    def test_a_message_over_64_kib_closes_1009_whether_one_frame_or_fragments(self):
        token = self.bay.token()

        def request(size):
            """A rename of exactly size bytes, of no box: answered, it changes nothing."""
            head = '{"op":"rename","ref":1,"id":999999,"name":"'
            return (head + "x" * (size - len(head) - 2) + '"}').encode()
        limit = 64 * 1024
        whole, over = request(limit), request(limit + 1)
        cases = [
            # name, frames, close code (None: answered)
            ("64 KiB", frame(whole), None),
            ("64 KiB and a byte", frame(over), 1009),
            ("64 KiB in two fragments", frame(whole[:40000], final=False) + frame(whole[40000:], opcode=0), None),
            ("over 64 KiB in fragments that are small", b"".join(
                frame(over[i:i + 20000], opcode=0 if i else 1, final=i + 20000 >= len(over))
                for i in range(0, len(over), 20000)), 1009),
        ]
        for name, frames, code in cases:
            with self.subTest(name):
                s, status, rest = raw_upgrade(self.bay, token=token)
                self.assertEqual(status, 101)
                outcome = outcome_after(s, rest, frames)
                s.close()
                if code is None:
                    self.assertIsInstance(outcome, dict, "closed with %r" % outcome)
                    self.assertEqual((outcome["type"], outcome["ref"]), ("reply", 1), outcome)
                else:
                    self.assertEqual(outcome, code)

    def test_bad_frames_close_with_the_protocols_codes(self):
        token = self.bay.token()
        cases = [
            ("invalid UTF-8", frame(b'{"op":"rename","name":"\xff\xfe"}'), 1007),
            ("binary", frame(b"\x00\x01", opcode=2), 1003),
        ]
        for name, bad, code in cases:
            with self.subTest(name):
                s, status, rest = raw_upgrade(self.bay, token=token)
                self.assertEqual(status, 101)
                self.assertEqual(close_code_after(s, rest, bad), code)
                s.close()


class ForwardingUnderEditsTest(unittest.TestCase):
    def test_a_thousand_edits_a_second_for_ten_seconds_leave_other_wires_whole(self):
        bay = Bay()
        try:
            async def flood():
                client = await Client.connect(bay, bay.token())
                game = client.state["listens"][0]
                spare_wire = [w for w in client.state["wires"] if w["listen"] == client.state["listens"][1]["id"]][0]
                other = client.state["sends"][1]["id"]
                sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                sent = []
                answered = []

                async def read_all():
                    # Every reply and change is read, as a page reads them, up to the answer to
                    # the last request (ref -1): the handshake that every edit has been made.
                    while True:
                        message = json.loads(await asyncio.wait_for(client.socket.recv(), DEADLINE))
                        if message["type"] == "reply":
                            if message["ref"] == -1:
                                return message["ok"]
                            answered.append(message["ok"])

                async def edit():
                    start = time.monotonic()
                    n = 0
                    while time.monotonic() - start < 10.0:
                        for _ in range(10):
                            n += 1
                            if n % 2:
                                request = {"op": "rename", "ref": n, "id": other, "name": "other %d" % n}
                            else:
                                request = {"op": "setMuted", "ref": n, "id": spare_wire["id"], "muted": n % 4 == 0}
                            await client.socket.send(json.dumps(request))
                        # A thousand a second: ten every ten milliseconds.
                        await asyncio.sleep(max(0.0, start + n / 1000.0 - time.monotonic()))
                    return n

                async def traffic():
                    start = time.monotonic()
                    k = 0
                    while time.monotonic() - start < 10.0:
                        for _ in range(5):
                            payload = b"/player/x\x00\x00\x00,i\x00\x00" + struct.pack(">i", k)
                            sender.sendto(payload, ("127.0.0.1", game["boundPort"]))
                            sent.append(payload)
                            k += 1
                        await asyncio.sleep(max(0.0, start + k / 1000.0 - time.monotonic()))

                reader = asyncio.create_task(read_all())
                edits, _ = await asyncio.gather(edit(), traffic())
                await client.socket.send(json.dumps({"op": "rename", "ref": -1, "id": other, "name": "other"}))
                self.assertTrue(await reader)
                self.assertEqual(answered.count(True), edits)
                await client.close()
                sender.close()
                return edits, sent

            edits, sent = run(flood())
            self.assertGreaterEqual(edits, 9000)
            received = []
            while len(received) < len(sent) and select.select([bay.peer], [], [], 5.0)[0]:
                received.append(bay.peer.recv(65536))
            self.assertEqual(len(received), len(sent))
            self.assertEqual(received, sent)
        finally:
            bay.stop()


class SlowClientTest(unittest.TestCase):
    def test_a_client_that_stops_reading_is_let_go_and_the_others_are_served(self):
        bay = Bay()
        try:
            slow, status, rest = raw_upgrade(bay, token=bay.token(), receive_buffer=4096)
            self.assertEqual(status, 101)

            async def edits():
                editor = await Client.connect(bay, bay.token())
                box = editor.state["sends"][0]["id"]
                # Each change is some 50 KB for every client: the one not reading falls far
                # behind while the editor gets every answer.
                for n in range(600):
                    answer = await editor.ask("rename", id=box, name="%d %s" % (n, "x" * 50000))
                    self.assertTrue(answer["ok"])
                await editor.close()
            run(edits())
            # What it had been sent, then the close: it would have to start again with a state.
            self.assertEqual(close_code_after(slow, rest, b""), 1013)
            slow.close()
        finally:
            bay.stop()


    def test_a_client_that_falls_behind_gets_the_rates_merged_with_every_number(self):
        bay = Bay()
        stop, sending = steady_traffic(bay)
        try:
            self.assertTrue(select.select([bay.peer], [], [], DEADLINE)[0])
            slow, status, rest = raw_upgrade(bay, token=bay.token(), receive_buffer=4096)
            self.assertEqual(status, 101)
            marker = "the end"

            def fold(messages):
                """Every box's and wire's numbers as a page holds them after these messages, and
                how many rates messages they were."""
                held, count = {}, 0
                for message in messages:
                    if message["type"] == "rates":
                        count += 1
                        for part in ("listens", "sends", "wires"):
                            for id_, numbers in message[part].items():
                                held[(part, id_)] = numbers
                return held, count

            def is_marker(message):
                return message["type"] == "changed" and any(b["name"] == marker for b in message["sends"])

            async def edits():
                editor = await Client.connect(bay, bay.token())
                box = editor.state["sends"][0]["id"]
                # Changes of some 50 KB each, more than the system holds for a client that does
                # not read: the rest wait in the bay, and the rates behind them.
                with open("/proc/sys/net/ipv4/tcp_wmem") as f:
                    held_by_system = int(f.read().split()[2])
                for n in range(held_by_system // 50000 + 40):
                    self.assertTrue((await editor.ask("rename", id=box, name="%d %s" % (n, "x" * 50000)))["ok"])
                # Ten ticks' rates while it waits, as the editor sees them.
                after = len(editor.messages)
                while fold(editor.messages[after:])[1] < 10:
                    editor.messages.append(json.loads(await asyncio.wait_for(editor.socket.recv(), DEADLINE)))
                self.assertTrue((await editor.ask("rename", id=box, name=marker))["ok"])
                while not any(is_marker(m) for m in editor.messages):
                    editor.messages.append(json.loads(await asyncio.wait_for(editor.socket.recv(), DEADLINE)))
                seen = editor.messages[:next(i for i, m in enumerate(editor.messages) if is_marker(m)) + 1]
                await editor.close()
                return seen
            seen_by_editor = run(edits())
            seen_by_slow = []
            for opcode, payload in frames(slow, rest):
                self.assertEqual(opcode, 1)
                seen_by_slow.append(json.loads(payload))
                if is_marker(seen_by_slow[-1]):
                    break
            slow.close()
            held_by_editor, editor_rates = fold(seen_by_editor)
            held_by_slow, slow_rates = fold(seen_by_slow)
            # Fewer messages for the one behind, and the same numbers in the end.
            self.assertLess(slow_rates, editor_rates - 5)
            self.assertEqual(held_by_slow, held_by_editor)
        finally:
            stop.set()
            sending.join()
            bay.stop()


class RecordSaveOpenTest(unittest.TestCase):
    def test_record_replay_save_and_open_go_through_the_bay(self):
        bay = Bay()
        try:
            async def session():
                client = await Client.connect(bay, bay.token())
                game = client.state["listens"][0]
                self.assertTrue((await client.ask("record", id=game["id"]))["ok"])
                seen = await client.changed(lambda m: any(l["id"] == game["id"] and l["recording"] for l in m["listens"]))
                name = [l for l in seen["listens"] if l["id"] == game["id"]][0]["recording"]
                self.assertRegex(name, r"^game-\d{4}-\d\d-\d\d-\d{6}\.pcap$")
                self.assertNotIn(bay.home, json.dumps(seen))
                # Something to record, forwarded meanwhile as ever.
                sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                sender.sendto(b"/a\x00\x00,\x00\x00\x00", ("127.0.0.1", game["boundPort"]))
                sender.close()
                self.assertTrue(select.select([bay.peer], [], [], DEADLINE)[0])
                self.assertTrue((await client.ask("stopRecording", id=game["id"]))["ok"])
                seen = await client.changed(lambda m: any(r["name"] == name and r["bytes"] > 24 for r in m.get("recordings", [])))
                replayed = await client.ask("replay", recording=name)
                self.assertTrue(replayed["ok"], replayed)
                seen = await client.changed(lambda m: any(l["id"] == replayed["id"] for l in m["listens"]))
                self.assertEqual([l for l in seen["listens"] if l["id"] == replayed["id"]][0]["kind"], "replay")

                # Nothing from a page is a path: the same recording elsewhere on the machine, by
                # its path, is none of the bay's, to replay or in a patch opened from a page.
                recordings = os.path.join(bay.home, ".local", "share", "Quintrel", "recordings")
                outside = os.path.join(bay.folder, "outside.pcap")
                shutil.copyfile(os.path.join(recordings, name), outside)
                for path in (outside, os.path.relpath(outside, recordings)):
                    with self.subTest(path=path):
                        answer = await client.ask("replay", recording=path)
                        self.assertEqual((answer["ok"], answer.get("status")), (False, 404), answer)
                        xml = PATCH.format(peer=9, other=10).replace(
                            "</VARDENPatch>", '<Replay name="r" file="%s"/></VARDENPatch>' % path)
                        answer = await client.ask("open", xml=xml)
                        self.assertEqual((answer["ok"], answer.get("status")), (False, 400), answer)
                # Nor a box's name: the bay names the file, in the recordings folder.
                climber = await client.ask("addListen", name="../../up/../and away", port=0)
                self.assertTrue((await client.ask("record", id=climber["id"]))["ok"])
                seen = await client.changed(lambda m: any(l["id"] == climber["id"] and l["recording"] for l in m["listens"]))
                made = [l for l in seen["listens"] if l["id"] == climber["id"]][0]["recording"]
                self.assertRegex(made, r"^up-+and-away-\d{4}-\d\d-\d\d-\d{6}\.pcap$")
                self.assertTrue(os.path.isfile(os.path.join(recordings, made)))
                self.assertTrue((await client.ask("remove", id=climber["id"]))["ok"])

                # Saved to the file the bay was started with, as the window saves it, and opened
                # again from a page.
                tool = client.state["sends"][1]["id"]
                self.assertTrue((await client.ask("setKind", id=tool, kind="tcp", framing="slip"))["ok"])
                self.assertTrue((await client.ask("setStateOnConnect", id=tool, on=True))["ok"])
                seen = await client.changed(lambda m: any(b["id"] == tool and b["stateOnConnect"] for b in m["sends"]))
                self.assertTrue((await client.ask("save"))["ok"])
                with open(bay.patch) as f:
                    saved = f.read()
                self.assertRegex(saved, r'name="other"[^>]*transport="tcp"\s+framing="slip"\s+sendStateOnConnect="1"')
                self.assertIn('name="%s"' % name, saved)
                self.assertNotIn(bay.home + "/", saved.split("Replay")[0])
                other = PATCH.format(peer=9, other=10).replace('"game"', '"opened"')
                opened = await client.ask("open", xml=other)
                self.assertTrue(opened["ok"], opened)
                await client.changed(lambda m: any(l["name"] == "opened" for l in m["listens"]))
                # A patch from a page replays only the bay's own recordings.
                foreign = other.replace("</VARDENPatch>", '<Replay name="r" file="/etc/passwd"/></VARDENPatch>')
                refused = await client.ask("open", xml=foreign)
                self.assertEqual((refused["ok"], refused["status"]), (False, 400))
                await client.close()
                after = await Client.connect(bay, bay.token())
                await after.close()
                return after.state
            state = run(session())
            self.assertEqual(sorted(l["name"] for l in state["listens"]), ["opened", "spare"])
        finally:
            bay.stop()


class ClientCapTest(unittest.TestCase):
    def test_the_thirty_third_client_is_turned_away_and_the_others_stay(self):
        bay = Bay()
        try:
            async def crowd():
                clients = [await Client.connect(bay, bay.token()) for _ in range(32)]
                s, status, _ = await asyncio.to_thread(raw_upgrade, bay, None, None, bay.token())
                s.close()
                self.assertEqual(status, 503)
                # The first is still served.
                self.assertTrue((await clients[0].ask("rename", id=clients[0].state["sends"][0]["id"], name="still"))["ok"])
                # One that leaves makes room: it is thirty-two at once, not in all.
                await clients.pop().close()
                clients.append(await Client.connect(bay, bay.token()))
                for client in clients:
                    await client.close()
            run(crowd())
        finally:
            bay.stop()


class RatesTest(unittest.TestCase):
    def test_every_client_has_the_rates_at_once_and_the_others_only_what_moves(self):
        bay = Bay()
        stop, sending = steady_traffic(bay)
        try:
            # The handshake that traffic flows: it reaches the peer.
            self.assertTrue(select.select([bay.peer], [], [], DEADLINE)[0])

            def ids(state):
                return {part: sorted(str(item["id"]) for item in state[part]) for part in ("listens", "sends", "wires")}

            def check_whole(rates, state):
                self.assertEqual(rates["type"], "rates")
                self.assertEqual({part: sorted(rates[part]) for part in ("listens", "sends", "wires")}, ids(state))
                game = str(state["listens"][0]["id"])
                wire = [str(w["id"]) for w in state["wires"] if str(w["listen"]) == game][0]
                # Measured: never a zero for what flows.
                self.assertGreater(rates["listens"][game]["in"], 0)
                self.assertGreater(rates["wires"][wire]["out"], 0)

            async def watch():
                first = await Client.connect(bay, bay.token())
                check_whole(await first.next("rates"), first.state)
                # One that joins while the first watches has every number right after its state.
                second = await Client.connect(bay, bay.token("web-view-token"))
                at_once = json.loads(await asyncio.wait_for(second.socket.recv(), DEADLINE))
                check_whole(at_once, second.state)
                # The first is not sent again what it has: the idle box and its wire are not in
                # what it gets up to the tick both see next.
                shared = await second.next("rates")
                spare = str(first.state["listens"][1]["id"])
                while True:
                    rates = await first.next("rates")
                    self.assertNotIn(spare, rates["listens"])
                    if rates == shared:
                        break
                await first.close()
                await second.close()
            run(watch())
        finally:
            stop.set()
            sending.join()
            bay.stop()


def read_terminal_code(bay):
    """The text of the QR code the bay printed in half blocks, as zbarimg reads it from a picture
    of it (each character two modules high, eight pixels a module)."""
    def whole_code(output):
        lines = [l.split("\033[30;107m")[1].split("\033[0m")[0]
                 for l in output.splitlines() if "\033[30;107m" in l and l.endswith("\033[0m")]
        # Square: as many lines as half its width, rounded up.
        return lines if lines and len(lines) == (len(lines[0]) + 1) // 2 else None
    lines = bay.wait_for(whole_code)
    if lines is None:
        return None
    rows = []
    for cells in lines:
        rows.append([c in "\u2588\u2580" for c in cells])
        rows.append([c in "\u2588\u2584" for c in cells])
    scale, width = 8, len(rows[0])
    picture = os.path.join(bay.folder, "code.pbm")
    with open(picture, "w") as f:
        f.write("P1\n%d %d\n" % (width * scale, len(rows) * scale))
        for row in rows:
            line = " ".join("1" if dark else "0" for dark in row for _ in range(scale))
            for _ in range(scale):
                f.write(line + "\n")
    read = subprocess.run(["zbarimg", "--quiet", "--raw", picture], capture_output=True, text=True)
    return read.stdout.strip()


class StartTest(unittest.TestCase):
    def test_the_link_goes_to_a_terminal_and_never_to_a_log(self):
        for terminal in (True, False):
            with self.subTest(terminal=terminal):
                bay = Bay(terminal=terminal)
                try:
                    token = bay.token()
                    line = bay.read_until("the patch bay in a browser")
                    if terminal:
                        link = "http://127.0.0.1:%d/?token=%s" % (bay.port, token)
                        self.assertIn(link, line)
                        self.assertEqual(read_terminal_code(bay), link)
                    else:
                        self.assertNotIn(token, bay.output)
                        self.assertNotIn(bay.token("web-view-token"), bay.output)
                        self.assertIn(os.path.join(bay.home, ".config", "Quintrel", "web-token"), line)
                    for name in ("web-token", "web-view-token"):
                        mode = os.stat(os.path.join(bay.home, ".config", "Quintrel", name)).st_mode
                        self.assertEqual(stat.S_IMODE(mode), 0o600, name)
                    self.assertEqual(stat.S_IMODE(os.stat(os.path.join(bay.home, ".config", "Quintrel")).st_mode), 0o700)
                finally:
                    bay.stop()

    def test_a_port_another_program_holds_is_refused_with_the_reason(self):
        holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        holder.bind(("127.0.0.1", 0))
        holder.listen()
        bay = Bay(web="127.0.0.1:%d" % holder.getsockname()[1], expect_start=False)
        try:
            self.assertEqual(bay.process.wait(DEADLINE), 1)
            self.assertIn("cannot serve the patch bay in a browser: cannot listen on TCP port %d on 127.0.0.1: "
                          "Address already in use" % holder.getsockname()[1], bay.stderr())
        finally:
            bay.stop()
            holder.close()

    def test_an_ipv6_address_is_listened_on_alone(self):
        bay = Bay(web="[::1]:0")
        try:
            self.assertEqual(bay.host, "[::1]")

            async def hello():
                url = "ws://[::1]:%d/ws?token=%s" % (bay.port, bay.token())
                async with websockets.connect(url, origin="http://[::1]:%d" % bay.port) as page:
                    return json.loads(await page.recv())
            self.assertEqual(run(hello())["type"], "hello")
            with self.assertRaises(ConnectionRefusedError):
                socket.create_connection(("127.0.0.1", bay.port), timeout=DEADLINE).close()
        finally:
            bay.stop()

    def test_a_given_token_file_is_used_and_a_bad_one_refused(self):
        folder = tempfile.mkdtemp(prefix="bay-token-")
        cases = [
            ("a" * 31 + "\n", False),
            ("not hexadecimal at all, but long enough\n", False),
            ("ab" * 16 + "\n" + "cd" * 16 + "\n", False),
            ("AB" * 20 + "\n", True),
        ]
        for i, (text, good) in enumerate(cases):
            with self.subTest(text=text):
                path = os.path.join(folder, "token-%d" % i)
                with open(path, "w") as f:
                    f.write(text)
                bay = Bay(extra=["--web-token-file", path], expect_start=good)
                try:
                    if good:
                        response, _ = http_get(bay, "/?token=" + text.strip().lower())
                        self.assertEqual(response.status, 303)
                    else:
                        self.assertNotEqual(bay.process.wait(DEADLINE), 0)
                        self.assertIn("must hold one line of at least 32 hexadecimal digits", bay.stderr())
                finally:
                    bay.stop()


if __name__ == "__main__":
    LAUNCHER = sys.argv.pop(1)
    unittest.main()
