// The library list's rows in a real browser: rows kept by key across a
// filter and back, contents drawn only near the visible part of the list,
// a failing row left out, and the one selection mark.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useStaticPages, openBlankPage } from '../support/static-pages.mjs';

let page;
useStaticPages({ fixtures: true }, async (started) => {
  page = await openBlankPage(started);
  await page.evaluate(async () => {
    const link = Object.assign(document.createElement('link'), { rel: 'stylesheet', href: '/styles/main.css' });
    await new Promise((resolve) => { link.onload = resolve; document.head.append(link); });
    window.rows = await import('/main/library/rows.js');
  });
  await setUp();
});

// window.makeList(count): a fresh list of `count` items in a scrolling
// panel 300 px high, as { list, rowList, items, warnings, drawn, frame }.
async function setUp() {
  await page.evaluate(() => {
    window.makeList = (count) => {
      document.body.innerHTML = '<section class="history-list-panel" style="height:300px;overflow-y:auto"><div id="list" class="history-list"></div></section>';
      const list = document.getElementById('list');
      const warnings = [];
      const items = Array.from({ length: count }, (_, i) => ({ key: `k${i}`, type: i % 2 ? 'call' : 'session', title: `Title ${i}` }));
      const rowList = window.rows.createRowList({
        content: (item, search) => {
          if (item.title === 'broken') throw new Error('no title');
          return `<span class="t">${item.title}${search ? ` [${search}]` : ''}</span>`;
        },
        log: { warn: (...args) => warnings.push(args.slice(0, 2).join(' ')) },
      });
      const drawn = () => [...list.querySelectorAll('.history-row')].filter((r) => r.childElementCount > 0).map((r) => r.dataset.key);
      const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      return { list, rowList, items, warnings, drawn, frame };
    };
  });
}

test('going back from a filter to every entry keeps the rows it made, in order', async () => {
  const got = await page.evaluate(async () => {
    const { list, rowList, items } = window.makeList(120);
    rowList.draw(list, items, '');
    const made = [...list.querySelectorAll('.history-row')];
    rowList.draw(list, [items[70]], '');
    const filtered = [...list.querySelectorAll('.history-row')].map((r) => r.dataset.key);
    rowList.draw(list, items, '');
    const again = [...list.querySelectorAll('.history-row')];
    return { filtered, same: again.length === made.length && again.every((r, i) => r === made[i]), kinds: again.slice(0, 2).map((r) => r.dataset.kind) };
  });
  assert.deepEqual(got, { filtered: ['k70'], same: true, kinds: ['session', 'call'] });
});

test('an entry listed twice gets one row, drawn again from the same list and after a filter', async () => {
  const got = await page.evaluate(() => {
    const { list, rowList, items } = window.makeList(3);
    const keys = () => [...list.querySelectorAll('.history-row')].map((r) => r.dataset.key);
    const twice = [items[0], items[1], items[0], items[2]];
    rowList.draw(list, twice, '');
    const first = keys();
    rowList.draw(list, [items[1]], '');
    rowList.draw(list, twice, '');
    return [first, keys()];
  });
  assert.deepEqual(got, [['k0', 'k1', 'k2'], ['k0', 'k1', 'k2']]);
});

test('only the first rows are drawn at once; the others as they come into view', async () => {
  const got = await page.evaluate(async () => {
    const { list, rowList, items, drawn, frame } = window.makeList(200);
    rowList.draw(list, items, '');
    const first = drawn();
    const panel = list.parentElement;
    panel.scrollTop = panel.scrollHeight;
    for (let i = 0; i < 50 && !drawn().includes('k199'); i += 1) await frame();
    return { first: [first.length, first[0], first.at(-1)], last: drawn().includes('k199'), rows: list.querySelectorAll('.history-row').length };
  });
  assert.deepEqual(got, { first: [50, 'k0', 'k49'], last: true, rows: 200 });
});

test('the rows a first draw leaves out are made later, in order; an entry asked for is made at once and keeps the selection mark', async () => {
  const got = await page.evaluate(async () => {
    const keys = (list) => [...list.querySelectorAll('.history-row')].map((r) => r.dataset.key);
    const idle = window.makeList(300);
    idle.rowList.draw(idle.list, idle.items, '');
    const first = keys(idle.list).length;
    for (let i = 0; i < 200 && keys(idle.list).length < 300; i += 1) await idle.frame();
    const asked = window.makeList(300);
    const marks = [];
    asked.rowList.draw(asked.list, asked.items, '');
    asked.rowList.select('k260', (node, on) => marks.push([node.dataset.key, on]));
    const before = [...marks];
    const node = asked.rowList.node('k260');
    return { first, later: keys(idle.list), before, made: [keys(asked.list).length, node?.textContent, marks] };
  });
  assert.equal(got.first, 50);
  assert.deepEqual(got.later, Array.from({ length: 300 }, (_, i) => `k${i}`));
  assert.deepEqual(got.before, []);
  assert.deepEqual(got.made, [300, 'Title 260', [['k260', true]]]);
});

test('a changed entry is drawn again in its own row; a row that cannot be drawn is left out and logged', async () => {
  const got = await page.evaluate(async () => {
    const { list, rowList, items, warnings } = window.makeList(3);
    rowList.draw(list, items, '');
    const row = list.querySelector('[data-key="k1"]');
    const next = [items[0], { ...items[1], title: 'broken' }, { ...items[2], title: 'Renamed' }];
    rowList.draw(list, next, 'x');
    const shown = [...list.querySelectorAll('.history-row')].map((r) => [r.dataset.key, r.hidden, r.textContent]);
    return { shown, kept: list.querySelector('[data-key="k1"]') === row, warnings };
  });
  assert.deepEqual(got, {
    shown: [['k0', false, 'Title 0 [x]'], ['k1', true, 'Title 1'], ['k2', false, 'Renamed [x]']],
    kept: true,
    warnings: ['[Library] row skipped: k1'],
  });
});

test('one row carries the selection; a forgotten row loses it', async () => {
  const got = await page.evaluate(async () => {
    const { list, rowList, items } = window.makeList(4);
    const marks = [];
    const mark = (node, on) => marks.push([node.dataset.key, on]);
    rowList.draw(list, items, '');
    rowList.select('k1', mark);
    rowList.select('k1', mark);
    rowList.select('k3', mark);
    rowList.select('nope', mark);
    rowList.select('k2', mark);
    rowList.keep(new Set(['k0']));
    rowList.select(null, mark);
    return marks;
  });
  assert.deepEqual(got, [['k1', true], ['k1', false], ['k3', true], ['k3', false], ['k2', true]]);
});
