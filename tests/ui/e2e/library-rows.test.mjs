// The library list's rows in a real browser: rows kept by key across a
// filter and back, only the rows near the visible part of the list in the
// page and a few rows reused as it scrolls, rows of other heights, the
// focused row and Tab, a failing row left out, and the one selection mark.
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
// panel 300 px high, as { list, panel, rowList, items, warnings, frame, seen,
// scrollTo }.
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
      const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      const panel = list.parentElement;
      // The rows in the page: whether they are entries in a row, each below
      // the one before with the same gap, and whether they cover the view.
      const seen = () => {
        const rows = [...list.querySelectorAll('.history-row')];
        const box = panel.getBoundingClientRect();
        const whole = list.getBoundingClientRect();
        const at = rows.map((r) => r.getBoundingClientRect());
        const number = (r) => Number(r.dataset.key.slice(1));
        return {
          keys: rows.map((r) => r.dataset.key),
          inOrder: rows.every((r, i) => i === 0 || (number(r) === number(rows[i - 1]) + 1 && Math.abs(at[i].top - at[i - 1].bottom - 6) < 0.5)),
          covered: rows.length > 0 && at[0].top <= Math.max(box.top, whole.top) + 0.5 && at.at(-1).bottom >= Math.min(box.bottom, whole.bottom) - 0.5,
        };
      };
      // Scrolls the panel to `top` and waits for the rows of the new view.
      const scrollTo = async (top, until = () => true) => {
        panel.scrollTop = top;
        await frame();
        for (let i = 0; i < 50 && !until(); i += 1) await frame();
      };
      return { list, panel, rowList, items, warnings, frame, seen, scrollTo };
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

test('only the rows in view are in the page, in order; the list is as high as all of them', async () => {
  const got = await page.evaluate(async () => {
    const { list, panel, rowList, items, frame, seen, scrollTo } = window.makeList(200);
    rowList.draw(list, items, '');
    await frame();
    const first = seen();
    const pitch = list.querySelector('.history-row').offsetHeight + 6;
    await scrollTo(panel.scrollHeight, () => seen().keys.includes('k199'));
    const last = seen();
    await scrollTo(100 * pitch, () => seen().keys.includes('k100'));
    return { first, last, middle: seen(), height: list.offsetHeight === 200 * pitch - 6 };
  });
  for (const [name, view, has, hasNot] of [['first', got.first, 'k0', 'k199'], ['last', got.last, 'k199', 'k0'], ['middle', got.middle, 'k100', 'k0']]) {
    assert.deepEqual([view.inOrder, view.covered, view.keys.includes(has), view.keys.includes(hasNot)], [true, true, true, false], name);
    assert.ok(view.keys.length < 40, `${name}: ${view.keys.length} rows`);
  }
  assert.equal(got.height, true);
});

test('scrolling through a long list and filtering it reuse a few rows', async () => {
  const got = await page.evaluate(async () => {
    const { list, panel, rowList, items, frame, seen, scrollTo } = window.makeList(500);
    const nodes = new Set();
    const note = () => list.querySelectorAll('.history-row').forEach((r) => nodes.add(r));
    rowList.draw(list, items, '');
    await frame();
    note();
    const views = [];
    for (let top = 0; top < panel.scrollHeight; top += 170) {
      await scrollTo(top);
      note();
      views.push(seen());
    }
    const scrolled = nodes.size;
    rowList.draw(list, items.filter((item, i) => i % 7 === 0), 'x');
    note();
    rowList.draw(list, items, '');
    note();
    return { scrolled, filtered: nodes.size, views: views.filter((v) => !v.inOrder || !v.covered).length, end: seen().keys.includes('k499') };
  });
  assert.deepEqual({ views: got.views, end: got.end }, { views: 0, end: true });
  assert.ok(got.scrolled < 40, `${got.scrolled} row nodes`);
  assert.ok(got.filtered < 60, `${got.filtered} row nodes`);
});

