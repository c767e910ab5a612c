// The card pages on emulated phones in Debian's Chromium (touch, DPR 2 and 3, portrait and landscape, and an
// iPhone-like browser with no element full screen, no keyboard lock and no orientation lock): a tap starts a
// card without being its key, a tap on the card is a key (card 1's greeting falls, the bars follow), the
// end control ends each card, the text stays legible when the canvas is shrunk (measured against an
// area-averaged downscale of the card's own pixels), the page asks for landscape, holds a wake lock only
// while a card plays, shows its error box in full screen, and carries link previews, icons and manifests.
// Screenshots go to the artifacts folder (argument 2, default build-web/test-artifacts).
import { chromium } from 'playwright-core';
import { serveSite, chromiumOptions } from './site_server.mjs';
import { existsSync, mkdirSync, statSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

const site = process.argv[2];
if (!site || !existsSync(join(site, 'index.html'))) {
  console.error('usage: node phone_web_test.mjs <the site folder, build-web/site> [artifacts folder]');
  process.exit(2);
}
const artifacts = resolve(process.argv[3] || join(site, '..', 'test-artifacts'));
mkdirSync(artifacts, { recursive: true });

const { server, base } = await serveSite(site);

const browser = await chromium.launch(chromiumOptions);

let failures = 0;
function check(condition, what) {
  console.log(`${condition ? 'ok  ' : 'FAIL'} ${what}`);
  if (!condition) failures++;
  return condition;
}

// Polls `probe` in the page until it returns a truthy value or the time runs out.
async function waitFor(page, probe, argument, timeoutMs) {
  try {
    const handle = await page.waitForFunction(probe, argument, { timeout: timeoutMs, polling: 50 });
    return await handle.jsonValue();
  } catch {
    return null;
  }
}

// Records what the page asks of the browser: synthetic keys reaching the card's handlers, orientation locks
// (answered at once: headless Chromium has no screen to turn) and wake locks. `iphone` takes away what an
// iPhone's browser lacks: element full screen, the keyboard lock and the orientation lock.
function recorder(iphone) {
  window.cardKeys = [];
  window.orientationLocks = [];
  window.wakeLocks = [];
  if (iphone) {
    delete Element.prototype.requestFullscreen;
    Object.defineProperty(Document.prototype, 'fullscreenEnabled', { configurable: true, get: () => false });
    delete Navigator.prototype.keyboard;
    delete ScreenOrientation.prototype.lock;
  } else {
    ScreenOrientation.prototype.lock = function (orientation) {
      window.orientationLocks.push([orientation, document.fullscreenElement?.id ?? null]);
      return Promise.resolve();
    };
  }
  for (const type of ['keydown', 'keyup'])
    window.addEventListener(type, e => { if (!e.isTrusted) window.cardKeys.push(`${type} ${e.code}`); }, true);
  if (navigator.wakeLock) {
    const request = navigator.wakeLock.request.bind(navigator.wakeLock);
    navigator.wakeLock.request = type => request(type).then(sentinel => { window.wakeLocks.push(sentinel); return sentinel; });
  }
}

const phones = {
  portrait2: { viewport: { width: 360, height: 780 }, deviceScaleFactor: 2 },
  portrait3: { viewport: { width: 412, height: 915 }, deviceScaleFactor: 3 },
  landscape3: { viewport: { width: 915, height: 412 }, deviceScaleFactor: 3 },
  iphonePortrait: { viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, iphone: true },
  iphoneLandscape: { viewport: { width: 844, height: 390 }, deviceScaleFactor: 3, iphone: true },
};

async function openOn(phoneName, url) {
  const phone = phones[phoneName];
  const context = await browser.newContext({ viewport: phone.viewport, deviceScaleFactor: phone.deviceScaleFactor,
                                             isMobile: true, hasTouch: true });
  await context.route('**/*', route => (route.request().url().startsWith(base) ? route.continue() : route.abort()));
  await context.addInitScript(recorder, !!phone.iphone);
  const page = await context.newPage();
  // Headless Chromium grants no wake lock by itself; a phone's browser does while the page is shown.
  const session = await context.newCDPSession(page);
  await session.send('Browser.grantPermissions', { origin: base.slice(0, -1), permissions: ['wakeLockScreen'] });
  const errors = [];
  page.on('pageerror', e => errors.push(String(e)));
  page.on('console', message => { if (message.type() === 'error') errors.push(message.text()); });
  page.on('dialog', dialog => { errors.push(`dialog: ${dialog.message()}`); dialog.dismiss(); });
  await page.goto(base + url);
  return { context, page, errors };
}

async function shoot(page, name, clip) {
  const path = join(artifacts, name);
  writeFileSync(path, await page.screenshot(clip ? { clip } : {}));
  return path;
}

const state = page => page.evaluate(() => ({
  state: document.body.dataset.state,
  fullScreen: document.fullscreenElement?.id ?? null,
  keys: window.cardKeys.join(),
  held: window.wakeLocks.filter(s => !s.released).length,
  asked: window.wakeLocks.length,
  locks: JSON.stringify(window.orientationLocks),
  endControl: (() => { const r = document.getElementById('end-card').getBoundingClientRect(); return r.width > 0 && r.height > 0; })(),
  frames: Module.presentStats?.presents ?? 0,
}));

// Taps the hint and waits until the card plays (and, with `frames`, has shown a frame).
async function tapToStart(page, name, frames = true) {
  check(await waitFor(page, () => typeof Module.callMain === 'function' &&
                      /Tap or press a key to start/.test(document.getElementById('hint-text').textContent), null, 10000),
        `${name}: the hint says to tap or press a key`);
  await page.touchscreen.tap(100, 100);
  return waitFor(page, frames => document.body.dataset.state === 'running' &&
                 (!frames || (Module.presentStats?.presents ?? 0) > 0), frames, 10000);
}

async function waitEnded(page) {
  return waitFor(page, () => document.body.dataset.state === 'ended' && !document.getElementById('ended').hidden &&
                 document.fullscreenElement === null && window.wakeLocks.every(s => s.released), null, 15000);
}

// The end of a card on a phone: the end notice, full screen left, every wake lock given back, no errors.
async function checkEnded(name, page, errors, how) {
  const ended = await waitEnded(page);
  check(ended, `${name}: ${how}; the end notice shows, full screen left, the wake lock released ` +
               `(${JSON.stringify(await state(page))})`);
  check(errors.length === 0, `${name}: no page errors ${errors.join('; ')}`);
}

// A screenshot of the shown card against an area-averaged downscale of the canvas's own pixels to the same
// device size, over a rectangle of the card (in card pixels), in luminance 0..255: the mean absolute
// difference over the pixels of ink (either side above 32), and the strokes lost (pixels the downscale
// has at least half white that the screen shows below a quarter).
async function legibilityError(page, shot, region) {
  return page.evaluate(async ([pngBase64, region]) => {
    const canvas = document.getElementById('screen');
    const source = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    const bytes = Uint8Array.from(atob(pngBase64), c => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
    const drawn = new OffscreenCanvas(bitmap.width, bitmap.height).getContext('2d');
    drawn.drawImage(bitmap, 0, 0);
    const shown = drawn.getImageData(0, 0, bitmap.width, bitmap.height).data;
    const W = bitmap.width, H = bitmap.height, sx = canvas.width / W, sy = canvas.height / H;
    const luma = (d, i) => 0.299 * d[i] + 0.587 * d[i + 1] + 0.114 * d[i + 2];
    let sum = 0, ink = 0, lost = 0;
    for (let oy = Math.floor(region.top / sy); oy < Math.ceil(region.bottom / sy); oy++)
      for (let ox = Math.floor(region.left / sx); ox < Math.ceil(region.right / sx); ox++) {
        const x0 = ox * sx, x1 = x0 + sx, y0 = oy * sy, y1 = y0 + sy;
        let value = 0, area = 0;
        for (let y = Math.floor(y0); y < y1 && y < canvas.height; y++)
          for (let x = Math.floor(x0); x < x1 && x < canvas.width; x++) {
            const w = (Math.min(y + 1, y1) - Math.max(y, y0)) * (Math.min(x + 1, x1) - Math.max(x, x0));
            value += w * luma(source, (y * canvas.width + x) * 4);
            area += w;
          }
        const wanted = value / area, got = luma(shown, (oy * W + ox) * 4);
        if (wanted <= 32 && got <= 32) continue;
        sum += Math.abs(wanted - got);
        ink++;
        if (wanted >= 128 && got < 64) lost++;
      }
    return { error: sum / ink, lost, ink, size: `${W}x${H}` };
  }, [shot.toString('base64'), region]);
}

// Where the canvas's picture stands in the page (object-fit: contain), in CSS pixels.
const shownRect = page => page.evaluate(() => {
  const c = document.getElementById('screen');
  const box = c.getBoundingClientRect();
  const scale = Math.min(box.width / c.width, box.height / c.height);
  const width = c.width * scale, height = c.height * scale;
  return { x: box.x + (box.width - width) / 2, y: box.y + (box.height - height) / 2, width, height };
});

// Card 1 on a 360x780 phone at DPR 2, full screen: a tap starts it (and is no key for it), the page asks
// for landscape and holds a wake lock; its greeting text, shown at 0.9 device pixels per card pixel, is
// measured against a good downscale; a tap lets the greeting fall and the bars follow, and the card ends.
{
  const { context, page, errors } = await openOn('portrait2', 'florrin.html');
  check(await page.evaluate(() => document.getElementById('turn-note').hidden),
        'florrin, phone: no "turn your phone" note where full screen can turn it');
  const started = await tapToStart(page, 'florrin, phone');
  const running = await waitFor(page, () => document.fullscreenElement?.id === 'stage' &&
                                window.wakeLocks.some(s => !s.released) && window.orientationLocks.length > 0, null, 5000);
  const after = await state(page);
  check(started && running && after.keys === '' && after.locks === '[["landscape","stage"]]' && after.endControl,
        `florrin, phone: a tap starts it full screen, asks for landscape, holds a wake lock, shows the end ` +
        `control, and sends the card no key (${JSON.stringify(after)})`);

  // The greeting's lines meet at x = 300 (white at its left edge in the first two lines' bands).
  const met = await waitFor(page, () => {
    const c = document.getElementById('screen').getContext('2d');
    const left = top => {
      const d = c.getImageData(0, top, 800, 12).data;
      for (let i = 0; i < d.length; i += 4) if (d[i] > 240 && d[i + 1] > 240 && d[i + 2] > 240) return (i / 4) % 800;
      return -1;
    };
    const a = left(18), b = left(33);
    return a >= 300 && a < 308 && b >= 300 && b < 308;
  }, null, 60000);
  check(met, 'florrin, phone: the greeting lines meet');

  // The same frame on the canvas and on the screen: a hidden page presents nothing.
  await page.evaluate(() => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
    document.dispatchEvent(new Event('visibilitychange'));
  });
  // A present already waiting on the vertical blank may still land: frozen once 300 ms pass without one.
  const frozen = await page.evaluate(() => new Promise(resolve => {
    const start = performance.now();
    let count = -1, since = start;
    const poll = () => {
      if (Module.presentStats.presents !== count) [count, since] = [Module.presentStats.presents, performance.now()];
      if (performance.now() - since >= 300) return resolve(true);
      if (performance.now() - start > 5000) return resolve(false);
      setTimeout(poll, 20);
    };
    poll();
  }));
  const rect = await shownRect(page);
  const text = { left: 300, top: 0, right: 800, bottom: 135 }; // the nine lines of the greeting
  const clip = { x: rect.x, y: rect.y, width: rect.width, height: rect.height };
  const smoothShot = await page.screenshot({ clip });
  writeFileSync(join(artifacts, 'phone-florrin-portrait-2x.png'), smoothShot);
  const smooth = await legibilityError(page, smoothShot, text);
  const className = await page.evaluate(() => document.getElementById('screen').className);
  // The same frame with sharp pixels, as the page showed it before: whole columns of the letters go.
  await page.evaluate(() => { document.getElementById('screen').style.imageRendering = 'pixelated'; });
  const sharpShot = await page.screenshot({ clip });
  writeFileSync(join(artifacts, 'phone-florrin-portrait-2x-pixelated.png'), sharpShot);
  const sharp = await legibilityError(page, sharpShot, text);
  await page.evaluate(() => { document.getElementById('screen').style.imageRendering = ''; });
  const bound = 20;
  check(frozen && /shrunk/.test(className) && smooth.lost === 0 && smooth.error < bound && sharp.lost > 0 &&
        sharp.error > bound,
        `florrin, phone: the shrunk text (${smooth.size} device px) loses no stroke and differs from a good ` +
        `downscale by ${smooth.error.toFixed(1)} of 255 over ${smooth.ink} pixels of ink, under ${bound}; sharp ` +
        `pixels lose ${sharp.lost} and differ by ${sharp.error.toFixed(1)} (frozen: ${frozen}, class "${className}")`);

  // Below half size (the page at 180x391, 0.45 device pixels per card pixel) the browser's own smoothing
  // skips pixels too; the page draws the card at the device's size itself. (An odd height keeps the
  // picture's top on a whole CSS pixel, where screenshots are cut.)
  await page.setViewportSize({ width: 180, height: 391 });
  const tinyRect = await shownRect(page);
  const tinyClip = { x: tinyRect.x, y: tinyRect.y, width: tinyRect.width, height: tinyRect.height };
  const drawn = await waitFor(page, () => {
    const small = document.getElementById('small');
    if (small.hidden || small.width !== 360) return false;
    const d = small.getContext('2d').getImageData(135, 0, 225, 60).data;
    for (let i = 0; i < d.length; i += 4) if (d[i] > 128 && d[i + 1] > 128 && d[i + 2] > 128) return true;
    return false;
  }, null, 5000);
  const ownShot = await page.screenshot({ clip: tinyClip });
  writeFileSync(join(artifacts, 'phone-florrin-portrait-0.45.png'), ownShot);
  const own = await legibilityError(page, ownShot, text);
  await page.evaluate(() => {
    document.getElementById('small').hidden = true;
    document.getElementById('screen').classList.remove('tiny');
  });
  const browserShot = await page.screenshot({ clip: tinyClip });
  writeFileSync(join(artifacts, 'phone-florrin-portrait-0.45-browser-smoothing.png'), browserShot);
  const browserSmoothed = await legibilityError(page, browserShot, text);
  check(drawn && own.lost === 0 && own.error < bound && browserSmoothed.lost > 0,
        `florrin, phone: below half size (${own.size} device px) the page's own drawing loses no stroke and ` +
        `differs by ${own.error.toFixed(1)}; the browser's smoothing there loses ${browserSmoothed.lost} and differs ` +
        `by ${browserSmoothed.error.toFixed(1)}`);
  await page.setViewportSize(phones.portrait2.viewport);

  await page.evaluate(() => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => false });
    document.dispatchEvent(new Event('visibilitychange'));
  });
  // A tap on the card: Space down and up; the greeting falls (white below y = 100), then the bars (one
  // colour across the whole width of a row, not black).
  await page.touchscreen.tap(rect.x + rect.width / 2, rect.y + rect.height / 2);
  const keys = await page.evaluate(() => window.cardKeys.join());
  const fell = await waitFor(page, () => {
    const d = document.getElementById('screen').getContext('2d').getImageData(0, 100, 800, 500).data;
    for (let i = 0; i < d.length; i += 4) if (d[i] > 240 && d[i + 1] > 240 && d[i + 2] > 240) return true;
    return false;
  }, null, 5000);
  const bars = await waitFor(page, () => {
    const c = document.getElementById('screen').getContext('2d');
    for (let y = 5; y < 600; y += 10) {
      const row = [10, 200, 400, 600, 790].map(x => Array.from(c.getImageData(x, y, 1, 1).data.slice(0, 3)).join());
      if (row.every(p => p === row[0]) && row[0] !== '0,0,0') return row[0];
    }
    return null;
  }, null, 10000);
  check(keys === 'keydown Space,keyup Space' && fell && bars,
        `florrin, phone: a tap is Space (${keys}); the greeting falls and the bars follow (${bars})`);
  await checkEnded('florrin, phone', page, errors, 'it ends by itself after the bars');
  await shoot(page, 'phone-florrin-ended.png');
  await context.close();
}

