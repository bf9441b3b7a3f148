// The page against the native tool on one 12-megapixel photograph (not a
// test): the page's correction in its worker, and the tool with one thread,
// each the median of several runs.
//   node web/tests/bench.mjs [PHOTO] [RUNS]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { decodeWithImageMagick, writePng, writePpm } from './images.mjs';
import { finalState, launch, openPage, root, serve } from './harness.mjs';

const source = process.argv[2] || path.resolve(root, '../shared/photos/wood.jpg');
const runs = Number(process.argv[3] || 5);
const tool = process.env.LUSTRADO_TOOL || path.join(root, 'build/native/cli/lustrado');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'lustrado-bench-'));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const image = decodeWithImageMagick(source, '4000x3000!');
const ppm = path.join(work, 'photo.ppm');
fs.writeFileSync(ppm, writePpm(image));
const png = path.join(work, 'photo.png');
fs.writeFileSync(png, writePng(image));

function toolSeconds(extra) {
  const out = path.join(work, 'out.ppm');
  const times = [];
  for (let k = 0; k < runs; ++k) {
    fs.rmSync(out, { force: true });
    const started = process.hrtime.bigint();
    execFileSync(tool, ['--no-config', '-q', '--threads', '1', ...extra, '-o', out, ppm], { env: { ...process.env, XDG_CONFIG_HOME: work } });
    times.push(Number(process.hrtime.bigint() - started) / 1e9);
  }
  return times;
}

const server = await serve({ isolation: true });
const browser = await launch();
const page = { correction: [], total: [] };
try {
  const { page: tab, context } = await openPage(browser, server.url);
  for (let k = 0; k < runs; ++k) {
    const name = 'photo.png';
    const started = Date.now();
    await tab.setInputFiles('#file-input', png);
    const { state, message, row } = await finalState(tab, name, k);
    if (state !== 'done') throw new Error(`${name}: ${message}`);
    page.total.push((Date.now() - started) / 1000);
    page.correction.push(Number(await row.getAttribute('data-milliseconds')) / 1000);
  }
  await context.close();
} finally {
  await browser.close();
  await server.stop();
}

const full = toolSeconds([]);
const copyOnly = toolSeconds(['--skip', 'levels,gamma,contrast,skin,sharpen,borders,display-gamma']);
const best = (xs) => Math.min(...xs);
const both = (xs) => `median ${median(xs).toFixed(3)} s, best ${best(xs).toFixed(3)} s`;
const toolCorrection = { median: median(full) - median(copyOnly), best: best(full) - best(copyOnly) };
const lines = [
  `photograph: ${path.basename(source)} resized to ${image.width} x ${image.height} (${(image.width * image.height / 1e6).toFixed(1)} MP), ${runs} runs each`,
  `page, correction in the worker:          ${both(page.correction)} (runs: ${page.correction.map((t) => t.toFixed(2)).join(', ')})`,
  `page, open to corrected (with decoding): ${both(page.total)}`,
  `tool --threads 1, PPM in and out:        ${both(full)}`,
  `tool --threads 1, every part skipped:    ${both(copyOnly)} (reading and writing only)`,
  `ratio page correction / whole tool run:  median ${(median(page.correction) / median(full)).toFixed(2)}, best ${(best(page.correction) / best(full)).toFixed(2)}`,
  `ratio page correction / tool correction: median ${(median(page.correction) / toolCorrection.median).toFixed(2)}, best ${(best(page.correction) / toolCorrection.best).toFixed(2)}`,
];
console.log(lines.join('\n'));
fs.rmSync(work, { recursive: true, force: true });
