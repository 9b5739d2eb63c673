// The bridge (serve/web/bridge.mjs) as a client without a browser sees it, on free loopback
// ports: what it serves, whose websockets it takes, its limits, its command line, and its stop.
//
//   node bridge_test.mjs CASE --program PATH
//
//   http     the page's files and nothing else, gzip-compressed when asked
//   origin   websockets only from the page's own origin (by default a page on this machine's
//            loopback address), only at the terminal's path
//   limits   sessions in all and per visitor address, with and without a trusted proxy
//   options  bad command lines, a port that is taken (the bridge and try-web)
//   stop     SIGTERM with an applicant in the form: the answers kept, nothing left running
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import process from 'node:process';
import { parseArgs } from 'node:util';
import zlib from 'node:zlib';

import {
  artistFile, check, fail, freePort, programsIn, serve, Trial, Visitor, waitUntil, web,
} from './weblib.mjs';

const { values: options, positionals } = parseArgs({
  allowPositionals: true,
  options: { program: { type: 'string' } },
});

// The bridge on a free port with `extra` options, for `body(trial, port)`.
async function withBridge(name, extra, body) {
  const trial = new Trial(name);
  await trial.run(async () => {
    const port = await freePort();
    trial.startBridge(port, options.program, extra);
    await trial.listening(port);
    await body(trial, port);
  });
}

// One HTTP request; the answer's status, headers and body.
function request(port, { method = 'GET', target = '/', headers = {} } = {}) {
  return new Promise((resolve, reject) => {
    const r = http.request({ host: '127.0.0.1', port, method, path: target, headers },
      (response) => {
        const chunks = [];
        response.on('data', (c) => chunks.push(c));
        response.on('end', () => resolve({ status: response.statusCode,
          headers: response.headers, body: Buffer.concat(chunks) }));
      });
    r.on('error', reject);
    r.end();
  });
}

// The status line a websocket upgrade gets, sent by hand so that every header is ours.
function upgrade(port, target, headers) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    let got = '';
    socket.on('error', reject);
    socket.on('data', (d) => {
      got += d.toString('latin1');
      if (got.includes('\r\n')) {
        socket.destroy();
        resolve(Number(/^HTTP\/1\.1 (\d+)/.exec(got)?.[1]));
      }
    });
    const all = { Host: `127.0.0.1:${port}`, ...headers };
    const lines = [`GET ${target} HTTP/1.1`, 'Upgrade: websocket', 'Connection: Upgrade',
      'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==', 'Sec-WebSocket-Version: 13',
      ...Object.entries(all).map(([k, v]) => `${k}: ${v}`)];
    socket.write(`${lines.join('\r\n')}\r\n\r\n`);
  });
}

const pageFiles = [
  ['/', 'text/html', '<div id="terminal">'],
  ['/page.mjs', 'text/javascript', "from './xterm.mjs'"],
  ['/page.css', 'text/css', '#terminal'],
  ['/xterm.mjs', 'text/javascript', 'Terminal'],
  ['/xterm.css', 'text/css', '.xterm'],
];