// Card 2 on an iPhone-like browser in portrait: the "turn your phone" note, a tap starts it in the page (no
// full screen), taps on the card are keys it ignores, the wake lock is asked again when the page is shown
// again, and the end control ends it.
{
  const { context, page, errors } = await openOn('iphonePortrait', 'penwyn.html');
  const note = await waitFor(page, () => !document.getElementById('turn-note').hidden &&
                             document.getElementById('turn-note').textContent, null, 5000);
  check(note && /Turn your phone/.test(note), `penwyn, iPhone: a portrait visitor is asked to turn the phone ("${note}")`);
  console.log(`     ${await shoot(page, 'iphone-penwyn-hint-portrait.png')}`);
  const started = await tapToStart(page, 'penwyn, iPhone');
  await page.touchscreen.tap(200, 400);
  const playing = await waitFor(page, () => window.wakeLocks.some(s => !s.released) && window.cardKeys.length === 2,
                                null, 5000);
  const during = await state(page);
  check(started && playing && during.fullScreen === null && during.endControl && during.state === 'running' &&
        during.keys === 'keydown Space,keyup Space',
        `penwyn, iPhone: plays in the page, a tap is Space and ends nothing, the end control shows ` +
        `(${JSON.stringify(during)})`);
  // Hidden, the browser drops the wake lock; shown again, the page asks for it again.
  await page.evaluate(async () => {
    await Promise.all(window.wakeLocks.map(s => s.release()));
    document.dispatchEvent(new Event('visibilitychange'));
  });
  const again = await waitFor(page, () => window.wakeLocks.length === 2 && !window.wakeLocks[1].released, null, 5000);
  check(again, 'penwyn, iPhone: the wake lock is asked again once the page is shown again');
  console.log(`     ${await shoot(page, 'iphone-penwyn-playing-portrait.png')}`);
  await page.locator('#end-card').tap();
  await checkEnded('penwyn, iPhone', page, errors, 'the end control ends it');
  await context.close();
}

