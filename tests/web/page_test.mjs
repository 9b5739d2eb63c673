// The web page (build's web-page/apply.html) in Debian's Chromium, opened from file:// as an
// applicant opens it from disk, and held against what the program does on the scripted host:
// apply-shot's pictures and web_expect's screens and files for the same keys.
//
//   node page_test.mjs --case NAME --page apply.html --shot apply-shot --expect web_expect
import fs from 'node:fs';
import http from 'node:http';
import { parseArgs } from 'node:util';

import {
  canvasRgb, ended, expectSamePicture, expected, fail, idle, launch, open, patience, press,
  scriptedKeys, shot,
} from './pagelib.mjs';

const { values: options } = parseArgs({
  options: {
    case: { type: 'string' },
    page: { type: 'string' },
    shot: { type: 'string' },
    expect: { type: 'string' },
  },
});

function check(condition, message) {
  if (!condition) fail(message);
}

// A whole artist application: a name in code page 437 beyond ASCII, the shortcut "ab", a skill
// with its note lines, then "finished".
const kArtistForm = [
  'Enter', 'Enter', 'Ann Exämple', 'Enter', 'Down', 'Down', 'Enter', 'ab', 'Enter',
  'Down', 'Down', 'Down', 'Down', 'Down', 'Down', 'Down', 'Enter', 'x', 'Enter',
  'Down', 'Down', 'Down', 'Down', 'Enter', 'yes', 'Enter',
  'Down', 'Down', 'Down', 'Enter', 'pixels, mostly', 'Enter', 'Up', 'Up', 'Enter',
];

// Two hashes of a picture's RGB bytes, computed the same way in the page and here.
const hashSource = `(rgb) => {
  let a = 0x811c9dc5, b = 5381;
  for (let i = 0; i < rgb.length; ++i) {
    a = Math.imul(a ^ rgb[i], 0x01000193) >>> 0;
    b = (Math.imul(b, 33) ^ rgb[i]) >>> 0;
  }
  return a.toString(16) + '-' + b.toString(16);
}`;
const hash = eval(hashSource);

// Records every frame the page shows, drawn anew or as it stands: when it was shown (a key wait or
// a delay) and its hash.
const kRecorder = `(() => {
  const hash = ${hashSource};
  window.appliedFrames = [];
  window.addEventListener('apply-frame', (e) => {
    const last = window.appliedFrames.at(-1);
    if (!e.detail.changed && last) {
      window.appliedFrames.push({ wait: e.detail.wait, hash: last.hash });
      return;
    }
    const rgba = e.target.getContext('2d').getImageData(0, 0, 640, 400).data;
    const rgb = new Uint8Array(640 * 400 * 3);
    for (let i = 0, o = 0; i < rgba.length; i += 4) {
      rgb[o++] = rgba[i]; rgb[o++] = rgba[i + 1]; rgb[o++] = rgba[i + 2];
    }
    // A few pictures are kept whole, to be compared pixel for pixel.
    const drawn = window.appliedFrames.filter((f) => f.drawn).length;
    const keep = [5, 40, 70, 100, 150].includes(drawn);
    window.appliedFrames.push({ wait: e.detail.wait, hash: hash(rgb), drawn: true,
                                ...(keep ? { rgb: btoaBytes(rgb) } : {}) });
  });
  function btoaBytes(rgb) {
    let text = '';
    for (let i = 0; i < rgb.length; i += 0x8000) text += String.fromCharCode(...rgb.subarray(i, i + 0x8000));
    return btoa(text);
  }
})();`;

async function withPage(browser, contextOptions, initScript, body) {
  const opened = await open(browser, options.page, contextOptions, initScript);
  try {
    await body(opened);
    check(opened.errors.length === 0, `the page reported errors: ${opened.errors.join('; ')}`);
  } finally {
    await opened.context.close();
  }
}

async function withPageResult(browser, body) {
  let result;
  await withPage(browser, {}, null, async ({ page }) => {
    await idle(page);
    result = await body(page);
  });
  return result;
}