async function httpCase() {
  await withBridge('bridge-http', [], async (trial, port) => {
    for (const [target, type, sample] of pageFiles) {
      const raw = await request(port, { target });
      check(raw.status === 200, `${target}: ${raw.status}`);
      check(raw.headers['content-type'].startsWith(type), `${target}: ${raw.headers['content-type']}`);
      check(raw.headers['content-encoding'] === undefined, `${target} compressed unasked`);
      check(raw.body.toString().includes(sample), `${target} does not hold ${sample}`);
      check(!raw.body.toString().includes('sourceMappingURL'), `${target} names a source map`);
      check(raw.headers['x-content-type-options'] === 'nosniff', `${target}: no nosniff`);
      check(/default-src 'none'/.test(raw.headers['content-security-policy']),
        `${target}: ${raw.headers['content-security-policy']}`);
      for (const [accept, compressed] of [['gzip', true], ['gzip, deflate, br', true],
        ['deflate;q=1, gzip;q=0.5', true], ['*', true], ['gzip;q=0', false],
        ['identity', false], ['br', false], ['*;q=0', false]]) {
        const got = await request(port, { target, headers: { 'Accept-Encoding': accept } });
        const encoding = got.headers['content-encoding'];
        check(encoding === (compressed ? 'gzip' : undefined),
          `${target} for "${accept}": encoding ${encoding}`);
        const body = compressed ? zlib.gunzipSync(got.body) : got.body;
        check(body.equals(raw.body), `${target} for "${accept}": another body`);
        if (compressed) check(got.body.length < raw.body.length, `${target}: gzip is no smaller`);
      }
      const again = await request(port, { target, headers: { 'If-None-Match': raw.headers.etag } });
      check(again.status === 304 && again.body.length === 0, `${target} again: ${again.status}`);
      const head = await request(port, { method: 'HEAD', target });
      check(head.status === 200 && head.body.length === 0, `HEAD ${target}: ${head.status}`);
    }
    // Nothing else: no metrics, no sources, no files of the packages, no other methods.
    for (const [method, target, status] of [
      ['GET', '/metrics', 404], ['GET', '/bridge.mjs', 404], ['GET', '/rules.mjs', 404],
      ['GET', '/package.json', 404], ['GET', '/node_modules/ws/package.json', 404],
      ['GET', '/../package.json', 404], ['GET', '/page/index.html', 404],
      ['GET', '/xterm.mjs.map', 404], ['GET', '/favicon.ico', 404], ['GET', '/terminal', 404],
      ['GET', '//etc/passwd', 404], ['GET', '/%2e%2e/bridge.mjs', 404],
      ['POST', '/', 405], ['PUT', '/page.mjs', 405], ['DELETE', '/', 405],
      ['OPTIONS', '/', 405]]) {
      const got = await request(port, { method, target });
      check(got.status === status, `${method} ${target}: ${got.status}, not ${status}`);
    }
    // A query changes nothing.
    const plain = await request(port, { target: '/' });
    const asked = await request(port, { target: '/?user=root&pass=x' });
    check(asked.status === 200 && asked.body.equals(plain.body), 'a query changed the page');
  });
}

