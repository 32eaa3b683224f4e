// The app page: it probes the web origin, hands the window to the start address, or shows the
// no-connection screen and tries again on request.
import assert from 'node:assert/strict';
import { EventEmitter, once } from 'node:events';
import { after, before, beforeEach, test } from 'node:test';
import { appPage, html, launchBrowser, serve, startMarker, testState, waitUntil, windowTab } from './harness.mjs';

let browser;
let tab;
let app;
let web;
let other;
let marker;
let startAddress;

// How the web origin answers "/favicon.ico": a status, "hang" (accept and never answer) or
// "reset" (drop the connection).
let answer;
let probes;
const arrivals = new EventEmitter();

// Resolves once the web origin has had `count` probes.
async function probesArrived(count) {
  while (probes.length < count) await once(arrivals, 'probe');
}

before(async () => {
  browser = await launchBrowser();
  tab = await windowTab(browser);
  const page = appPage();
  // Like the shell: every path of the app origin shows the app page.
  app = await serve((request, response) => html(response, page));
  web = await serve((request, response) => {
    if (request.url !== '/favicon.ico') return html(response, `<!doctype html><title>web</title><p>${request.url}</p>`);
    // The browser fetches a tab icon of its own for the web origin's pages; that is no probe.
    if (request.headers['sec-fetch-dest'] !== 'empty') return html(response, '', 404);
    const probe = { headers: request.headers, closedEarly: false, response };
    probes.push(probe);
    probe.closed = new Promise((resolve) => {
      response.on('close', () => {
        probe.closedEarly = !response.writableEnded;
        resolve();
      });
    });
    arrivals.emit('probe');
    if (answer === 'reset') request.socket.destroy();
    else if (answer !== 'hang') response.writeHead(answer, { 'content-type': 'image/x-icon' }).end();
  });
  other = await serve((request, response) => html(response, 'other'));
  startAddress = `${web.origin}/dashboard`;
  marker = startMarker({ appOrigin: app.origin, webOrigin: web.origin, startAddress });
});

beforeEach(() => {
  answer = 200;
  probes = [];
});

after(async () => {
  await browser?.close();
  await Promise.all([app, web, other].map((server) => server?.close()));
});

async function openAppPage(fragment = '') {
  const page = await tab.prepare({ marker });
  await page.goto(`${app.origin}/index.html${fragment}`, { waitUntil: 'commit' });
  return page;
}

const screen = (page) =>
  page.evaluate(() => {
    const retry = document.getElementById('retry');
    return {
      title: document.title,
      boxShown: !document.getElementById('offline').hidden,
      button: [retry.textContent, retry.disabled],
    };
  });

// Settles as `promise` does, or fails with `message` after `ms` of real time.
function within(promise, ms, message) {
  let timer;
  const late = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error(message)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

const FIRST_PROBE = { title: '케스톨', boxShown: false, button: ['연결하는 중…', true] };
const OFFLINE = { title: '케스톨 — 연결 없음', boxShown: true, button: ['다시 시도', false] };
const RETRYING = { title: '케스톨 — 연결 없음', boxShown: true, button: ['연결하는 중…', true] };

// Resolves to the page's clock at the moment the retry button was found enabled: looked at as
// soon as the button changes, so that moment is the change's own.
const offlineShown = (page) =>
  page.evaluate(
    () =>
      new Promise((resolve, reject) => {
        const observer = new MutationObserver(check);
        const timer = setTimeout(() => {
          observer.disconnect();
          reject(new Error('the retry button stayed disabled for 20 s'));
        }, 20000);
        function check() {
          if (document.getElementById('retry').disabled) return;
          const at = performance.now();
          observer.disconnect();
          clearTimeout(timer);
          resolve(at);
        }
        function watch() {
          observer.observe(document.getElementById('retry'), { attributes: true });
          check();
        }
        if (document.getElementById('retry')) watch();
        else document.addEventListener('DOMContentLoaded', watch, { once: true });
      }),
  );

test('the page as it is sent: head, strip, hidden box and its texts', async () => {
  const page = await tab.prepare();
  await page.goto(`${app.origin}/index.html`);
  const found = await page.evaluate(() => ({
    doctype: document.doctype.name,
    lang: document.documentElement.lang,
    charset: document.characterSet,
    viewport: document.querySelector('meta[name=viewport]').content,
    title: document.title,
    body: [...document.body.children].map((e) => [e.localName, e.className, e.getAttributeNames().join(' ')]),
    strip: document.querySelector('.drag').getAttribute('data-kestol-drag-region'),
    stripBox: JSON.stringify(document.querySelector('.drag').getBoundingClientRect()),
    box: [...document.getElementById('offline').children].map((e) => e.localName),
    mark: ['viewBox', 'fill', 'aria-hidden'].map((a) => document.querySelector('svg').getAttribute(a)),
    paths: [...document.querySelectorAll('svg path')].map((p) => p.getAttribute('d')),
    texts: ['h1', 'p', '#retry'].map((s) => document.querySelector(s).textContent),
    buttonType: document.getElementById('retry').type,
    background: getComputedStyle(document.body).backgroundColor,
    transition: getComputedStyle(document.getElementById('retry')).transitionDuration,
  }));
  assert.deepEqual(found, {
    doctype: 'html',
    lang: 'ko',
    charset: 'UTF-8',
    viewport: 'width=device-width, initial-scale=1',
    title: '케스톨',
    body: [['div', 'drag', 'class data-kestol-drag-region'], ['main', '', ''], ['script', '', '']],
    strip: '',
    stripBox: JSON.stringify(await page.evaluate(() => new DOMRect(0, 0, innerWidth, 52))),
    box: ['svg', 'h1', 'p', 'button'],
    mark: ['0 0 210 210', 'currentColor', 'true'],
    paths: [
      'M40 0H92Q100 0 100 8V92Q100 100 92 100H40C15 100 0 85 0 60V40C0 15 15 0 40 0Z',
      'M118 0H170C195 0 210 15 210 40V92Q210 100 202 100H118Q110 100 110 92V8Q110 0 118 0Z',
      'M8 110H92Q100 110 100 118V202Q100 210 92 210H40C15 210 0 195 0 170V118Q0 110 8 110Z',
    ],
    texts: ['인터넷에 연결되어 있지 않아요', '연결되면 기록을 다시 불러올게요.', '다시 시도'],
    buttonType: 'button',
    background: 'rgb(250, 248, 243)',
    transition: '0.15s, 0.15s',
  });
  await page.emulateMedia({ reducedMotion: 'reduce' });
  assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('retry')).transitionProperty), 'none');
});

