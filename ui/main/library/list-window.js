// Where the Recordings list's rows sit and which of them are drawn: the
// rows' tops from their heights, the rows that reach into the visible part
// of the list (with a margin either side), and how far the view moves to
// keep the row at its top in place when heights change. Pure functions;
// places are in pixels from the top of the list.

// The top of each of `count` rows and, last, the end of the last row with
// its gap (count + 1 values). A row of height 0 (one left out) takes no room
// and no gap.
export function rowTops(count, heightAt, gap) {
  const tops = new Float64Array(count + 1);
  let y = 0;
  for (let i = 0; i < count; i += 1) {
    tops[i] = y;
    const height = heightAt(i);
    if (height > 0) y += height + gap;
  }
  tops[count] = y;
  return tops;
}

// The list's height: its rows and the gaps between them.
export const listHeight = (tops, gap) => Math.max(0, tops[tops.length - 1] - gap);

// The first row that ends (its gap included) below `y`; the row count when
// none does.
function firstEndingBelow(tops, y) {
  let low = 0;
  let high = tops.length - 1;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (tops[mid + 1] > y) high = mid;
    else low = mid + 1;
  }
  return low;
}

// The rows [first, end) that reach into `view` ({ top, height }: the part
// of the list the panel shows; top is negative while the list starts below
// the panel's top) widened by `margin` either side.
export function rowsInView(tops, { top, height }, margin) {
  const count = tops.length - 1;
  const first = firstEndingBelow(tops, top - margin);
  const bottom = top + height + margin;
  let low = first;
  let high = count;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (tops[mid] >= bottom) high = mid;
    else low = mid + 1;
  }
  return { first, end: low };
}

// How far the view's top (`top`) has to move when the same rows' tops change
// from `before` to `after` (their heights measured), so that the row shown
// at the top of the view stays where it is on the screen: the first row
// that, at its place before and with its height after, ends below the top.
// Nothing while the list's start is in view.
export function anchorShift(before, after, top) {
  if (top <= 0) return 0;
  const count = before.length - 1;
  const ends = (i) => before[i] + after[i + 1] - after[i] > top;
  let at = firstEndingBelow(before, top);
  while (at < count && !ends(at)) at += 1;
  while (at > 0 && ends(at - 1)) at -= 1;
  return after[at] - before[at];
}
