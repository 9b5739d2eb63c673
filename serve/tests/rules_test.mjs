// The bridge's checks of what comes from outside (serve/web/rules.mjs), case by case.
//
//   node --test serve/tests/rules_test.mjs
import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  acceptsGzip, InputBudget, loopbackHost, maxInput, normalAddress, originAllowed, ownOrigin,
  parseMessage, parseOptions, refusedOrigin, visitorKey,
} from '../web/rules.mjs';

test('messages of a page', () => {
  const cases = [
    ['{"type":"input","data":"\\r"}', { type: 'input', data: '\r' }],
    ['{"data":"é€😀","type":"input"}', { type: 'input', data: 'é€😀' }],
    ['{"type":"input","data":""}', { type: 'input', data: '' }],
    [JSON.stringify({ type: 'input', data: 'x'.repeat(maxInput) }),
      { type: 'input', data: 'x'.repeat(maxInput) }],
    ['{"type":"resize","cols":80,"rows":25}', { type: 'resize', cols: 80, rows: 25 }],
    ['{"type":"resize","cols":1,"rows":500}', { type: 'resize', cols: 1, rows: 500 }],
    ['{"type":"resize","cols":80.0,"rows":25}', { type: 'resize', cols: 80, rows: 25 }],
    [JSON.stringify({ type: 'input', data: 'x'.repeat(maxInput + 1) }), null],
    ['{"type":"input","data":42}', null],
    ['{"type":"input","data":null}', null],
    ['{"type":"input","data":["x"]}', null],
    ['{"type":"input"}', null],
    ['{"type":"input","data":"x","user":"root"}', null],
    ['{"type":"input","data":"x","__proto__":{}}', null],
    ['{"type":"resize","cols":0,"rows":25}', null],
    ['{"type":"resize","cols":-80,"rows":25}', null],
    ['{"type":"resize","cols":80,"rows":0}', null],
    ['{"type":"resize","cols":501,"rows":25}', null],
    ['{"type":"resize","cols":80.5,"rows":25}', null],
    ['{"type":"resize","cols":"80","rows":"25"}', null],
    ['{"type":"resize","cols":null,"rows":25}', null],
    ['{"type":"resize","cols":1e400,"rows":25}', null],
    ['{"type":"resize","cols":80}', null],
    ['{"type":"resize","cols":80,"rows":25,"x":1}', null],
    ['{"type":"Input","data":"x"}', null],
    ['{"type":"exec","data":"id"}', null],
    ['{"data":"x"}', null],
    ['null', null], ['42', null], ['"input"', null], ['true', null], ['[]', null],
    ['[{"type":"input","data":"x"}]', null], ['', null], ['{', null], ['{type:"input"}', null],
  ];
  for (const [text, expected] of cases) {
    assert.deepEqual(parseMessage(Buffer.from(text), false), expected, text);
  }
  assert.equal(parseMessage(Buffer.from('{"type":"input","data":"x"}'), true), null, 'binary');
});

test('addresses', () => {
  for (const [text, expected] of [
    ['127.0.0.1', '127.0.0.1'], [' 192.0.2.1 ', '192.0.2.1'], ['::ffff:192.0.2.1', '192.0.2.1'],
    ['::FFFF:192.0.2.1', '192.0.2.1'], ['2001:DB8::1', '2001:db8::1'], ['fe80::1%eth0', 'fe80::1'],
    ['::1', '::1'], ['', ''], ['unknown', ''], ['192.0.2.1:80', ''], ['999.0.0.1', ''],
    [undefined, ''], [null, ''],
  ]) {
    assert.equal(normalAddress(text), expected, String(text));
  }
});

