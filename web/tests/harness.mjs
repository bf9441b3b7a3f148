// What the browser tests, the screenshot and the benchmark share: the page
// served from build/wasm/web on 127.0.0.1, and Debian's Chromium driving it.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const pageDir = process.env.LUSTRADO_PAGE_DIR || path.join(root, 'build/wasm/web');

// Starts the serve script's server on a free port; resolves to {url, stop}.
export async function serve({ isolation = true } = {}) {
  const args = [path.join(root, 'web/tools/serve.py'), pageDir, '--port', '0', '--quiet'];
  if (!isolation) args.push('--no-isolation');
  const child = spawn('python3', args, { stdio: ['ignore', 'pipe', 'inherit'] });
  let output = '';
  const url = await new Promise((resolve, reject) => {
    child.stdout.on('data', (chunk) => {
      output += chunk;
      const match = /at (http:\/\/127\.0\.0\.1:\d+\/)/.exec(output);
      if (match) resolve(match[1]);
    });
    child.on('exit', (code) => reject(new Error(`the server ended (${code}) before it listened`)));
  });
  return {
    url,
    async stop() {
      if (child.exitCode !== null) return;
      child.kill('SIGTERM');
      await once(child, 'exit');
    },
  };
}

export async function launch() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-dev-shm-usage'],
  });
}

// A new page on url that records every request it makes and every error it
// reports; resolves once the page says it is ready.
export async function openPage(browser, url, { viewport = { width: 1280, height: 900 } } = {}) {
  const context = await browser.newContext({ viewport, acceptDownloads: true });
  const page = await context.newPage();
  const requests = [];
  const errors = [];
  context.on('request', (request) => requests.push(request.url()));
  page.on('pageerror', (error) => errors.push(String(error)));
  page.on('console', (message) => { if (message.type() === 'error') errors.push(message.text()); });
  await page.goto(url);
  await page.waitForSelector('body[data-ready="true"]');
  return { context, page, requests, errors };
}

// Hands files to the page as a drop on its drop zone does.
export async function dropFiles(page, files) {
  const payload = files.map((f) => ({ name: f.name, type: f.type || '', data: Buffer.from(f.data).toString('base64') }));
  await page.evaluate((list) => {
    const transfer = new DataTransfer();
    for (const f of list) {
      const bytes = Uint8Array.from(atob(f.data), (c) => c.charCodeAt(0));
      transfer.items.add(new File([bytes], f.name, { type: f.type }));
    }
    const zone = document.getElementById('drop-zone');
    for (const type of ['dragenter', 'dragover', 'drop']) {
      zone.dispatchEvent(new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }
  }, payload);
}

// The list entry of a file (the nth of that name) once it has left the
// waiting and working states.
export async function finalState(page, name, nth = 0) {
  const row = page.locator('.file', { has: page.locator('.file-name', { hasText: name }) }).nth(nth);
  await row.and(page.locator('[data-state="done"], [data-state="failed"], [data-state="cancelled"]')).waitFor();
  return { state: await row.getAttribute('data-state'), message: await row.locator('.file-status').textContent(), row };
}

// Waits until nothing is waiting or being corrected.
export async function idle(page) {
  await page.waitForFunction(() => document.querySelectorAll('.file[data-state="waiting"], .file[data-state="decoding"], .file[data-state="correcting"]').length === 0
    && document.getElementById('cancel').disabled);
}

export async function setSetting(page, key, value) {
  const input = page.locator(`#setting-${key}`);
  await input.fill(String(value));
  await input.dispatchEvent('change');
}
