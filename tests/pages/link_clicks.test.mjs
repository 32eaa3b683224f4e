// The external opener's link-click handling: which clicks it takes over (cancelled, address
// handed to the open function) and which it leaves to the page and the navigation rules.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { html, launchBrowser, serve, testState, waitUntil, windowContext } from './harness.mjs';

const ELSEWHERE = 'http://127.0.0.1:9/elsewhere';

const LINKS = `
  <a id="blank" href="${ELSEWHERE}" target="_blank">새 창</a>
  <a id="plain" href="${ELSEWHERE}">같은 창</a>
  <a id="self" href="${ELSEWHERE}" target="_self">self</a>
  <a id="mail" href="mailto:help@kestol.example" target="_blank">메일</a>
  <a id="tel" href="tel:+82-2-1234-5678" target="_blank">전화</a>
  <a id="tel-plain" href="tel:+82-2-1234-5678">전화</a>
  <a id="script" href="javascript:void 0" target="_blank">script</a>
  <a id="no-address" target="_blank">no address</a>
  <a id="nested" href="${ELSEWHERE}/nested" target="_blank"><span id="inner">안쪽</span></a>
  <a id="cancelled" href="${ELSEWHERE}" target="_blank">cancelled by the page</a>
  <div id="shadow-host"></div>
  <script>
    document.getElementById('cancelled').addEventListener('click', (event) => event.preventDefault());
    const root = document.getElementById('shadow-host').attachShadow({ mode: 'open' });
    root.innerHTML = '<a href="${ELSEWHERE}/shadow" target="_blank"><b id="in-shadow">그림자</b></a>';
    // Heard after the handling: records what it decided, then keeps the page where it is.
    window.clicks = [];
    addEventListener('click', (event) => {
      clicks.push(event.defaultPrevented);
      event.preventDefault();
    });
  </script>`;

let browser;
let web;
let page;

before(async () => {
  browser = await launchBrowser();
  web = await serve((request, response) => {
    const base = request.url === '/based' ? '<base target="_blank">' : '';
    html(response, `<!doctype html><html><head>${base}</head><body>${LINKS}</body></html>`);
  });
  page = await (await windowContext(browser)).newPage();
});

after(async () => {
  await browser?.close();
  await web?.close();
});

async function click(selector, { modifiers = [], button } = {}) {
  await page.evaluate(() => {
    window.__kestolTest.opened.length = 0;
    window.clicks.length = 0;
  });
  if (button === undefined) {
    await page.click(selector, { modifiers });
  } else {
    // A click event for another button, as a page's script could send one.
    await page.locator(selector).dispatchEvent('click', { button });
  }
  await waitUntil(page, () => window.clicks.length === 1);
  const state = await testState(page);
  const prevented = await page.evaluate(() => window.clicks[0]);
  return { opened: state.opened, prevented };
}

const TAKEN = (address) => ({ opened: [[address]], prevented: true });
const LEFT = { opened: [], prevented: false };

test('clicks that leave the window go to the open function with their address only', async () => {
  await page.goto(`${web.origin}/links`);
  const rows = [
    { name: 'target _blank', selector: '#blank', expect: TAKEN(ELSEWHERE) },
    { name: 'plain link', selector: '#plain', expect: LEFT },
    { name: 'plain link with Ctrl', selector: '#plain', modifiers: ['Control'], expect: TAKEN(ELSEWHERE) },
    { name: 'plain link with Shift', selector: '#plain', modifiers: ['Shift'], expect: TAKEN(ELSEWHERE) },
    { name: 'target _blank with Alt', selector: '#blank', modifiers: ['Alt'], expect: LEFT },
    { name: 'target _blank with Meta', selector: '#blank', modifiers: ['Meta'], expect: LEFT },
    { name: 'middle button', selector: '#blank', button: 1, expect: LEFT },
    { name: 'mailto', selector: '#mail', expect: TAKEN('mailto:help@kestol.example') },
    { name: 'tel', selector: '#tel', expect: TAKEN('tel:+82-2-1234-5678') },
    { name: 'plain tel', selector: '#tel-plain', expect: LEFT },
    { name: 'javascript', selector: '#script', expect: LEFT },
    { name: 'javascript with Ctrl', selector: '#script', modifiers: ['Control'], expect: LEFT },
    { name: 'link without an address', selector: '#no-address', expect: LEFT },
    { name: 'inside a link', selector: '#inner', expect: TAKEN(`${ELSEWHERE}/nested`) },
    { name: 'inside a shadow tree', selector: '#in-shadow', expect: TAKEN(`${ELSEWHERE}/shadow`) },
    { name: 'cancelled by the page', selector: '#cancelled', expect: { opened: [], prevented: true } },
  ];
  for (const row of rows) {
    assert.deepEqual(await click(row.selector, row), row.expect, row.name);
  }
});

test('a base element\'s target counts for links without their own', async () => {
  await page.goto(`${web.origin}/based`);
  assert.deepEqual(await click('#plain'), TAKEN(ELSEWHERE));
  assert.deepEqual(await click('#self'), LEFT);
});