test('visitors', () => {
  const none = new Set();
  const proxy = new Set(['127.0.0.1']);
  const proxies = new Set(['127.0.0.1', '10.0.0.2']);
  for (const [peer, forwarded, trusted, expected] of [
    ['192.0.2.1', undefined, none, '192.0.2.1'],
    ['::ffff:192.0.2.1', undefined, none, '192.0.2.1'],
    ['192.0.2.1', '203.0.113.9', none, '192.0.2.1'],
    ['192.0.2.1', '203.0.113.9', proxy, '192.0.2.1'],
    ['127.0.0.1', '203.0.113.9', none, '127.0.0.1'],
    ['127.0.0.1', '203.0.113.9', proxy, '203.0.113.9'],
    ['::ffff:127.0.0.1', '203.0.113.9', proxy, '203.0.113.9'],
    ['127.0.0.1', '198.51.100.1, 203.0.113.9', proxy, '203.0.113.9'],
    ['127.0.0.1', '198.51.100.1,203.0.113.9', proxy, '203.0.113.9'],
    ['127.0.0.1', '203.0.113.9, 10.0.0.2', proxies, '203.0.113.9'],
    ['127.0.0.1', '203.0.113.9, 10.0.0.2', proxy, '10.0.0.2'],
    ['127.0.0.1', '127.0.0.1', proxy, '127.0.0.1'],
    ['127.0.0.1', undefined, proxy, '127.0.0.1'],
    ['127.0.0.1', '', proxy, '127.0.0.1'],
    ['127.0.0.1', 'nonsense', proxy, '127.0.0.1'],
    ['127.0.0.1', '203.0.113.9, nonsense', proxy, '127.0.0.1'],
    ['127.0.0.1', 'nonsense, 203.0.113.9', proxy, '203.0.113.9'],
    ['127.0.0.1', '2001:db8:1:2:3:4:5:6', proxy, '2001:db8:1:2::/64'],
    ['2001:db8:1:2::1', undefined, none, '2001:db8:1:2::/64'],
    ['2001:db8:1:2:ffff:ffff:ffff:ffff', undefined, none, '2001:db8:1:2::/64'],
    ['2001:db8::1', undefined, none, '2001:db8:0:0::/64'],
    ['2001:db8:0:0:1::1', undefined, none, '2001:db8:0:0::/64'],
    ['::1', undefined, none, '0:0:0:0::/64'],
    ['2001:db8:1:2::192.0.2.1', undefined, none, '2001:db8:1:2::/64'],
    ['::', undefined, none, '0:0:0:0::/64'],
    [undefined, undefined, none, ''],
  ]) {
    assert.equal(visitorKey(peer, forwarded, trusted), expected, `${peer} ${forwarded}`);
  }
});

test('origins', () => {
  for (const [host, proto, trusted, expected] of [
    ['127.0.0.1:8080', undefined, false, 'http://127.0.0.1:8080'],
    ['localhost:8080', undefined, false, 'http://localhost:8080'],
    ['Apply.Example.org', undefined, false, 'http://apply.example.org'],
    ['apply.example.org:80', undefined, false, 'http://apply.example.org'],
    ['[::1]:8080', undefined, false, 'http://[::1]:8080'],
    ['apply.example.org', 'https', false, 'http://apply.example.org'],
    ['apply.example.org', 'https', true, 'https://apply.example.org'],
    ['apply.example.org', 'HTTPS, http', true, 'https://apply.example.org'],
    ['apply.example.org:443', 'https', true, 'https://apply.example.org'],
    ['apply.example.org', 'http', true, 'http://apply.example.org'],
    ['apply.example.org', 'gopher', true, 'http://apply.example.org'],
    ['apply.example.org/evil', undefined, false, null],
    ['user@apply.example.org', undefined, false, null],
    ['apply.example.org:http', undefined, false, null],
    ['', undefined, false, null],
    [undefined, undefined, false, null],
  ]) {
    assert.equal(ownOrigin(host, proto, trusted), expected, `${host} ${proto} ${trusted}`);
  }
  const none = new Set();
  const pinned = new Set(['https://apply.example.org']);
  for (const [origin, allowed, own, expected] of [
    ['http://127.0.0.1:8080', none, 'http://127.0.0.1:8080', true],
    ['http://127.0.0.1:8081', none, 'http://127.0.0.1:8080', false],
    ['http://evil.example', none, 'http://127.0.0.1:8080', false],
    ['null', none, 'null', false],
    ['', none, '', false],
    [undefined, none, 'http://127.0.0.1:8080', false],
    ['http://127.0.0.1:8080', none, null, false],
    ['https://apply.example.org', pinned, 'http://127.0.0.1:8080', true],
    ['http://127.0.0.1:8080', pinned, 'http://127.0.0.1:8080', false],
    ['https://apply.example.org.evil.example', pinned, 'https://apply.example.org', false],
  ]) {
    assert.equal(originAllowed(origin, allowed, own), expected, `${origin} ${own}`);
  }
});

