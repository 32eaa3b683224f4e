// The start marker script's contract with the pages: which documents get the marker attribute,
// the start global and the title bar.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { FRAME_MODE, appPage, html, launchBrowser, serve, startMarker, testState, windowTab } from './harness.mjs';

// Reads the attribute as the page's first own script sees it, before the title bar arrives.
const PLAIN_PAGE = `<!doctype html><html><head><script>
  window.seenByPage = document.documentElement.getAttribute('data-kestol-desktop');
</script></head><body><p>page</p></body></html>`;

let browser;
let tab;
let app;
let web;
let other;
let marker;

// The app origin serves the app page at /index.html and a plain page elsewhere; the web origin
// never answers the app page's probe, so the app page stays put while it is looked at.
before(async () => {
  browser = await launchBrowser();
  tab = await windowTab(browser);
  const page = appPage();
  app = await serve((request, response) => html(response, request.url === '/index.html' ? page : PLAIN_PAGE));
  web = await serve((request, response) => {
    if (request.url !== '/favicon.ico') html(response, PLAIN_PAGE);
  });
  other = await serve((request, response) => html(response, PLAIN_PAGE));
  marker = startMarker({ appOrigin: app.origin, webOrigin: web.origin, startAddress: `${web.origin}/dashboard` });
});

after(async () => {
  await browser?.close();
  await Promise.all([app, web, other].map((server) => server?.close()));
});

async function contractOf(page) {
  return page.evaluate(() => ({
    attribute: document.documentElement.getAttribute('data-kestol-desktop'),
    seenByPage: window.seenByPage ?? null,
    start: Object.prototype.hasOwnProperty.call(window, '__KESTOL_START__') ? window.__KESTOL_START__ : 'unset',
    titlebar: document.querySelectorAll('kestol-titlebar').length,
  }));
}

const MARKED = { attribute: FRAME_MODE, seenByPage: FRAME_MODE, titlebar: 1 };
const UNMARKED = { attribute: null, seenByPage: null, start: 'unset', titlebar: 0 };

test('each kind of document gets what its origin is owed', async () => {
  const start = `${web.origin}/dashboard`;
  const rows = [
    { name: 'app page', url: `${app.origin}/index.html`, expect: { ...MARKED, seenByPage: null, start } },
    { name: 'another path of the app origin', url: `${app.origin}/some/where?x=1#y`, expect: { ...MARKED, start } },
    { name: 'web origin', url: `${web.origin}/dashboard`, expect: { ...MARKED, start: 'unset' } },
    { name: 'web origin, a path outside the app', url: `${web.origin}/pricing`, expect: { ...MARKED, start: 'unset' } },
    { name: 'another port', url: `${other.origin}/dashboard`, expect: UNMARKED },
    { name: 'another host name for the web server', url: `http://localhost:${web.port}/dashboard`, expect: UNMARKED },
    { name: 'another host name for the app server', url: `http://localhost:${app.port}/index.html`, expect: UNMARKED },
    { name: 'blank document', url: 'about:blank', expect: UNMARKED },
    { name: 'data document', url: `data:text/html,${encodeURIComponent(PLAIN_PAGE)}`, expect: UNMARKED },
  ];
  const page = await tab.prepare({ marker });
  for (const row of rows) {
    await page.goto(row.url);
    assert.deepEqual(await contractOf(page), row.expect, row.name);
  }
});

test('the app page gets the start global again when it is reloaded', async () => {
  const page = await tab.prepare({ marker });
  await page.goto(`${app.origin}/index.html`);
  await page.evaluate(() => { window.__KESTOL_START__ = 'changed by the page'; });
  await page.reload();
  assert.equal(await page.evaluate(() => window.__KESTOL_START__), `${web.origin}/dashboard`);
});

test('a web origin named with its default port written out is marked', async (t) => {
  // Port 80 needs the rights to bind it; the test machines run the tests as root.
  let server;
  try {
    server = await serve((request, response) => html(response, PLAIN_PAGE), { host: '127.0.0.7', port: 80 });
  } catch (error) {
    t.skip(`cannot serve on 127.0.0.7:80 (${error.code})`);
    return;
  }
  const webOrigin = 'http://127.0.0.7';
  const page = await tab.prepare({
    marker: startMarker({ appOrigin: app.origin, webOrigin, startAddress: `${webOrigin}/dashboard` }),
  });
  for (const url of [`${webOrigin}:80/dashboard`, `${webOrigin}/dashboard`]) {
    await page.goto(url);
    assert.deepEqual(await contractOf(page), { ...MARKED, start: 'unset' }, url);
  }
  await server.close();
});

test('the attribute waits for the document element, then the observer lets go', async () => {
  const page = await tab.prepare({ marker });
  await page.goto(`${web.origin}/dashboard`);
  const state = await testState(page);
  assert.equal(state.hadDocumentElement, false);
  assert.deepEqual(state.observers, [
    { targets: ['#document'], options: '{"childList":true}', disconnected: true },
    // The title bar's: the body's children, and the root's for a body put in its place.
    { targets: ['BODY', 'HTML'], options: '{"childList":true}', disconnected: false },
  ]);
});

test('the mark is in place for DOMContentLoaded even when the observer hears late', async () => {
  const page = await tab.prepare({
    marker,
    lateObserverNotices: true,
    scripts: [
      () => {
        document.addEventListener('DOMContentLoaded', () => {
          window.seenAtReady = document.documentElement.getAttribute('data-kestol-desktop');
        });
      },
    ],
  });
  await page.goto(`${web.origin}/dashboard`);
  const found = await page.evaluate(() => ({
    seenAtReady: window.seenAtReady,
    buttons: document.querySelector('kestol-titlebar').shadowRoot.querySelectorAll('button').length,
  }));
  assert.deepEqual(found, { seenAtReady: FRAME_MODE, buttons: 3 });
  assert.equal((await testState(page)).observers[0].disconnected, true);
});

test('run on a finished document, it marks at once and needs no observer for it', async () => {
  const page = await tab.prepare();
  await page.goto(`${web.origin}/dashboard`);
  await page.evaluate(marker);
  assert.deepEqual(await contractOf(page), { ...MARKED, seenByPage: null, start: 'unset' });
  const state = await testState(page);
  assert.deepEqual(state.observers, [
    { targets: ['BODY', 'HTML'], options: '{"childList":true}', disconnected: false },
  ]);
});

test('no global name is left behind but the start global', async () => {
  const globalsOf = async (options, url) => {
    const page = await tab.prepare(options);
    await page.goto(url);
    return page.evaluate(() => Object.getOwnPropertyNames(window));
  };
  const bare = {};
  const marked = { marker };
  for (const [url, added] of [
    [`${app.origin}/index.html`, ['__KESTOL_START__']],
    [`${web.origin}/dashboard`, []],
  ]) {
    const before = new Set(await globalsOf(bare, url));
    const names = (await globalsOf(marked, url)).filter((name) => !before.has(name));
    assert.deepEqual(names, added, url);
  }
});
