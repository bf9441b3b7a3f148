// The correction runs here, away from the page, one photograph at a time.
//
// Messages from the page:
//   {type: 'init', abortFlag}      abortFlag: an Int32Array over shared memory, or null;
//                                  the page stores there the id of the run to stop
//   {type: 'correct', id, file, settings, maxPixels, known, alpha}
//                                  known: the format was recognised; alpha: the file has an alpha channel
//   {type: 'cancel', id}           only needed when there is no shared flag
// Messages to the page:
//   {type: 'ready', schema, cancelMode}    'shared', 'yield' or 'stop' (see below)
//   {type: 'decoded', id, width, height}
//   {type: 'progress', id, done, total}
//   {type: 'done', id, original, corrected, samples, decisions, milliseconds}
//                                  samples: the corrected RGBA when the file has alpha, else null
//   {type: 'failed', id, reason, message}  reason: 'cancelled', 'decode', 'limit', 'memory', 'module'
//   {type: 'broken', message}              the module could not be loaded

import { describeStatus } from './messages.js';

const statusCancelled = new Set([1, -128]);

let wasm = null;          // the instance's exports
let abortFlag = null;     // shared with the page: non-zero asks the run to stop
let cancelled = false;    // set by a 'cancel' message while the run yields
let correctPromising = null;
let yieldEvery = 0;       // milliseconds between yields to the event loop (0: never)
let lastYield = 0;
let currentId = null;
const queue = [];
let busy = false;

// How the page's Cancel reaches the module's abort poll:
//   shared  the page sets a flag in memory the worker shares (cross-origin isolated pages);
//   yield   the poll lets the worker's messages in now and then (JavaScript promise integration);
//   stop    neither: the page ends the worker and starts a new one.
function cancelMode() {
  if (abortFlag) return 'shared';
  if (typeof WebAssembly.Suspending === 'function' && typeof WebAssembly.promising === 'function') return 'yield';
  return 'stop';
}

const channel = new MessageChannel();
let wake = null;
channel.port1.onmessage = () => { const w = wake; wake = null; if (w) w(); };
function nextTask() {
  return new Promise((resolve) => { wake = resolve; channel.port2.postMessage(0); });
}

function abortAnswer() {
  if (abortFlag) return Atomics.load(abortFlag, 0) === currentId ? 1 : 0;
  return cancelled ? 1 : 0;
}

function hostAbort() {
  if (yieldEvery > 0) {
    const now = performance.now();
    if (now - lastYield >= yieldEvery) {
      lastYield = now;
      return nextTask().then(abortAnswer);
    }
  }
  return abortAnswer();
}

let lastShare = -1;
function hostProgress(done, total) {
  if (total <= 0) return;
  const share = Math.min(1000, Math.max(0, Math.floor((done / total) * 1000)));
  if (share === lastShare) return;
  lastShare = share;
  postMessage({ type: 'progress', id: currentId, done: share, total: 1000 });
}

// The module is built without JavaScript glue; what little of the C library's
// system interface it links is answered here (no files, no environment).
function systemImports(module, memoryRef) {
  const stubs = { env: {}, wasi_snapshot_preview1: {} };
  const text = new TextDecoder();
  const known = {
    wasi_snapshot_preview1: {
      fd_write(fd, iovs, count, written) {
        const view = new DataView(memoryRef.current.buffer);
        let bytes = 0;
        let out = '';
        for (let i = 0; i < count; ++i) {
          const p = view.getUint32(iovs + i * 8, true);
          const n = view.getUint32(iovs + i * 8 + 4, true);
          out += text.decode(new Uint8Array(memoryRef.current.buffer, p, n));
          bytes += n;
        }
        view.setUint32(written, bytes, true);
        if (out.trim()) (fd === 2 ? console.warn : console.log)(out.trimEnd());
        return 0;
      },
      environ_sizes_get(count, size) {
        const view = new DataView(memoryRef.current.buffer);
        view.setUint32(count, 0, true);
        view.setUint32(size, 0, true);
        return 0;
      },
      environ_get() { return 0; },
      clock_time_get(id, precision, out) {
        const ns = BigInt(Math.round((performance.timeOrigin + performance.now()) * 1e6));
        new DataView(memoryRef.current.buffer).setBigUint64(out, ns, true);
        return 0;
      },
      proc_exit(code) { throw new Error(`the module stopped (exit ${code})`); },
    },
    env: {
      host_progress: hostProgress,
      host_abort: hostAbort,
      emscripten_notify_memory_growth() {},
    },
  };
  for (const entry of WebAssembly.Module.imports(module)) {
    if (entry.kind !== 'function') continue;
    const own = known[entry.module] && known[entry.module][entry.name];
    // File and process calls the page has no use for answer ENOSYS.
    let stub = own;
    if (!stub && entry.module === 'env' && entry.name.startsWith('__syscall_')) stub = () => -52;
    if (!stub && entry.module === 'wasi_snapshot_preview1') stub = () => 52;
    if (!stub) throw new Error(`the module needs ${entry.module}.${entry.name}, which the page does not provide`);
    stubs[entry.module] ??= {};
    stubs[entry.module][entry.name] = stub;
  }
  return stubs;
}

