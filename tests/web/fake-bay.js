// A stand-in for the bay's web server, for working on the page without the program: it serves
// launcher/web/, keeps boxes and wires in memory, forwards UDP along wires (patterns with * and ?
// only), and speaks the page's protocol. The browser tests run against the real bay; start this
// one with `node fake-bay.js [PORT]` and open the link it prints.
'use strict';

const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');
const dgram = require('node:dgram');
const crypto = require('node:crypto');
const { WebSocketServer } = require('ws');

const pageFolder = path.join(__dirname, '..', '..', 'launcher', 'web');
const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8' };

function startFakeBay({ port = 0, token = crypto.randomBytes(16).toString('hex'), viewToken = crypto.randomBytes(16).toString('hex'),
                       listens = [], sends = [], wires = [] } = {}) {
    let nextId = 1;
    const state = { listens: new Map(), sends: new Map(), wires: new Map() };
    const clients = new Set();
    const rates = { listens: {}, sends: {}, wires: {} };
    const counts = new Map();

    function accessOf(request) {
        const url = new URL(request.url, 'http://x');
        const cookie = /(?:^|;\s*)bay_token=([0-9a-f]+)/.exec(request.headers.cookie || '');
        const given = url.searchParams.get('token') || (cookie && cookie[1]);
        return given === token ? 'edit' : given === viewToken ? 'view' : given ? 'wrong' : null;
    }

    function publicListen(box) {
        const { socket, ...rest } = box;
        return rest;
    }

    function openListen(box) {
        if (box.socket)
            box.socket.close();
        box.socket = null;
        box.listening = false;
        if (box.kind !== 'udp')
            return;
        const socket = dgram.createSocket('udp4');
        box.socket = socket;
        socket.on('error', (e) => { box.error = e.message; box.listening = false; broadcast({ type: 'changed', listens: [publicListen(box)] }); });
        socket.on('message', (data) => forward(box, data));
        socket.bind(box.port, '127.0.0.1', () => {
            box.boundPort = socket.address().port;
            box.listening = true;
            box.error = '';
            broadcast({ type: 'changed', listens: [publicListen(box)] });
        });
    }

    function addressOf(data) {
        const end = data.indexOf(0);
        return data.toString('latin1', 0, end < 0 ? data.length : end);
    }

    function matches(pattern, address) {
        const expression = '^' + pattern.replace(/[.+^$()|\\]/g, '\\$&').replace(/\*/g, '[^/]*').replace(/\?/g, '[^/]') + '$';
        return new RegExp(expression).test(address);
    }

    function count(id, field) {
        const key = id + field;
        counts.set(key, (counts.get(key) || 0) + 1);
    }

    const monitors = new Map();
    function forward(box, data) {
        count(box.id, 'in');
        for (const [client, watched] of monitors)
            if (watched.listen === box.id && (!watched.pattern || matches(watched.pattern, addressOf(data))))
                client.send(JSON.stringify({ type: 'monitor', listen: box.id, lines: [new Date().toISOString() + ' ' + addressOf(data)] }));
        for (const wire of state.wires.values()) {
            if (wire.listen !== box.id || wire.muted)
                continue;
            const patterns = wire.route.patterns;
            if (patterns.length && !patterns.some((p) => matches(p, addressOf(data)))) {
                count(wire.id, 'filtered');
                continue;
            }
            const send = state.sends.get(wire.send);
            count(wire.id, 'out');
            count(send.id, 'out');
            outSocket.send(data, send.port, send.address);
        }
    }

    const outSocket = dgram.createSocket('udp4');
    const rateTimer = setInterval(() => {
        const message = { type: 'rates', listens: {}, sends: {}, wires: {} };
        let any = false;
        const each = (map, kind, fields) => {
            for (const id of map.keys()) {
                const now = {};
                for (const field of fields)
                    now[field] = (counts.get(id + field) || 0) * 10;
                const before = JSON.stringify(rates[kind][id] || {});
                if (JSON.stringify(now) !== before) {
                    rates[kind][id] = now;
                    message[kind][id] = now;
                    any = true;
                }
            }
        };
        each(state.listens, 'listens', ['in', 'stale']);
        each(state.sends, 'sends', ['out', 'failed']);
        each(state.wires, 'wires', ['out', 'filtered']);
        counts.clear();
        if (any)
            broadcast(message);
    }, 100);

    function addListen(name, port, kind = 'udp', framing = null) {
        const box = { id: nextId++, name: name || 'Game Name', kind, framing, badge: kind === 'tcp' ? (framing === 'slip' ? 'TCP·SLIP' : 'TCP') : '',
                      port, boundPort: 0, listening: false, error: '', group: '', interface: '', clients: 0, recording: null };
        state.listens.set(box.id, box);
        openListen(box);
        return box;
    }

    function addSend(name, address, port, kind = 'udp', framing = null) {
        const box = { id: nextId++, name: name || 'Game Name', kind, framing, badge: '', address, port, ttl: 1, interface: '', error: '', connected: true };
        state.sends.set(box.id, box);
        return box;
    }

    function describe(wire) {
        return wire.route.patterns.length ? 'only ' + wire.route.patterns.join(' ') : 'every datagram';
    }

    function addWire(listen, send) {
        const wire = { id: nextId++, listen, send, muted: false, route: { patterns: [], rewriteFrom: '', rewriteTo: '' } };
        wire.describe = describe(wire);
        state.wires.set(wire.id, wire);
        return wire;
    }

    for (const l of listens)
        addListen(l.name, l.port);
    for (const s of sends)
        addSend(s.name, s.address, s.port);
    for (const [l, s] of wires)
        addWire([...state.listens.keys()][l], [...state.sends.keys()][s]);

    function wholeState() {
        return { type: 'state', listens: [...state.listens.values()].map(publicListen), sends: [...state.sends.values()],
                 wires: [...state.wires.values()], recordings: [], patchFile: 'fake.vardenpatch' };
    }

    function broadcast(message) {
        const text = JSON.stringify(message);
        for (const client of clients)
            client.send(text);
    }

    function handle(client, access, message) {
        const reply = (fields) => client.send(JSON.stringify(Object.assign({ type: 'reply', ref: message.ref }, fields)));
        const refuse = (status, error) => reply({ ok: false, status, error });
        if (message.op !== 'monitor' && access !== 'edit')
            return refuse(403, 'This page may watch the patch bay but not change it.');
        const id = message.id;
        const listen = state.listens.get(id);
        const send = state.sends.get(id);
        const wire = state.wires.get(id);
        switch (message.op) {
        case 'addListen': { const box = addListen(message.name, message.port); reply({ ok: true, id: box.id }); return broadcast({ type: 'changed', listens: [publicListen(box)] }); }
        case 'addSend': { const box = addSend(message.name, message.address, message.port); reply({ ok: true, id: box.id }); return broadcast({ type: 'changed', sends: [box] }); }
        case 'remove': {
            if (!listen && !send)
                return refuse(404, 'There is no such box.');
            const removed = [id];
            for (const w of state.wires.values())
                if (w.listen === id || w.send === id) {
                    removed.push(w.id);
                    state.wires.delete(w.id);
                }
            if (listen && listen.socket)
                listen.socket.close();
            state.listens.delete(id);
            state.sends.delete(id);
            reply({ ok: true });
            return broadcast({ type: 'changed', removed });
        }
        case 'rename': case 'setPort': case 'setAddress': {
            const box = listen || send;
            if (!box)
                return refuse(404, 'There is no such box.');
            if (message.op === 'setPort') {
                if (!Number.isInteger(message.port) || message.port < 0 || message.port > 65535)
                    return refuse(400, '"' + message.port + '" is no port: give a whole number from 1 to 65535.');
                box.port = message.port;
                if (listen)
                    openListen(listen);
            } else if (message.op === 'rename') {
                box.name = message.name;
            } else {
                box.address = message.address;
            }
            reply({ ok: true });
            return broadcast({ type: 'changed', listens: listen ? [publicListen(listen)] : [], sends: send ? [send] : [] });
        }
        case 'wire': {
            const w = addWire(message.listen, message.send);
            reply({ ok: true, id: w.id });
            return broadcast({ type: 'changed', wires: [w] });
        }
        case 'unwire':
            if (!wire)
                return refuse(404, 'There is no such wire.');
            state.wires.delete(id);
            reply({ ok: true });
            return broadcast({ type: 'changed', removed: [id] });
        case 'setRoute':
            if (!wire)
                return refuse(404, 'There is no such wire.');
            if (message.patterns.some((p) => !p.startsWith('/') || /\[[^\]]*$/.test(p)))
                return refuse(400, 'The pattern does not parse.');
            wire.route = { patterns: message.patterns, rewriteFrom: message.rewriteFrom, rewriteTo: message.rewriteTo };
            wire.describe = describe(wire);
            reply({ ok: true });
            return broadcast({ type: 'changed', wires: [wire] });
        case 'setMuted':
            if (!wire)
                return refuse(404, 'There is no such wire.');
            wire.muted = message.muted;
            reply({ ok: true });
            return broadcast({ type: 'changed', wires: [wire] });
        case 'monitor':
            if (message.on)
                monitors.set(client, { listen: id, pattern: message.pattern });
            else
                monitors.delete(client);
            return reply({ ok: true });
        case 'save':
            return reply({ ok: true });
        default:
            return refuse(400, 'Unknown operation "' + message.op + '".');
        }
    }

    const server = http.createServer((request, response) => {
        const url = new URL(request.url, 'http://x');
        const headers = { 'Content-Security-Policy': "default-src 'self'", 'X-Content-Type-Options': 'nosniff', 'Cache-Control': 'no-store' };
        const access = accessOf(request);
        if (url.searchParams.has('token')) {
            if (access === 'wrong') {
                response.writeHead(403, headers).end('Wrong token.');
                return;
            }
            response.writeHead(303, Object.assign(headers, { Location: url.pathname,
                'Set-Cookie': 'bay_token=' + url.searchParams.get('token') + '; HttpOnly; SameSite=Strict; Path=/' })).end();
            return;
        }
        if (access !== 'edit' && access !== 'view') {
            response.writeHead(401, Object.assign(headers, { 'Content-Type': 'text/html' })).end('<p>Open the link the bay printed.</p>');
            return;
        }
        if (url.pathname === '/patch.xml') {
            response.writeHead(200, Object.assign(headers, { 'Content-Type': 'application/xml',
                'Content-Disposition': 'attachment; filename="patch.vardenpatch"' }))
                .end('<VARDENPatch version="1">' + [...state.listens.values(), ...state.sends.values()].map((b) => '<Box name="' + b.name + '"/>').join('') + '</VARDENPatch>\n');
            return;
        }
        const file = url.pathname === '/' ? 'index.html' : url.pathname.slice(1);
        if (!/^[a-z]+\.(html|js|css)$/.test(file)) {
            response.writeHead(404, headers).end();
            return;
        }
        fs.readFile(path.join(pageFolder, file), (error, data) => {
            if (error)
                response.writeHead(404, headers).end();
            else
                response.writeHead(200, Object.assign(headers, { 'Content-Type': types[path.extname(file)] })).end(data);
        });
    });
    const sockets = new WebSocketServer({ noServer: true, maxPayload: 64 * 1024 });
    server.on('upgrade', (request, socket, head) => {
        const access = accessOf(request);
        if (access !== 'edit' && access !== 'view') {
            socket.end('HTTP/1.1 ' + (access ? '403 Forbidden' : '401 Unauthorized') + '\r\n\r\n');
            return;
        }
        sockets.handleUpgrade(request, socket, head, (client) => {
            clients.add(client);
            client.on('close', () => { clients.delete(client); monitors.delete(client); });
            client.on('message', (data) => {
                let message;
                try {
                    message = JSON.parse(data.toString());
                } catch (e) {
                    client.send(JSON.stringify({ type: 'reply', ref: null, ok: false, status: 400, error: 'Not JSON.' }));
                    return;
                }
                handle(client, access, message);
            });
            client.send(JSON.stringify({ type: 'hello', access, version: 1 }));
            client.send(JSON.stringify(wholeState()));
        });
    });
    return new Promise((resolve) => server.listen(port, '127.0.0.1', () => {
        const bound = server.address().port;
        resolve({
            port: bound, token, viewToken,
            link: 'http://127.0.0.1:' + bound + '/?token=' + token,
            viewLink: 'http://127.0.0.1:' + bound + '/?token=' + viewToken,
            stop() {
                clearInterval(rateTimer);
                for (const client of clients)
                    client.terminate();
                for (const box of state.listens.values())
                    if (box.socket)
                        box.socket.close();
                outSocket.close();
                return new Promise((done) => server.close(done));
            },
        });
    }));
}

module.exports = { startFakeBay };

if (require.main === module) {
    startFakeBay({ port: Number(process.argv[2] || 0), listens: [{ name: 'game', port: 0 }], sends: [{ name: 'tool', address: '127.0.0.1', port: 9000 }] })
        .then((bay) => console.log(bay.link));
}
