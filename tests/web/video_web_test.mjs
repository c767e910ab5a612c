// The card maker's video, made in Debian's Chromium (the one engine here whose VideoEncoder has H.264):
// for Penwyn and for Florrin's original with typed words, the file is an H.264 MP4 that ffprobe reads
// with the duration of cardrec's MP4 of the same card and words (within 1/30 s), its frames (decoded by
// ffmpeg) match cardrec's lossless frames at the same times, card 1 is at most 10 MB, the share sheet
// gets the file where canShare allows files and a download happens where it does not, and Cancel stops
// a video being made; without H.264 the button says so and makes a WebM (VP9), without VideoEncoder it
// says so and is disabled. Prints how many times faster than real time each video was made (a figure, not a
// check; run.sh runs this on two cores).
import { chromium } from 'playwright-core';
import { serveSite, chromiumOptions, results, waitFor, keepToSite } from './site_server.mjs';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const [site, cardrec, artifactsArgument] = process.argv.slice(2);
if (!site || !existsSync(join(site, 'index.html')) || !cardrec || !existsSync(cardrec)) {
  console.error('usage: node video_web_test.mjs <the site folder, build-web/site> <cardrec> [artifacts folder]');
  process.exit(2);
}
const artifacts = resolve(artifactsArgument || join(site, '..', 'test-artifacts'));
mkdirSync(artifacts, { recursive: true });
const { server, base } = await serveSite(site);
const browser = await chromium.launch(chromiumOptions);
const scratch = mkdtempSync(join(tmpdir(), 'cards-video-'));
const { check } = results;

// The frames' mean difference per channel (0 to 255) with cardrec's, scaled alike: the encoder blurs
// card 1's flickering tiles (by about 13), while the picture a refresh before or after differs by 60 and
// more, and Penwyn's pictures come within 1.
const frameBound = 16;
// The site's card catalogue (cards.js: `var CARDS = {...};`), for how long card 1's warning is shown.
const CARDS = JSON.parse(readFileSync(join(site, 'cards.js'), 'utf8').replace(/^[\s\S]*?var CARDS = /, '').replace(/;\s*$/, ''));

// share: whether the stubbed navigator.canShare says yes to files (then Share shows), else a download.
const cases = [
  { card: 'penwyn', words: 'Дорогая Маша!\nС 8 Марта!', share: true },
  { card: 'florrin', words: 'Привет, Маша!\nС праздником!', share: false, maxBytes: 10_000_000 },
];

function stubShare(share) {
  window.shared = [];
  navigator.canShare = data => share && Array.isArray(data?.files) && data.files.length > 0;
  navigator.share = async data => { window.shared.push({ names: data.files.map(f => f.name),
                                                         types: data.files.map(f => f.type),
                                                         sizes: data.files.map(f => f.size) }); };
}

function probe(file) {
  const out = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_name,width,height:format=duration',
                                                  '-of', 'json', file]));
  return { codec: out.streams[0]?.codec_name, width: out.streams[0]?.width, height: out.streams[0]?.height,
           seconds: Number(out.format.duration) };
}

// The picture on screen at `ms` into the video, as RGB bytes (the 60 fps filter repeats the picture that
// covers each refresh).
function videoFrameAt(file, ms, scale = 'iw:ih') {
  return execFileSync('ffmpeg', ['-v', 'error', '-i', file, '-vf', `fps=60,scale=${scale}:flags=area`, '-ss', String(ms / 1000), '-frames:v', '1',
                                 '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'], { maxBuffer: 1 << 26 });
}

// A PNG's pixels as RGB bytes, scaled to width x height.
function pngPixels(file, { width, height }) {
  return execFileSync('ffmpeg', ['-v', 'error', '-i', file, '-vf', `scale=${width}:${height}:flags=area`,
                                 '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'], { maxBuffer: 1 << 26 });
}

function meanDifference(a, b) {
  if (a.length !== b.length || a.length === 0) return Infinity;
  let sum = 0;
  for (let i = 0; i < a.length; i++) sum += Math.abs(a[i] - b[i]);
  return sum / a.length;
}

async function makeVideo(page, { card, words }) {
  await page.check(`input[name=card][value=${card}]`);
  if (card === 'florrin') await page.check('input[name=version][value=original]');
  await page.fill('#lines', words);
  await page.waitForSelector('#save-video:not([disabled])', { state: 'visible' });
  await page.click('#save-video');
}

