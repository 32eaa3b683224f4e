// The drawn title bar on a page of the web origin: its tree, its sheet, its buttons and how it
// follows the window.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { commands, html, launchBrowser, serve, startMarker, testState, waitUntil, windowTab } from './harness.mjs';

const SHEET = [
  ':host{all:initial;position:fixed;top:0;left:0;right:0;height:32px;z-index:2147483647;display:block}',
  '.bar{height:32px;display:flex;align-items:stretch;box-sizing:border-box;background:var(--kestol-titlebar-bg,#F3F0E9);' +
    'box-shadow:inset 0 -1px 0 var(--kestol-titlebar-line,#E8E3D8);user-select:none;-webkit-user-select:none;cursor:default;' +
    'font:650 12px/1 "Pretendard Variable",Pretendard,"Segoe UI Variable Text","Segoe UI",system-ui,sans-serif}',
  '.title{flex:1;display:flex;align-items:center;padding-left:84px;color:var(--kestol-titlebar-label,#736E64)}',
  'button{all:unset;width:46px;display:grid;place-items:center;color:var(--kestol-titlebar-ink,#4A463E)}',
  'button:hover{background:rgba(27,26,23,.07)}',
  'button:active{background:rgba(27,26,23,.12)}',
  'button.close:hover{background:#C42B1C;color:#fff}',
  'button.close:active{background:#B3261A;color:#fff}',
  'svg{width:10px;height:10px;fill:none;stroke:currentColor;stroke-width:1;vector-effect:non-scaling-stroke}',
  '.inactive .title,.inactive button:not(:hover){opacity:.55}',
];

// As the page serialises them.
const ICON = {
  minimize: '<svg viewBox="0 0 10 10"><path d="M0 5.5h10"></path></svg>',
  maximize: '<svg viewBox="0 0 10 10"><rect x=".5" y=".5" width="9" height="9"></rect></svg>',
  restore:
    '<svg viewBox="0 0 10 10"><rect x=".5" y="2.5" width="7" height="7"></rect><path d="M2.5 2.5v-2h7v7h-2"></path></svg>',
  close: '<svg viewBox="0 0 10 10"><path d="M.5.5l9 9M9.5.5l-9 9"></path></svg>',
};

const PAGES = {
  '/dashboard': '<p>대시보드</p><input id="first"><input id="second">',
  // Page rules that would reach the band if it were not in its own tree.
  '/styled': `<style>
      html { font-size: 40px; }
      body { font: italic 30px/3 serif; color: red; letter-spacing: 4px; }
      div, button, svg { display: none; width: 300px; height: 90px; padding: 20px; background: red; color: lime; opacity: .2; }
      .bar, .title, button { background: blue; color: blue; font-size: 25px; }
    </style><div>page</div>`,
};

let browser;
let tab;
let web;
let marker;

before(async () => {
  browser = await launchBrowser();
  tab = await windowTab(browser);
  web = await serve((request, response) => {
    const body = PAGES[new URL(request.url, 'http://x').pathname];
    if (body) html(response, `<!doctype html><html><head></head><body>${body}</body></html>`);
    else html(response, 'not here', 404);
  });
  marker = startMarker({ appOrigin: 'http://app.invalid', webOrigin: web.origin, startAddress: `${web.origin}/dashboard` });
});

after(async () => {
  await browser?.close();
  await web?.close();
});

async function openPage(path = '/dashboard', { frameMode, maximized = false } = {}) {
  const options = { appOrigin: 'http://app.invalid', webOrigin: web.origin, startAddress: `${web.origin}/dashboard`, frameMode };
  const page = await tab.prepare({
    marker: frameMode ? startMarker(options) : marker,
    scripts: maximized ? [() => { window.__kestolTest.maximized = true; }] : [],
  });
  await page.goto(`${web.origin}${path}`);
  return page;
}

