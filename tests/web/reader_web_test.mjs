// What a screen reader gets of the site, in Debian's Chromium on the desktop window and on a portrait
// phone: read from the browser's accessibility tree (CDP Accessibility.getFullAXTree), the playing card's
// canvas has a name, each greeting line is read out through a polite live region, marked Russian, within
// two frames of the card first showing it, and after the end the page holds the whole text; axe-core, all
// of its rules, finds nothing on any page before, during and after a card, in both languages.
import { chromium } from 'playwright-core';
import { serveSite, chromiumOptions, results, waitFor, keepToSite } from './site_server.mjs';
import { existsSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';

const site = process.argv[2];
if (!site || !existsSync(join(site, 'index.html'))) {
  console.error('usage: node reader_web_test.mjs <the site folder, build-web/site>');
  process.exit(2);
}
const axePath = createRequire(import.meta.url).resolve('axe-core/axe.min.js');
const { server, base } = await serveSite(site);
const browser = await chromium.launch(chromiumOptions);

const { check } = results;

const windows = {
  desktop: { viewport: { width: 1024, height: 768 } },
  phone: { viewport: { width: 412, height: 915 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true },
};

async function newContext(windowName, locale = 'en-US') {
  const context = await browser.newContext({ ...windows[windowName], locale });
  await keepToSite(context, base);
  return context;
}

// The accessibility tree's nodes as [role, name] pairs, ignored nodes left out.
async function readerTree(page) {
  const cdp = await page.context().newCDPSession(page);
  const { nodes } = await cdp.send('Accessibility.getFullAXTree');
  await cdp.detach();
  return nodes.filter(n => !n.ignored).map(n => [n.role?.value ?? '', n.name?.value ?? '']);
}

// axe-core's violations on the page, every rule it has run.
async function axeViolations(page) {
  if (!(await page.evaluate(() => typeof axe !== 'undefined'))) await page.addScriptTag({ path: axePath });
  return page.evaluate(async () => {
    const rules = axe.getRules().map(rule => rule.ruleId);
    const result = await axe.run(document, { runOnly: { type: 'rule', values: rules } });
    return result.violations.map(v => `${v.id}: ${v.nodes.map(n => n.target.join(' ')).join(', ')}`);
  });
}

async function axeCheck(page, what) {
  const violations = await axeViolations(page);
  check(violations.length === 0, `${what}: axe finds no violation (${violations.join('; ')})`);
}

// Card 2 with a link's Russian words: its canvas named, each line read out as it is first shown (lime
// letters in the line's band right of x = 512, above the flowers), the whole text after the end.
const words = ['Дорогая Лумвик!', 'С праздником весны', 'и 8 Марта!'];
for (const windowName of Object.keys(windows)) {
  const context = await newContext(windowName);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', e => errors.push(String(e)));
  await page.addInitScript(() => {
    // For each line of the live region, the frame it was read out at; for each band, the first frame it
    // showed lime letters at.
    window.spokenAt = [];
    window.shownAt = [];
    new MutationObserver(() => {
      const spoken = document.getElementById('spoken');
      if (!spoken || window.spokenWatch) return;
      window.spokenWatch = new MutationObserver(() => {
        for (const line of [...spoken.children].slice(window.spokenAt.length))
          window.spokenAt.push([line.textContent, line.lang, Module.presentStats?.presents ?? 0]);
      });
      window.spokenWatch.observe(spoken, { childList: true });
    }).observe(document, { childList: true, subtree: true });
    const watch = () => {
      const canvas = document.getElementById('screen');
      if (canvas?.classList.contains('running') && Module.presentStats) {
        const c = canvas.getContext('2d');
        for (let line = 1; line <= 3; line++) {
          if (window.shownAt[line] !== undefined) continue;
          const data = c.getImageData(512, 25 * line + 10, 512, 24).data;
          for (let i = 0; i < data.length; i += 4)
            if (data[i] < 60 && data[i + 1] > 200 && data[i + 2] < 60) {
              window.shownAt[line] = Module.presentStats.presents;
              break;
            }
        }
      }
      requestAnimationFrame(watch);
    };
    requestAnimationFrame(watch);
  });
  await page.goto(base + 'penwyn.html?autoplay#lines=' + encodeURIComponent(['', ...words].join('\n')));
  check(await waitFor(page, () => (Module.presentStats?.presents ?? 0) > 10, null, 10000),
        `${windowName}: penwyn plays`);
  const playing = await readerTree(page);
  const canvasNode = playing.find(([role, name]) => role === 'image' && name.startsWith('Penwyn'));
  check(canvasNode, `${windowName}: the playing canvas is an image named "${canvasNode?.[1]}"`);
  await axeCheck(page, `${windowName}: penwyn playing`);
  const allSpoken = await waitFor(page, n => window.spokenAt.length >= n && window.shownAt.filter(x => x).length >= n,
                                  words.length, 60000);
  const [spokenAt, shownAt, live] = await page.evaluate(() => {
    const spoken = document.getElementById('spoken');
    return [window.spokenAt, window.shownAt,
            [spoken.getAttribute('role'), spoken.getAttribute('aria-live'), spoken.closest('#stage') !== null]];
  });
  const timing = words.map((line, i) => spokenAt[i] && [spokenAt[i][0] === line, spokenAt[i][1],
                                                        shownAt[i + 1] - spokenAt[i][2]]);
  check(allSpoken && timing.every(t => t && t[0] && t[1] === 'ru' && Math.abs(t[2]) <= 2) &&
        live.join() === 'log,polite,true',
        `${windowName}: each line is read out, in Russian, within 2 frames of being shown ` +
        `(${JSON.stringify(spokenAt)} / shown at ${JSON.stringify(shownAt)}; ${live})`);
  const during = await readerTree(page);
  check(words.every(line => during.some(([role, name]) => role === 'StaticText' && name === line)),
        `${windowName}: the accessibility tree holds the lines read out`);
  check(await waitFor(page, () => document.body.dataset.state === 'ended', null, 30000), `${windowName}: penwyn ends`);
  const ended = await page.evaluate(() => [...document.querySelectorAll('#card-words p')].map(p => [p.textContent, p.lang]));
  const after = await readerTree(page);
  check(JSON.stringify(ended) === JSON.stringify(words.map(line => [line, 'ru'])) &&
        after.some(([role, name]) => role === 'heading' && name === "The card's words") &&
        words.every(line => after.filter(([role, name]) => role === 'StaticText' && name === line).length >= 1),
        `${windowName}: after the end the page offers the whole text (${JSON.stringify(ended)})`);
  await axeCheck(page, `${windowName}: penwyn ended`);
  check(errors.length === 0, `${windowName}: no page errors ${errors.join('; ')}`);
  await context.close();
}

// Card 1's own words, in the gentle version: its first line read out is one of its own, in Russian, and
// after the end the whole text holds every line read out, in order.
{
  const context = await newContext('desktop', 'ru-RU');
  const page = await context.newPage();
  await page.goto(base + 'florrin.html?autoplay&gentle');
  const first = await waitFor(page, () => {
    const line = document.querySelector('#spoken p');
    return line ? [line.textContent, line.lang] : null;
  }, null, 60000);
  const canvasName = (await readerTree(page)).find(([role]) => role === 'image')?.[1] ?? '';
  await axeCheck(page, 'florrin in Russian, playing');
  // Escape ends the card once its greeting has fallen, which a key starts.
  await page.keyboard.press('Space');
  check(await waitFor(page, () => document.body.dataset.state === 'ended' ||
                      (window.dispatchEvent(new KeyboardEvent('keydown', { code: 'Escape', key: 'Escape', keyCode: 27 })),
                       window.dispatchEvent(new KeyboardEvent('keyup', { code: 'Escape', key: 'Escape', keyCode: 27 })), false),
                      null, 20000), 'florrin ends on Escape');
  const [spoken, whole] = await page.evaluate(() => [[...document.querySelectorAll('#spoken p')].map(p => p.textContent),
                                                     [...document.querySelectorAll('#card-words p')].map(p => [p.textContent, p.lang])]);
  check(first && /[\u0400-\u04FF]/.test(first[0]) && first[1] === 'ru' && canvasName.startsWith('«Флоррин»') &&
        whole.length >= spoken.length && spoken.every(line => whole.some(([text]) => text === line)) &&
        whole.every(([, lang]) => lang === 'ru'),
        `florrin's own lines are read out in Russian ("${first}", canvas "${canvasName}") and offered whole ` +
        `after the end (${whole.length} lines)`);
  await axeCheck(page, 'florrin in Russian, ended');
  await context.close();
}

// Before a card, and the other pages a visitor sees, in both languages.
for (const windowName of Object.keys(windows))
  for (const locale of ['en-US', 'ru-RU']) {
    const context = await newContext(windowName, locale);
    for (const [what, path, reach] of [
      ['index', 'index.html', null],
      ['index refusing text', 'index.html', async page => {
        await waitFor(page, () => /\d/.test(document.getElementById('lines-note').textContent), null, 10000);
        await page.fill('#lines', 'Grüße');
        await page.click('#make-link');
      }],
      ['index with a link', 'index.html', async page => {
        await waitFor(page, () => /\d/.test(document.getElementById('lines-note').textContent), null, 10000);
        await page.fill('#lines', 'Привет!');
        await page.click('#make-link');
      }],
      ['florrin before it starts', 'florrin.html', null],
      ['florrin gentle before it starts', 'florrin.html?gentle', null],
      ['penwyn before it starts', 'penwyn.html', null],
      ['a refused link', 'florrin.html#lines=%C5%8B', async page => {
        await waitFor(page, () => document.body.dataset.state === 'refused', null, 10000);
      }],
    ]) {
      const page = await context.newPage();
      await page.goto(base + path);
      if (reach) await reach(page);
      await axeCheck(page, `${windowName}, ${locale}: ${what}`);
      await page.close();
    }
    await context.close();
  }

await browser.close();
server.close();
console.log(results.failures === 0 ? 'all screen reader checks passed' : `${results.failures} screen reader check(s) failed`);
process.exit(results.failures === 0 ? 0 : 1);