test('the rows follow a view that changes without a scroll: a list drawn anew while hidden, then shown; a block above the list that goes', async () => {
  const got = await page.evaluate(async () => {
    const hidden = window.makeList(300);
    hidden.panel.style.height = '1500px';
    // Every row of the last draw has been measured before, in one of these.
    hidden.rowList.draw(hidden.list, hidden.items, '');
    await hidden.frame();
    hidden.rowList.draw(hidden.list, hidden.items.slice(20), '');
    await hidden.frame();
    hidden.panel.hidden = true;
    hidden.rowList.draw(hidden.list, hidden.items, '');
    await hidden.frame();
    hidden.panel.hidden = false;
    await hidden.frame();
    const shown = hidden.seen();

    const moved = window.makeList(300);
    const above = Object.assign(document.createElement('div'), { style: 'height:1500px;flex:none' });
    moved.panel.style.cssText += ';display:flex;flex-direction:column';
    moved.panel.prepend(above);
    moved.rowList.draw(moved.list, moved.items, '');
    await moved.scrollTo(1600);
    // The rows drawn for that view are measured in the frame after.
    await moved.frame();
    above.hidden = true;
    await moved.frame();
    return { shown, moved: moved.seen() };
  });
  for (const [name, view] of Object.entries(got)) assert.deepEqual([view.inOrder, view.covered], [true, true], name);
});

test('a row taller than counted moves the rows after it, and the view stays on the row it showed', async () => {
  const got = await page.evaluate(async () => {
    const { list, panel, rowList, items, frame, seen } = window.makeList(300);
    items[101] = { ...items[101], title: 'A title long enough to wrap over several lines '.repeat(30) };
    rowList.draw(list, items, '');
    panel.scrollTop = 9000;
    // The rows of the new view are drawn before the frame measures them.
    const before = await new Promise((resolve) => requestAnimationFrame(() => {
      const box = panel.getBoundingClientRect();
      const row = [...list.querySelectorAll('.history-row')].find((r) => r.getBoundingClientRect().bottom > box.top);
      resolve({ key: row.dataset.key, offset: row.getBoundingClientRect().top - box.top });
    }));
    await frame();
    await frame();
    const row = list.querySelector(`[data-key="${before.key}"]`);
    const offset = row.getBoundingClientRect().top - panel.getBoundingClientRect().top;
    const tall = list.querySelector('[data-key="k101"]');
    return { moved: Math.abs(offset - before.offset), view: seen(), tall: tall && tall.offsetHeight > 3 * list.querySelector('[data-key="k100"]').offsetHeight };
  });
  assert.ok(got.moved < 1, `the row at the top moved by ${got.moved} px`);
  assert.deepEqual([got.view.inOrder, got.view.covered, got.tall], [true, true, true]);
});

test('the focused row stays in the page wherever the list is scrolled, and Tab goes on to the next entry', async () => {
  await page.evaluate(async () => {
    const t = window.makeList(300);
    window.t = t;
    t.rowList.draw(t.list, t.items, '');
    await t.frame();
    t.rowList.select('k2', (node, on) => node.classList.toggle('selected', on));
    t.list.querySelector('[data-key="k3"]').focus();
    await t.scrollTo(t.panel.scrollHeight, () => t.seen().keys.includes('k299'));
  });
  const away = await page.evaluate(() => ({
    focused: document.activeElement.dataset.key,
    keys: [...window.t.list.querySelectorAll('.history-row')].map((r) => r.dataset.key).filter((k) => Number(k.slice(1)) < 250),
  }));
  assert.deepEqual(away, { focused: 'k3', keys: ['k3'] });
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Shift+Tab');
  const back = await page.evaluate(async () => {
    const { list, panel, frame, scrollTo } = window.t;
    await frame();
    const focused = document.activeElement;
    const box = panel.getBoundingClientRect();
    const at = focused.getBoundingClientRect();
    const shown = at.top >= box.top && at.bottom <= box.bottom;
    await scrollTo(0, () => list.querySelector('[data-key="k2"]'));
    return { focused: focused.dataset.key, shown, selected: list.querySelector('[data-key="k2"]').classList.contains('selected') };
  });
  assert.deepEqual(back, { focused: 'k4', shown: true, selected: true });
});

test('an entry asked for is drawn at once with the selection mark, and kept as it is brought into view', async () => {
  const got = await page.evaluate(async () => {
    const { list, rowList, items, frame, seen } = window.makeList(300);
    const marks = [];
    rowList.draw(list, items, '');
    rowList.select('k260', (node, on) => marks.push([node.dataset.key, on]));
    const before = [...marks];
    const node = rowList.node('k260');
    node.scrollIntoView({ block: 'nearest' });
    await frame();
    await frame();
    return { before, made: [node.textContent, node === list.querySelector('[data-key="k260"]'), marks], view: seen() };
  });
  assert.deepEqual(got.before, []);
  assert.deepEqual(got.made, ['Title 260', true, [['k260', true]]]);
  assert.deepEqual([got.view.inOrder, got.view.covered, got.view.keys.includes('k260')], [true, true, true]);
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
