#!/usr/bin/python3
"""System calls the headless launcher makes per datagram at one in flight.

Starts `VARDENLauncher --headless` with one listen port wired to one send port, attaches
`strace -c` to every thread once it listens, sends DATAGRAMS datagrams of 176 bytes one at a time
(each waits for the one before to arrive), detaches and prints strace's table and the calls per
datagram. Also for minimal_forwarder, the floor it is measured against. With --paced, the
datagrams go as bench_launcher sends them when it measures processor time: 20 every millisecond,
taken at the destination by a thread of their own. With --perf, perf's system-call tracepoints
count them instead of strace, which slows the forwarder so much that bursts pile up.

    syscalls_per_datagram.py LAUNCHER [--minimal MINIMAL_FORWARDER] [--datagrams N] [--paced] [--perf]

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
import threading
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


def paced(sender, receiver, port, count):
    """Sends count datagrams, 20 every millisecond, while a thread takes them; waits for the last."""
    payload = b"x" * 176
    arrived = []

    def take():
        got = 0
        try:
            while got < count:
                receiver.recv(65536)
                got += 1
        except socket.timeout:
            pass
        arrived.append(got)

    taker = threading.Thread(target=take)
    taker.start()
    start = time.monotonic()
    for sent in range(0, count, 20):
        for _ in range(min(20, count - sent)):
            sender.sendto(payload, ("127.0.0.1", port))
        pause = start + (sent + 20) * 50e-6 - time.monotonic()
        if pause > 0:
            time.sleep(pause)
    taker.join()
    if arrived[0] < count:
        print(f"({count - arrived[0]} of {count} datagrams did not arrive)")


def measure(port_of, datagrams, pacing=False, counting_with_perf=False):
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
            if counting_with_perf:
                text = count_with_perf(process.pid, folder,
                                       lambda: send_all(sender, destination, port, datagrams, pacing))
            else:
                text = count_with_strace(process.pid, folder,
                                         lambda: send_all(sender, destination, port, datagrams, pacing))
        finally:
            process.terminate()
            process.wait(timeout=30)
    if counting_with_perf:
        total = re.search(r"^\s*([\d,]+)\s+raw_syscalls:sys_enter", text, re.MULTILINE)
        return text, int(total.group(1).replace(",", "")) if total else -1
    total = re.search(r"^100\.00\s+\S+\s+\S+\s+(\d+)", text, re.MULTILINE)
    return text, int(total.group(1)) if total else -1


def send_all(sender, destination, port, datagrams, pacing):
    if pacing:
        paced(sender, destination, port, datagrams)
    else:
        forwarding(sender, destination, port, datagrams)


def count_with_strace(pid, folder, send):
    threads = os.listdir(f"/proc/{pid}/task")
    summary = os.path.join(folder, "strace.txt")
    tracer = subprocess.Popen(["strace", "-c", "-f", "-o", summary, "-p", str(pid)],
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
    send()
    tracer.send_signal(signal.SIGINT)
    tracer.wait(timeout=30)
    with open(summary, encoding="utf-8") as table:
        return table.read()


# What perf counts: every system call, and the ones the forwarding path makes by name.
PERF_EVENTS = ["raw_syscalls:sys_enter"] + [f"syscalls:sys_enter_{name}" for name in (
    "epoll_wait", "epoll_pwait", "io_uring_enter", "recvfrom", "recvmsg", "recvmmsg", "sendto", "sendmsg",
    "sendmmsg")]


def count_with_perf(pid, folder, send):
    """Counts with perf's tracepoints, which leave the forwarder's timing as it is (strace stops
    it at every call, so that bursts pile up and are read whole). perf starts with its counters
    off and turns them on when told, and says so."""
    control, ack = os.path.join(folder, "perf-control"), os.path.join(folder, "perf-ack")
    os.mkfifo(control)
    os.mkfifo(ack)
    summary = os.path.join(folder, "perf.txt")
    arguments = ["perf", "stat", "--delay=-1", f"--control=fifo:{control},{ack}", "-o", summary, "-p", str(pid)]
    for event in PERF_EVENTS:
        arguments += ["-e", event]
    counter = subprocess.Popen(arguments)
    with open(control, "w", encoding="utf-8") as commands, open(ack, encoding="utf-8") as answers:
        commands.write("enable\n")
        commands.flush()
        if answers.readline().strip() != "ack":
            raise SystemExit("perf did not start counting")
        send()
        commands.write("disable\n")
        commands.flush()
        answers.readline()
    counter.send_signal(signal.SIGINT)
    counter.wait(timeout=30)
    with open(summary, encoding="utf-8") as table:
        return table.read()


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
    parser.add_argument("--paced", action="store_true")
    parser.add_argument("--perf", action="store_true", help="count with perf rather than strace")
    arguments = parser.parse_args()
    runs = [("headless launcher", start_launcher(arguments.launcher))]
    if arguments.minimal:
        runs.append(("minimal_forwarder", start_minimal(arguments.minimal)))
    for name, start in runs:
        text, calls = measure(start, arguments.datagrams, arguments.paced, arguments.perf)
        print(f"== {name}: {calls} system calls for {arguments.datagrams} datagrams, "
              f"{calls / arguments.datagrams:.2f} per datagram")
        print(text)


if __name__ == "__main__":
    sys.exit(main())
