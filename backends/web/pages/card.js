// A card page: shows the hint until the visitor taps, clicks or presses a key, then starts the card (main)
// and asks for full screen; ?autoplay starts at once without full screen. Lines from the link (#lines=, URL-
// encoded UTF-8) are checked whole by the card's own code before it starts (words.js); a problem is shown
// as plain text. Card 2's words given from its never-written line 0 on are moved to its line 1.
// In full screen Escape goes to the card (keyboard lock where the browser has it); where the browser keeps
// Escape to leave full screen, leaving full screen counts as Escape for the card. Card 1 flashes: see
// "Photosensitivity" below for its warning, its gentle version and what ?autoplay does there.
// On a phone: a tap on the card is a press and release of Space, the corner's end control is Escape, the
// page asks for landscape and keeps the screen on while the card plays.
'use strict';

const stage = document.getElementById('stage');
const canvas = document.getElementById('screen');
const hint = document.getElementById('hint');
const cardName = document.body.dataset.card;
const autoplay = new URLSearchParams(location.search).has('autoplay');

let runtimeReady = false;
let wanted = autoplay;    // the visitor has asked the card to start
let started = false;      // main has run
let ended = false;
let refused = false;      // the link's lines cannot be shown
let wentFullScreen = false;
let startKey = null;      // the key that started the card: its release is not the card's
const pressedPointers = new Set(); // pointers down on the card, each holding Space down

function setState(state) {
  document.body.dataset.state = state;
}

// The lines of the link: null when it has none, a string otherwise; throws on broken URL encoding.
function linesFromLink() {
  const prefix = '#lines=';
  if (!location.hash.startsWith(prefix)) return null;
  return decodeURIComponent(location.hash.slice(prefix.length));
}

function refuse(message, lines = null) {
  refused = true;
  removeFlashNotice();
  setState('refused');
  document.getElementById('hint-text').textContent = cardsI18n.t('card.refused');
  const problem = document.getElementById('lines-problem');
  problem.textContent = message;
  problem.hidden = false;
  document.getElementById('turn-note').hidden = true;
  hint.hidden = false;
  document.getElementById('hint-index').textContent = cardsI18n.t('card.writeAgain');
  // Back to the index's maker with the link's words.
  const edit = new URLSearchParams({ edit: cardName });
  if (lines !== null) edit.set('lines', lines);
  document.getElementById('hint-index').href = 'index.html#' + edit.toString().replace(/\+/g, '%20') +
      (gentle ? '&gentle' : '');
  leaveFullScreen();
}

// Says that the link's words start one line lower than the link has them.
function noteMovedWords() {
  const note = document.createElement('p');
  note.id = 'lines-moved';
  note.textContent = cardsI18n.t('card.movedWords');
  hint.insertBefore(note, document.getElementById('hint-index'));
  console.info(note.textContent);
}

function leaveFullScreen() {
  if (navigator.keyboard && navigator.keyboard.unlock) navigator.keyboard.unlock();
  if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
}

function fullScreenAvailable() {
  return !!stage.requestFullscreen && document.fullscreenEnabled !== false;
}

function askFullScreen() {
  if (!fullScreenAvailable()) return;
  stage.requestFullscreen({ navigationUI: 'hide' }).then(() => {
    wentFullScreen = true;
    // The grant may come after the card has ended: give the screen back then.
    if (ended || refused) return leaveFullScreen();
    askLandscape();
    // Chromium hands Escape to the page in full screen only while the key is locked.
    if (navigator.keyboard && navigator.keyboard.lock)
      return navigator.keyboard.lock(['Escape']).then(() => { Module.escapeLocked = true; }).catch(() => {});
  }).catch(() => {});
}

function start() {
  if (started || refused || !runtimeReady || !wanted || warningHoldsStart()) return;
  started = true;
  hint.hidden = true;
  setState('running');
  canvas.focus();
  keepScreenOn();
  Module.callMain(cardArguments());
}

