// Shared by the tests of the web page: free loopback ports, bounded waits, a trial (try-web or
// the bridge alone) in a temporary directory of its own that is stopped with everything it
// started, Debian's Chromium through playwright-core with a chosen monospace font, the screen
// read from the page, and the pixels of a screenshot.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import process from 'node:process';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';

const here = path.dirname(fileURLToPath(import.meta.url));
export const serve = path.dirname(here);
export const web = path.join(serve, 'web');
const chromiumPath = '/usr/bin/chromium';
export const patience = 60_000;
const requireWeb = createRequire(path.join(web, 'package.json'));

export function fail(message) {
  throw new Error(message);
}

export function check(condition, message) {
  if (!condition) fail(message);
}

// A package of serve/web, or a failure that says how to get it.
export function webPackage(name) {
  try {
    return requireWeb(name);
  } catch (e) {
    return fail(`${name} is missing (serve/ensure-web installs it): ${e.message}`);
  }
}

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export function listening(port) {
  const entry = `0100007F:${port.toString(16).toUpperCase().padStart(4, '0')} 00000000:0000 0A`;
  return fs.readFileSync('/proc/net/tcp', 'utf8').includes(entry);
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitUntil(condition, what, ms = patience) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > end) fail(`gave up waiting for ${what}`);
    await sleep(50);
  }
}

function readProc(pid, name) {
  try {
    return fs.readFileSync(`/proc/${pid}/${name}`, 'latin1');
  } catch {
    return '';
  }
}

function pids() {
  return fs.readdirSync('/proc').filter((e) => /^\d+$/.test(e)).map(Number)
    .filter((pid) => pid !== process.pid);
}

function cwdOf(pid) {
  try {
    return fs.readlinkSync(`/proc/${pid}/cwd`);
  } catch {
    return '';
  }
}

// Processes whose command line, environment or working directory names `root`.
export function processesUnder(root) {
  return pids().filter((pid) => readProc(pid, 'cmdline').includes(root) ||
    readProc(pid, 'environ').includes(root) || cwdOf(pid).startsWith(root + '/'));
}

// The apply programs running in the sessions of `spool`.
export function programsIn(spool) {
  return pids().filter((pid) => cwdOf(pid).startsWith(path.join(spool, 'sessions') + '/'));
}

// The user id a process runs as.
export function userOf(pid) {
  return Number(/^Uid:\s+(\d+)/m.exec(readProc(pid, 'status'))?.[1]);
}

// The command line of process `pid`, its arguments between spaces.
export function commandLine(pid) {
  return readProc(pid, 'cmdline').replaceAll('\0', ' ').trim();
}

// What the descriptors of process `pid` are open on.
export function openFiles(pid) {
  const dir = `/proc/${pid}/fd`;
  return fs.readdirSync(dir).map((fd) => {
    try {
      return fs.readlinkSync(path.join(dir, fd));
    } catch {
      return '';
    }
  });
}

// The parent of process `pid`.
export function parentOf(pid) {
  return Number(readProc(pid, 'stat').split(') ').pop().split(' ')[1]);
}

// Every process's command line.
export function commandLines() {
  return pids().map((pid) => readProc(pid, 'cmdline').replaceAll('\0', ' '));
}

// The first words of the closing notice the door gives the program, before the reference.
export const receivedNotice = 'Your application has been received; its reference is ';

// The contact address the program was built with, as it says it.
export function builtContact(program) {
  return execFileSync(program, ['--contact'], { encoding: 'utf8' }).replace(/\n$/, '');
}

// The artist application file after a real name and a shortcut.
export function artistFile(name, shortcut) {
  const dots = `[${'.'.repeat(35)}]`;
  const notes = `[${'.'.repeat(36)}]`;
  const lines = [`[${name}]`, dots, `[${shortcut}]`, dots, dots, dots, dots,
    `[${'.'.repeat(21)}]`, '[...]', '[.]', '[.]', '[.]', '[.]', '[.]',
    notes, notes, notes, notes, notes];
  return lines.map((l) => l + '\r\n').join('');
}

// A trial in a temporary directory of its own: `command` started in a process group of its own
// with TMPDIR there, stopped by SIGTERM to that group, and everything under the directory ended.
export class Trial {
  constructor(name) {
    this.root = fs.mkdtempSync(path.join(os.tmpdir(), `apply-${name}-`));
    this.spool = path.join(this.root, 'spool');
    this.logPath = path.join(this.root, 'trial.log');
    this.process = null;
    this.ended = false;
    this.exitCode = null;
  }

  start(command, args, env = {}) {
    const log = fs.openSync(this.logPath, 'a');
    this.process = spawn(command, args, {
      detached: true,
      stdio: ['ignore', log, log],
      env: { ...process.env, TMPDIR: this.root, ...env },
    });
    fs.closeSync(log);
    this.ended = false;
    this.process.on('exit', (code, signal) => {
      this.ended = true;
      this.exitCode = code ?? signal;
    });
    return this;
  }

  // try-web on `port` with this trial's spool.
  startTryWeb(port, program, extra = []) {
    return this.start(path.join(serve, 'try-web'),
      ['--port', String(port), '--spool', this.spool, '--program', program, ...extra]);
  }

