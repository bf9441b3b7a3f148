// Small image helpers for the tests: PNG and PPM in and out (8-bit RGB and
// RGBA, no interlace), and JPEG segments put together by hand.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import zlib from 'node:zlib';
import { crc32, concat } from '../page/metadata.js';

function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'latin1');
  Buffer.from(data).copy(out, 8);
  out.writeUInt32BE(crc32(out, 4, 8 + data.length), 8 + data.length);
  return out;
}

// A PNG of width x height RGB pixels (RGBA when `alpha` holds one sample
// per pixel) with only the chunks given in `extra` (before the data), so
// that the browser decodes exactly these samples.
export function writePng({ width, height, rgb, alpha }, extra = []) {
  const channels = alpha ? 4 : 3;
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = alpha ? 6 : 2;
  const stride = width * channels;
  const rows = Buffer.alloc(height * (1 + stride));
  for (let p = 0; p < width * height; ++p) {
    const at = Math.floor(p / width) * (1 + stride) + 1 + (p % width) * channels;
    rows[at] = rgb[p * 3];
    rows[at + 1] = rgb[p * 3 + 1];
    rows[at + 2] = rgb[p * 3 + 2];
    if (alpha) rows[at + 3] = alpha[p];
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    ...extra.map(([type, data]) => chunk(type, data)),
    chunk('IDAT', zlib.deflateSync(rows, { level: 1 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// The samples of an 8-bit RGB or RGBA PNG: rgb, and alpha (or null) apart.
export function readPng(bytes) {
  const b = Buffer.from(bytes);
  let i = 8;
  let width = 0, height = 0, type = 0;
  const data = [];
  while (i < b.length) {
    const length = b.readUInt32BE(i);
    const kind = b.toString('latin1', i + 4, i + 8);
    const body = b.subarray(i + 8, i + 8 + length);
    if (kind === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[12] !== 0 || (body[9] !== 2 && body[9] !== 6)) throw new Error('only 8-bit RGB(A) PNG');
      type = body[9];
    } else if (kind === 'IDAT') {
      data.push(body);
    }
    i += 12 + length;
  }
  const channels = type === 6 ? 4 : 3;
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const rows = Buffer.alloc(height * stride);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const out = rows.subarray(y * stride, (y + 1) * stride);
    const up = y ? rows.subarray((y - 1) * stride, y * stride) : Buffer.alloc(stride);
    for (let x = 0; x < stride; ++x) {
      const a = x >= channels ? out[x - channels] : 0;
      const c = x >= channels ? up[x - channels] : 0;
      const bUp = up[x];
      let v = line[x];
      if (filter === 1) v += a;
      else if (filter === 2) v += bUp;
      else if (filter === 3) v += (a + bUp) >> 1;
      else if (filter === 4) {
        const p = a + bUp - c;
        const pa = Math.abs(p - a), pb = Math.abs(p - bUp), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? bUp : c;
      }
      out[x] = v & 255;
    }
  }
  const rgb = Buffer.alloc(width * height * 3);
  const alpha = channels === 4 ? Buffer.alloc(width * height) : null;
  for (let p = 0; p < width * height; ++p) {
    rows.copy(rgb, p * 3, p * channels, p * channels + 3);
    if (alpha) alpha[p] = rows[p * 4 + 3];
  }
  return { width, height, rgb, alpha };
}

export function readPpm(bytes) {
  const b = Buffer.from(bytes);
  const text = b.toString('latin1', 0, 512);
  const match = /^P6\s+(?:#[^\n]*\n\s*)*(\d+)\s+(\d+)\s+255\s/.exec(text);
  if (!match) throw new Error('not an 8-bit P6 PPM');
  const width = Number(match[1]), height = Number(match[2]);
  return { width, height, rgb: b.subarray(match[0].length, match[0].length + width * height * 3) };
}

export function writePpm({ width, height, rgb }) {
  return Buffer.concat([Buffer.from(`P6\n${width} ${height}\n255\n`), Buffer.from(rgb)]);
}

// Any file ImageMagick reads, as RGB samples (its decoder, not the browser's).
export function decodeWithImageMagick(file, resize) {
  const args = [file];
  if (resize) args.push('-resize', resize);
  args.push('-strip', '-depth', '8', '-type', 'TrueColor', 'ppm:-');
  return readPpm(execFileSync('convert', args, { maxBuffer: 1 << 30 }));
}

// The number of samples that differ and the first one, for messages.
export function compareSamples(a, b) {
  if (a.width !== b.width || a.height !== b.height) return { differ: -1, first: `${a.width}x${a.height} against ${b.width}x${b.height}` };
  let differ = 0;
  let first = null;
  for (let i = 0; i < a.rgb.length; ++i) {
    if (a.rgb[i] !== b.rgb[i]) {
      if (first === null) first = `pixel ${Math.floor(i / 3) % a.width},${Math.floor(i / 3 / a.width)} channel ${i % 3}: ${a.rgb[i]} against ${b.rgb[i]}`;
      ++differ;
    }
  }
  return { differ, first };
}

// ---------------------------------------------------------------- JPEG

export function segment(marker, body) {
  const out = Buffer.alloc(4 + body.length);
  out[0] = 0xff;
  out[1] = marker;
  out.writeUInt16BE(body.length + 2, 2);
  Buffer.from(body).copy(out, 4);
  return out;
}

// An EXIF block (big-endian TIFF) with the orientation and a camera make.
export function exifBody(orientation) {
  const make = Buffer.from('Lustrado test camera\0', 'latin1');
  const tiff = Buffer.alloc(8 + 2 + 2 * 12 + 4);
  tiff.write('MM', 0, 'latin1');
  tiff.writeUInt16BE(42, 2);
  tiff.writeUInt32BE(8, 4);
  tiff.writeUInt16BE(2, 8);
  // Make (ASCII), its text after the directory.
  tiff.writeUInt16BE(0x010f, 10);
  tiff.writeUInt16BE(2, 12);
  tiff.writeUInt32BE(make.length, 14);
  tiff.writeUInt32BE(tiff.length, 18);
  // Orientation (SHORT, in the value field).
  tiff.writeUInt16BE(0x0112, 22);
  tiff.writeUInt16BE(3, 24);
  tiff.writeUInt32BE(1, 26);
  tiff.writeUInt16BE(orientation, 30);
  return Buffer.concat([Buffer.from('Exif\0\0', 'latin1'), tiff, make]);
}

export function xmpBody(orientation) {
  const packet = `<?xpacket begin="\u{feff}" id="W5M0MpCehiHzreSzNTczkc9d"?><x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:tiff="http://ns.adobe.com/tiff/1.0/" tiff:Orientation="${orientation}"><dc:title><rdf:Alt><rdf:li xml:lang="x-default">Launch at dusk</rdf:li></rdf:Alt></dc:title></rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end="w"?>`;
  return Buffer.concat([Buffer.from('http://ns.adobe.com/xap/1.0/\0', 'latin1'), Buffer.from(packet, 'utf8')]);
}

export function iptcBody() {
  const caption = Buffer.from('Rocket launch', 'latin1');
  const record = Buffer.concat([Buffer.from([0x1c, 2, 120, 0, caption.length]), caption]);
  const resource = Buffer.alloc(12);
  resource.write('8BIM', 0, 'latin1');
  resource.writeUInt16BE(0x0404, 4);
  resource.writeUInt32BE(record.length, 8);
  const pad = record.length % 2 ? Buffer.alloc(1) : Buffer.alloc(0);
  return Buffer.concat([Buffer.from('Photoshop 3.0\0', 'latin1'), resource, record, pad]);
}

// The segments of a JPEG up to its first scan: [{marker, body}].
export function jpegSegmentList(bytes) {
  const b = Buffer.from(bytes);
  const out = [];
  let i = 2;
  while (i + 4 <= b.length && b[i] === 0xff) {
    const marker = b[i + 1];
    const length = b.readUInt16BE(i + 2);
    out.push({ marker, body: b.subarray(i + 4, i + 2 + length) });
    if (marker === 0xda) break;
    i += 2 + length;
  }
  return out;
}

// A JPEG with the given segments put in right after its start.
export function withSegments(jpeg, segments) {
  const b = Buffer.from(jpeg);
  return Buffer.from(concat([b.subarray(0, 2), ...segments, b.subarray(2)]));
}

export const readFile = (p) => fs.readFileSync(p);