const band = (page) =>
  page.evaluate(() => {
    const host = document.querySelector('kestol-titlebar');
    const root = host.shadowRoot;
    const bar = root.querySelector('.bar');
    const title = bar.querySelector('.title');
    return {
      isLastChild: document.body.lastElementChild === host,
      hostAttributes: host.getAttributeNames(),
      registered: customElements.get('kestol-titlebar') !== undefined,
      mode: root.mode,
      children: [...root.childNodes].map((node) => node.nodeName),
      sheet: root.firstChild.textContent,
      ruleCount: root.firstChild.sheet.cssRules.length,
      bar: { className: bar.className, role: bar.getAttribute('role'), children: [...bar.children].map((n) => n.nodeName) },
      title: {
        className: title.className,
        dragRegion: title.getAttribute('data-kestol-drag-region'),
        text: title.textContent,
      },
      buttons: [...bar.querySelectorAll('button')].map((button) => ({
        className: button.className,
        tabIndex: button.tabIndex,
        ariaLabel: button.getAttribute('aria-label'),
        title: button.title,
        icon: button.innerHTML,
      })),
    };
  });

const maximizeButton = (page) =>
  page.evaluate(() => {
    const button = document.querySelector('kestol-titlebar').shadowRoot.querySelector('button.max');
    return { label: button.getAttribute('aria-label'), title: button.title, icon: button.innerHTML };
  });

const untilMaximizeShows = (page, label) =>
  waitUntil(page, (l) => document.querySelector('kestol-titlebar').shadowRoot.querySelector('.max').title === l, label);

// Computed style values inside the band, one per [selector, property] pair.
const bandStyle = (page, pairs) =>
  page.evaluate((pairs) => {
    const root = document.querySelector('kestol-titlebar').shadowRoot;
    return pairs.map(([selector, property]) => getComputedStyle(root.querySelector(selector))[property]);
  }, pairs);

const RESTORED = { label: '최대화', title: '최대화', icon: ICON.maximize };
const MAXIMIZED = { label: '이전 크기로', title: '이전 크기로', icon: ICON.restore };

test('the band is a shadow tree with the sheet, the title and three buttons', async () => {
  const page = await openPage();
  assert.deepEqual(await band(page), {
    isLastChild: true,
    hostAttributes: ['popover'],
    registered: false,
    mode: 'open',
    children: ['STYLE', 'DIV'],
    sheet: SHEET.join(''),
    ruleCount: SHEET.length,
    bar: { className: 'bar', role: 'presentation', children: ['DIV', 'BUTTON', 'BUTTON', 'BUTTON'] },
    title: { className: 'title', dragRegion: '', text: '케스톨' },
    buttons: [
      { className: 'min', tabIndex: -1, ariaLabel: '최소화', title: '최소화', icon: ICON.minimize },
      { className: 'max', tabIndex: -1, ariaLabel: '최대화', title: '최대화', icon: ICON.maximize },
      { className: 'close', tabIndex: -1, ariaLabel: '닫기', title: '닫기', icon: ICON.close },
    ],
  });
  assert.deepEqual(await commands(page), ['is_maximized']);
});

