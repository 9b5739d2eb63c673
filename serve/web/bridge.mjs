// The web page in front of the apply door: an HTTP server that sends the page (page/ and
// xterm.js) and, for each visitor's websocket, runs the door in a pseudo-terminal of its own and
// carries the terminal between the two.
//
//   node bridge.mjs --host 127.0.0.1 --port PORT --door /path/to/apply-door [--trust-proxy ADDR]
//                   [--max-sessions N] [--max-per-address N] [--origin URL]
//
// The door's settings pass through the environment (APPLY_DOOR_*); nothing else of the bridge's
// environment reaches it. Nothing a visitor sends chooses what runs: every session is the door.
// The terminal's output goes to the page as it comes, in binary frames; the page sends JSON text
// frames, {"type":"input","data":STRING} and {"type":"resize","cols":N,"rows":N}, and any other
// message ends that visitor's session alone.
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import path from 'node:path';
import process from 'node:process';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import zlib from 'node:zlib';

import {
  acceptsGzip, InputBudget, normalAddress, parseMessage, parseOptions, refusedOrigin, visitorKey,
} from './rules.mjs';

const require = createRequire(import.meta.url);
const pty = require('node-pty');
const { WebSocketServer } = require('ws');

const here = path.dirname(fileURLToPath(import.meta.url));

// The terminal the door gets, and what xterm.js on the page is: 24-bit colour included.
const terminalName = 'xterm-256color';
const columns = 80;
const rows = 25;
// Output waiting for a slow visitor: above the high mark the terminal is no longer read (the
// program then waits on its writes, and its fades drop frames) until it is below the low mark.
const highMark = 256 * 1024;
const lowMark = 64 * 1024;
// Largest message a page sends: a paste comes in pieces far below it.
const maxPayload = 32 * 1024;
// A visitor's connection is pinged this often and ends when a ping went unanswered.
const pingInterval = 30_000;
// A door not ended this long after its hang-up is killed, so that its place comes free.
const doorGrace = 60_000;

function fail(message) {
  process.stderr.write(`bridge: ${message}\n`);
  process.exit(2);
}

let options;
try {
  const { values } = parseArgs({
    options: {
      host: { type: 'string' },
      port: { type: 'string' },
      door: { type: 'string' },
      'trust-proxy': { type: 'string', multiple: true },
      'max-sessions': { type: 'string' },
      'max-per-address': { type: 'string' },
      origin: { type: 'string', multiple: true },
    },
  });
  options = parseOptions(values);
} catch (e) {
  fail(e.message);
}
try {
  fs.accessSync(options.door, fs.constants.X_OK);
} catch {
  fail(`the door ${options.door} is not a program`);
}

