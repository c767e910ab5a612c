// One way to drive the three browser engines, so the same test body runs in each: Debian's Chromium (over
// its DevTools protocol) and Firefox ESR (over WebDriver BiDi), both headless through puppeteer-core, and
// WebKitGTK's MiniBrowser through WebKitWebDriver (classic WebDriver over HTTP) on an X server of its own
// (Xvfb). An engine that cannot start is an error, never a skip. See README.md beside this file.
import puppeteer from 'puppeteer-core';
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { chromiumOptions } from './site_server.mjs';

export const engineNames = ['chromium', 'firefox', 'webkit'];
// The engines named by CARDS_ENGINES (comma-separated), all three by default.
export function enginesWanted() {
  const wanted = (process.env.CARDS_ENGINES || engineNames.join(',')).split(',').filter(Boolean);
  const unknown = wanted.filter(name => !engineNames.includes(name));
  if (unknown.length) throw new Error(`unknown engine(s) ${unknown.join(', ')} (${engineNames.join(', ')})`);
  return wanted;
}

const webkitBinary = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

// A page, the same in every engine:
//   evaluate(fn, arg)            runs fn(arg) in the page (fn may be async; arg and result are JSON)
//   waitFor(fn, arg, timeoutMs)  polls fn(arg) until truthy: that value, or null once the time is out
//   key(code, 'press'|'down'|'up')  a real key: 'Space', 'Escape', 'KeyA'...
//   click(x, y)                  a real mouse click at the viewport's (x, y)
//   resize(width, height)        the viewport's size in CSS pixels; resolves to the size it got (an
//                                engine's window may not be made as narrow as asked)
//   screenshot()                 the viewport as PNG bytes
//   goto(url), close()
// Every page records its errors (see site_server.mjs): evaluate(() => window.pageErrors).

const keys = { Space: [' ', '\uE00D'], Escape: ['Escape', '\uE00C'], Enter: ['Enter', '\uE007'] };
const polled = async (page, fn, arg, timeoutMs) => {
  for (const until = Date.now() + timeoutMs; ;) {
    const value = await page.evaluate(fn, arg).catch(() => null); // a page between loads answers nothing
    if (value) return value;
    if (Date.now() > until) return null;
    await new Promise(resolve => setTimeout(resolve, 50));
  }
};
const script = (fn, arg) => `(${fn})(${JSON.stringify(arg ?? null)})`;

class PuppeteerPage {
  constructor(page) { this.page = page; }
  goto(url) { return this.page.goto(url); }
  evaluate(fn, arg) { return this.page.evaluate(script(fn, arg)); }
  waitFor(fn, arg, timeoutMs) { return polled(this, fn, arg, timeoutMs); }
  async key(code, how = 'press') {
    const name = keys[code]?.[0] ?? code;
    if (how === 'press') await this.page.keyboard.press(name);
    else await this.page.keyboard[how](name);
  }
  click(x, y) { return this.page.mouse.click(x, y); }
  async resize(width, height) {
    await this.page.setViewport({ width, height });
    return [width, height];
  }
  async screenshot() { return Buffer.from(await this.page.screenshot({ type: 'png' })); }
  close() { return this.page.close(); }
}

async function launchPuppeteer(name) {
  const browser = name === 'chromium'
    ? await puppeteer.launch({ executablePath: chromiumOptions.executablePath, headless: true,
                               args: chromiumOptions.args })
    : await puppeteer.launch({ browser: 'firefox', executablePath: '/usr/bin/firefox-esr', headless: true,
                               extraPrefsFirefox: { 'full-screen-api.warning.timeout': 0,
                                                    'full-screen-api.transition-duration.enter': '0 0',
                                                    'full-screen-api.transition-duration.leave': '0 0' } });
  return {
    name,
    version: await browser.version(),
    async newPage(url, width, height) {
      const page = new PuppeteerPage(await browser.newPage());
      await page.resize(width, height);
      if (url) await page.goto(url);
      return page;
    },
    close: () => browser.close(),
  };
}

// ------------------------------------------------------------------------------------------------ WebKit