test('the band lies across the top, and page styles do not reach into it', async () => {
  const layout = (page) =>
    page.evaluate(() => {
      const root = document.querySelector('kestol-titlebar').shadowRoot;
      const box = (element) => {
        const r = element.getBoundingClientRect();
        return [r.left, r.top, r.width, r.height];
      };
      const style = (selector) => getComputedStyle(root.querySelector(selector));
      return {
        host: box(root.host),
        zIndex: getComputedStyle(root.host).zIndex,
        title: [box(root.querySelector('.title')), style('.title').paddingLeft, style('.title').color, style('.title').opacity],
        buttons: [...root.querySelectorAll('button')].map((b) => [box(b), getComputedStyle(b).color]),
        icon: [box(root.querySelector('svg')), style('svg').fill, style('svg').strokeWidth],
        font: [style('.bar').fontWeight, style('.bar').fontSize, style('.bar').fontStyle, style('.bar').lineHeight, style('.bar').letterSpacing],
        background: style('.bar').backgroundColor,
      };
    });
  const plain = await openPage('/dashboard');
  const expected = await layout(plain);
  const width = await plain.evaluate(() => innerWidth);
  assert.deepEqual(expected.host, [0, 0, width, 32]);
  assert.equal(expected.zIndex, '2147483647');
  assert.deepEqual(expected.title.slice(1), ['84px', 'rgb(115, 110, 100)', '1']);
  assert.deepEqual(
    expected.buttons.map(([box, color]) => [box[0], box[2], box[3], color]),
    [0, 1, 2].map((i) => [width - 46 * (3 - i), 46, 32, 'rgb(74, 70, 62)']),
  );
  assert.deepEqual(expected.icon[0].slice(2), [10, 10]);
  assert.deepEqual(expected.icon.slice(1), ['none', '1px']);
  assert.deepEqual(expected.font, ['650', '12px', 'normal', '12px', 'normal']);
  assert.equal(expected.background, 'rgb(243, 240, 233)');
  const styled = await openPage('/styled');
  assert.deepEqual(await layout(styled), expected);
});

test('the four custom properties on the root element recolour the band', async () => {
  const page = await openPage();
  const colours = () =>
    bandStyle(page, [['.bar', 'backgroundColor'], ['.bar', 'boxShadow'], ['.title', 'color'], ['button', 'color']]);
  assert.deepEqual(await colours(), [
    'rgb(243, 240, 233)',
    'rgb(232, 227, 216) 0px -1px 0px 0px inset',
    'rgb(115, 110, 100)',
    'rgb(74, 70, 62)',
  ]);
  await page.evaluate(() => {
    const root = document.documentElement.style;
    root.setProperty('--kestol-titlebar-bg', '#102030');
    root.setProperty('--kestol-titlebar-line', '#405060');
    root.setProperty('--kestol-titlebar-label', '#708090');
    root.setProperty('--kestol-titlebar-ink', '#A0B0C0');
  });
  assert.deepEqual(await colours(), [
    'rgb(16, 32, 48)',
    'rgb(64, 80, 96) 0px -1px 0px 0px inset',
    'rgb(112, 128, 144)',
    'rgb(160, 176, 192)',
  ]);
});

test('each button invokes its window command and nothing else', async () => {
  const page = await openPage();
  for (const [button, command] of [['min', 'minimize'], ['max', 'internal_toggle_maximize'], ['close', 'close']]) {
    await page.click(`button.${button}`);
    assert.equal((await commands(page)).at(-1), command);
  }
  const state = await testState(page);
  assert.deepEqual(state.calls.map((call) => call.command), ['is_maximized', 'minimize', 'internal_toggle_maximize', 'close']);
  assert.ok(state.calls.every((call) => call.args === 1));
  // The maximise button changes only when the window's size does.
  assert.deepEqual(await maximizeButton(page), RESTORED);
});

test('refused commands are dropped quietly and the button keeps what it shows', async () => {
  const page = await openPage('/dashboard', { maximized: true });
  await untilMaximizeShows(page, '이전 크기로');
  await page.evaluate(() => {
    window.__kestolTest.refused.push('plugin:window|close', 'plugin:window|is_maximized');
    window.__kestolTest.maximized = false;
    dispatchEvent(new Event('resize'));
  });
  await page.click('button.close');
  await waitUntil(page, () => window.__kestolTest.calls.filter((c) => c.command === 'is_maximized').length === 2);
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
  assert.deepEqual(await maximizeButton(page), MAXIMIZED);
  assert.deepEqual((await testState(page)).errors, []);
});