let compiled = null;

async function load() {
  if (!compiled) {
    const url = new URL('lustrado.wasm', import.meta.url);
    try {
      compiled = await WebAssembly.compileStreaming(fetch(url));
    } catch {
      // A server that does not call the file application/wasm: compile it whole.
      const response = await fetch(url);
      if (!response.ok) throw new Error(`lustrado.wasm could not be loaded (HTTP ${response.status})`);
      compiled = await WebAssembly.compile(await response.arrayBuffer());
    }
  }
  const memoryRef = { current: null };
  const imports = systemImports(compiled, memoryRef);
  const mode = cancelMode();
  if (mode === 'yield') imports.env.host_abort = new WebAssembly.Suspending(hostAbort);
  const instance = await WebAssembly.instantiate(compiled, imports);
  memoryRef.current = instance.exports.memory;
  instance.exports._initialize();
  wasm = instance.exports;
  correctPromising = mode === 'yield' ? WebAssembly.promising(wasm.web_correct) : null;
  yieldEvery = mode === 'yield' ? 50 : 0;
  return mode;
}

function cString(pointer) {
  const bytes = new Uint8Array(wasm.memory.buffer);
  let end = pointer;
  while (bytes[end] !== 0) ++end;
  return new TextDecoder().decode(bytes.subarray(pointer, end));
}

async function decode(file) {
  // The samples as stored: orientation applied, no colour-space conversion
  // and no premultiplied alpha, as the module and the tool see them.
  const bitmap = await createImageBitmap(file, {
    imageOrientation: 'from-image',
    colorSpaceConversion: 'none',
    premultiplyAlpha: 'none',
  });
  return bitmap;
}

async function correct(job) {
  const { id, file, settings, maxPixels } = job;
  currentId = id;
  cancelled = false;
  lastShare = -1;
  let original;
  try {
    original = await decode(file);
  } catch (error) {
    // A file of no format we know that the browser cannot read either is no image at all.
    const message = job.known ? `the browser could not decode it (${error.message || error.name})`
      : 'not an image: not a JPEG, PNG, WebP, GIF, BMP or AVIF file, nor one the browser reads';
    postMessage({ type: 'failed', id, reason: 'decode', message });
    return;
  }
  const { width, height } = original;
  if (width > 32767 || height > 32767) {
    original.close();
    postMessage({ type: 'failed', id, reason: 'limit', message: 'at most 32767 pixels per side can be corrected' });
    return;
  }
  if (width * height > maxPixels) {
    original.close();
    const mp = (width * height) / 1e6;
    postMessage({ type: 'failed', id, reason: 'limit', message: `the image is ${width} x ${height} pixels (${mp.toFixed(1)} megapixels), more than the limit of ${(maxPixels / 1e6).toFixed(1)} megapixels` });
    return;
  }
  postMessage({ type: 'decoded', id, width, height });
  if (abortAnswer()) {
    original.close();
    postMessage({ type: 'failed', id, reason: 'cancelled', message: 'cancelled' });
    return;
  }

  let canvas, context, image;
  try {
    canvas = new OffscreenCanvas(width, height);
    context = canvas.getContext('2d', { willReadFrequently: true, colorSpace: 'srgb' });
    // A 2D canvas keeps its colours multiplied by alpha, which rounds them
    // where alpha is low; a photograph with alpha is read through WebGL,
    // which hands the samples over as decoded.
    const exact = job.alpha ? readUnpremultiplied(original) : null;
    if (exact) {
      image = new ImageData(exact, width, height);
    } else {
      context.drawImage(original, 0, 0);
      image = context.getImageData(0, 0, width, height, { colorSpace: 'srgb' });
    }
  } catch (error) {
    original.close();
    postMessage({ type: 'failed', id, reason: 'memory', message: `not enough memory for a ${width} x ${height} image` });
    return;
  }

  const bytes = width * height * 4;
  let pointer = 0;
  const started = performance.now();
  let status;
  try {
    pointer = wasm.web_alloc(bytes);
    if (!pointer) throw new RangeError('no memory');
    new Uint8Array(wasm.memory.buffer, pointer, bytes).set(image.data);
    const args = [pointer, width, height, settings.contrastEnhancement, settings.colorCorrection, settings.sharpening,
      settings.noiseSuppression, settings.imageGamma, settings.monitorGamma,
      settings.prefSkinR, settings.prefSkinG, settings.prefSkinB];
    lastYield = performance.now();
    status = correctPromising ? await correctPromising(...args) : wasm.web_correct(...args);
  } catch (error) {
    original.close();
    // A trap leaves the module's memory in no known state: start afresh.
    wasm = null;
    const memory = error instanceof RangeError || /memory|bounds|unreachable/i.test(String(error.message));
    postMessage({ type: 'failed', id, reason: memory ? 'memory' : 'module',
      message: memory ? `not enough memory for a ${width} x ${height} image` : `the correction stopped: ${error.message}` });
    return;
  }
  const milliseconds = performance.now() - started;
  if (status !== 0) {
    wasm.web_free(pointer);
    original.close();
    postMessage({ type: 'failed', id, reason: statusCancelled.has(status) ? 'cancelled' : 'module', message: describeStatus(status) });
    return;
  }
  image.data.set(new Uint8Array(wasm.memory.buffer, pointer, bytes));
  wasm.web_free(pointer);
  const decisions = JSON.parse(cString(wasm.web_decisions()));
  // For the screen a canvas is good enough; with alpha the samples
  // themselves go to the page too, for an exact download.
  const samples = job.alpha ? image.data.slice() : null;
  context.putImageData(image, 0, 0);
  const corrected = canvas.transferToImageBitmap();
  const transfer = [original, corrected];
  if (samples) transfer.push(samples.buffer);
  postMessage({ type: 'done', id, original, corrected, samples, decisions, milliseconds }, transfer);
}

