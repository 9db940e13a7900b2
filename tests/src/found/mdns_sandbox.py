"""What the tests of finding programs on the network share: a network namespace of the test's
own (unshare, veth pairs) with its own system D-Bus and Avahi daemon, so that no mDNS packet
leaves the machine; processes whose lines are waited for; the game under the X server the tests
run in, clicked into play with xdotool; avahi-browse's answers.

Every wait is on a handshake (a line, a bus call, a browse, a request); a pause only keeps a
retry from spinning.
"""
import os
import queue
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

SKIP = 77
DEADLINE = 30.0  # seconds any one handshake may take under load before failing

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)
    return condition


def concluded(steps, daemons):
    """Runs steps(); a handshake that never came counts as a failure. The daemons stop at the
    end, the last started first. Returns the exit status: 1 when anything failed."""
    try:
        steps()
    except AssertionError as error:
        check(False, str(error))
    finally:
        for daemon in reversed(daemons):
            daemon.stop()
    print("%d failed" % len(failures), flush=True)
    return 1 if failures else 0


def make_veth_pair(near, far):
    """Inside the namespace: loopback up, and a veth pair veth0 (near) and veth1 (far) with
    multicast on, the only interfaces the daemons there see; then a /run of the namespace's own."""
    for command in (["ip", "link", "set", "lo", "up"],
                    ["ip", "link", "add", "veth0", "type", "veth", "peer", "name", "veth1"],
                    ["ip", "addr", "add", near + "/24", "dev", "veth0"],
                    ["ip", "addr", "add", far + "/24", "dev", "veth1"],
                    ["ip", "link", "set", "veth0", "up", "multicast", "on"],
                    ["ip", "link", "set", "veth1", "up", "multicast", "on"]):
        subprocess.run(command, check=True)
    private_run()


def skip(reason):
    print("skipped: " + reason, flush=True)
    sys.exit(SKIP)


def until(predicate, what, deadline=DEADLINE, pause=0.05):
    """Asks predicate again until it gives something true."""
    end = time.monotonic() + deadline
    while True:
        result = predicate()
        if result:
            return result
        if time.monotonic() > end:
            raise AssertionError("gave up waiting for " + what)
        time.sleep(pause)


def quiet(command, **kwargs):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kwargs)


def enter_namespace(script, arguments, tools=(), needs_display=True):
    """From outside: skips (77) where the test cannot run, else runs script again inside a
    network and mount namespace of its own, with INSIDE_NAMESPACE=1, and exits with its status."""
    if needs_display and (not os.environ.get("DISPLAY") or not shutil.which("xdotool")):
        skip("needs an X server (DISPLAY) and xdotool")
    for tool in ("unshare", "ip", "dbus-daemon", "avahi-daemon", "avahi-browse") + tuple(tools):
        if not shutil.which(tool) and not os.path.exists("/usr/sbin/" + tool):
            skip("needs " + tool)
    if os.geteuid() != 0:
        skip("not root: cannot make a network namespace for the mDNS tests")
    probe = quiet(["unshare", "--net", "--mount", "true"])
    if probe.returncode != 0:
        skip("cannot make a network namespace: " + probe.stdout.strip())
    env = dict(os.environ, INSIDE_NAMESPACE="1")
    result = subprocess.run(["unshare", "--net", "--mount", "--fork", sys.executable, script] + arguments, env=env)
    sys.exit(result.returncode)


def is_inside():
    return os.environ.get("INSIDE_NAMESPACE") == "1"


class Daemon:
    """A process whose output lines are read as they come and can be waited for."""

    def __init__(self, command, **kwargs):
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                        **kwargs)
        self.lines = queue.Queue()
        self.seen = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))

    def wait_line(self, pattern, deadline=DEADLINE, times=1, after=0):
        """The times-th line so far or to come that matches pattern (a regular expression),
        among the lines from index after on."""
        matching = [line for line in self.seen[after:] if re.search(pattern, line)]
        if len(matching) >= times:
            return matching[times - 1]
        end = time.monotonic() + deadline
        while True:
            remaining = end - time.monotonic()
            if remaining <= 0:
                raise AssertionError("no line like %r; saw %r" % (pattern, self.seen[-40:]))
            try:
                line = self.lines.get(timeout=remaining)
            except queue.Empty:
                continue
            self.seen.append(line)
            if re.search(pattern, line):
                matching.append(line)
                if len(matching) >= times:
                    return line

    def mark(self):
        """Where the lines read so far end, for wait_line(after=...)."""
        while not self.lines.empty():
            self.seen.append(self.lines.get())
        return len(self.seen)

    def all_lines(self):
        """Every line, once the process has ended and its output is read to the end."""
        self.process.wait(DEADLINE)
        self.reader.join(DEADLINE)
        while not self.lines.empty():
            self.seen.append(self.lines.get())
        return self.seen

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def private_run():
    """Gives this mount namespace a /run of its own: the bus socket and Avahi's files land here."""
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/run"], check=True)
    os.makedirs("/run/dbus")
    os.makedirs("/run/avahi-daemon")


