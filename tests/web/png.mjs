// Reads the PNG files that apply-shot and web_expect write, animated ones included, as RGB
// pixels: 8-bit RGB or a palette of 1, 2, 4 or 8 bits, not interlaced, each frame whole.
import zlib from 'node:zlib';

const kSignature = Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]);

function chunks(png) {
  if (!png.subarray(0, 8).equals(kSignature)) throw new Error('not a PNG file');
  const found = [];
  for (let at = 8; at + 12 <= png.length;) {
    const length = png.readUInt32BE(at);
    found.push({ type: png.toString('latin1', at + 4, at + 8), data: png.subarray(at + 8, at + 8 + length) });
    at += 12 + length;
  }
  return found;
}

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

function decodeImage(header, palette, compressed) {
  const { width, height, depth, colour } = header;
  const channels = colour === 2 ? 3 : 1;
  const bitsPerPixel = channels * depth;
  const stride = Math.ceil((width * bitsPerPixel) / 8);
  const step = Math.max(1, bitsPerPixel / 8);
  const raw = zlib.inflateSync(compressed);
  const rows = Buffer.alloc(stride * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; ++x) {
      const a = x >= step ? rows[y * stride + x - step] : 0;
      const b = y > 0 ? rows[(y - 1) * stride + x] : 0;
      const c = x >= step && y > 0 ? rows[(y - 1) * stride + x - step] : 0;
      const predictor = [0, a, b, (a + b) >> 1, paeth(a, b, c)][filter];
      if (predictor === undefined) throw new Error(`PNG filter ${filter}`);
      rows[y * stride + x] = (line[x] + predictor) & 0xff;
    }
  }
  const rgb = Buffer.alloc(width * height * 3);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      const o = (y * width + x) * 3;
      if (colour === 2) {
        rows.copy(rgb, o, y * stride + x * 3, y * stride + x * 3 + 3);
      } else {
        const bit = x * depth;
        const index = (rows[y * stride + (bit >> 3)] >> (8 - depth - (bit & 7))) & ((1 << depth) - 1);
        palette.copy(rgb, o, index * 3, index * 3 + 3);
      }
    }
  }
  return rgb;
}

// Every frame of the file (one for a still picture): { rgb, width, height, ms }.
export function decodePng(png) {
  let header = null, palette = null, current = null;
  const frames = [];
  const finish = () => {
    if (current && current.parts.length) {
      frames.push({ rgb: decodeImage(header, palette, Buffer.concat(current.parts)),
                    width: header.width, height: header.height, ms: current.ms });
    }
  };
  for (const { type, data } of chunks(png)) {
    if (type === 'IHDR') {
      header = { width: data.readUInt32BE(0), height: data.readUInt32BE(4), depth: data[8], colour: data[9] };
      if (data[12] !== 0) throw new Error('interlaced PNG');
      if (!(header.colour === 2 && header.depth === 8) && header.colour !== 3) {
        throw new Error(`PNG colour type ${header.colour}, depth ${header.depth}`);
      }
    } else if (type === 'PLTE') {
      palette = data;
    } else if (type === 'fcTL') {
      finish();
      const num = data.readUInt16BE(20), den = data.readUInt16BE(22) || 100;
      current = { parts: [], ms: (num * 1000) / den };
    } else if (type === 'IDAT') {
      if (!current) current = { parts: [], ms: 0 };
      current.parts.push(data);
    } else if (type === 'fdAT') {
      current.parts.push(data.subarray(4));
    }
  }
  finish();
  return frames;
}
