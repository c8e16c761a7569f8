// The main window's block-list updater in a real browser: which children it
// keeps, replaces, drops and adds.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useStaticPages, openBlankPage } from '../support/static-pages.mjs';

let page;
useStaticPages({ fixtures: true }, async (started) => {
  page = await openBlankPage(started);
  await page.evaluate(async () => { window.bridge = await import('/main/overlay-bridge.js'); });
});

// Runs the updater on `before` then `after` (lists of block names, or HTML
// when a name starts with "<"); answers the children's names after the
// second run and, for each, whether it is the element the first run made.
async function update(before, after, { strayText = false } = {}) {
  return page.evaluate(([first, second, stray, a, b]) => {
    const html = (n) => (n.startsWith('<') || n === '' || n === 'text only' ? n : `${a}${n}${b}${n}</p>`);
    const root = document.getElementById('root');
    root.innerHTML = '';
    window.bridge.updateBlockList(root, first.map(html));
    const made = [...root.children];
    if (stray) root.append('loose text', document.createComment('c'));
    window.bridge.updateBlockList(root, second.map(html));
    return { nodes: root.childNodes.length, children: [...root.children].map((el) => [el.dataset.n ?? el.outerHTML, made.includes(el)]) };
  }, [before, after, strayText, '<p data-n="', '">']);
}

const cases = [
  ['an unchanged list keeps every element', ['a', 'b', 'c'], ['a', 'b', 'c'], [['a', true], ['b', true], ['c', true]]],
  ['a list that lost its head keeps the rest and adds the new tail', ['a', 'b', 'c', 'd'], ['b', 'c', 'd', 'e'],
    [['b', true], ['c', true], ['d', true], ['e', false]]],
  ['a list that lost two at its head', ['a', 'b', 'c', 'd'], ['c', 'd'], [['c', true], ['d', true]]],
  ['a changed block is rebuilt alone', ['a', 'b', 'c'], ['a', 'x', 'c'], [['a', true], ['x', false], ['c', true]]],
  ['surplus children go from the end', ['a', 'b', 'c'], ['a'], [['a', true]]],
  ['a block without an element becomes an empty div', ['a'], ['a', 'text only'], [['a', true], ['<div></div>', false]]],
];
for (const [name, first, second, want] of cases) {
  test(name, async () => assert.deepEqual((await update(first, second)).children, want));
}

test('loose text and comments are removed', async () => {
  const out = await update(['a', 'b'], ['a', 'b'], { strayText: true });
  assert.equal(out.nodes, 2);
  assert.deepEqual(out.children, [['a', true], ['b', true]]);
});
