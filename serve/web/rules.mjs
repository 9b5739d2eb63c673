// What the bridge takes from outside, checked: its command line, the messages of a page, the
// visitor's address, and the encodings a browser accepts. Nothing here throws at a visitor's
// input; bad input gives null or the safe answer.
import net from 'node:net';
import path from 'node:path';

// Each message's longest input (in UTF-16 units, as a page counts): a page sends a paste in
// pieces of at most 1024.
export const maxInput = 4096;
// A terminal's sides, in cells, that a resize may give.
export const maxSide = 500;

function count(name, text, fallback) {
  if (text === undefined) return fallback;
  if (!/^[0-9]{1,6}$/.test(text) || Number(text) < 1) {
    throw new Error(`--${name} must be a whole number from 1, not "${text}"`);
  }
  return Number(text);
}

// Takes the IPv4 address inside an IPv4-mapped IPv6 one, drops a zone, lowers the case; gives
// '' for what is no address.
export function normalAddress(text) {
  if (typeof text !== 'string') return '';
  let address = text.trim().toLowerCase();
  const zone = address.indexOf('%');
  if (zone >= 0) address = address.slice(0, zone);
  const mapped = /^::ffff:(\d+\.\d+\.\d+\.\d+)$/.exec(address);
  if (mapped) address = mapped[1];
  return net.isIP(address) ? address : '';
}

// The eight groups of an IPv6 address, as numbers.
function groups(address) {
  const [head, tail = ''] = address.split('::');
  const part = (text) => {
    if (text === '') return [];
    const pieces = text.split(':');
    const last = pieces[pieces.length - 1];
    if (last.includes('.')) {
      const [a, b, c, d] = last.split('.').map(Number);
      pieces.splice(-1, 1, ((a << 8) | b).toString(16), ((c << 8) | d).toString(16));
    }
    return pieces.map((p) => parseInt(p, 16));
  };
  const front = part(head);
  const back = address.includes('::') ? part(tail) : [];
  return [...front, ...new Array(8 - front.length - back.length).fill(0), ...back];
}

// The key under which a visitor's sessions are counted: the IPv4 address, or the /64 network of
// an IPv6 one (one household or machine gets a whole /64). The visitor is the peer, unless the
// peer is a trusted reverse proxy: then the nearest address in X-Forwarded-For that is not a
// trusted proxy itself (proxies append the address they were reached from).
export function visitorKey(peer, forwarded, trusted) {
  let address = normalAddress(peer);
  if (trusted.has(address) && typeof forwarded === 'string') {
    const hops = forwarded.split(',');
    while (hops.length > 0 && trusted.has(address)) {
      const hop = normalAddress(hops.pop());
      if (hop === '') break;
      address = hop;
    }
  }
  if (net.isIPv6(address)) {
    return `${groups(address).slice(0, 4).map((g) => g.toString(16)).join(':')}::/64`;
  }
  return address;
}

// The origin a browser sends for a page at `text` (scheme, host and port).
function origin(text) {
  let url;
  try {
    url = new URL(text);
  } catch {
    url = null;
  }
  if (!url || !['http:', 'https:'].includes(url.protocol) || url.username || url.password ||
      (url.pathname !== '/' && url.pathname !== '') || url.search || url.hash) {
    throw new Error(`--origin must be an address such as https://apply.example.org, not "${text}"`);
  }
  return url.origin;
}

// The bridge's settings from parseArgs' values; throws with the reason for bad ones.
export function parseOptions(values) {
  const host = values.host ?? '127.0.0.1';
  if (!net.isIP(host)) throw new Error(`--host must be an IP address, not "${host}"`);
  if (values.port === undefined) throw new Error('--port is needed');
  const port = count('port', values.port);
  if (port > 65535) throw new Error(`--port must be at most 65535, not ${port}`);
  if (!values.door) throw new Error('--door is needed');
  const trustedProxies = new Set();
  for (const proxy of values['trust-proxy'] ?? []) {
    const address = normalAddress(proxy);
    if (address === '') throw new Error(`--trust-proxy must be an IP address, not "${proxy}"`);
    trustedProxies.add(address);
  }
  // None given: only a page opened at the bridge's loopback address (see refusedOrigin).
  const origins = new Set((values.origin ?? []).map(origin));
  return {
    host,
    port,
    door: path.resolve(values.door),
    trustedProxies,
    origins,
    maxSessions: count('max-sessions', values['max-sessions'], 100),
    maxPerAddress: count('max-per-address', values['max-per-address'], 10),
  };
}

// The origin of the page as the browser that sends a request sees it: the host the request
// names, over https when a trusted proxy says so in X-Forwarded-Proto, else over http; null when
// the Host header is no host.
export function ownOrigin(host, forwardedProto, fromTrustedProxy) {
  if (typeof host !== 'string' || !/^[A-Za-z0-9.:[\]-]+$/.test(host)) return null;
  const proto = fromTrustedProxy && typeof forwardedProto === 'string' &&
    forwardedProto.split(',')[0].trim().toLowerCase() === 'https' ? 'https' : 'http';
  try {
    return new URL(`${proto}://${host}`).origin;
  } catch {
    return null;
  }
}