  // The bridge alone on `port`, serving the door for `program` with this trial's spool.
  startBridge(port, program, extra = []) {
    return this.start(process.execPath, [path.join(web, 'bridge.mjs'), '--port', String(port),
      '--door', path.join(serve, 'apply-door'), ...extra], {
      APPLY_DOOR_SPOOL: this.spool,
      APPLY_DOOR_PROGRAM: path.resolve(program),
    });
  }

  async listening(port) {
    await waitUntil(() => listening(port) || this.ended, `the trial to listen on ${port}`,
      180_000);
    if (this.ended) fail(`the trial ended early:\n${this.log()}`);
  }

  log() {
    try {
      return fs.readFileSync(this.logPath, 'utf8');
    } catch {
      return '';
    }
  }

  async stop() {
    if (this.process && !this.ended) {
      try {
        process.kill(-this.process.pid, 'SIGTERM');
      } catch {}
    }
    await waitUntil(() => this.ended || !this.process, 'the trial to stop', 30_000)
      .catch(() => {});
    const left = await waitUntil(() => processesUnder(this.root).length === 0, 'all to end',
      10_000).then(() => [], () => processesUnder(this.root));
    for (const pid of left) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {}
    }
    const text = this.log();
    fs.rmSync(this.root, { recursive: true, force: true });
    if (left.length > 0) fail(`left running: ${left.join(' ')}\n${text}`);
  }

  // Runs `body(trial)` and stops the trial on every way out, also when the test is stopped.
  async run(body) {
    const onSignal = () => {
      if (this.process && !this.ended) process.kill(-this.process.pid, 'SIGTERM');
      process.exit(1);
    };
    for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) process.on(signal, onSignal);
    try {
      return await body(this);
    } finally {
      await this.stop();
    }
  }
}

// The monospace fonts the page is tried with, by their family names.
export const monospaceFonts = ['Noto Sans Mono', 'DejaVu Sans Mono'];

// A fontconfig file that makes `family` the monospace font, before the system's own rules.
function fontConfig(dir, family) {
  const have = execFileSync('fc-list', [':', 'family'], { encoding: 'utf8' });
  if (!have.split('\n').some((line) => line.split(',').includes(family))) {
    fail(`the font ${family} is missing (Debian: fonts-noto-mono, fonts-dejavu; ./test.sh ` +
      'installs them)');
  }
  const file = path.join(dir, `fonts-${family.replaceAll(' ', '-')}.conf`);
  fs.writeFileSync(file, `<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <match target="pattern">
    <test name="family"><string>monospace</string></test>
    <edit name="family" mode="prepend" binding="strong"><string>${family}</string></edit>
  </match>
  <include ignore_missing="no">/etc/fonts/fonts.conf</include>
</fontconfig>
`);
  return file;
}