test('opened outside the program the page stays an empty surface and asks nothing', async () => {
  const page = await tab.prepare();
  await page.goto(`${app.origin}/index.html#${startAddress}`);
  await page.evaluate(() => dispatchEvent(new Event('online')));
  assert.deepEqual(await screen(page), { title: '케스톨', boxShown: false, button: ['다시 시도', false] });
  assert.deepEqual((await testState(page)).fetches, []);
  assert.equal(page.url(), `${app.origin}/index.html#${startAddress}`);
});

test('any answer to the probe hands the window to the start address, out of history', async () => {
  for (const status of [200, 404, 500]) {
    answer = status;
    probes = [];
    const page = await openAppPage();
    await page.waitForURL(startAddress);
    assert.equal(probes.length, 1);
    assert.equal(probes[0].headers['sec-fetch-mode'], 'no-cors');
    assert.equal(probes[0].headers['cache-control'], 'no-cache');
    // Going back skips the app page: it was replaced, not left behind.
    await page.goBack();
    assert.equal(page.url(), 'about:blank', `status ${status}`);
  }
});

test('a fragment naming an address of the web origin is where the page goes', async () => {
  const rows = [
    [`#${web.origin}/dashboard/records?month=3`, `${web.origin}/dashboard/records?month=3`],
    [`#${other.origin}/dashboard`, startAddress],
    [`#http://localhost:${web.port}/dashboard/x`, startAddress],
    ['#dashboard/records', startAddress],
    ['#', startAddress],
  ];
  for (const [fragment, destination] of rows) {
    const page = await openAppPage(fragment);
    await page.waitForURL((url) => url.origin !== app.origin);
    assert.equal(page.url(), destination, fragment);
  }
});

test('a probe that gets no answer gives up after 8 s and shows the no-connection screen', async () => {
  answer = 'hang';
  const page = await openAppPage();
  await waitUntil(page, () => window.__kestolTest.fetches.length === 1);
  assert.deepEqual(await screen(page), FIRST_PROBE);
  const shownAt = await offlineShown(page);
  const [probe] = (await testState(page)).fetches;
  assert.equal(probe.address, `${web.origin}/favicon.ico`);
  const waited = shownAt - probe.at;
  assert.ok(waited >= 7990, `gave up after ${waited} ms`);
  assert.deepEqual(await screen(page), OFFLINE);
  assert.equal(probes.length, 1);
  // The page's abort reaches this server as the connection closing, a moment after the page
  // has shown that it gave up.
  await within(probes[0].closed, 10000, 'the request was not aborted');
  assert.ok(probes[0].closedEarly, 'the request was not aborted');

  // A retry runs one probe; "online" events while it runs start no other.
  await page.click('#retry');
  await page.evaluate(() => {
    dispatchEvent(new Event('online'));
    dispatchEvent(new Event('online'));
  });
  assert.deepEqual(await screen(page), RETRYING);
  assert.equal((await testState(page)).fetches.length, 2);

  // The held probe is answered at last: the page leaves.
  await probesArrived(2);
  const held = probes[1].response;
  held.writeHead(404).end();
  await page.waitForURL(startAddress);
});

test('after a failed probe, the button and the "online" event each try again', async () => {
  answer = 'reset';
  const page = await openAppPage();
  await offlineShown(page);
  assert.deepEqual(await screen(page), OFFLINE);

  await page.click('#retry');
  await offlineShown(page);
  assert.deepEqual(await screen(page), OFFLINE);
  assert.equal((await testState(page)).fetches.length, 2);

  answer = 200;
  await page.evaluate(() => dispatchEvent(new Event('online')));
  await page.waitForURL(startAddress);
});
