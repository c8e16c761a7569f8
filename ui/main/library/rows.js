// The library list's rows: one element per entry, kept by its key across
// redraws and filters, so that a longer list again (a filter cleared) moves
// the rows it had instead of making them anew. The rows sit in blocks of a
// fixed count. A draw makes the rows of the first block, of the blocks in
// view and of as many blocks as the list has held; a block that holds the
// same rows already keeps them as they are. The blocks after them stay
// empty, at the height of their rows, and get their rows in idle time or
// at once when they come near the visible part of the
// list (with every block before them, so the rows in the page always run
// from the first entry on). A block out of sight is neither styled nor
// laid out, and the content of its rows is drawn when it comes near the
// visible part of the list.
export const BLOCK_ROWS = 50;
// How far outside the list's visible part a block is drawn ahead.
const AHEAD = '800px 0px';
// The longest an idle slice spends making rows, in milliseconds.
const SLICE_MS = 8;

// `content(item, search)` is a row's inner markup, its texts escaped;
// a row whose content throws is left out (hidden) and logged.
export function createRowList({ content, log = console }) {
  const rows = new Map();
  const blocks = [];
  const inView = new Set();
  let list = null;
  let observer = null;
  // The blocks of the last draw, how many of them have their rows, and the
  // most blocks with rows the list has held.
  let used = [];
  let made = 0;
  let held = 0;
  let idle = null;
  // The selected key with its marker, and the node that carries the mark.
  let chosen = null;
  let marked = null;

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

  const fillBlock = (block) => block.rows?.forEach((row) => row.stale && fill(row));

  function seen(entries) {
    for (const entry of entries) {
      const block = blocks.find((b) => b.node === entry.target);
      if (!block) continue;
      if (!entry.isIntersecting) {
        inView.delete(block);
        continue;
      }
      inView.add(block);
      const at = used.indexOf(block);
      if (at < 0) continue;
      makeUpTo(at + 1);
      fillBlock(block);
    }
  }

  // The observer watches the list's scrolling panel when it has one.
  function attach(target) {
    if (list === target) return;
    observer?.disconnect();
    inView.clear();
    blocks.length = 0;
    used = [];
    made = 0;
    held = 0;
    list = target;
    const View = target.ownerDocument.defaultView?.IntersectionObserver;
    observer = View ? new View(seen, { root: target.closest('.history-list-panel'), rootMargin: AHEAD }) : null;
  }

  function blockAt(i) {
    if (!blocks[i]) {
      const node = list.ownerDocument.createElement('div');
      node.className = 'history-rows';
      blocks[i] = { node, items: [], search: '', rows: null, count: BLOCK_ROWS };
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
      if (chosen?.key === item.key) mark(node, chosen.marker);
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

  // True when a block still holds the rows of its entries, each row kept by
  // the list and last given this entry and search.
  const intact = (block) => block.rows !== null && block.rows.length === block.items.length
    && block.items.every((item, i) => {
      const row = block.rows[i];
      return rows.get(item.key) === row && row.item === item && row.search === block.search;
    });

  // ... and still has each of their nodes in place.
  const whole = (block) => intact(block) && block.node.childNodes.length === block.rows.length
    && block.rows.every((row, i) => block.node.childNodes[i] === row.node);

  // Puts a block's rows into it; a block that had the same rows keeps them.
  function make(block) {
    if (!intact(block)) block.rows = block.items.map((item) => rowFor(item, block.search));
    const nodes = block.rows.map((row) => row.node);
    if (!same(nodes, block.node.childNodes)) block.node.replaceChildren(...nodes);
  }

  // Empties a block until it is made again; it keeps the height of its rows.
  function park(block) {
    block.rows = null;
    if (block.node.firstChild) block.node.replaceChildren();
  }

  function makeUpTo(count) {
    for (; made < Math.min(count, used.length); made += 1) make(used[made]);
    held = Math.max(held, made);
  }

  // Makes the remaining blocks a few at a time while the page is idle.
  function later() {
    if (idle || made >= used.length) return;
    const view = list.ownerDocument.defaultView;
    const run = (deadline) => {
      idle = null;
      const start = performance.now();
      const left = () => performance.now() - start < SLICE_MS && !(deadline?.timeRemaining?.() < 1);
      do makeUpTo(made + 1);
      while (made < used.length && left());
      later();
    };
    if (view?.requestIdleCallback) idle = view.requestIdleCallback(run, { timeout: 1000 });
    else if (view) idle = view.setTimeout(run, 16);
  }

  // The entries of `shown` with each key once, worked out once for each
  // list drawn (a list is not changed once drawn).
  const orders = new WeakMap();
  function orderOf(shown) {
    let order = orders.get(shown);
    if (order) return order;
    order = [];
    const keys = new Set();
    for (const item of shown) {
      if (keys.has(item.key)) continue;
      keys.add(item.key);
      order.push(item);
    }
    orders.set(shown, order.length === shown.length ? shown : order);
    return order;
  }

  // Puts the rows of `shown` into `target` in order: the first block, those
  // in view and as many as the list has held at once, the rest later.
  function draw(target, shown, search) {
    attach(target);
    const order = orderOf(shown);
    const next = [];
    for (let at = 0; at < order.length; at += BLOCK_ROWS) {
      const block = blockAt(next.length);
      block.items = order.slice(at, at + BLOCK_ROWS);
      block.search = search;
      if (block.count !== block.items.length) {
        block.count = block.items.length;
        block.node.style.setProperty('--rows', String(block.count));
      }
      next.push(block);
    }
    // The blocks the list has held are made at once, the others later.
    let need = observer ? Math.max(1, held) : next.length;
    next.forEach((block, i) => {
      if (inView.has(block)) need = Math.max(need, i + 1);
    });
    // A block left for later is emptied unless it holds its rows already; a
    // block this draw does not use keeps its rows for the next that does.
    next.forEach((block, i) => i >= need && !whole(block) && park(block));
    used = next;
    made = 0;
    makeUpTo(need);
    const nodes = used.map((block) => block.node);
    if (!same(nodes, target.childNodes)) target.replaceChildren(...nodes);
    used.forEach((block, i) => {
      if (block.rows && (!observer || i === 0 || inView.has(block))) fillBlock(block);
    });
    later();
  }

  // Forgets the rows of entries no longer in the library (`keys` those
  // that are), or every row.
  function keep(keys = null) {
    if (!keys) held = 0;
    let forgot = false;
    for (const [key, row] of rows) {
      if (keys?.has(key)) continue;
      if (marked === row.node) marked = null;
      if (chosen?.key === key) chosen = null;
      rows.delete(key);
      forgot = true;
    }
    // The blocks out of the list let go of the rows they kept.
    if (forgot) blocks.forEach((block) => !used.includes(block) && park(block));
  }

  // Moves the selection mark to `node` (or none).
  function mark(node, marker) {
    if (marked === node) return;
    if (marked) marker(marked, false);
    if (node) marker(node, true);
    marked = node;
  }

  // Marks the row of `key` (or none) with `marker(node, on)`, unmarking the
  // one marked before; a row made later for `key` is marked when made.
  function select(key, marker) {
    chosen = key === null ? null : { key, marker };
    mark(key === null ? null : rows.get(key)?.node ?? null, marker);
  }

  // The row of `key`, made (with the blocks before it) when it was not yet.
  function node(key) {
    if (!rows.has(key)) {
      const at = used.findIndex((block, i) => i >= made && block.items.some((item) => item.key === key));
      if (at >= 0) {
        makeUpTo(at + 1);
        fillBlock(used[at]);
      }
    }
    return rows.get(key)?.node ?? null;
  }

  return { draw, keep, select, node };
}
