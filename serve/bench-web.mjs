#!/usr/bin/env node
// Measures the web page on this machine (not a test): try-web on a free loopback port and
// Debian's Chromium in headless mode, through its DevTools protocol.
//
//   serve/bench-web.mjs [--program PATH] [--runs N]
//
// 1. A fresh load: the requests, the bytes on the wire (headers and gzip-compressed bodies) and
//    the bodies uncompressed; the websocket apart.
// 2. Time from opening the page to the title's first frame and to the menu in its full colours,
//    on loopback and over a link that Chromium shapes to 2 Mbit/s each way and 40 ms of latency.
// 3. The websocket's bytes (frames with their headers) against the terminal's own bytes, up to
//    the menu.
// 4. The title's fade: how many of its 64 levels reach the page (each level is one frame, which
//    ends with a status request), on loopback and over the shaped link.
//
// Without --program it builds build/app/apply. Each run is a new session in a new page.
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import process from 'node:process';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.dirname(here);

const { values: options } = parseArgs({
  options: { program: { type: 'string' }, runs: { type: 'string', default: '5' } },
});
const runs = Number(options.runs);

function run(command, args, cwd = root) {
  const got = spawnSync(command, args, { cwd, stdio: ['ignore', 'ignore', 'inherit'] });
  if (got.status !== 0) throw new Error(`${command} ${args.join(' ')} failed`);
}

run(path.join(here, 'ensure-web'), []);
let program = options.program;
if (!program) {
  run('cmake', ['--preset', 'app']);
  run('cmake', ['--build', '--preset', 'app', '--target', 'apply']);
  program = path.join(root, 'build', 'app', 'apply');
}
const { freePort, launchChromium, Trial } = await import('./tests/weblib.mjs');

const shaped = { offline: false, latency: 40, downloadThroughput: 2e6 / 8,
  uploadThroughput: 2e6 / 8 };
const statusRequest = '\x1b[5n';

// The header of a frame from the server (not masked) for a payload of `length` bytes.
const frameHeader = (length) => (length < 126 ? 2 : length < 65536 ? 4 : 10);

// One visit: a fresh page, measured until the menu stands in its full colours.
async function visit(browser, url, link) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 720 } });
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send('Network.enable');
  await cdp.send('Network.setCacheDisabled', { cacheDisabled: true });
  if (link) await cdp.send('Network.emulateNetworkConditions', link);
  const http = new Map();
  const frames = [];
  cdp.on('Network.responseReceived', ({ requestId, response }) => {
    if (!response.url.startsWith('ws')) http.set(requestId, { url: response.url, body: 0, wire: 0 });
  });
  cdp.on('Network.dataReceived', ({ requestId, dataLength }) => {
    const r = http.get(requestId);
    if (r) r.body += dataLength;
  });
  cdp.on('Network.loadingFinished', ({ requestId, encodedDataLength }) => {
    const r = http.get(requestId);
    if (r) r.wire = encodedDataLength;
  });
  cdp.on('Network.webSocketFrameReceived', ({ timestamp, response }) => {
    if (response.opcode === 2) frames.push({ timestamp, data: Buffer.from(response.payloadData, 'base64') });
    else frames.push({ timestamp, data: Buffer.alloc(0), text: true });
  });
  await page.goto(url);
  // The menu in full colour: "code" in the green of the last fade level.
  const times = await (await page.waitForFunction(() => {
    const term = window.applyTerminal;
    if (!term) return false;
    const buffer = term.buffer.active;
    let first = false;
    for (let y = 0; y < term.rows; y++) {
      const text = buffer.getLine(y)?.translateToString(true) ?? '';
      if (text.trim() !== '') first = true;
      const at = /artist +code/.test(text) ? text.indexOf('code') : -1;
      if (first) window.benchFirst ??= performance.now();
      if (at >= 0) {
        const cell = buffer.getLine(y).getCell(at);
        if (cell.isFgRGB() && cell.getFgColor() === 0x00aa00) {
          return { first: window.benchFirst, menu: performance.now() };
        }
      }
    }
    return false;
  }, null, { polling: 'raf', timeout: 120_000 })).jsonValue();
  await context.close();
  const stream = Buffer.concat(frames.map((f) => f.data));
  const headers = frames.reduce((sum, f) => sum + frameHeader(f.data.length), 0);
  // The title's fade: the frames that end with a status request, up to the first pause.
  let levels = 0;
  let last = null;
  for (const f of frames) {
    const requests = f.data.toString('latin1').split(statusRequest).length - 1;
    if (requests === 0) continue;
    if (last !== null && f.timestamp - last > 0.5) break;
    levels += requests;
    last = f.timestamp;
  }
  return { http: [...http.values()], times, stream: stream.length, frames: frames.length, headers,
    levels };
}

const kb = (bytes) => `${(bytes / 1024).toFixed(1)} KB`;
const range = (values, unit = '') => {
  const sorted = [...values].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  return `${median}${unit} median, ${sorted[0]}-${sorted[sorted.length - 1]}${unit}`;
};

const trial = new Trial('bench-web');
await trial.run(async () => {
  const port = await freePort();
  trial.startTryWeb(port, program);
  await trial.listening(port);
  const url = `http://127.0.0.1:${port}/`;
  const browser = await launchChromium(trial.root);
  try {
    await visit(browser, url); // the program and Chromium warmed up
    for (const [name, link] of [['loopback', null], ['2 Mbit/s, 40 ms', shaped]]) {
      const results = [];
      for (let i = 0; i < runs; i++) results.push(await visit(browser, url, link));
      const [one] = results;
      if (!link) {
        const wire = one.http.reduce((s, r) => s + r.wire, 0);
        const body = one.http.reduce((s, r) => s + r.body, 0);
        console.log(`fresh load: ${one.http.length} requests, ${kb(wire)} on the wire ` +
          `(headers and gzip), ${kb(body)} uncompressed`);
        for (const r of one.http) {
          console.log(`  ${new URL(r.url).pathname.padEnd(12)} ${kb(r.wire).padStart(9)} ` +
            `${kb(r.body).padStart(9)}`);
        }
        console.log(`websocket up to the menu: ${one.frames} frames, ${kb(one.stream)} of ` +
          `terminal output and ${one.headers} bytes of frame headers: ` +
          `${((one.stream + one.headers) / one.stream).toFixed(3)}x the terminal's bytes`);
      }
      const first = results.map((r) => Math.round(r.times.first));
      const menu = results.map((r) => Math.round(r.times.menu));
      console.log(`${name}: first frame ${range(first, ' ms')}; menu ${range(menu, ' ms')}; ` +
        `title fade levels ${range(results.map((r) => r.levels))} of 64 (${runs} runs)`);
    }
  } finally {
    await browser.close();
  }
});