test('the Host of a page opened on this machine', () => {
  for (const [host, expected] of [
    ['127.0.0.1:8080', true], ['localhost:8080', true], ['LocalHost:8080', true],
    ['[::1]:8080', true], ['[0:0:0:0:0:0:0:1]:8080', true], ['127.0.0.2:8080', true],
    ['127.1:8080', true],
    // Names anyone may point at 127.0.0.1.
    ['evil.example:8080', false], ['localhost.evil.example:8080', false],
    ['127.0.0.1.evil.example:8080', false], ['localhost.:8080', false],
    ['apply.example.org', false],
    // Other addresses, and other ports.
    ['192.0.2.7:8080', false], ['[::ffff:127.0.0.1]:8080', false], ['0.0.0.0:8080', false],
    ['127.0.0.1:8081', false], ['127.0.0.1', false], ['localhost', false],
    ['127.0.0.1:80', false],
    // No host at all.
    ['127.0.0.1:8080/x', false], ['user@127.0.0.1:8080', false], ['', false],
    [undefined, false], [['127.0.0.1:8080'], false],
  ]) {
    assert.equal(loopbackHost(host, 8080), expected, String(host));
  }
  assert.equal(loopbackHost('localhost', 80), true, 'the default port left out');
  assert.equal(loopbackHost('localhost:80', 80), true);
});

