import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { rowTops, listHeight, rowsInView, anchorShift } from '../../../ui/main/library/list-window.js';

// Ten rows 40 px high with gaps of 10: d's title wraps (90 px) and g was
// left out (0), so the tops are a 0, b 50, c 100, d 150, e 250, f 300,
// g 350, h 350, i 400, j 450 and the list ends at 490.
const KEYS = [...'abcdefghij'];
const HEIGHTS = { d: 90, g: 0 };
const GAP = 10;
const heightOf = (key) => HEIGHTS[key] ?? 40;
const TOPS = rowTops(KEYS.length, (i) => heightOf(KEYS[i]), GAP);

test('the rows\' tops leave a wrapped row its height and a left-out row no room', () => {
  assert.deepEqual([...TOPS], [0, 50, 100, 150, 250, 300, 350, 350, 400, 450, 500]);
  assert.equal(listHeight(TOPS, GAP), 490);
  assert.equal(listHeight(rowTops(0, () => 40, GAP), GAP), 0);
  assert.equal(listHeight(rowTops(2, () => 0, GAP), GAP), 0);
});

describe('the rows drawn for a scroll position (view 100 px high, 20 px drawn ahead)', () => {
  const cases = [
    ['the list starting below the panel\'s top', -50, 'ab'],
    ['the list\'s start at the top', 0, 'abc'],
    ['a row ending just inside the margin', 119, 'bcd'],
    ['the wrapped row, with the rows either side', 160, 'cde'],
    ['the left-out row among its neighbours', 300, 'efghi'],
    ['the list\'s end', 390, 'hij'],
    ['a view past the end', 480, 'j'],
    ['a view far past the end', 1000, ''],
  ];
  for (const [name, top, keys] of cases) {
    test(name, () => {
      const { first, end } = rowsInView(TOPS, { top, height: 100 }, 20);
      assert.equal(KEYS.slice(first, end).join(''), keys);
    });
  }

  test('an empty list draws nothing', () => {
    assert.deepEqual(rowsInView(rowTops(0, () => 40, GAP), { top: 0, height: 100 }, 20), { first: 0, end: 0 });
  });
});

describe('the view\'s move when d is measured taller than the 40 px it was counted', () => {
  const before = rowTops(KEYS.length, (i) => (KEYS[i] === 'd' ? 40 : heightOf(KEYS[i])), GAP);
  const cases = [
    ['the list\'s start in view', 0, 0],
    ['a row above d at the top', 60, 0],
    ['d itself at the top', 160, 0],
    ['d at the top by its new height, below it by the old', 205, 0],
    ['a row below d at the top', 260, 50],
    ['the view past the list\'s end', 2000, 50],
  ];
  for (const [name, top, shift] of cases) test(name, () => assert.equal(anchorShift(before, TOPS, top), shift));
});

describe('the view\'s move when rows counted 90 px high are measured at 40', () => {
  const before = rowTops(KEYS.length, () => 90, GAP);
  const after = rowTops(KEYS.length, () => 40, GAP);
  const cases = [
    ['the list\'s start in view', 0, 0],
    ['a at the top by its new height too', 30, 0],
    ['c\'s place before, but c ends above the top at its new height: d stays', 250, -150],
    ['the view past the list\'s end', 2000, -500],
  ];
  for (const [name, top, shift] of cases) test(name, () => assert.equal(anchorShift(before, after, top), shift));
});
