// The page: files in, settings, progress, before and after, downloads. The
// correction itself runs in worker.js.

import { formatNames, inspect } from './formats.js';
import { describeDecisions } from './messages.js';
import { encodePngRgba, estimateJpegQuality, spliceJpeg, splicePng, zipStored } from './metadata.js';

// The tool's limit: a bigger photograph is refused before it is decoded.
const maxPixels = 256_000_000;
const settingsKey = 'lustrado.settings';

const $ = (id) => document.getElementById(id);
const files = [];            // {id, file, name, bytes, info, state, message, ...}
let nextId = 1;
let worker = null;
let schema = null;
let cancelMode = 'stop';
let abortFlag = null;
let running = null;          // the entry being corrected
let selected = null;         // the entry in the before/after view
let batchTotal = 0;
let batchDone = 0;

// ---------------------------------------------------------------- worker

function startWorker() {
  return new Promise((resolve, reject) => {
    worker = new Worker(new URL('worker.js', import.meta.url), { type: 'module' });
    // Shared memory exists only on cross-origin isolated pages; elsewhere the
    // worker yields to its messages now and then instead.
    abortFlag = self.crossOriginIsolated && typeof SharedArrayBuffer === 'function'
      ? new Int32Array(new SharedArrayBuffer(4)) : null;
    let started = false;
    worker.onmessage = (event) => {
      const m = event.data;
      if (m.type === 'ready') {
        schema = m.schema;
        cancelMode = m.cancelMode;
        document.body.dataset.cancelMode = cancelMode;
        started = true;
        resolve();
      } else if (m.type === 'broken') {
        reject(new Error(m.message));
      } else {
        onWorkerMessage(m);
      }
    };
    worker.onerror = (event) => {
      if (started) workerLost(event.message);
      else reject(new Error(event.message || 'the worker could not start'));
    };
    worker.postMessage({ type: 'init', abortFlag });
  });
}

// The worker ended under the photograph being corrected (the browser ran
// out of memory, say): that file fails, a new worker takes the others.
async function workerLost(reason) {
  worker.terminate();
  const entry = running;
  if (entry) {
    setState(entry, 'failed', `the correction stopped${reason ? `: ${reason}` : ''}`);
    running = null;
  }
  try {
    await startWorker();
  } catch (error) {
    $('progress-label').textContent = `The correction could not be loaded: ${error.message}`;
    return;
  }
  pump();
}

function entryById(id) { return files.find((f) => f.id === id); }

function onWorkerMessage(m) {
  const entry = entryById(m.id);
  if (!entry) return;
  if (m.type === 'decoded') {
    entry.width = m.width;
    entry.height = m.height;
    setState(entry, 'correcting', `${m.width} x ${m.height}: correcting…`);
  } else if (m.type === 'progress') {
    if (entry === running) showProgress(m.done / m.total);
  } else if (m.type === 'done') {
    entry.original?.close();
    entry.corrected?.close();
    entry.original = m.original;
    entry.corrected = m.corrected;
    entry.samples = m.samples;
    entry.decisions = m.decisions;
    entry.milliseconds = m.milliseconds;
    entry.element.dataset.milliseconds = m.milliseconds.toFixed(1);
    entry.encoded = null;
    setState(entry, 'done', `corrected in ${(m.milliseconds / 1000).toFixed(2)} s`);
    finishRun(entry);
    if (!selected || selected === entry || selected.state !== 'done') select(entry);
  } else if (m.type === 'failed') {
    setState(entry, m.reason === 'cancelled' ? 'cancelled' : 'failed',
      m.reason === 'cancelled' ? 'not corrected: cancelled' : m.message);
    finishRun(entry);
  }
}

// ---------------------------------------------------------------- queue

function addFiles(list) {
  for (const file of list) {
    const entry = { id: nextId++, file, name: file.name || 'photograph', state: 'waiting', message: 'waiting' };
    files.push(entry);
    renderEntry(entry);
    entry.ready = examine(entry);
  }
  updateButtons();
  pump();
}

