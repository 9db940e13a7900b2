"""A WebSocket client of the patch bay that prints every message it gets, one line each, until
it is stopped: the independent peer of the engine's own tests.

Usage: watch_bay.py ws://HOST:PORT/ws?token=TOKEN ORIGIN"""

import asyncio
import sys

import websockets


async def watch(url, origin):
    async with websockets.connect(url, origin=origin, max_size=None) as socket:
        async for message in socket:
            print(message, flush=True)


asyncio.run(watch(sys.argv[1], sys.argv[2]))
