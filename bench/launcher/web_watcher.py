"""A page's worth of WebSocket client for the bay's benchmark: connects, optionally opens the
monitor of the first listen box, says "ready" once the bay has answered, then reads and drops
every message, as a page that draws them would take them.

Usage: web_watcher.py PORT TOKEN [monitor]"""

import asyncio
import json
import sys

import websockets


async def watch(port, token, monitor):
    url = "ws://127.0.0.1:%s/ws?token=%s" % (port, token)
    async with websockets.connect(url, origin="http://127.0.0.1:%s" % port, max_size=None) as socket:
        state = None
        while state is None:
            message = json.loads(await socket.recv())
            if message["type"] == "state":
                state = message
        if monitor:
            await socket.send(json.dumps({"op": "monitor", "ref": 1, "id": state["listens"][0]["id"], "on": True}))
            while True:
                message = json.loads(await socket.recv())
                if message["type"] == "reply" and message["ref"] == 1:
                    if not message["ok"]:
                        raise SystemExit(message["error"])
                    break
        print("ready", flush=True)
        async for _ in socket:
            pass


asyncio.run(watch(sys.argv[1], sys.argv[2], len(sys.argv) > 3))