// Card 1 on an iPhone-like browser in landscape: no note, and the end control ends it in its dissolve.
{
  const { context, page, errors } = await openOn('iphoneLandscape', 'florrin.html');
  check(await page.evaluate(() => document.getElementById('turn-note').hidden),
        'florrin, iPhone landscape: no "turn your phone" note');
  check(await tapToStart(page, 'florrin, iPhone landscape'), 'florrin, iPhone landscape: a tap starts it');
  console.log(`     ${await shoot(page, 'iphone-florrin-playing-landscape.png')}`);
  await page.locator('#end-card').tap();
  await checkEnded('florrin, iPhone landscape', page, errors, 'the end control ends it');
  await context.close();
}

// Enlarged, sharp pixels; shrunk, smooth: the canvas's scaling follows the device's pixels.
for (const [phone, card, shrunk] of [['landscape3', 'penwyn', false], ['portrait2', 'penwyn', true],
                                     ['portrait3', 'florrin', false],
                                     ['portrait2', 'florrin', true], ['iphoneLandscape', 'florrin', false]]) {
  const { context, page } = await openOn(phone, `${card}.html?autoplay`);
  const rendering = await waitFor(page, () => (Module.presentStats?.presents ?? 0) > 0 &&
                                  getComputedStyle(document.getElementById('screen')).imageRendering, null, 10000);
  check(rendering === (shrunk ? 'auto' : 'pixelated'),
        `${card} on ${phone}: ${shrunk ? 'shrunk, scaled smoothly' : 'enlarged, sharp pixels'} (${rendering})`);
  await context.close();
}

