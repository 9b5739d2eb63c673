// The web page end to end: try-web on a free loopback port, Debian's Chromium in headless mode
// driven by playwright-core, applicants filling in the artist form with the keyboard, and the
// applications found in the spool.
//
//   node browser_test.mjs CASE --program PATH [--screenshot FILE.png]
//
//   sizes     the menu, not the notice, at three window sizes with each monospace font
//   finish    a whole form; the closing lines readable 2 s after the end; only the page's own
//             files asked for; --screenshot keeps a picture of the menu
//   hostile   bad messages each close their own connection while a page finishes a form
//   crowd     20 pages at once all reach the form
//   accounts  no header and no query chooses an account
//
// The contact address is the one the program was built with, from its build directory.
import fs from 'node:fs';
import path from 'node:path';
import process from 'node:process';
import { parseArgs } from 'node:util';

import {
  artistFile, atMenu, builtContact, check, commandLines, decodePng, enlargeNotice, fail,
  fillArtistForm, freePort, inArtistForm, launchChromium, menuRow, monospaceFonts, openPage,
  commandLine, openFiles, parentOf, programsIn, receivedNotice, screenRows, shows, sleep, Trial, userOf, Visitor, waitUntil,
} from './weblib.mjs';

const { values: options, positionals } = parseArgs({
  allowPositionals: true,
  options: {
    program: { type: 'string' },
    screenshot: { type: 'string' },
  },
});

// The window sizes the page must fit: a laptop's, a small window, a phone held upright.
const windows = [
  { width: 1280, height: 720 },
  { width: 800, height: 500 },
  { width: 390, height: 844, isMobile: true, hasTouch: true, deviceScaleFactor: 2 },
];

// The page's own files and its terminal's websocket: all it may ask for.
const pageFiles = ['/', '/xterm.css', '/page.css', '/page.mjs', '/xterm.mjs', '/terminal'];

// try-web on a free port for `body(trial, url)`, stopped afterwards with all it started.
async function withTryWeb(name, body) {
  const trial = new Trial(name);
  await trial.run(async () => {
    const port = await freePort();
    trial.startTryWeb(port, options.program);
    await trial.listening(port);
    await body(trial, `http://127.0.0.1:${port}/`, port);
  });
}

async function withChromium(trial, font, body) {
  const browser = await launchChromium(trial.root, font);
  try {
    await body(browser);
  } finally {
    await browser.close();
  }
}

// Where the terminal is on the page, and how large the window is.
async function geometry(page) {
  return page.evaluate(() => {
    const box = (element) => {
      const r = element.getBoundingClientRect();
      return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width,
        height: r.height };
    };
    const status = document.getElementById('status');
    return {
      cols: window.applyTerminal.cols,
      rows: window.applyTerminal.rows,
      fontSize: window.applyTerminal.options.fontSize,
      screen: box(document.querySelector('#terminal .xterm-screen')),
      status: status.hidden ? null : box(status),
      statusText: status.hidden ? '' : status.textContent,
      width: document.documentElement.clientWidth,
      height: document.documentElement.clientHeight,
    };
  });
}

function inside(box, g) {
  return box.left >= 0 && box.top >= 0 && box.right <= g.width + 0.01 &&
    box.bottom <= g.height + 0.01;
}

// The font families Chromium drew the text of terminal row `row` with, by glyph count.
async function fontsOfRow(page, row) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('DOM.enable');
  await cdp.send('CSS.enable');
  const { root } = await cdp.send('DOM.getDocument', { depth: -1 });
  const { nodeIds } = await cdp.send('DOM.querySelectorAll', {
    nodeId: root.nodeId,
    selector: `#terminal .xterm-rows > div:nth-child(${row + 1}), ` +
      `#terminal .xterm-rows > div:nth-child(${row + 1}) span`,
  });
  const glyphs = new Map();
  for (const nodeId of nodeIds) {
    const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
    for (const f of fonts) glyphs.set(f.familyName, (glyphs.get(f.familyName) ?? 0) + f.glyphCount);
  }
  await cdp.detach();
  return glyphs;
}

