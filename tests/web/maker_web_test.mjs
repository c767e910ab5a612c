// The index page's card maker in Debian's Chromium, on phones (touch, DPR 2 and 3, portrait; an
// iPhone-like browser) and the desktop window: the preview shows the typed lines exactly as the card
// writes them (compared with the card's own screen from cardrec --lines --frame), Send opens the share
// sheet with the link where the browser can share, else copies it; the link carries ?gentle; the words
// survive Back and a reload; a refused link's "Write them again" and index.html#edit= bring the words
// back. Screenshots of the maker in both languages go to the artifacts folder; the time from opening the
// index to a shared link is printed.
import { chromium } from 'playwright-core';
import { serveSite, chromiumOptions, results, waitFor, keepToSite } from './site_server.mjs';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const [site, cardrec, artifactsArgument] = process.argv.slice(2);
if (!site || !existsSync(join(site, 'index.html')) || !cardrec || !existsSync(cardrec)) {
  console.error('usage: node maker_web_test.mjs <the site folder, build-web/site> <cardrec> [artifacts folder]');
  process.exit(2);
}
const artifacts = resolve(artifactsArgument || join(site, '..', 'test-artifacts'));
mkdirSync(artifacts, { recursive: true });
const { server, base } = await serveSite(site);
const browser = await chromium.launch(chromiumOptions);
const scratch = mkdtempSync(join(tmpdir(), 'cards-maker-'));

const { check } = results;

const windows = {
  desktop: { viewport: { width: 1024, height: 768 } },
  phone2: { viewport: { width: 360, height: 780 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true, share: true },
  phone3: { viewport: { width: 412, height: 915 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true, share: true },
  iphone: { viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true, share: true,
            iphone: true },
};

// What the page hands the share sheet is recorded; where the window has none, navigator.share is gone.
// The iPhone-like browser shares links but no files and has no element full screen.
function shareRecorder([share, iphone]) {
  window.shared = [];
  if (!share) {
    delete Navigator.prototype.share;
    delete Navigator.prototype.canShare;
    return;
  }
  Navigator.prototype.canShare = data => !(iphone && data.files);
  Navigator.prototype.share = data => {
    window.shared.push({ ...data, at: performance.now() });
    return Promise.resolve();
  };
  if (iphone) delete Element.prototype.requestFullscreen;
}

async function newContext(windowName, locale = 'en-US') {
  const { share, iphone, ...options } = windows[windowName];
  const context = await browser.newContext({ ...options, locale });
  await keepToSite(context, base);
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: base });
  await context.addInitScript(shareRecorder, [Boolean(share), Boolean(iphone)]);
  return context;
}

const checkerLoaded = page => waitFor(page, () => /\d/.test(document.getElementById('lines-note').textContent) &&
                                      document.getElementById('preview').width > 1, null, 10000);

// The pixels of an image file or of the preview canvas, as [width, height, RGBA array].
const previewPixels = page => page.evaluate(() => {
  const c = document.getElementById('preview');
  return [c.width, c.height, Array.from(c.getContext('2d').getImageData(0, 0, c.width, c.height).data)];
});
const filePixels = (page, file) => page.evaluate(async url => {
  const image = new Image();
  image.src = url;
  await image.decode();
  const c = new OffscreenCanvas(image.width, image.height);
  const context = c.getContext('2d');
  context.drawImage(image, 0, 0);
  return [image.width, image.height, Array.from(context.getImageData(0, 0, image.width, image.height).data)];
}, 'data:image/png;base64,' + readFileSync(file).toString('base64'));

// Card 2's preview against its own screen for the same lines, once it has written them: the preview's
// lit pixels (the card's lime) must be the screen's, right of the preview's left edge, at the one height
// where they line up, with no pixel different.
const previewWords = ['Дорогая Лумвик!', 'С праздником, «ёжик» №8!', 'Hello, World! 0123456789'];
{
  const linesFile = join(scratch, 'lines.txt');
  writeFileSync(linesFile, ['', ...previewWords].join('\n') + '\n');
  const frameFile = join(scratch, 'penwyn.png');
  execFileSync(cardrec, ['penwyn', frameFile, '--frame', '2010', '--lines', linesFile]);
  for (const windowName of ['desktop', 'phone3']) {
    const context = await newContext(windowName);
    const page = await context.newPage();
    await page.goto(base + 'index.html');
    await checkerLoaded(page);
    await page.check('input[name=card][value=penwyn]');
    await page.fill('#lines', previewWords.join('\n'));
    const [w, h, shown] = await previewPixels(page);
    const [W, H, card] = await filePixels(page, frameFile);
    const lit = (data, i) => data[i + 1] > 200 && data[i] < 60 && data[i + 2] < 60;
    let best = null;
    for (let top = 0; top + h <= H; top++) {
      let differ = 0, litCount = 0;
      for (let y = 0; y < h; y++)
        for (let x = 0; x < w; x++) {
          const a = (y * w + x) * 4, b = ((top + y) * W + (W - w) + x) * 4;
          litCount += lit(shown, a);
          differ += lit(shown, a) !== lit(card, b);
        }
      if (!best || differ < best.differ) best = { top, differ, litCount };
      if (differ === 0) break;
    }
    const box = await page.locator('#preview').boundingBox();
    check(best && best.differ === 0 && best.litCount > 500 && Math.abs(box.width - w) < 1,
          `${windowName}: penwyn's preview is its own screen's lines, one card pixel to a CSS pixel ` +
          `(${w}x${h} at y = ${best?.top}: ${best?.differ} pixels differ of ${best?.litCount} lit)`);
    await context.close();
  }
}

