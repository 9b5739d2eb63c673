// Runs a program in xterm.js (the headless build, the parser and buffer the web terminal uses)
// on a pseudo-terminal from node-pty, follows a script of waits and keys, and prints what the
// buffer shows, one cell a line, resolved to RGB through the palette.
//
//   node run_in_xterm_js.mjs PROGRAM ROWS COLUMNS SCRIPT
//
// SCRIPT lines, each a step:
//   before HEX                    the bytes, in hex, written to the terminal before the program
//                                 starts, as an earlier program may have left it
//   wait ROW COLUMN TEXT          until the buffer shows TEXT there (1-based)
//   colour ROW COLUMN FG BG       until that cell shows these colours (RRGGBB)
//   send HEX                      the bytes, in hex, as typed
//   kill SIGNAL                   sends the program the signal (SIGTERM, SIGHUP, ...)
//   dump NAME                     "cell NAME ROW COLUMN CODEPOINT FG BG" for every cell
//   end                           until the program ends; then its exit code, the cursor style,
//                                 the palette entries that differ from the start, the levels
//                                 each palette entry went through and the terminal's own answer
//                                 to DECRQM of 1049, 2004, 7 and 25 ("modes 1049=2 2004=2 7=1
//                                 25=1" for xterm's defaults)
//
// Like the browser's xterm.js, the terminal answers OSC 4 queries from its theme's palette and
// takes OSC 4 and OSC 104 into it (the headless build leaves those to the renderer it lacks).
// Every wait gives up after 20 s; the program is killed on every way out.
import { readFileSync } from 'node:fs';
import headless from '@xterm/headless';
import pty from 'node-pty';

const { Terminal } = headless;
const [program, rowsArg, columnsArg, scriptPath] = process.argv.slice(2);
const rows = Number(rowsArg);
const columns = Number(columnsArg);
const script = readFileSync(scriptPath, 'utf8').split('\n').filter((l) => l.trim() !== '');
const kPatienceMs = 20000;

// xterm.js's default theme: the 16 ANSI colours, the default foreground and background.
const kTheme = [
  0x2e3436, 0xcc0000, 0x4e9a06, 0xc4a000, 0x3465a4, 0x75507b, 0x06989a, 0xd3d7cf,
  0x555753, 0xef2929, 0x8ae234, 0xfce94f, 0x729fcf, 0xad7fa8, 0x34e2e2, 0xeeeeec,
];
const kDefaultFg = 0xffffff;
const kDefaultBg = 0x000000;
const palette = [...kTheme];
const levels = kTheme.map((c) => new Set([c]));

function xterm256(index) {
  if (index >= 232) {
    const g = 8 + 10 * (index - 232);
    return (g << 16) | (g << 8) | g;
  }
  const i = index - 16;
  const level = (v) => (v === 0 ? 0 : 55 + 40 * v);
  return (level(Math.floor(i / 36)) << 16) | (level(Math.floor(i / 6) % 6) << 8) | level(i % 6);
}

const term = new Terminal({
  cols: columns,
  rows,
  allowProposedApi: true,
  cursorStyle: 'bar',
  cursorBlink: false,
});

function hex16(v) {
  const h = v.toString(16).padStart(2, '0');
  return h + h;
}
function parseColour(colour) {
  const m = /^rgb:([0-9a-f]{1,4})\/([0-9a-f]{1,4})\/([0-9a-f]{1,4})$/i.exec(colour);
  if (!m) return null;
  const scale = (s) => Math.round((parseInt(s, 16) * 255) / (16 ** s.length - 1));
  return (scale(m[1]) << 16) | (scale(m[2]) << 8) | scale(m[3]);
}

let child = null;
term.parser.registerOscHandler(4, (data) => {
  const parts = data.split(';');
  for (let k = 0; k + 1 < parts.length; k += 2) {
    const n = Number(parts[k]);
    if (!Number.isInteger(n) || n < 0 || n > 15) continue;
    if (parts[k + 1] === '?') {
      const c = palette[n];
      const reply = `\x1b]4;${n};rgb:${hex16(c >> 16)}/${hex16((c >> 8) & 255)}/${hex16(c & 255)}\x1b\\`;
      child.write(reply);
    } else {
      const c = parseColour(parts[k + 1]);
      if (c !== null) {
        palette[n] = c;
        levels[n].add(c);
      }
    }
  }
  return true;
});
term.parser.registerOscHandler(104, (data) => {
  const entries = data === '' ? [...Array(16).keys()] : data.split(';').map(Number);
  for (const n of entries) if (n >= 0 && n < 16) palette[n] = kTheme[n];
  return true;
});

function colourOf(cell, foreground) {
  const palettized = foreground ? cell.isFgPalette() : cell.isBgPalette();
  const rgb = foreground ? cell.isFgRGB() : cell.isBgRGB();
  const value = foreground ? cell.getFgColor() : cell.getBgColor();
  if (rgb) return value;
  if (palettized) return value < 16 ? palette[value] : xterm256(value);
  return foreground ? kDefaultFg : kDefaultBg;
}