async function sizes() {
  await withTryWeb('web-sizes', async (trial, url) => {
    for (const font of monospaceFonts) {
      await withChromium(trial, font, async (browser) => {
        for (const window of windows) {
          const { width, height, ...device } = window;
          const what = `${width}x${height} with ${font}`;
          const page = await openPage(browser, url, { viewport: { width, height }, ...device });
          const rows = await shows(page, atMenu, `the menu at ${what}`);
          check(!enlargeNotice(rows), `the notice at ${what}:\n${rows.join('\n')}`);
          const g = await geometry(page);
          check(g.cols === 80 && g.rows === 25, `a terminal of ${g.cols}x${g.rows} at ${what}`);
          check(g.width === width && g.height === height,
            `the page is ${g.width}x${g.height} in a window of ${what}`);
          check(inside(g.screen, g), `the terminal ${JSON.stringify(g.screen)} is not inside ` +
            `the window at ${what}`);
          // Fitted, not merely small: the terminal takes the window's width or its height.
          check(g.screen.width >= 0.9 * width || g.screen.height >= 0.9 * height,
            `the terminal ${JSON.stringify(g.screen)} leaves the window ${what} mostly empty`);
          const glyphs = await fontsOfRow(page, menuRow(rows));
          const [mostUsed] = [...glyphs.entries()].sort((a, b) => b[1] - a[1]);
          check(mostUsed?.[0] === font, `the menu is drawn in ${JSON.stringify([...glyphs])}, ` +
            `not ${font}, at ${what}`);
          check(page.errors.length === 0, `the page failed: ${page.errors.join('; ')}`);
          await page.context().close();
        }
        // A window made smaller, then larger again: the terminal follows it.
        const page = await openPage(browser, url, { viewport: { width: 1280, height: 720 } });
        await shows(page, atMenu, `the menu before resizing with ${font}`);
        for (const [width, height] of [[640, 300], [390, 844], [1280, 720]]) {
          await page.setViewportSize({ width, height });
          let g;
          await waitUntil(async () => {
            g = await geometry(page);
            return g.width === width && inside(g.screen, g) &&
              (g.screen.width >= 0.9 * width || g.screen.height >= 0.9 * height);
          }, `the terminal to fit the window resized to ${width}x${height} with ${font}`,
          10_000).catch((e) => fail(`${e.message}: ${JSON.stringify(g)}`));
        }
        await page.context().close();
      });
    }
  });
}

// How many pixels of the band from y0 to y1 (device pixels) differ from the black background.
function litPixels(picture, box, y0, y1) {
  let lit = 0;
  for (let y = Math.ceil(y0); y < Math.floor(y1); y++) {
    for (let x = Math.ceil(box.left); x < Math.floor(box.right); x++) {
      if (Math.max(...picture.pixel(x, y)) > 48) lit++;
    }
  }
  return lit;
}

