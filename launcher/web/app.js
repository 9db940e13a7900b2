// The patch bay's page: the same boxes and wires as the Patcher, drawn as SVG, kept up to date
// over the bay's WebSocket, and edited through the same operations (the bay checks every one).
'use strict';

(function () {
    const svgNS = 'http://www.w3.org/2000/svg';
    // A box's size, as the Patcher draws it.
    const listenSize = { width: 140, height: 48 };
    const sendSize = { width: 140, height: 64 };
    const rowGap = 12;
    const margin = 16;
    // Narrower than this, listen and send boxes share one column (a phone held upright).
    const twoColumnWidth = 560;
    const maxMessageBytes = 64 * 1024;
    const maxMonitorLines = 500;
    const transports = [
        { value: 'udp|', label: 'UDP' },
        { value: 'tcp|size', label: 'TCP (size prefix)' },
        { value: 'tcp|slip', label: 'TCP (SLIP)' },
    ];

    const $ = (id) => document.getElementById(id);
    const svg = $('patch');
    const boxLayer = $('boxes');
    const wireLayer = $('wires');
    const dragWire = $('dragWire');

    // What the bay holds, by id (ids are unique across boxes and wires).
    const listens = new Map();
    const sends = new Map();
    const wires = new Map();
    let listenOrder = [];
    let sendOrder = [];
    let recordings = [];
    let patchFile = null;
    let canEdit = false;

    let socket = null;
    let nextRef = 1;
    const pending = new Map();
    let reconnectDelay = 500;

    // ------------------------------------------------------------------ text helpers
    function escapeText(text) {
        return String(text).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c]));
    }

    function shorten(text, length) {
        text = String(text);
        return text.length > length ? text.slice(0, length - 1) + '…' : text;
    }

    function perSecond(rate) {
        const n = Math.round(rate);
        return n > 0 ? n + '/s' : (rate > 0 ? '<1/s' : '');
    }

    function badgeWidth(text) {
        return text ? Math.ceil(text.length * 5.8) + 8 : 0;
    }

    // The characters of a bold name that fit between its start and the badge (or the box's edge),
    // estimated from the face's average width: measuring each text would lay out every box again.
    function nameRoom(start, right, badge) {
        const end = badge ? right - badgeWidth(badge) - 4 : right;
        return Math.max(4, Math.floor((end - start) / 7.6));
    }

    function setText(node, text) {
        if (node.textContent !== text)
            node.textContent = text;
    }

    function setAttr(node, name, value) {
        value = String(value);
        if (node.getAttribute(name) !== value)
            node.setAttribute(name, value);
    }

    function setClass(node, name, on) {
        if (node.classList.contains(name) !== on)
            node.classList.toggle(name, on);
    }

    // ------------------------------------------------------------------ drawing
    // A box's markup, filled in later by its update: one string for all boxes makes the first
    // drawing one DOM pass, however large the patch.
    function listenMarkup(id) {
        return '<g class="box listen" data-id="' + id + '" tabindex="0" role="button"><title></title>'
            + '<circle class="jack" cx="127" cy="24" r="12"/>'
            + '<rect class="body" x="1" y="1" width="126" height="46" rx="10"/>'
            + '<circle class="lamp" cx="133" cy="24" r="4"/>'
            + '<circle class="rec" cx="11" cy="9" r="4"/>'
            + '<text class="name" x="10" y="17"></text>'
            + '<text class="port" x="10" y="32"></text>'
            + '<g class="badge"><rect y="4" height="12" rx="6"/><text y="13"></text></g>'
            + '<text class="rate" x="8" y="43"></text>'
            + '<text class="extra" x="122" y="43" text-anchor="end"></text>'
            + '<circle class="hit" cx="127" cy="24" r="20"/></g>';
    }

    function sendMarkup(id) {
        return '<g class="box send" data-id="' + id + '" tabindex="0" role="button"><title></title>'
            + '<circle class="jack" cx="13" cy="32" r="12"/>'
            + '<rect class="body" x="13" y="1" width="126" height="62" rx="10"/>'
            + '<circle class="lamp" cx="7" cy="32" r="4"/>'
            + '<text class="name" x="24" y="17"></text>'
            + '<text class="address" x="24" y="32"></text>'
            + '<text class="port" x="24" y="46"></text>'
            + '<g class="badge"><rect y="4" height="12" rx="6"/><text y="13"></text></g>'
            + '<text class="rate" x="24" y="59"></text>'
            + '<text class="extra" x="134" y="59" text-anchor="end"></text>'
            + '<circle class="hit" cx="13" cy="32" r="20"/></g>';
    }

    function wireMarkup(id) {
        return '<g class="wire" data-id="' + id + '" tabindex="0" role="button"><title></title><path class="line"/><path class="stripe"/></g>';
    }

    // The parts of a box's element, found once by their place in its markup.
    function listenParts(g) {
        const c = g.children;
        return { g, title: c[0], lamp: c[3], name: c[5], port: c[6], badge: c[7], rate: c[8], extra: c[9], x: NaN, y: NaN };
    }

    function sendParts(g) {
        const c = g.children;
        return { g, title: c[0], lamp: c[3], name: c[4], address: c[5], port: c[6], badge: c[7], rate: c[8], extra: c[9], x: NaN, y: NaN };
    }

    function wireParts(g) {
        const c = g.children;
        return { g, title: c[0], line: c[1], stripe: c[2], d: '' };
    }

    function drawBadge(parts, text, right) {
        const width = badgeWidth(text);
        setAttr(parts.badge, 'visibility', text ? 'visible' : 'hidden');
        if (!text)
            return;
        setAttr(parts.badge.children[0], 'x', right - width);
        setAttr(parts.badge.children[0], 'width', width);
        setAttr(parts.badge.children[1], 'x', right - width / 2);
        setText(parts.badge.children[1], text);
    }

    function updateListen(entry) {
        const box = entry.box;
        const parts = entry.parts;
        const replay = box.kind === 'replay';
        setText(parts.name, shorten(box.name, nameRoom(10, 122, box.badge)));
        let portText = replay ? 'Replay' : String(box.port);
        if (!replay && box.listening && box.boundPort && box.boundPort !== box.port)
            portText += ' (' + box.boundPort + ')';
        if (box.group)
            portText += ' ' + box.group;
        setText(parts.port, shorten(portText, 17));
        drawBadge(parts, box.badge || '', 122);
        setClass(parts.g, 'broken', !box.listening);
        setClass(parts.g, 'recording', !!box.recording);
        const tcp = box.kind === 'tcp';
        const extra = box.recording ? 'REC' : tcp ? box.clients + (box.clients === 1 ? ' client' : ' clients') : '';
        setText(parts.extra, extra);
        const lines = [box.name];
        if (box.error)
            lines.push(box.error);
        if (box.recording)
            lines.push('Recording into ' + box.recording);
        setText(parts.title, lines.join('\n'));
        updateListenRate(entry);
    }

    function updateListenRate(entry) {
        const rate = entry.rate;
        setText(entry.parts.rate, perSecond(rate.in));
        setClass(entry.parts.g, 'lit', rate.in > 0);
    }

    function updateSend(entry) {
        const box = entry.box;
        const parts = entry.parts;
        setText(parts.name, shorten(box.name, nameRoom(24, 134, box.badge)));
        setText(parts.address, shorten(box.service || box.address, 17));
        setText(parts.port, String(box.port));
        drawBadge(parts, box.badge || '', 134);
        setClass(parts.g, 'broken', !!box.error);
        const lines = [box.name];
        if (box.error)
            lines.push(box.error);
        setText(parts.title, lines.join('\n'));
        updateSendRate(entry);
    }

    function updateSendRate(entry) {
        const box = entry.box;
        const rate = entry.rate;
        const connecting = box.kind === 'tcp' && !box.connected;
        // Nothing is sent while the connection is down, so the rate's place is free for it.
        setText(entry.parts.rate, connecting ? 'connecting' : perSecond(rate.out));
        setClass(entry.parts.rate, 'warning', connecting);
        // Failures are counted since the box began, as the Patcher shows them.
        setText(entry.parts.extra, rate.failed > 0 ? rate.failed + ' failed' : '');
        setClass(entry.parts.g, 'lit', rate.out > 0);
    }

    function updateWire(entry) {
        const wire = entry.wire;
        const route = wire.route || {};
        const routed = (route.patterns && route.patterns.length > 0) || !!route.rewriteFrom;
        setClass(entry.parts.g, 'muted', !!wire.muted);
        setClass(entry.parts.g, 'routed', routed);
        setText(entry.parts.title, wire.describe || '');
        updateWireRate(entry);
    }

    function updateWireRate(entry) {
        setClass(entry.parts.g, 'lit', entry.rate.out > 0 && !entry.wire.muted);
    }

    // ------------------------------------------------------------------ layout
    const layout = { twoColumns: true, width: 0, listens: { x: margin, y: margin }, sends: { x: 0, y: margin } };

    function listenJack(entry) {
        return { x: entry.parts.x + 127, y: entry.parts.y + 24 };
    }

    function sendJack(entry) {
        return { x: entry.parts.x + 13, y: entry.parts.y + 32 };
    }

    function curve(from, to) {
        const reach = Math.max(40, Math.abs(to.x - from.x) * 0.5);
        return 'M' + from.x + ' ' + from.y + 'C' + (from.x + reach) + ' ' + from.y + ' '
            + (to.x - reach) + ' ' + to.y + ' ' + to.x + ' ' + to.y;
    }

    function placeBox(entry, x, y) {
        if (entry.parts.x === x && entry.parts.y === y)
            return false;
        entry.parts.x = x;
        entry.parts.y = y;
        entry.parts.g.setAttribute('transform', 'translate(' + x + ' ' + y + ')');
        return true;
    }

    function placeWire(entry) {
        const from = listens.get(entry.wire.listen);
        const to = sends.get(entry.wire.send);
        const visible = !!(from && to);
        setAttr(entry.parts.g, 'visibility', visible ? 'visible' : 'hidden');
        if (!visible)
            return;
        const d = curve(listenJack(from), sendJack(to));
        if (d === entry.parts.d)
            return;
        entry.parts.d = d;
        entry.parts.line.setAttribute('d', d);
        entry.parts.stripe.setAttribute('d', d);
    }

    // Listen boxes on the left and send boxes on the right; on a narrow screen, one column: the
    // send boxes below the listen boxes, still at the right, so that wires can curve down to them.
    function relayout() {
        const width = Math.max(320, svg.parentNode.clientWidth);
        layout.width = width;
        layout.twoColumns = width >= twoColumnWidth;
        let y = margin;
        let moved = false;
        for (const id of listenOrder) {
            moved = placeBox(listens.get(id), margin, y) || moved;
            y += listenSize.height + rowGap;
        }
        const sendX = Math.max(margin, width - margin - sendSize.width);
        let sendY = margin;
        if (!layout.twoColumns)
            sendY = y + (listenOrder.length ? 24 : 0);
        layout.sends = { x: sendX, y: sendY };
        for (const id of sendOrder) {
            moved = placeBox(sends.get(id), sendX, sendY) || moved;
            sendY += sendSize.height + rowGap;
        }
        const height = Math.max(y, sendY) + margin;
        setAttr(svg, 'height', height);
        setAttr($('dragLayer'), 'height', height);
        for (const entry of wires.values())
            placeWire(entry);
        return moved;
    }

    // ------------------------------------------------------------------ state from the bay
    function emptyRate(kind) {
        return kind === 'listen' ? { in: 0, stale: 0 } : kind === 'send' ? { out: 0, failed: 0 } : { out: 0, filtered: 0 };
    }

    // The whole patch anew: every box and wire as markup in one pass, then filled in.
    function drawState(message) {
        closePanel();
        listens.clear();
        sends.clear();
        wires.clear();
        listenOrder = (message.listens || []).map((box) => box.id);
        sendOrder = (message.sends || []).map((box) => box.id);
        const markup = [];
        for (const box of message.listens || [])
            markup.push(listenMarkup(box.id));
        for (const box of message.sends || [])
            markup.push(sendMarkup(box.id));
        boxLayer.innerHTML = markup.join('');
        wireLayer.innerHTML = (message.wires || []).map((wire) => wireMarkup(wire.id)).join('');
        const elements = boxLayer.children;
        let i = 0;
        for (const box of message.listens || [])
            listens.set(box.id, { box, parts: listenParts(elements[i++]), rate: emptyRate('listen') });
        for (const box of message.sends || [])
            sends.set(box.id, { box, parts: sendParts(elements[i++]), rate: emptyRate('send') });
        i = 0;
        for (const wire of message.wires || [])
            wires.set(wire.id, { wire, parts: wireParts(wireLayer.children[i++]), rate: emptyRate('wire') });
        for (const entry of listens.values())
            updateListen(entry);
        for (const entry of sends.values())
            updateSend(entry);
        for (const entry of wires.values())
            updateWire(entry);
        relayout();
        showRecordings(message.recordings || []);
        showPatchFile(message.patchFile);
    }

    // Boxes and wires the change brings: those known take their new state, the new ones are
    // drawn in one pass, however many a change brings (an opened patch brings them all).
    function takeObjects(list, map, order, markup, partsOf, kind, layer, update) {
        const fresh = [];
        const moved = [];
        for (const object of list || []) {
            const entry = map.get(object.id);
            if (!entry) {
                fresh.push(object);
                continue;
            }
            if (kind === 'wire') {
                if (entry.wire.listen !== object.listen || entry.wire.send !== object.send)
                    moved.push(entry);
                entry.wire = object;
            } else {
                entry.box = object;
            }
            update(entry);
        }
        if (fresh.length > 0) {
            layer.insertAdjacentHTML('beforeend', fresh.map((object) => markup(object.id)).join(''));
            const elements = layer.children;
            let i = elements.length - fresh.length;
            for (const object of fresh) {
                const added = { parts: partsOf(elements[i++]), rate: emptyRate(kind) };
                added[kind === 'wire' ? 'wire' : 'box'] = object;
                map.set(object.id, added);
                if (order)
                    order.push(object.id);
                update(added);
                if (kind === 'wire')
                    moved.push(added);
            }
        }
        return { fresh: fresh.length, moved };
    }

    function applyChanges(message) {
        let structure = takeObjects(message.listens, listens, listenOrder, listenMarkup, listenParts, 'listen', boxLayer, updateListen).fresh > 0;
        structure = takeObjects(message.sends, sends, sendOrder, sendMarkup, sendParts, 'send', boxLayer, updateSend).fresh > 0 || structure;
        for (const entry of takeObjects(message.wires, wires, null, wireMarkup, wireParts, 'wire', wireLayer, updateWire).moved)
            placeWire(entry);
        for (const id of message.removed || []) {
            for (const map of [listens, sends, wires]) {
                const entry = map.get(id);
                if (entry) {
                    entry.parts.g.remove();
                    map.delete(id);
                    structure = true;
                }
            }
        }
        if (structure) {
            listenOrder = listenOrder.filter((id) => listens.has(id));
            sendOrder = sendOrder.filter((id) => sends.has(id));
            // A wire whose box went goes with it.
            for (const [id, entry] of wires)
                if (!listens.has(entry.wire.listen) || !sends.has(entry.wire.send)) {
                    entry.parts.g.remove();
                    wires.delete(id);
                }
            relayout();
        }
        if (message.recordings)
            showRecordings(message.recordings);
        if ('patchFile' in message)
            showPatchFile(message.patchFile);
        refreshPanel();
    }

    // Rates arrive up to ten times a second; they are drawn once in the next frame, and only the
    // boxes and wires whose numbers changed are touched.
    const dirtyRates = new Set();
    let rateFrame = 0;

    function takeRates(message) {
        const take = (map, rates) => {
            for (const key in rates || {}) {
                const entry = map.get(Number(key));
                if (!entry)
                    continue;
                Object.assign(entry.rate, rates[key]);
                dirtyRates.add(entry);
            }
        };
        take(listens, message.listens);
        take(sends, message.sends);
        take(wires, message.wires);
        if (dirtyRates.size > 0 && !rateFrame)
            rateFrame = requestAnimationFrame(drawRates);
    }

    function drawRates() {
        rateFrame = 0;
        for (const entry of dirtyRates) {
            if (entry.wire)
                updateWireRate(entry);
            else if (entry.box && listens.get(entry.box.id) === entry)
                updateListenRate(entry);
            else if (entry.box && sends.get(entry.box.id) === entry)
                updateSendRate(entry);
        }
        dirtyRates.clear();
    }

    // ------------------------------------------------------------------ messages to the bay
    function showMessage(text, error) {
        const node = $('message');
        node.textContent = text;
        node.classList.toggle('error', !!error);
        node.hidden = !text;
    }

    function request(op, fields, done) {
        const ref = nextRef++;
        const text = JSON.stringify(Object.assign({ op, ref }, fields));
        if (new Blob([text]).size > maxMessageBytes) {
            refuse('This is too large to send to the bay: a message may hold at most 64 KiB.');
            return;
        }
        if (!socket || socket.readyState !== WebSocket.OPEN) {
            refuse('The page is not connected to the bay.');
            return;
        }
        pending.set(ref, done || null);
        socket.send(text);
    }

    function refuse(error) {
        if (!$('panel').hidden)
            showPanelMessage(error);
        else
            showMessage(error, true);
    }

    function takeReply(message) {
        const done = pending.get(message.ref);
        pending.delete(message.ref);
        // What the request goes on to do (open the new box's fields, say) comes first, so that
        // the bay's words are shown where the user looks next.
        if (done)
            done(message);
        if (!message.ok) {
            refuse(message.error || 'The bay refused this.');
            // The fields go back to what the bay holds.
            refreshPanel(true);
        } else if (message.warning) {
            // Done, with something the user must know (a port added that cannot be listened on).
            refuse(message.warning);
        } else {
            showPanelMessage('');
        }
    }

    function connect() {
        const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
        socket = new WebSocket(scheme + location.host + '/ws');
        setText($('connection'), 'Connecting…');
        socket.addEventListener('open', () => {
            reconnectDelay = 500;
        });
        socket.addEventListener('message', (event) => {
            let message;
            try {
                message = JSON.parse(event.data);
            } catch (e) {
                return;
            }
            switch (message.type) {
            case 'hello': takeHello(message); break;
            case 'state': drawState(message); break;
            case 'changed': applyChanges(message); break;
            case 'rates': takeRates(message); break;
            case 'reply': takeReply(message); break;
            case 'monitor': takeMonitor(message); break;
            default: break;
            }
        });
        socket.addEventListener('close', (event) => {
            pending.clear();
            monitor.listen = null;
            document.body.classList.add('offline');
            setText($('connection'), event.code === 1009 ? 'Disconnected: a message was too large. Reconnecting…'
                : 'Disconnected. Reconnecting…');
            setTimeout(connect, reconnectDelay);
            reconnectDelay = Math.min(reconnectDelay * 2, 10000);
        });
    }

    function takeHello(message) {
        canEdit = message.access === 'edit';
        document.body.classList.remove('offline');
        document.body.classList.toggle('view', !canEdit);
        setText($('connection'), 'Connected');
        $('access').hidden = canEdit;
        $('patchActions').hidden = !canEdit;
        if (!canEdit)
            for (const form of document.querySelectorAll('form.edit'))
                form.hidden = true;
    }

    function showPatchFile(name) {
        patchFile = name === undefined ? null : name;
        setText($('patchFile'), patchFile ? patchFile : '');
        const save = $('save');
        save.disabled = !patchFile;
        save.title = patchFile ? 'Save to ' + patchFile : 'The bay was started without a patch file to save to.';
    }

    function showRecordings(list) {
        recordings = list;
        const ul = $('recordingList');
        ul.textContent = '';
        for (const recording of list) {
            const li = document.createElement('li');
            const name = document.createElement('span');
            name.textContent = recording.name + ' (' + formatBytes(recording.bytes) + ')';
            li.appendChild(name);
            if (canEdit) {
                const button = document.createElement('button');
                button.type = 'button';
                button.textContent = 'Replay';
                button.addEventListener('click', () => request('replay', { recording: recording.name }));
                li.appendChild(button);
            }
            ul.appendChild(li);
        }
        $('recordings').hidden = list.length === 0;
    }

    function formatBytes(bytes) {
        if (bytes < 1024)
            return bytes + ' bytes';
        if (bytes < 1024 * 1024)
            return (bytes / 1024).toFixed(1) + ' KiB';
        return (bytes / 1024 / 1024).toFixed(1) + ' MiB';
    }

    // ------------------------------------------------------------------ the panel: a box's or a wire's fields
    const panel = { kind: null, id: null };

    function showPanelMessage(text) {
        const node = $('panelMessage');
        node.textContent = text;
        node.hidden = !text;
    }

    function openPanel(kind, id) {
        if (monitor.listen !== null && !(kind === 'listen' && id === monitor.listen))
            stopMonitor();
        panel.kind = kind;
        panel.id = id;
        showMessage('');
        showPanelMessage('');
        $('panel').hidden = false;
        document.body.classList.add('panel-open');
        $('listenForm').hidden = !(canEdit && kind === 'listen');
        $('sendForm').hidden = !(canEdit && kind === 'send');
        $('wireForm').hidden = !(canEdit && kind === 'wire');
        $('watchActions').hidden = kind !== 'listen';
        for (const node of document.querySelectorAll('.selected'))
            node.classList.remove('selected');
        const entry = (kind === 'listen' ? listens : kind === 'send' ? sends : wires).get(id);
        if (entry)
            entry.parts.g.classList.add('selected');
        refreshPanel(true);
    }

    function closePanel() {
        stopMonitor();
        panel.kind = null;
        panel.id = null;
        $('panel').hidden = true;
        document.body.classList.remove('panel-open');
        for (const node of document.querySelectorAll('.selected'))
            node.classList.remove('selected');
    }

    // Puts the fields back to what the bay holds; a field being typed in keeps its text, unless
    // the bay has just refused it.
    function fill(form, name, value, force) {
        const field = form.elements[name];
        if (!field || (!force && document.activeElement === field))
            return;
        if (field.type === 'checkbox')
            field.checked = !!value;
        else
            field.value = value === null || value === undefined ? '' : String(value);
    }

    function fillTransport(select, box) {
        const value = box.kind + '|' + (box.framing || '');
        if (select.options.length === 0 || !transports.some((t) => t.value === value) && !select.querySelector('[data-own]')) {
            select.textContent = '';
            for (const transport of transports) {
                const option = document.createElement('option');
                option.value = transport.value;
                option.textContent = transport.label;
                select.appendChild(option);
            }
        }
        if (!transports.some((t) => t.value === value)) {
            let own = select.querySelector('[data-own]');
            if (!own) {
                own = document.createElement('option');
                own.dataset.own = '1';
                select.appendChild(own);
            }
            own.value = value;
            own.textContent = box.badge || box.kind;
        }
        select.value = value;
    }

    function refreshPanel(force) {
        if (panel.kind === null)
            return;
        const map = panel.kind === 'listen' ? listens : panel.kind === 'send' ? sends : wires;
        const entry = map.get(panel.id);
        if (!entry) {
            closePanel();
            return;
        }
        if (panel.kind === 'listen') {
            const box = entry.box;
            const form = $('listenForm');
            setText($('panelTitle'), 'Listen: ' + box.name);
            fill(form, 'name', box.name, force);
            fill(form, 'port', box.port, force);
            fill(form, 'group', box.group, force);
            fill(form, 'interface', box.interface, force);
            fillTransport(form.elements.transport, box);
            const replay = box.kind === 'replay';
            form.elements.port.disabled = replay;
            form.elements.transport.disabled = replay;
            form.elements.multicast.hidden = box.kind !== 'udp';
            form.elements.leaveGroup.disabled = !box.group;
            form.elements.record.textContent = box.recording ? 'Stop Recording' : 'Record';
            form.elements.record.hidden = replay;
            const details = [];
            details.push(box.listening ? 'Listening on port ' + box.boundPort : 'Not listening' + (box.error ? ': ' + box.error : '.'));
            if (box.listening && box.error)
                details.push(box.error);
            if (box.badge)
                details.push(box.badge);
            if (box.kind === 'tcp')
                details.push(box.clients + (box.clients === 1 ? ' client' : ' clients'));
            if (box.group)
                details.push('Group ' + box.group + (box.interface ? ' on ' + box.interface : ''));
            if (box.recording)
                details.push('Recording into ' + box.recording);
            setText($('details'), details.join(' · '));
        } else if (panel.kind === 'send') {
            const box = entry.box;
            const form = $('sendForm');
            setText($('panelTitle'), 'Send: ' + box.name);
            fill(form, 'name', box.name, force);
            fill(form, 'address', box.address, force);
            fill(form, 'port', box.port, force);
            fill(form, 'ttl', box.ttl, force);
            fill(form, 'interface', box.interface, force);
            fillTransport(form.elements.transport, box);
            form.elements.multicast.hidden = box.kind !== 'udp' || !/multicast/i.test(box.badge || '');
            const details = [box.address + ':' + box.port];
            if (box.badge)
                details.push(box.badge);
            if (box.kind === 'tcp')
                details.push(box.connected ? 'connected' : 'connecting');
            if (box.error)
                details.push(box.error);
            setText($('details'), details.join(' · '));
        } else {
            const wire = entry.wire;
            const route = wire.route || {};
            const form = $('wireForm');
            const from = listens.get(wire.listen);
            const to = sends.get(wire.send);
            setText($('panelTitle'), 'Wire: ' + (from ? from.box.name : '?') + ' → ' + (to ? to.box.name : '?'));
            fill(form, 'patterns', (route.patterns || []).join(' '), force);
            fill(form, 'rewriteFrom', route.rewriteFrom || '', force);
            fill(form, 'rewriteTo', route.rewriteTo || '', force);
            fill(form, 'muted', wire.muted, true);
            setText($('details'), (wire.describe || '') + (wire.muted ? ' (muted)' : ''));
        }
    }

    // A port as typed: a whole number goes as one, anything else as its text, for the bay to refuse.
    function portValue(text) {
        text = text.trim();
        return /^\d+$/.test(text) ? Number(text) : text;
    }

    function transportFields(select) {
        const [kind, framing] = select.value.split('|');
        return { kind, framing: framing || null };
    }

    function wireUpForms() {
        const listenForm = $('listenForm');
        listenForm.addEventListener('submit', (e) => e.preventDefault());
        listenForm.elements.name.addEventListener('change', (e) => request('rename', { id: panel.id, name: e.target.value.trim() }));
        listenForm.elements.port.addEventListener('change', (e) => request('setPort', { id: panel.id, port: portValue(e.target.value) }));
        listenForm.elements.transport.addEventListener('change', (e) => request('setKind', Object.assign({ id: panel.id }, transportFields(e.target))));
        listenForm.elements.applyGroup.addEventListener('click', () => request('setGroup', {
            id: panel.id, group: listenForm.elements.group.value.trim(), interface: listenForm.elements.interface.value.trim() }));
        listenForm.elements.leaveGroup.addEventListener('click', () => request('setGroup', { id: panel.id, group: '', interface: '' }));
        listenForm.elements.record.addEventListener('click', () => {
            const entry = listens.get(panel.id);
            if (entry)
                request(entry.box.recording ? 'stopRecording' : 'record', { id: panel.id });
        });
        listenForm.elements.remove.addEventListener('click', () => request('remove', { id: panel.id }));

        const sendForm = $('sendForm');
        sendForm.addEventListener('submit', (e) => e.preventDefault());
        sendForm.elements.name.addEventListener('change', (e) => request('rename', { id: panel.id, name: e.target.value.trim() }));
        sendForm.elements.address.addEventListener('change', (e) => request('setAddress', { id: panel.id, address: e.target.value.trim() }));
        sendForm.elements.port.addEventListener('change', (e) => request('setPort', { id: panel.id, port: portValue(e.target.value) }));
        sendForm.elements.transport.addEventListener('change', (e) => request('setKind', Object.assign({ id: panel.id }, transportFields(e.target))));
        sendForm.elements.applyMulticast.addEventListener('click', () => request('setMulticast', {
            id: panel.id, ttl: portValue(sendForm.elements.ttl.value), interface: sendForm.elements.interface.value.trim() }));
        sendForm.elements.remove.addEventListener('click', () => request('remove', { id: panel.id }));

        const wireForm = $('wireForm');
        wireForm.addEventListener('submit', (e) => {
            e.preventDefault();
            const patterns = wireForm.elements.patterns.value.split(/\s+/).filter((p) => p.length > 0);
            request('setRoute', { id: panel.id, patterns, rewriteFrom: wireForm.elements.rewriteFrom.value.trim(),
                rewriteTo: wireForm.elements.rewriteTo.value.trim() });
        });
        wireForm.elements.muted.addEventListener('change', (e) => request('setMuted', { id: panel.id, muted: e.target.checked }));
        wireForm.elements.unwire.addEventListener('click', () => request('unwire', { id: panel.id }));

        $('closePanel').addEventListener('click', closePanel);
        document.addEventListener('keydown', (e) => {
            if (e.key === 'Escape' && !$('panel').hidden)
                closePanel();
        });
        $('openMonitor').addEventListener('click', () => startMonitor(panel.id));

        $('addListen').addEventListener('click', () => request('addListen', { name: '', port: nextFreePort(listens, 10001), kind: 'udp', framing: null },
            (reply) => { if (reply.ok && reply.id !== undefined) openPanelWhenThere('listen', reply.id); }));
        $('addSend').addEventListener('click', () => request('addSend', { name: '', address: '127.0.0.1', port: nextFreePort(sends, 5678), kind: 'udp', framing: null },
            (reply) => { if (reply.ok && reply.id !== undefined) openPanelWhenThere('send', reply.id); }));
        $('save').addEventListener('click', () => request('save', {}, (reply) => {
            if (reply.ok)
                showMessage('Saved to ' + (patchFile || 'the patch file') + '.', false);
        }));
        $('openFile').addEventListener('change', async (e) => {
            const file = e.target.files[0];
            e.target.value = '';
            if (!file)
                return;
            const xml = await file.text();
            request('open', { xml }, (reply) => {
                if (reply.ok)
                    showMessage('Opened ' + file.name + '.', false);
            });
        });
        $('message').addEventListener('click', () => showMessage(''));
    }

    // The port a new box suggests: one past the highest of its side, as the Patcher counts on.
    function nextFreePort(map, first) {
        let port = first - 1;
        for (const entry of map.values())
            if (entry.box.port > port && entry.box.kind !== 'replay')
                port = entry.box.port;
        return Math.min(port + 1, 65535);
    }

    // The reply to an add may come before or after the change that shows the box.
    function openPanelWhenThere(kind, id) {
        const map = kind === 'listen' ? listens : sends;
        if (map.has(id)) {
            openPanel(kind, id);
            return;
        }
        const wait = (event) => {
            let message;
            try { message = JSON.parse(event.data); } catch (e) { return; }
            if (message.type === 'changed' && map.has(id)) {
                socket.removeEventListener('message', wait);
                openPanel(kind, id);
            }
        };
        socket.addEventListener('message', wait);
    }

    // ------------------------------------------------------------------ the message monitor
    const monitor = { listen: null, paused: false, lines: [], notShown: 0, pattern: '', watching: false };

    function startMonitor(listen) {
        monitor.listen = listen;
        monitor.paused = false;
        monitor.lines = [];
        monitor.notShown = 0;
        monitor.watching = false;
        $('monitor').hidden = false;
        setText($('monitorPause'), 'Pause');
        $('monitorLines').textContent = '';
        askMonitor($('monitorPattern').value.trim());
        showMonitorState();
    }

    // The bay's reply tells that its monitor now shows what the pattern lets through.
    function askMonitor(pattern) {
        const listen = monitor.listen;
        monitor.pattern = pattern;
        request('monitor', { id: listen, on: true, pattern }, (reply) => {
            if (reply.ok && monitor.listen === listen) {
                monitor.pattern = pattern;
                monitor.watching = true;
                showMonitorState();
            }
        });
    }

    function stopMonitor() {
        if (monitor.listen !== null && socket && socket.readyState === WebSocket.OPEN)
            request('monitor', { id: monitor.listen, on: false, pattern: '' });
        monitor.listen = null;
        monitor.watching = false;
        $('monitor').hidden = true;
    }

    function showMonitorState() {
        const parts = [];
        if (monitor.watching)
            parts.push(monitor.pattern ? 'Showing what matches ' + monitor.pattern : 'Showing every datagram');
        if (monitor.paused)
            parts.push(monitor.notShown > 0 ? 'paused, ' + monitor.notShown + (monitor.notShown === 1 ? ' line' : ' lines') + ' not shown' : 'paused');
        setText($('monitorState'), parts.join('; '));
    }

    let monitorFrame = 0;
    function takeMonitor(message) {
        if (message.listen !== monitor.listen)
            return;
        if (monitor.paused) {
            monitor.notShown += message.lines.length;
            showMonitorState();
            return;
        }
        monitor.lines.push(...message.lines);
        if (monitor.lines.length > maxMonitorLines)
            monitor.lines.splice(0, monitor.lines.length - maxMonitorLines);
        if (!monitorFrame)
            monitorFrame = requestAnimationFrame(() => {
                monitorFrame = 0;
                const view = $('monitorLines');
                // The newest lines stay in sight, unless the user has scrolled back to older ones.
                const atEnd = view.scrollTop + view.clientHeight >= view.scrollHeight - 4;
                view.textContent = monitor.lines.join('\n');
                if (atEnd)
                    view.scrollTop = view.scrollHeight;
            });
    }

    // A monitor costs the bay nothing while no page shows it: a page in a hidden tab lets it go
    // and asks for it again when it is seen.
    function monitorWhileSeen() {
        if (monitor.listen === null || !socket || socket.readyState !== WebSocket.OPEN)
            return;
        if (document.hidden) {
            request('monitor', { id: monitor.listen, on: false, pattern: '' });
            monitor.watching = false;
            showMonitorState();
        } else {
            askMonitor(monitor.pattern);
        }
    }

    function wireUpMonitor() {
        document.addEventListener('visibilitychange', monitorWhileSeen);
        $('monitorPause').addEventListener('click', () => {
            monitor.paused = !monitor.paused;
            monitor.notShown = 0;
            setText($('monitorPause'), monitor.paused ? 'Resume' : 'Pause');
            showMonitorState();
        });
        $('monitorClear').addEventListener('click', () => {
            monitor.lines = [];
            $('monitorLines').textContent = '';
        });
        $('monitorPattern').addEventListener('change', (e) => {
            if (monitor.listen !== null)
                askMonitor(e.target.value.trim());
        });
    }

    // ------------------------------------------------------------------ wiring by dragging, mouse and touch alike
    const drag = { pointer: null, side: null, id: null, from: null, x: 0, y: 0, frame: 0, target: null };

    function boxOf(node) {
        const g = node && node.closest ? node.closest('.box') : null;
        if (!g)
            return null;
        const id = Number(g.dataset.id);
        return { side: g.classList.contains('listen') ? 'listen' : 'send', id, g };
    }

    function svgPoint(event) {
        const rect = svg.getBoundingClientRect();
        return { x: event.clientX - rect.left, y: event.clientY - rect.top };
    }

    function onPointerDown(event) {
        const target = event.target;
        if (event.button !== 0 && event.pointerType === 'mouse')
            return;
        const box = boxOf(target);
        if (box && target.classList.contains('hit') && canEdit && drag.pointer === null) {
            event.preventDefault();
            const entry = box.side === 'listen' ? listens.get(box.id) : sends.get(box.id);
            if (!entry)
                return;
            drag.pointer = event.pointerId;
            drag.side = box.side;
            drag.id = box.id;
            drag.from = box.side === 'listen' ? listenJack(entry) : sendJack(entry);
            svg.setPointerCapture(event.pointerId);
            const point = svgPoint(event);
            drag.x = point.x;
            drag.y = point.y;
            dragWire.setAttribute('visibility', 'visible');
            drawDrag();
        }
    }

    function onPointerMove(event) {
        if (event.pointerId !== drag.pointer)
            return;
        const point = svgPoint(event);
        drag.x = point.x;
        drag.y = point.y;
        if (!drag.frame)
            drag.frame = requestAnimationFrame(drawDrag);
    }

    // The box a drag would end on: one of the other side, under the finger or pointer. The
    // boxes stand in columns, so the row under the point is found by arithmetic, not by asking
    // the browser which of thousands of shapes is there.
    function dropTarget(point) {
        if (!point)
            return null;
        const side = drag.side === 'listen' ? 'send' : 'listen';
        const column = side === 'listen' ? layout.listens : layout.sends;
        const order = side === 'listen' ? listenOrder : sendOrder;
        const size = side === 'listen' ? listenSize : sendSize;
        // The jack stands out of the box's side by half its width.
        if (point.x < column.x - 12 || point.x > column.x + size.width + 12)
            return null;
        const row = Math.floor((point.y - column.y) / (size.height + rowGap));
        if (row < 0 || row >= order.length || point.y - column.y - row * (size.height + rowGap) > size.height)
            return null;
        const entry = (side === 'listen' ? listens : sends).get(order[row]);
        return entry ? { side, id: order[row], g: entry.parts.g } : null;
    }

    function drawDrag() {
        drag.frame = 0;
        if (drag.pointer === null)
            return;
        const to = { x: drag.x, y: drag.y };
        dragWire.setAttribute('d', drag.side === 'listen' ? curve(drag.from, to) : curve(to, drag.from));
        const target = dropTarget(to);
        const g = target ? target.g : null;
        if (g !== drag.target) {
            if (drag.target)
                drag.target.classList.remove('target');
            if (g)
                g.classList.add('target');
            drag.target = g;
        }
    }

    function endDrag(event, cancelled) {
        if (event.pointerId !== drag.pointer)
            return;
        if (drag.frame)
            cancelAnimationFrame(drag.frame);
        const target = cancelled ? null : dropTarget(svgPoint(event));
        if (target) {
            const listen = drag.side === 'listen' ? drag.id : target.id;
            const send = drag.side === 'listen' ? target.id : drag.id;
            request('wire', { listen, send });
        }
        if (drag.target)
            drag.target.classList.remove('target');
        if (svg.hasPointerCapture(event.pointerId))
            svg.releasePointerCapture(event.pointerId);
        Object.assign(drag, { pointer: null, side: null, id: null, from: null, frame: 0, target: null });
        dragWire.setAttribute('visibility', 'hidden');
        dragWire.setAttribute('d', '');
    }

    // A click (or tap) on a box or a wire opens its fields; a press on a jack starts a wire instead.
    function onClick(event) {
        if (event.target.classList.contains('hit'))
            return;
        const box = boxOf(event.target);
        if (box) {
            openPanel(box.side, box.id);
            return;
        }
        const wire = event.target.closest ? event.target.closest('.wire') : null;
        if (wire && wire.dataset.id)
            openPanel('wire', Number(wire.dataset.id));
    }

    function wireUpDragging() {
        // A finger on a jack drags a wire, not the page: touch-action is not honoured on SVG's
        // own elements, so the touch that starts on one is kept from scrolling here.
        const holdOnJack = (event) => {
            if (canEdit && (drag.pointer !== null || event.target.classList.contains('hit')))
                event.preventDefault();
        };
        svg.addEventListener('touchstart', holdOnJack, { passive: false });
        svg.addEventListener('touchmove', holdOnJack, { passive: false });
        svg.addEventListener('pointerdown', onPointerDown);
        svg.addEventListener('pointermove', onPointerMove);
        svg.addEventListener('pointerup', (e) => endDrag(e, false));
        svg.addEventListener('pointercancel', (e) => endDrag(e, true));
        svg.addEventListener('click', onClick);
        // From the keyboard: Tab to a box or wire, Enter or Space opens its fields.
        svg.addEventListener('keydown', (event) => {
            if (event.key !== 'Enter' && event.key !== ' ')
                return;
            event.preventDefault();
            onClick(event);
        });
    }

    let resizeFrame = 0;
    window.addEventListener('resize', () => {
        if (!resizeFrame)
            resizeFrame = requestAnimationFrame(() => {
                resizeFrame = 0;
                relayout();
            });
    });

    wireUpForms();
    wireUpMonitor();
    wireUpDragging();
    connect();
})();