// The checks that need no decoder: empty, not an image, cut short, too big.
async function examine(entry) {
  const { file } = entry;
  if (file.size === 0) return fail(entry, 'the file is empty');
  try {
    entry.bytes = new Uint8Array(await file.arrayBuffer());
  } catch (error) {
    return fail(entry, `the file could not be read (${error.message})`);
  }
  const info = inspect(entry.bytes);
  entry.info = info;
  if (info.truncated) return fail(entry, `the ${formatNames[info.format]} file is truncated`);
  if (info.width > 32767 || info.height > 32767) return fail(entry, 'at most 32767 pixels per side can be corrected');
  if (info.width * info.height > maxPixels) {
    const mp = (info.width * info.height) / 1e6;
    return fail(entry, `the image is ${info.width} x ${info.height} pixels (${mp.toFixed(1)} megapixels), more than the limit of ${(maxPixels / 1e6).toFixed(1)} megapixels`);
  }
  return true;
}

function fail(entry, message) {
  setState(entry, 'failed', message);
  return false;
}

async function pump() {
  if (running || !worker) return;
  const entry = files.find((f) => f.state === 'waiting');
  if (!entry) { endBatch(); return; }
  running = entry;
  entry.sent = false;
  if (batchTotal === 0) { batchTotal = files.filter((f) => f.state === 'waiting').length; batchDone = 0; }
  setState(entry, 'decoding', 'reading…');
  updateButtons();
  showProgress(0);
  const ok = await entry.ready;
  if (!ok) { finishRun(entry); return; }
  if (entry.state !== 'decoding') { finishRun(entry); return; }  // cancelled meanwhile
  if (abortFlag) Atomics.store(abortFlag, 0, 0);
  entry.sent = true;
  worker.postMessage({ type: 'correct', id: entry.id, file: entry.file, settings: currentSettings(), maxPixels,
    known: !!entry.info.format, alpha: entry.info.alpha });
}

function finishRun(entry) {
  if (running !== entry) return;
  running = null;
  batchDone += 1;
  updateButtons();
  pump();
}

function endBatch() {
  batchTotal = 0;
  batchDone = 0;
  const done = files.filter((f) => f.state === 'done').length;
  const failed = files.filter((f) => f.state === 'failed').length;
  const cancelled = files.filter((f) => f.state === 'cancelled').length;
  $('progress').value = 0;
  const parts = [`${done} corrected`];
  if (failed) parts.push(`${failed} failed`);
  if (cancelled) parts.push(`${cancelled} not corrected`);
  $('progress-label').textContent = files.length ? `Ready: ${parts.join(', ')}` : 'Ready';
  document.body.dataset.busy = 'false';
  updateButtons();
}

function showProgress(share) {
  document.body.dataset.busy = 'true';
  const total = Math.max(batchTotal, 1);
  const overall = Math.min(1, (batchDone + share) / total);
  $('progress').value = Math.round(overall * 1000);
  const name = running ? running.name : '';
  $('progress-label').textContent = `Correcting ${name} (${Math.min(batchDone + 1, total)} of ${total}): ${Math.round(share * 100)} %`;
}

async function cancel() {
  const waiting = files.filter((f) => f.state === 'waiting');
  for (const entry of waiting) setState(entry, 'cancelled', 'not corrected: cancelled');
  const entry = running;
  if (!entry) { endBatch(); return; }
  if (entry.state === 'decoding' && !entry.sent) {
    setState(entry, 'cancelled', 'not corrected: cancelled');
  }
  if (cancelMode === 'shared') {
    Atomics.store(abortFlag, 0, entry.id);
    worker.postMessage({ type: 'cancel', id: entry.id });
  } else if (cancelMode === 'yield') {
    worker.postMessage({ type: 'cancel', id: entry.id });
  } else {
    // No way to reach the running module: end the worker and start another.
    worker.terminate();
    setState(entry, 'cancelled', 'not corrected: cancelled');
    running = null;
    await startWorker();
    endBatch();
  }
}

function correctAgain() {
  for (const entry of files) {
    if (entry.state === 'done' || entry.state === 'cancelled') {
      entry.state = 'waiting';
      setState(entry, 'waiting', 'waiting');
    }
  }
  pump();
}

// ---------------------------------------------------------------- list

function renderEntry(entry) {
  const li = document.createElement('li');
  li.className = 'file';
  li.dataset.id = entry.id;
  const name = document.createElement('button');
  name.type = 'button';
  name.className = 'file-name';
  name.textContent = entry.name;
  name.title = `Show ${entry.name}`;
  name.addEventListener('click', () => { if (entry.state === 'done') select(entry); });
  const status = document.createElement('span');
  status.className = 'file-status';
  const download = document.createElement('button');
  download.type = 'button';
  download.className = 'file-download';
  download.textContent = 'Download';
  download.setAttribute('aria-label', `Download the corrected ${entry.name}`);
  download.disabled = true;
  download.addEventListener('click', () => downloadOne(entry));
  li.append(name, status, download);
  entry.element = li;
  $('file-list').append(li);
  setState(entry, entry.state, entry.message);
}

