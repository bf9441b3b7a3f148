// What a file is, read from its first bytes before the browser decodes it:
// the format, the size it claims (so that a huge claim is refused before
// anything is allocated) and whether its data stops short.

const be16 = (b, i) => (b[i] << 8) | b[i + 1];
const be32 = (b, i) => ((b[i] << 24) >>> 0) + ((b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3]);
const le16 = (b, i) => b[i] | (b[i + 1] << 8);
const le32 = (b, i) => (b[i] | (b[i + 1] << 8) | (b[i + 2] << 16)) + ((b[i + 3] << 24) >>> 0);
const ascii = (b, i, n) => String.fromCharCode(...b.subarray(i, i + n));

export const formatNames = {
  jpeg: 'JPEG', png: 'PNG', webp: 'WebP', gif: 'GIF', bmp: 'BMP', avif: 'AVIF', tiff: 'TIFF',
};

export function sniffFormat(b) {
  if (b.length >= 3 && b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff) return 'jpeg';
  if (b.length >= 8 && be32(b, 0) === 0x89504e47 && be32(b, 4) === 0x0d0a1a0a) return 'png';
  if (b.length >= 12 && ascii(b, 0, 4) === 'RIFF' && ascii(b, 8, 4) === 'WEBP') return 'webp';
  if (b.length >= 6 && (ascii(b, 0, 6) === 'GIF87a' || ascii(b, 0, 6) === 'GIF89a')) return 'gif';
  if (b.length >= 2 && ascii(b, 0, 2) === 'BM') return 'bmp';
  if (b.length >= 12 && ascii(b, 4, 4) === 'ftyp' && /avi[fs]|mif1|msf1/.test(ascii(b, 8, 4))) return 'avif';
  if (b.length >= 4 && (ascii(b, 0, 4) === 'II*\0' || ascii(b, 0, 4) === 'MM\0*')) return 'tiff';
  return null;
}

// The JPEG's markers up to the first scan: [{marker, start, end}] where the
// segment (marker included) is bytes start..end. Null when the markers do not
// hold together.
export function jpegSegments(b) {
  const segments = [];
  let i = 2;
  while (i + 4 <= b.length) {
    if (b[i] !== 0xff) return null;
    const marker = b[i + 1];
    if (marker === 0xff) { ++i; continue; }  // fill byte
    if (marker === 0xd8 || (marker >= 0xd0 && marker <= 0xd7) || marker === 0x01) { i += 2; continue; }
    const length = be16(b, i + 2);
    if (length < 2 || i + 2 + length > b.length) return null;
    segments.push({ marker, start: i, end: i + 2 + length });
    i += 2 + length;
    if (marker === 0xda) return segments;
  }
  return null;
}

function jpegInfo(b) {
  const segments = jpegSegments(b);
  if (!segments) return { truncated: true };
  let width = 0;
  let height = 0;
  for (const s of segments) {
    const m = s.marker;
    if (m >= 0xc0 && m <= 0xcf && m !== 0xc4 && m !== 0xc8 && m !== 0xcc) {
      height = be16(b, s.start + 5);
      width = be16(b, s.start + 7);
    }
  }
  // The entropy-coded data ends with the end-of-image marker; a file that
  // stops before it was cut short.
  const scanStart = segments[segments.length - 1].end;
  let eoi = false;
  for (let i = b.length - 2; i >= scanStart; --i) {
    if (b[i] === 0xff && b[i + 1] === 0xd9) { eoi = true; break; }
  }
  return { width, height, truncated: !eoi };
}

function pngInfo(b) {
  if (b.length < 26 || ascii(b, 12, 4) !== 'IHDR') return { truncated: true };
  const width = be32(b, 16);
  const height = be32(b, 20);
  let alpha = b[25] === 4 || b[25] === 6;
  let i = 8;
  while (i + 12 <= b.length) {
    const length = be32(b, i);
    const type = ascii(b, i + 4, 4);
    if (i + 12 + length > b.length) break;
    if (type === 'tRNS') alpha = true;
    if (type === 'IEND') return { width, height, alpha, truncated: false };
    i += 12 + length;
  }
  return { width, height, alpha, truncated: true };
}

function webpInfo(b) {
  if (b.length < 30) return { truncated: true };
  const truncated = le32(b, 4) + 8 > b.length;
  const chunk = ascii(b, 12, 4);
  if (chunk === 'VP8X') {
    return { width: 1 + (le32(b, 24) & 0xffffff), height: 1 + (le32(b, 27) & 0xffffff), alpha: (b[20] & 0x10) !== 0, truncated };
  }
  if (chunk === 'VP8L') {
    const bits = le32(b, 21);
    return { width: 1 + (bits & 0x3fff), height: 1 + ((bits >>> 14) & 0x3fff), alpha: (bits & (1 << 28)) !== 0, truncated };
  }
  if (chunk === 'VP8 ') return { width: le16(b, 26) & 0x3fff, height: le16(b, 28) & 0x3fff, truncated };
  return { truncated };
}

// {format, width, height, alpha, truncated}; width and height 0 when the
// header does not say (the decoder then tells); alpha for PNG and WebP.
export function inspect(b) {
  const format = sniffFormat(b);
  let info = {};
  if (format === 'jpeg') info = jpegInfo(b);
  else if (format === 'png') info = pngInfo(b);
  else if (format === 'webp') info = webpInfo(b);
  else if (format === 'gif' && b.length >= 10) info = { width: le16(b, 6), height: le16(b, 8) };
  else if (format === 'bmp' && b.length >= 26) info = { width: Math.abs(le32(b, 18) | 0), height: Math.abs(le32(b, 22) | 0) };
  return { format, width: info.width || 0, height: info.height || 0, alpha: !!info.alpha, truncated: !!info.truncated };
}
