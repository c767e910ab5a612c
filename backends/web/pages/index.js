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
    note.textContent = cardsI18n.t('index.loading');
    return;
  }
  const [lines, width] = Module.ccall('cards_lines_room', 'string', ['string', 'number'],
                                      [card, firstIndex(card)]).split(' ').map(Number);
  const facts = CARDS[card];
  note.textContent = cardsI18n.t(facts.firstLine > 0 ? 'index.notePenwyn' : 'index.noteFlorrin',
                                 { lines, width, firstLine: facts.firstLine, fontSize: facts.fontSize }) +
      ' ' + cardsI18n.t('index.noteLetters');
}

// The problem with the text, or '' when the card can show it.
function check() {
  if (!checkerReady) return cardsI18n.t('index.stillLoading');
  const card = chosenCard();
  return cardsI18n.problem(checkWords(card, textarea.value, firstIndex(card)));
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
    const version = CARDS[card].flashes && form.elements.version.value === 'gentle' ? '?gentle' : '';
    return new URL(`${card}.html${version}#lines=${encodeURIComponent(text)}`, location.href).href;
  } catch {
    problemText.textContent = cardsI18n.t('index.brokenCharacter');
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
  sendLink(link);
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
cardsI18n.apply();
document.title = cardsI18n.t('index.title');
cardsI18n.addSwitch(document.querySelector('main'));
describe();