// The page's files, read once, each also gzip-compressed: nothing else is ever sent.
function asset(file, type, transform = (text) => text) {
  const raw = Buffer.from(transform(fs.readFileSync(file, 'utf8')));
  const gzip = zlib.gzipSync(raw, { level: 9 });
  const tag = `"${createHash('sha256').update(raw).digest('hex').slice(0, 24)}"`;
  return { raw, gzip, type, tag };
}
const xterm = path.dirname(require.resolve('@xterm/xterm/package.json'));
// The source map is not served, so the script does not point to it.
const noMap = (text) => text.replace(/\n\/\/# sourceMappingURL=\S*\s*$/, '\n');
const assets = new Map([
  ['/', asset(path.join(here, 'page', 'index.html'), 'text/html; charset=utf-8')],
  ['/page.mjs', asset(path.join(here, 'page', 'page.mjs'), 'text/javascript; charset=utf-8')],
  ['/page.css', asset(path.join(here, 'page', 'page.css'), 'text/css; charset=utf-8')],
  ['/xterm.mjs', asset(path.join(xterm, 'lib', 'xterm.mjs'), 'text/javascript; charset=utf-8',
    noMap)],
  ['/xterm.css', asset(path.join(xterm, 'css', 'xterm.css'), 'text/css; charset=utf-8')],
]);
const terminalPath = '/terminal';

// xterm.js writes style elements of its own, hence inline styles; scripts only from here.
const securityHeaders = {
  'Content-Security-Policy': "default-src 'none'; script-src 'self'; style-src 'self' " +
    "'unsafe-inline'; connect-src 'self'; img-src 'self' data:; base-uri 'none'; " +
    "form-action 'none'",
  'X-Content-Type-Options': 'nosniff',
  'Referrer-Policy': 'no-referrer',
  'Cross-Origin-Opener-Policy': 'same-origin',
};

function pathOf(url) {
  try {
    return new URL(url, 'http://bridge').pathname;
  } catch {
    return '';
  }
}

function answer(response, status, text, headers = {}) {
  const body = Buffer.from(`${text}\n`);
  response.writeHead(status, {
    ...securityHeaders,
    'Content-Type': 'text/plain; charset=utf-8',
    'Content-Length': body.length,
    ...headers,
  });
  response.end(response.req.method === 'HEAD' ? undefined : body);
}

function serveAsset(request, response) {
  if (request.method !== 'GET' && request.method !== 'HEAD') {
    answer(response, 405, 'Method Not Allowed', { Allow: 'GET, HEAD' });
    return;
  }
  const file = assets.get(pathOf(request.url));
  if (!file) {
    answer(response, 404, 'Not Found');
    return;
  }
  const headers = {
    ...securityHeaders,
    'Content-Type': file.type,
    'Cache-Control': 'no-cache',
    ETag: file.tag,
    Vary: 'Accept-Encoding',
  };
  if (request.headers['if-none-match'] === file.tag) {
    response.writeHead(304, headers);
    response.end();
    return;
  }
  const gzip = acceptsGzip(request.headers['accept-encoding']);
  const body = gzip ? file.gzip : file.raw;
  if (gzip) headers['Content-Encoding'] = 'gzip';
  headers['Content-Length'] = body.length;
  response.writeHead(200, headers);
  response.end(request.method === 'HEAD' ? undefined : body);
}

// The sessions running, and how many each visitor's address has. A session keeps its place
// until its door has ended, however its visitor left.
const sessions = new Set();
const perAddress = new Map();

function release(session) {
  if (!sessions.delete(session)) return;
  const left = perAddress.get(session.address) - 1;
  if (left > 0) perAddress.set(session.address, left);
  else perAddress.delete(session.address);
}

// The door's environment: its own settings, the terminal type, and a plain PATH.
const doorEnvironment = {
  PATH: '/usr/sbin:/usr/bin:/sbin:/bin',
  TERM: terminalName,
  COLORTERM: 'truecolor',
};
for (const [name, value] of Object.entries(process.env)) {
  if (name.startsWith('APPLY_DOOR_')) doorEnvironment[name] = value;
}

// node-pty leaves the terminals of the sessions already running open in each new one: the
// door's first step closes every descriptor but its terminal, so that a session sees no other
// visitor's terminal and a hang-up reaches the door as soon as its page has gone.
const closeAndRun = 'for fd in /proc/self/fd/*; do fd=${fd##*/}; if ((fd > 2)); then ' +
  'exec {fd}>&-; fi; done; exec "$0"';

// When the process `pid` started, in clock ticks since boot, or null when there is none. A
// process id is handed on soon after its process has ended (there are only 32768 by default),
// so a signal by id alone may reach another program: the door is signalled only while its id
// still names the process that started with it.
function startOf(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'latin1');
    return stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19] ?? null;
  } catch {
    return null;
  }
}

function killDoor(session, signal) {
  if (session.exited || session.started === null || startOf(session.term.pid) !== session.started) {
    return;
  }
  try {
    process.kill(-session.term.pid, signal);
  } catch {}
}

// Hangs up the session: the door and the program get SIGHUP, as from a dropped ssh connection,
// and the door keeps the answers so far; the terminal closes once they have ended. It is not
// closed here, since node-pty's destroy() signals by a process id once the terminal has closed,
// when that id may be another program's; input still queued is dropped at once.
function hangUp(session) {
  if (session.hungUp || session.exited) return;
  session.hungUp = true;
  const queued = session.term._writeStream?._writeQueue;
  if (Array.isArray(queued)) queued.length = 0;
  killDoor(session, 'SIGHUP');
  session.graceTimer = setTimeout(() => {
    process.stderr.write(`bridge: the door ${session.term.pid} did not end; killed\n`);
    killDoor(session, 'SIGKILL');
  }, doorGrace);
}

// Ends a visitor's connection with `code`, and its session with it.
function refuse(session, code, reason) {
  if (session.refused) return;
  session.refused = true;
  session.ws.close(code, reason);
  // A client that does not answer the close is cut off.
  setTimeout(() => session.ws.terminate(), 5000).unref();
  hangUp(session);
}

