// The patch bay's page in Debian's chromium against a running headless bay: what it shows, wires
// dragged with the mouse and with a finger carrying datagrams byte for byte, a route edited in
// the page filtering, two pages seeing each other's edits, and a view-only page.
//
//   (npm ci, once) BAY_PROGRAM=../../build/bin/VARDENLauncher node --test page.test.js
// BAY_SCREENSHOT=../../docs/patcher-browser.png writes the README's picture of the page.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { launchBrowser, startBay, connectClient, udpPeer, freeUdpAndTcpPort, oscMessage } = require('./bay.js');

let browser;
test.before(async () => { browser = await launchBrowser(); });
test.after(async () => { if (browser) await browser.close(); });

// A bay with a patch, a protocol client and UDP peers, all gone after the test.
async function withBay(t, patchOf, peers = 1) {
    const sinks = [];
    for (let i = 0; i < peers; ++i)
        sinks.push(await udpPeer());
    const source = await udpPeer();
    const bay = await startBay(patchOf(sinks.map((s) => s.port)));
    const client = await connectClient(bay);
    t.after(async () => {
        client.close();
        await bay.stop();
        for (const s of [...sinks, source])
            s.close();
    });
    return { bay, client, sinks, source };
}

// The patch most tests need: a game's listen box and a tool's send box to a UDP peer, wired or
// not; the boxes come back listening.
async function withGameAndTool(t, wired) {
    const set = await withBay(t, ([sink]) => ({
        listens: [{ name: 'game', port: 0 }],
        sends: [{ name: 'tool', address: '127.0.0.1', port: sink }],
        wires: wired ? [[0, 0]] : [],
    }));
    set.game = await listening(set.client, 'game');
    set.tool = byName(set.client.sends, 'tool');
    return set;
}

async function openPage(bay, link = bay.link, options = {}) {
    const context = await browser.newContext(Object.assign({ viewport: { width: 1000, height: 700 } }, options));
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(link);
    // The token went into a cookie and left the address bar; the page's scripts cannot read
    // the cookie, and the browser sends it to no other site.
    assert.strictEqual(new URL(page.url()).search, '');
    const cookies = await context.cookies();
    assert.deepStrictEqual(cookies.map((c) => [c.name, c.httpOnly, c.sameSite]), [['bay_token', true, 'Strict']]);
    assert.strictEqual(await page.evaluate(() => document.cookie), '');
    await page.locator('#connection', { hasText: 'Connected' }).waitFor();
    page.errors = errors;
    return page;
}

function byName(map, name) {
    return [...map.values()].find((o) => o.name === name);
}

async function listening(client, name) {
    return client.until((c) => { const box = byName(c.listens, name); return box && box.listening && box.boundPort ? box : null; },
        'listen box ' + name + ' to listen');
}

