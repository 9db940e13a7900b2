#!/usr/bin/python3
"""System calls the headless launcher makes per datagram at one in flight.

Starts `VARDENLauncher --headless` with one listen port wired to one send port, attaches
`strace -c` to every thread once it listens, sends DATAGRAMS datagrams of 176 bytes one at a time
(each waits for the one before to arrive), detaches and prints strace's table and the calls per
datagram. Also for minimal_forwarder, the floor it is measured against.

    syscalls_per_datagram.py LAUNCHER [--minimal MINIMAL_FORWARDER] [--datagrams N]

The environment goes to the forwarder as it is: VARDEN_IO_URING=1 measures the io_uring wait.
"""
import argparse
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for_port(log_path, process, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and process.poll() is None:
        with open(log_path, encoding="utf-8", errors="replace") as log:
            found = re.search(r"listening on UDP port (\d+)", log.read())
        if found:
            return int(found.group(1))
        time.sleep(0.05)
    raise SystemExit("the forwarder did not start listening")


def forwarding(sender, receiver, port, count=1):
    """Sends count datagrams and waits for each to come out."""
    payload = b"x" * 176
    for _ in range(count):
        sender.sendto(payload, ("127.0.0.1", port))
        receiver.recv(65536)


def measure(port_of, datagrams):
    destination = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    destination.bind(("127.0.0.1", 0))
    destination.settimeout(10)
    sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    with tempfile.TemporaryDirectory() as folder:
        process, port = port_of(destination.getsockname()[1], folder)
        try:
            # It forwards once a datagram comes through; warmed up, so that what a first
            # datagram sets up once is not counted.
            deadline = time.monotonic() + 10
            destination.settimeout(0.2)
            while True:
                try:
                    forwarding(sender, destination, port)
                    break
                except socket.timeout:
                    if time.monotonic() > deadline:
                        raise SystemExit("nothing came through")
            destination.settimeout(10)
            forwarding(sender, destination, port, 100)
            threads = os.listdir(f"/proc/{process.pid}/task")
            summary = os.path.join(folder, "strace.txt")
            tracer = subprocess.Popen(["strace", "-c", "-f", "-o", summary, "-p", str(process.pid)],
                                      stderr=subprocess.PIPE, text=True)
            # strace says it has attached (to every thread) before it traces them.
            attached = 0
            while attached < len(threads):
                line = tracer.stderr.readline()
                if not line:
                    raise SystemExit("strace could not attach")
                if "attached" in line:
                    many = re.search(r"with (\d+) threads", line)
                    attached += int(many.group(1)) if many else 1
            forwarding(sender, destination, port, datagrams)
            tracer.send_signal(signal.SIGINT)
            tracer.wait(timeout=30)
            with open(summary, encoding="utf-8") as table:
                text = table.read()
        finally:
            process.terminate()
            process.wait(timeout=30)
    total = re.search(r"^100\.00\s+\S+\s+\S+\s+(\d+)", text, re.MULTILINE)
    return text, int(total.group(1)) if total else -1


def start_launcher(launcher):
    def start(destination_port, folder):
        patch = os.path.join(folder, "one.vardenpatch")
        with open(patch, "w", encoding="utf-8") as file:
            file.write('<VARDENPatch version="1">\n'
                       '  <ListenPort name="in" port="0"/>\n'
                       f'  <SendPort name="out" address="127.0.0.1" port="{destination_port}"/>\n'
                       '  <Wire listen="0" send="0"/>\n'
                       '</VARDENPatch>\n')
        log_path = os.path.join(folder, "launcher.log")
        log = open(log_path, "w", encoding="utf-8")
        process = subprocess.Popen([launcher, "--headless", "--patch", patch], stdout=log, stderr=subprocess.STDOUT,
                                   env=dict(os.environ, DISPLAY=""))
        return process, wait_for_port(log_path, process)
    return start


def start_minimal(minimal):
    def start(destination_port, folder):
        port = free_port()
        return subprocess.Popen([minimal, str(port), str(destination_port)]), port
    return start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("launcher")
    parser.add_argument("--minimal")
    parser.add_argument("--datagrams", type=int, default=1000)
    arguments = parser.parse_args()
    runs = [("headless launcher", start_launcher(arguments.launcher))]
    if arguments.minimal:
        runs.append(("minimal_forwarder", start_minimal(arguments.minimal)))
    for name, start in runs:
        text, calls = measure(start, arguments.datagrams)
        print(f"== {name}: {calls} system calls for {arguments.datagrams} datagrams, "
              f"{calls / arguments.datagrams:.2f} per datagram")
        print(text)


if __name__ == "__main__":
    sys.exit(main())