async function finish() {
  const contact = builtContact(options.program);
  await withTryWeb('web-finish', async (trial, url) => {
    await withChromium(trial, undefined, async (browser) => {
      const page = await openPage(browser, url, { viewport: { width: 720, height: 460 } });
      await shows(page, atMenu, 'the menu');
      if (options.screenshot) {
        await sleep(3000); // the title's fade and pause over, the menu in its colours
        await page.screenshot({ path: options.screenshot });
      }
      await page.locator('#terminal').click();
      const name = 'Web Applicant';
      const shortcut = 'wb';
      const rows = await fillArtistForm(page, name, shortcut);
      // One closing notice, the door's words: the reference and the address, no file's name.
      const line = rows.find((l) => l.includes(receivedNotice));
      const reference = new RegExp(`${receivedNotice}([0-9a-f]{8})\\.`).exec(line)?.[1];
      check(reference, `the closing notice said: ${line}`);
      const notice = `Please send samples of your work to ${contact}.`;
      check(rows.some((l) => l.includes(notice)) && !rows.some((l) => l.includes('send the file')),
        `not the door's closing notice:\n${rows.join('\n')}`);
      const received = path.join(trial.spool, 'received');
      const kept = await waitUntil(() => (fs.existsSync(received) ? fs.readdirSync(received) : [])
        .find((n) => n.endsWith(`-${reference}-${shortcut}-art.app`)), 'the received file');
      const file = path.join(received, kept);
      const got = fs.readFileSync(file, 'latin1');
      check(got === artistFile(name, shortcut), `${kept} holds ${JSON.stringify(got)}`);

      // The session over: its closing lines stay where they are, nothing over them.
      await waitUntil(async () => (await geometry(page)).status, 'the status line');
      await sleep(2000);
      const picture = decodePng(await page.screenshot());
      const g = await geometry(page);
      check(g.statusText.includes('The session has ended.'), `the page says: ${g.statusText}`);
      check(inside(g.screen, g) && inside(g.status, g), `off the window: ${JSON.stringify(g)}`);
      check(g.status.top >= g.screen.bottom - 0.5, `the status line covers the terminal: ` +
        JSON.stringify(g));
      const end = await screenRows(page);
      const closing = end.map((l, i) => [l, i]).filter(([l]) => l.includes(receivedNotice) ||
        l.includes(notice));
      check(closing.length === 2, `the closing lines are not both on the screen:\n${end.join('\n')}`);
      const blank = end.findIndex((l) => l.trim() === '');
      check(blank >= 0, `no empty row to compare with:\n${end.join('\n')}`);
      const rowHeight = g.screen.height / 25;
      const band = (i) => [g.screen.top + i * rowHeight, g.screen.top + (i + 1) * rowHeight];
      check(litPixels(picture, g.screen, ...band(blank)) === 0,
        `the empty row ${blank} is not dark in the picture`);
      for (const [text, i] of closing) {
        const lit = litPixels(picture, g.screen, ...band(i));
        check(lit > 100, `row ${i} ("${text}") is not readable in the picture (${lit} pixels)`);
        const [top, bottom] = band(i);
        const onTop = await page.evaluate(([x, y]) =>
          document.elementFromPoint(x, y)?.closest('#terminal') !== null,
        [g.screen.left + g.screen.width / 2, (top + bottom) / 2]);
        check(onTop, `something covers row ${i} ("${text}")`);
      }

      // A new session from the button below.
      await page.locator('#again').click();
      await shows(page, atMenu, 'the menu of a new session');
      check(page.beyond.length === 0, `the page asked beyond this machine: ${page.beyond}`);
      const asked = [...new Set(page.asked.map((u) => new URL(u).pathname))].sort();
      check(JSON.stringify(asked) === JSON.stringify([...pageFiles].sort()),
        `the page asked for ${asked.join(' ')}`);
      check(page.errors.length === 0, `the page failed: ${page.errors.join('; ')}`);
    });
  });
}

const artistDots = `[${'.'.repeat(35)}]`;

// Messages a hostile visitor may send, each with the close codes that may answer it.
const hostileMessages = [
  ['resize to 0 columns', JSON.stringify({ type: 'resize', cols: 0, rows: 25 }), [1008]],
  ['resize to -80 columns', JSON.stringify({ type: 'resize', cols: -80, rows: 25 }), [1008]],
  ['resize to -1 rows', JSON.stringify({ type: 'resize', cols: 80, rows: -1 }), [1008]],
  ['resize by text', JSON.stringify({ type: 'resize', cols: '80', rows: '25' }), [1008]],
  ['resize by a word', JSON.stringify({ type: 'resize', cols: 'wide', rows: 25 }), [1008]],
  ['resize to a fraction', '{"type":"resize","cols":80.5,"rows":25}', [1008]],
  ['resize to null', JSON.stringify({ type: 'resize', cols: null, rows: null }), [1008]],
  ['resize without rows', JSON.stringify({ type: 'resize', cols: 80 }), [1008]],
  ['resize to a million', JSON.stringify({ type: 'resize', cols: 1e6, rows: 1e6 }), [1008]],
  ['resize to 1e400', '{"type":"resize","cols":1e400,"rows":25}', [1008]],
  ['null', 'null', [1008]],
  ['a number', '42', [1008]],
  ['a list', '[{"type":"input","data":"x"}]', [1008]],
  ['not JSON', '{type: input}', [1008]],
  ['input of a number', JSON.stringify({ type: 'input', data: 42 }), [1008]],
  ['input of null', JSON.stringify({ type: 'input', data: null }), [1008]],
  ['input of a list', JSON.stringify({ type: 'input', data: ['\r'] }), [1008]],
  ['input of an object', JSON.stringify({ type: 'input', data: { toString: 'x' } }), [1008]],
  ['input without data', JSON.stringify({ type: 'input' }), [1008]],
  ['input with an account', JSON.stringify({ type: 'input', data: 'x', user: 'root' }), [1008]],
  ['input too long', JSON.stringify({ type: 'input', data: 'x'.repeat(5000) }), [1008]],
  ['an unknown type', JSON.stringify({ type: 'exec', data: 'id' }), [1008]],
  ['no type', JSON.stringify({ data: '\r' }), [1008]],
  ['a prototype', '{"type":"input","data":"x","__proto__":{"data":1}}', [1008]],
  ['oversized', JSON.stringify({ type: 'input', data: 'x'.repeat(40_000) }), [1009]],
  ['a binary frame', Buffer.from('{"type":"input","data":"x"}'), [1008], true],
  ['text that is not UTF-8', Buffer.from([0x7b, 0xff, 0xfe, 0x7d]), [1007]],
];