function onGesture(event) {
  if (started || ended || refused || wanted) return;
  if (event.type === 'keydown') {
    // Escape ends a card; it does not start one. Keys the browser keeps (F11, F5...) start nothing.
    if (event.code === 'Escape' || /^F\d+$/.test(event.code) || event.ctrlKey || event.altKey || event.metaKey)
      return;
    // Tab moves to the hint's links and switch, whose own keys work them.
    if (event.code === 'Tab' || (event.target.closest && event.target.closest('a, button'))) return;
    startKey = event.code;
    event.preventDefault();
  } else if (!startsOnPointer(event)) {
    return;
  }
  wanted = true;
  askFullScreen();
  start();
}

// A mouse starts the card on its press, as a key does; a finger or a pen on its release, since a touch's
// press gives the page no right to ask for full screen. Either way the starting press holds no key down.
function startsOnPointer(event) {
  if (!event.isPrimary || event.target.closest('a, button')) return false;
  if (event.pointerType === 'mouse') return event.type === 'pointerdown' && event.button === 0;
  return event.type === 'pointerup';
}

window.addEventListener('keydown', onGesture, true);
window.addEventListener('pointerdown', onGesture, true);
window.addEventListener('pointerup', onGesture, true);
// The release of the key that started the card belongs to the hint, not to the card.
window.addEventListener('keyup', event => {
  if (startKey !== null && event.code === startKey) {
    startKey = null;
    event.stopImmediatePropagation();
  }
}, true);

// Keys the page gives the card itself, as the card's key handlers on the window see them.
const cardKeys = { Space: [' ', 32], Escape: ['Escape', 27] };
function sendKey(type, code) {
  const [key, keyCode] = cardKeys[code];
  window.dispatchEvent(new KeyboardEvent(type, { code, key, keyCode }));
}

// Leaving full screen while the card plays is the visitor's Escape, where the browser kept the key. Some
// browsers leave full screen and pass on the key's release alone, in either order: a real Escape and
// leaving full screen within a moment of each other are one Escape for the card, a press and a release.
const ONE_ESCAPE_MS = 1000;
let realEscapeAt = -Infinity, fullScreenEscapeAt = -Infinity, escapeHeld = false;
for (const type of ['keydown', 'keyup'])
  window.addEventListener(type, event => {
    if (event.code !== 'Escape' || !event.isTrusted || !started) return;
    if (performance.now() - fullScreenEscapeAt < ONE_ESCAPE_MS) return event.stopImmediatePropagation();
    realEscapeAt = performance.now();
    if (type === 'keydown' || escapeHeld) {
      escapeHeld = type === 'keydown';
      return;
    }
    // A release whose press the browser kept: the whole key for the card.
    event.stopImmediatePropagation();
    sendKey('keydown', 'Escape');
    sendKey('keyup', 'Escape');
  }, true);
document.addEventListener('fullscreenchange', () => {
  fitScaling();
  if (document.fullscreenElement || !wentFullScreen || !started || ended) return;
  if (escapeHeld || performance.now() - realEscapeAt < ONE_ESCAPE_MS) return;
  fullScreenEscapeAt = performance.now();
  sendKey('keydown', 'Escape');
  sendKey('keyup', 'Escape');
});

// Touch is a keyboard: a pointer pressed and released on the card (any pointer type) is Space pressed and
// released, so card 1's greeting moves on at a tap.
function onCardPointer(event) {
  if (event.type === 'pointerdown') {
    if (!started || ended || (event.pointerType === 'mouse' && event.button !== 0)) return;
    pressedPointers.add(event.pointerId);
    sendKey('keydown', 'Space');
  } else if (pressedPointers.delete(event.pointerId)) {
    sendKey('keyup', 'Space');
  }
}
for (const type of ['pointerdown', 'pointerup', 'pointercancel']) canvas.addEventListener(type, onCardPointer);
canvas.addEventListener('contextmenu', event => event.preventDefault());

// The end control is shown on touch screens only; it ends the card as Escape does.
function noteTouch(event) {
  if (event.pointerType === 'touch' || event.pointerType === 'pen') document.body.dataset.touch = '';
}
if (matchMedia('(pointer: coarse)').matches) document.body.dataset.touch = '';
window.addEventListener('pointerdown', noteTouch, true);
document.getElementById('end-card').addEventListener('click', () => {
  if (!started || ended) return;
  sendKey('keydown', 'Escape');
  sendKey('keyup', 'Escape');
});

