// The pages' own words in Russian and English, on the desktop window and a portrait phone: the browser's
// language picks them, the switch changes them and is remembered on every page, both tables hold the same
// keys, and a Russian page keeps no English in its own text (text, labels, placeholders, the title, the
// checker's problems, the end notice), nor an English page Russian, outside elements marked with their
// own lang. Key names (<kbd>), addresses (<code>), "Windows-1251", "UTF-8" and code points are not words.
import { chromium } from 'playwright-core';
import { serveSite, chromiumOptions, results, waitFor, keepToSite } from './site_server.mjs';
import { existsSync } from 'node:fs';
import { join } from 'node:path';

const site = process.argv[2];
if (!site || !existsSync(join(site, 'index.html'))) {
  console.error('usage: node language_web_test.mjs <the site folder, build-web/site>');
  process.exit(2);
}
const { server, base } = await serveSite(site);
const browser = await chromium.launch(chromiumOptions);

const { check } = results;

const windows = {
  desktop: { viewport: { width: 1024, height: 768 } },
  phone: { viewport: { width: 360, height: 780 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true },
};

async function newContext(windowName, locale) {
  const context = await browser.newContext({ ...windows[windowName], locale });
  await keepToSite(context, base);
  return context;
}

// The page's own words that are in the wrong language: text nodes and the labels, placeholders and title
// a reader hears, each judged by the lang of its element. Empty when all is in the language it is marked.
function wrongWords() {
  const foreign = { ru: /[A-Za-z]{2,}/, en: /[\u0400-\u04FF]/ };
  const notWords = /Windows-1251|UTF-8|U\+[0-9A-F]{4,}/g;
  const found = [];
  const judge = (element, text) => {
    const lang = element.closest('[lang]')?.getAttribute('lang');
    if (!foreign[lang]) return found.push(`no language for "${text}"`);
    if (foreign[lang].test(text.replace(notWords, ''))) found.push(`${lang}: "${text.trim()}"`);
  };
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const element = node.parentElement;
    if (element.closest('script, style, kbd, code') || !node.textContent.trim()) continue;
    judge(element, node.textContent);
  }
  for (const element of document.body.querySelectorAll('[aria-label], [placeholder], [title], [alt]'))
    for (const name of ['aria-label', 'placeholder', 'title', 'alt'])
      if (element.hasAttribute(name)) judge(element, element.getAttribute(name));
  judge(document.documentElement, document.title);
  return found;
}

// Both tables hold the same keys, and a key's words take the same parameters.
{
  const context = await newContext('desktop', 'en-US');
  const page = await context.newPage();
  await page.goto(base + 'index.html');
  const mismatch = await page.evaluate(() => {
    const { en, ru } = cardsI18n.texts;
    const keys = new Set([...Object.keys(en), ...Object.keys(ru)]);
    return [...keys].filter(key => typeof en[key] !== typeof ru[key]);
  });
  check(mismatch.length === 0, `the Russian and English tables hold the same keys (${mismatch})`);
  await context.close();
}

// The states of the pages a visitor can see, each checked in both languages.
const problemTexts = [
  ['florrin', 'Привет\n<b>Grüße</b>'],
  ['penwyn', 'ok\n' + 'W'.repeat(60)],
  ['penwyn', Array.from({ length: 30 }, (_, i) => `line ${i + 1}`).join('\n')],
  ['florrin', '5‰'],
  ['florrin', 'a\u0007b'],
];
const states = [
  ['index with its note', 'index.html', async page => {
    await waitFor(page, () => /\d/.test(document.getElementById('lines-note').textContent), null, 10000);
  }],
  ['index with a link made', 'index.html', async page => {
    await waitFor(page, () => /\d/.test(document.getElementById('lines-note').textContent), null, 10000);
    await page.fill('#lines', 'Привет!');
    await page.click('#make-link');
  }],
  ...problemTexts.map(([card, text], i) => [`index refusing text ${i + 1}`, 'index.html', async page => {
    await waitFor(page, () => /\d/.test(document.getElementById('lines-note').textContent), null, 10000);
    await page.check(`input[name=card][value=${card}]`);
    await page.fill('#lines', text);
    await page.click('#make-link');
    return page.evaluate(() => document.getElementById('lines-problem').textContent);
  }]),
  ['florrin\'s hint and warning', 'florrin.html', null],
  ['florrin\'s gentle hint', 'florrin.html?gentle', null],
  ['florrin refusing a link', 'florrin.html#lines=' + encodeURIComponent('ŋ'), async page => {
    return waitFor(page, () => document.body.dataset.state === 'refused' &&
                   document.getElementById('lines-problem').textContent, null, 10000);
  }],
  ['florrin refusing a broken link', 'florrin.html#lines=%E0%A4%A', async page => {
    return waitFor(page, () => document.body.dataset.state === 'refused' &&
                   document.getElementById('lines-problem').textContent, null, 10000);
  }],
  ['penwyn ended', 'penwyn.html?autoplay', async page => {
    await waitFor(page, () => (Module.presentStats?.presents ?? 0) > 0, null, 10000);
    await page.keyboard.press('Escape');
    return waitFor(page, () => document.body.dataset.state === 'ended' &&
                   document.getElementById('ended-text').textContent, null, 5000);
  }],
];

