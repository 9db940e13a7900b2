// A running headless bay for the browser tests, on 127.0.0.1 with tokens of the test's own, and
// the pieces the tests share: Debian's chromium through playwright-core, UDP peers, and a
// protocol client of our own to read what the bay holds.
'use strict';

const { spawn } = require('node:child_process');
const crypto = require('node:crypto');
const dgram = require('node:dgram');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
let WebSocket;
try {
    WebSocket = require('ws');
} catch (e) {
    throw new Error('The browser tests need their packages: run `npm ci` in tests/web first.');
}

const chromiumPath = process.env.CHROMIUM || '/usr/bin/chromium';

// Chromium on a closed network: no background connections, no updates, a profile of its own.
const chromiumArgs = ['--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--no-first-run', '--disable-quic', '--disable-gpu'];

async function launchBrowser() {
    const { chromium } = require('playwright-core');
    return chromium.launch({ executablePath: chromiumPath, args: chromiumArgs });
}

function escapeXml(text) {
    return String(text).replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' }[c]));
}

// A patch file's text: listens [{name, port, transport?, framing?}], sends [{name, address, port, transport?, framing?}], wires [[listenIndex, sendIndex, patterns?]].
function patchText({ listens = [], sends = [], wires = [] }) {
    let text = '<?xml version="1.0" encoding="UTF-8"?>\n<VARDENPatch version="1">\n';
    const transport = (box) => (box.transport ? ' transport="' + box.transport + '"' : '') + (box.framing ? ' framing="' + box.framing + '"' : '');
    for (const l of listens)
        text += '  <ListenPort name="' + escapeXml(l.name) + '" port="' + l.port + '"' + transport(l) + '/>\n';
    for (const s of sends)
        text += '  <SendPort name="' + escapeXml(s.name) + '" address="' + escapeXml(s.address || '127.0.0.1') + '" port="' + s.port + '"' + transport(s) + '/>\n';
    for (const [l, s, patterns] of wires) {
        text += '  <Wire listen="' + l + '" send="' + s + '"';
        if (!patterns)
            text += '/>\n';
        else
            text += '>\n' + patterns.map((p) => '    <Pass pattern="' + escapeXml(p) + '"/>\n').join('') + '  </Wire>\n';
    }
    return text + '</VARDENPatch>\n';
}

// Waits until the process has written a line matching pattern, and returns the match.
function waitForOutput(child, pattern, what) {
    return new Promise((resolve, reject) => {
        let seen = '';
        const look = (chunk) => {
            seen += chunk.toString();
            const match = pattern.exec(seen);
            if (match) {
                child.stdout.off('data', look);
                child.stderr.off('data', look);
                child.off('exit', ended);
                resolve(match);
            }
        };
        const ended = (code) => reject(new Error('The bay ended (' + code + ') before ' + what + '. It wrote:\n' + seen));
        child.stdout.on('data', look);
        child.stderr.on('data', look);
        child.on('exit', ended);
    });
}

// Starts `VARDENLauncher --headless --patch P --web 127.0.0.1:0 --web-token-file F` and waits
// for the port it serves on.
async function startBay(patch) {
    const program = process.env.BAY_PROGRAM;
    if (!program)
        throw new Error('BAY_PROGRAM must name the VARDENLauncher program.');
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'bay-web-'));
    const patchFile = path.join(folder, 'show.vardenpatch');
    fs.writeFileSync(patchFile, typeof patch === 'string' ? patch : patchText(patch));
    const token = crypto.randomBytes(16).toString('hex');
    const viewToken = crypto.randomBytes(16).toString('hex');
    const tokenFile = path.join(folder, 'web-token');
    fs.writeFileSync(tokenFile, token + '\n', { mode: 0o600 });
    fs.writeFileSync(path.join(folder, 'web-view-token'), viewToken + '\n', { mode: 0o600 });
    const child = spawn(program, ['--headless', '--patch', patchFile, '--web', '127.0.0.1:0', '--web-token-file', tokenFile],
        { env: Object.assign({}, process.env, { HOME: folder, DISPLAY: '' }), stdio: ['ignore', 'pipe', 'pipe'] });
    const match = await waitForOutput(child, /http:\/\/127\.0\.0\.1:([1-9]\d*)/, 'it served the page');
    const port = Number(match[1]);
    const origin = 'http://127.0.0.1:' + port;
    return {
        port, origin, token, viewToken, folder, patchFile,
        link: origin + '/?token=' + token,
        viewLink: origin + '/?token=' + viewToken,
        async stop() {
            if (child.exitCode === null) {
                const ended = new Promise((resolve) => child.once('exit', resolve));
                child.kill('SIGTERM');
                await ended;
            }
            fs.rmSync(folder, { recursive: true, force: true });
        },
    };
}

