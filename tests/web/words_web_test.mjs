// The words a page is given, in Debian's Chromium: a card page's link and the index page's form pass them
// whole to the cards' own check, so U+0000 and every control character are refused as cardrec refuses
// them, a character that would act on the text (a bidi override) is named by its code point, a lone
// surrogate is named as such, an over-long link is refused before the card starts, and a Penwyn link whose
// words start on its never-written line 0 has them moved to line 1, with a note.
import { chromium } from 'playwright-core';
import { serveSite, chromiumOptions } from './site_server.mjs';
import { mkdtempSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const site = process.argv[2];
if (!site || !existsSync(join(site, 'index.html'))) {
  console.error('usage: node words_web_test.mjs <the site folder, build-web/site>');
  process.exit(2);
}

const { server, base } = await serveSite(site);
const profile = mkdtempSync(join(tmpdir(), 'cards-words-'));
const context = await chromium.launchPersistentContext(profile, {
  ...chromiumOptions,
  viewport: { width: 1024, height: 768 },
});
await context.route('**/*', route => (route.request().url().startsWith(base) ? route.continue() : route.abort()));

let failures = 0;
function check(condition, what) {
  console.log(`${condition ? 'ok  ' : 'FAIL'} ${what}`);
  if (!condition) failures++;
  return condition;
}

async function newPage(url) {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', e => errors.push(String(e)));
  page.on('console', message => { if (message.type() === 'error') errors.push(message.text()); });
  await page.goto(url);
  return { page, errors };
}

// Resolves to what `probe` returns once truthy, or null when the time runs out.
async function waitFor(page, probe, timeoutMs) {
  try {
    return await (await page.waitForFunction(probe, null, { timeout: timeoutMs, polling: 50 })).jsonValue();
  } catch {
    return null;
  }
}

// What a check would not show as itself (controls, bidi and other format characters, surrogates).
const raw = /[\u0000-\u001f\u007f-\u009f\u200b-\u200f\u202a-\u202e\u2066-\u2069\ud800-\udfff]/;
// Text as this log may show it: short, and with those escaped.
const shown = text => JSON.stringify(text.length > 60 ? text.slice(0, 60) + '…' : text)
  .replace(new RegExp(raw.source, 'g'), c => '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0'));

// A card page given a link it cannot show says why, as text with nothing raw in it, and never starts.
for (const [card, words, expected] of [
  ['florrin', 'Hi\u0000More', /^Line 1, character 3: U\+0000 is a control character, not text\.$/],
  ['florrin', 'Hi\tthere', /^Line 1, character 3: U\+0009 is a control character/],
  ['florrin', 'abc\u202edef', /^Line 1, character 4: U\+202E is not in Windows-1251\.$/],
  // Near the longest link the browser takes: it once overran the checker's stack.
  ['florrin', 'x'.repeat(2000000), /^The text is 2000000 bytes long; a card's words take at most 65536\.$/],
  // Line 0 is checked as line 1, where it is moved: its width counts.
  ['penwyn', 'W'.repeat(200), /^Line 1, character \d+: the line is too long for the screen/],
]) {
  const { page, errors } = await newPage(`${base}${card}.html?autoplay#lines=${encodeURIComponent(words)}`);
  const problem = await waitFor(page, () => document.body.dataset.state === 'refused' &&
                                document.getElementById('lines-problem').textContent, 15000);
  const after = await page.evaluate(() => ({
    hint: !document.getElementById('hint').hidden,
    running: document.getElementById('screen').classList.contains('running'),
  }));
  check(problem !== null && expected.test(problem) && !raw.test(problem) && after.hint && !after.running,
        `${card} refuses ${shown(words)} before it starts (${shown(problem ?? '')}, ${JSON.stringify(after)})`);
  check(errors.length === 0, `${card} ${shown(words)}: no page errors ${errors.join('; ').slice(0, 300)}`);
  await page.close();
}

// A Penwyn link with its words in line 0, as a link written by hand has them: they go to line 1, the hint
// says so, and the card starts with them.
{
  const words = 'Привет, Маша!';
  const { page, errors } = await newPage(`${base}penwyn.html#lines=${encodeURIComponent(words)}`);
  const note = await waitFor(page, () => document.getElementById('lines-moved')?.textContent, 15000);
  check(note !== null && /start on its second/.test(note),
        `penwyn: a link's words in line 0 are moved to line 1, and the hint says so ("${note}")`);
  await page.mouse.click(512, 384);
  const started = await waitFor(page, () => document.body.dataset.state === 'running' && Module.cardLines, 15000);
  check(started === '\n' + words, `penwyn: the card starts with the words from its line 1 (${JSON.stringify(started)})`);
  // Its words come after the flowers, about 33 s in, at tick 2001: line 1 in lime at (512, 35).
  const written = await waitFor(page, () => {
    const data = document.getElementById('screen').getContext('2d').getImageData(512, 35, 200, 24).data;
    let lime = 0;
    for (let i = 0; i < data.length; i += 4) lime += data[i] < 60 && data[i + 1] > 200 && data[i + 2] < 60;
    return lime > 50 ? lime : null;
  }, 90000);
  check(written !== null, `penwyn: the words are written on its line 1 (${written} lime pixels)`);
  check(errors.length === 0, `penwyn moved words: no page errors ${errors.join('; ')}`);
  await page.close();
}

// The index page's form names what it refuses the same way, a lone surrogate as itself, and makes no link.
{
  const { page, errors } = await newPage(base + 'index.html');
  check(await waitFor(page, () => /Florrin writes|Penwyn/.test(document.getElementById('lines-note').textContent),
                      15000) !== null, 'index: the checker loads');
  for (const [words, expected] of [
    ['ab\ud800 cd', /^Line 1, character 3: U\+D800 is a lone surrogate, not a character\.$/],
    ['ok\nx\udc00', /^Line 2, character 2: U\+DC00 is a lone surrogate/],
    ['Hi\u0000More', /^Line 1, character 3: U\+0000 is a control character/],
    ['a\u202eb', /^Line 1, character 2: U\+202E is not in Windows-1251\.$/],
  ]) {
    const result = await page.evaluate(words => {
      document.querySelector('input[name=card][value=florrin]').checked = true;
      const textarea = document.getElementById('lines');
      textarea.value = words;
      textarea.dispatchEvent(new Event('input'));
      document.getElementById('make-link').click();
      return {
        problem: document.getElementById('lines-problem').textContent,
        link: !document.getElementById('link-row').hidden,
      };
    }, words);
    check(expected.test(result.problem) && !raw.test(result.problem) && !result.link,
          `index: refuses ${shown(words)} and makes no link (${shown(result.problem)})`);
  }
  check(errors.length === 0, `index: no page errors ${errors.join('; ')}`);
  await page.close();
}

await context.close();
server.close();
rmSync(profile, { recursive: true, force: true });
console.log(failures ? `${failures} browser check(s) of the words failed` : 'all browser checks of the words passed');
process.exit(failures ? 1 : 0);