// Debian's Chromium, headless, with its profile under `dir`; `font` names the monospace font it
// sees (the machine's own when undefined).
export async function launchChromium(dir, font) {
  check(fs.existsSync(chromiumPath),
    `${chromiumPath} is missing (Debian: apt-get install chromium; ./test.sh installs it)`);
  const { chromium } = webPackage('playwright-core');
  const env = { ...process.env };
  if (font) env.FONTCONFIG_FILE = fontConfig(dir, font);
  return chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    chromiumSandbox: process.getuid() !== 0,
    env,
    args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

// A new page in a context of its own; every request to beyond 127.0.0.1 is refused and kept in
// `page.beyond`, every request the page makes in `page.asked`.
export async function openPage(browser, url, contextOptions = {}) {
  const context = await browser.newContext(contextOptions);
  const page = await context.newPage();
  page.beyond = [];
  page.asked = [];
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  page.on('request', (r) => page.asked.push(r.url()));
  page.on('websocket', (ws) => page.asked.push(ws.url()));
  await page.route('**/*', (route) => {
    const target = new URL(route.request().url());
    if (target.hostname === '127.0.0.1') return route.continue();
    page.beyond.push(target.href);
    return route.abort();
  });
  await page.goto(url);
  return page;
}

// The rows the terminal on the page shows now, as text.
export async function screenRows(page) {
  return page.evaluate(() => {
    const term = window.applyTerminal;
    if (!term) return [];
    const buffer = term.buffer.active;
    const rows = [];
    for (let y = 0; y < term.rows; y++) {
      const line = buffer.getLine(buffer.viewportY + y);
      rows.push(line ? line.translateToString(true) : '');
    }
    return rows;
  });
}

export async function shows(page, test, what, ms = patience) {
  let last = [];
  try {
    return await waitUntil(async () => {
      last = await screenRows(page);
      return test(last) && last;
    }, what, ms);
  } catch (e) {
    const ended = await sessionEnded(page);
    return fail(`${e.message}; the page showed:\n${last.join('\n')}` +
      (ended ? `\nand below it: ${ended}` : ''));
  }
}

// What the page says below the terminal when its session has ended, or '' while it runs.
export async function sessionEnded(page) {
  return page.evaluate(() => {
    const status = document.getElementById('status');
    return status && !status.hidden ? status.textContent.trim() : '';
  }).catch(() => '');
}

export const menuRow = (rows) => rows.findIndex((r) => /artist +code +site +quit/.test(r));
export const atMenu = (rows) => menuRow(rows) >= 0;
export const inArtistForm = (rows) => rows.some((r) => r.includes('real name ['));
export const enlargeNotice = (rows) => rows.some((r) => /enlarge/i.test(r));

// Fills in the artist form from the menu: a real name and a shortcut, then the finished item.
export async function fillArtistForm(page, name, shortcut, between = async () => {}) {
  await page.keyboard.press('Enter');
  await shows(page, inArtistForm, 'the artist form');
  await page.keyboard.press('Enter');
  await page.keyboard.type(name);
  await page.keyboard.press('Enter');
  await shows(page, (rows) => rows.some((r) => r.includes(`[${name}]`)), 'the real name');
  await between();
  // A key pressed now on a page whose session has ended would start another one.
  const ended = await sessionEnded(page);
  check(ended === '', `the session ended meanwhile: ${ended}`);
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await page.keyboard.type(shortcut);
  await page.keyboard.press('Enter');
  await shows(page, (rows) => rows.some((r) => r.includes('!finished!')), 'the finished item');
  for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowUp');
  await page.keyboard.press('Enter');
  return shows(page, (r) => r.some((l) => l.includes(receivedNotice)), 'the closing notice');
}

// The pixels of a PNG as Chromium writes it (8 bits a sample, RGB or RGBA, not interlaced):
// { width, height, pixel(x, y) -> [r, g, b] }.
export function decodePng(png) {
  check(png.subarray(1, 4).toString() === 'PNG', 'not a PNG');
  let at = 8;
  let width = 0, height = 0, channels = 0;
  const data = [];
  while (at < png.length) {
    const length = png.readUInt32BE(at);
    const type = png.subarray(at + 4, at + 8).toString('latin1');
    const body = png.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      check(body[8] === 8 && body[12] === 0, 'a PNG of another depth or interlaced');
      channels = { 2: 3, 6: 4 }[body[9]] ?? fail(`a PNG of colour type ${body[9]}`);
    } else if (type === 'IDAT') {
      data.push(body);
    }
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const pixels = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const left = x >= channels ? pixels[y * stride + x - channels] : 0;
      const up = y > 0 ? pixels[(y - 1) * stride + x] : 0;
      const corner = x >= channels && y > 0 ? pixels[(y - 1) * stride + x - channels] : 0;
      let value = line[x];
      if (filter === 1) value += left;
      else if (filter === 2) value += up;
      else if (filter === 3) value += (left + up) >> 1;
      else if (filter === 4) {
        const p = left + up - corner;
        const [pa, pb, pc] = [Math.abs(p - left), Math.abs(p - up), Math.abs(p - corner)];
        value += pa <= pb && pa <= pc ? left : pb <= pc ? up : corner;
      }
      pixels[y * stride + x] = value & 0xff;
    }
  }
  return {
    width,
    height,
    pixel: (x, y) => [...pixels.subarray(y * stride + x * channels, y * stride + x * channels + 3)],
  };
}

// A visitor without a browser: a websocket to the bridge that answers the terminal's status
// requests as a terminal does, and keeps all it received.
export class Visitor {
  constructor(port, { origin = `http://127.0.0.1:${port}`, headers = {}, query = '' } = {}) {
    const WebSocket = webPackage('ws');
    this.output = Buffer.alloc(0);
    this.binary = true;
    this.closed = null;
    this.ws = new WebSocket(`ws://127.0.0.1:${port}/terminal${query}`,
      { origin, headers, perMessageDeflate: false });
    this.ws.on('error', () => {});
    this.opened = new Promise((resolve) => {
      this.ws.on('open', () => resolve(true));
      this.ws.on('unexpected-response', (request, response) => resolve(response.statusCode));
      this.ws.on('error', (e) => resolve(e.message));
    });
    this.ws.on('message', (data, isBinary) => {
      if (!isBinary) this.binary = false;
      this.output = Buffer.concat([this.output, data]);
      const requests = data.toString('latin1').split('\x1b[5n').length - 1;
      for (let i = 0; i < requests; i++) this.send({ type: 'input', data: '\x1b[0n' });
    });
    this.ws.on('close', (code, reason) => {
      this.closed = { code, reason: reason.toString() };
    });
  }

  send(message) {
    if (this.ws.readyState === this.ws.OPEN) this.ws.send(JSON.stringify(message));
  }

  sendRaw(data, binary = false) {
    this.ws.send(data, { binary });
  }

  text() {
    return this.output.toString('utf8');
  }

  async waitFor(text, what = JSON.stringify(text)) {
    await waitUntil(() => this.text().includes(text) || this.closed, what);
    if (!this.text().includes(text)) {
      fail(`the connection closed (${JSON.stringify(this.closed)}) before ${what}`);
    }
  }

  async waitClosed(what = 'the connection to close') {
    await waitUntil(() => this.closed, what);
    return this.closed;
  }

  close() {
    this.ws.close(1000);
  }
}
