// The card maker's video: the chosen card, with the typed words and version, run in a hidden frame on the
// web backend's virtual 60 Hz clock (no real-time waiting), each distinct picture encoded once at its time
// with VideoEncoder (H.264 into an MP4; VP9 into a WebM where there is no H.264) and muxed by the muxer the
// site carries (mp4-muxer.js, webm-muxer.js). Card 1's original opens with its warning still for 3 s, as
// the recorder's videos do. A progress bar and Cancel while it is made; then the file goes to the share
// sheet where the browser can share files, else it is downloaded.
'use strict';

const video = (() => {
  const row = document.getElementById('video-row');
  const saveButton = document.getElementById('save-video');
  const cancelButton = document.getElementById('cancel-video');
  const progress = document.getElementById('video-progress');
  const status = document.getElementById('video-status');
  const result = document.getElementById('video-result');
  const shareButton = document.getElementById('share-video');
  const download = document.getElementById('download-video');
  // Chromium's software H.264 encoder does not go below about 3 Mbit/s on card 1's flashing tiles at
  // 800 x 600, whatever bitrate it is asked for (14 MB): the video is made at 576 x 432 at most (the
  // encoder scales the card's screen), which keeps card 1 under 10 MB. Messengers show videos that small.
  const bitrate = 1_000_000;
  const largest = { width: 576, height: 432 };
  const keyFrameEveryMs = 5000;

  // The video's size: the card's screen, scaled down to fit the largest.
  function videoSize(width, height) {
    const scale = Math.min(1, largest.width / width, largest.height / height);
    return { width: 2 * Math.round(width * scale / 2), height: 2 * Math.round(height * scale / 2) };
  }

  const formats = [
    { kind: 'mp4', codecs: ['avc1.640028', 'avc1.42E028'], type: 'video/mp4' },
    { kind: 'webm', codecs: ['vp09.00.40.08'], type: 'video/webm' },
  ];

  // The first format this browser encodes at the card's size, and what is missing otherwise.
  async function formatFor(screenWidth, screenHeight) {
    const { width, height } = videoSize(screenWidth, screenHeight);
    if (typeof VideoEncoder === 'undefined') return { missing: 'video.noEncoder' };
    for (const format of formats) {
      for (const codec of format.codecs) {
        try {
          const config = { codec, width, height, bitrate, framerate: 60 };
          if ((await VideoEncoder.isConfigSupported(config)).supported) {
            return { ...format, config, note: format.kind === 'mp4' ? '' : 'video.noH264' };
          }
        } catch {}
      }
    }
    return { missing: 'video.noCodec' };
  }

  // The card's page declares its display mode on its canvas.
  const modes = {};
  async function modeOf(card) {
    if (!modes[card]) {
      const page = new DOMParser().parseFromString(await (await fetch(`${card}.html`)).text(), 'text/html');
      const canvas = page.getElementById('screen');
      modes[card] = { width: Number(canvas.dataset.width), height: Number(canvas.dataset.height) };
    }
    return modes[card];
  }

  function newMuxer(format, width, height) {
    if (format.kind === 'mp4') {
      const target = new Mp4Muxer.ArrayBufferTarget();
      const muxer = new Mp4Muxer.Muxer({ target, video: { codec: 'avc', width, height },
                                         fastStart: 'in-memory', firstTimestampBehavior: 'strict' });
      return { muxer, target };
    }
    const target = new WebMMuxer.ArrayBufferTarget();
    const muxer = new WebMMuxer.Muxer({ target, video: { codec: 'V_VP9', width, height, frameRate: 60 },
                                        firstTimestampBehavior: 'strict' });
    return { muxer, target };
  }

  // Makes the video; `onProgress` hears the share of the run done (0 to 1). Resolves to a Blob, or to null
  // when `cancelled` said so first.
  async function make({ card, lines, gentle, onProgress, cancelled }) {
    const { width, height } = await modeOf(card);
    const format = await formatFor(width, height);
    if (format.missing) throw new Error(cardsI18n.t(format.missing));
    const { muxer, target } = newMuxer(format, format.config.width, format.config.height);
    let failed = null;
    const encoder = new VideoEncoder({
      output: (chunk, meta) => muxer.addVideoChunk(chunk, meta),
      error: error => { failed = error; },
    });
    encoder.configure({ ...format.config, latencyMode: 'quality', 
                        ...(format.kind === 'mp4' ? { avc: { format: 'avc' } } : {}) });

    let lastKeyMs = -Infinity;
    function encode(pixels, startMs, durationMs) {
      const frame = new VideoFrame(pixels, { format: 'RGBX', codedWidth: width, codedHeight: height,
                                             timestamp: startMs * 1000, duration: durationMs * 1000 });
      const keyFrame = startMs - lastKeyMs >= keyFrameEveryMs;
      if (keyFrame) lastKeyMs = startMs;
      encoder.encode(frame, { keyFrame });
      frame.close();
    }

    const frameHost = document.createElement('iframe');
    frameHost.hidden = true;
    frameHost.title = 'video';
    // The card's program reads its name from the body and its mode from the canvas, as on its own page.
    frameHost.srcdoc = `<!doctype html><body data-card="${card}">` +
        `<canvas id="screen" data-width="${width}" data-height="${height}"></canvas></body>`;
    document.body.append(frameHost);
    await new Promise(resolve => frameHost.addEventListener('load', resolve, { once: true }));
    const host = frameHost.contentWindow;

    const offset = gentle ? 0 : CARDS[card].warningMs;
    let origin = null;
    let pending = null; // the picture on screen, written once a different one follows
    let lastYield = performance.now();
    let totalMs = 1; // the run's expected length, once the program has loaded

    try {
      return await new Promise((resolve, reject) => {
        const fail = error => reject(error instanceof Error ? error : new Error(String(error)));
        host.Module = {
          print: text => console.log(text),
          printErr: text => console.error(text),
          onRuntimeInitialized() {
            totalMs = host.Module.ccall('cards_recorded_seconds', 'number', ['string'], [card]) * 1000 + offset;
            if (offset) {
              const address = host.Module.ccall('cards_flash_warning', 'number', ['number', 'number'],
                                                [width, height]);
              encode(host.Module.HEAPU8.slice(address, address + width * height * 4), 0, offset);
            }
            host.Module.cardLines = lines;
            try {
              host.Module.callMain(gentle ? ['--gentle'] : []);
            } catch (error) {
              if (error?.name !== 'ExitStatus') fail(error);
            }
          },
          async onVirtualFrame(pixels, frameWidth, frameHeight, microseconds, differs) {
            if (failed) return fail(failed);
            if (cancelled()) {
              resolve(null);
              return new Promise(() => {}); // the program stays where it is until the frame goes
            }
            if (origin === null) origin = microseconds;
            const startMs = Math.floor((microseconds - origin) / 1000) + offset;
            if (differs) {
              // A picture replaced within its millisecond never reaches the screen's record.
              if (pending && pending.startMs < startMs) encode(pending.pixels, pending.startMs, startMs - pending.startMs);
              pending = { pixels: pixels.slice(), startMs };
            }
            while (encoder.encodeQueueSize > 8) await new Promise(wake => setTimeout(wake, 1));
            if (performance.now() - lastYield > 50) {
              onProgress(Math.min(startMs / totalMs, 1));
              await new Promise(wake => setTimeout(wake, 0));
              lastYield = performance.now();
            }
          },
          onVirtualEnd(microseconds) {
            if (!pending) return fail(new Error('the card showed nothing'));
            // The last picture lasts to the run's end, and at least one refresh.
            const endMs = Math.max(Math.floor((microseconds - origin) / 1000) + offset, pending.startMs + 17);
            if (format.kind === 'webm' && endMs - pending.startMs > 34) {
              // A WebM ends at its last frame's start: the last picture is given again one refresh before the end.
              encode(pending.pixels, pending.startMs, endMs - 17 - pending.startMs);
              encode(pending.pixels, endMs - 17, 17);
            } else {
              encode(pending.pixels, pending.startMs, endMs - pending.startMs);
            }
            pending = null;
            encoder.flush().then(() => {
              if (failed) return fail(failed);
              muxer.finalize();
              onProgress(1);
              resolve(new Blob([target.buffer], { type: format.type }));
            }, fail);
          },
          onCardEnded() {},
          showErrorBox(title, message) {
            fail(new Error(`${title}: ${message}`));
            return new Promise(() => {});
          },
        };
        const script = host.document.createElement('script');
        script.src = new URL(`${card}.js`, location.href).href;
        script.onerror = () => fail(new Error(`${card}.js did not load`));
        host.document.body.append(script);
      });
    } finally {
      if (encoder.state !== 'closed') encoder.close();
      frameHost.remove();
    }
  }

  // The file to the share sheet where the browser shares files; else a download.
  function offer(blob, card) {
    const name = `${card}.${blob.type === 'video/mp4' ? 'mp4' : 'webm'}`;
    const file = new File([blob], name, { type: blob.type });
    const data = { files: [file], title: cardsI18n.t('index.shareTitle', { title: cardsI18n.t('card.' + card) }) };
    if (download.href) URL.revokeObjectURL(download.href);
    download.href = URL.createObjectURL(blob);
    download.download = name;
    result.hidden = false;
    if (navigator.share && navigator.canShare && navigator.canShare(data)) {
      // The share sheet wants a fresh tap: the one on Save has long expired.
      shareButton.hidden = false;
      shareButton.onclick = () => navigator.share(data).catch(() => {});
      shareButton.focus();
    } else {
      shareButton.hidden = true;
      download.click();
    }
  }

  let cancelled = false;
  let offered = null; // the format the button offers, once it has asked the encoder
  async function save() {
    if (showProblem()) return;
    // The encoder is asked what it makes only on the first tap: WebKitGTK's page dies of that question.
    if (!offered) {
      const { width, height } = await modeOf(chosenCard());
      offered = await formatFor(width, height);
      if (offered.missing || offered.note) {
        explain(offered);
        return; // the button now says why, and what a second tap makes
      }
    }
    const card = chosenCard();
    cancelled = false;
    saveButton.disabled = true;
    cancelButton.hidden = false;
    result.hidden = true;
    progress.hidden = false;
    progress.value = 0;
    status.textContent = cardsI18n.t('video.making');
    const began = performance.now();
    try {
      const blob = await make({
        card,
        lines: '\n'.repeat(CARDS[card].firstLine) + textarea.value,
        gentle: CARDS[card].flashes && form.elements.version.value === 'gentle',
        onProgress: share => { progress.value = share; },
        cancelled: () => cancelled,
      });
      if (blob) {
        window.cardsVideoStats = { blob, seconds: (performance.now() - began) / 1000 };
        status.textContent = cardsI18n.t('video.made', { megabytes: (blob.size / 1e6).toFixed(1) });
        offer(blob, card);
      } else {
        status.textContent = cardsI18n.t('video.cancelled');
      }
    } catch (error) {
      status.textContent = cardsI18n.t('video.failed', { reason: error.message });
    } finally {
      saveButton.disabled = false;
      cancelButton.hidden = true;
      progress.hidden = true;
    }
  }

  // The button says what it makes, or why it cannot.
  function explain(format) {
    saveButton.disabled = Boolean(format.missing);
    const why = format.missing || format.note;
    saveButton.dataset.t = format.kind === 'webm' ? 'video.saveWebm' : 'video.save';
    const reason = document.getElementById('video-why');
    reason.hidden = !why;
    if (why) reason.dataset.t = why;
    cardsI18n.apply(row);
  }

  if (typeof VideoEncoder === 'undefined') explain({ missing: 'video.noEncoder' });
  else cardsI18n.apply(row);
  row.hidden = false;
  saveButton.addEventListener('click', save);
  cancelButton.addEventListener('click', () => { cancelled = true; });
  return { make, formatFor };
})();