async function originCase() {
  // Without --origin: a page opened at the bridge's loopback address or localhost, at its port;
  // a name that anyone could point at 127.0.0.1 is refused even when Origin and Host agree.
  await withBridge('bridge-origin', [], async (trial, port) => {
    const here = `127.0.0.1:${port}`;
    for (const [headers, status] of [
      [{ Origin: `http://${here}` }, 101],
      [{ Host: `localhost:${port}`, Origin: `http://localhost:${port}` }, 101],
      [{ Host: `[::1]:${port}`, Origin: `http://[::1]:${port}` }, 101],
      [{ Host: `127.0.0.2:${port}`, Origin: `http://127.0.0.2:${port}` }, 101],
      [{ Host: `rebound.example:${port}`, Origin: `http://rebound.example:${port}` }, 403],
      [{ Host: 'apply.example.org', Origin: 'http://apply.example.org' }, 403],
      [{ Host: `localhost.rebound.example:${port}`,
        Origin: `http://localhost.rebound.example:${port}` }, 403],
      [{ Host: `localhost:${port + 1}`, Origin: `http://localhost:${port + 1}` }, 403],
      [{ Host: 'localhost', Origin: 'http://localhost' }, 403],
      [{}, 403], [{ Origin: 'null' }, 403], [{ Origin: '' }, 403],
      [{ Origin: 'http://evil.example' }, 403],
      [{ Origin: `http://localhost:${port}` }, 403],
      [{ Origin: `http://127.0.0.1:${port + 1}` }, 403],
      [{ Origin: `https://${here}` }, 403],
      [{ Origin: `http://${here}/` }, 403],
      [{ Origin: `http://127.0.0.2:${port}` }, 403],
      [{ Host: 'apply.example.org', 'X-Forwarded-Proto': 'https',
        Origin: 'https://apply.example.org' }, 403],
      [{ Host: 'apply.example.org/x', Origin: 'http://apply.example.org' }, 403],
    ]) {
      const got = await upgrade(port, '/terminal', headers);
      check(got === status, `${JSON.stringify(headers)}: ${got}, not ${status}`);
    }
    // Each refusal is logged with its reason.
    await waitUntil(() => trial.log().includes(`Host "rebound.example:${port}"`),
      'the log line of the refused rebinding');
    const lines = trial.log().split('\n').filter((l) => l.startsWith('bridge: refused'));
    check(lines.length === 16, `${lines.length} refusals logged, not 16:\n${trial.log()}`);
    check(lines.some((l) => l === `bridge: refused a websocket from 127.0.0.1: Host ` +
      `"rebound.example:${port}" is not 127.0.0.1, [::1] or localhost at port ${port}: without ` +
      '--origin only pages opened at those are served (behind a reverse proxy, name the ' +
      "page's address with --origin)"), `no such line for the rebinding:\n${trial.log()}`);
    check(lines.some((l) => l === 'bridge: refused a websocket from 127.0.0.1: Origin ' +
      `"http://evil.example" is not http://${here}, the page's own`),
    `no such line for another Origin:\n${trial.log()}`);
    for (const [target, status] of [['/terminal', 101], ['/terminal?user=root', 101],
      ['/', 404], ['/ssh/root', 404], ['/socket.io/?EIO=4&transport=websocket', 404]]) {
      const got = await upgrade(port, target, { Origin: `http://${here}` });
      check(got === status, `an upgrade at ${target}: ${got}, not ${status}`);
    }
  });
  // A trusted proxy alone names no page: its Host could be anyone's name too.
  await withBridge('bridge-origin', ['--trust-proxy', '127.0.0.1'], async (trial, port) => {
    for (const [headers, status] of [
      [{ Host: `localhost:${port}`, 'X-Forwarded-Proto': 'https',
        Origin: `https://localhost:${port}` }, 101],
      [{ Host: 'apply.example.org', 'X-Forwarded-Proto': 'https',
        Origin: 'https://apply.example.org' }, 403],
    ]) {
      const got = await upgrade(port, '/terminal', headers);
      check(got === status, `behind a proxy, ${JSON.stringify(headers)}: ${got}, not ${status}`);
    }
  });
  // Behind a reverse proxy that speaks HTTPS to the browser, with the page's address named.
  await withBridge('bridge-origin', ['--trust-proxy', '127.0.0.1', '--origin',
    'https://apply.example.org'], async (trial, port) => {
    for (const [headers, status] of [
      [{ Host: 'apply.example.org', 'X-Forwarded-Proto': 'https',
        Origin: 'https://apply.example.org' }, 101],
      [{ Host: 'apply.example.org', Origin: 'https://apply.example.org' }, 101],
      [{ Host: 'apply.example.org', 'X-Forwarded-Proto': 'https',
        Origin: 'http://apply.example.org' }, 403],
      [{ Host: 'apply.example.org', 'X-Forwarded-Proto': 'https',
        Origin: 'https://evil.example' }, 403],
      [{ Host: `rebound.example:${port}`, Origin: `http://rebound.example:${port}` }, 403],
    ]) {
      const got = await upgrade(port, '/terminal', headers);
      check(got === status, `behind a proxy, ${JSON.stringify(headers)}: ${got}, not ${status}`);
    }
  });
  // Origins named: those alone, whatever the Host.
  await withBridge('bridge-origin', ['--origin', 'https://apply.example.org',
    '--origin', 'http://join.example.org:8080/'], async (trial, port) => {
    for (const [origin, status] of [['https://apply.example.org', 101],
      ['http://join.example.org:8080', 101], ['http://apply.example.org', 403],
      [`http://127.0.0.1:${port}`, 403], ['https://apply.example.org.evil.example', 403]]) {
      const got = await upgrade(port, '/terminal', { Origin: origin });
      check(got === status, `Origin ${origin} with --origin: ${got}, not ${status}`);
    }
  });
}

// Opens a visitor with these headers and waits until it is in the program or turned away.
async function visit(port, headers, what) {
  const visitor = new Visitor(port, { headers });
  check(await visitor.opened === true, `${what}: no websocket`);
  await waitUntil(() => visitor.text().includes('\x1b[?1049h') || visitor.closed, what);
  return visitor;
}

async function admitted(port, headers, what) {
  const visitor = await visit(port, headers, what);
  check(!visitor.closed, `${what}: turned away with ${JSON.stringify(visitor.closed)}`);
  return visitor;
}

