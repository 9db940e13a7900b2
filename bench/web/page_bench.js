#!/usr/bin/env node
// How fast the patch bay's page draws, measured in Debian's chromium with performance.now()
// against a running headless bay on loopback: first load to the boxes drawn with patches of 100
// and 1,000 boxes (half listen, half send, every listen box wired), and the frame time of a
// wire dragged across the 1,000-box patch. Prints the figures; it checks nothing.
//
//   (cd tests/web && npm ci) && BAY_PROGRAM=build/bin/VARDENLauncher node bench/web/page_bench.js [RUNS]
'use strict';

const path = require('node:path');
const testFolder = path.join(__dirname, '..', '..', 'tests', 'web');
module.paths.unshift(path.join(testFolder, 'node_modules'));
const { launchBrowser, startBay } = require(path.join(testFolder, 'bay.js'));

const runs = Number(process.argv[2] || 5);

function patchOf(boxes) {
    const half = boxes / 2;
    const listens = [];
    const sends = [];
    const wires = [];
    for (let i = 0; i < half; ++i) {
        listens.push({ name: 'game ' + i, port: 0 });
        // Nothing is sent in these runs; the ports only have to be valid.
        sends.push({ name: 'tool ' + i, address: '127.0.0.1', port: 20000 + i });
        wires.push([i, (i * 7) % half]);
    }
    return { listens, sends, wires };
}

// Before the page's own script: the time of the first frame after the one that drew all boxes
// (so the frame with them has been painted), the work of the page's animation frame callbacks,
// and each frame's whole main-thread work: from its start to a message posted then, which runs
// once the frame's style, layout and paint are done.
function instrument(boxes) {
    window.__bench = { drawnAt: null, frames: [], work: [], rendering: [] };
    const channel = new MessageChannel();
    let frameStart = 0;
    channel.port1.onmessage = () => window.__bench.rendering.push(performance.now() - frameStart);
    const realFrame = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (callback) => realFrame((time) => {
        const start = performance.now();
        callback(time);
        window.__bench.work.push(performance.now() - start);
    });
    const watch = () => {
        const layer = document.getElementById('boxes');
        if (layer && layer.childElementCount >= boxes)
            realFrame(() => { window.__bench.drawnAt = performance.now(); });
        else
            realFrame(watch);
    };
    realFrame(watch);
    const frames = (time) => {
        window.__bench.frames.push(time);
        frameStart = performance.now();
        channel.port2.postMessage(0);
        realFrame(frames);
    };
    realFrame(frames);
}

function median(values) {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.floor(sorted.length / 2)];
}

function percentile(values, p) {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];
}

async function firstLoad(browser, bay, boxes) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    const page = await context.newPage();
    await page.addInitScript(instrument, boxes);
    await page.goto(bay.link);
    await page.waitForFunction(() => window.__bench.drawnAt !== null, null, { timeout: 30000 });
    const drawnAt = await page.evaluate(() => window.__bench.drawnAt);
    return { page, context, drawnAt };
}

async function drag(page) {
    const from = await page.locator('.box.listen .jack').first().boundingBox();
    const to = await page.locator('.box.send .jack').nth(3).boundingBox();
    await page.evaluate(() => { window.__bench.frames = []; window.__bench.work = []; window.__bench.rendering = []; });
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    const steps = 120;
    for (let i = 1; i <= steps; ++i)
        await page.mouse.move(from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps + Math.sin(i / 8) * 40);
    // Back to where it started, so no wire is made.
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.up();
    return page.evaluate(() => {
        const frames = window.__bench.frames;
        const intervals = frames.slice(1).map((t, i) => t - frames[i]);
        return { intervals, work: window.__bench.work, rendering: window.__bench.rendering };
    });
}

(async () => {
    const browser = await launchBrowser();
    console.log('chromium ' + browser.version() + ', ' + runs + ' runs each');
    for (const boxes of [100, 1000]) {
        const bay = await startBay(patchOf(boxes));
        const loads = [];
        let dragged = null;
        for (let run = 0; run < runs; ++run) {
            const { page, context, drawnAt } = await firstLoad(browser, bay, boxes);
            loads.push(drawnAt);
            if (boxes === 1000 && run === runs - 1)
                dragged = await drag(page);
            await context.close();
        }
        console.log(boxes + ' boxes: first load to boxes drawn: median ' + median(loads).toFixed(1) + ' ms, max '
            + Math.max(...loads).toFixed(1) + ' ms (' + loads.map((t) => t.toFixed(0)).join(', ') + ')');
        if (dragged) {
            console.log(boxes + ' boxes: drag: script per frame: median ' + median(dragged.work).toFixed(2) + ' ms, 95th percentile '
                + percentile(dragged.work, 0.95).toFixed(2) + ' ms, max ' + Math.max(...dragged.work).toFixed(2) + ' ms over '
                + dragged.work.length + ' frame callbacks');
            console.log(boxes + ' boxes: drag: frame with style, layout and paint: median ' + median(dragged.rendering).toFixed(2)
                + ' ms, 95th percentile ' + percentile(dragged.rendering, 0.95).toFixed(2) + ' ms, max '
                + Math.max(...dragged.rendering).toFixed(2) + ' ms over ' + dragged.rendering.length + ' frames');
            console.log(boxes + ' boxes: drag: frame interval: median ' + median(dragged.intervals).toFixed(2) + ' ms, 95th percentile '
                + percentile(dragged.intervals, 0.95).toFixed(2) + ' ms, max ' + Math.max(...dragged.intervals).toFixed(2) + ' ms over '
                + dragged.intervals.length + ' frames');
        }
        await bay.stop();
    }
    await browser.close();
})().catch((error) => {
    console.error(error);
    process.exit(1);
});
