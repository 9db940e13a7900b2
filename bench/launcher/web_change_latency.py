"""How long an edit by one page takes to reach another: two WebSocket clients of the bay, one
renaming a box and the other waiting for the change, a few hundred times. Prints the median and
the largest delay in milliseconds.

Usage: web_change_latency.py PORT TOKEN COUNT"""

import asyncio
import json
import statistics
import sys
import time

import websockets


async def measure(port, token, count):
    url = "ws://127.0.0.1:%s/ws?token=%s" % (port, token)
    origin = "http://127.0.0.1:%s" % port
    async with websockets.connect(url, origin=origin) as editor, websockets.connect(url, origin=origin) as watcher:
        state = None
        while state is None:
            message = json.loads(await editor.recv())
            state = message if message["type"] == "state" else None
        box = state["listens"][0]["id"]
        delays = []
        for n in range(count):
            name = "take %d" % n
            start = time.monotonic()
            await editor.send(json.dumps({"op": "rename", "ref": n, "id": box, "name": name}))
            while True:
                message = json.loads(await watcher.recv())
                if message["type"] == "changed" and any(b["id"] == box and b["name"] == name for b in message["listens"]):
                    break
            delays.append((time.monotonic() - start) * 1000.0)
        print("%.3f %.3f" % (statistics.median(delays), max(delays)), flush=True)


asyncio.run(measure(sys.argv[1], sys.argv[2], int(sys.argv[3])))