// The bay's protocol, spoken by the test itself: what the bay holds, and waiting for a change.
async function connectClient(bay, token = bay.token) {
    const socket = new WebSocket('ws://127.0.0.1:' + bay.port + '/ws?token=' + token, { headers: { Origin: bay.origin } });
    const client = { socket, listens: new Map(), sends: new Map(), wires: new Map(), waiters: [], nextRef: 1, replies: new Map() };
    const take = (map, list) => { for (const o of list || []) map.set(o.id, o); };
    socket.on('message', (data) => {
        const message = JSON.parse(data.toString());
        if (message.type === 'state') {
            client.stateSeen = true;
            take(client.listens, message.listens);
            take(client.sends, message.sends);
            take(client.wires, message.wires);
        } else if (message.type === 'changed') {
            take(client.listens, message.listens);
            take(client.sends, message.sends);
            take(client.wires, message.wires);
            for (const id of message.removed || [])
                for (const map of [client.listens, client.sends, client.wires])
                    map.delete(id);
        } else if (message.type === 'reply') {
            const done = client.replies.get(message.ref);
            client.replies.delete(message.ref);
            if (done)
                done(message);
        }
        client.waiters = client.waiters.filter((w) => !w.check());
    });
    // Waits for the bay's state to pass test; a wait that outlasts ms fails naming what it waited
    // for, well within the test's own time-out, so that a failure says which step it was.
    client.until = (test, what, ms = 30000) => new Promise((resolve, reject) => {
        let timer = null;
        const check = () => {
            const value = test(client);
            if (!value)
                return false;
            clearTimeout(timer);
            resolve(value);
            return true;
        };
        if (check())
            return;
        const waiter = { check };
        client.waiters.push(waiter);
        timer = setTimeout(() => {
            client.waiters = client.waiters.filter((w) => w !== waiter);
            reject(new Error('Waited ' + ms + ' ms for ' + what));
        }, ms);
        socket.once('close', () => { clearTimeout(timer); reject(new Error('The bay closed the connection while waiting for ' + what)); });
    });
    client.request = (op, fields = {}) => new Promise((resolve) => {
        const ref = client.nextRef++;
        client.replies.set(ref, resolve);
        socket.send(JSON.stringify(Object.assign({ op, ref }, fields)));
    });
    client.close = () => socket.close();
    await new Promise((resolve, reject) => { socket.once('open', resolve); socket.once('error', reject); });
    await client.until((c) => c.listens.size + c.sends.size > 0 || c.stateSeen, 'the state');
    return client;
}

// A UDP peer on 127.0.0.1: what arrives, in order, and waiting for the next datagram.
async function udpPeer() {
    const socket = dgram.createSocket('udp4');
    const arrived = [];
    const waiters = [];
    socket.on('message', (data) => {
        const waiter = waiters.shift();
        if (waiter)
            waiter(data);
        else
            arrived.push(data);
    });
    await new Promise((resolve) => socket.bind(0, '127.0.0.1', resolve));
    return {
        port: socket.address().port,
        next: () => arrived.length ? Promise.resolve(arrived.shift()) : new Promise((resolve) => waiters.push(resolve)),
        send: (data, port) => new Promise((resolve, reject) => socket.send(data, port, '127.0.0.1', (e) => (e ? reject(e) : resolve()))),
        close: () => socket.close(),
    };
}

// A port number free a moment ago for UDP on every interface and for TCP too, for a box that
// moves to it and then turns from UDP to TCP on it: TCP clients anywhere on the machine take
// numbers from the same range, so a number free for UDP may be taken for TCP.
async function freeUdpAndTcpPort() {
    for (;;) {
        const udp = dgram.createSocket('udp6');
        await new Promise((resolve) => udp.bind(0, '::', resolve));
        const port = udp.address().port;
        const tcp = net.createServer();
        const free = await new Promise((resolve) => {
            tcp.once('error', () => resolve(false));
            tcp.listen(port, '::', () => resolve(true));
        });
        udp.close();
        if (free) {
            await new Promise((resolve) => tcp.close(resolve));
            return port;
        }
    }
}

// An OSC message with one int32 argument.
function oscMessage(address, value) {
    const pad = (buffer) => Buffer.concat([buffer, Buffer.alloc(4 - (buffer.length % 4))]);
    const argument = Buffer.alloc(4);
    argument.writeInt32BE(value);
    return Buffer.concat([pad(Buffer.from(address)), pad(Buffer.from(',i')), argument]);
}

module.exports = { launchBrowser, chromiumArgs, chromiumPath, startBay, connectClient, udpPeer, freeUdpAndTcpPort, oscMessage, patchText };