test('a burst of resizes asks once, 80 ms after its last event', async () => {
  const page = await openPage();
  const burstEnd = await page.evaluate(() => {
    window.__kestolTest.maximized = true;
    for (let i = 0; i < 5; i++) dispatchEvent(new Event('resize'));
    return performance.now();
  });
  await untilMaximizeShows(page, '이전 크기로');
  const asked = (await testState(page)).calls.filter((call) => call.command === 'is_maximized');
  assert.equal(asked.length, 2);
  assert.ok(asked[1].at - burstEnd >= 79, `asked ${asked[1].at - burstEnd} ms after the burst`);
  assert.deepEqual(await maximizeButton(page), MAXIMIZED);

  // A real change of the page's size, back to restored.
  await page.evaluate(() => { window.__kestolTest.maximized = false; });
  await page.setViewportSize({ width: 1000, height: 700 });
  await untilMaximizeShows(page, '최대화');
  assert.deepEqual(await maximizeButton(page), RESTORED);
});

test('the band fades while the window is inactive, except under the pointer', async () => {
  const page = await openPage();
  const opacities = () => bandStyle(page, ['.title', '.min', '.max', '.close'].map((selector) => [selector, 'opacity']));
  assert.deepEqual(await opacities(), ['1', '1', '1', '1']);
  await page.evaluate(() => dispatchEvent(new Event('blur')));
  await page.hover('button.max');
  assert.deepEqual(await opacities(), ['0.55', '0.55', '1', '0.55']);
  await page.evaluate(() => dispatchEvent(new Event('focus')));
  assert.deepEqual(await opacities(), ['1', '1', '1', '1']);
});

test('the band comes back as the same element when the page replaces the body', async () => {
  const page = await openPage('/dashboard', { maximized: true });
  await untilMaximizeShows(page, '이전 크기로');
  const host = await page.evaluateHandle(() => document.querySelector('kestol-titlebar'));
  await page.evaluate(() => dispatchEvent(new Event('blur')));
  for (const change of [
    () => document.body.replaceChildren(Object.assign(document.createElement('main'), { textContent: 'new' })),
    () => document.querySelector('kestol-titlebar').remove(),
    () => { document.body.innerHTML = '<p>again</p>'; },
    () => document.body.replaceWith(Object.assign(document.createElement('body'), { textContent: 'new body' })),
    () => document.body.querySelector('kestol-titlebar').remove(),
  ]) {
    await page.evaluate(change);
    await waitUntil(page, (band) => band.isConnected, host);
    assert.ok(await page.evaluate((band) => document.body.lastElementChild === band, host));
  }
  assert.ok(await page.evaluate((band) => band.shadowRoot.querySelector('.bar').classList.contains('inactive'), host));
  assert.deepEqual(await maximizeButton(page), MAXIMIZED);
  assert.deepEqual(await commands(page), ['is_maximized']);
});

test('the Tab key never reaches a band button', async () => {
  const page = await openPage();
  const focused = [];
  for (let i = 0; i < 6; i++) {
    await page.keyboard.press('Tab');
    focused.push(await page.evaluate(() => document.activeElement?.localName ?? null));
  }
  assert.ok(focused.includes('input'));
  assert.ok(!focused.includes('kestol-titlebar'), focused.join(' '));
});

test('in another frame mode the band is an empty strip that still drags', async () => {
  const page = await openPage('/dashboard', { frameMode: 'linux-native' });
  const tree = await page.evaluate(() => {
    const bar = document.querySelector('kestol-titlebar').shadowRoot.querySelector('.bar');
    return { mode: document.documentElement.dataset.kestolDesktop, children: bar.children.length, text: bar.textContent };
  });
  assert.deepEqual(tree, { mode: 'linux-native', children: 1, text: '' });
  const title = await page.locator('.title').boundingBox();
  await page.mouse.dblclick(title.x + title.width / 2, title.y + title.height / 2);
  await page.evaluate(() => dispatchEvent(new Event('resize')));
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 200)));
  assert.deepEqual(await commands(page), ['start_dragging', 'internal_toggle_maximize']);
});
