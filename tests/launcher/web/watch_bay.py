"""A WebSocket client of the patch bay that prints every message it gets, one line each, until
it is stopped: the independent peer of the engine's and the window's own tests. Requests given
after the origin are sent once the state has come, "LISTEN0" in them standing for the id of the
first listen box.

Usage: watch_bay.py ws://HOST:PORT/ws?token=TOKEN ORIGIN [REQUEST...]"""

import asyncio
import json
import sys

import websockets


async def watch(url, origin, requests):
    async with websockets.connect(url, origin=origin, max_size=None) as socket:
        async for message in socket:
            print(message, flush=True)
            parsed = json.loads(message)
            if parsed["type"] == "state":
                first = str(parsed["listens"][0]["id"]) if parsed["listens"] else "0"
                for request in requests:
                    await socket.send(request.replace("LISTEN0", first))


asyncio.run(watch(sys.argv[1], sys.argv[2], sys.argv[3:]))
