// The site as a visitor meets it, the same checks in each engine (engines.mjs: Chromium, Firefox, WebKit),
// with real keys and clicks: the form makes a link and opens it; a card waits on its hint (Escape starts
// nothing) and fits there from 320x240 up; a click starts it full screen; in card 1's greeting one Escape
// or one tap starts the fall and does not end the card; Escape ends a card, and so does the corner's ✕;
// the end notice's "Play it again" starts the same card again; the shrunk card stays legible at 0.5x and
// 0.75x (grey, smoothed pixels, and close to Chromium's picture). Prints each engine's present cost and
// frame rate. Usage: node engines_web_test.mjs SITE [the screenshots' folder]; CARDS_ENGINES picks engines.
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { enginesWanted, launchEngine } from './engines.mjs';
import { serveSite } from './site_server.mjs';
import { decodePng } from './png.mjs';
import { greetingMet } from './probes.mjs';

const [site, artifacts] = process.argv.slice(2);
if (!site || !existsSync(join(site, 'index.html'))) {
  console.error('usage: node engines_web_test.mjs <the site folder, build-web/site> [screenshots folder]');
  process.exit(2);
}
if (artifacts) mkdirSync(artifacts, { recursive: true });
const { server, base } = await serveSite(site, { recordErrors: true });

let failures = 0;
let engine = '';
function check(condition, what) {
  console.log(`${condition ? 'ok  ' : 'FAIL'} ${engine}: ${what}`);
  if (!condition) failures++;
  return condition;
}

const words = ['Привет, ёжик!', 'Hello, World!', '«Ура» — №5 …'];
// Resolves after `count` of the page's own frames: waits on the page, not on the clock.
const frames = count => new Promise(resolve => {
  const step = left => (left === 0 ? resolve(true) : requestAnimationFrame(() => step(left - 1)));
  step(count);
});
// Counts the Escape and Space events that reach the card's own key handlers on the window.
const countKeys = () => {
  window.seenKeys = [];
  for (const type of ['keydown', 'keyup'])
    window.addEventListener(type, e => { if (e.code === 'Escape' || e.code === 'Space') seenKeys.push(`${e.code} ${type}`); });
  return true;
};
// The greeting has started to fall: its top white pixel is below y = 100.
const fallen = () => {
  const data = document.getElementById('screen').getContext('2d').getImageData(0, 0, 800, 600).data;
  for (let i = 0; i < data.length; i += 4)
    if (data[i] > 240 && data[i + 1] > 240 && data[i + 2] > 240) return Math.floor(i / 4 / 800) > 100;
  return false;
};
const centre = id => {
  const box = document.getElementById(id).getBoundingClientRect();
  return [box.left + box.width / 2, box.top + box.height / 2];
};

async function ended(page, how) {
  const text = await page.waitFor(() => document.body.dataset.state === 'ended' &&
                                  !document.getElementById('ended').hidden && document.getElementById('ended').innerText,
                                  null, 8000);
  check(text && text.includes('has ended'), `${how} ends the card and the page says so`);
  check(await page.waitFor(() => document.fullscreenElement === null, null, 3000), `${how}: no longer full screen`);
  return text;
}

async function noErrors(page, what) {
  const errors = await page.evaluate(() => [...window.pageErrors,
                                            ...(document.getElementById('error-box')?.open ? ['an error box'] : [])]);
  check(errors.length === 0, `${what}: no page errors ${errors.join('; ')}`);
}

// The form: the words are checked and the link opens card 1 with them.
async function form(browser) {
  const page = await browser.newPage(base + 'index.html', 1024, 768);
  check(await page.waitFor(() => /Florrin writes/.test(document.getElementById('lines-note').textContent), null, 10000),
        'index: the lines checker loads');
  const make = async text => {
    await page.evaluate(text => {
      document.querySelector('input[name=card][value=florrin]').click();
      document.getElementById('lines').value = text;
      document.getElementById('make-link').scrollIntoView();
      return true;
    }, text);
    await page.click(...await page.evaluate(centre, 'make-link'));
    return page.waitFor(() => (document.getElementById('lines-problem').textContent ||
                               (!document.getElementById('link-row').hidden && document.getElementById('link').value)),
                        null, 5000);
  };
  const problem = await make('Привет\nGrüße');
  check(/^Line 2, character 3: 'ü'/.test(problem), `index: the form refuses a letter card 1 lacks ("${problem}")`);
  const link = await make(words.join('\n'));
  check(link === base + 'florrin.html#lines=' + encodeURIComponent(words.join('\n')), `index: the form's link (${link})`);
  await noErrors(page, 'index');
  await page.evaluate(() => document.getElementById('open-link').scrollIntoView() || true);
  await page.click(...await page.evaluate(centre, 'open-link'));
  check(await page.waitFor(link => location.href === link && document.body.dataset.state === 'waiting', link, 10000),
        'index: "Open it" opens the card with the words');
  return link;
}