for (const { card, words, share, maxBytes } of cases) {
  console.log(`-- ${card}`);
  const context = await browser.newContext({ viewport: { width: 1024, height: 768 }, acceptDownloads: true });
  await keepToSite(context, base);
  await context.addInitScript(stubShare, share);
  const page = await context.newPage();
  await page.goto(base + 'index.html');
  await page.waitForSelector('#video-row', { state: 'visible', timeout: 10_000 }).catch(() => {});
  check(await page.isVisible('#save-video') && (await page.textContent('#save-video')).trim() === 'Save a video',
        `${card}: the maker offers "Save a video" (H.264 is there)`);

  const downloaded = share ? null : page.waitForEvent('download', { timeout: 300_000 }).catch(() => null);
  await makeVideo(page, { card, words });
  const made = await waitFor(page, () => window.cardsVideoStats?.seconds, null, 300_000);
  if (!check(made, `${card}: the video was made`)) {
    console.log('   status:', await page.textContent('#video-status'));
    await context.close();
    continue;
  }
  const file = join(scratch, `${card}.mp4`);
  writeFileSync(file, Buffer.from(await page.evaluate(async () =>
    [...new Uint8Array(await window.cardsVideoStats.blob.arrayBuffer())])));

  if (share) {
    await page.click('#share-video');
    const shared = await waitFor(page, () => window.shared.length && window.shared[0], null, 5000);
    check(shared && shared.names[0] === `${card}.mp4` && shared.types[0] === 'video/mp4' &&
          shared.sizes[0] === readFileSync(file).length, `${card}: the share sheet got the MP4 as a file`);
  } else {
    const download = await downloaded;
    const saved = join(scratch, `${card}-downloaded.mp4`);
    if (download) await download.saveAs(saved);
    check(download && download.suggestedFilename() === `${card}.mp4` &&
          readFileSync(saved).equals(readFileSync(file)), `${card}: without file sharing the MP4 is downloaded`);
  }

  // What cardrec makes of the same card and words: its MP4 for the duration, its lossless frames.
  const linesFile = join(scratch, `${card}.txt`);
  writeFileSync(linesFile, (card === 'penwyn' ? '\n' : '') + words + '\n');
  const recorded = join(scratch, `${card}-cardrec.mp4`);
  execFileSync(cardrec, [card, recorded, '--lines', linesFile]);
  const frames = join(scratch, `${card}-frames`);
  execFileSync(cardrec, [card, frames, '--lines', linesFile]);

  const mine = probe(file), theirs = probe(recorded);
  // The page makes videos of at most 640 x 480, the card's screen scaled.
  check(mine.codec === 'h264' && mine.width <= 640 && mine.height <= 480 &&
        Math.abs(mine.width / mine.height - theirs.width / theirs.height) < 0.01,
        `${card}: ffprobe reads H.264 at ${mine.width} x ${mine.height} (${mine.codec}), the card's ` +
        `${theirs.width} x ${theirs.height} scaled`);
  check(Math.abs(mine.seconds - theirs.seconds) <= 1 / 30,
        `${card}: it lasts ${mine.seconds.toFixed(3)} s, cardrec's MP4 ${theirs.seconds.toFixed(3)} s`);
  const size = readFileSync(file).length;
  if (maxBytes) check(size <= maxBytes, `${card}: ${(size / 1e6).toFixed(2)} MB, at most ${maxBytes / 1e6} MB`);

  // A few pictures that stand for a while (so a frame's edge is not what is compared), spread over the run;
  // card 1's original shows its warning first, so its pictures come 3 s later in the page's video.
  const list = readFileSync(join(frames, 'frames.txt'), 'utf8').split('\n').filter(l => l && !l.startsWith('#'))
    .map(l => l.split(' ')).map(([name, start, duration]) => ({ name, start: Number(start), duration: Number(duration) }));
  const lasting = list.filter(f => f.duration >= 30);
  const picked = [...new Set([0.1, 0.4, 0.7, 0.95].map(share => lasting[Math.floor(share * (lasting.length - 1))]))];
  const offset = CARDS[card].warningMs;
  for (const frame of picked) {
    const at = offset + frame.start + frame.duration / 2;
    const difference = meanDifference(videoFrameAt(file, at), pngPixels(join(frames, frame.name), mine));
    check(difference <= frameBound, `${card}: at ${(at / 1000).toFixed(2)} s the frame differs from cardrec's by ` +
          `${difference.toFixed(2)} on average (at most ${frameBound})`);
  }
  if (offset) {
    // cardrec's MP4 opens with the same still; the card's own first picture is another.
    const warning = videoFrameAt(file, 1500);
    const theirs = meanDifference(warning, videoFrameAt(recorded, 1500, `${mine.width}:${mine.height}`));
    const card = meanDifference(warning, pngPixels(join(frames, list[0].name), mine));
    check(theirs <= 1 && card > 4 * theirs, `florrin: the video opens with the warning still (differs by ` +
          `${theirs.toFixed(2)} from cardrec's, ${card.toFixed(2)} from the card's first picture)`);
  }
  console.log(`   ${(size / 1e6).toFixed(2)} MB, made in ${made.toFixed(1)} s: ${(mine.seconds / made).toFixed(2)} x real time`);
  await context.close();
}

