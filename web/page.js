// The page around the program: the canvas that shows the PC's screen, the keys as a terminal
// sends them, and what the page offers once the program has ended. The program (WebAssembly)
// calls showFrame, takeEvent, eventWaiting and ended.
'use strict';

var applyPage = (() => {
  const kWidth = 640, kHeight = 400;
  // The VGA blinks its cursor every 8 frames of 70 a second: about 114 ms on, 114 off.
  const kCursorPhaseMs = 8000 / 70;
  // Events waiting for the program, at most: more than the terminal host's type-ahead holds,
  // so the program's own bounds decide what is kept; the web host takes them all at each wait.
  const kMaxEvents = 8192;
  // A paste is cut to this many characters; the program keeps fewer anyway.
  const kMaxPaste = 8192;
  const kWaits = ['key', 'delay', 'end'];

  const canvas = document.getElementById('screen');
  const context = canvas.getContext('2d', { alpha: false });
  const area = document.getElementById('area');
  const input = document.getElementById('input');
  const keysBar = document.getElementById('keys');
  const encoder = new TextEncoder();

  // Input: each event is the bytes a terminal sends for it, UTF-8 for text.
  const events = [];
  let wake = null;
  let running = true;

  function send(text) {
    if (!running || events.length >= kMaxEvents) return;
    events.push(encoder.encode(text));
    canvas.dataset.idle = '0';
    if (wake) {
      const resume = wake;
      wake = null;
      resume();
    }
  }

  const kKeys = {
    ArrowUp: '\x1b[A', ArrowDown: '\x1b[B', ArrowRight: '\x1b[C', ArrowLeft: '\x1b[D',
    Home: '\x1b[H', End: '\x1b[F', Insert: '\x1b[2~', Delete: '\x1b[3~',
    PageUp: '\x1b[5~', PageDown: '\x1b[6~',
    Enter: '\r', Backspace: '\x7f', Escape: '\x1b', Tab: '\t',
  };
  const kButtons = {
    left: '\x1b[D', up: '\x1b[A', down: '\x1b[B', right: '\x1b[C', escape: '\x1b', enter: '\r',
  };

  // What a key press sends, or null when the browser keeps it: Ctrl+V pastes and Ctrl+R
  // reloads; every other Ctrl+letter is the control character a terminal sends.
  function keyText(e) {
    if (e.metaKey) return null;
    if (e.ctrlKey && !e.altKey) {
      // The letter as the layout gives it, else (a layout of another script) the key's place.
      let letter = e.key.length === 1 ? e.key.toLowerCase() : '';
      if (!(letter >= 'a' && letter <= 'z') && /^Key[A-Z]$/.test(e.code)) letter = e.code[3].toLowerCase();
      if (letter >= 'a' && letter <= 'z' && letter !== 'v' && letter !== 'r') {
        return String.fromCharCode(letter.charCodeAt(0) - 96);
      }
      return null;
    }
    if (e.altKey && !e.ctrlKey) return null;
    if (Object.hasOwn(kKeys, e.key)) return kKeys[e.key];
    // A character (AltGr's included); names such as "Shift" are longer than one.
    return [...e.key].length === 1 ? e.key : null;
  }

  window.addEventListener('keydown', (e) => {
    // Once the program has ended the keys are the browser's again (Tab, Enter on a link).
    if (!running) return;
    // Keys of an input method or an on-screen keyboard arrive as input events.
    if (e.isComposing || e.keyCode === 229) return;
    const text = keyText(e);
    if (text === null) return;
    e.preventDefault();
    send(text);
  });
  input.addEventListener('input', (e) => {
    if (e.isComposing) return;
    if (e.inputType === 'insertText' || e.inputType === 'insertReplacementText') {
      if (e.data) send(e.data);
    } else if (e.inputType === 'insertLineBreak' || e.inputType === 'insertParagraph') {
      send('\r');
    } else if (e.inputType === 'deleteContentBackward') {
      send('\x7f');
    }
    input.value = '';
  });
  input.addEventListener('compositionend', (e) => {
    if (e.data) send(e.data);
    input.value = '';
  });
  // A paste goes as a terminal's bracketed paste: its lines end in carriage returns, and no
  // Escape inside can end it early.
  document.addEventListener('paste', (e) => {
    if (!running) return;
    e.preventDefault();
    const text = (e.clipboardData ? e.clipboardData.getData('text/plain') : '')
      .replace(/\r\n?|\n/g, '\r')
      .replace(/\x1b/g, '');
    const cut = [...text.slice(0, 2 * kMaxPaste)].slice(0, kMaxPaste).join('');
    send('\x1b[200~' + cut + '\x1b[201~');
  });

  // On a touch screen the keyboard comes up for the hidden input; the keys a phone's keyboard
  // lacks are buttons below the screen.
  const touch = matchMedia('(pointer: coarse)').matches || navigator.maxTouchPoints > 0;
  if (touch) keysBar.hidden = false;
  keysBar.addEventListener('pointerdown', (e) => e.preventDefault());
  keysBar.addEventListener('click', (e) => {
    const button = e.target.closest('button');
    if (!button) return;
    if (button.dataset.key === 'keyboard') {
      input.focus();
    } else {
      send(kButtons[button.dataset.key]);
    }
  });
  // A tap or click on the screen keeps the focus on the input (and so the keyboard up).
  canvas.addEventListener('pointerdown', (e) => {
    e.preventDefault();
    input.focus();
  });
  canvas.addEventListener('click', () => input.focus());
  input.focus();

  // The screen as large as the space allows, in whole device pixels, aspect kept.
  function fit() {
    const ratio = window.devicePixelRatio || 1;
    const scale = Math.min(area.clientWidth / kWidth, area.clientHeight / kHeight);
    const width = Math.max(1, Math.floor(kWidth * scale * ratio));
    const height = Math.floor((width * kHeight) / kWidth);
    canvas.style.width = width / ratio + 'px';
    canvas.style.height = height / ratio + 'px';
  }
  new ResizeObserver(fit).observe(area);
  window.addEventListener('resize', fit);
  fit();

  // Frames: the screen with its cursor, and without it for the cursor's off phase.
  let frame = null, cursorOff = null, cursorShown = true, blink = null, frames = 0;

  function paint() {
    context.putImageData(cursorOff && !cursorShown ? cursorOff : frame, 0, 0);
    canvas.dataset.cursor = cursorOff ? (cursorShown ? 'on' : 'off') : 'none';
    canvas.dispatchEvent(new Event('apply-paint', { bubbles: true }));
  }

  function showFrame(rgba, offRgba, shown) {
    const wait = kWaits[shown];
    if (rgba) {
      frame = new ImageData(rgba, kWidth, kHeight);
      cursorOff = offRgba ? new ImageData(offRgba, kWidth, kHeight) : null;
      cursorShown = true;
      clearInterval(blink);
      blink = cursorOff ? setInterval(() => {
        cursorShown = !cursorShown;
        paint();
      }, kCursorPhaseMs) : null;
      if (++frames === 1) performance.mark('apply-first-frame');
      paint();
    }
    if (wait === 'key' && !performance.getEntriesByName('apply-first-key-wait').length) {
      performance.mark('apply-first-key-wait');
    }
    canvas.dataset.wait = wait;
    canvas.dispatchEvent(new CustomEvent('apply-frame', { bubbles: true, detail: { wait, changed: !!rgba } }));
  }

  function takeEvent() {
    return events.length ? events.shift() : null;
  }

  // The program waits for a key with none in hand: the page is idle until the next event.
  function eventWaiting() {
    if (events.length) return Promise.resolve();
    canvas.dataset.idle = '1';
    canvas.dispatchEvent(new Event('apply-idle', { bubbles: true }));
    return new Promise((resolve) => { wake = resolve; });
  }

  // A mailto: address: what could end the address or start a query is escaped, "@" stays.
  function mailAddress(address) {
    return encodeURIComponent(address).replace(/%40/g, '@');
  }

  function ended(info) {
    running = false;
    events.length = 0;
    keysBar.hidden = true;
    input.blur();
    if (info.message) {
      const said = document.getElementById('said');
      said.textContent = info.message.replace(/\r\n/g, '\n').trim();
      said.hidden = false;
    }
    if (info.file) {
      const download = document.getElementById('download');
      download.href = URL.createObjectURL(new Blob([info.bytes], { type: 'application/octet-stream' }));
      download.download = info.file;
      download.textContent = 'Save ' + info.file;
      const mail = document.getElementById('mail');
      mail.href = 'mailto:' + mailAddress(info.address) + '?subject=' + encodeURIComponent(info.file);
      mail.textContent = 'Write to ' + info.address;
      document.getElementById('send').hidden = false;
    }
    document.getElementById('end').hidden = false;
    canvas.dataset.idle = '0';
    document.body.dataset.exitCode = String(info.exitCode);
  }

  function stopped(what) {
    ended({ exitCode: -1, file: null, message: 'The program stopped: ' + what });
  }

  return { showFrame, takeEvent, eventWaiting, ended, stopped };
})();

var Module = { onAbort: (what) => applyPage.stopped(String(what)) };