// RGBA as decoded, not multiplied by alpha, or null where WebGL cannot.
function readUnpremultiplied(bitmap) {
  const { width, height } = bitmap;
  const gl = new OffscreenCanvas(1, 1).getContext('webgl2', { premultipliedAlpha: false, antialias: false });
  if (!gl) return null;
  try {
    const limit = gl.getParameter(gl.MAX_TEXTURE_SIZE);
    if (width > limit || height > limit) return null;
    gl.bindTexture(gl.TEXTURE_2D, gl.createTexture());
    gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
    gl.pixelStorei(gl.UNPACK_COLORSPACE_CONVERSION_WEBGL, gl.NONE);
    gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, gl.RGBA, gl.UNSIGNED_BYTE, bitmap);
    gl.bindFramebuffer(gl.FRAMEBUFFER, gl.createFramebuffer());
    gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, gl.getParameter(gl.TEXTURE_BINDING_2D), 0);
    if (gl.checkFramebufferStatus(gl.FRAMEBUFFER) !== gl.FRAMEBUFFER_COMPLETE) return null;
    const data = new Uint8ClampedArray(width * height * 4);
    gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, data);
    return gl.getError() === gl.NO_ERROR ? data : null;
  } finally {
    gl.getExtension('WEBGL_lose_context')?.loseContext();
  }
}

async function drain() {
  if (busy) return;
  busy = true;
  try {
    while (queue.length) {
      const job = queue.shift();
      try {
        if (!wasm) await load();
        await correct(job);
      } catch (error) {
        // Whatever went wrong, the page hears of it and goes on with the next file.
        wasm = null;
        postMessage({ type: 'failed', id: job.id, reason: 'module', message: `the correction stopped: ${error.message || error}` });
      }
      currentId = null;
    }
  } finally {
    busy = false;
  }
}

onmessage = async (event) => {
  const message = event.data;
  if (message.type === 'init') {
    abortFlag = message.abortFlag || null;
    try {
      const mode = await load();
      // The page's controls take the schema's rows by INI key; gammas move in tenths.
      const schema = JSON.parse(cString(wasm.web_settings_schema())).settings.map((row) => ({
        key: row.iniKey, label: row.label, help: row.help, min: row.low, max: row.high, default: row.default,
        step: row.type === 'gamma' ? 0.1 : 1,
      }));
      postMessage({ type: 'ready', schema, cancelMode: mode });
    } catch (error) {
      postMessage({ type: 'broken', message: String(error.message || error) });
    }
  } else if (message.type === 'correct') {
    queue.push(message);
    drain();
  } else if (message.type === 'cancel') {
    if (message.id === currentId) cancelled = true;
    for (let i = queue.length - 1; i >= 0; --i) {
      if (queue[i].id === message.id) {
        postMessage({ type: 'failed', id: message.id, reason: 'cancelled', message: 'cancelled' });
        queue.splice(i, 1);
      }
    }
  }
};
