// A picture of the page after a correction, the before/after view split in
// the middle, for the README.
//   node web/tests/screenshot.mjs [FOLDER]      default docs
import fs from 'node:fs';
import path from 'node:path';
import { decodeWithImageMagick, writePng } from './images.mjs';
import { dropFiles, finalState, launch, openPage, root, serve } from './harness.mjs';

const folder = path.resolve(process.argv[2] || path.join(root, 'docs'));
const photo = path.join(root, 'tests/data/astronaut.png');
const server = await serve();
const browser = await launch();
try {
  const { page, context } = await openPage(browser, server.url, { viewport: { width: 1200, height: 900 } });
  const png = writePng(decodeWithImageMagick(photo));
  await dropFiles(page, [{ name: 'astronaut.png', type: 'image/png', data: png }]);
  const { state, message } = await finalState(page, 'astronaut.png');
  if (state !== 'done') throw new Error(`astronaut.png: ${message}`);
  await page.locator('#split').fill('50');
  await page.locator('#split').blur();
  fs.mkdirSync(folder, { recursive: true });
  const file = path.join(folder, 'web_page.png');
  await page.screenshot({ path: file, fullPage: true });
  await context.close();
  console.log(file);
} finally {
  await browser.close();
  await server.stop();
}
