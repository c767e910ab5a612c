// The pages' own words, in Russian and English: one table per language, read by the pages and by the
// browser tests. The language is the visitor's choice (the switch, kept in localStorage), else the
// browser's first language when it is Russian, else English. Elements name their words by key:
// data-t (text), data-t-html (our own markup: <kbd>, <code>), data-t-label (aria-label). Loaded first,
// so the pages' scripts find cardsI18n.
'use strict';

const cardsI18n = (() => {
  const texts = {
    en: {
      'language.switch': 'Русский',
      'index.title': 'Greeting cards',
      'card.florrin': 'Florrin',
      'card.penwyn': 'Penwyn',
      'index.photosensitivity': 'Photosensitivity warning: Florrin flashes large tiles and full-width colour bars.',
      'index.florrin': 'a flickering, dissolving tile backdrop, a sliding greeting with fireworks, falling text ' +
          'and colour bars (800 × 600).',
      'index.penwyn': 'three flowers drawn stroke by stroke, then greeting lines (1024 × 768).',
      'index.howTo': 'Tap or press a key to start a card; it plays full screen. <kbd>Escape</kbd> ends it; on a ' +
          'phone or tablet, the ✕ in the corner does, and a tap on the card does what the card asks a key for. ' +
          'Turn a phone sideways for a larger card. Add <code>?autoplay</code> to a card\'s address to start it ' +
          'at once, without full screen.',
      'index.ownWords': 'Your own words',
      'index.cardChoice': 'Card:',
      'index.linesLabel': 'The card\'s lines, one a line',
      'index.makeLink': 'Send',
      'index.versionChoice': 'Version:',
      'index.original': 'the original, which flashes',
      'index.gentle': 'the gentle one, which does not flash',
      'index.previewLabel': 'Your lines as the card writes them',
      'index.previewNote': 'A pasted link\'s preview in a messenger shows the card\'s own picture and words, not ' +
          'yours: the site is static files, so that preview cannot change.',
      'index.shareTitle': p => `${p.title}: a greeting card`,
      'index.linkLabel': 'The link to the card with these words',
      'index.copy': 'Copy the link',
      'video.save': 'Save a video',
      'video.saveWebm': 'Save a video (WebM)',
      'video.cancel': 'Cancel',
      'video.progress': 'Making the video',
      'video.making': 'Making the video…',
      'video.made': ({ megabytes }) => `The video is ready (${megabytes} MB).`,
      'video.cancelled': 'The video was cancelled.',
      'video.failed': ({ reason }) => `The video could not be made: ${reason}`,
      'video.share': 'Share the video',
      'video.download': 'Download the video',
      'video.noEncoder': 'This browser cannot make videos (it has no VideoEncoder).',
      'video.noH264': 'This browser has no H.264 encoder, so the video is a WebM (VP9), which some messengers do not play.',
      'video.noCodec': 'This browser has neither an H.264 nor a VP9 encoder, so it cannot make the video.',
      'index.open': 'Open it',
      'index.copied': 'Copied.',
      'index.loading': 'Loading the checker…',
      'index.stillLoading': 'The checker is still loading.',
      'index.brokenCharacter': 'The text holds a broken character (a lone surrogate).',
      'index.notePenwyn': p => `Penwyn never writes its first memo line, so your first line here becomes its line ` +
          `${p.firstLine}. Up to ${p.lines} lines, each at most ${p.width} pixels wide in its ${p.fontSize}-point bold face; lines 1 to 6 ` +
          'stand above the flowers, later ones are written over them.',
      'index.noteFlorrin': p => `Florrin writes every line: up to ${p.lines} lines, each at most ${p.width} pixels ` +
          `wide in its ${p.fontSize}-point bold face.`,
      'index.noteLetters': 'Letters: Russian and Latin, digits and the punctuation of Windows-1251.',
      'card.hint': 'Tap or press a key to start; <kbd>Escape</kbd> or the ✕ in the corner ends the card',
      'card.turn': 'Turn your phone sideways: the card is wider than it is tall.',
      'card.movedWords': 'Penwyn never writes its first line, so the link\'s words start on its second.',
      'card.both': 'Both cards',
      'card.ended': p => `${p.title} has ended.`,
      'card.again': 'Play it again',
      'card.end': 'End the card',
      'card.ok': 'OK',
      'card.refused': 'These words cannot be shown on the card:',
      'card.writeAgain': 'Write them again',
      'card.badEncoding': 'The link\'s words are not properly encoded (URL-encoded UTF-8 after #lines=).',
      'card.gentleChosen': 'This is the gentle version of the card: it does not flash. ',
      'card.gentleBySystem': 'Your system asks for reduced motion, so this is the gentle version of the card: it ' +
          'does not flash. ',
      'card.playOriginal': 'Play the original, which flashes',
      // Shown from the card's own text (cards.js); kept here so that both tables hold the same keys.
      'card.flashWarning': '',
      'card.playGentle': 'Play the gentle version, which does not flash',
      'card.canvas': p => `${p.title}, an animated greeting card; its words are read out as it writes them`,
      'card.words': 'The card\'s words',
    },
    ru: {
      'language.switch': 'English',
      'index.title': 'Поздравительные открытки',
      'card.florrin': 'Флоррин',
      'card.penwyn': 'Пенвин',
      'index.photosensitivity': 'Осторожно, вспышки: «Флоррин» мигает крупными плитками и цветными полосами ' +
          'во всю ширину экрана.',
      'index.florrin': 'мерцающий, тающий фон из плиток, въезжающее поздравление с фейерверком, падающий текст ' +
          'и цветные полосы (800 × 600).',
      'index.penwyn': 'три цветка, нарисованные штрих за штрихом, затем строки поздравления (1024 × 768).',
      'index.howTo': 'Чтобы начать открытку, коснитесь экрана или нажмите клавишу; она идёт во весь экран. ' +
          'Клавиша <kbd>Escape</kbd> её завершает; на телефоне или планшете — ✕ в углу, а касание открытки ' +
          'делает то, чего открытка ждёт от клавиши. Поверните телефон боком, и открытка станет крупнее. ' +
          'Добавьте <code>?autoplay</code> к адресу открытки, чтобы она началась сразу, не во весь экран.',
      'index.ownWords': 'Ваши слова',
      'index.cardChoice': 'Открытка:',
      'index.linesLabel': 'Строки открытки, по одной в строке',
      'index.makeLink': 'Отправить',
      'index.versionChoice': 'Версия:',
      'index.original': 'оригинал, который мигает',
      'index.gentle': 'щадящая, которая не мигает',
      'index.previewLabel': 'Ваши строки так, как их пишет открытка',
      'index.previewNote': 'Превью вставленной ссылки в мессенджере показывает картинку и слова самой ' +
          'открытки, а не ваши: сайт — это статические файлы, и это превью изменить нельзя.',
      'index.shareTitle': p => `«${p.title}»: поздравительная открытка`,
      'index.linkLabel': 'Ссылка на открытку с этими словами',
      'index.copy': 'Скопировать ссылку',
      'video.save': 'Сохранить видео',
      'video.saveWebm': 'Сохранить видео (WebM)',
      'video.cancel': 'Отменить',
      'video.progress': 'Видео готовится',
      'video.making': 'Видео готовится…',
      'video.made': ({ megabytes }) => `Видео готово (${megabytes} МБ).`,
      'video.cancelled': 'Видео отменено.',
      'video.failed': ({ reason }) => `Видео сделать не удалось: ${reason}`,
      'video.share': 'Поделиться видео',
      'video.download': 'Скачать видео',
      'video.noEncoder': 'Этот браузер не умеет делать видео (в нём нет VideoEncoder).',
      'video.noH264': 'В этом браузере нет кодировщика H.264, поэтому видео будет в WebM (VP9), а его не все мессенджеры показывают.',
      'video.noCodec': 'В этом браузере нет кодировщика ни H.264, ни VP9, поэтому видео сделать нельзя.',
      'index.open': 'Открыть её',
      'index.copied': 'Скопировано.',
      'index.loading': 'Проверка загружается…',
      'index.stillLoading': 'Проверка ещё загружается.',
      'index.brokenCharacter': 'В тексте испорченный знак (одиночный суррогат).',
      'index.notePenwyn': p => 'Пенвин никогда не пишет первую строку своей записки, поэтому ваша первая ' +
          `строка здесь станет её строкой ${p.firstLine}. Не больше ${p.lines} строк, каждая шириной не больше ${p.width} ` +
          `точек жирным шрифтом в ${p.fontSize} пунктов; строки 1–6 стоят над цветами, следующие пишутся поверх них.`,
      'index.noteFlorrin': p => `Флоррин пишет каждую строку: не больше ${p.lines} строк, каждая шириной не ` +
          `больше ${p.width} точек жирным шрифтом в ${p.fontSize} пунктов.`,
      'index.noteLetters': 'Буквы: русские и латинские, цифры и знаки препинания кодировки Windows-1251.',
      'card.hint': 'Коснитесь экрана или нажмите клавишу, чтобы начать; <kbd>Escape</kbd> или ✕ в углу ' +
          'завершает открытку',
      'card.turn': 'Поверните телефон боком: открытка шире, чем в высоту.',
      'card.movedWords': 'Penwyn никогда не пишет свою первую строку, поэтому слова из ссылки начинаются со второй.',
      'card.both': 'Обе открытки',
      'card.ended': p => `Открытка «${p.title}» закончилась.`,
      'card.again': 'Посмотреть ещё раз',
      'card.end': 'Завершить открытку',
      'card.ok': 'ОК',
      'card.refused': 'Эти слова нельзя показать на открытке:',
      'card.writeAgain': 'Написать их заново',
      'card.badEncoding': 'Слова в ссылке закодированы с ошибкой.',
      'card.gentleChosen': 'Это щадящая версия открытки: она не мигает. ',
      'card.gentleBySystem': 'Ваша система просит меньше движения, поэтому это щадящая версия открытки: она ' +
          'не мигает. ',
      'card.playOriginal': 'Показать оригинал, который мигает',
      'card.flashWarning': 'Осторожно, вспышки: первые 17 секунд каждая плитка экрана меняет цвет около 33 раз ' +
          'в секунду, а в конце на 2 секунды мигают цветные полосы во всю ширину. Это может вызвать приступ у ' +
          'людей со светочувствительной эпилепсией.',
      'card.playGentle': 'Показать щадящую версию, которая не мигает',
      'card.canvas': p => `«${p.title}», анимированная открытка; её слова читаются вслух, когда она их пишет`,
      'card.words': 'Слова открытки',
    },
  };

  // The checker's problems (written by the cards' code in English), read piece by piece into Russian.
  const problemsRu = [
    [/^line (\d+), character (\d+): /, 'строка $1, знак $2: '],
    [/^line (\d+): /, 'строка $1: '],
    [/^no card named (.*)$/, 'нет открытки с именем $1'],
    [/^not valid UTF-8$/, 'это не UTF-8'],
    [/^(U\+[0-9A-F]+) is a control character, not text$/, '$1 — управляющий знак, а не текст'],
    [/^(.*) is not in Windows-1251$/, '$1 нет в кодировке Windows-1251'],
    [/^(.*) is missing from the card's font$/, '$1 нет в шрифте открытки'],
    [/^the line is too long for the screen: (.*) ends (\d+) pixels from its start and (\w+) has room for (\d+) \(x = (\d+) to (\d+)\); the whole line is (\d+) pixels wide$/,
     (m, c, end, card, room, from, to, whole) => `строка не помещается на экран: ${c} кончается в ${end} ` +
         `точках от её начала, а у открытки «${texts.ru['card.' + card] ?? card}» место для ${room} ` +
         `(x от ${from} до ${to}); вся строка шириной ${whole} точек`],
    [/^too many lines: (\w+) shows lines up to line (\d+) of this text on its screen$/,
     (m, card, last) => `слишком много строк: открытка «${texts.ru['card.' + card] ?? card}» показывает на ` +
         `экране строки этого текста только до строки ${last}`],
  ];

  const stored = (() => {
    try {
      return localStorage.getItem('cards-language');
    } catch {
      return null;
    }
  })();
  const browserLanguage = (navigator.languages && navigator.languages[0]) || navigator.language || 'en';
  const language = texts[stored] ? stored : /^ru\b/i.test(browserLanguage) ? 'ru' : 'en';
  document.documentElement.lang = language;

  // The words for `key`, with `params` for those that take some.
  function t(key, params = {}) {
    const value = texts[language][key];
    if (value === undefined) throw new Error(`no words for ${key}`);
    return typeof value === 'function' ? value(params) : value;
  }

  // A problem from the checker, as a sentence in the page's language.
  function problem(message) {
    let text = message;
    if (language === 'ru') {
      let done = '';
      for (const [pattern, replacement] of problemsRu) {
        if (!pattern.test(text)) continue;
        const match = text.match(pattern)[0];
        const rest = text.slice(match.length);
        done += match.replace(pattern, replacement);
        text = rest;
        if (!text) break;
      }
      text = done + text;
    }
    return text ? text.charAt(0).toUpperCase() + text.slice(1) + '.' : '';
  }

  // The language of a text the visitor gave: Russian when it has Cyrillic letters.
  function languageOf(text) {
    return /[\u0400-\u04FF]/.test(text) ? 'ru' : language;
  }

  // Fills every element that names its words, under `root`.
  function apply(root = document) {
    for (const element of root.querySelectorAll('[data-t]')) element.textContent = t(element.dataset.t);
    for (const element of root.querySelectorAll('[data-t-html]')) element.innerHTML = t(element.dataset.tHtml);
    for (const element of root.querySelectorAll('[data-t-label]'))
      element.setAttribute('aria-label', t(element.dataset.tLabel));
  }

  // The switch: a button that takes the other language, remembers it and shows the page again in it.
  function addSwitch(parent) {
    const button = document.createElement('button');
    button.type = 'button';
    button.id = 'language';
    button.className = 'language';
    button.lang = language === 'ru' ? 'en' : 'ru';
    button.textContent = t('language.switch');
    button.addEventListener('click', () => {
      try {
        localStorage.setItem('cards-language', language === 'ru' ? 'en' : 'ru');
      } catch {}
      location.reload();
    });
    parent.prepend(button);
    return button;
  }

  return { texts, language, t, problem, languageOf, apply, addSwitch };
})();