async function refused(port, headers, what) {
  const visitor = await visit(port, headers, what);
  const closed = await visitor.waitClosed(what);
  check(closed.code === 1013, `${what}: ${JSON.stringify(closed)}, not turned away`);
  check(visitor.output.length === 0, `${what}: got terminal output`);
}

const forwarded = (address) => ({ 'X-Forwarded-For': address });

async function limitsCase() {
  // No trusted proxy: X-Forwarded-For is anyone's word, and every visitor here is 127.0.0.1.
  await withBridge('bridge-limits', ['--max-sessions', '3', '--max-per-address', '2'],
    async (trial, port) => {
      const a = await admitted(port, forwarded('203.0.113.1'), 'the first from 127.0.0.1');
      await admitted(port, forwarded('203.0.113.2'), 'the second from 127.0.0.1');
      await refused(port, forwarded('203.0.113.3'), 'a third from 127.0.0.1, another header');
      // A place comes free when its session has ended.
      a.close();
      await a.waitClosed();
      await waitUntil(() => programsIn(trial.spool).length === 1, 'the first session to end');
      await admitted(port, {}, 'the third after the first left');
    });
  // Behind a trusted proxy on 127.0.0.1: the nearest address it appended counts.
  await withBridge('bridge-limits', ['--max-sessions', '4', '--max-per-address', '2',
    '--trust-proxy', '127.0.0.1'], async (trial, port) => {
    const a = await admitted(port, forwarded('203.0.113.5'), 'A once');
    await admitted(port, forwarded('198.51.100.1, 203.0.113.5'), 'A again, a made-up hop before');
    await refused(port, forwarded('203.0.113.5'), 'A a third time');
    await refused(port, forwarded('203.0.113.6,203.0.113.5'), 'A a third time, another hop');
    await admitted(port, forwarded('2001:db8:1:2::5'), 'B of IPv6');
    await admitted(port, forwarded('2001:db8:1:2:aaaa::6'), 'B again, from its /64');
    await refused(port, forwarded('192.0.2.9'), 'C, with all four places taken');
    a.close();
    await a.waitClosed();
    await waitUntil(() => programsIn(trial.spool).length === 3, "A's first session to end");
    await admitted(port, forwarded('192.0.2.9'), 'C, with a place free');
  });
  // One place each: which addresses are one visitor.
  await withBridge('bridge-limits', ['--max-per-address', '1', '--trust-proxy', '127.0.0.1',
    '--trust-proxy', '::ffff:127.0.0.2'], async (trial, port) => {
    for (const [header, welcome, what] of [
      ['2001:db8:1:2::5', true, 'an IPv6 address'],
      ['2001:db8:1:2:ffff:ffff:ffff:ffff', false, 'another address of its /64'],
      ['2001:db8:1:3::5', true, 'the next /64'],
      ['::ffff:192.0.2.9', true, 'an IPv4 address written as IPv6'],
      ['192.0.2.9', false, 'the same IPv4 address'],
      ['192.0.2.10, 127.0.0.2', true, 'the address before a second trusted proxy'],
      ['192.0.2.10', false, 'that address again'],
      [undefined, true, 'no header: the proxy itself'],
      ['not an address', false, 'a header without an address: the proxy again'],
      ['not an address, 192.0.2.11', true, 'the nearest address, past a word'],
    ]) {
      const headers = header === undefined ? {} : forwarded(header);
      if (welcome) await admitted(port, headers, what);
      else await refused(port, headers, what);
    }
  });
}