async function hostile() {
  await withTryWeb('web-hostile', async (trial, url, port) => {
    await withChromium(trial, undefined, async (browser) => {
      const page = await openPage(browser, url, { viewport: { width: 800, height: 500 } });
      await shows(page, atMenu, 'the menu');
      await page.locator('#terminal').click();
      const name = 'Steady Applicant';
      const shortcut = 'sa';
      const attack = async () => {
        for (const [what, message, codes, binary] of hostileMessages) {
          const visitor = new Visitor(port);
          check(await visitor.opened === true, `${what}: the connection was not opened`);
          await visitor.waitFor('\x1b[', `${what}: the first frame`);
          visitor.sendRaw(message, binary === true);
          const { code } = await visitor.waitClosed(`${what}: the connection to close`);
          check(codes.includes(code), `${what}: closed with ${code}, not ${codes}`);
        }
        // A flood of input, each message well formed: it too ends its own connection.
        const flood = new Visitor(port);
        check(await flood.opened === true, 'the flood was not opened');
        for (let i = 0; i < 40 && !flood.closed; i++) flood.send({ type: 'input', data: 'y'.repeat(4000) });
        const { code, reason } = await flood.waitClosed('the flood to be cut off');
        check(code === 1008 && reason === 'too much input', `the flood ended with ${code} ${reason}`);
        // Well formed messages keep their connection and do what they say.
        const good = new Visitor(port);
        check(await good.opened === true, 'the good visitor was not let in');
        await good.waitFor('\x1b[', 'the good visitor\'s first frame');
        good.send({ type: 'resize', cols: 60, rows: 20 });
        await good.waitFor('enlarge the terminal', 'the notice after a resize to 60x20');
        const before = good.output.length;
        good.send({ type: 'resize', cols: 80, rows: 25 });
        await waitUntil(() => good.output.subarray(before).includes('artist'),
          'the redraw after a resize to 80x25');
        good.send({ type: 'input', data: '\r' });
        await good.waitFor(artistDots, 'the artist form after Enter');
        check(!good.closed && good.binary, `the good visitor: ${JSON.stringify(good.closed)}`);
        good.close();
        await good.waitClosed();
      };
      await fillArtistForm(page, name, shortcut, attack);
      const file = (await waitUntil(() => fs.readdirSync(path.join(trial.spool, 'received'))
        .filter((f) => f.endsWith(`-${shortcut}-art.app`))[0], 'the steady application'));
      const got = fs.readFileSync(path.join(trial.spool, 'received', file), 'latin1');
      check(got === artistFile(name, shortcut), `${file} holds ${JSON.stringify(got)}`);
      check(!trial.ended, `the bridge ended:\n${trial.log()}`);
      // Each hostile session ended as a dropped one: nothing of theirs received, nothing left.
      await waitUntil(() => programsIn(trial.spool).length === 0, 'every program to end');
      const received = fs.readdirSync(path.join(trial.spool, 'received'));
      check(received.length === 1, `received: ${received.join(' ')}`);
    });
  });
}

