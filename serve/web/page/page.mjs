// The page: one terminal of 80x25 cells for the door, its font scaled so that the whole
// terminal fits the window, whatever monospace font the machine has. The terminal's output
// arrives in binary websocket frames; keys go back as small JSON messages.
import { Terminal } from './xterm.mjs';

const columns = 80;
const rows = 25;
// Font sizes are tried in steps of this many CSS pixels, from the smallest up.
const step = 0.25;
const smallest = 2;
// A paste goes to the server in pieces of at most this many UTF-16 units.
const piece = 1024;

const term = new Terminal({
  cols: columns,
  rows,
  fontFamily: 'monospace',
  fontSize: 16,
  lineHeight: 1,
  letterSpacing: 0,
  scrollback: 0,
  cursorBlink: true,
  drawBoldTextInBrightColors: false,
  minimumContrastRatio: 1,
  theme: { background: '#000000', foreground: '#aaaaaa', cursor: '#aaaaaa' },
});
const holder = document.getElementById('terminal');
const status = document.getElementById('status');
const statusText = document.getElementById('status-text');
const again = document.getElementById('again');
term.open(holder);
// For the page's tests: the screen's text is read from here.
window.applyTerminal = term;

// The terminal's size on the page at the font size it has now, in CSS pixels.
function terminalSize() {
  const screen = holder.querySelector('.xterm-screen');
  const box = screen.getBoundingClientRect();
  return { width: box.width, height: box.height };
}

function fitsAt(size, width, height) {
  if (term.options.fontSize !== size) term.options.fontSize = size;
  const got = terminalSize();
  return got.width <= width && got.height <= height;
}

// The largest font size at which the terminal fits the window (less the status line when it is
// shown). The cell's size comes from the font as the browser draws it, so the size is found by
// measuring: a guess from one measurement, then single steps to the exact edge.
function fit() {
  const reserved = status.hidden ? 0 : status.getBoundingClientRect().height;
  const width = document.documentElement.clientWidth;
  const height = document.documentElement.clientHeight - reserved;
  if (width <= 0 || height <= 0) return;
  const now = term.options.fontSize;
  const got = terminalSize();
  let size = Math.max(smallest,
    Math.floor((now * Math.min(width / got.width, height / got.height)) / step) * step);
  for (let i = 0; i < 64 && size > smallest && !fitsAt(size, width, height); i++) size -= step;
  for (let i = 0; i < 64 && fitsAt(size + step, width, height); i++) size += step;
  if (term.options.fontSize !== size) term.options.fontSize = size;
}

let fitting = 0;
function fitSoon() {
  cancelAnimationFrame(fitting);
  fitting = requestAnimationFrame(fit);
}
window.addEventListener('resize', fitSoon);
window.visualViewport?.addEventListener('resize', fitSoon);

let socket = null;

function send(message) {
  if (socket?.readyState === WebSocket.OPEN) socket.send(JSON.stringify(message));
}

term.onData((data) => {
  for (let at = 0; at < data.length;) {
    let end = Math.min(data.length, at + piece);
    // A surrogate pair stays in one piece.
    if (end < data.length && /[\uD800-\uDBFF]/.test(data[end - 1])) end--;
    send({ type: 'input', data: data.slice(at, end) });
    at = end;
  }
});

function showStatus(text) {
  // The closing lines stay as they are, without a cursor after them.
  term.write('\x1b[?25l');
  statusText.textContent = text;
  status.hidden = false;
  term.options.cursorBlink = false;
  term.options.disableStdin = true;
  fit();
}

const endings = new Map([
  [1000, 'The session has ended.'],
  [1001, 'The server is stopping; please come back later.'],
  [1013, 'Every place is taken just now; please try again in a few minutes.'],
]);

function connect() {
  const url = new URL('terminal', location.href);
  url.protocol = url.protocol === 'https:' ? 'wss:' : 'ws:';
  socket = new WebSocket(url);
  socket.binaryType = 'arraybuffer';
  socket.addEventListener('open', () => send({ type: 'resize', cols: columns, rows }));
  socket.addEventListener('message', (event) => {
    if (event.data instanceof ArrayBuffer) term.write(new Uint8Array(event.data));
  });
  socket.addEventListener('close', (event) => {
    showStatus(endings.get(event.code) ?? 'The connection was lost.');
    again.focus();
  });
}

again.addEventListener('click', () => {
  status.hidden = true;
  term.reset();
  term.options.disableStdin = false;
  term.options.cursorBlink = true;
  fit();
  term.focus();
  connect();
});

await document.fonts.ready;
fit();
term.focus();
connect();