async function optionsCase() {
  const bridge = path.join(web, 'bridge.mjs');
  const door = path.join(serve, 'apply-door');
  const port = String(await freePort());
  for (const [args, says] of [
    [['--door', door], /--port is needed/],
    [['--port', port], /--door is needed/],
    [['--port', '0', '--door', door], /--port must be a whole number from 1/],
    [['--port', '70000', '--door', door], /--port must be at most 65535/],
    [['--port', 'http', '--door', door], /--port must be a whole number/],
    [['--port', port, '--door', '/nonexistent/apply-door'], /is not a program/],
    [['--port', port, '--door', door, '--host', 'example.org'], /--host must be an IP address/],
    [['--port', port, '--door', door, '--origin', 'ftp://example.org'], /--origin must be/],
    [['--port', port, '--door', door, '--origin', 'https://example.org/apply'], /--origin must/],
    [['--port', port, '--door', door, '--max-sessions', '0'], /--max-sessions must be/],
    [['--port', port, '--door', door, '--max-per-address=-1'], /--max-per-address must/],
    [['--port', port, '--door', door, '--trust-proxy', 'proxy'], /--trust-proxy must be an IP/],
    [['--port', port, '--door', door, '--user', 'root'], /Unknown option '--user'/],
  ]) {
    const got = spawnSync(process.execPath, [bridge, ...args], { encoding: 'utf8', timeout: 30_000 });
    check(got.status === 2 && says.test(got.stderr),
      `bridge ${args.join(' ')}: exit ${got.status}, said ${JSON.stringify(got.stderr)}`);
  }
  // A port that is taken: the bridge and try-web both say so and fail.
  const holder = net.createServer();
  await new Promise((resolve) => holder.listen(Number(port), '127.0.0.1', resolve));
  try {
    const alone = spawnSync(process.execPath, [bridge, '--port', port, '--door', door],
      { encoding: 'utf8', timeout: 30_000 });
    check(alone.status === 1 && /port \d+ is taken/.test(alone.stderr),
      `the bridge on a taken port: exit ${alone.status}, said ${alone.stderr}`);
    const trial = new Trial('bridge-options');
    await trial.run(async () => {
      trial.startTryWeb(Number(port), options.program);
      await waitUntil(() => trial.ended, 'try-web to give up', 120_000);
      check(trial.exitCode !== 0 && /port \d+ is taken/.test(trial.log()),
        `try-web on a taken port: exit ${trial.exitCode}, said ${trial.log()}`);
    });
  } finally {
    holder.close();
  }
}

// An applicant in the form when try-web is stopped, by SIGTERM or by Ctrl+C in its terminal
// (SIGINT to its process group): the answers are kept, and nothing is left running.
async function stopCase() {
  for (const how of ['SIGTERM', 'SIGINT']) {
    const trial = new Trial('bridge-stop');
    await trial.run(async () => {
      const port = await freePort();
      trial.startTryWeb(port, options.program);
      await trial.listening(port);
      const visitor = new Visitor(port);
      check(await visitor.opened === true, `${how}: no websocket`);
      await visitor.waitFor('\x1b[?1049h', `${how}: the program's first frame`);
      visitor.send({ type: 'input', data: '\r\rStopped Applicant\r\x1b[B\x1b[B\rst\r' });
      await visitor.waitFor('!finished!', `${how}: the finished item`);
      process.kill(-trial.process.pid, how);
      const closed = await visitor.waitClosed(`${how}: the bridge to close the connection`);
      check(closed.code === 1001, `${how}: closed with ${JSON.stringify(closed)}`);
      await waitUntil(() => trial.ended, `${how}: try-web to end`);
      const unfinished = fs.readdirSync(path.join(trial.spool, 'unfinished'));
      check(unfinished.length === 1 && unfinished[0].endsWith('-st-art.app'),
        `${how}: unfinished/: ${unfinished.join(' ')}\n${trial.log()}`);
      const kept = fs.readFileSync(path.join(trial.spool, 'unfinished', unfinished[0]), 'latin1');
      check(kept === artistFile('Stopped Applicant', 'st'), `${how}: kept ${JSON.stringify(kept)}`);
      check(fs.readdirSync(path.join(trial.spool, 'received')).length === 0,
        `${how}: something was received`);
      check(fs.readdirSync(path.join(trial.spool, 'sessions')).length === 0,
        `${how}: a session directory is left`);
    });
  }
}

const cases = {
  http: httpCase, origin: originCase, limits: limitsCase, options: optionsCase, stop: stopCase,
};

try {
  if (!options.program) fail('needs --program');
  const run = cases[positionals[0]];
  if (!run) fail(`needs one of: ${Object.keys(cases).join(' ')}`);
  await run();
  console.log(`passed: bridge ${positionals[0]}`);
} catch (e) {
  console.error(`FAILED: ${e.message}`);
  process.exit(1);
}