// Card 1 from the form's link (gentle, so the test does not flash): every phase from the hint to Play again.
async function florrinPhases(browser, link) {
  const url = link.replace('florrin.html', 'florrin.html?gentle');
  const page = await browser.newPage(url, 800, 600);
  check(await page.waitFor(() => runtimeReady && document.body.dataset.state === 'waiting', null, 10000),
        'florrin: the hint, with the program loaded behind it');
  await page.key('Escape');
  await page.evaluate(frames, 20);
  check(await page.evaluate(() => document.body.dataset.state === 'waiting' && (Module.presentStats?.presents ?? 0) === 0),
        'florrin: Escape on the hint starts nothing');
  await page.evaluate(countKeys);
  await page.click(400, 300);
  check(await page.waitFor(() => document.fullscreenElement?.id === 'stage' && document.body.dataset.state === 'running',
                           null, 5000), 'florrin: a click starts it full screen');
  check(await page.waitFor(greetingMet, null, 60000), 'florrin: the greeting meets');
  await page.key('Escape');
  check(await page.waitFor(fallen, null, 5000), 'florrin: Escape in the greeting starts the fall');
  // The fall lasts seconds: were a second release delivered, the card would end within these frames.
  await page.evaluate(frames, 30);
  const keys = await page.evaluate(() => [document.body.dataset.state, seenKeys.filter(k => k === 'Escape keyup').length]);
  check(keys[0] === 'running' && keys[1] === 1,
        `florrin: one Escape is one release, and the card plays on (${keys[0]}, ${keys[1]} releases)`);
  await page.key('Escape');
  await ended(page, 'florrin: Escape in the fall');
  await noErrors(page, 'florrin');
  // Play it again: the same address, words and ?gentle included, loaded afresh.
  await page.evaluate(() => { window.beforeAgain = true; return true; });
  await page.click(...await page.evaluate(centre, 'again'));
  const again = await page.waitFor(() => !window.beforeAgain && document.body.dataset.state === 'waiting' &&
                                          location.href, null, 10000);
  check(again === url, `florrin: "Play it again" loads the card again (${again})`);
  await page.click(400, 300);
  check(await page.waitFor(() => document.body.dataset.state === 'running' && (Module.presentStats?.presents ?? 0) > 0,
                           null, 5000), 'florrin: played again, it starts at a click');
  await page.close();
}

// Card 2 from its hint: a click starts it full screen; one Escape press reaches the card and ends it.
async function penwyn(browser) {
  const page = await browser.newPage(base + 'penwyn.html', 1024, 768);
  check(await page.waitFor(() => runtimeReady, null, 10000), 'penwyn: the program loads behind the hint');
  await page.evaluate(countKeys);
  await page.click(500, 400);
  check(await page.waitFor(() => document.fullscreenElement?.id === 'stage' && (Module.presentStats?.presents ?? 0) > 60, null, 10000),
        'penwyn: a click starts it full screen');
  const stats = [await page.evaluate(() => [(Module.presentStats?.presents ?? 0), performance.now()])];
  await page.evaluate(frames, 120);
  stats.push(await page.evaluate(() => [(Module.presentStats?.presents ?? 0), performance.now(), Module.presentStats.averageMs]));
  console.log(`     ${engine}: penwyn at 1024x768, ${((stats[1][0] - stats[0][0]) * 1000 / (stats[1][1] - stats[0][1])).toFixed(1)}` +
              ` frames/s, present ${stats[1][2].toFixed(3)} ms`);
  await page.key('Escape');
  await ended(page, 'penwyn: Escape');
  const keys = await page.evaluate(() => seenKeys.filter(k => k === 'Escape keydown').length);
  check(keys === 1, `penwyn: one Escape is one press (${keys})`);
  await noErrors(page, 'penwyn');
  await page.close();
}