// Whether a websocket's Origin header names a page of this server: one of `allowed` when that
// has any, else the request's own origin. No Origin, or "null", is never one.
export function originAllowed(origin, allowed, own) {
  if (typeof origin !== 'string' || origin === '' || origin === 'null') return false;
  return allowed.size > 0 ? allowed.has(origin) : origin === own;
}

// Whether a Host header names the bridge as a browser on this machine reaches it directly: a
// loopback address (127.0.0.0/8 or ::1) or localhost, at the port the bridge listens on. Any
// other name could be one of anyone's choosing that resolves to 127.0.0.1 (DNS rebinding): its
// pages' Origin would then agree with their Host, and they could open sessions here.
export function loopbackHost(host, port) {
  if (typeof host !== 'string' || !/^[A-Za-z0-9.:[\]-]+$/.test(host)) return false;
  let url;
  try {
    url = new URL(`http://${host}`);
  } catch {
    return false;
  }
  const name = url.hostname;
  const loopback = name === 'localhost' || name === '[::1]' ||
    (net.isIPv4(name) && name.startsWith('127.'));
  return loopback && Number(url.port || 80) === port;
}

// A header's value as a log line may show it: quoted, control characters escaped, cut short.
function shown(text) {
  return typeof text === 'string' ? JSON.stringify(text.slice(0, 200)) : '(none)';
}

// Why a websocket upgrade with these request headers comes from no page of this bridge, for the
// log; null when it does. With --origin (`options.origins`), its Origin must be one of those,
// whatever the Host: the way behind a reverse proxy. Without, the request must name the bridge
// by a loopback address or localhost at its port (`options.port`), and its Origin must be that
// page's own, over https only when a trusted proxy says so.
export function refusedOrigin(headers, options, fromTrustedProxy) {
  const { origin, host } = headers;
  if (typeof origin !== 'string' || origin === '' || origin === 'null') {
    return `its Origin ${shown(origin)} names no page`;
  }
  if (options.origins.size > 0) {
    return originAllowed(origin, options.origins, null) ? null
      : `Origin ${shown(origin)} is none of --origin`;
  }
  if (!loopbackHost(host, options.port)) {
    return `Host ${shown(host)} is not 127.0.0.1, [::1] or localhost at port ${options.port}: ` +
      'without --origin only pages opened at those are served (behind a reverse proxy, name ' +
      "the page's address with --origin)";
  }
  const own = ownOrigin(host, headers['x-forwarded-proto'], fromTrustedProxy);
  return originAllowed(origin, options.origins, own) ? null
    : `Origin ${shown(origin)} is not ${own}, the page's own`;
}

function side(value) {
  return Number.isInteger(value) && value >= 1 && value <= maxSide;
}

// A page's message, checked: {type: 'input', data} or {type: 'resize', cols, rows}, or null for
// anything else (a binary frame, no JSON, other types, other fields, wrong values).
export function parseMessage(data, isBinary) {
  if (isBinary) return null;
  let message;
  try {
    message = JSON.parse(Buffer.isBuffer(data) ? data.toString('utf8') : String(data));
  } catch {
    return null;
  }
  if (typeof message !== 'object' || message === null || Array.isArray(message)) return null;
  const keys = Object.keys(message).sort().join(',');
  if (message.type === 'input' && keys === 'data,type') {
    if (typeof message.data !== 'string' || message.data.length > maxInput) return null;
    return { type: 'input', data: message.data };
  }
  if (message.type === 'resize' && keys === 'cols,rows,type') {
    if (!side(message.cols) || !side(message.rows)) return null;
    return { type: 'resize', cols: message.cols, rows: message.rows };
  }
  return null;
}

// Whether an Accept-Encoding header takes gzip.
export function acceptsGzip(header) {
  if (typeof header !== 'string') return false;
  let gzip = null;
  let any = null;
  for (const item of header.split(',')) {
    const [coding, ...parameters] = item.split(';').map((s) => s.trim().toLowerCase());
    let quality = 1;
    for (const parameter of parameters) {
      const q = /^q=([0-9.]+)$/.exec(parameter);
      if (q) quality = Number(q[1]);
    }
    if (coding === 'gzip') gzip = quality > 0;
    else if (coding === '*') any = quality > 0;
  }
  return gzip ?? any ?? false;
}

// What one session may type: a bucket of bytes that refills with time. A person typing or
// pasting into the form never empties it; a flood does, and ends its session.
export class InputBudget {
  static capacity = 64 * 1024;
  static perSecond = 16 * 1024;

  constructor() {
    this.left = InputBudget.capacity;
    this.at = null;
  }

  take(bytes, now) {
    if (this.at !== null) {
      this.left = Math.min(InputBudget.capacity,
        this.left + ((now - this.at) / 1000) * InputBudget.perSecond);
    }
    this.at = now;
    if (bytes > this.left) return false;
    this.left -= bytes;
    return true;
  }
}
