// The library list's rows kept across draws, in a real browser: a row drawn
// elsewhere meanwhile (with other search marks) is drawn again when it comes
// back into view, and a draw of the same entries changes nothing in the
// page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useStaticPages, openBlankPage } from '../support/static-pages.mjs';

let page;
useStaticPages({ fixtures: true }, async (started) => {
  page = await openBlankPage(started);
  await page.addStyleTag({ url: '/styles/main.css' });
  await page.evaluate(async () => {
    const { createRowList } = await import('/main/library/rows.js');
    // window.makeList(count): a list of `count` items in a panel 300 px high
    // whose rows in view have been drawn and measured, as { list, rowList,
    // items, frame, text }.
    window.makeList = async (count) => {
      document.body.innerHTML = '<section class="history-list-panel" style="height:300px;overflow-y:auto"><div id="list" class="history-list"></div></section>';
      const list = document.getElementById('list');
      const items = Array.from({ length: count }, (_, i) => ({ key: `k${i}`, type: 'session', title: `Title ${i}` }));
      const rowList = createRowList({ content: (item, search) => `<span>${item.title}${search ? ` [${search}]` : ''}</span>` });
      const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      rowList.draw(list, items, '');
      await frame();
      const text = (key) => list.querySelector(`[data-key="${key}"]`)?.textContent;
      return { list, rowList, items, frame, text };
    };
  });
});

test('a row shown alone with search marks is drawn without them back among the others', async () => {
  const got = await page.evaluate(async () => {
    const { list, rowList, items, frame, text } = await window.makeList(120);
    rowList.draw(list, [items[70]], 'x');
    const filtered = text('k70');
    rowList.draw(list, items, '');
    rowList.node('k70').scrollIntoView();
    await frame();
    const keys = [...list.querySelectorAll('.history-row')].map((r) => Number(r.dataset.key.slice(1)));
    return { filtered, back: text('k70'), inOrder: keys.includes(70) && keys.every((at, i) => i === 0 || at === keys[i - 1] + 1) };
  });
  assert.deepEqual(got, { filtered: 'Title 70 [x]', back: 'Title 70', inOrder: true });
});

test('a draw of the same entries, and one back from a filter, leave the rows in place', async () => {
  const got = await page.evaluate(async () => {
    const { list, rowList, items, frame } = await window.makeList(300);
    const before = [...list.querySelectorAll('.history-row')];
    const changes = [];
    const watch = new MutationObserver((records) => changes.push(...records.map((r) => r.target.className)));
    watch.observe(list, { childList: true, subtree: true, attributes: true });
    rowList.draw(list, [...items], '');
    await frame();
    const same = changes.length;
    rowList.draw(list, items.slice(200, 201), '');
    rowList.draw(list, items, '');
    await frame();
    watch.disconnect();
    const after = [...list.querySelectorAll('.history-row')];
    return { same, kept: after.length === before.length && after.every((row, i) => row === before[i]) };
  });
  assert.deepEqual(got, { same: 0, kept: true });
});
