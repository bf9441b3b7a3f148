// What a corrected file takes over from its original: a JPEG's EXIF, IPTC,
// XMP, ICC profile and comments, a PNG's colour and text chunks, the
// orientation set to normal since the pixels are written upright.

import { jpegSegments } from './formats.js';

const be16 = (b, i) => (b[i] << 8) | b[i + 1];
const be32 = (b, i) => ((b[i] << 24) >>> 0) + ((b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3]);
const ascii = (b, i, n) => String.fromCharCode(...b.subarray(i, Math.min(b.length, i + n)));

function startsWith(b, offset, text) {
  if (offset + text.length > b.length) return false;
  for (let k = 0; k < text.length; ++k) if (b[offset + k] !== text.charCodeAt(k)) return false;
  return true;
}

// ---------------------------------------------------------------- EXIF

// Sets the orientation tag of IFD0 to 1 (normal) in a TIFF structure at
// b[base..]. Returns whether one was found.
export function setExifOrientationNormal(b, base) {
  if (base + 8 > b.length) return false;
  const little = b[base] === 0x49;
  const u16 = (i) => (little ? b[i] | (b[i + 1] << 8) : be16(b, i));
  const u32 = (i) => (little ? (b[i] | (b[i + 1] << 8) | (b[i + 2] << 16)) + ((b[i + 3] << 24) >>> 0) : be32(b, i));
  if (u16(base + 2) !== 42) return false;
  const ifd = base + u32(base + 4);
  if (ifd + 2 > b.length) return false;
  const count = u16(ifd);
  for (let k = 0; k < count; ++k) {
    const entry = ifd + 2 + k * 12;
    if (entry + 12 > b.length) return false;
    if (u16(entry) === 0x0112 && u16(entry + 2) === 3) {
      b[entry + 8] = little ? 1 : 0;
      b[entry + 9] = little ? 0 : 1;
      return true;
    }
  }
  return false;
}