// Browsers without H.264 (the button says why and makes a WebM with VP9) and without VideoEncoder at
// all (the button says so and is disabled), their encoders stubbed before the page's scripts.
function stubEncoders(missing) {
  if (missing === 'encoder') {
    delete window.VideoEncoder;
    return;
  }
  const supported = VideoEncoder.isConfigSupported.bind(VideoEncoder);
  VideoEncoder.isConfigSupported = config =>
    config.codec.startsWith('avc1') ? Promise.resolve({ supported: false, config }) : supported(config);
}
const lacking = [
  { missing: 'h264', label: 'Save a video (WebM)', disabled: false, why: /no H\.264 encoder.*WebM \(VP9\)/,
    codec: 'vp9' },
  { missing: 'encoder', label: 'Save a video', disabled: true, why: /cannot make videos .*no VideoEncoder/ },
];
for (const { missing, label, disabled, why, codec } of lacking) {
  const context = await browser.newContext({ viewport: { width: 1024, height: 768 }, acceptDownloads: true });
  await keepToSite(context, base);
  await context.addInitScript(stubEncoders, missing);
  const page = await context.newPage();
  await page.goto(base + 'index.html');
  await page.waitForSelector('#video-row', { state: 'visible', timeout: 10_000 }).catch(() => {});
  // Without H.264 the first tap asks the encoder; the button then says why and offers a WebM.
  if (missing === 'h264') {
    await page.fill('#lines', cases[0].words);
    await page.click('#save-video');
    await waitFor(page, () => !document.getElementById('video-why').hidden, null, 10_000);
  }
  const shown = await page.evaluate(() => ({ label: document.getElementById('save-video').textContent.trim(),
                                             disabled: document.getElementById('save-video').disabled,
                                             why: document.getElementById('video-why').hidden ? ''
                                               : document.getElementById('video-why').textContent }));
  check(shown.label === label && shown.disabled === disabled && why.test(shown.why),
        `without ${missing === 'h264' ? 'H.264' : 'VideoEncoder'}: "${shown.label}"${shown.disabled ? ', disabled' : ''}, ` +
        `saying "${shown.why}"`);
  if (codec) {
    const downloaded = page.waitForEvent('download', { timeout: 300_000 }).catch(() => null);
    await makeVideo(page, cases[0]);
    const download = await downloaded;
    const file = join(scratch, 'fallback.webm');
    if (download) await download.saveAs(file);
    const read = download ? probe(file) : {};
    check(download?.suggestedFilename() === `${cases[0].card}.webm` && read.codec === codec &&
          Math.abs(read.seconds - probe(join(scratch, `${cases[0].card}-cardrec.mp4`)).seconds) <= 1 / 30,
          `without H.264 the video is a WebM that ffprobe reads as ${read.codec}, lasting ${read.seconds} s`);
  }
  await context.close();
}

// Cancel: the video stops being made and nothing is offered.
{
  const context = await browser.newContext({ viewport: { width: 1024, height: 768 } });
  await keepToSite(context, base);
  const page = await context.newPage();
  await page.goto(base + 'index.html');
  await makeVideo(page, cases[1]);
  await waitFor(page, () => document.getElementById('video-progress').value > 0.05, null, 60_000);
  await page.click('#cancel-video');
  const status = await waitFor(page, () => document.getElementById('save-video').disabled === false &&
                               document.getElementById('video-status').textContent, null, 10_000);
  check(status === 'The video was cancelled.' && await page.isHidden('#video-result') &&
        !(await page.evaluate(() => window.cardsVideoStats)) && !(await page.$('iframe')),
        `Cancel stops the video (${status})`);
  await context.close();
}

await browser.close();
server.close();
rmSync(scratch, { recursive: true, force: true });
console.log(results.failures ? `${results.failures} check(s) failed` : 'all checks passed');
process.exit(results.failures ? 1 : 0);
