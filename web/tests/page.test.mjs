// The page in headless Chromium against the native tool: the same pixels,
// cancel, bad input, metadata in downloads, settings, keyboard and zoom.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  compareSamples, decodeWithImageMagick, exifBody, iptcBody, jpegSegmentList, readPng, readPpm, segment,
  withSegments, writePng, writePpm, xmpBody,
} from './images.mjs';
import { dropFiles, finalState, idle, launch, openPage, root, serve, setSetting } from './harness.mjs';

const photos = process.env.LUSTRADO_PHOTOS || path.join(root, 'tests/data');
const tool = process.env.LUSTRADO_TOOL
  || ['build/native/cli/lustrado', 'build/tool/cli/lustrado'].map((p) => path.join(root, p)).find((p) => fs.existsSync(p));
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'lustrado-web-'));

// Two settings: the defaults, and every value moved away from them.
const settingCases = [
  { name: 'defaults', page: {}, cli: [] },
  {
    name: 'moved',
    page: { contrastEnhancement: 5, colorCorrection: 1, sharpening: 5, noiseSuppression: 1, imageGamma: 1.8,
      monitorGamma: 2.5, prefSkinR: 220, prefSkinG: 180, prefSkinB: 160 },
    cli: ['--contrast', '5', '--color', '1', '--sharpen', '5', '--noise', '1', '--image-gamma', '1.8',
      '--monitor-gamma', '2.5', '--skin', '220,180,160'],
  },
];

// What the native tool makes of the same samples.
function nativeCorrection(image, cli, name) {
  const input = path.join(work, `${name}.ppm`);
  const output = path.join(work, `${name}-native.ppm`);
  fs.writeFileSync(input, writePpm(image));
  fs.rmSync(output, { force: true });
  execFileSync(tool, ['--no-config', '-q', ...cli, '-o', output, input], { env: { ...process.env, XDG_CONFIG_HOME: work } });
  return readPpm(fs.readFileSync(output));
}

async function applySettings(page, values) {
  await page.click('#defaults');
  for (const [key, value] of Object.entries(values)) await setSetting(page, key, value);
}

async function download(page, row) {
  const [file] = await Promise.all([page.waitForEvent('download'), row.locator('.file-download').click()]);
  return { name: file.suggestedFilename(), bytes: fs.readFileSync(await file.path()) };
}

function onlyOwnOrigin(requests, url) {
  const foreign = requests.filter((r) => !r.startsWith(url) && !r.startsWith('blob:') && !r.startsWith('data:'));
  assert.deepEqual(foreign, [], 'the page asked for something beyond its own origin');
}

let server;
let plainServer;
let browser;
const samples = [];

before(async () => {
  assert.ok(tool, 'the native tool is needed (build the native preset first)');
  // Each sample photograph as a PNG with no colour chunks, so that the
  // browser's decode gives exactly the samples the tool gets.
  for (const file of fs.readdirSync(photos).filter((f) => /\.(png|jpe?g)$/i.test(f)).sort()) {
    const image = decodeWithImageMagick(path.join(photos, file));
    const name = file.replace(/\.[^.]+$/, '');
    samples.push({ name, image, png: writePng(image) });
  }
  assert.ok(samples.length >= 4, `sample photographs in ${photos}`);
  server = await serve({ isolation: true });
  plainServer = await serve({ isolation: false });
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await server?.stop();
  await plainServer?.stop();
  fs.rmSync(work, { recursive: true, force: true });
});