// Landscape on phones: full screen asks for it; where the page cannot turn itself, a portrait phone shows a
// note before the card starts (the card plays anyway).
function askLandscape() {
  if (screen.orientation && screen.orientation.lock) screen.orientation.lock('landscape').catch(() => {});
}
const portraitPhone = matchMedia('(orientation: portrait) and (pointer: coarse)');
function showTurnNote() {
  const canTurn = fullScreenAvailable() && !!(screen.orientation && screen.orientation.lock);
  document.getElementById('turn-note').hidden = refused || canTurn || !portraitPhone.matches;
}
portraitPhone.addEventListener('change', showTurnNote);
showTurnNote();

// The screen stays on while the card plays: the lock is asked again when the page is shown again (the
// browser drops it with the page hidden) and given back when the card ends.
let screenLock = null; // the wake lock asked for or held, as a promise of its sentinel
function keepScreenOn() {
  if (!navigator.wakeLock || screenLock || !started || ended || document.visibilityState !== 'visible') return;
  const request = screenLock = navigator.wakeLock.request('screen').then(sentinel => {
    sentinel.addEventListener('release', () => { if (screenLock === request) screenLock = null; });
    if (screenLock !== request) sentinel.release().catch(() => {});
    return sentinel;
  }).catch(() => {
    if (screenLock === request) screenLock = null;
  });
}
function letScreenSleep() {
  const request = screenLock;
  screenLock = null;
  if (request) request.then(sentinel => { if (sentinel && !sentinel.released) sentinel.release().catch(() => {}); });
}
document.addEventListener('visibilitychange', keepScreenOn);

