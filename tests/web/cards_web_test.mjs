// Both card pages in Debian's Chromium, served from build-web/ on 127.0.0.1: the canvas takes the card's
// mode, the first frames show what each card draws first, card 1's greeting meets and falls on a key,
// and Escape ends each card with the page saying so. Prints the page weight and the present cost.
import { chromium } from 'playwright-core';
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { gzipSync } from 'node:zlib';
import { tmpdir } from 'node:os';
import { join, extname, normalize } from 'node:path';

const site = process.argv[2];
if (!site || !existsSync(join(site, 'index.html'))) {
  console.error('usage: node cards_web_test.mjs <build-web directory with the built pages>');
  process.exit(2);
}

const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm', '.css': 'text/css' };
const server = createServer((request, response) => {
  const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname)).replace(/^\/+/, '');
  const file = join(site, path || 'index.html');
  if (!file.startsWith(site) || !existsSync(file) || !types[extname(file)]) {
    response.writeHead(404).end();
    return;
  }
  response.writeHead(200, { 'Content-Type': types[extname(file)] }).end(readFileSync(file));
});
await new Promise(resolve => server.listen(0, '127.0.0.1', resolve));
const base = `http://127.0.0.1:${server.address().port}/`;

const profile = mkdtempSync(join(tmpdir(), 'cards-web-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  viewport: { width: 1024, height: 768 },
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
         '--disable-component-update', '--disable-sync'],
});
// Nothing but the pages under test: any other request fails.
await context.route('**/*', route => (route.request().url().startsWith(base) ? route.continue() : route.abort()));

let failures = 0;
function check(condition, what) {
  console.log(`${condition ? 'ok  ' : 'FAIL'} ${what}`);
  if (!condition) failures++;
  return condition;
}

// RGB triples of the canvas's pixels at the given points.
async function pixels(page, points) {
  return page.evaluate(points => {
    const canvas = document.getElementById('screen');
    const context = canvas.getContext('2d');
    return points.map(([x, y]) => Array.from(context.getImageData(x, y, 1, 1).data.slice(0, 3)));
  }, points);
}

const near = (a, b, tolerance = 8) => a.every((v, i) => Math.abs(v - b[i]) <= tolerance);

// Polls `probe` in the page until it returns a truthy value or the time runs out.
async function waitFor(page, probe, argument, timeoutMs) {
  try {
    const handle = await page.waitForFunction(probe, argument, { timeout: timeoutMs, polling: 50 });
    return await handle.jsonValue();
  } catch {
    return null;
  }
}

async function openCard(name, width, height) {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', e => errors.push(String(e)));
  // The program's stderr (an error box writes there too) comes out as console errors.
  page.on('console', message => { if (message.type() === 'error') errors.push(message.text()); });
  page.on('dialog', dialog => { errors.push(`dialog: ${dialog.message()}`); dialog.dismiss(); });
  await page.goto(base + name + '.html');
  const sized = await waitFor(page, ([w, h]) => {
    const c = document.getElementById('screen');
    return c.classList.contains('running') && c.width === w && c.height === h;
  }, [width, height], 10000);
  check(sized, `${name}: the canvas holds the card's mode, ${width}x${height}`);
  const style = await page.evaluate(() => {
    const s = getComputedStyle(document.getElementById('screen'));
    return [s.objectFit, s.imageRendering];
  });
  check(style[0] === 'contain' && style[1] === 'pixelated',
        `${name}: scaled with aspect kept, sharp pixels (${style})`);
  return { page, errors };
}

async function endWithEscape(name, page, errors) {
  await page.keyboard.press('Escape');
  const ended = await waitFor(page, () => document.body.dataset.state === 'ended' &&
      !document.getElementById('ended').hidden && document.getElementById('ended').innerText, null, 5000);
  check(ended && ended.includes('has ended'), `${name}: Escape ends the card and the page says so`);
  check(await waitFor(page, () => document.fullscreenElement === null, null, 2000),
        `${name}: no longer full screen once ended`);
  const stats = await page.evaluate(() => Module.presentStats);
  if (stats)
    console.log(`     ${name}: present ${stats.averageMs.toFixed(3)} ms per frame over ${stats.presents} frames`);
  if (await page.evaluate(() => document.getElementById('error-box').open)) errors.push('an error box is up');
  check(errors.length === 0, `${name}: no page errors, no error box ${errors.join('; ')}`);
  await page.close();
}