async function crowd() {
  const count = 20;
  await withTryWeb('web-crowd', async (trial, url) => {
    await withChromium(trial, undefined, async (browser) => {
      const pages = await Promise.all(Array.from({ length: count }, async () => {
        const page = await openPage(browser, url, { viewport: { width: 800, height: 500 } });
        await shows(page, atMenu, 'the menu', 120_000);
        await page.locator('#terminal').click();
        await page.keyboard.press('Enter');
        await shows(page, inArtistForm, 'the artist form', 120_000);
        return page;
      }));
      const programs = programsIn(trial.spool);
      check(programs.length === count, `${programs.length} programs for ${count} pages in the form`);
      // Each session has its own terminal and no other: no terminal's other end, one pts.
      for (const pid of programs) {
        for (const process of [pid, parentOf(pid)]) {
          const open = openFiles(process);
          const terminals = new Set(open.filter((f) => f.startsWith('/dev/pts/')));
          check(terminals.size === 1 && !open.includes('/dev/ptmx'),
            `process ${process} (${commandLine(process)}) has open ${open.join(' ')}`);
        }
      }
      for (const page of pages) {
        const g = await geometry(page);
        check(g.status === null, `a page's session ended: ${g.statusText}`);
      }
    });
  });
}

const secret = `s3cret-${process.pid}`;
// Headers that other web terminals take for an account, a password or a login.
const accountHeaders = {
  'Remote-User': 'root',
  'X-Remote-User': 'root',
  'X-Forwarded-User': 'root',
  'X-Ssh-User': 'root',
  Authorization: `Basic ${Buffer.from(`root:${secret}`).toString('base64')}`,
};
const accountQuery = `?user=root&username=root&pass=${secret}&password=${secret}&ssh=root&command=id`;

// What the sessions run: the program, as this test's user, its parent the door, whose parent is
// the bridge; no ssh, no login between them; and the password on no command line.
function checkSessionProcesses(trial) {
  const programs = programsIn(trial.spool);
  check(programs.length > 0, 'no program runs');
  for (const pid of programs) {
    check(userOf(pid) === process.getuid(), `the program ${pid} runs as user ${userOf(pid)}`);
    const exe = fs.readlinkSync(`/proc/${pid}/exe`);
    check(exe === path.resolve(options.program), `a session runs ${exe}`);
    // The door, and the subshell it starts the program from.
    let above = parentOf(pid);
    check(commandLine(above).endsWith('/serve/apply-door'), `the program's parent runs ` +
      `${commandLine(above)}`);
    while (commandLine(above).endsWith('/serve/apply-door')) above = parentOf(above);
    check(commandLine(above).includes('/serve/web/bridge.mjs'), `the door's parent runs ` +
      `${commandLine(above)}`);
  }
  check(!commandLines().some((l) => l.includes(secret)), 'the password is on a command line');
}

async function accounts() {
  await withTryWeb('web-accounts', async (trial, url, port) => {
    await withChromium(trial, undefined, async (browser) => {
      const page = await openPage(browser, `${url}${accountQuery}`, {
        viewport: { width: 800, height: 500 },
        extraHTTPHeaders: accountHeaders,
      });
      const rows = await shows(page, atMenu, 'the menu, whatever the request asked for');
      check(!rows.some((r) => /password|login/i.test(r)), `the page asks:\n${rows.join('\n')}`);
      checkSessionProcesses(trial);
      await page.context().close();
    });
    // The terminal's websocket asked for accounts with a WeTTY's paths, headers and queries.
    for (const [what, visitorOptions] of [
      ['headers', { headers: accountHeaders }],
      ['a query', { query: accountQuery }],
      ['a referer', { headers: { Referer: `http://127.0.0.1:${port}/ssh/root` } }],
    ]) {
      const visitor = new Visitor(port, visitorOptions);
      check(await visitor.opened === true, `${what}: not let in`);
      await visitor.waitFor('\x1b[?1049h', `${what}: the program's first frame`);
      check(!/password|login/i.test(visitor.text()), `${what}: asked for a password`);
      checkSessionProcesses(trial);
      visitor.close();
      await visitor.waitClosed();
    }
    for (const where of ['/ssh/root', '/wetty/ssh/root', '/login']) {
      const response = await fetch(`http://127.0.0.1:${port}${where}`);
      check(response.status === 404, `${where} answered ${response.status}`);
    }
  });
}

const cases = { sizes, finish, hostile, crowd, accounts };

try {
  if (!options.program) fail('needs --program');
  const run = cases[positionals[0]];
  if (!run) fail(`needs one of: ${Object.keys(cases).join(' ')}`);
  await run();
  console.log(`passed: web ${positionals[0]}`);
} catch (e) {
  console.error(`FAILED: ${e.message}`);
  process.exit(1);
}
