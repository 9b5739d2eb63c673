// What the tests of the web page share: Debian's Chromium through playwright-core, the page
// opened as an applicant opens it, keys pressed by the names that apply-shot takes, and the
// canvas read back as RGB.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

import { decodePng } from './png.mjs';

const require = createRequire(import.meta.url);
export const chromiumPath = '/usr/bin/chromium';
// How long the page gets to come to a state before the test gives up on it.
export const patience = 30_000;

export function fail(message) {
  throw new Error(message);
}

export async function launch() {
  let playwright;
  try {
    playwright = require('playwright-core');
  } catch {
    fail('playwright-core is missing: run ./test.sh, or npm ci in tests/web');
  }
  if (!fs.existsSync(chromiumPath)) fail(`${chromiumPath} is missing: apt-get install chromium, or run ./test.sh`);
  return playwright.chromium.launch({
    executablePath: chromiumPath,
    args: ['--no-sandbox', '--force-color-profile=srgb'],
  });
}

// A page on the file, every request it makes recorded.
export async function open(browser, file, contextOptions = {}, initScript = null) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 720 }, acceptDownloads: true,
                                             ...contextOptions });
  const page = await context.newPage();
  const requests = [];
  const errors = [];
  page.on('request', (r) => requests.push(r.url()));
  page.on('pageerror', (e) => errors.push(e.message));
  if (initScript) await page.addInitScript(initScript);
  await page.goto(typeof file === 'string' && !file.includes('://') ? pathToFileURL(file).href : file);
  return { context, page, requests, errors };
}

// Until the program waits for a key with none left to take.
export async function idle(page) {
  await page.waitForFunction(() => document.getElementById('screen').dataset.idle === '1', null,
                             { timeout: patience });
}

export async function ended(page) {
  await page.waitForFunction(() => document.body.dataset.exitCode !== undefined, null, { timeout: patience });
  return Number(await page.evaluate(() => document.body.dataset.exitCode));
}

const kKeys = { Up: 'ArrowUp', Down: 'ArrowDown', Left: 'ArrowLeft', Right: 'ArrowRight', Enter: 'Enter',
                Esc: 'Escape', Backspace: 'Backspace', Break: 'Control+c',
                'Ctrl+S': 'Control+s', 'Ctrl+A': 'Control+a', 'Ctrl+D': 'Control+d', 'Ctrl+F': 'Control+f' };

// The keys as web_expect takes them: the control keys as the characters a terminal sends.
export function scriptedKeys(keys) {
  const control = { 'Ctrl+S': '\x13', 'Ctrl+A': '\x01', 'Ctrl+D': '\x04', 'Ctrl+F': '\x06' };
  return keys.map((key) => control[key] ?? key);
}

// Presses the keys one after another, each once the program waits for it.
export async function press(page, keys) {
  for (const key of keys) {
    if (Object.hasOwn(kKeys, key)) {
      await page.keyboard.press(kKeys[key]);
    } else {
      await page.keyboard.type(key);
    }
    if (key !== 'Break') await idle(page);
  }
}

// The canvas as RGB, in its cursor's on phase when it has a cursor.
export async function canvasRgb(page) {
  const base64 = await page.evaluate(() => new Promise((resolve) => {
    const canvas = document.getElementById('screen');
    const read = () => {
      if (canvas.dataset.cursor === 'off') return false;
      const rgba = canvas.getContext('2d').getImageData(0, 0, 640, 400).data;
      const rgb = new Uint8Array(640 * 400 * 3);
      for (let i = 0, o = 0; i < rgba.length; i += 4) {
        rgb[o++] = rgba[i];
        rgb[o++] = rgba[i + 1];
        rgb[o++] = rgba[i + 2];
      }
      let text = '';
      for (let i = 0; i < rgb.length; i += 0x8000) text += String.fromCharCode(...rgb.subarray(i, i + 0x8000));
      resolve(btoa(text));
      return true;
    };
    if (!read()) {
      const again = () => { if (read()) canvas.removeEventListener('apply-paint', again); };
      canvas.addEventListener('apply-paint', again);
    }
  }));
  return Buffer.from(base64, 'base64');
}

// Where two pictures of 640 x 400 first differ, or null when they are the same.
export function firstDifference(actual, expected) {
  if (actual.length !== expected.length) return `sizes ${actual.length} and ${expected.length}`;
  for (let i = 0; i < actual.length; i += 3) {
    if (actual[i] !== expected[i] || actual[i + 1] !== expected[i + 1] || actual[i + 2] !== expected[i + 2]) {
      const p = i / 3;
      return `pixel (${p % 640}, ${Math.floor(p / 640)}): ` +
             `${[...actual.subarray(i, i + 3)]} instead of ${[...expected.subarray(i, i + 3)]}`;
    }
  }
  return null;
}

export function expectSamePicture(actual, expected, what) {
  const difference = firstDifference(actual, expected);
  if (difference) fail(`${what}: the canvas differs from the picture at ${difference}`);
}

function scratch() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'apply-web-test-'));
}

function run(command, args) {
  const result = spawnSync(command, args, { encoding: 'utf8' });
  if (result.error) fail(`${command}: ${result.error.message}`);
  if (result.status !== 0) fail(`${command} ${args.join(' ')} failed: ${result.stderr}`);
}

// apply-shot's picture (or every frame, animate) for the keys.
export function shot(command, keys, { animate = false } = {}) {
  const dir = scratch();
  try {
    const file = path.join(dir, 'shot.png');
    run(command, [...(animate ? ['--animate'] : []), file, ...keys]);
    return decodePng(fs.readFileSync(file));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// What the program leaves on the scripted host for the keys: screen, exit code, files, and the
// settings it was built with.
export function expected(command, keys) {
  const dir = scratch();
  try {
    run(command, [dir, ...keys]);
    const files = {};
    for (const name of fs.readdirSync(path.join(dir, 'files'))) {
      files[name] = fs.readFileSync(path.join(dir, 'files', name));
    }
    return {
      screen: decodePng(fs.readFileSync(path.join(dir, 'screen.png')))[0].rgb,
      exitCode: Number(fs.readFileSync(path.join(dir, 'exit_code'), 'utf8')),
      address: fs.readFileSync(path.join(dir, 'address'), 'utf8'),
      banner: fs.readFileSync(path.join(dir, 'banner'), 'utf8'),
      files,
    };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}