for (const windowName of Object.keys(windows))
  for (const [locale, language] of [['ru-RU', 'ru'], ['en-US', 'en']]) {
    const context = await newContext(windowName, locale);
    for (const [what, path, reach] of states) {
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', e => errors.push(String(e)));
      await page.goto(base + path);
      const shown = reach ? await reach(page) : '';
      const [lang, wrong] = await page.evaluate(`[document.documentElement.lang, (${wrongWords})()]`);
      check(lang === language && wrong.length === 0 && errors.length === 0,
            `${windowName}, ${locale}: ${what} is all in ${language} ${shown ? `("${shown}") ` : ''}` +
            `(${wrong.join('; ')}${errors.join('; ')})`);
      await page.close();
    }
    await context.close();
  }

// The switch: on an English browser, the index's switch gives Russian, kept on the card pages and after a
// reload; the card page's switch gives English back.
{
  const context = await newContext('phone', 'en-US');
  const page = await context.newPage();
  await page.goto(base + 'index.html');
  const before = await page.evaluate(() => [document.documentElement.lang, document.getElementById('language').textContent]);
  const box = await page.locator('#language').boundingBox();
  await Promise.all([page.waitForEvent('load'), page.tap('#language')]);
  const index = await page.evaluate(() => [document.documentElement.lang, document.querySelector('h1').textContent]);
  await page.goto(base + 'florrin.html');
  const card = await page.evaluate(() => [document.documentElement.lang, document.querySelector('#hint h1').textContent]);
  await Promise.all([page.waitForEvent('load'), page.tap('#language')]);
  const back = await page.evaluate(() => [document.documentElement.lang, document.body.dataset.state]);
  await page.goto(base + 'index.html');
  const backIndex = await page.evaluate(() => document.documentElement.lang);
  check(before.join() === 'en,Русский' && box && box.y < 120 && box.height >= 24 &&
        index.join() === 'ru,Поздравительные открытки' && card.join() === 'ru,Флоррин' &&
        back.join() === 'en,waiting' && backIndex === 'en',
        `the switch is visible at the top, takes the other language and is remembered (${before}; ${JSON.stringify(box)}; ` +
        `${index}; ${card}; ${back}; ${backIndex})`);
  await context.close();
}

// From the keyboard: Tab reaches the card page's switch without starting the card, and Enter works it.
{
  const context = await newContext('desktop', 'en-US');
  const page = await context.newPage();
  await page.goto(base + 'penwyn.html');
  await waitFor(page, () => runtimeReady, null, 10000);
  let focused = null;
  for (let i = 0; i < 5 && focused !== 'language'; i++) {
    await page.keyboard.press('Tab');
    focused = await page.evaluate(() => document.activeElement?.id ?? null);
  }
  const state = await page.evaluate(() => document.body.dataset.state);
  await Promise.all([page.waitForEvent('load', { timeout: 5000 }).catch(() => null), page.keyboard.press('Enter')]);
  const after = await page.evaluate(() => [document.documentElement.lang, document.body.dataset.state]);
  check(focused === 'language' && state === 'waiting' && after.join() === 'ru,waiting',
        `Tab reaches the card page's switch without starting the card, Enter works it (${focused}, ${state}, ${after})`);
  await context.close();
}

await browser.close();
server.close();
console.log(results.failures === 0 ? 'all language checks passed' : `${results.failures} language check(s) failed`);
process.exit(results.failures === 0 ? 0 : 1);