describe('corrections', () => {
  for (const setting of settingCases) {
    test(`every sample photograph at the ${setting.name} settings equals the native tool bit for bit`, async () => {
      const { page, context, requests, errors } = await openPage(browser, plainServer.url);
      try {
        await applySettings(page, setting.page);
        await dropFiles(page, samples.map((s) => ({ name: `${s.name}.png`, type: 'image/png', data: s.png })));
        await idle(page);
        for (const sample of samples) {
          const { state, message, row } = await finalState(page, `${sample.name}.png`);
          assert.equal(state, 'done', `${sample.name}: ${message}`);
          const file = await download(page, row);
          assert.equal(file.name, `${sample.name}-corrected.png`);
          const native = nativeCorrection(sample.image, setting.cli, `${sample.name}-${setting.name}`);
          const { differ, first } = compareSamples(readPng(file.bytes), native);
          assert.equal(differ, 0, `${sample.name} at ${setting.name}: ${differ} samples differ, first ${first}`);
        }
        onlyOwnOrigin(requests, plainServer.url);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    });
  }

  test('colour chunks do not change the samples the module gets', async () => {
    // A PNG that says gamma 1.0 and wide primaries: a browser that converted
    // colours would hand over other samples than those stored.
    const sample = samples.find((s) => s.name === 'chelsea') || samples[0];
    const gama = Buffer.alloc(4);
    gama.writeUInt32BE(100000);
    const chrm = Buffer.alloc(32);
    [31270, 32900, 73470, 26530, 11400, 82660, 15000, 2000].forEach((v, i) => chrm.writeUInt32BE(v, i * 4));
    const png = writePng(sample.image, [['gAMA', gama], ['cHRM', chrm]]);
    const { page, context } = await openPage(browser, server.url);
    try {
      await dropFiles(page, [{ name: 'tagged.png', type: 'image/png', data: png }]);
      const { state, message, row } = await finalState(page, 'tagged.png');
      assert.equal(state, 'done', message);
      const file = await download(page, row);
      const native = nativeCorrection(sample.image, [], 'tagged');
      const { differ, first } = compareSamples(readPng(file.bytes), native);
      assert.equal(differ, 0, `${differ} samples differ, first ${first}`);
      // The chunks go into the download as they were.
      const text = file.bytes.toString('latin1');
      assert.ok(text.includes('gAMA') && text.includes('cHRM'), 'colour chunks kept');
    } finally {
      await context.close();
    }
  });

  test('alpha comes back untouched and the colours under it as the tool corrects them', async () => {
    // A ramp from transparent to opaque across the photograph, where a
    // canvas would round colours under low alpha.
    const sample = samples.find((s) => s.name === 'coffee') || samples[0];
    const { width, height } = sample.image;
    const alpha = Buffer.alloc(width * height);
    for (let p = 0; p < alpha.length; ++p) alpha[p] = Math.round(((p % width) * 255) / (width - 1));
    const { page, context } = await openPage(browser, server.url);
    try {
      await dropFiles(page, [{ name: 'ramp.png', type: 'image/png', data: writePng({ ...sample.image, alpha }) }]);
      const { state, message, row } = await finalState(page, 'ramp.png');
      assert.equal(state, 'done', message);
      const out = readPng((await download(page, row)).bytes);
      assert.deepEqual(out.alpha, alpha, 'alpha as it was');
      const { differ, first } = compareSamples(out, nativeCorrection(sample.image, [], 'ramp'));
      assert.equal(differ, 0, `${differ} samples differ, first ${first}`);
    } finally {
      await context.close();
    }
  });

  test('the before/after view shows the original while held and the correction past the split', async () => {
    const sample = samples.find((s) => s.name === 'coffee') || samples[0];
    const { page, context } = await openPage(browser, server.url);
    try {
      await dropFiles(page, [{ name: 'view.png', type: 'image/png', data: sample.png }]);
      assert.equal((await finalState(page, 'view.png')).state, 'done');
      const canvasSamples = () => page.evaluate(() => {
        const c = document.getElementById('view-canvas');
        const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        const rgb = [];
        for (let i = 0; i < d.length; i += 4) rgb.push(d[i], d[i + 1], d[i + 2]);
        return { width: c.width, height: c.height, rgb };
      });
      const native = nativeCorrection(sample.image, [], 'view');
      await page.locator('#split').fill('0');
      let shown = await canvasSamples();
      assert.equal(compareSamples({ ...shown, rgb: Buffer.from(shown.rgb) }, native).differ, 0, 'the correction');
      await page.locator('#hold').focus();
      await page.keyboard.down('Space');
      await page.waitForSelector('#hold.pressed');
      shown = await canvasSamples();
      assert.equal(compareSamples({ ...shown, rgb: Buffer.from(shown.rgb) }, sample.image).differ, 0, 'the original');
      await page.keyboard.up('Space');
      await page.waitForSelector('#hold:not(.pressed)');
      await page.click('#zoom');
      assert.equal(await page.getAttribute('#zoom', 'aria-pressed'), 'true');
      const width = await page.evaluate(() => document.getElementById('view-canvas').getBoundingClientRect().width);
      assert.equal(Math.round(width), sample.image.width, 'one canvas pixel per photograph pixel at 100 %');
    } finally {
      await context.close();
    }
  });
});

describe('cancel', () => {
  const big = path.join(work, 'big.png');
  before(() => {
    // Large enough that the run is still going when Cancel is pressed.
    fs.writeFileSync(big, writePng(decodeWithImageMagick(path.join(photos, 'coffee.png'), '4000x3000!')));
  });

  for (const isolated of [true, false]) {
    test(`cancel mid-run reaches the module and leaves the page ready (${isolated ? 'shared memory' : 'no isolation'})`, async () => {
      const { page, context, errors } = await openPage(browser, (isolated ? server : plainServer).url);
      try {
        assert.equal(await page.evaluate(() => document.body.dataset.cancelMode), isolated ? 'shared' : 'yield');
        // Through the Open button this time.
        await page.setInputFiles('#file-input', big);
        await page.waitForSelector('.file[data-state="correcting"]');
        await page.waitForFunction(() => document.getElementById('progress').value > 0);
        await page.click('#cancel');
        const { state, message, row } = await finalState(page, 'big.png');
        assert.equal(state, 'cancelled', message);
        assert.equal(message, 'not corrected: cancelled');
        assert.equal(await row.locator('.file-download').isDisabled(), true);
        await idle(page);
        assert.match(await page.textContent('#progress-label'), /^Ready/);
        assert.equal(await page.isHidden('#view-section'), true, 'nothing corrected to show');
        // The same worker and module go on with the next photograph.
        await dropFiles(page, [{ name: 'after.png', type: 'image/png', data: samples[0].png }]);
        assert.equal((await finalState(page, 'after.png')).state, 'done');
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    });
  }
});

describe('bad input', () => {
  test('each bad file gets its own message while a good one beside them is corrected', async () => {
    const good = samples.find((s) => s.name === 'chelsea') || samples[0];
    const jpeg = fs.readFileSync(path.join(photos, 'rocket.jpg'));
    const claim = (width, height) => {
      const png = Buffer.from(good.png);
      png.writeUInt32BE(width, 16);
      png.writeUInt32BE(height, 20);
      return png;
    };
    // The chunks hold together, the compressed pixels do not.
    const garble = (png) => {
      const copy = Buffer.from(png);
      const idat = copy.indexOf('IDAT', 8, 'latin1');
      copy.fill(0xff, idat + 6, idat + 206);
      return copy;
    };
    const cases = [
      { name: 'notes.jpg', type: 'image/jpeg', data: Buffer.from('These are not the pixels you are looking for.\n'), message: /^not an image/ },
      { name: 'notes.txt', type: 'text/plain', data: Buffer.from('plain text\n'), message: /^not an image/ },
      { name: 'empty.png', type: 'image/png', data: Buffer.alloc(0), message: /^the file is empty$/ },
      { name: 'cut.png', type: 'image/png', data: good.png.subarray(0, good.png.length >> 1), message: /^the PNG file is truncated$/ },
      { name: 'cut.jpg', type: 'image/jpeg', data: jpeg.subarray(0, jpeg.length >> 1), message: /^the JPEG file is truncated$/ },
      { name: 'wide.png', type: 'image/png', data: claim(40000, 10), message: /^at most 32767 pixels per side/ },
      { name: 'huge.png', type: 'image/png', data: claim(20000, 20000), message: /^the image is 20000 x 20000 pixels \(400\.0 megapixels\), more than the limit of 256\.0 megapixels$/ },
      { name: 'garbled.png', type: 'image/png', data: garble(good.png), message: /^the browser could not decode it/ },
    ];
    const { page, context, requests } = await openPage(browser, plainServer.url);
    try {
      await dropFiles(page, [...cases, { name: 'good.png', type: 'image/png', data: good.png }]);
      await idle(page);
      for (const c of cases) {
        const { state, message } = await finalState(page, c.name);
        assert.equal(state, 'failed', `${c.name}: ${message}`);
        assert.match(message, c.message, c.name);
      }
      const { state, message } = await finalState(page, 'good.png');
      assert.equal(state, 'done', message);
      onlyOwnOrigin(requests, plainServer.url);
    } finally {
      await context.close();
    }
  });
});

describe('downloads', () => {
  test('a downloaded JPEG carries the original EXIF, XMP, IPTC and ICC profile, orientation normal', async () => {
    const rocket = fs.readFileSync(path.join(photos, 'rocket.jpg'));
    // rocket.jpg brings JFIF and an ICC profile of its own (Adobe RGB).
    const original = withSegments(rocket, [segment(0xe1, exifBody(6)), segment(0xe1, xmpBody(6)), segment(0xed, iptcBody())]);
    const { page, context } = await openPage(browser, server.url);
    try {
      await dropFiles(page, [{ name: 'launch.jpg', type: 'image/jpeg', data: original }]);
      const { state, message, row } = await finalState(page, 'launch.jpg');
      assert.equal(state, 'done', message);
      const file = await download(page, row);
      assert.equal(file.name, 'launch-corrected.jpg');
      const theirs = jpegSegmentList(original);
      const ours = jpegSegmentList(file.bytes);
      const find = (list, marker, prefix) => list.filter((s) => s.marker === marker && s.body.toString('latin1').startsWith(prefix));
      // EXIF: the same block with orientation 1 (normal) in place of 6.
      const [exif] = find(ours, 0xe1, 'Exif\0\0');
      assert.ok(exif, 'EXIF kept');
      assert.deepEqual(exif.body, exifBody(1));
      // XMP: the same packet, its orientation normal too.
      const [xmp] = find(ours, 0xe1, 'http://ns.adobe.com/xap/1.0/\0');
      assert.ok(xmp, 'XMP kept');
      assert.deepEqual(xmp.body, xmpBody(1));
      assert.deepEqual(find(ours, 0xed, 'Photoshop 3.0\0').map((s) => s.body), find(theirs, 0xed, 'Photoshop 3.0\0').map((s) => s.body));
      const profile = find(theirs, 0xe2, 'ICC_PROFILE\0').map((s) => s.body);
      assert.equal(profile.length, 1);
      assert.deepEqual(find(ours, 0xe2, 'ICC_PROFILE\0').map((s) => s.body), profile);
      // Upright: rocket.jpg is 640 x 427; turned by its orientation, 427 x 640.
      const sof = ours.find((s) => s.marker === 0xc0 || s.marker === 0xc2);
      assert.deepEqual([sof.body.readUInt16BE(3), sof.body.readUInt16BE(1)], [427, 640]);
      assert.deepEqual(find(ours, 0xe0, 'JFIF\0').map((s) => s.body), find(theirs, 0xe0, 'JFIF\0').map((s) => s.body), 'the original JFIF');
      assert.equal(ours.filter((s) => s.marker === 0xe0).length, 1, 'one JFIF segment');
    } finally {
      await context.close();
    }
  });

  test('Download all gives one zip with every corrected photograph', async () => {
    const { page, context } = await openPage(browser, server.url);
    try {
      await dropFiles(page, samples.slice(0, 2).map((s) => ({ name: `${s.name}.png`, type: 'image/png', data: s.png })));
      await idle(page);
      const [file] = await Promise.all([page.waitForEvent('download'), page.click('#download-all')]);
      assert.equal(file.suggestedFilename(), 'lustrado-corrected.zip');
      const listing = execFileSync('python3', ['-c', 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None; print("\\n".join(z.namelist()))', await file.path()]).toString().trim().split('\n');
      assert.deepEqual(listing, samples.slice(0, 2).map((s) => `${s.name}-corrected.png`));
    } finally {
      await context.close();
    }
  });
});

describe('settings and access', () => {
  test('the controls have the dialog labels, ranges and defaults, Defaults restores them and the browser keeps them', async () => {
    const { page, context } = await openPage(browser, server.url);
    try {
      const expected = [
        ['Contrast', 'contrastEnhancement', '1', '5', '3'], ['Color correction', 'colorCorrection', '1', '5', '3'],
        ['Sharpening', 'sharpening', '1', '5', '3'], ['Noise suppression', 'noiseSuppression', '1', '5', '3'],
        ['Red:', 'prefSkinR', '0', '255', null], ['Green:', 'prefSkinG', '0', '255', null], ['Blue:', 'prefSkinB', '0', '255', null],
        ['Actual monitor gamma (final target gamma):', 'monitorGamma', '0.5', '4', '2.2'],
        ['Original target gamma:', 'imageGamma', '1', '2.5', '2.2'],
      ];
      for (const [label, key, min, max, value] of expected) {
        const input = page.getByLabel(label, { exact: true });
        assert.equal(await input.getAttribute('id'), `setting-${key}`, label);
        assert.equal(await input.getAttribute('min'), min, `${label} min`);
        assert.equal(await input.getAttribute('max'), max, `${label} max`);
        if (value) assert.equal(await input.inputValue(), value, `${label} default`);
      }
      const defaults = await page.evaluate(() => [...document.querySelectorAll('#settings input')].map((i) => i.value));
      await setSetting(page, 'sharpening', 5);
      await setSetting(page, 'prefSkinG', 300);
      assert.equal(await page.inputValue('#setting-prefSkinG'), '255', 'limited to the range');
      assert.match(await page.textContent('#settings-note'), /Green must be from 0 to 255; 255 is used/);
      await setSetting(page, 'monitorGamma', 1.8);
      await page.reload();
      await page.waitForSelector('body[data-ready="true"]');
      assert.deepEqual(
        await Promise.all(['sharpening', 'prefSkinG', 'monitorGamma'].map((k) => page.inputValue(`#setting-${k}`))),
        ['5', '255', '1.8'], 'remembered across visits');
      await page.click('#defaults');
      assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#settings input')].map((i) => i.value)), defaults);
    } finally {
      await context.close();
    }
  });

  test('every control has a name, the keyboard reaches them, and 200 % zoom needs no sideways scrolling', async () => {
    // 200 % zoom of a 1280-pixel window lays the page out in 640 CSS pixels.
    const { page, context } = await openPage(browser, server.url, { viewport: { width: 640, height: 450 } });
    try {
      await dropFiles(page, [{ name: `${samples[0].name}.png`, type: 'image/png', data: samples[0].png }]);
      await idle(page);
      const unnamed = await page.evaluate(() => [...document.querySelectorAll('input, button, progress, [tabindex]')]
        .filter((e) => !e.labels?.length && !e.getAttribute('aria-label') && !e.getAttribute('aria-labelledby') && !e.textContent.trim())
        .map((e) => e.id || e.outerHTML.slice(0, 60)));
      assert.deepEqual(unnamed, []);
      assert.equal(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), true, 'no sideways scrolling');
      const reached = new Set();
      for (let k = 0; k < 60; ++k) {
        await page.keyboard.press('Tab');
        reached.add(await page.evaluate(() => document.activeElement.id || document.activeElement.className));
      }
      for (const id of ['file-input', 'split', 'hold', 'zoom', 'viewport', 'setting-contrastEnhancement', 'skin-color', 'setting-imageGamma', 'defaults']) {
        assert.ok(reached.has(id), `Tab reaches ${id}`);
      }
    } finally {
      await context.close();
    }
  });
});