def start_bus(folder, prefix=()):
    """A system bus for this namespace; prefix runs it elsewhere (nsenter ...)."""
    config = os.path.join(folder, "bus-%d.conf" % len(os.listdir(folder)))
    with open(config, "w") as f:
        f.write("""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
""")
    prefix = list(prefix)
    bus = Daemon(prefix + ["dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile"])
    until(lambda: quiet(prefix + ["dbus-send", "--system", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                                  "org.freedesktop.DBus.ListNames"]).returncode == 0, "the bus to answer")
    return bus


def start_avahi(folder, interface="veth0", prefix=()):
    config = os.path.join(folder, "avahi-daemon-%d.conf" % len(os.listdir(folder)))
    with open(config, "w") as f:
        f.write("[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=%s\nenable-dbus=yes\n"
                "[wide-area]\nenable-wide-area=no\n[publish]\npublish-addresses=yes\n" % interface)
    prefix = list(prefix)
    avahi = Daemon(prefix + ["avahi-daemon", "-f", config, "--no-drop-root", "--no-chroot", "--no-rlimits"])
    until(lambda: "int32 2" in quiet(prefix + ["dbus-send", "--system", "--print-reply",
                                               "--dest=org.freedesktop.Avahi", "/",
                                               "org.freedesktop.Avahi.Server.GetState"]).stdout,
          "the Avahi daemon to run")
    return avahi


class Game(Daemon):
    """Blimmer in a window under the tests' X server; prefix runs it elsewhere (nsenter ...)."""

    def __init__(self, blimmer, arguments, folder, serving=True, prefix=(), env=None):
        home = tempfile.mkdtemp(dir=folder)
        env = dict(env or os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
                   SDL_AUDIODRIVER="dummy")
        super().__init__(list(prefix) + [blimmer, "-win", "-w", "640", "-h", "360"] + arguments, env=env)
        if serving:
            line = self.wait_line(r"OSCQuery: serving the address space on TCP port \d+")
            self.http_port = int(line.rsplit(" ", 1)[1])

    def window(self):
        out = quiet(["xdotool", "search", "--onlyvisible", "--pid", str(self.process.pid)]).stdout.split()
        return out[0] if out else None

    def input(self, action):
        window = until(self.window, "the game's window")
        subprocess.run(["xdotool", "mousemove", "--window", window, "200", "150"] + action.split(),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def click_into_play(self, peer):
        """Clicks until the game sends the "/highScore" that starts play to the peer socket. A
        click while play still runs changes nothing: its datagrams are read past, a few hundred
        at a time, and the next click comes."""
        for _ in range(100):
            self.input("click 1")
            try:
                for _ in range(300):
                    if peer.recv(2048).startswith(b"/highScore\0"):
                        return True
            except socket.timeout:
                pass
        return False

    def leave_play(self, peer):
        """Presses Escape until the game's play traffic stops, which is when it is back at the
        title: a key pressed while the window is still taking focus is lost under load."""
        for _ in range(20):
            self.input("key Escape")
            try:
                for _ in range(3000):
                    peer.recv(2048)
            except socket.timeout:
                return True
        return False

    def quit(self):
        self.input("key Escape")
        self.input("key Escape")
        try:
            return self.process.wait(DEADLINE)
        except subprocess.TimeoutExpired:
            self.stop()
            return None


def any_host_display(folder):
    """The environment for a program on a host of another name: the X server's cookie made good
    for any host name (xvfb-run's is for this host's name alone)."""
    env = dict(os.environ)
    cookies = os.environ.get("XAUTHORITY")
    if not cookies or not shutil.which("xauth"):
        return env
    listed = quiet(["xauth", "-f", cookies, "nlist"]).stdout
    # The first field of each cookie is its address family: ffff is any.
    wild = "".join("ffff" + line[4:] + "\n" for line in listed.splitlines() if len(line) > 4)
    env["XAUTHORITY"] = os.path.join(folder, "any-host.xauth")
    subprocess.run(["xauth", "-f", env["XAUTHORITY"], "nmerge", "-"], input=wild, text=True, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return env


def free_port(kind=socket.SOCK_STREAM):
    probe = socket.socket(socket.AF_INET, kind)
    probe.bind(("", 0))
    port = probe.getsockname()[1]
    probe.close()
    return port


def free_tcp_port():
    return free_port(socket.SOCK_STREAM)


def get(url):
    try:
        with urllib.request.urlopen(url, timeout=DEADLINE) as response:
            return response.status, response.headers, response.read()
    except urllib.error.HTTPError as error:
        return error.code, error.headers, error.read()


def browse(service_type, name, prefix=()):
    """avahi-browse's resolved IPv4 record for name, as (address, port, txt), once it prints it."""
    out = quiet(list(prefix) + ["avahi-browse", "-rtp", service_type]).stdout
    for line in out.splitlines():
        fields = line.split(";")
        if fields[0] == "=" and len(fields) >= 10 and fields[2] == "IPv4":
            shown = re.sub(r"\\(\d{3})", lambda m: chr(int(m.group(1))), fields[3])
            if shown == name:
                return fields[7], int(fields[8]), fields[9]
    return None