const cases = {
  // From file:// the page shows the menu, pixel for pixel apply-shot's, and asks for nothing.
  async menu(browser) {
    await withPage(browser, {}, null, async ({ page, requests }) => {
      await idle(page);
      expectSamePicture(await canvasRgb(page), shot(options.shot, [])[0].rgb, 'the menu');
      const title = await page.title();
      const banner = expected(options.expect, []).banner;
      check(title === banner, `the page's title is "${title}", not the banner "${banner}"`);
      check(requests.length === 1 && requests[0].startsWith('file://'), `requests: ${requests.join(', ')}`);
    });
  },

  // Each form after some answers.
  async forms(browser) {
    const table = [
      { form: 'artist', keys: ['Enter', 'Enter', 'Ann Example', 'Enter', 'Down', 'Down', 'Enter', 'ab'] },
      { form: 'coder', keys: ['Right', 'Enter', 'Down', 'Enter', 'coda', 'Enter', 'Down', 'Enter', 'c'] },
      { form: 'site', keys: ['Right', 'Right', 'Enter', 'Enter', 'The Boardx', 'Backspace', 'Enter',
                             'Down', 'Down', 'Down', 'Enter', 'ef'] },
      { form: 'artist, left with Esc', keys: ['Enter', 'Enter', 'Ann', 'Esc', 'Down'] },
    ];
    for (const { form, keys } of table) {
      await withPage(browser, {}, null, async ({ page }) => {
        await idle(page);
        await press(page, keys);
        expectSamePicture(await canvasRgb(page), shot(options.shot, keys)[0].rgb, `the ${form} form`);
      });
    }
  },

  // The line editor's control keys, taken from the browser's own shortcuts, and a paste, typed
  // in as a terminal's bracketed paste: each as the program takes them on the terminal host.
  async keys(browser) {
    // Each as a Latin layout gives it, and Ctrl+S on a Cyrillic one (the key's place decides).
    const shortcuts = await withPageResult(browser, async (page) => page.evaluate(() => [
      ['s', 'KeyS'], ['a', 'KeyA'], ['d', 'KeyD'], ['f', 'KeyF'], ['ы', 'KeyS'], ['c', 'KeyC'],
    ].map(([key, code]) => window.dispatchEvent(
      new KeyboardEvent('keydown', { key, code, ctrlKey: true, cancelable: true })))));
    check(shortcuts.every((kept) => kept === false), `Ctrl+S/A/D/F/C left to the browser: ${shortcuts}`);
    const table = [
      { what: 'the control keys',
        keys: ['Enter', 'Enter', 'Ann Example', 'Enter', 'Down', 'Enter', 'Ctrl+F', 'Ctrl+S', 'Ctrl+S', 'Ctrl+D',
               'Enter', 'Down', 'Enter', 'xy', 'Ctrl+A', 'a', 'Ctrl+D'] },
      { what: 'a paste', keys: ['Enter', 'Enter'], paste: 'Zoë\r\nExample\n', after: ['Zoë', 'Enter', 'Example', 'Enter'] },
    ];
    for (const { what, keys, paste, after } of table) {
      await withPage(browser, {}, null, async ({ page }) => {
        await idle(page);
        await press(page, keys);
        if (paste !== undefined) {
          await page.evaluate((text) => {
            const data = new DataTransfer();
            data.setData('text/plain', text);
            document.getElementById('input').dispatchEvent(
              new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
          }, paste);
          await idle(page);
        }
        const want = expected(options.expect, scriptedKeys([...keys, ...(after ?? [])]));
        expectSamePicture(await canvasRgb(page), want.screen, what);
      });
    }
  },

  // Every screen from the start to the artist form (the title's fade in, the menu, the fade out
  // and the form's fade in) is one of apply-shot's frames, in the same order, none missing;
  // a few fade steps compared pixel for pixel.
  async fade(browser) {
    const keys = ['Enter'];
    const frames = shot(options.shot, keys, { animate: true });
    await withPage(browser, {}, kRecorder, async ({ page }) => {
      await idle(page);
      await press(page, keys);
      const recorded = await page.evaluate(() => window.appliedFrames);
      // A key wait whose key is there at once is shown for no time: apply-shot has no frame of it.
      const kept = recorded.filter((f, i) => f.wait !== 'key' || i === recorded.length - 1);
      const seen = [];
      for (const f of kept) if (!seen.length || seen.at(-1).hash !== f.hash) seen.push(f);
      const wanted = frames.map((f) => hash(f.rgb));
      const first = seen.findIndex((f, i) => f.hash !== wanted[i]);
      check(seen.length === wanted.length && first === -1,
            `the page drew ${seen.length} different screens, apply-shot ${wanted.length}; the first ` +
            `to differ is ${first}, shown at a ${seen[first]?.wait}`);
      check(wanted.length >= 64 * 3, `only ${wanted.length} screens: the fades are missing`);
      const whole = seen.map((f, i) => [f, i]).filter(([f]) => f.rgb);
      check(whole.length >= 4, `only ${whole.length} of the pictures kept whole are among the screens`);
      for (const [f, i] of whole) {
        expectSamePicture(Buffer.from(f.rgb, 'base64'), frames[i].rgb, `screen ${i}`);
      }
    });
  },

  // A filled artist form: the closing lines stay on the canvas and the page offers the file,
  // byte for byte what the program writes on a disk, and an e-mail to the contact address.
  async download(browser) {
    const want = expected(options.expect, kArtistForm);
    check(want.exitCode === 0 && want.files['ab-art.app'], 'web_expect wrote no ab-art.app');
    await withPage(browser, {}, null, async ({ page }) => {
      await idle(page);
      await press(page, kArtistForm.slice(0, -1));
      await page.keyboard.press('Enter');
      check(await ended(page) === 0, 'the program did not end with exit code 0');
      expectSamePicture(await canvasRgb(page), want.screen, 'the closing screen');
      const link = page.locator('#download');
      check(await link.isVisible(), 'no download link');
      check(await link.getAttribute('download') === 'ab-art.app', 'the download is not named ab-art.app');
      const [download] = await Promise.all([page.waitForEvent('download', { timeout: patience }), link.click()]);
      check(download.suggestedFilename() === 'ab-art.app', `downloaded as ${download.suggestedFilename()}`);
      const bytes = fs.readFileSync(await download.path());
      check(bytes.equals(want.files['ab-art.app']),
            `the download differs from the program's file:\n${bytes.toString('latin1')}\n---\n` +
            want.files['ab-art.app'].toString('latin1'));
      // The address whole, whatever it holds (";" and "#" in the sanitizer build's), the file's
      // name as the subject.
      const mail = new URL(await page.locator('#mail').getAttribute('href'));
      check(mail.protocol === 'mailto:' && decodeURIComponent(mail.pathname) === want.address &&
            mail.searchParams.get('subject') === 'ab-art.app' && mail.hash === '',
            `the e-mail link is ${mail.href}`);
      // The closing lines as text too, as the terminal leaves them on its normal screen.
      const said = await page.locator('#said').innerText();
      check(said.split('\n').at(-1) === `send the file ab-art.app to ${want.address} with some of your work`,
            `the page's closing lines are "${said}"`);
      // The panel sits below the screen, never over it, and keys after the end change nothing.
      const screen = await page.locator('#screen').boundingBox();
      const panel = await page.locator('#end').boundingBox();
      check(panel.y >= screen.y + screen.height - 0.5, 'the end panel covers the screen');
      await page.keyboard.type('zz');
      await page.keyboard.press('Enter');
      expectSamePicture(await canvasRgb(page), want.screen, 'the closing screen after more keys');
      // The keys are the browser's again: Tab reaches the download link.
      const kept = await page.evaluate(() => window.dispatchEvent(
        new KeyboardEvent('keydown', { key: 'Tab', cancelable: true })));
      check(kept, 'the page still takes the keys after the end');
    });
  },

  // Ctrl+C at the menu and inside an answer: the program's "^C", exit code 255, no file.
  async break(browser) {
    for (const keys of [['Break'], ['Enter', 'Enter', 'Ann', 'Break']]) {
      const want = expected(options.expect, keys);
      check(want.exitCode === 255, `web_expect ended with ${want.exitCode} after ${keys}`);
      await withPage(browser, {}, null, async ({ page }) => {
        await idle(page);
        await press(page, keys);
        check(await ended(page) === 255, `${keys}: the exit code is not 255`);
        expectSamePicture(await canvasRgb(page), want.screen, `the screen after ${keys}`);
        check(!(await page.locator('#download').isVisible()), `${keys}: a download is offered`);
      });
    }
  },

  // Quit from the menu: the closing screen as apply-shot draws it, nothing to download; a reload
  // starts afresh.
  async quit(browser) {
    const keys = ['Right', 'Right', 'Right', 'Enter'];
    await withPage(browser, {}, null, async ({ page }) => {
      await idle(page);
      await press(page, keys.slice(0, -1));
      await page.keyboard.press('Enter');
      check(await ended(page) === 0, 'quit did not end with exit code 0');
      expectSamePicture(await canvasRgb(page), shot(options.shot, keys)[0].rgb, 'the closing screen');
      check(!(await page.locator('#download').isVisible()), 'a download is offered after quit');
      check(await page.locator('#end').isVisible(), 'the end is not shown');
      // A reload starts afresh: the title, then the menu.
      await page.reload();
      await idle(page);
      check(!(await page.locator('#end').isVisible()), 'the end panel is still shown after a reload');
      expectSamePicture(await canvasRgb(page), shot(options.shot, [])[0].rgb, 'the menu after a reload');
    });
  },

  // Keys typed during the title, more than the PC's keyboard queue holds, all reach the
  // program in order, as on the terminal host.
  async typeahead(browser) {
    const letters = 'abcdefghijklmnopqrstuvwxyz'.repeat(4);
    const typed = ['Enter', 'Enter', ...letters, 'Enter', 'Down', 'Enter', 'z', 'z', 'Enter'];
    const names = { Enter: 'Enter', Down: 'ArrowDown' };
    const script = `window.addEventListener('apply-frame', function first() {
      window.removeEventListener('apply-frame', first);
      for (const key of ${JSON.stringify(typed)}) {
        window.dispatchEvent(new KeyboardEvent('keydown', { key: ${JSON.stringify(names)}[key] || key }));
      }
    });`;
    const want = expected(options.expect, ['@1', 'Enter', 'Enter', letters, 'Enter', 'Down', 'Enter', 'zz', 'Enter']);
    await withPage(browser, {}, script, async ({ page }) => {
      await idle(page);
      expectSamePicture(await canvasRgb(page), want.screen, 'the form after keys typed during the title');
    });
  },

  // The page asks for nothing but itself, from file:// and from a static web server, over a
  // whole application and its download.
  async requests(browser) {
    const server = http.createServer((request, response) => {
      served.push(request.url);
      if (request.url === '/apply.html') {
        response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
        response.end(fs.readFileSync(options.page));
      } else {
        response.writeHead(404);
        response.end();
      }
    });
    const served = [];
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    try {
      const url = `http://127.0.0.1:${server.address().port}/apply.html`;
      for (const from of [options.page, url]) {
        const opened = await open(browser, from);
        try {
          await idle(opened.page);
          await press(opened.page, kArtistForm.slice(0, -1));
          await opened.page.keyboard.press('Enter');
          await ended(opened.page);
          await Promise.all([opened.page.waitForEvent('download'), opened.page.locator('#download').click()]);
          const own = opened.requests.filter((r) => !r.startsWith('blob:'));
          check(own.length === 1, `requests from ${from}: ${opened.requests.join(', ')}`);
        } finally {
          await opened.context.close();
        }
      }
      check(served.length === 1 && served[0] === '/apply.html', `the server was asked for ${served.join(', ')}`);
    } finally {
      await new Promise((resolve) => server.close(resolve));
    }
  },

  // The screen wholly inside the window at each size, its aspect kept, nothing to scroll; on a
  // touch screen the keys a phone lacks are buttons that work, and typed text reaches the form.
  async fit(browser) {
    const sizes = [
      { width: 1280, height: 720 },
      { width: 800, height: 500 },
      { width: 390, height: 844, touch: true },
    ];
    for (const { width, height, touch } of sizes) {
      const contextOptions = { viewport: { width, height },
                               ...(touch ? { isMobile: true, hasTouch: true, deviceScaleFactor: 3 } : {}) };
      await withPage(browser, contextOptions, null, async ({ page }) => {
        const where = `${width}x${height}`;
        const fits = async (state) => {
          // The screen is sized as the layout settles, before the next frame is painted.
          await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
          const box = await page.locator('#screen').boundingBox();
          const view = await page.evaluate(() => ({
            width: innerWidth, height: innerHeight,
            scrollWidth: document.documentElement.scrollWidth, scrollHeight: document.documentElement.scrollHeight,
          }));
          check(box.x >= 0 && box.y >= 0 && box.x + box.width <= view.width + 0.01 &&
                box.y + box.height <= view.height + 0.01,
                `${where} ${state}: the screen at ${JSON.stringify(box)} is not inside the window`);
          check(Math.abs(box.width / box.height - 1.6) < 0.01, `${where} ${state}: aspect ${box.width / box.height}`);
          check(box.width >= 0.9 * Math.min(view.width, ((view.height - 120) * 1.6)),
                `${where} ${state}: the screen is only ${box.width} wide`);
          check(view.scrollWidth <= view.width && view.scrollHeight <= view.height, `${where} ${state}: the page scrolls`);
          return box;
        };
        await idle(page);
        await fits('at the menu');
        if (!touch) {
          await page.setViewportSize({ width: height, height: width });  // the window turned
          await page.waitForFunction(() => innerWidth < innerHeight);
          await fits('turned');
          return;
        }
        const keys = page.locator('#keys');
        check(await keys.isVisible(), `${where}: no buttons on a touch screen`);
        const buttons = await keys.boundingBox();
        check(buttons.y + buttons.height <= height + 0.01, `${where}: the buttons are outside the window`);
        await page.locator('#screen').tap();
        check(await page.evaluate(() => document.activeElement.id) === 'input',
              `${where}: tapping the screen does not bring up the keyboard`);
        for (const key of ['right', 'enter', 'enter']) {
          await page.locator(`#keys [data-key=${key}]`).tap();
          await idle(page);
        }
        await page.keyboard.insertText('Zoë');
        await idle(page);
        expectSamePicture(await canvasRgb(page), expected(options.expect, ['Right', 'Enter', 'Enter', 'Zoë']).screen,
                          `${where}: the coder form typed on a touch screen`);
        for (const key of ['escape', 'up', 'down', 'left']) {
          await page.locator(`#keys [data-key=${key}]`).tap();
          await idle(page);
        }
        expectSamePicture(await canvasRgb(page),
                          expected(options.expect, ['Right', 'Enter', 'Enter', 'Zoë', 'Esc', 'Up', 'Down', 'Left']).screen,
                          `${where}: the buttons`);
        // At the end the panel below the screen takes the buttons' place; the screen still fits.
        await page.keyboard.press('Control+c');
        check(await ended(page) === 255, `${where}: Ctrl+C did not end the program`);
        check(await page.locator('#end').isVisible() && !(await keys.isVisible()),
              `${where}: the end panel is not shown in place of the buttons`);
        await fits('at the end');
      });
    }
  },
};

if (!Object.hasOwn(cases, options.case ?? '')) fail(`--case is one of: ${Object.keys(cases).join(', ')}`);
for (const name of ['page', 'shot', 'expect']) {
  if (!options[name] || !fs.existsSync(options[name])) fail(`--${name}: ${options[name]} does not exist (the page needs emscripten: apt-get install emscripten, or run ./test.sh)`);
}
const browser = await launch();
try {
  await cases[options.case](browser);
} finally {
  await browser.close();
}
console.log(`web page: ${options.case} passed`);