function startSession(ws, address) {
  ws.on('error', () => {}); // a broken frame: ws closes the connection with its own code
  if (stopping) {
    ws.close(1001, 'the server is stopping');
    return;
  }
  if (sessions.size >= options.maxSessions ||
      (perAddress.get(address) ?? 0) >= options.maxPerAddress) {
    ws.close(1013, 'every place is taken');
    return;
  }
  let term;
  try {
    term = pty.spawn('/bin/bash', ['-c', closeAndRun, options.door], {
      name: terminalName,
      cols: columns,
      rows,
      cwd: '/',
      env: doorEnvironment,
      encoding: null,
    });
  } catch (e) {
    process.stderr.write(`bridge: cannot start the door: ${e.message}\n`);
    ws.close(1011, 'the door did not start');
    return;
  }
  const session = {
    ws, term, address, alive: true, queued: 0, paused: false, hungUp: false, exited: false,
    refused: false, budget: new InputBudget(), graceTimer: null, started: startOf(term.pid),
  };
  sessions.add(session);
  perAddress.set(address, (perAddress.get(address) ?? 0) + 1);
  // node-pty (1.1) goes on writing queued input after the terminal has closed, to the number its
  // descriptor had, which a terminal started meanwhile may have been given: once closed, what is
  // still queued is dropped.
  const writer = term._writeStream;
  if (writer && typeof writer._processWriteQueue === 'function') {
    const next = writer._processWriteQueue;
    writer._processWriteQueue = function processWhileOpen() {
      if (term._writable === false) {
        this._writeQueue.length = 0;
        return undefined;
      }
      return next.call(this);
    };
  }

  term.onData((chunk) => {
    if (ws.readyState !== ws.OPEN) return;
    session.queued += chunk.length;
    ws.send(chunk, { binary: true }, () => {
      session.queued -= chunk.length;
      if (session.paused && session.queued <= lowMark && !session.exited) {
        session.paused = false;
        term.resume();
      }
    });
    if (!session.paused && session.queued > highMark) {
      session.paused = true;
      term.pause();
    }
  });
  term.onExit(() => {
    session.exited = true;
    clearTimeout(session.graceTimer);
    release(session);
    if (ws.readyState === ws.OPEN) ws.close(1000, 'the session has ended');
    if (stopping && sessions.size === 0) finish();
  });
  ws.on('pong', () => {
    session.alive = true;
  });
  ws.on('close', () => hangUp(session));
  ws.on('message', (data, isBinary) => {
    if (session.refused) return;
    const message = parseMessage(data, isBinary);
    if (!message) {
      refuse(session, 1008, 'bad message');
      return;
    }
    if (session.exited || session.hungUp) return;
    if (message.type === 'input') {
      if (!session.budget.take(Buffer.byteLength(message.data), Date.now())) {
        refuse(session, 1008, 'too much input');
        return;
      }
      term.write(message.data);
    } else if (message.type === 'resize') {
      try {
        term.resize(message.cols, message.rows);
      } catch {}
    }
  });
}

const webSockets = new WebSocketServer({ noServer: true, maxPayload, perMessageDeflate: false });

function refuseUpgrade(socket, status, text) {
  const body = `${text}\n`;
  socket.end(`HTTP/1.1 ${status} ${text}\r\nConnection: close\r\n` +
    `Content-Type: text/plain; charset=utf-8\r\nContent-Length: ${body.length}\r\n\r\n${body}`);
}

const server = http.createServer(serveAsset);
server.headersTimeout = 10_000;
server.requestTimeout = 30_000;
server.keepAliveTimeout = 5_000;
server.maxConnections = Math.max(256, options.maxSessions * 4);
server.on('clientError', (error, socket) => {
  if (socket.writable) socket.end('HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n');
  else socket.destroy();
});
server.on('upgrade', (request, socket, head) => {
  socket.on('error', () => {});
  if (pathOf(request.url) !== terminalPath || request.method !== 'GET') {
    refuseUpgrade(socket, 404, 'Not Found');
    return;
  }
  // A page of another site may not open sessions here in its visitors' names.
  const peer = normalAddress(socket.remoteAddress);
  const refused = refusedOrigin(request.headers, options, options.trustedProxies.has(peer));
  if (refused) {
    process.stderr.write(`bridge: refused a websocket from ${peer || 'an unknown address'}: ` +
      `${refused}\n`);
    refuseUpgrade(socket, 403, 'Forbidden');
    return;
  }
  const address = visitorKey(socket.remoteAddress, request.headers['x-forwarded-for'],
    options.trustedProxies);
  webSockets.handleUpgrade(request, socket, head, (ws) => startSession(ws, address));
});

const pinger = setInterval(() => {
  for (const session of sessions) {
    if (!session.alive) {
      session.ws.terminate();
      continue;
    }
    session.alive = false;
    if (session.ws.readyState === session.ws.OPEN) session.ws.ping();
  }
}, pingInterval);

let stopping = false;
function finish() {
  clearInterval(pinger);
  process.exit(0);
}
// SIGTERM, SIGINT, SIGHUP: no new visitors; every session is hung up, and the bridge ends when
// their doors have kept what was typed.
function stop() {
  if (stopping) return;
  stopping = true;
  server.close();
  for (const session of sessions) {
    if (session.ws.readyState === session.ws.OPEN) session.ws.close(1001, 'the server is stopping');
    hangUp(session);
  }
  if (sessions.size === 0) finish();
  setTimeout(() => {
    for (const session of sessions) killDoor(session, 'SIGKILL');
    finish();
  }, 10_000).unref();
}
for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) process.on(signal, stop);

server.on('error', (e) => {
  const where = `${options.host} port ${options.port}`;
  process.stderr.write(e.code === 'EADDRINUSE'
    ? `bridge: ${where} is taken by another program\n`
    : `bridge: cannot listen on ${where}: ${e.message}\n`);
  process.exit(1);
});
server.listen(options.port, options.host, () => {
  const shown = options.host.includes(':') ? `[${options.host}]` : options.host;
  process.stderr.write(`bridge: serving http://${shown}:${options.port}/\n`);
});
