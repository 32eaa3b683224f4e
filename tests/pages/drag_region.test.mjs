// The shell's drag handling: which presses move the window or toggle maximise, on the band's
// title, on the app page's strip and on a page's own marked elements.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { appPage, commands, html, launchBrowser, serve, startMarker, windowContext } from './harness.mjs';

const PAGE = `<!doctype html><html><body style="margin:0; padding-top:60px">
  <div id="zone" data-kestol-drag-region style="padding:20px"><span id="child">글</span></div>
  <div id="true-zone" data-kestol-drag-region="true" style="height:30px"></div>
  <div id="false-zone" data-kestol-drag-region="false" style="height:30px"></div>
  <button id="marked-button" data-kestol-drag-region>drag me</button>
  <script>
    // What the page's own handlers get to see of each press.
    window.presses = [];
    document.addEventListener('mousedown', (e) => presses.push(['document', e.defaultPrevented]));
    window.addEventListener('mousedown', () => presses.push(['window']));
  </script>
</body></html>`;

let browser;
let web;
let app;
let page;

before(async () => {
  browser = await launchBrowser();
  web = await serve((request, response) => html(response, PAGE));
  const appHtml = appPage();
  app = await serve((request, response) => html(response, appHtml));
  const context = await windowContext(browser, {
    marker: startMarker({ appOrigin: 'http://app.invalid', webOrigin: web.origin, startAddress: `${web.origin}/dashboard` }),
  });
  page = await context.newPage();
});

after(async () => {
  await browser?.close();
  await Promise.all([web, app].map((server) => server?.close()));
});

async function press(selector, { clicks = 1, button = 'left', at } = {}) {
  await page.evaluate(() => {
    window.__kestolTest.calls.length = 0;
    window.presses.length = 0;
  });
  const box = await page.locator(selector).boundingBox();
  const [x, y] = at ?? [box.x + box.width - 3, box.y + box.height - 3];
  await page.mouse.move(x, y);
  for (let i = 1; i <= clicks; i++) {
    await page.mouse.down({ button, clickCount: i });
    await page.mouse.up({ button, clickCount: i });
  }
  return { commands: await commands(page), presses: await page.evaluate(() => window.presses) };
}

// A press that drags is cancelled and goes no further than the document.
const HELD = ['document', true];
const DRAGGED = { commands: ['start_dragging'], presses: [HELD] };
const PASSED_ON = [['document', false], ['window']];
const UNTOUCHED = { commands: [], presses: PASSED_ON };

test('presses on marked elements move the window, others reach the page', async () => {
  await page.goto(`${web.origin}/dashboard`);
  const rows = [
    { name: 'band title, empty part', selector: '.title', expect: DRAGGED },
    { name: 'band title, on its text', selector: '.title', at: [90, 16], expect: DRAGGED },
    { name: 'band title, double press', selector: '.title', clicks: 2, expect: { commands: ['start_dragging', 'internal_toggle_maximize'], presses: [HELD, HELD] } },
    { name: 'band title, triple press', selector: '.title', clicks: 3, expect: { commands: ['start_dragging', 'internal_toggle_maximize'], presses: [HELD, HELD, ...PASSED_ON] } },
    { name: 'band title, secondary button', selector: '.title', button: 'right', expect: UNTOUCHED },
    { name: 'band button', selector: 'button.min', expect: { commands: ['minimize'], presses: PASSED_ON } },
    { name: 'marked element itself', selector: '#zone', expect: DRAGGED },
    { name: 'child of a marked element', selector: '#child', expect: UNTOUCHED },
    { name: 'marked "true"', selector: '#true-zone', expect: DRAGGED },
    { name: 'marked "false"', selector: '#false-zone', expect: UNTOUCHED },
    { name: 'marked button', selector: '#marked-button', expect: DRAGGED },
  ];
  for (const row of rows) {
    assert.deepEqual(await press(row.selector, row), row.expect, row.name);
  }
});

test('the app page\'s strip moves the window across its 52 pixels', async () => {
  await page.goto(`${app.origin}/index.html`);
  await page.evaluate(() => { window.presses = []; });
  for (const [y, expected] of [[10, ['start_dragging']], [45, ['start_dragging']], [60, []]]) {
    const result = await press('body', { at: [400, y] });
    assert.deepEqual(result.commands, expected, `y=${y}`);
  }
});
