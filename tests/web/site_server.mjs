// What the browser tests share: the site folder served on 127.0.0.1 (a free port; only the published kinds
// of file, nothing outside the folder), and Debian's Chromium started headless as root on a closed network.
import { createServer } from 'node:http';
import { existsSync, readFileSync } from 'node:fs';
import { join, extname, normalize } from 'node:path';

const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm', '.css': 'text/css',
                '.png': 'image/png', '.webmanifest': 'application/manifest+json' };

// Set before the page's own scripts with `recordErrors`: window.pageErrors gathers the page's uncaught errors
// and console errors (the program's stderr), the same in every engine.
const recorder = `<script>window.pageErrors = [];
addEventListener('error', e => pageErrors.push(String(e.message)));
addEventListener('unhandledrejection', e => pageErrors.push('rejected: ' + e.reason));
{ const error = console.error.bind(console); console.error = (...a) => { pageErrors.push(a.join(' ')); error(...a); }; }
</script>`;

// Serves `site`; resolves to the server and its base address, ending in '/'.
export async function serveSite(site, { recordErrors = false } = {}) {
  const server = createServer((request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname)).replace(/^\/+/, '');
    const file = join(site, path || 'index.html');
    if (!file.startsWith(site) || !existsSync(file) || !types[extname(file)]) {
      response.writeHead(404).end();
      return;
    }
    let body = readFileSync(file);
    if (recordErrors && extname(file) === '.html') body = String(body).replace('<head>', '<head>' + recorder);
    response.writeHead(200, { 'Content-Type': types[extname(file)] }).end(body);
  });
  await new Promise(resolve => server.listen(0, '127.0.0.1', resolve));
  return { server, base: `http://127.0.0.1:${server.address().port}/` };
}

// Chromium's own connections would be refused here, many at a time: none are made.
export const chromiumOptions = {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
         '--disable-component-update', '--disable-sync'],
};

// The checks of one test file: each printed as ok or FAIL; `failures` counts the failed ones.
export const results = {
  failures: 0,
  check(condition, what) {
    console.log(`${condition ? 'ok  ' : 'FAIL'} ${what}`);
    if (!condition) results.failures++;
    return condition;
  },
};

// Polls `probe` in the page until it returns a truthy value or the time runs out (then null).
export async function waitFor(page, probe, argument, timeoutMs) {
  try {
    const handle = await page.waitForFunction(probe, argument, { timeout: timeoutMs, polling: 50 });
    return await handle.jsonValue();
  } catch {
    return null;
  }
}

// Makes any request of the context's pages outside the site fail.
export function keepToSite(context, base) {
  return context.route('**/*', route => (route.request().url().startsWith(base) ? route.continue() : route.abort()));
}