// XMP may say the orientation too: the same one digit, so the packet keeps its length.
function setXmpOrientationNormal(b, from) {
  const text = new TextDecoder('latin1').decode(b.subarray(from));
  const pattern = /tiff:Orientation(?:="|>)([1-8])/g;
  let match;
  while ((match = pattern.exec(text)) !== null) b[from + match.index + match[0].length - 1] = 0x31;
}

// ---------------------------------------------------------------- JPEG

const exifId = 'Exif\0\0';
const xmpId = 'http://ns.adobe.com/xap/1.0/\0';
const xmpExtendedId = 'http://ns.adobe.com/xmp/extension/\0';

// The segments worth keeping, as copies, in their order in the file:
// APP1 EXIF and XMP (extended XMP too), APP2 ICC profile, APP13 IPTC, COM.
// The encoder's own description of its data (JFIF, Adobe's transform flag,
// multi-picture offsets) belongs to the original's encoding, not ours.
export function jpegMetadata(original) {
  const segments = jpegSegments(original);
  if (!segments) return { segments: [], jfif: null, exif: false };
  const kept = [];
  let jfif = null;
  let exif = false;
  for (const s of segments) {
    const body = s.start + 4;
    const copy = () => original.slice(s.start, s.end);
    if (s.marker === 0xe0 && startsWith(original, body, 'JFIF\0') && !jfif) {
      jfif = copy();
    } else if (s.marker === 0xe1 && startsWith(original, body, exifId)) {
      const c = copy();
      setExifOrientationNormal(c, 4 + exifId.length);
      kept.push(c);
      exif = true;
    } else if (s.marker === 0xe1 && startsWith(original, body, xmpId)) {
      const c = copy();
      setXmpOrientationNormal(c, 4 + xmpId.length);
      kept.push(c);
    } else if (s.marker === 0xe1 && startsWith(original, body, xmpExtendedId)) {
      kept.push(copy());
    } else if (s.marker === 0xe2 && startsWith(original, body, 'ICC_PROFILE\0')) {
      kept.push(copy());
    } else if (s.marker === 0xed && startsWith(original, body, 'Photoshop 3.0\0')) {
      kept.push(copy());
    } else if (s.marker === 0xfe) {
      kept.push(copy());
    }
  }
  return { segments: kept, jfif, exif };
}

// The encoder's JPEG with the original's segments in place of its own
// application segments.
export function spliceJpeg(encoded, original) {
  const own = jpegSegments(encoded);
  if (!own) return encoded;
  const meta = jpegMetadata(original);
  const parts = [encoded.subarray(0, 2)];
  // JFIF and EXIF both want to be first; an EXIF file gets no JFIF of ours.
  if (meta.jfif) parts.push(meta.jfif);
  else if (!meta.exif) {
    const jfif = own.find((s) => s.marker === 0xe0 && startsWith(encoded, s.start + 4, 'JFIF\0'));
    if (jfif) parts.push(encoded.subarray(jfif.start, jfif.end));
  }
  parts.push(...meta.segments);
  const firstData = own.find((s) => !((s.marker >= 0xe0 && s.marker <= 0xef) || s.marker === 0xfe));
  parts.push(encoded.subarray(firstData ? firstData.start : 2));
  return concat(parts);
}

// The standard luminance table the usual encoders scale by quality.
const standardLuminance = [
  16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55, 14, 13, 16, 24, 40, 57, 69, 56,
  14, 17, 22, 29, 51, 87, 80, 62, 18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92,
  49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99,
];
const zigzag = [
  0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6, 7, 14, 21, 28,
  35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
];

// The quality (1 to 100) whose scaled standard table is nearest the file's
// luminance table, or null when the file has none or its tables are of
// another kind.
export function estimateJpegQuality(b) {
  const segments = jpegSegments(b);
  if (!segments) return null;
  let table = null;
  for (const s of segments) {
    if (s.marker !== 0xdb) continue;
    let i = s.start + 4;
    while (i < s.end) {
      const precision = b[i] >> 4;
      const id = b[i] & 15;
      const size = precision ? 128 : 64;
      if (i + 1 + size > s.end) break;
      if (id === 0) {
        table = new Array(64);
        for (let k = 0; k < 64; ++k) table[zigzag[k]] = precision ? be16(b, i + 1 + 2 * k) : b[i + 1 + k];
      }
      i += 1 + size;
    }
  }
  if (!table) return null;
  let best = null;
  let bestError = Infinity;
  for (let q = 1; q <= 100; ++q) {
    const scale = q < 50 ? Math.floor(5000 / q) : 200 - 2 * q;
    let error = 0;
    for (let k = 0; k < 64; ++k) {
      const v = Math.min(255, Math.max(1, Math.floor((standardLuminance[k] * scale + 50) / 100)));
      error += Math.abs(v - table[k]);
    }
    if (error < bestError) { bestError = error; best = q; }
  }
  return bestError <= 64 ? best : null;
}

// ---------------------------------------------------------------- PNG

const crcTable = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; ++n) {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

export function crc32(b, from = 0, to = b.length, start = 0) {
  let c = ~start >>> 0;
  for (let i = from; i < to; ++i) c = crcTable[(c ^ b[i]) & 0xff] ^ (c >>> 8);
  return ~c >>> 0;
}

function pngChunks(b) {
  const chunks = [];
  let i = 8;
  while (i + 12 <= b.length) {
    const length = be32(b, i);
    if (i + 12 + length > b.length) break;
    chunks.push({ type: ascii(b, i + 4, 4), start: i, end: i + 12 + length });
    i += 12 + length;
  }
  return chunks;
}

const keptPngChunks = new Set(['iCCP', 'sRGB', 'gAMA', 'cHRM', 'sBIT', 'pHYs', 'tEXt', 'zTXt', 'iTXt', 'tIME', 'eXIf']);

// The encoder's PNG with the original's colour, resolution, text and EXIF
// chunks after its header (the encoder's own of those kinds give way).
export function splicePng(encoded, original) {
  const own = pngChunks(encoded);
  const theirs = pngChunks(original).filter((c) => keptPngChunks.has(c.type));
  if (!own.length || own[0].type !== 'IHDR') return encoded;
  const replaced = new Set(theirs.map((c) => c.type));
  // Either profile or sRGB: an original with one of them replaces both of ours.
  if (replaced.has('iCCP') || replaced.has('sRGB')) { replaced.add('iCCP'); replaced.add('sRGB'); }
  const parts = [encoded.subarray(0, own[0].end)];
  for (const c of theirs) {
    const copy = original.slice(c.start, c.end);
    if (c.type === 'eXIf' && setExifOrientationNormal(copy, 8)) {
      const crc = crc32(copy, 4, copy.length - 4);
      new DataView(copy.buffer).setUint32(copy.length - 4, crc);
    }
    parts.push(copy);
  }
  for (const c of own.slice(1)) if (!replaced.has(c.type)) parts.push(encoded.subarray(c.start, c.end));
  return concat(parts);
}

// An 8-bit RGBA PNG of exactly these samples (the browser's encoder takes
// them from a canvas, which rounds colours where alpha is low). Each row is
// filtered by its left neighbour, which suits photographs.
export async function encodePngRgba(width, height, rgba) {
  const stride = width * 4;
  const rows = new Uint8Array(height * (stride + 1));
  for (let y = 0; y < height; ++y) {
    const from = y * stride;
    const to = y * (stride + 1);
    rows[to] = 1;
    for (let x = 0; x < stride; ++x) rows[to + 1 + x] = rgba[from + x] - (x >= 4 ? rgba[from + x - 4] : 0);
  }
  const compressed = new Uint8Array(await new Response(new Blob([rows]).stream().pipeThrough(new CompressionStream('deflate'))).arrayBuffer());
  const chunk = (type, data) => {
    const out = new Uint8Array(12 + data.length);
    const view = new DataView(out.buffer);
    view.setUint32(0, data.length);
    for (let k = 0; k < 4; ++k) out[4 + k] = type.charCodeAt(k);
    out.set(data, 8);
    view.setUint32(8 + data.length, crc32(out, 4, 8 + data.length));
    return out;
  };
  const header = new Uint8Array(13);
  new DataView(header.buffer).setUint32(0, width);
  new DataView(header.buffer).setUint32(4, height);
  header.set([8, 6, 0, 0, 0], 8);
  return concat([new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header),
    chunk('IDAT', compressed), chunk('IEND', new Uint8Array(0))]);
}