async function freePort() {
  const server = createServer();
  await new Promise(resolve => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise(resolve => server.close(resolve));
  return port;
}

// An X server of its own, so the tests need no display and leave the user's alone.
async function startXvfb() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1280x24', '-nolisten', 'tcp'],
                     { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const display = await new Promise((resolve, reject) => {
    let text = '';
    xvfb.stdio[3].on('data', chunk => {
      text += chunk;
      if (text.includes('\n')) resolve(':' + text.trim());
    });
    xvfb.on('error', reject);
    xvfb.on('exit', code => reject(new Error(`Xvfb exited (${code})`)));
  });
  return { display, stop: () => xvfb.kill() };
}

class WebDriverPage {
  constructor(call) { this.call = call; }
  goto(url) { return this.call('POST', '/url', { url }); }
  async evaluate(fn, arg) {
    const body = `const done = arguments[arguments.length - 1];
      Promise.resolve().then(() => ${script(fn, arg)}).then(v => done({ v }), e => done({ e: String(e) }));`;
    const { v, e } = await this.call('POST', '/execute/async', { script: body, args: [] });
    if (e !== undefined) throw new Error(e);
    return v;
  }
  waitFor(fn, arg, timeoutMs) { return polled(this, fn, arg, timeoutMs); }
  key(code, how = 'press') {
    const value = keys[code]?.[1] ?? code;
    const steps = { press: ['keyDown', 'keyUp'], down: ['keyDown'], up: ['keyUp'] }[how];
    return this.call('POST', '/actions', {
      actions: [{ type: 'key', id: 'keyboard', actions: steps.map(type => ({ type, value })) }],
    });
  }
  click(x, y) {
    return this.call('POST', '/actions', {
      actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
        { type: 'pointerMove', x: Math.round(x), y: Math.round(y), origin: 'viewport', duration: 0 },
        { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }] }],
    });
  }
  // The window's rectangle is the outer one: corrected by what the viewport turns out to be. MiniBrowser's
  // window is at least 447 px wide (its tool bar): narrower asks get that width.
  async resize(width, height) {
    let [w, h] = [width, height];
    for (let tries = 0; tries < 3; tries++) {
      await this.call('POST', '/window/rect', { width: w, height: h });
      const [iw, ih] = await this.evaluate(() => [innerWidth, innerHeight]);
      if ((iw === width || (iw > width && w <= width)) && ih === height) return [iw, ih];
      [w, h] = [w + width - iw, h + height - ih];
    }
    throw new Error(`webkit: the viewport cannot be made ${width}x${height}`);
  }
  async screenshot() { return Buffer.from(await this.call('GET', '/screenshot'), 'base64'); }
  close() {}
}

async function launchWebKit() {
  const xvfb = await startXvfb();
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: 'ignore',
                                                                env: { ...process.env, DISPLAY: xvfb.display } });
  const stop = () => { driver.kill(); xvfb.stop(); };
  process.on('exit', stop); // also when the test ends without closing the engine
  const root = `http://127.0.0.1:${port}`;
  const request = async (method, path, body) => {
    // A command the engine never answers fails the test rather than hanging it.
    const response = await fetch(root + path, { method, headers: { 'Content-Type': 'application/json' },
                                                body: body === undefined ? undefined : JSON.stringify(body),
                                                signal: AbortSignal.timeout(60000) });
    const { value } = await response.json();
    if (!response.ok) throw new Error(`webkit ${method} ${path}: ${value?.error} ${value?.message}`);
    return value;
  };
  let session;
  for (const until = Date.now() + 10000; !session;) {
    try {
      session = await request('POST', '/session', { capabilities: { alwaysMatch: {
        'webkitgtk:browserOptions': { binary: webkitBinary, args: ['--automation'] } } } });
    } catch (error) {
      if (Date.now() > until || !/fetch failed|ECONNREFUSED/.test(String(error.cause ?? error))) {
        stop();
        throw error;
      }
      await new Promise(resolve => setTimeout(resolve, 100));
    }
  }
  const call = (method, path, body) => request(method, `/session/${session.sessionId}${path}`, body);
  const page = new WebDriverPage(call);
  // One window: a new page is the same window sent elsewhere.
  return {
    name: 'webkit',
    version: `${session.capabilities.browserName} ${session.capabilities.browserVersion}`,
    async newPage(url, width, height) {
      await page.goto('about:blank');
      await page.resize(width, height);
      if (url) await page.goto(url);
      return page;
    },
    async close() {
      await request('DELETE', `/session/${session.sessionId}`).catch(() => {});
      stop();
    },
  };
}

// Starts the engine `name`; throws when it cannot.
export function launchEngine(name) {
  return name === 'webkit' ? launchWebKit() : launchPuppeteer(name);
}
