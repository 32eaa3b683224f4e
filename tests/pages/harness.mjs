// What the browser tests share: headless Chromium, loopback servers, the page texts as the
// program builds them, and a stand-in for the shell's side of the page (its bridge).
import { execFileSync } from 'node:child_process';
import http from 'node:http';
import { chromium } from 'playwright-core';

const CHROMIUM = '/usr/bin/chromium';
const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export const FRAME_MODE = 'windows-overlay';

// Each launch gets a new, empty profile folder of its own.
export function launchBrowser() {
  return chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS });
}

// The tool prints the same text for the same arguments, so each text is asked for once per file.
const printed = new Map();
function pageScripts(...args) {
  const tool = process.env.KESTOL_PAGE_SCRIPTS;
  if (!tool) throw new Error('KESTOL_PAGE_SCRIPTS must name the kestol-page-scripts tool');
  const key = JSON.stringify(args);
  if (!printed.has(key)) printed.set(key, execFileSync(tool, args, { encoding: 'utf8' }));
  return printed.get(key);
}

export function startMarker({ appOrigin, webOrigin, startAddress, frameMode = FRAME_MODE }) {
  return pageScripts('start-marker', appOrigin, webOrigin, startAddress, frameMode);
}

export const dragRegionScript = () => pageScripts('drag-region');
export const appPage = () => pageScripts('app-page');
export const linkClickScript = () =>
  pageScripts('link-clicks', 'function (address) { window.__kestolTest.opened.push([...arguments]); }');

// An HTTP server on a loopback address. `handler(request, response)` answers; requests that it
// leaves open stay open until the server is closed.
export async function serve(handler, { host = '127.0.0.1', port = 0 } = {}) {
  const server = http.createServer(handler);
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, resolve);
  });
  const address = server.address();
  return {
    port: address.port,
    origin: `http://${host}:${address.port}`,
    close() {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

export function html(response, body, status = 200) {
  response.writeHead(status, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
  response.end(body);
}

// The shell's side of the page, installed before any other script: the page bridge, which
// records every invocation and answers "is_maximized" from `maximized`, and a few recorders
// (observers created, fetches started, errors) that the tests read. With `lateObserverNotices`
// every mutation observer hears of its records only at the window's load event, as happens when
// the engine parses a whole document in one task.
function standInShell({ lateObserverNotices }) {
  const test = {
    calls: [],
    maximized: false,
    refused: [],
    opened: [],
    observers: [],
    fetches: [],
    errors: [],
    hadDocumentElement: document.documentElement !== null,
  };
  Object.defineProperty(window, '__kestolTest', { value: test });
  Object.defineProperty(window, '__KESTOL_BRIDGE__', {
    value: {
      invoke(command) {
        test.calls.push({ command: command.replace('plugin:window|', ''), at: performance.now(), args: arguments.length });
        if (test.refused.includes(command)) return Promise.reject(new Error('not allowed'));
        return Promise.resolve(command === 'plugin:window|is_maximized' ? test.maximized : null);
      },
    },
  });
  const Observer = window.MutationObserver;
  window.MutationObserver = class extends Observer {
    constructor(callback) {
      super((records, observer) => {
        if (!lateObserverNotices || document.readyState === 'complete') return callback(records, observer);
        addEventListener('load', () => callback(records, observer), { once: true });
      });
      this.record = { targets: [], options: null, disconnected: false };
      test.observers.push(this.record);
    }
    observe(target, options) {
      this.record.targets.push(target.nodeName);
      this.record.options = JSON.stringify(options);
      return super.observe(target, options);
    }
    disconnect() {
      this.record.disconnected = true;
      return super.disconnect();
    }
  };
  const fetch = window.fetch;
  window.fetch = function (input, init) {
    test.fetches.push({ address: String(input), at: performance.now() });
    return fetch.call(this, input, init);
  };
  window.addEventListener('error', (event) => test.errors.push(event.message));
  window.addEventListener('unhandledrejection', (event) => test.errors.push(String(event.reason)));
}

// The scripts of the program's window, in the order it injects them: the stand-in shell, then the
// shell's drag handling and link-click handling, then the start marker script (when given).
const windowScripts = ({ marker, lateObserverNotices = false }) => [
  `(${standInShell})(${JSON.stringify({ lateObserverNotices })});`,
  dragRegionScript(),
  linkClickScript(),
  ...(marker ? [marker] : []),
];

// Sets up a browser context as the program's window would be.
export async function windowContext(browser, { marker, lateObserverNotices = false, contextOptions = {} } = {}) {
  const context = await browser.newContext(contextOptions);
  for (const content of windowScripts({ marker, lateObserverNotices })) await context.addInitScript({ content });
  return context;
}

// One tab for all the cases of a test file (a new tab costs the browser far more than a new
// document in an open one). `prepare(options)` readies it for the next case: it leaves the last
// case's document for a blank one (a history entry of its own), puts back what a case may have
// changed of the tab (its size, emulated media, where the pointer is), and swaps in the case's
// window scripts, `options` as for `windowContext`, plus `scripts` (functions) run after them.
// The case then goes where it likes; every document it opens has only its own scripts.
export async function windowTab(browser) {
  const context = await browser.newContext();
  const page = await context.newPage();
  const size = page.viewportSize();
  let installed = [];
  return {
    page,
    async prepare({ scripts = [], ...options } = {}) {
      await Promise.all(installed.map((script) => script.dispose()));
      installed = [];
      await page.goto('about:blank');
      await page.setViewportSize(size);
      await page.emulateMedia({ reducedMotion: 'no-preference' });
      await page.mouse.move(0, 0);
      for (const content of windowScripts(options)) installed.push(await page.addInitScript({ content }));
      for (const script of scripts) installed.push(await page.addInitScript(script));
      return page;
    },
  };
}

// Waits until `predicate(arg)` holds in the page, looking every few milliseconds. (Playwright's
// default looks on every animation frame, which keeps the page rendering for the whole wait.)
export const POLL_MS = 25;
export const waitUntil = (page, predicate, arg, options = {}) =>
  page.waitForFunction(predicate, arg, { polling: POLL_MS, ...options });

export const testState = (page) => page.evaluate(() => JSON.parse(JSON.stringify(window.__kestolTest)));

export const commands = async (page) => (await testState(page)).calls.map((call) => call.command);