function setState(entry, state, message) {
  entry.state = state;
  entry.message = message;
  const li = entry.element;
  if (!li) return;
  li.dataset.state = state;
  li.querySelector('.file-status').textContent = message;
  li.querySelector('.file-download').disabled = state !== 'done';
  li.querySelector('.file-name').setAttribute('aria-disabled', state === 'done' ? 'false' : 'true');
}

function updateButtons() {
  const busy = !!running || files.some((f) => f.state === 'waiting');
  $('cancel').disabled = !busy;
  $('again').disabled = busy || !files.some((f) => f.state === 'done' || f.state === 'cancelled');
  $('download-all').disabled = busy || !files.some((f) => f.state === 'done');
}

// ---------------------------------------------------------------- view

let split = 0.5;
let holding = false;
let zoomed = false;

function select(entry) {
  selected = entry;
  $('view-section').hidden = false;
  $('view-name').textContent = entry.name;
  for (const li of $('file-list').children) li.classList.toggle('selected', Number(li.dataset.id) === entry.id);
  const canvas = $('view-canvas');
  canvas.width = entry.corrected.width;
  canvas.height = entry.corrected.height;
  const list = $('decisions');
  list.replaceChildren(...describeDecisions(entry.decisions).map((line) => {
    const li = document.createElement('li');
    li.textContent = line;
    return li;
  }));
  draw();
}

function draw() {
  if (!selected || !selected.corrected) return;
  const canvas = $('view-canvas');
  const context = canvas.getContext('2d');
  const { width, height } = canvas;
  const x = Math.round(width * (holding ? 1 : split));
  context.drawImage(selected.corrected, 0, 0);
  if (x > 0) context.drawImage(selected.original, 0, 0, x, height, 0, 0, x, height);
  if (!holding && x > 0 && x < width) {
    const line = Math.max(1, Math.round(width / 600));
    context.fillStyle = '#fff';
    context.fillRect(x - line, 0, line * 2, height);
  }
}

function setSplitFromPointer(event) {
  const rect = $('view-canvas').getBoundingClientRect();
  split = Math.min(1, Math.max(0, (event.clientX - rect.left) / rect.width));
  $('split').value = Math.round(split * 100);
  draw();
}

function setupView() {
  $('split').addEventListener('input', (e) => { split = Number(e.target.value) / 100; draw(); });
  const hold = $('hold');
  const press = (on) => { holding = on; hold.classList.toggle('pressed', on); draw(); };
  hold.addEventListener('pointerdown', (e) => { hold.setPointerCapture(e.pointerId); press(true); });
  hold.addEventListener('pointerup', () => press(false));
  hold.addEventListener('pointercancel', () => press(false));
  hold.addEventListener('keydown', (e) => { if ((e.key === ' ' || e.key === 'Enter') && !e.repeat) { e.preventDefault(); press(true); } });
  hold.addEventListener('keyup', (e) => { if (e.key === ' ' || e.key === 'Enter') { e.preventDefault(); press(false); } });
  hold.addEventListener('blur', () => press(false));
  $('zoom').addEventListener('click', () => {
    zoomed = !zoomed;
    $('viewport').classList.toggle('fit', !zoomed);
    $('zoom').setAttribute('aria-pressed', String(zoomed));
    $('zoom').textContent = zoomed ? 'Fit to the window' : 'Zoom to 100 %';
  });
  const canvas = $('view-canvas');
  let dragging = false;
  canvas.addEventListener('pointerdown', (e) => {
    if (zoomed) return;  // at 100 % the photograph scrolls; the slider still moves the line
    dragging = true;
    canvas.setPointerCapture(e.pointerId);
    setSplitFromPointer(e);
  });
  canvas.addEventListener('pointermove', (e) => { if (dragging) setSplitFromPointer(e); });
  canvas.addEventListener('pointerup', () => { dragging = false; });
  $('viewport').addEventListener('keydown', (e) => {
    const step = e.shiftKey ? 0.1 : 0.02;
    if (e.key === 'ArrowLeft') split = Math.max(0, split - step);
    else if (e.key === 'ArrowRight') split = Math.min(1, split + step);
    else return;
    e.preventDefault();
    $('split').value = Math.round(split * 100);
    draw();
  });
}