// Legible at any size. Enlarged, the canvas keeps sharp pixels; shrunk, the browser scales it smoothly. Below
// half size the browser's smoothing skips pixels too, so there the page draws the card itself at the
// device's pixel size (#small over the card's canvas, which stays to take the taps), each pixel the average
// of the card's pixels it covers; so it does from half to full size, smoothed by the 2D context, in a
// browser that does not smooth the shrunk canvas.
const small = document.getElementById('small');
let smallShows = null; // the frame and sizes #small was drawn from
let smallLoop = false;
let smallWeights = null;
let smallAverages = false; // below half size; from half to full size #small is drawn by the 2D context
// WebKit draws a canvas shrunk by the style without smoothing (whole rows and columns go) whatever
// image-rendering says, but its 2D context's drawImage smooths as the other engines do.
const smoothsShrunkCanvas = !(/AppleWebKit/.test(navigator.userAgent) && !/Chrome\/|Chromium\//.test(navigator.userAgent));

function fitScaling() {
  const box = canvas.getBoundingClientRect();
  if (!box.width || !box.height) return;
  const scale = Math.min(box.width / canvas.width, box.height / canvas.height);
  const pixelRatio = window.devicePixelRatio || 1;
  const shown = scale * pixelRatio;
  canvas.classList.toggle('shrunk', shown < 1);
  const tiny = shown < 0.5 || (shown < 1 && !smoothsShrunkCanvas);
  smallAverages = shown < 0.5;
  canvas.classList.toggle('tiny', tiny);
  small.hidden = !tiny;
  if (!tiny) return;
  const width = canvas.width * scale, height = canvas.height * scale;
  Object.assign(small.style, { left: `${(box.width - width) / 2}px`, top: `${(box.height - height) / 2}px`,
                               width: `${width}px`, height: `${height}px` });
  const deviceWidth = Math.max(1, Math.round(width * pixelRatio));
  const deviceHeight = Math.max(1, Math.round(height * pixelRatio));
  if (small.width !== deviceWidth || small.height !== deviceHeight) [small.width, small.height] = [deviceWidth, deviceHeight];
  smallShows = null;
  if (!smallLoop) {
    smallLoop = true;
    requestAnimationFrame(drawSmall);
  }
}

// For each of `to` pixels along an axis, the `from` pixels it covers: pairs of index and share.
function areaWeights(from, to) {
  const step = from / to, all = [];
  for (let o = 0; o < to; o++) {
    const a = o * step, b = a + step, taps = [];
    for (let i = Math.floor(a); i < b && i < from; i++) taps.push(i, (Math.min(i + 1, b) - Math.max(i, a)) / step);
    all.push(taps);
  }
  return all;
}

// Draws the card's canvas onto #small once per new frame, for as long as #small is shown: rows first, then
// columns (the area average is the product of the two).
function drawSmall() {
  if (small.hidden) {
    smallLoop = false;
    return;
  }
  requestAnimationFrame(drawSmall);
  const [W, H, w, h] = [canvas.width, canvas.height, small.width, small.height];
  const sizes = `${W}x${H} ${w}x${h}`;
  const shows = `${Module.presentStats?.presents ?? 0} ${sizes}`;
  if (!started || shows === smallShows) return;
  smallShows = shows;
  if (!smallAverages) {
    const context = small.getContext('2d');
    context.imageSmoothingEnabled = true;
    context.imageSmoothingQuality = 'low'; // bilinear, the same in every engine
    context.drawImage(canvas, 0, 0, w, h);
    return;
  }
  if (smallWeights?.sizes !== sizes) smallWeights = { sizes, xs: areaWeights(W, w), ys: areaWeights(H, h) };
  const { xs, ys } = smallWeights;
  const source = canvas.getContext('2d').getImageData(0, 0, W, H).data;
  const rows = new Float32Array(H * w * 3);
  for (let y = 0, o = 0; y < H; y++)
    for (let x = 0; x < w; x++, o += 3) {
      const taps = xs[x];
      let r = 0, g = 0, b = 0;
      for (let k = 0; k < taps.length; k += 2) {
        const i = (y * W + taps[k]) * 4, share = taps[k + 1];
        r += source[i] * share;
        g += source[i + 1] * share;
        b += source[i + 2] * share;
      }
      rows[o] = r;
      rows[o + 1] = g;
      rows[o + 2] = b;
    }
  const out = new ImageData(w, h);
  for (let y = 0, o = 0; y < h; y++) {
    const taps = ys[y];
    for (let x = 0; x < w; x++, o += 4) {
      let r = 0, g = 0, b = 0;
      for (let k = 0; k < taps.length; k += 2) {
        const i = (taps[k] * w + x) * 3, share = taps[k + 1];
        r += rows[i] * share;
        g += rows[i + 1] * share;
        b += rows[i + 2] * share;
      }
      out.data[o] = r;
      out.data[o + 1] = g;
      out.data[o + 2] = b;
      out.data[o + 3] = 255;
    }
  }
  small.getContext('2d').putImageData(out, 0, 0);
}

new ResizeObserver(fitScaling).observe(canvas);
new MutationObserver(fitScaling).observe(canvas, { attributes: true, attributeFilter: ['width', 'height'] });
fitScaling();

var Module = {
  print: text => console.log(text),
  printErr: text => console.error(text),
  onRuntimeInitialized() {
    runtimeReady = true;
    let lines = null;
    try {
      lines = linesFromLink();
    } catch {
      return refuse(cardsI18n.t('card.badEncoding'));
    }
    if (lines !== null) {
      // A card that never writes its memo line 0: words that start there, as in a link written by hand,
      // are moved down to its first written line.
      const moved = CARDS[cardName].firstLine > 0 && lines.split('\n', 1)[0].replace(/\r$/, '') !== '';
      const problem = checkWords(cardName, lines, moved ? CARDS[cardName].firstLine : 0);
      if (problem) return refuse(cardsI18n.problem(problem), lines);
      Module.cardLines = moved ? '\n'.repeat(CARDS[cardName].firstLine) + lines : lines;
      if (moved) noteMovedWords();
    }
    start();
  },
  onCardEnded() {
    ended = true;
    letScreenSleep();
    leaveFullScreen();
    setState('ended');
    hint.hidden = true;
    document.getElementById('ended').hidden = false;
    // Play it again with the same words.
    document.getElementById('again').href = cardName + '.html' + location.search + location.hash;
  },
  showErrorBox(title, message) {
    const box = document.getElementById('error-box');
    box.querySelector('h1').textContent = title;
    box.querySelector('p').textContent = message;
    // Inside the stage, so it shows whether or not the stage is (or is about to be) full screen.
    return new Promise(resolve => {
      box.addEventListener('close', resolve, { once: true });
      box.show();
      box.querySelector('button').focus();
    });
  },
};

// ------------------------------------------------------------------------------------ Photosensitivity
// Card 1 flashes large areas many times a second. Its hint warns and links to the gentle version
// (?gentle), which the page also picks by itself when the system asks for reduced motion, saying so and
// linking to the original (?original, which always plays the card as it is). With ?autoplay the card as
// it is starts only once its warning has been on screen for 3 seconds.
const WARNING_MS = CARDS[cardName].warningMs;
const flashes = CARDS[cardName].flashes;
const choice = new URLSearchParams(location.search);
const reducedMotion = Boolean(window.matchMedia && matchMedia('(prefers-reduced-motion: reduce)').matches);
const gentle = flashes && (choice.has('gentle') || (reducedMotion && !choice.has('original')));
const warningShownAt = performance.now();
let warningTimer = null;

function cardArguments() {
  return gentle ? ['--gentle'] : [];
}

// True while the flashing card must wait for its warning's 3 seconds; starts it when they are over.
function warningHoldsStart() {
  if (!flashes || gentle || !autoplay) return false;
  const left = warningShownAt + WARNING_MS - performance.now();
  if (left <= 0) {
    document.body.dataset.warnedMs = String(Math.round(performance.now() - warningShownAt));
    return false;
  }
  if (warningTimer === null) warningTimer = setTimeout(() => { warningTimer = null; start(); }, left + 10);
  return true;
}

// This page with ?gentle or ?original (the other dropped), its other keys and its words kept.
function linkFor(version) {
  const keys = [...choice.keys()].filter(key => key !== 'gentle' && key !== 'original');
  const search = [...keys.map(key => choice.get(key) ? key + '=' + encodeURIComponent(choice.get(key)) : key),
                  version].join('&');
  return cardName + '.html?' + search + location.hash;
}

// The card's own warning (the catalogue's, one line a line): its title, then its first paragraph.
function warningText() {
  const lines = CARDS[cardName].warning;
  const end = lines.indexOf('', 2);
  const title = lines[0].charAt(0) + lines[0].slice(1).toLowerCase();
  return title + ': ' + lines.slice(2, end < 0 ? undefined : end).join(' ');
}

function showFlashNotice() {
  if (!flashes) return;
  const notice = document.createElement('p');
  notice.id = 'flash-notice';
  const link = document.createElement('a');
  if (gentle) {
    notice.textContent = cardsI18n.t(choice.has('gentle') ? 'card.gentleChosen' : 'card.gentleBySystem');
    link.id = 'original-link';
    link.href = linkFor('original');
    link.textContent = cardsI18n.t('card.playOriginal');
  } else {
    notice.className = 'warning';
    // English pages show the card's own warning; others its translation.
    notice.textContent = (cardsI18n.language === 'en' ? warningText() : cardsI18n.t('card.flashWarning')) + ' ';
    link.id = 'gentle-link';
    link.href = linkFor('gentle');
    link.textContent = cardsI18n.t('card.playGentle');
  }
  notice.append(link);
  hint.insertBefore(notice, document.getElementById('hint-text'));
}

function removeFlashNotice() {
  const notice = document.getElementById('flash-notice');
  if (notice) notice.remove();
}

// "Play it again" is this very address, fragment included, which a followed link does not load again.
document.getElementById('again').addEventListener('click', event => {
  if (event.button !== 0 || event.ctrlKey || event.shiftKey || event.altKey || event.metaKey) return;
  event.preventDefault();
  location.reload();
});
// A changed link is another card: load it afresh.
window.addEventListener('hashchange', () => location.reload());
canvas.addEventListener('webglcontextlost', e => e.preventDefault());
cardsI18n.apply();
document.title = cardsI18n.t('card.' + cardName);
document.getElementById('ended-text').textContent = cardsI18n.t('card.ended', { title: document.title });
cardsI18n.addSwitch(hint);
showFlashNotice();
// ?autoplay hides the hint, but for the warning of the flashing card, which stays until it starts.
if (autoplay && (!flashes || gentle)) hint.hidden = true;