async function centreOf(locator) {
    const box = await locator.boundingBox();
    assert.ok(box, 'the element is drawn');
    return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

// Datagrams of random bytes, from empty to 600 bytes, sent into port; each must arrive at sink whole.
async function assertForwardsByteForByte(source, port, sink) {
    for (const length of [1, 17, 600, 0, 64]) {
        const bytes = crypto.randomBytes(length);
        await source.send(bytes, port);
        const arrived = await sink.next();
        assert.deepStrictEqual(arrived, bytes, 'a datagram of ' + length + ' bytes arrives as it was sent');
    }
}

test('the page shows the boxes, their ports and kinds, and rates while traffic flows', { timeout: 60000 }, async (t) => {
    // A port nobody listens on: the sends to it fail. It lies below the range the system picks
    // ports from, so that no other test's peer (which all take the system's pick) gets them.
    const closedPort = 31300;
    const { bay, client, sinks, source } = await withBay(t, ([synth, desk]) => ({
        listens: [{ name: 'game', port: 0 }, { name: 'controller', port: 0, transport: 'tcp', framing: 'slip' }, { name: 'spare', port: 0 }],
        sends: [{ name: 'synth', address: '127.0.0.1', port: synth }, { name: 'desk', address: '127.0.0.1', port: desk },
            // Nothing listens on port 1: the box says so.
            { name: 'lights', address: '127.0.0.1', port: 1, transport: 'tcp' }, { name: 'gone', address: '127.0.0.1', port: closedPort }],
        wires: [[0, 0], [0, 1, ['/player/*/x']], [0, 3]],
    }), 2);
    const game = await listening(client, 'game');
    const synth = byName(client.sends, 'synth');
    const lights = await client.until((c) => { const box = byName(c.sends, 'lights'); return box && box.error ? box : null; }, 'the refused connection');
    const page = await openPage(bay);
    const gameBox = page.locator('.box.listen[data-id="' + game.id + '"]');
    await gameBox.locator('.name', { hasText: 'game' }).waitFor();
    assert.strictEqual(await page.locator('.box.listen').count(), 3);
    assert.strictEqual(await page.locator('.box.send').count(), 4);
    assert.match(await page.locator('.box.send[data-id="' + synth.id + '"] .port').textContent(), new RegExp('^' + sinks[0].port + '$'));
    assert.strictEqual(await page.locator('.box.listen', { hasText: 'controller' }).locator('.badge text').textContent(), 'TCP·SLIP');
    assert.match(await page.locator('.box.listen', { hasText: 'controller' }).locator('.extra').textContent(), /^0 clients$/);
    const lightsBox = page.locator('.box.send.broken[data-id="' + lights.id + '"]');
    await lightsBox.waitFor();
    assert.strictEqual(await lightsBox.locator('.badge text').textContent(), 'TCP');
    assert.ok((await lightsBox.locator('title').textContent()).includes(lights.error), 'the box tells why it fails');
    assert.strictEqual(await page.locator('.wire').count(), 3);
    assert.strictEqual(await page.locator('.wire.routed').count(), 1);

    let flowing = true;
    const pump = (async () => {
        while (flowing) {
            await source.send(oscMessage('/player/position/x', 1), game.boundPort);
            await sinks[0].next();
        }
    })();
    await page.locator('.box.listen.lit[data-id="' + game.id + '"] .rate', { hasText: /\/s$/ }).waitFor();
    await page.locator('.box.send.lit[data-id="' + synth.id + '"]').waitFor();
    await page.locator('.wire.lit').nth(1).waitFor();
    await page.locator('.box.send', { hasText: 'gone' }).locator('.extra', { hasText: /^\d+ failed$/ }).waitFor();
    const shot = process.env.BAY_SCREENSHOT || path.join(bay.folder, 'page.png');
    const drawn = await page.locator('#patch').boundingBox();
    await page.screenshot({ path: shot, clip: { x: 0, y: 0, width: 1000, height: Math.min(700, drawn.y + drawn.height) } });
    assert.ok(fs.statSync(shot).size > 1000);
    flowing = false;
    await pump;
    await page.locator('.box.listen[data-id="' + game.id + '"]:not(.lit)').waitFor();
    await page.locator('.wire.lit').waitFor({ state: 'detached' });
    assert.deepStrictEqual(page.errors, []);
    await page.context().close();
});

test('a wire dragged with the mouse from jack to jack carries datagrams byte for byte', { timeout: 60000 }, async (t) => {
    const { bay, client, sinks, source, game, tool } = await withGameAndTool(t, false);
    const page = await openPage(bay);
    const from = await centreOf(page.locator('.box.listen[data-id="' + game.id + '"] .jack'));
    const to = await centreOf(page.locator('.box.send[data-id="' + tool.id + '"] .jack'));
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move((from.x + to.x) / 2, from.y + 40, { steps: 5 });
    await page.mouse.move(to.x, to.y, { steps: 5 });
    await page.mouse.up();
    await client.until((c) => [...c.wires.values()].find((w) => w.listen === game.id && w.send === tool.id), 'the dragged wire');
    await page.locator('.wire').waitFor();
    await assertForwardsByteForByte(source, game.boundPort, sinks[0]);
    await page.context().close();
});

test('a wire dragged with a finger on a phone carries datagrams byte for byte', { timeout: 60000 }, async (t) => {
    const { bay, client, sinks, source, game, tool } = await withGameAndTool(t, false);
    const page = await openPage(bay, bay.link, { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true });
    // Held upright, the boxes share one column: the send box is below the listen box.
    const listenBox = await page.locator('.box.listen .body').boundingBox();
    const sendBox = await page.locator('.box.send .body').boundingBox();
    assert.ok(sendBox.y >= listenBox.y + listenBox.height, 'the send box is below the listen box');
    const from = await centreOf(page.locator('.box.listen .jack'));
    const to = await centreOf(page.locator('.box.send .jack'));
    const cdp = await page.context().newCDPSession(page);
    const touch = (type, point) => cdp.send('Input.dispatchTouchEvent',
        { type, touchPoints: point ? [{ x: point.x, y: point.y, id: 1, radiusX: 4, radiusY: 4, force: 1 }] : [] });
    await touch('touchStart', from);
    for (let i = 1; i <= 8; ++i)
        await touch('touchMove', { x: from.x + (to.x - from.x) * i / 8, y: from.y + (to.y - from.y) * i / 8 });
    await touch('touchEnd', null);
    await client.until((c) => [...c.wires.values()].find((w) => w.listen === game.id && w.send === tool.id), 'the wire dragged by touch');
    await assertForwardsByteForByte(source, game.boundPort, sinks[0]);
    await page.context().close();
});

test('a route edited in the page filters, and one the bay refuses shows its reason', { timeout: 60000 }, async (t) => {
    const { bay, client, sinks, source, game } = await withGameAndTool(t, true);
    const wire = [...client.wires.values()][0];
    const page = await openPage(bay);
    await page.locator('.wire .line').click();
    const form = page.locator('#wireForm');
    await form.waitFor();
    await form.locator('[name=patterns]').fill('/keep/*');
    await form.locator('[name=applyRoute]').click();
    await client.until((c) => (c.wires.get(wire.id).route.patterns || []).join(' ') === '/keep/*', 'the route');
    await page.locator('.wire.routed').waitFor();

    // A message the route stops, then one it passes: the first to arrive is the one it passes.
    await source.send(oscMessage('/drop/a', 1), game.boundPort);
    const kept = oscMessage('/keep/b', 2);
    await source.send(kept, game.boundPort);
    assert.deepStrictEqual(await sinks[0].next(), kept);

    await form.locator('[name=patterns]').fill('/keep/[');
    await form.locator('[name=applyRoute]').click();
    const refusal = page.locator('#panelMessage');
    await refusal.waitFor();
    assert.ok((await refusal.textContent()).length > 0);
    // The wire keeps the route it had, and the field shows it again.
    assert.strictEqual(await form.locator('[name=patterns]').inputValue(), '/keep/*');
    assert.deepStrictEqual(client.wires.get(wire.id).route.patterns, ['/keep/*']);
    await page.context().close();
});

test('two pages see each other\'s edits', { timeout: 60000 }, async (t) => {
    const { bay, client, game } = await withGameAndTool(t, true);
    const one = await openPage(bay);
    const two = await openPage(bay);

    // From the keyboard this time: the box takes the focus, Enter opens its fields.
    await one.locator('.box.listen[data-id="' + game.id + '"]').focus();
    await one.keyboard.press('Enter');
    const name = one.locator('#listenForm [name=name]');
    await name.fill('left game');
    await name.press('Enter');
    await two.locator('.box.listen[data-id="' + game.id + '"] .name', { hasText: 'left game' }).waitFor();

    await two.locator('.wire .line').click();
    await two.locator('#wireForm [name=unwire]').click();
    await one.locator('.wire').waitFor({ state: 'detached' });

    await two.locator('#addSend').click();
    await one.locator('.box.send').nth(1).waitFor();
    await two.locator('.box.send').nth(1).waitFor();
    await one.context().close();
    await two.context().close();
});

test('a view-only page shows the patch but no edit controls, and cannot wire', { timeout: 60000 }, async (t) => {
    const { bay, client, game } = await withGameAndTool(t, false);
    const page = await openPage(bay, bay.viewLink);
    await page.locator('.box.listen[data-id="' + game.id + '"]').waitFor();
    await page.locator('#access', { hasText: 'View only' }).waitFor();
    assert.strictEqual(await page.locator('#patchActions').isVisible(), false);
    await page.locator('.box.listen .body').click();
    await page.locator('#panel').waitFor();
    assert.strictEqual(await page.locator('#panel form').evaluateAll((forms) => forms.filter((f) => !f.hidden).length), 0);
    assert.strictEqual(await page.locator('#panel button.danger:visible').count(), 0);
    await page.locator('#openMonitor').waitFor();

    const from = await centreOf(page.locator('.box.listen .jack'));
    const to = await centreOf(page.locator('.box.send .jack'));
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(to.x, to.y, { steps: 5 });
    await page.mouse.up();
    // Nothing was asked of the bay: an edit of ours after the drag is the first change it makes.
    await client.request('rename', { id: game.id, name: 'after the drag' });
    await client.until((c) => c.listens.get(game.id).name === 'after the drag', 'the rename');
    assert.strictEqual(client.wires.size, 0);
    await page.context().close();
});

test('a listen box\'s monitor shows what arrives, with its pattern, pause and clear', { timeout: 60000 }, async (t) => {
    const { bay, client, source, game } = await withGameAndTool(t, false);
    const page = await openPage(bay);
    await page.locator('.box.listen .body').click();
    await page.locator('#openMonitor').click();
    await page.locator('#monitorPattern').fill('/seen/*');
    await page.locator('#monitorPattern').press('Enter');
    const lines = page.locator('#monitorLines');
    // The bay has answered: its monitor shows only what the pattern lets through from here on.
    await page.locator('#monitorState', { hasText: 'Showing what matches /seen/*' }).waitFor();
    await source.send(oscMessage('/hidden/one', 1), game.boundPort);
    await source.send(oscMessage('/seen/one', 2), game.boundPort);
    await lines.filter({ hasText: '/seen/one' }).waitFor();
    assert.ok(!(await lines.textContent()).includes('/hidden/one'), 'the pattern hides what it does not match');
    await page.locator('#monitorClear').click();
    assert.strictEqual(await lines.textContent(), '');
    await page.locator('#monitorPause').click();
    await page.locator('#monitorPause', { hasText: 'Resume' }).waitFor();
    // Paused, what arrives is counted, not shown.
    await source.send(oscMessage('/seen/two', 3), game.boundPort);
    await page.locator('#monitorState', { hasText: /paused, \d+ lines? not shown/ }).waitFor();
    assert.ok(!(await lines.textContent()).includes('/seen/two'));
    await page.context().close();
});

test('Download gives the patch as the bay would save it', { timeout: 60000 }, async (t) => {
    const { bay } = await withGameAndTool(t, false);
    const page = await openPage(bay);
    const [download] = await Promise.all([page.waitForEvent('download'), page.locator('#download').click()]);
    const file = path.join(bay.folder, 'downloaded.vardenpatch');
    await download.saveAs(file);
    const text = fs.readFileSync(file, 'utf8');
    assert.match(text, /<VARDENPatch/);
    assert.match(text, /name="game"/);
    assert.match(text, /name="tool"/);
    await page.context().close();
});

test('a recording started and stopped in the page is listed and replays; save and open change the patch file', { timeout: 60000 }, async (t) => {
    const { bay, client, source, game } = await withGameAndTool(t, false);
    const page = await openPage(bay);
    await page.locator('.box.listen[data-id="' + game.id + '"] .body').click();
    const form = page.locator('#listenForm');
    await form.locator('[name=record]', { hasText: 'Record' }).click();
    await page.locator('.box.listen.recording[data-id="' + game.id + '"]').waitFor();
    await source.send(oscMessage('/recorded', 7), game.boundPort);
    await form.locator('[name=record]', { hasText: 'Stop Recording' }).click();
    await page.locator('.box.listen.recording').waitFor({ state: 'detached' });
    const listed = page.locator('#recordingList li', { hasText: /^game.*\.pcap/ });
    await listed.waitFor();
    // The page names the recording only: no folder of the machine.
    assert.ok(!(await listed.textContent()).includes('/'));
    await listed.locator('button', { hasText: 'Replay' }).click();
    await client.until((c) => [...c.listens.values()].find((l) => l.kind === 'replay'), 'the replay box');
    await page.locator('.box.listen').nth(1).waitFor();

    await page.locator('#closePanel').click();
    await page.locator('.box.send .body').click();
    const name = page.locator('#sendForm [name=name]');
    await name.fill('renamed tool');
    await name.press('Enter');
    await client.until((c) => byName(c.sends, 'renamed tool'), 'the rename');
    await page.locator('#save').click();
    await page.locator('#message', { hasText: 'Saved' }).waitFor();
    assert.match(fs.readFileSync(bay.patchFile, 'utf8'), /name="renamed tool"/);

    const opened = path.join(bay.folder, 'other.vardenpatch');
    fs.writeFileSync(opened, '<VARDENPatch version="1"><ListenPort name="opened" port="0"/></VARDENPatch>\n');
    await page.locator('#openFile').setInputFiles(opened);
    await page.locator('.box.listen .name', { hasText: 'opened' }).waitFor();
    await page.locator('.box.send').waitFor({ state: 'detached' });
    await page.locator('#message', { hasText: 'Opened other.vardenpatch' }).waitFor();

    // A file the bay would refuse to take in one message is not sent: the page says why.
    const large = path.join(bay.folder, 'large.vardenpatch');
    fs.writeFileSync(large, '<VARDENPatch version="1"><!--' + 'x'.repeat(70 * 1024) + '--></VARDENPatch>\n');
    await page.locator('#openFile').setInputFiles(large);
    await page.locator('#message', { hasText: 'at most 64 KiB' }).waitFor();
    assert.strictEqual(await page.locator('#connection').textContent(), 'Connected');
    await page.locator('.box.listen .name', { hasText: 'opened' }).waitFor();
    await page.context().close();
});

test('each field of the panel edits the bay, and a refused edit shows the bay\'s reason and the value it keeps', { timeout: 90000 }, async (t) => {
    const { bay, client } = await withBay(t, ([sink]) => ({
        listens: [{ name: 'game', port: 0 }, { name: 'doomed', port: 0 }],
        sends: [{ name: 'tool', address: '127.0.0.1', port: sink }, { name: 'group', address: '239.255.0.9', port: 9000 }],
        wires: [[0, 0]],
    }));
    const game = await listening(client, 'game');
    const doomed = await listening(client, 'doomed');
    const tool = byName(client.sends, 'tool');
    const group = byName(client.sends, 'group');
    const wire = [...client.wires.values()][0];
    const page = await openPage(bay);

    const fillIn = (form, field, value) => async () => {
        const input = page.locator(form + ' [name=' + field + ']');
        await input.fill(String(value));
        await input.press('Enter');
    };
    const choose = (form, label) => () => page.locator(form + ' [name=transport]').selectOption({ label });
    const press = (form, name) => () => page.locator(form + ' [name=' + name + ']').click();
    // Taken just before the box moves to it (and turns to TCP on it), so that nothing else on
    // the machine has the time to take it first.
    let port = 0;
    const cases = [
        { what: 'a listen box renamed', open: '.box.listen[data-id="' + game.id + '"]', act: fillIn('#listenForm', 'name', 'left'),
          done: (c) => c.listens.get(game.id).name === 'left' },
        { what: 'a listen port changed', open: '.box.listen[data-id="' + game.id + '"]', act: async () => { port = await freeUdpAndTcpPort(); await fillIn('#listenForm', 'port', port)(); },
          done: (c) => c.listens.get(game.id).port === port && c.listens.get(game.id).boundPort === port },
        { what: 'a listen box made a TCP server with SLIP', open: '.box.listen[data-id="' + game.id + '"]', act: choose('#listenForm', 'TCP (SLIP)'),
          done: (c) => c.listens.get(game.id).kind === 'tcp' && c.listens.get(game.id).framing === 'slip' },
        { what: 'a send address changed', open: '.box.send[data-id="' + tool.id + '"]', act: fillIn('#sendForm', 'address', 'localhost'),
          done: (c) => c.sends.get(tool.id).address === 'localhost' },
        { what: 'a send port changed', open: '.box.send[data-id="' + tool.id + '"]', act: fillIn('#sendForm', 'port', 9001),
          done: (c) => c.sends.get(tool.id).port === 9001 },
        { what: 'a send box made TCP with a size prefix', open: '.box.send[data-id="' + tool.id + '"]', act: choose('#sendForm', 'TCP (size prefix)'),
          done: (c) => c.sends.get(tool.id).kind === 'tcp' && c.sends.get(tool.id).framing === 'size' },
        { what: 'a multicast TTL and interface', open: '.box.send[data-id="' + group.id + '"]',
          act: async () => { await page.locator('#sendForm [name=ttl]').fill('4'); await page.locator('#sendForm [name=interface]').fill('lo'); await press('#sendForm', 'applyMulticast')(); },
          done: (c) => c.sends.get(group.id).ttl === 4 && c.sends.get(group.id).interface === 'lo' },
        { what: 'a wire muted', open: '.wire[data-id="' + wire.id + '"] .line', act: () => page.locator('#wireForm [name=muted]').check(),
          done: (c) => c.wires.get(wire.id).muted === true, shown: '.wire.muted' },
        { what: 'a listen box removed', open: '.box.listen[data-id="' + doomed.id + '"]', act: press('#listenForm', 'remove'),
          done: (c) => !c.listens.has(doomed.id), gone: '.box.listen[data-id="' + doomed.id + '"]' },
    ];
    for (const c of cases) {
        await page.locator(c.open).first().click();
        await c.act();
        await client.until(c.done, c.what);
        if (c.shown)
            await page.locator(c.shown).waitFor();
        if (c.gone)
            await page.locator(c.gone).waitFor({ state: 'detached' });
        assert.strictEqual(await page.locator('#panelMessage').isVisible(), false, c.what + ': no refusal shown');
    }

    // Refused: the bay's own message, and the field back to what the bay holds.
    await page.locator('.box.send[data-id="' + tool.id + '"] .body').click();
    const refusal = await client.request('setPort', { id: tool.id, port: 'eighty' });
    assert.strictEqual(refusal.ok, false);
    await fillIn('#sendForm', 'port', 'eighty')();
    await page.locator('#panelMessage', { hasText: refusal.error }).waitFor();
    assert.strictEqual(await page.locator('#sendForm [name=port]').inputValue(), '9001');
    assert.strictEqual(client.sends.get(tool.id).port, 9001);
    await page.context().close();
});