// Card 2: the first tick draws the first stem, lime, with a 5-pixel pen from (395, 650) toward (404, 592).
{
  const { page, errors } = await openCard('penwyn', 1024, 768);
  const lime = [0, 255, 0];
  const stem = await waitFor(page, () => {
    const c = document.getElementById('screen').getContext('2d');
    const at = (x, y) => Array.from(c.getImageData(x, y, 1, 1).data.slice(0, 3)).join();
    return at(395, 650) === '0,255,0' ? at(395, 650) : null;
  }, null, 8000);
  check(stem, 'penwyn: the first stroke starts lime at (395, 650)');
  const [onLine, offLine, corner] = await pixels(page, [[399, 625], [380, 625], [10, 10]]);
  check(near(onLine, lime) && near(offLine, [0, 0, 0]) && near(corner, [0, 0, 0]),
        `penwyn: the stroke heads for (404, 592) on black (${onLine} / ${offLine} / ${corner})`);
  await page.waitForTimeout(2000); // frames for the present cost

  // A hidden tab is an inactive application: no frames until it shows again.
  const presents = () => page.evaluate(() => Module.presentStats.presents);
  const setHidden = hidden => page.evaluate(hidden => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
    const state = hidden ? 'hidden' : 'visible';
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
  await setHidden(true);
  await page.waitForTimeout(200);
  const hiddenFrom = await presents();
  await page.waitForTimeout(1000);
  const hiddenTo = await presents();
  await setHidden(false);
  await page.waitForTimeout(1000);
  const shownTo = await presents();
  check(hiddenTo === hiddenFrom && shownTo > hiddenTo + 10,
        `penwyn: no frames while the tab is hidden, frames again once shown (${hiddenFrom}, ${hiddenTo}, ${shownTo})`);
  await endWithEscape('penwyn', page, errors);
}

// Card 1: the tiles (dark green, lime and yellow grounds with a red digit) fill the canvas in its first
// second. Some frames of the flicker are not tiles at all, so it is enough that one frame shows them.
{
  const { page, errors } = await openCard('florrin', 800, 600);
  const tiles = await waitFor(page, () => {
    const c = document.getElementById('screen').getContext('2d');
    const grounds = [[0, 128, 0], [0, 255, 0], [255, 255, 0]];
    const digit = [255, 0, 0];
    const near = (p, q) => p.every((v, i) => Math.abs(v - q[i]) <= 10);
    let onTiles = 0, samples = 0;
    const groundsSeen = new Set();
    for (let x = 25; x < 800; x += 50)
      for (let y = 25; y < 600; y += 50) {
        const p = Array.from(c.getImageData(x, y, 1, 1).data.slice(0, 3));
        const ground = grounds.findIndex(g => near(p, g));
        if (ground >= 0) groundsSeen.add(ground);
        if (ground >= 0 || near(p, digit)) onTiles++;
        samples++;
      }
    return onTiles >= samples * 0.7 && groundsSeen.size === 3 ? `${onTiles}/${samples}` : null;
  }, null, 1500);
  check(tiles, `florrin: tiles across the canvas in its first second (${tiles} samples on tiles)`);

  // The greeting's lines slide in from both sides and meet at x = 300; lines 1 and 2 come from opposite
  // sides, so both starting at 300 means they have met.
  const leftmostWhite = () => {
    const c = document.getElementById('screen').getContext('2d');
    const band = (top, bottom) => {
      const data = c.getImageData(0, top, 800, bottom - top).data;
      let left = 9999;
      for (let i = 0; i < data.length; i += 4)
        if (data[i] > 240 && data[i + 1] > 240 && data[i + 2] > 240) left = Math.min(left, (i / 4) % 800);
      return left;
    };
    const a = band(18, 30), b = band(33, 45);
    return a >= 300 && a < 308 && b >= 300 && b < 308 ? [a, b] : null;
  };
  // Polled from here, so a page frozen by the card's 2 s Sleep before the greeting would stall the loop;
  // the Sleep shows as the one long stretch without a new frame.
  let met = null, lastCount = -1, lastChange = Date.now(), longestStill = 0;
  for (const until = Date.now() + 60000; !met && Date.now() < until;) {
    const [count, where] = await page.evaluate(`[Module.presentStats?.presents ?? 0, (${leftmostWhite})()]`);
    const now = Date.now();
    if (count !== lastCount) {
      longestStill = Math.max(longestStill, now - lastChange);
      lastCount = count;
      lastChange = now;
    }
    met = where;
    await page.waitForTimeout(50);
  }
  check(met, `florrin: white greeting lines meet at x = 300 (${met})`);
  check(longestStill >= 1900 && longestStill < 3000,
        `florrin: the 2 s Sleep holds the frames while the page stays responsive (${longestStill} ms still)`);

  // A key released in the greeting starts the fall: the block leaves its place and moves down.
  await page.keyboard.press('Space');
  const fell = await waitFor(page, () => {
    const c = document.getElementById('screen').getContext('2d');
    const data = c.getImageData(0, 0, 800, 600).data;
    for (let i = 0; i < data.length; i += 4)
      if (data[i] > 240 && data[i + 1] > 240 && data[i + 2] > 240) return Math.floor(i / 4 / 800) > 100 ? 1 : null;
    return null;
  }, null, 5000);
  check(fell, 'florrin: a key released in the greeting starts the fall');
  // That was the page's first key, which asks for full screen; the card's end gives the screen back.
  check(await page.evaluate(() => document.fullscreenElement?.id === 'screen'),
        'florrin: the first key takes the canvas full screen');
  await endWithEscape('florrin', page, errors);
}

await context.close();
server.close();
rmSync(profile, { recursive: true, force: true });

for (const card of ['florrin', 'penwyn']) {
  const gzipped = ext => gzipSync(readFileSync(join(site, `${card}.${ext}`)), { level: 9 }).length;
  const weight = gzipped('js') + gzipped('wasm');
  console.log(`     ${card}: page weight ${(weight / 1024).toFixed(1)} KiB gzipped (wasm + js)`);
}
console.log(failures === 0 ? 'all browser checks passed' : `${failures} browser check(s) failed`);
process.exit(failures === 0 ? 0 : 1);