// ---------------------------------------------------------------- downloads

function outputName(entry) {
  const dot = entry.name.lastIndexOf('.');
  const stem = dot > 0 ? entry.name.slice(0, dot) : entry.name;
  const jpeg = entry.info && entry.info.format === 'jpeg';
  const ext = jpeg ? (dot > 0 ? entry.name.slice(dot + 1) : 'jpg') : 'png';
  return `${stem}-corrected.${jpeg ? ext : 'png'}`;
}

// A JPEG stays a JPEG at its own quality with its metadata; everything else
// becomes a PNG, a PNG with its colour and text chunks.
async function encode(entry) {
  if (entry.encoded) return entry.encoded;
  const { corrected } = entry;
  const canvas = new OffscreenCanvas(corrected.width, corrected.height);
  canvas.getContext('2d').drawImage(corrected, 0, 0);
  let bytes;
  if (entry.info.format === 'jpeg') {
    const quality = estimateJpegQuality(entry.bytes) ?? 92;
    const blob = await canvas.convertToBlob({ type: 'image/jpeg', quality: quality / 100 });
    bytes = spliceJpeg(new Uint8Array(await blob.arrayBuffer()), entry.bytes);
  } else {
    if (entry.samples) {
      bytes = await encodePngRgba(corrected.width, corrected.height, entry.samples);
    } else {
      const blob = await canvas.convertToBlob({ type: 'image/png' });
      bytes = new Uint8Array(await blob.arrayBuffer());
    }
    if (entry.info.format === 'png') bytes = splicePng(bytes, entry.bytes);
  }
  entry.encoded = bytes;
  return bytes;
}

