// Figures of the web page (build/web/apply.html) in Debian's Chromium: its size, the time from
// opening it to its first frame and to the menu (from disk, and from a static server on
// 127.0.0.1 over an emulated 2 Mbit/s link with 40 ms of latency), the time from a key to the
// canvas repainted, and the CPU time over the title's fade. Prints, asserts nothing.
//
//   node bench/web_page.mjs [--page build/web/apply.html] [--loads 10] [--keys 40]
//
// It takes playwright-core from tests/web (tests/web/ensure installs it).
import fs from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { parseArgs } from 'node:util';
import zlib from 'node:zlib';

const root = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
const require = createRequire(path.join(root, 'tests/web/package.json'));
const { chromium } = require('playwright-core');

const { values: options } = parseArgs({
  options: {
    page: { type: 'string', default: path.join(root, 'build/web/apply.html') },
    loads: { type: 'string', default: '10' },
    keys: { type: 'string', default: '40' },
  },
});
const loads = Number(options.loads), keys = Number(options.keys);

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};
const ms = (v) => `${v.toFixed(1)} ms`;
const summary = (values) => `${ms(median(values))} median, ${ms(Math.max(...values))} max`;

const raw = fs.readFileSync(options.page);
const gzipped = zlib.gzipSync(raw, { level: 9 });
console.log(`page: ${raw.length} bytes, ${gzipped.length} gzip-compressed (-9)`);

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
const server = http.createServer((request, response) => {
  response.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'content-encoding': 'gzip' });
  response.end(gzipped);
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));

const idle = (page) => page.waitForFunction(() => document.getElementById('screen').dataset.idle === '1',
                                            null, { timeout: 60_000 });
const marks = (page) => page.evaluate(() => ['apply-first-frame', 'apply-first-key-wait'].map(
  (name) => performance.getEntriesByName(name)[0].startTime));

try {
  // Load to first frame and to the menu, each in a fresh context (nothing cached).
  for (const [what, url, link] of [
    ['from disk', pathToFileURL(options.page).href, null],
    ['from 127.0.0.1 over 2 Mbit/s, 40 ms', `http://127.0.0.1:${server.address().port}/apply.html`,
     { offline: false, latency: 40, downloadThroughput: 2e6 / 8, uploadThroughput: 2e6 / 8 }],
  ]) {
    const first = [], menu = [];
    let transferred = 0;
    for (let i = 0; i < loads; ++i) {
      const context = await browser.newContext();
      const page = await context.newPage();
      const cdp = await context.newCDPSession(page);
      await cdp.send('Network.enable');
      cdp.on('Network.loadingFinished', (e) => { transferred = e.encodedDataLength; });
      if (link) await cdp.send('Network.emulateNetworkConditions', link);
      await page.goto(url);
      await idle(page);
      const [f, m] = await marks(page);
      first.push(f);
      menu.push(m);
      await context.close();
    }
    console.log(`${what}: first frame ${summary(first)}; menu ${summary(menu)}` +
                (link ? `; ${transferred} bytes transferred` : ''));
  }

  // Key to repaint at the menu: from the key's event to the canvas holding the new frame, and
  // to the next frame the browser shows.
  {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(pathToFileURL(options.page).href);
    await idle(page);
    await page.evaluate(() => {
      window.keyTimes = [];
      let pressed = null;
      window.addEventListener('keydown', (e) => { pressed = e.timeStamp; }, true);
      window.addEventListener('apply-paint', () => {
        if (pressed === null) return;
        const painted = performance.now(), at = pressed;
        pressed = null;
        requestAnimationFrame(() => window.keyTimes.push([painted - at, performance.now() - at]));
      });
    });
    for (let i = 0; i < keys; ++i) {
      await page.keyboard.press(i % 2 ? 'ArrowLeft' : 'ArrowRight');
      await idle(page);
      await page.waitForFunction((n) => window.keyTimes.length >= n, i + 1);
    }
    const times = await page.evaluate(() => window.keyTimes);
    console.log(`key to canvas repainted: ${summary(times.map((t) => t[0]))}; ` +
                `to the next frame shown: ${summary(times.map((t) => t[1]))}`);
    await context.close();
  }

  // CPU over the title: the renderer's main thread from the first frame to the menu.
  {
    const busy = [], script = [], share = [];
    let title = 0;
    for (let i = 0; i < loads; ++i) {
      const context = await browser.newContext();
      const page = await context.newPage();
      const cdp = await context.newCDPSession(page);
      await cdp.send('Performance.enable');
      const metrics = async () => {
        const found = (await cdp.send('Performance.getMetrics')).metrics;
        const value = (name) => found.find((m) => m.name === name).value * 1000;
        return { task: value('TaskDuration'), script: value('ScriptDuration'),
                 wall: await page.evaluate(() => performance.now()) };
      };
      await page.goto(pathToFileURL(options.page).href);
      await page.waitForFunction(() => performance.getEntriesByName('apply-first-frame').length > 0);
      const before = await metrics();
      await idle(page);
      const after = await metrics();
      title = await page.evaluate(() => performance.getEntriesByName('apply-first-key-wait')[0].startTime -
                                        performance.getEntriesByName('apply-first-frame')[0].startTime);
      busy.push(after.task - before.task);
      script.push(after.script - before.script);
      share.push(((after.task - before.task) / (after.wall - before.wall)) * 100);
      await context.close();
    }
    console.log(`title (fade and pause, ${ms(title)}): main thread busy ${summary(busy)} ` +
                `(${median(share).toFixed(1)} % median), of which script ${summary(script)}`);
  }
} finally {
  await browser.close();
  await new Promise((resolve) => server.close(resolve));
}