// ---------------------------------------------------------------- zip

// A zip of stored (uncompressed) entries: JPEG and PNG data do not shrink.
export function zipStored(entries) {
  const encoder = new TextEncoder();
  const parts = [];
  const central = [];
  let offset = 0;
  const now = new Date();
  const time = (now.getHours() << 11) | (now.getMinutes() << 5) | (now.getSeconds() >> 1);
  const date = ((now.getFullYear() - 1980) << 9) | ((now.getMonth() + 1) << 5) | now.getDate();
  for (const { name, data } of entries) {
    const nameBytes = encoder.encode(name);
    const crc = crc32(data);
    const local = new DataView(new ArrayBuffer(30));
    local.setUint32(0, 0x04034b50, true);
    local.setUint16(4, 20, true);
    local.setUint16(6, 0x0800, true);  // names in UTF-8
    local.setUint16(10, time, true);
    local.setUint16(12, date, true);
    local.setUint32(14, crc, true);
    local.setUint32(18, data.length, true);
    local.setUint32(22, data.length, true);
    local.setUint16(26, nameBytes.length, true);
    parts.push(new Uint8Array(local.buffer), nameBytes, data);
    const entry = new DataView(new ArrayBuffer(46));
    entry.setUint32(0, 0x02014b50, true);
    entry.setUint16(4, 20, true);
    entry.setUint16(6, 20, true);
    entry.setUint16(8, 0x0800, true);
    entry.setUint16(12, time, true);
    entry.setUint16(14, date, true);
    entry.setUint32(16, crc, true);
    entry.setUint32(20, data.length, true);
    entry.setUint32(24, data.length, true);
    entry.setUint16(28, nameBytes.length, true);
    entry.setUint32(42, offset, true);
    central.push(new Uint8Array(entry.buffer), nameBytes);
    offset += 30 + nameBytes.length + data.length;
  }
  const centralSize = central.reduce((n, p) => n + p.length, 0);
  const end = new DataView(new ArrayBuffer(22));
  end.setUint32(0, 0x06054b50, true);
  end.setUint16(8, entries.length, true);
  end.setUint16(10, entries.length, true);
  end.setUint32(12, centralSize, true);
  end.setUint32(16, offset, true);
  return concat([...parts, ...central, new Uint8Array(end.buffer)]);
}

export function concat(parts) {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) { out.set(p, at); at += p.length; }
  return out;
}
