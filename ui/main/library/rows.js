// The library list's rows: one element per entry, kept by its key across
// redraws and filters, so that a longer list again (a filter cleared) moves
// the rows it had instead of making them anew. The rows sit in blocks of a
// fixed count; a block out of sight is neither styled nor laid out, and the
// content of its rows is drawn when it comes near the visible part of the
// list. The first block is drawn at once, so a list that fits the screen is
// complete as soon as it is drawn.
export const BLOCK_ROWS = 50;
// How far outside the list's visible part a block is drawn ahead.
const AHEAD = '800px 0px';

// `content(item, search)` is a row's inner markup, its texts escaped;
// a row whose content throws is left out (hidden) and logged.
export function createRowList({ content, log = console }) {
  const rows = new Map();
  const blocks = [];
  const inView = new Set();
  let list = null;
  let observer = null;

  function fill(row) {
    let html;
    try {
      html = content(row.item, row.search);
    } catch (error) {
      log.warn('[Library] row skipped:', row.item.key, error);
      row.node.hidden = true;
      row.drawn = null;
      row.stale = false;
      return;
    }
    row.node.hidden = false;
    if (html !== row.drawn) {
      row.node.innerHTML = html;
      row.drawn = html;
    }
    row.stale = false;
  }

  const fillBlock = (block) => block.rows.forEach((row) => row.stale && fill(row));

  function seen(entries) {
    for (const entry of entries) {
      const block = blocks.find((b) => b.node === entry.target);
      if (!block) continue;
      if (!entry.isIntersecting) {
        inView.delete(block);
        continue;
      }
      inView.add(block);
      fillBlock(block);
    }
  }

  // The observer watches the list's scrolling panel when it has one.
  function attach(target) {
    if (list === target) return;
    observer?.disconnect();
    inView.clear();
    blocks.length = 0;
    list = target;
    const View = target.ownerDocument.defaultView?.IntersectionObserver;
    observer = View ? new View(seen, { root: target.closest('.history-list-panel'), rootMargin: AHEAD }) : null;
  }

  function blockAt(i) {
    if (!blocks[i]) {
      const node = list.ownerDocument.createElement('div');
      node.className = 'history-rows';
      blocks[i] = { node, rows: [] };
      observer?.observe(node);
    }
    return blocks[i];
  }

  // An empty row, copied for every new one.
  let model = null;
  function blank() {
    if (model?.ownerDocument !== list.ownerDocument) {
      model = list.ownerDocument.createElement('div');
      model.className = 'history-row';
      model.setAttribute('role', 'button');
      model.setAttribute('tabindex', '0');
      model.setAttribute('aria-pressed', 'false');
    }
    return model;
  }

  function rowFor(item, search) {
    let row = rows.get(item.key);
    if (!row) {
      const node = blank().cloneNode(false);
      node.setAttribute('data-key', item.key);
      row = { key: item.key, node, item, search, kind: null, drawn: null, stale: true };
      rows.set(item.key, row);
    } else if (row.item !== item || row.search !== search) {
      row.item = item;
      row.search = search;
      row.stale = true;
    }
    if (row.kind !== item.type) {
      row.kind = item.type;
      row.node.setAttribute('data-kind', item.type);
    }
    return row;
  }

  const same = (nodes, now) => now.length === nodes.length && nodes.every((node, i) => now[i] === node);

  // Puts the rows of `shown` into `target` in order, drawing the first block
  // and those in view.
  function draw(target, shown, search) {
    attach(target);
    const order = [];
    const keys = new Set();
    for (const item of shown) {
      if (keys.has(item.key)) continue;
      keys.add(item.key);
      order.push(rowFor(item, search));
    }
    const used = [];
    for (let at = 0; at < order.length; at += BLOCK_ROWS) {
      const block = blockAt(used.length);
      block.rows = order.slice(at, at + BLOCK_ROWS);
      const nodes = block.rows.map((row) => row.node);
      if (!same(nodes, block.node.childNodes)) block.node.replaceChildren(...nodes);
      used.push(block);
    }
    for (const block of blocks.slice(used.length)) block.rows = [];
    const nodes = used.map((block) => block.node);
    if (!same(nodes, target.childNodes)) target.replaceChildren(...nodes);
    used.forEach((block, i) => {
      if (!observer || i === 0 || inView.has(block)) fillBlock(block);
    });
  }

  // Forgets the rows of entries no longer in the library (`keys` those
  // that are), or every row.
  function keep(keys = null) {
    for (const [key, row] of rows) {
      if (keys?.has(key)) continue;
      if (marked === row.node) marked = null;
      rows.delete(key);
    }
  }

  // Marks the row of `key` (or none) with `mark(node, on)`, unmarking the
  // one marked before.
  let marked = null;
  function select(key, mark) {
    const node = key === null ? null : rows.get(key)?.node ?? null;
    if (marked === node) return;
    if (marked) mark(marked, false);
    if (node) mark(node, true);
    marked = node;
  }

  return { draw, keep, select, node: (key) => rows.get(key)?.node ?? null };
}