function save(bytes, name, type) {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

async function downloadOne(entry) {
  try {
    const bytes = await encode(entry);
    save(bytes, outputName(entry), entry.info.format === 'jpeg' ? 'image/jpeg' : 'image/png');
  } catch (error) {
    setState(entry, 'done', `corrected, but could not be written: ${error.message}`);
  }
}

async function downloadAll() {
  const done = files.filter((f) => f.state === 'done');
  if (done.length === 1) { downloadOne(done[0]); return; }
  const label = $('progress-label');
  const entries = [];
  const used = new Set();
  for (const [k, entry] of done.entries()) {
    label.textContent = `Preparing the download: ${k + 1} of ${done.length}`;
    let name = outputName(entry);
    for (let n = 2; used.has(name); ++n) name = outputName(entry).replace(/(\.[^.]+)$/, `-${n}$1`);
    used.add(name);
    entries.push({ name, data: await encode(entry) });
  }
  save(zipStored(entries), 'lustrado-corrected.zip', 'application/zip');
  endBatch();
}

// ---------------------------------------------------------------- settings

const strengthKeys = ['contrastEnhancement', 'colorCorrection', 'sharpening', 'noiseSuppression'];
const skinKeys = ['prefSkinR', 'prefSkinG', 'prefSkinB'];
const gammaKeys = ['monitorGamma', 'imageGamma'];

function field(key) { return schema.find((s) => s.key === key); }

function limit(row, value) {
  let v = Number(value);
  if (!Number.isFinite(v)) v = row.default;
  if (row.step >= 1) v = Math.round(v);
  return Math.min(row.max, Math.max(row.min, v));
}

function currentSettings() {
  const out = {};
  for (const row of schema) out[row.key] = limit(row, $(`setting-${row.key}`).value);
  return out;
}

function storeSettings() {
  try {
    localStorage.setItem(settingsKey, JSON.stringify(currentSettings()));
  } catch {
    $('settings-note').textContent = 'The browser does not let the page remember the settings.';
  }
}

function loadSettings() {
  let saved = {};
  try { saved = JSON.parse(localStorage.getItem(settingsKey) || '{}') || {}; } catch { saved = {}; }
  const out = {};
  for (const row of schema) out[row.key] = row.key in saved ? limit(row, saved[row.key]) : row.default;
  return out;
}

function showSettings(values) {
  for (const row of schema) {
    const input = $(`setting-${row.key}`);
    input.value = row.step >= 1 ? String(values[row.key]) : values[row.key].toFixed(1);
    const output = $(`value-${row.key}`);
    if (output) output.textContent = String(values[row.key]);
  }
  syncColor();
}

const hex2 = (n) => n.toString(16).padStart(2, '0');
function syncColor() {
  const [r, g, b] = skinKeys.map((k) => limit(field(k), $(`setting-${k}`).value));
  $('skin-color').value = `#${hex2(r)}${hex2(g)}${hex2(b)}`;
}

// One control: its label from the schema, its help line as its title.
function control(key, className, label, html) {
  const row = field(key);
  const wrap = document.createElement('div');
  wrap.className = className;
  wrap.innerHTML = `<label for="setting-${key}"></label>${html(row)}`;
  wrap.querySelector('label').textContent = label(row);
  wrap.querySelector('input').title = row.help;
  return wrap;
}

function buildSettings() {
  for (const key of strengthKeys) {
    $('strengths').append(control(key, 'strength', (row) => row.label, (row) => `
      <span class="scale-end" aria-hidden="true">Weakest</span>
      <input type="range" id="setting-${key}" min="${row.min}" max="${row.max}" step="1">
      <span class="scale-end" aria-hidden="true">Strongest</span>
      <output id="value-${key}" for="setting-${key}"></output>`));
  }
  const picker = $('skin').querySelector('.skin-picker');
  for (const key of skinKeys) {
    picker.before(control(key, 'number-field', (row) => `${row.label}:`, (row) => `
      <input type="number" id="setting-${key}" min="${row.min}" max="${row.max}" step="1" inputmode="numeric">`));
  }
  for (const key of gammaKeys) {
    $('gammas').append(control(key, 'number-field wide', (row) => `${row.label}:`, (row) => `
      <input type="number" id="setting-${key}" min="${row.min}" max="${row.max}" step="${row.step}" inputmode="decimal"
             aria-describedby="range-${key}">
      <span class="range" id="range-${key}">${row.min.toFixed(1)} to ${row.max.toFixed(1)}</span>`));
  }

  const form = $('settings');
  form.addEventListener('input', (e) => {
    $('settings-note').textContent = '';
    if (e.target.id === 'skin-color') {
      const v = e.target.value;
      skinKeys.forEach((k, i) => { $(`setting-${k}`).value = String(parseInt(v.slice(1 + 2 * i, 3 + 2 * i), 16)); });
    } else if (e.target.type === 'range') {
      $(`value-${e.target.id.slice(8)}`).textContent = e.target.value;
    }
    if (e.target.type !== 'number') storeSettings();
    if (skinKeys.some((k) => e.target.id === `setting-${k}`)) syncColor();
  });
  // A number out of range is limited to its nearest allowed value when the
  // field is left, as the dialog does, and the page says so.
  form.addEventListener('change', (e) => {
    if (e.target.type !== 'number') return;
    const row = field(e.target.id.slice(8));
    const v = limit(row, e.target.value);
    const shown = row.step >= 1 ? String(v) : v.toFixed(1);
    if (e.target.value !== shown) {
      $('settings-note').textContent = `${row.label} must be from ${row.min} to ${row.max}; ${shown} is used.`;
      e.target.value = shown;
    }
    syncColor();
    storeSettings();
  });
  $('defaults').addEventListener('click', () => {
    $('settings-note').textContent = '';
    const values = {};
    for (const row of schema) values[row.key] = row.default;
    showSettings(values);
    storeSettings();
  });
  showSettings(loadSettings());
}

// ---------------------------------------------------------------- start

function setupFiles() {
  $('file-input').addEventListener('change', (e) => { addFiles([...e.target.files]); e.target.value = ''; });
  const zone = $('drop-zone');
  for (const type of ['dragenter', 'dragover']) {
    document.addEventListener(type, (e) => { e.preventDefault(); zone.classList.add('active'); });
  }
  document.addEventListener('dragleave', (e) => { if (!e.relatedTarget) zone.classList.remove('active'); });
  document.addEventListener('drop', (e) => {
    e.preventDefault();
    zone.classList.remove('active');
    addFiles([...e.dataTransfer.files]);
  });
  $('cancel').addEventListener('click', cancel);
  $('again').addEventListener('click', correctAgain);
  $('download-all').addEventListener('click', downloadAll);
}

async function start() {
  setupFiles();
  setupView();
  try {
    await startWorker();
  } catch (error) {
    $('progress-label').textContent = `The correction could not be loaded: ${error.message}`;
    document.body.dataset.ready = 'broken';
    return;
  }
  buildSettings();
  document.body.dataset.ready = 'true';
  pump();
}

start();