// The start screens fit: every line of the hint inside the window, nothing cut off.
async function startScreensFit(browser) {
  for (const [width, height] of [[320, 240], [400, 300], [640, 480]])
    for (const card of ['florrin', 'penwyn']) {
      const page = await browser.newPage(null, width, height);
      const [w, h] = await page.evaluate(() => [innerWidth, innerHeight]);
      await page.goto(base + card + '.html');
      const cut = await page.waitFor(() => document.body.dataset.state === 'waiting' && [...document.querySelectorAll('#hint > *')]
        .filter(e => !e.hidden && getComputedStyle(e).display !== 'none')
        .filter(e => { const b = e.getBoundingClientRect(); return b.top < 0 || b.left < 0 || b.bottom > innerHeight || b.right > innerWidth; })
        .map(e => e.id || e.tagName), null, 10000);
      check(cut && cut.length === 0, `${card} at ${w}x${h}: the start screen fits (cut: ${cut})`);
      await page.close();
    }
}

// Legibility: card 1's greeting shown at 0.5x, 0.75x and 1x, then tapped and ended by the ✕. A smoothly shrunk letter has grey edge pixels;
// one shrunk by dropping rows and columns has none. Chromium's picture is the reference for the others.
const reference = {};
async function legibility(browser) {
  const page = await browser.newPage(base + 'florrin.html?autoplay&gentle', 800, 600);
  check(await page.waitFor(greetingMet, null, 60000), 'florrin: the greeting meets, for legibility');
  for (const scale of [0.5, 0.75, 1]) {
    const [vw, vh] = await page.resize(800 * scale, 600 * scale);
    await page.waitFor(() => frames(3), null, 2000);
    const png = await page.screenshot(), shot = decodePng(png);
    if (artifacts) writeFileSync(join(artifacts, `greeting-${engine}-${scale}.png`), png);
    // The lines of the greeting: card pixels x 300-800, y 0-135, in the canvas centred in the viewport.
    const [left, top] = [Math.round((vw - 800 * scale) / 2), Math.round((vh - 600 * scale) / 2)];
    const crop = [];
    for (let y = top; y < top + Math.round(135 * scale); y++)
      for (let x = left + Math.round(300 * scale); x < left + 800 * scale; x++)
        crop.push(...shot.rgba.subarray((y * shot.width + x) * 4, (y * shot.width + x) * 4 + 3));
    let grey = 0;
    for (let i = 0; i < crop.length; i += 3) grey += crop[i] > 40 && crop[i] < 215 && Math.abs(crop[i] - crop[i + 1]) < 30;
    let rmse = null;
    if (engine === 'chromium') reference[scale] = crop;
    else if (reference[scale]) {
      let sum = 0;
      for (let i = 0; i < crop.length; i++) sum += ((crop[i] - reference[scale][i]) / 255) ** 2;
      rmse = Math.sqrt(sum / crop.length);
    }
    console.log(`     ${engine}: greeting at ${scale}x: ${grey} grey pixels` + (rmse === null ? '' : `, RMSE against Chromium ${rmse.toFixed(4)}`));
    if (scale < 1) check(grey > crop.length / 3 / 50, `florrin at ${scale}x: the shrunk letters are smoothed (${grey} grey pixels)`);
    if (rmse !== null) check(rmse < 0.04, `florrin at ${scale}x: close to Chromium's picture (RMSE ${rmse.toFixed(4)})`);
  }
  // A tap on the card is Space: in the greeting it starts the fall; the corner's ✕ ends the card.
  await page.click(400, 300);
  check(await page.waitFor(fallen, null, 5000), 'florrin: a tap in the greeting starts the fall');
  await page.evaluate(() => { document.body.dataset.touch = ''; return true; });
  await page.click(...await page.evaluate(centre, 'end-card'));
  await ended(page, 'florrin: the ✕');
  await noErrors(page, 'florrin, tapped');
  await page.close();
}

for (const name of enginesWanted()) {
  engine = name;
  const started = Date.now();
  let browser;
  try {
    browser = await launchEngine(name);
  } catch (error) {
    check(false, `the engine starts (${error.message})`);
    continue;
  }
  console.log(`     ${engine}: ${browser.version}`);
  try {
    const link = await form(browser);
    await florrinPhases(browser, link);
    await penwyn(browser);
    await startScreensFit(browser);
    await legibility(browser);
  } catch (error) {
    check(false, `the checks ran to the end (${error.stack})`);
  }
  await browser.close();
  console.log(`     ${engine}: ${((Date.now() - started) / 1000).toFixed(1)} s`);
}
server.close();
console.log(failures === 0 ? 'all engine checks passed' : `${failures} engine check(s) failed`);
process.exit(failures === 0 ? 0 : 1);