// Send, on each window: the share sheet with the link where the browser shares, else the link copied.
// Card 1's version goes into the link; card 2 offers none.
for (const windowName of Object.keys(windows)) {
  const context = await newContext(windowName);
  const page = await context.newPage();
  const opened = Date.now();
  await page.goto(base + 'index.html');
  await checkerLoaded(page);
  const sendBox = await page.locator('#make-link').boundingBox();
  await page.fill('#lines', 'Привет!');
  await page.check('input[name=version][value=gentle]');
  await page.click('#make-link');
  const link = base + 'florrin.html?gentle#lines=' + encodeURIComponent('Привет!');
  let sent;
  if (windows[windowName].share) {
    sent = await waitFor(page, () => window.shared[0] ?? null, null, 5000);
    check(sent && sent.url === link && /Florrin/.test(sent.title),
          `${windowName}: Send opens the share sheet with the gentle link (${JSON.stringify(sent)})`);
    console.log(`     ${windowName}: ${Date.now() - opened} ms from opening the index to a shared link ` +
                '(typing and choosing by the test, at once)');
  } else {
    sent = await waitFor(page, () => !document.getElementById('copied').hidden &&
                         navigator.clipboard.readText(), null, 5000);
    check(sent === link, `${windowName}: without a share sheet, Send copies the link (${sent})`);
  }
  check(sendBox && sendBox.y + sendBox.height <= windows[windowName].viewport.height,
        `${windowName}: Send is on the first screen (${JSON.stringify(sendBox)})`);
  await page.check('input[name=card][value=penwyn]');
  const penwyn = await page.evaluate(() => [document.getElementById('version-choice').hidden,
                                            document.getElementById('version-choice').offsetHeight]);
  check(penwyn[0] && penwyn[1] === 0, `${windowName}: penwyn offers no version (${penwyn})`);
  await context.close();
}

// The words survive Back and a reload; a link given for editing, or a refused link's "Write them again",
// brings its words back to the form.
{
  const context = await newContext('phone2');
  const page = await context.newPage();
  await page.goto(base + 'index.html');
  await checkerLoaded(page);
  await page.check('input[name=card][value=penwyn]');
  await page.fill('#lines', 'Строка раз\nстрока два');
  await page.click('#make-link');
  await page.click('#open-link');
  await page.waitForURL(/penwyn\.html/);
  await page.goBack();
  await checkerLoaded(page);
  const back = await page.evaluate(() => [form.elements.card.value, textarea.value]);
  await page.reload();
  await checkerLoaded(page);
  const reloaded = await page.evaluate(() => [form.elements.card.value, textarea.value]);
  check(back.join('|') === 'penwyn|Строка раз\nстрока два' && reloaded.join('|') === back.join('|'),
        `the words survive Back and a reload (${JSON.stringify(back)}, ${JSON.stringify(reloaded)})`);

  await page.goto(base + 'index.html#edit=florrin&gentle&lines=' + encodeURIComponent('Раз + два\nтри'));
  await checkerLoaded(page);
  const edited = await page.evaluate(() => [form.elements.card.value, form.elements.version.value, textarea.value,
                                            location.hash]);
  check(edited.join('|') === 'florrin|gentle|Раз + два\nтри|', `#edit= opens a link's words for editing (${JSON.stringify(edited)})`);

  await page.goto(base + 'penwyn.html#lines=' + encodeURIComponent('\nхорошо\nGrüße'));
  await waitFor(page, () => document.body.dataset.state === 'refused', null, 10000);
  await page.click('#hint-index');
  await checkerLoaded(page);
  const again = await page.evaluate(() => [form.elements.card.value, textarea.value,
                                           document.getElementById('lines-problem').textContent]);
  check(again[0] === 'penwyn' && again[1] === 'хорошо\nGrüße' && /^Line 2, character 3/.test(again[2]),
        `"Write them again" comes back with the words and their problem (${JSON.stringify(again)})`);
  await context.close();
}

// The maker in both languages, with a problem on its third line, for the artifacts.
for (const [locale, language] of [['en-US', 'en'], ['ru-RU', 'ru']]) {
  const context = await newContext('phone2', locale);
  const page = await context.newPage();
  await page.goto(base + 'index.html');
  await checkerLoaded(page);
  await page.fill('#lines', 'Дорогая Лумвик!\nС 8 Марта!\nGrüße');
  const file = join(artifacts, `maker-${language}.png`);
  await page.screenshot({ path: file, fullPage: true });
  console.log(`     ${file}`);
  await context.close();
}

await browser.close();
server.close();
rmSync(scratch, { recursive: true, force: true });
console.log(results.failures === 0 ? 'all maker checks passed' : `${results.failures} maker check(s) failed`);
process.exit(results.failures === 0 ? 0 : 1);