// The error box in full screen: a card whose canvas gives no drawing context shows its error in the gesture
// that asks for full screen; the box must be on the screen, not under the full-screen element: its area
// of the screenshot is mostly the box's white. Then the end control still ends the card.
{
  const { context, page, errors } = await openOn('landscape3', 'penwyn.html');
  await page.evaluate(() => { HTMLCanvasElement.prototype.getContext = () => null; });
  await tapToStart(page, 'penwyn, failing display', false);
  const box = await waitFor(page, () => {
    const dialog = document.getElementById('error-box');
    const r = dialog.getBoundingClientRect();
    return dialog.open && document.fullscreenElement?.id === 'stage' && r.width > 0
      ? { x: r.x, y: r.y, width: r.width, height: r.height, text: dialog.innerText } : null;
  }, null, 10000);
  let white = 0;
  if (box) {
    const shot = await page.screenshot({ clip: { x: box.x, y: box.y, width: box.width, height: box.height } });
    white = await page.evaluate(async pngBase64 => {
      const bytes = Uint8Array.from(atob(pngBase64), c => c.charCodeAt(0));
      const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
      const c = new OffscreenCanvas(bitmap.width, bitmap.height).getContext('2d');
      c.drawImage(bitmap, 0, 0);
      const d = c.getImageData(0, 0, bitmap.width, bitmap.height).data;
      let light = 0;
      for (let i = 0; i < d.length; i += 4) light += d[i] > 200 && d[i + 1] > 200 && d[i + 2] > 200;
      return light / (d.length / 4);
    }, shot.toString('base64'));
  }
  console.log(`     ${await shoot(page, 'phone-penwyn-error-box-fullscreen.png')}`);
  check(box && /Penwyn/.test(box.text) && white > 0.6,
        `penwyn, failing display: the error box is seen in full screen (${(white * 100).toFixed(0)}% of its area ` +
        `white on the screen; "${box?.text.replace(/\s+/g, ' ')}")`);
  await page.locator('#error-box button').tap();
  await page.locator('#end-card').tap();
  // The card's own error reaches the console; it is the one expected.
  const ended = await waitEnded(page);
  check(ended && errors.every(e => /cannot be initialized/.test(e)),
        `penwyn, failing display: the end control ends it after the box (${errors.join('; ')})`);
  await context.close();
}

