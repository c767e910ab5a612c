// A card page: shows the hint until the visitor clicks or presses a key, then starts the card (main) and
// asks for full screen; ?autoplay starts at once without full screen. Lines from the link (#lines=, URL-
// encoded UTF-8) are checked by the card's own code before it starts; a problem is shown as plain text.
// In full screen Escape goes to the card (keyboard lock where the browser has it); where the browser keeps
// Escape to leave full screen, leaving full screen counts as Escape for the card. Card 1 flashes: see
// "Photosensitivity" below for its warning, its gentle version and what ?autoplay does there.
'use strict';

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

function setState(state) {
  document.body.dataset.state = state;
}

// The lines of the link: null when it has none, a string otherwise; throws on broken URL encoding.
function linesFromLink() {
  const prefix = '#lines=';
  if (!location.hash.startsWith(prefix)) return null;
  return decodeURIComponent(location.hash.slice(prefix.length));
}

function refuse(message) {
  refused = true;
  removeFlashNotice();
  setState('refused');
  document.getElementById('hint-text').textContent = 'These words cannot be shown on the card:';
  const problem = document.getElementById('lines-problem');
  problem.textContent = message;
  problem.hidden = false;
  hint.hidden = false;
  document.getElementById('hint-index').textContent = 'Write them again';
  leaveFullScreen();
}

function leaveFullScreen() {
  if (navigator.keyboard && navigator.keyboard.unlock) navigator.keyboard.unlock();
  if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
}

function askFullScreen() {
  if (!canvas.requestFullscreen) return;
  canvas.requestFullscreen({ navigationUI: 'hide' }).then(() => {
    wentFullScreen = true;
    // The grant may come after the card has ended: give the screen back then.
    if (ended || refused) return leaveFullScreen();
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
  Module.callMain(cardArguments());
}

function onGesture(event) {
  if (started || ended || refused || wanted) return;
  if (event.type === 'keydown') {
    // Escape ends a card; it does not start one. Keys the browser keeps (F11, F5...) start nothing.
    if (event.code === 'Escape' || /^F\d+$/.test(event.code) || event.ctrlKey || event.altKey || event.metaKey)
      return;
    startKey = event.code;
    event.preventDefault();
  } else if (event.button !== 0 || event.target.closest('a')) {
    return;
  }
  wanted = true;
  askFullScreen();
  start();
}

window.addEventListener('keydown', onGesture, true);
window.addEventListener('mousedown', onGesture, true);
// The release of the key that started the card belongs to the hint, not to the card.
window.addEventListener('keyup', event => {
  if (startKey !== null && event.code === startKey) {
    startKey = null;
    event.stopImmediatePropagation();
  }
}, true);

// Leaving full screen while the card plays is the visitor's Escape, where the browser kept the key.
document.addEventListener('fullscreenchange', () => {
  if (document.fullscreenElement || !wentFullScreen || !started || ended) return;
  for (const type of ['keydown', 'keyup'])
    window.dispatchEvent(new KeyboardEvent(type, { code: 'Escape', key: 'Escape', keyCode: 27 }));
});

var Module = {
  print: text => console.log(text),
  printErr: text => console.error(text),
  onRuntimeInitialized() {
    runtimeReady = true;
    let lines = null;
    try {
      lines = linesFromLink();
    } catch {
      return refuse('The link\'s words are not properly encoded (URL-encoded UTF-8 after #lines=).');
    }
    if (lines !== null) {
      const problem = Module.ccall('cards_check_lines', 'string', ['string', 'string', 'number'], [cardName, lines, 0]);
      if (problem) return refuse(problem.charAt(0).toUpperCase() + problem.slice(1) + '.');
      Module.cardLines = lines;
    }
    start();
  },
  onCardEnded() {
    ended = true;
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
    return new Promise(resolve => {
      box.addEventListener('close', resolve, { once: true });
      box.showModal();
    });
  },
};

// ------------------------------------------------------------------------------------ Photosensitivity
// Card 1 flashes large areas many times a second. Its hint warns and links to the gentle version
// (?gentle), which the page also picks by itself when the system asks for reduced motion, saying so and
// linking to the original (?original, which always plays the card as it is). With ?autoplay the card as
// it is starts only once its warning has been on screen for 3 seconds.
const WARNING_MS = 3000;
const flashes = cardName === 'florrin';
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

function showFlashNotice() {
  if (!flashes) return;
  const notice = document.createElement('p');
  notice.id = 'flash-notice';
  const link = document.createElement('a');
  if (gentle) {
    notice.textContent = (choice.has('gentle') ? 'This is' : 'Your system asks for reduced motion, so this is') +
        ' the gentle version of the card: it does not flash. ';
    link.id = 'original-link';
    link.href = linkFor('original');
    link.textContent = 'Play the original, which flashes';
  } else {
    notice.className = 'warning';
    notice.textContent = 'Photosensitivity warning: this card flashes large areas of the screen up to 30 ' +
        'times a second, which can trigger seizures in people with photosensitive epilepsy. ';
    link.id = 'gentle-link';
    link.href = linkFor('gentle');
    link.textContent = 'Play the gentle version, which does not flash';
  }
  notice.append(link);
  hint.insertBefore(notice, document.getElementById('hint-text'));
}

function removeFlashNotice() {
  const notice = document.getElementById('flash-notice');
  if (notice) notice.remove();
}

// A changed link is another card: load it afresh.
window.addEventListener('hashchange', () => location.reload());
canvas.addEventListener('webglcontextlost', e => e.preventDefault());
showFlashNotice();
// ?autoplay hides the hint, but for the warning of the flashing card, which stays until it starts.
if (autoplay && (!flashes || gentle)) hint.hidden = true;
