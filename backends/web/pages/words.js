// The words of a link or of the index page's form, checked by the cards' own code (the page's wasm, as
// Module). The text goes in whole, as its UTF-16 units and their count: a U+0000 or a lone surrogate in it
// is checked and named, never cut off or changed on the way; a text of any length fits.
'use strict';

// '' when `card` can show `text` from its memo line `firstIndex` on, else the problem as the checker words
// it (cardsI18n.problem makes it a sentence in the page's language).
function checkWords(card, text, firstIndex) {
  const units = Module._malloc(text.length * 2 + 2);
  try {
    const heap = new Uint16Array(Module.HEAPU8.buffer, units, text.length);
    for (let i = 0; i < text.length; i++) heap[i] = text.charCodeAt(i);
    const problem = Module.ccall('cards_check_words', 'string', ['string', 'number', 'number', 'number'],
                                 [card, units, text.length, firstIndex]);
    return problem || '';
  } finally {
    Module._free(units);
  }
}
