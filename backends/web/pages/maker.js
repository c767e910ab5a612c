// The index page's card maker, over the form of index.js: the version choice (card 1 only), a preview
// of the lines as the card writes them (drawn by the cards' own code in lines.wasm, at one card pixel to a
// CSS pixel, the checker's problem standing where the refused line would), Send (the system's share
// sheet where the browser can share the link, else a copy), and the words kept: what was typed survives
// Back and a reload (sessionStorage, this tab only), and index.html#edit=CARD&lines=...[&gentle] opens a
// card's link for editing.
'use strict';

const preview = document.getElementById('preview');
const versionChoice = document.getElementById('version-choice');
const keptAs = 'cards-maker';

function showVersionChoice() {
  versionChoice.hidden = !CARDS[chosenCard()].flashes;
}

function drawPreview() {
  if (!checkerReady) return;
  const card = chosenCard();
  const address = Module.ccall('cards_draw_lines', 'number', ['string', 'string', 'number'],
                               [card, textarea.value, firstIndex(card)]);
  const [width, height] = new Uint32Array(Module.HEAPU8.buffer, address, 2);
  const pixels = Module.HEAPU8.slice(address + 16, address + 16 + width * height * 4);
  [preview.width, preview.height] = [width, height];
  Object.assign(preview.style, { width: `${width}px`, height: `${height}px` });
  preview.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(pixels.buffer), width, height), 0, 0);
}

function keep() {
  try {
    sessionStorage.setItem(keptAs, JSON.stringify({ card: chosenCard(), version: form.elements.version.value,
                                                    text: textarea.value }));
  } catch {}
}

// The words to start from: a link given for editing, else what this tab typed last.
function restore() {
  const given = new URLSearchParams(location.hash.slice(1));
  let words = null;
  if (given.has('edit')) {
    const card = given.get('edit');
    let text = given.get('lines') ?? '';
    // The link's empty lines before the card's first written one.
    const skipped = '\n'.repeat(CARDS[card]?.firstLine ?? 0);
    if (skipped && text.startsWith(skipped)) text = text.slice(skipped.length);
    words = { card, version: given.has('gentle') ? 'gentle' : 'original', text };
    // Edited from here on: a reload keeps the edits, not the link's words.
    history.replaceState(null, '', location.pathname + location.search);
  } else {
    try {
      words = JSON.parse(sessionStorage.getItem(keptAs));
    } catch {}
  }
  if (!words) return;
  if (Object.hasOwn(CARDS, words.card)) form.elements.card.value = words.card;
  if (['original', 'gentle'].includes(words.version)) form.elements.version.value = words.version;
  if (typeof words.text === 'string') textarea.value = words.text;
  keep();
}

// The share sheet with the link where the browser can share it; else the link is copied.
async function sendLink(link) {
  const data = { title: cardsI18n.t('index.shareTitle', { title: cardsI18n.t('card.' + chosenCard()) }), url: link };
  if (navigator.share && (!navigator.canShare || navigator.canShare(data))) {
    try {
      await navigator.share(data);
      return;
    } catch (error) {
      if (error.name === 'AbortError') return; // the sender closed the sheet
    }
  }
  document.getElementById('copy').click();
}

restore();
showVersionChoice();
textarea.addEventListener('input', () => { keep(); drawPreview(); });
form.addEventListener('change', () => { showVersionChoice(); keep(); drawPreview(); });
// A link given for editing while the page is open.
window.addEventListener('hashchange', () => {
  if (!new URLSearchParams(location.hash.slice(1)).has('edit')) return;
  restore();
  showVersionChoice();
  if (checkerReady) describe();
  showProblem();
  drawPreview();
});
// Back to this page from the card, from the browser's cache: the form may show other words than kept.
window.addEventListener('pageshow', event => { if (event.persisted) drawPreview(); });
{
  const ready = Module.onRuntimeInitialized;
  Module.onRuntimeInitialized = () => {
    ready();
    drawPreview();
  };
}