test('whose websockets are refused', () => {
  const bare = { port: 8080, origins: new Set() };
  const pinned = { port: 8080, origins: new Set(['https://apply.example.org']) };
  for (const [headers, options, trusted, expected] of [
    [{ host: '127.0.0.1:8080', origin: 'http://127.0.0.1:8080' }, bare, false, null],
    [{ host: 'localhost:8080', origin: 'http://localhost:8080' }, bare, false, null],
    [{ host: '[::1]:8080', origin: 'http://[::1]:8080' }, bare, false, null],
    [{ host: 'localhost:8080', origin: 'https://localhost:8080', 'x-forwarded-proto': 'https' },
      bare, true, null],
    // A name resolving to 127.0.0.1: Origin and Host agree, and still no.
    [{ host: 'evil.example:8080', origin: 'http://evil.example:8080' }, bare, false,
      /^Host "evil.example:8080" is not 127.0.0.1, \[::1\] or localhost at port 8080: .*--origin/],
    [{ host: 'apply.example.org', origin: 'https://apply.example.org',
      'x-forwarded-proto': 'https' }, bare, true, /^Host "apply.example.org" is not/],
    [{ host: '127.0.0.1:8080', origin: 'http://evil.example' }, bare, false,
      /^Origin "http:\/\/evil.example" is not http:\/\/127.0.0.1:8080, the page's own$/],
    [{ host: '127.0.0.1:8080', origin: 'http://localhost:8080' }, bare, false, /^Origin/],
    [{ host: '127.0.0.1:8080', origin: 'https://127.0.0.1:8080' }, bare, false, /^Origin/],
    [{ host: '127.0.0.1:8080' }, bare, false, /^its Origin \(none\) names no page$/],
    [{ host: '127.0.0.1:8080', origin: 'null' }, bare, false, /^its Origin "null" names/],
    [{ host: '\u001b[2J:8080', origin: 'http://x' }, bare, false, /^Host "\\u001b\[2J:8080"/],
    // --origin: that origin alone, whatever the Host.
    [{ host: 'apply.example.org', origin: 'https://apply.example.org' }, pinned, true, null],
    [{ host: '127.0.0.1:8080', origin: 'https://apply.example.org' }, pinned, false, null],
    [{ host: 'apply.example.org', origin: 'http://apply.example.org' }, pinned, true,
      /^Origin "http:\/\/apply.example.org" is none of --origin$/],
    [{ host: '127.0.0.1:8080', origin: 'http://127.0.0.1:8080' }, pinned, false, /none of/],
    [{ host: 'apply.example.org' }, pinned, true, /names no page/],
  ]) {
    const got = refusedOrigin(headers, options, trusted);
    const what = `${JSON.stringify(headers)} ${[...options.origins]}: ${got}`;
    if (expected === null) assert.equal(got, null, what);
    else assert.match(got ?? '', expected, what);
  }
});

test('Accept-Encoding', () => {
  for (const [header, expected] of [
    ['gzip', true], ['GZIP', true], ['gzip, deflate, br', true], ['br;q=1.0, gzip;q=0.8', true],
    ['*', true], ['gzip;q=0', false], ['gzip; q=0.0', false], ['*;q=0', false],
    ['gzip;q=0, *', false], ['identity', false], ['br', false], ['x-gzip', false], ['', false],
    [undefined, false], ['gzipped', false],
  ]) {
    assert.equal(acceptsGzip(header), expected, String(header));
  }
});

test('command lines', () => {
  const base = { port: '8080', door: '/usr/lib/apply/apply-door' };
  const good = parseOptions(base);
  assert.equal(good.host, '127.0.0.1');
  assert.equal(good.port, 8080);
  assert.equal(good.origins.size, 0, 'no origins: each request names its own');
  assert.equal(good.maxSessions, 100);
  assert.equal(good.maxPerAddress, 10);
  assert.equal(good.trustedProxies.size, 0);
  const behind = parseOptions({ ...base, host: '::1', 'trust-proxy': ['::1', '::ffff:10.0.0.1'],
    origin: ['HTTPS://Apply.Example.org:443/', 'http://join.example.org:8080'],
    'max-sessions': '7', 'max-per-address': '3' });
  assert.deepEqual([...behind.origins], ['https://apply.example.org', 'http://join.example.org:8080']);
  assert.deepEqual([...behind.trustedProxies], ['::1', '10.0.0.1']);
  assert.equal(behind.maxSessions, 7);
  assert.equal(behind.maxPerAddress, 3);
  assert.equal(parseOptions({ ...base, host: '0.0.0.0' }).host, '0.0.0.0');
  for (const [values, message] of [
    [{ door: base.door }, /--port is needed/],
    [{ port: '8080' }, /--door is needed/],
    [{ ...base, port: '0' }, /--port/], [{ ...base, port: '65536' }, /--port/],
    [{ ...base, port: '80a' }, /--port/], [{ ...base, port: '' }, /--port/],
    [{ ...base, host: 'localhost' }, /--host/], [{ ...base, host: '192.0.2' }, /--host/],
    [{ ...base, origin: ['apply.example.org'] }, /--origin/],
    [{ ...base, origin: ['ftp://apply.example.org'] }, /--origin/],
    [{ ...base, origin: ['https://apply.example.org/form'] }, /--origin/],
    [{ ...base, origin: ['https://apply.example.org/?x'] }, /--origin/],
    [{ ...base, origin: ['https://user@apply.example.org'] }, /--origin/],
    [{ ...base, 'trust-proxy': ['proxy.example.org'] }, /--trust-proxy/],
    [{ ...base, 'max-sessions': '0' }, /--max-sessions/],
    [{ ...base, 'max-sessions': '1.5' }, /--max-sessions/],
    [{ ...base, 'max-per-address': '-1' }, /--max-per-address/],
    [{ ...base, 'max-per-address': '10000000' }, /--max-per-address/],
  ]) {
    assert.throws(() => parseOptions(values), message, JSON.stringify(values));
  }
});

test('input budget', () => {
  const budget = new InputBudget();
  const { capacity, perSecond } = InputBudget;
  assert.equal(budget.take(capacity, 0), true, 'the whole bucket at once');
  assert.equal(budget.take(1, 0), false, 'nothing left');
  assert.equal(budget.take(perSecond / 2, 500), true, 'half a second refills half a second');
  assert.equal(budget.take(1, 500), false, 'and no more');
  assert.equal(budget.take(capacity, 500 + (capacity / perSecond) * 1000), true, 'refilled');
  assert.equal(budget.take(capacity, 10_000_000), true, 'never above the capacity');
  assert.equal(budget.take(1, 10_000_000), false, 'never above the capacity');
  // A person typing: a key every 20 ms for ten minutes, with a 4000-byte paste each second.
  const typist = new InputBudget();
  for (let t = 0; t < 600_000; t += 20) {
    assert.equal(typist.take(t % 1000 === 0 ? 4000 : 4, t), true, `at ${t} ms`);
  }
});