function cellAt(row, column) {
  const line = term.buffer.active.getLine(term.buffer.active.viewportY + row - 1);
  return line ? line.getCell(column - 1) : undefined;
}

function textAt(row, column, length) {
  const line = term.buffer.active.getLine(term.buffer.active.viewportY + row - 1);
  if (!line) return '';
  return line.translateToString(false, column - 1, column - 1 + length);
}

const hex6 = (v) => v.toString(16).padStart(6, '0');

let exitCode = null;
let pending = Promise.resolve();
const watchers = new Set();
function check() {
  for (const w of [...watchers]) {
    if (w.condition()) {
      watchers.delete(w);
      clearTimeout(w.timer);
      w.resolve();
    }
  }
}
function until(condition, what) {
  return new Promise((resolve) => {
    const w = { condition, resolve };
    w.timer = setTimeout(() => fail(`gave up waiting for ${what}`), kPatienceMs);
    watchers.add(w);
    check();
  });
}

function fail(message) {
  process.stdout.write(`error ${message}\n`);
  for (let r = 1; r <= rows; ++r) process.stdout.write(`screen |${textAt(r, 1, columns)}|\n`);
  if (child && exitCode === null) child.kill('SIGKILL');
  process.exit(1);
}

// What the terminal sends goes to the program while it runs; at the end the answers to the
// questions asked of the modes are collected instead.
let forward = true;
let modeAnswers = '';
term.onData((data) => {
  if (forward) {
    child.write(data);
  } else {
    modeAnswers += data;
  }
});
for (const line of script) {
  const [step, hex] = line.split(' ');
  if (step === 'before') await new Promise((resolve) => term.write(Buffer.from(hex, 'hex').toString('latin1'), resolve));
}

const env = { ...process.env, TERM: 'xterm-256color' };
delete env.COLORTERM;
delete env.TMUX;
delete env.STY;
child = pty.spawn(program, [], { name: 'xterm-256color', cols: columns, rows, cwd: process.cwd(), env });
child.onData((data) => {
  pending = pending.then(() => new Promise((resolve) => term.write(data, resolve))).then(check);
});
child.onExit(({ exitCode: code, signal }) => {
  pending.then(() => {
    exitCode = signal ? 128 + signal : code;
    check();
  });
});

async function run() {
  for (const line of script) {
    const [step, ...args] = line.split(' ');
    if (step === 'before') {
      // written before the program started
    } else if (step === 'wait') {
      const [row, column] = args.slice(0, 2).map(Number);
      const text = args.slice(2).join(' ');
      await until(() => textAt(row, column, text.length) === text, `"${text}" at ${row},${column}`);
    } else if (step === 'colour') {
      const [row, column] = args.slice(0, 2).map(Number);
      const [fg, bg] = args.slice(2, 4).map((v) => parseInt(v, 16));
      await until(() => {
        const cell = cellAt(row, column);
        return cell !== undefined && colourOf(cell, true) === fg && colourOf(cell, false) === bg;
      }, `colours ${args[2]} on ${args[3]} at ${row},${column}`);
    } else if (step === 'send') {
      child.write(Buffer.from(args[0], 'hex').toString('latin1'));
    } else if (step === 'kill') {
      child.kill(args[0]);
    } else if (step === 'dump') {
      await pending;
      const out = [];
      for (let r = 1; r <= rows; ++r) {
        for (let c = 1; c <= columns; ++c) {
          const cell = cellAt(r, c);
          const chars = cell.getChars();
          const cp = chars === '' ? 32 : chars.codePointAt(0);
          out.push(`cell ${args[0]} ${r} ${c} ${cp} ${hex6(colourOf(cell, true))} ${hex6(colourOf(cell, false))}`);
        }
      }
      process.stdout.write(out.join('\n') + '\n');
    } else if (step === 'end') {
      await until(() => exitCode !== null, 'the end of the program');
      process.stdout.write(`exit ${exitCode}\n`);
      process.stdout.write(`cursor ${term.options.cursorStyle} ${term.options.cursorBlink ? 'blinking' : 'steady'}\n`);
      for (let n = 0; n < 16; ++n) {
        if (palette[n] !== kTheme[n]) process.stdout.write(`palette-changed ${n} ${hex6(palette[n])}\n`);
        process.stdout.write(`levels ${n} ${levels[n].size}\n`);
      }
      forward = false;
      await new Promise((resolve) => term.write('\x1b[?1049$p\x1b[?2004$p\x1b[?7$p\x1b[?25$p', resolve));
      const modes = [...modeAnswers.matchAll(/\x1b\[\?(\d+);(\d)\$y/g)].map((m) => `${m[1]}=${m[2]}`);
      process.stdout.write(`modes ${modes.join(' ')}\n`);
    } else {
      fail(`unknown step ${line}`);
    }
  }
  if (exitCode === null) child.kill('SIGKILL');
  process.exit(0);
}

run().catch((e) => fail(String(e)));
