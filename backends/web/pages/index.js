// The index page's form: writes a card's greeting lines into a link (#lines=, URL-encoded UTF-8) after
// checking them with the cards' own code (lines.wasm). Problems are shown under the form as plain text.
'use strict';

const form = document.getElementById('lines-form');
const textarea = document.getElementById('lines');
const note = document.getElementById('lines-note');
const problemText = document.getElementById('lines-problem');
const linkRow = document.getElementById('link-row');
const linkField = document.getElementById('link');
let checkerReady = false;

function chosenCard() {
  return form.elements.card.value;
}

// The memo line the form's first line becomes: card 2 never writes its line 0, so there the link keeps
// line 0 empty. CARDS is the card catalogue (cards.js).
function firstIndex(card) {
  return CARDS[card].firstLine;
}

function describe() {
  const card = chosenCard();
  if (!checkerReady) {
    note.textContent = 'Loading the checker…';
    return;
  }
  const [lines, width] = Module.ccall('cards_lines_room', 'string', ['string', 'number'],
                                      [card, firstIndex(card)]).split(' ').map(Number);
  const facts = CARDS[card];
  note.textContent = (facts.firstLine > 0
    ? `${facts.title} never writes its first memo line, so your first line here becomes its line ` +
      `${facts.firstLine}. `
    : `${facts.title} writes every line: `) +
    `up to ${lines} lines, each at most ${width} pixels wide in its ${facts.fontSize}-point bold face.`;
  note.textContent += ' Letters: Russian and Latin, digits and the punctuation of Windows-1251.';
}

// The problem with the text, or '' when the card can show it.
function check() {
  if (!checkerReady) return 'The checker is still loading.';
  const card = chosenCard();
  const problem = Module.ccall('cards_check_lines', 'string', ['string', 'string', 'number'],
                               [card, textarea.value, firstIndex(card)]);
  return problem ? problem.charAt(0).toUpperCase() + problem.slice(1) + '.' : '';
}

function showProblem() {
  const problem = check();
  problemText.textContent = problem;
  linkRow.hidden = true;
  return problem;
}

function makeLink() {
  const card = chosenCard();
  const text = '\n'.repeat(firstIndex(card)) + textarea.value;
  try {
    return new URL(`${card}.html#lines=${encodeURIComponent(text)}`, location.href).href;
  } catch {
    problemText.textContent = 'The text holds a broken character (a lone surrogate).';
    return null;
  }
}

form.addEventListener('submit', event => {
  event.preventDefault();
  if (showProblem()) return;
  const link = makeLink();
  if (!link) return;
  linkField.value = link;
  document.getElementById('open-link').href = link;
  document.getElementById('copied').hidden = true;
  linkRow.hidden = false;
  linkField.select();
});

document.getElementById('copy').addEventListener('click', () => {
  const copied = () => { document.getElementById('copied').hidden = false; };
  const fallback = () => {
    linkField.select();
    if (document.execCommand('copy')) copied();
  };
  if (navigator.clipboard) navigator.clipboard.writeText(linkField.value).then(copied, fallback);
  else fallback();
});

textarea.addEventListener('input', showProblem);
form.addEventListener('change', () => { describe(); showProblem(); });

var Module = {
  onRuntimeInitialized() {
    checkerReady = true;
    describe();
    if (textarea.value) showProblem();
  },
};
describe();
