// The web door end to end: try-web on free loopback ports, Debian's Chromium in headless mode
// driven by playwright-core, an applicant filling in the artist form with the keyboard, and the
// application found in the spool. It also keeps a screenshot of the menu.
//
//   node browser_test.mjs --program PATH [--screenshot FILE.png]
//
// The contact address is the one the program was built with, from its build directory.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import process from 'node:process';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const here = path.dirname(fileURLToPath(import.meta.url));
const serve = path.dirname(here);
const chromiumPath = '/usr/bin/chromium';
const patience = 60_000;

const { values: options } = parseArgs({
  options: {
    program: { type: 'string' },
    screenshot: { type: 'string' },
  },
});

function fail(message) {
  throw new Error(message);
}

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function listening(port) {
  const entry = `0100007F:${port.toString(16).toUpperCase().padStart(4, '0')} 00000000:0000 0A`;
  return fs.readFileSync('/proc/net/tcp', 'utf8').includes(entry);
}

async function waitUntil(condition, what, ms = patience) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > end) fail(`gave up waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Processes whose command line, environment or working directory names `root`.
function processesUnder(root) {
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      const cmdline = fs.readFileSync(`/proc/${entry}/cmdline`, 'latin1');
      const environ = fs.readFileSync(`/proc/${entry}/environ`, 'latin1');
      let cwd = '';
      try {
        cwd = fs.readlinkSync(`/proc/${entry}/cwd`);
      } catch {}
      if (cmdline.includes(root) || environ.includes(root) || cwd.startsWith(root + '/')) {
        found.push(Number(entry));
      }
    } catch {}
  }
  return found;
}

function artistFile(name, shortcut) {
  const dots = `[${'.'.repeat(35)}]`;
  const notes = `[${'.'.repeat(36)}]`;
  const lines = [`[${name}]`, dots, `[${shortcut}]`, dots, dots, dots, dots,
    `[${'.'.repeat(21)}]`, '[...]', '[.]', '[.]', '[.]', '[.]', '[.]',
    notes, notes, notes, notes, notes];
  return lines.map((l) => l + '\r\n').join('');
}

// The rows the terminal on the page shows now, as text.
async function screenRows(page) {
  return page.evaluate(() => {
    const term = window.wetty_term;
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

async function shows(page, test, what) {
  let last = [];
  try {
    return await waitUntil(async () => {
      last = await screenRows(page);
      return test(last) && last;
    }, what);
  } catch (e) {
    fail(`${e.message}; the page showed:\n${last.join('\n')}`);
  }
}

async function main() {
  if (!options.program) fail('needs --program');
  const cache = fs.readFileSync(path.join(path.dirname(path.resolve(options.program)),
    'CMakeCache.txt'), 'latin1');
  const contact = /^APPLY_CONTACT_ADDRESS:[A-Z]*=(.*)$/m.exec(cache)?.[1];
  if (contact === undefined) fail('no APPLY_CONTACT_ADDRESS beside the program');
  if (!fs.existsSync(chromiumPath)) {
    fail(`${chromiumPath} is missing (Debian: apt-get install chromium; ./test.sh installs it)`);
  }
  let chromium;
  try {
    ({ chromium } = createRequire(path.join(serve, 'web', 'package.json'))('playwright-core'));
  } catch (e) {
    fail(`playwright-core is missing (serve/ensure-web installs it): ${e.message}`);
  }

  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'apply-browser-test-'));
  const spool = path.join(root, 'spool');
  const webPort = await freePort();
  let sshPort = await freePort();
  while (sshPort === webPort) sshPort = await freePort();
  const log = fs.openSync(path.join(root, 'try-web.log'), 'w');
  const trial = spawn(path.join(serve, 'try-web'),
    ['--port', String(webPort), '--ssh-port', String(sshPort), '--spool', spool,
      '--program', options.program],
    { detached: true, stdio: ['ignore', log, log], env: { ...process.env, TMPDIR: root } });
  let trialEnded = false;
  trial.on('exit', () => { trialEnded = true; });
  // Stopped from outside: try-web stops what it started, and Playwright ends Chromium on exit.
  for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
    process.on(signal, () => {
      if (!trialEnded) process.kill(-trial.pid, 'SIGTERM');
      process.exit(1);
    });
  }
  let context;
  const requests = [];

  try {
    await waitUntil(() => listening(webPort) || trialEnded, 'try-web to listen', 180_000);
    if (trialEnded) fail('try-web ended early');

    const profile = path.join(root, 'profile');
    context = await chromium.launchPersistentContext(profile, {
      executablePath: chromiumPath,
      headless: true,
      chromiumSandbox: process.getuid() !== 0,
      args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync'],
      viewport: { width: 720, height: 460 },
    });
    const page = context.pages()[0] ?? await context.newPage();
    // The page may ask this machine only; anything else is refused and counted.
    await page.route('**/*', (route) => {
      const url = new URL(route.request().url());
      if (url.hostname === '127.0.0.1') return route.continue();
      requests.push(url.href);
      return route.abort();
    });
    await page.goto(`http://127.0.0.1:${webPort}/`);

    const menuRow = (rows) => rows.findIndex((r) => /artist +code +site +quit/.test(r));
    await shows(page, (rows) => menuRow(rows) >= 0 && rows.length >= 25, 'the menu');
    await page.waitForTimeout(300); // the last frame painted, for the picture
    const picture = options.screenshot ?? path.join(root, 'menu.png');
    await page.screenshot({ path: picture });
    const png = fs.readFileSync(picture);
    if (png.length < 2000 || png.subarray(1, 4).toString() !== 'PNG') {
      fail(`the screenshot ${picture} is no picture`);
    }

    await page.locator('#terminal').click();
    await page.keyboard.press('Enter');
    await shows(page, (rows) => rows.some((r) => r.includes('real name [')), 'the artist form');
    const name = 'Web Applicant';
    const shortcut = 'wb';
    await page.keyboard.press('Enter');
    await page.keyboard.type(name);
    await page.keyboard.press('Enter');
    await shows(page, (rows) => rows.some((r) => r.includes(`[${name}]`)), 'the real name');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await page.keyboard.type(shortcut);
    await page.keyboard.press('Enter');
    await shows(page, (rows) => rows.some((r) => r.includes('!finished!')), 'the finished item');
    for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Enter');
    const rows = await shows(page, (r) => r.some((l) => l.includes('received as')),
      "the door's closing line");
    const line = rows.find((l) => l.includes('received as'));
    const kept = /received as (\S+);/.exec(line)?.[1];
    if (!kept || !kept.endsWith(`-${shortcut}-art.app`)) fail(`the door said: ${line}`);
    if (!rows.some((l) => l.includes(`send the file ${shortcut}-art.app to ${contact}`))) {
      fail(`no closing notice:\n${rows.join('\n')}`);
    }
    const file = path.join(spool, 'received', kept);
    await waitUntil(() => fs.existsSync(file), `${file}`);
    const got = fs.readFileSync(file, 'latin1');
    if (got !== artistFile(name, shortcut)) fail(`${kept} holds ${JSON.stringify(got)}`);
    if (requests.length > 0) fail(`the page asked beyond this machine: ${requests.join(' ')}`);
  } finally {
    if (context) await context.close();
    if (!trialEnded) process.kill(-trial.pid, 'SIGTERM');
    await waitUntil(() => trialEnded, 'try-web to stop', 30_000).catch(() => {});
    const left = await waitUntil(() => processesUnder(root).length === 0, 'all to end', 10_000)
      .then(() => [], () => processesUnder(root));
    for (const pid of left) {
      try { process.kill(pid, 'SIGKILL'); } catch {}
    }
    const logText = fs.readFileSync(path.join(root, 'try-web.log'), 'utf8');
    fs.rmSync(root, { recursive: true, force: true });
    if (left.length > 0) fail(`left running: ${left.join(' ')}\n${logText}`);
  }
}

try {
  await main();
  console.log('passed: browser');
} catch (e) {
  console.error(`FAILED: ${e.message}`);
  process.exit(1);
}