// Link previews, icons and manifests: each page's tags, its preview image at the stated size and under
// 300 KB, showing the card (white letters on card 1's, lime stems on card 2's), its icons and manifest.
{
  const { context, page, errors } = await openOn('portrait3', 'index.html');
  for (const [name, colour] of [['index', null], ['florrin', [255, 255, 255]], ['penwyn', [0, 255, 0]]]) {
    await page.goto(base + name + '.html');
    const found = await page.evaluate(async colour => {
      const meta = key => document.querySelector(`meta[property="${key}"], meta[name="${key}"]`)?.content ?? null;
      const tags = Object.fromEntries(['description', 'og:title', 'og:description', 'og:image', 'og:image:width',
        'og:image:height', 'og:type', 'og:url', 'twitter:card', 'twitter:image'].map(k => [k, meta(k)]));
      const load = async href => {
        const response = await fetch(href);
        const blob = await response.blob();
        const bitmap = await createImageBitmap(blob);
        return { width: bitmap.width, height: bitmap.height, bytes: blob.size, type: blob.type, bitmap };
      };
      const image = await load(new URL(tags['og:image'], location.href));
      let shows = null;
      if (colour) {
        const c = new OffscreenCanvas(image.width, image.height).getContext('2d');
        c.drawImage(image.bitmap, 0, 0);
        const d = c.getImageData(0, 0, image.width, image.height).data;
        shows = 0;
        for (let i = 0; i < d.length; i += 4) shows += d[i] === colour[0] && d[i + 1] === colour[1] && d[i + 2] === colour[2];
      }
      const icon = await load(document.querySelector('link[rel=icon]').href);
      const touch = await load(document.querySelector('link[rel=apple-touch-icon]').href);
      const manifestLink = document.querySelector('link[rel=manifest]');
      let manifest = null;
      if (manifestLink) {
        const m = await (await fetch(manifestLink.href)).json();
        const icons = [];
        for (const i of m.icons) {
          const loaded = await load(new URL(i.src, manifestLink.href));
          icons.push(`${i.sizes}=${loaded.width}x${loaded.height}`);
        }
        manifest = { name: m.name, display: m.display, orientation: m.orientation, background: m.background_color,
                     start: new URL(m.start_url, manifestLink.href).pathname, icons };
      }
      return { tags, image: { width: image.width, height: image.height, bytes: image.bytes, type: image.type }, shows,
               icon: `${icon.width}x${icon.height}`, touch: `${touch.width}x${touch.height}`, manifest };
    }, colour);
    const t = found.tags;
    check(Object.values(t).every(v => v) && t['og:type'] === 'website' && t['twitter:card'] === 'summary_large_image' &&
          t['og:title'] === await page.title() && t['twitter:image'] === t['og:image'],
          `${name}: description, Open Graph and Twitter card tags (${JSON.stringify(t)})`);
    check(found.image.width === Number(t['og:image:width']) && found.image.height === Number(t['og:image:height']) &&
          found.image.width >= 1200 && found.image.height >= 600 && found.image.bytes < 300 * 1024 &&
          found.image.type === 'image/png' && (colour === null || found.shows > 200),
          `${name}: the preview loads at its stated size, under 300 KB, showing the card (${JSON.stringify(found.image)}, ` +
          `${found.shows} pixels of the card's colour)`);
    check(found.icon === '32x32' && found.touch === '180x180', `${name}: favicon ${found.icon}, touch icon ${found.touch}`);
    if (name !== 'index') {
      const m = found.manifest;
      check(m && m.name.toLowerCase() === name && m.display === 'fullscreen' && m.orientation === 'landscape' &&
            m.background === '#000000' && m.start === `/${name}.html` &&
            m.icons.join() === '192x192=192x192,512x512=512x512',
            `${name}: its manifest parses, opens the card full screen in landscape, its icons load (${JSON.stringify(m)})`);
    }
  }
  check(errors.length === 0, `previews: no page errors ${errors.join('; ')}`);
  await context.close();
}
// The site's previews, as files too.
for (const name of ['cards', 'florrin', 'penwyn'])
  check(statSync(join(site, `${name}-preview.png`)).size < 300 * 1024, `${name}-preview.png is under 300 KB`);

await browser.close();
server.close();
console.log(`     screenshots in ${artifacts}`);
console.log(failures === 0 ? 'all phone checks passed' : `${failures} phone check(s) failed`);
process.exit(failures === 0 ? 0 : 1);
