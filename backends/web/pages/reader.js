// What a screen reader gets of a card: the canvas has a name, each line of the greeting is read out
// (politely, in its own language) the first time the card writes it, and once the card has ended the page
// shows its whole text. The card's code hands over the text as it starts and each line as it first
// writes it (Module.onCardText, Module.onTextWritten).
'use strict';

(() => {
  const canvas = document.getElementById('screen');
  const title = cardsI18n.t('card.' + document.body.dataset.card);
  canvas.setAttribute('role', 'img');
  canvas.setAttribute('aria-label', cardsI18n.t('card.canvas', { title }));

  const spoken = document.createElement('div');
  spoken.id = 'spoken';
  spoken.className = 'unseen';
  spoken.setAttribute('role', 'log');
  spoken.setAttribute('aria-live', 'polite');
  document.getElementById('stage').append(spoken);

  const lineOf = text => {
    const line = document.createElement('p');
    line.lang = cardsI18n.languageOf(text);
    line.textContent = text;
    return line;
  };

  let cardLines = null; // the lines the card will write, once it has said
  Module.onCardText = text => {
    cardLines = text.split('\n').filter(line => line.trim());
  };
  Module.onTextWritten = text => {
    if (cardLines && cardLines.includes(text)) spoken.append(lineOf(text));
  };

  // After the end, the whole text stands under the notice.
  new MutationObserver(() => {
    if (document.body.dataset.state !== 'ended' || !cardLines || document.getElementById('card-words')) return;
    const words = document.createElement('section');
    words.id = 'card-words';
    const heading = document.createElement('h2');
    heading.textContent = cardsI18n.t('card.words');
    words.append(heading, ...cardLines.map(lineOf));
    document.getElementById('ended').append(words);
  }).observe(document.body, { attributes: true, attributeFilter: ['data-state'] });
})();
