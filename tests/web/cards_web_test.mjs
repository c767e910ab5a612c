// The site in Debian's Chromium, served from build-web/site/ on 127.0.0.1: the folder holds only what is
// published; a card page waits on its hint until a click (then full screen, Escape locked for the card,
// and leaving full screen ends card 2 as Escape would); ?autoplay starts at once, card 1 after its
// photosensitivity warning has been up 3 s; card 1's gentle version by ?gentle or reduced motion; the canvas takes the
// card's mode, the first frames show what each card draws first, card 1's greeting meets and falls on a
// key, Escape ends it. Words: the index form checks lines and writes the link, card 1 shows the link's
// lines, and a link it cannot show is refused as plain text. Prints the page weight and the present cost.
import { chromium } from 'playwright-core';
import { serveSite, chromiumOptions } from './site_server.mjs';
import { greetingMet } from './probes.mjs';
import { mkdtempSync, readFileSync, readdirSync, rmSync, existsSync, statSync } from 'node:fs';
import { gzipSync } from 'node:zlib';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const site = process.argv[2];
if (!site || !existsSync(join(site, 'index.html'))) {
  console.error('usage: node cards_web_test.mjs <the site folder, build-web/site>');
  process.exit(2);
}

const { server, base } = await serveSite(site);

const profile = mkdtempSync(join(tmpdir(), 'cards-web-'));
const context = await chromium.launchPersistentContext(profile, {
  ...chromiumOptions,
  viewport: { width: 1024, height: 768 },
});
// Records what the pages ask of the keyboard lock.
await context.addInitScript(() => {
  window.lockCalls = [];
  if (navigator.keyboard && navigator.keyboard.lock) {
    const lock = navigator.keyboard.lock.bind(navigator.keyboard);
    navigator.keyboard.lock = keys => { window.lockCalls.push(keys); return lock(keys); };
  }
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

// Resolves once the page has drawn `count` more of its own frames: what a card started by mistake would
// have shown by then. Waits on the page's frames, not on the clock, so a busy machine only makes it longer.
function browserFrames(page, count) {
  return page.evaluate(count => new Promise(resolve => {
    const step = left => (left === 0 ? resolve() : requestAnimationFrame(() => step(left - 1)));
    step(count);
  }), count);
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

async function newPage(url) {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', e => errors.push(String(e)));
  // The program's stderr (an error box writes there too) comes out as console errors.
  page.on('console', message => { if (message.type() === 'error') errors.push(message.text()); });
  page.on('dialog', dialog => { errors.push(`dialog: ${dialog.message()}`); dialog.dismiss(); });
  await page.goto(url);
  return { page, errors };
}

// Opens a card page; `start` (after the page has loaded) is what the visitor does to start it.
async function openCard(name, width, height, { query = '', fragment = '', start = null } = {}) {
  const { page, errors } = await newPage(base + name + '.html' + query + fragment);
  if (start) await start(page);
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

async function endWith(name, page, errors, how, end) {
  await end();
  const ended = await waitFor(page, () => document.body.dataset.state === 'ended' &&
      !document.getElementById('ended').hidden && document.getElementById('ended').innerText, null, 5000);
  check(ended && ended.includes('has ended'), `${name}: ${how} ends the card and the page says so`);
  check(await waitFor(page, () => document.fullscreenElement === null, null, 2000),
        `${name}: no longer full screen once ended`);
  const stats = await page.evaluate(() => Module.presentStats);
  if (stats)
    console.log(`     ${name}: present ${stats.averageMs.toFixed(3)} ms per frame over ${stats.presents} frames`);
  if (await page.evaluate(() => document.getElementById('error-box').open)) errors.push('an error box is up');
  check(errors.length === 0, `${name}: no page errors, no error box ${errors.join('; ')}`);
  await page.close();
}

// The site folder holds only what is published: pages, scripts, styles, wasm, the previews and icons and
// the manifests, no build files.
{
  const published = ['card.css', 'card.js', 'cards.js', 'i18n.js', 'maker.js', 'reader.js', 'words.js', 'florrin.html',
                     'florrin.js', 'florrin.wasm', 'index.html', 'index.js',
                     'lines.js', 'lines.wasm', 'penwyn.html', 'penwyn.js', 'penwyn.wasm', 'cards-preview.png',
                     'florrin-preview.png', 'penwyn-preview.png', 'florrin.webmanifest', 'penwyn.webmanifest'];
  const names = readdirSync(site).sort();
  const stray = names.filter(n => !/\.(html|js|wasm|css|png|webmanifest)$/.test(n) || !statSync(join(site, n)).isFile());
  check(stray.length === 0 && published.every(n => names.includes(n)),
        `the site folder holds the pages, scripts, styles, wasm, pictures and manifests only (${names.join(' ')})`);
}

// The index page: the photosensitivity notice, and the form that checks the words and writes the link.
let florrinLink = null;
const florrinWords = ['Ёлка, ёжик и щётка!', 'Hello, World! 0123456789', '«Ура» — №5 …'];
{
  const { page, errors } = await newPage(base + 'index.html');
  const notice = await page.evaluate(() => document.getElementById('photosensitivity')?.textContent ?? '');
  check(/Florrin flashes large tiles and full-width colour bars/.test(notice),
        `index: a photosensitivity notice for card 1 ("${notice}")`);
  check(await waitFor(page, () => /penwyn|Florrin writes/i.test(document.getElementById('lines-note').textContent),
                      null, 10000), 'index: the lines checker loads');
  const attempt = async (card, text) => {
    await page.check(`input[name=card][value=${card}]`);
    await page.fill('#lines', text);
    await page.click('#make-link');
    return page.evaluate(() => ({
      problem: document.getElementById('lines-problem').textContent,
      link: document.getElementById('link-row').hidden ? null : document.getElementById('link').value,
      note: document.getElementById('lines-note').textContent,
    }));
  };
  const bad = [
    ['florrin', 'Привет\n<b>Grüße</b>', /^Line 2, character 6: 'ü' \(U\+00FC\) is not in Windows-1251/],
    ['penwyn', 'ok\n' + 'W'.repeat(60), /^Line 2, character \d+: the line is too long for the screen/],
    ['penwyn', Array.from({ length: 30 }, (_, i) => `line ${i + 1}`).join('\n'), /^Line 30: too many lines/],
    ['florrin', '5‰', /^Line 1, character 2: '‰' \(U\+2030\) is missing from the card's font/],
  ];
  for (const [card, text, expected] of bad) {
    const result = await attempt(card, text);
    check(expected.test(result.problem) && result.link === null,
          `index: ${card} refuses ${JSON.stringify(text.slice(0, 20))}… under the form ("${result.problem}")`);
  }
  // Card 2's first line is its line 1: the link keeps line 0 empty.
  const penwyn = await attempt('penwyn', 'Привет, ёжик!\nline 2');
  check(penwyn.problem === '' && /first line here becomes its line 1/.test(penwyn.note) &&
        penwyn.link === base + 'penwyn.html#lines=' + encodeURIComponent('\nПривет, ёжик!\nline 2'),
        `index: penwyn's link starts at its line 1 (${penwyn.link})`);
  const florrin = await attempt('florrin', florrinWords.join('\n'));
  check(florrin.problem === '' && florrin.link === base + 'florrin.html#lines=' + encodeURIComponent(florrinWords.join('\n')),
        `index: florrin's link carries the lines (${florrin.link})`);
  florrinLink = florrin.link;
  check(errors.length === 0, `index: no page errors ${errors.join('; ')}`);
  await page.close();
}

// Card 1's gentle version: chosen by ?gentle, or by the page when the system asks for reduced motion
// (emulated here), which says so and links to the original; ?original keeps the card as it is. The
// gentle tiles are dim: every sample of the canvas at most 100 in each channel once tiles cover it,
// where the card as it is shows lime and yellow grounds.
for (const [query, motion, wantGentle, note] of [
  ['?autoplay', 'reduce', true, 'reduced motion'],
  ['?autoplay&gentle', 'no-preference', true, 'This is the gentle version'],
  ['?original&autoplay', 'reduce', false, 'Photosensitivity warning'],
]) {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', e => errors.push(String(e)));
  await page.emulateMedia({ reducedMotion: motion });
  await page.goto(base + 'florrin.html' + query);
  const shown = await page.evaluate(() => ({
    notice: document.getElementById('flash-notice')?.textContent ?? '',
    link: document.getElementById(document.getElementById('original-link') ? 'original-link' : 'gentle-link')
        ?.getAttribute('href') ?? '',
  }));
  check(shown.notice.includes(note) &&
        shown.link === (wantGentle ? 'florrin.html?autoplay&original' : 'florrin.html?autoplay&gentle'),
        `florrin${query} with ${motion} motion: the page says "${note}" and links to the other version ` +
        `(${JSON.stringify(shown)})`);
  const tiles = await waitFor(page, () => {
    const canvas = document.getElementById('screen');
    if (!canvas.classList.contains('running')) return null;
    const data = canvas.getContext('2d').getImageData(0, 0, 800, 600).data;
    let lit = 0, bright = 0, samples = 0;
    for (let y = 25; y < 600; y += 50)
      for (let x = 25; x < 800; x += 10, samples++) {
        const i = (y * 800 + x) * 4, top = Math.max(data[i], data[i + 1], data[i + 2]);
        lit += top > 20;
        bright += top > 100;
      }
    return lit >= samples * 0.9 ? { lit, bright, samples } : null;
  }, null, 8000);
  check(tiles && (wantGentle ? tiles.bright === 0 : tiles.bright > tiles.samples / 4),
        `florrin${query} with ${motion} motion plays the ${wantGentle ? 'gentle version' : 'card as it is'} ` +
        `(${JSON.stringify(tiles)})`);
  check(errors.length === 0, `florrin${query}: no page errors ${errors.join('; ')}`);
  await page.close();
}

// Card 2 does not flash: its page has no warning.
{
  const { page, errors } = await newPage(base + 'penwyn.html');
  check(await page.evaluate(() => document.getElementById('flash-notice') === null), 'penwyn: no flash warning');
  check(errors.length === 0, `penwyn page: no page errors ${errors.join('; ')}`);
  await page.close();
}

// A link the card cannot show is refused on the page, as plain text, and the card does not start.
for (const [fragment, expected] of [
  ['#lines=' + encodeURIComponent('<img src=x onerror="window.pwned=1">\n<b>ŋ</b>'),
   /^Line 2, character 4: 'ŋ' \(U\+014B\) is not in Windows-1251\.$/],
  ['#lines=%E0%A4%A', /not properly encoded/],
]) {
  const { page, errors } = await newPage(base + 'florrin.html?autoplay' + fragment);
  const problem = await waitFor(page, () => document.body.dataset.state === 'refused' &&
                                document.getElementById('lines-problem').textContent, null, 10000);
  await page.mouse.click(400, 300);
  await browserFrames(page, 20);
  const after = await page.evaluate(() => ({
    elements: document.querySelectorAll('#hint *').length,
    pwned: window.pwned === 1,
    presents: Module.presentStats?.presents ?? 0,
  }));
  check(problem && expected.test(problem) && after.elements === 6 && !after.pwned && after.presents === 0,
        `a link florrin cannot show is refused as text and nothing starts ("${problem}", ${JSON.stringify(after)})`);
  check(errors.length === 0, `refused link: no page errors ${errors.join('; ')}`);
  await page.close();
}

// Card 2 waits on its hint: a dark backing with what to do, nothing drawn, Escape starts nothing; a click
// starts it, full screen, with Escape locked for the card.
// Then the first tick draws the first stem, lime, with a 5-pixel pen from (395, 650) toward (404, 592).
{
  const { page, errors } = await openCard('penwyn', 1024, 768, {
    start: async page => {
      const hint = await waitFor(page, () => {
        const h = document.getElementById('hint');
        const backing = getComputedStyle(h).backgroundColor.match(/[\d.]+/g).map(Number);
        return !h.hidden && document.body.dataset.state === 'waiting' &&
               backing[0] < 40 && backing[1] < 40 && backing[2] < 40 && (backing[3] ?? 1) >= 0.7
          ? h.innerText : null;
      }, null, 5000);
      check(hint && hint.includes('Tap or press a key to start; Escape or the \u2715 in the corner ends the card'),
            `penwyn: the hint on a dark backing ("${hint}")`);
      // The program is loaded and would start on a gesture from here on.
      check(await waitFor(page, () => runtimeReady, null, 10000), 'penwyn: the program loads behind the hint');
      await page.keyboard.press('Escape');
      await browserFrames(page, 20);
      const still = await page.evaluate(() => [document.body.dataset.state, Module.presentStats?.presents ?? 0,
                                               document.fullscreenElement === null]);
      check(still[0] === 'waiting' && still[1] === 0 && still[2],
            `penwyn: nothing plays before the gesture, and Escape is no gesture (${still})`);
      await page.mouse.click(500, 400);
      const playing = await waitFor(page, () => document.fullscreenElement?.id === 'stage' &&
        document.getElementById('hint').hidden && document.body.dataset.state === 'running' &&
        (Module.presentStats?.presents ?? 0) > 0 ? JSON.stringify(window.lockCalls) : null, null, 5000);
      check(playing === '[["Escape"]]', `penwyn: a click starts it full screen with Escape locked (${playing})`);
    },
  });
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
  // Frames for the present cost.
  check(await waitFor(page, () => Module.presentStats.presents >= 100, null, 20000), 'penwyn: 100 frames shown');

  // A hidden tab is an inactive application: no frames until it shows again.
  const presents = () => page.evaluate(() => Module.presentStats.presents);
  const setHidden = hidden => page.evaluate(hidden => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
    const state = hidden ? 'hidden' : 'visible';
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
  await setHidden(true);
  await browserFrames(page, 3); // a frame already under way may still be shown
  const hiddenFrom = await presents();
  await browserFrames(page, 60); // the browser keeps drawing: the page is hidden only to the card
  const hiddenTo = await presents();
  await setHidden(false);
  const shownTo = await waitFor(page, least => (Module.presentStats.presents > least ? Module.presentStats.presents
                                                                                     : null), hiddenTo + 10, 10000);
  check(hiddenTo === hiddenFrom && shownTo > hiddenTo + 10,
        `penwyn: no frames while the tab is hidden, frames again once shown (${hiddenFrom}, ${hiddenTo}, ${shownTo})`);
  // Where the browser keeps Escape to leave full screen, leaving it is the visitor's Escape.
  await endWith('penwyn', page, errors, 'leaving full screen', () => page.evaluate(() => document.exitFullscreen()));
}

// Card 1 from the index form's link, with ?autoplay: its photosensitivity warning stays on screen for
// 3 s, then the card starts, not full screen. The tiles (dark green, lime and yellow grounds with a red
// digit) fill the canvas in its first second; some frames of the flicker are not tiles at all, so it is
// enough that one frame shows them.
{
  let before = null;
  const { page, errors } = await openCard('florrin', 800, 600, {
    query: '?autoplay', fragment: florrinLink ? florrinLink.slice(florrinLink.indexOf('#')) : '',
    start: async page => {
      before = await page.evaluate(() => ({
        state: document.body.dataset.state, hint: !document.getElementById('hint').hidden,
        warning: document.getElementById('flash-notice')?.textContent ?? '',
        gentle: document.getElementById('gentle-link')?.getAttribute('href') ?? '',
      }));
    },
  });
  check(before && before.state === 'waiting' && before.hint && before.warning.startsWith('Photosensitivity warning') &&
        before.gentle === 'florrin.html?autoplay&gentle' + (florrinLink ? florrinLink.slice(florrinLink.indexOf('#')) : ''),
        `florrin: ?autoplay first shows the warning with a link to the gentle version (${JSON.stringify(before)})`);
  const warned = await page.evaluate(() => Number(document.body.dataset.warnedMs));
  check(warned >= 3000, `florrin: the card as it is starts only after its warning was up ${warned} ms (>= 3000)`);
  check(await page.evaluate(() => document.getElementById('hint').hidden && document.fullscreenElement === null),
        'florrin: ?autoplay then starts without the hint and without full screen');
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

  // The greeting's lines slide in from both sides and meet at x = 300.
  // Polled from here, so a page frozen by the card's 2 s Sleep before the greeting would stall the loop;
  // the Sleep shows as the one long stretch without a new frame.
  let met = null, lastCount = -1, lastChange = Date.now(), longestStill = 0;
  for (const until = Date.now() + 60000; !met && Date.now() < until;) {
    const [count, where] = await page.evaluate(`[Module.presentStats?.presents ?? 0, (${greetingMet})()]`);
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

  // The link's three lines stand where the card's own nine would: white letters in the bands of lines 0
  // to 2 (y = 15 i), none in those of 3 to 8, where the card's own lines have theirs. Sparks are few.
  const whiteByLine = await page.evaluate(() => {
    const c = document.getElementById('screen').getContext('2d');
    return Array.from({ length: 9 }, (_, i) => {
      const data = c.getImageData(300, 15 * i, 500, 13).data;
      let white = 0;
      for (let p = 0; p < data.length; p += 4) white += data[p] > 240 && data[p + 1] > 240 && data[p + 2] > 240;
      return white;
    });
  });
  check(whiteByLine.slice(0, 3).every(n => n > 80) && whiteByLine.slice(3).every(n => n < 20),
        `florrin: the link's lines take the place of the card's own (white pixels by line: ${whiteByLine})`);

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
  check(await page.evaluate(() => document.fullscreenElement === null), 'florrin: ?autoplay stays out of full screen');
  await endWith('florrin', page, errors, 'Escape', () => page.keyboard.press('Escape'));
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
