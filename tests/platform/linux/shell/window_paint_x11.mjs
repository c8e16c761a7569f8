// Text that a window's page replaces by shorter text leaves nothing behind
// on screen, in the main window and in the see-through overlay, in either
// theme. Run on a virtual display (tests/support/env/with-x):
//   node window_paint_x11.mjs PROGRAM
// A line of text is written into each page, captured, then replaced by a
// short one: where the long text reached past the short one, the screen must
// come back to what it showed before the text was written. A window painted
// by blending each frame over the last keeps the old text there.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Program, Window, capture, waitUntil } from '../../../journeys/support/desktop.mjs';

const PROGRAM = process.argv[2];
const LONG = 'Good morning everyone, welcome to the quarterly review of our plans';
const SHORT = 'Hi.';
// The last capture of each case, for a person to look at.
const SHOTS = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..', '..', 'build', 'screenshots');

// Grey levels of `area` of the screen (x, y, width, height in screen pixels).
function grey(file, area) {
  capture(file);
  return execFileSync('convert', [file, '-crop', `${area.width}x${area.height}+${area.x}+${area.y}`, '+repage',
    '-colorspace', 'gray', '-depth', '8', 'gray:-'], { timeout: 20000, maxBuffer: 1 << 26 });
}

// Pixels that differ between two captures of the same area by more than a
// tenth of the grey range.
function changed(a, b) {
  let n = 0;
  for (let i = 0; i < a.length; i += 1) if (Math.abs(a[i] - b[i]) > 25) n += 1;
  return n;
}

// Writes `t` into the page's probe line (made on first use, where the page
// shows its own text: the overlay's caption stream, or over the main page's
// screen) and answers the text's box once the page has drawn it. Run in the
// page.
async function write(t) {
  {
    let line = document.getElementById('paint-probe');
    if (!line) {
      const stream = document.getElementById('overlay-stream');
      line = document.createElement('div');
      line.id = 'paint-probe';
      if (stream) {
        line.className = 'overlay-line kind-source final';
        stream.replaceChildren(line);
      } else {
        line.style.cssText = 'position:fixed;left:40px;bottom:40px;z-index:2147483647;font:20px sans-serif;color:currentColor;white-space:nowrap';
        document.body.append(line);
      }
      line.append(document.createElement('span'));
    }
    const span = line.firstElementChild;
    span.className = 'overlay-text';
    span.textContent = t;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const r = span.getBoundingClientRect();
    return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
  }
}

test('replaced text leaves nothing behind', { timeout: 240000 }, async (t) => {
  const root = mkdtempSync(join(tmpdir(), 'parlevo-window-paint-'));
  const program = await Program.start(PROGRAM, root, {
    RUZADO_TEST_CONFIG_PATH: join(root, 'config', 'settings.json'),
    PARLEVO_HISTORY_KEY_B64: Buffer.alloc(32, 7).toString('base64'),
  });
  try {
    const main = new Window(program.main, 'Parlevo');
    const overlay = new Window(program.overlay, 'Transcript Overlay');
    await program.main.waitFor('the main page started', () => document.documentElement.dataset.startup === 'done', { timeoutMs: 60000 });
    mkdirSync(SHOTS, { recursive: true });
    // The main window first, while the overlay (always above) is hidden.
    for (const [name, window] of [['main window', main], ['overlay', overlay]]) {
      if (window === overlay) {
        await program.main.eval(async () => (await import('/shared/bridge.js')).invoke('set_overlay_visibility', { visible: true }));
        await overlay.id(20000);
      }
      for (const theme of ['light', 'dark']) {
        await t.test(`${name}, ${theme} theme`, async () => {
          const shot = join(SHOTS, `window-paint-${window === main ? 'main' : 'overlay'}-${theme}.png`);
          await window.page.eval((th) => {
            document.documentElement.setAttribute('data-theme', th);
            document.body.setAttribute('data-theme', th);
          }, theme);
          const empty = await window.page.eval(write, '');
          const g = await window.geometry();
          const long = await window.page.eval(write, LONG);
          const short = await window.page.eval(write, SHORT);
          // Where the long text reached past the short one.
          const area = {
            x: g.x + Math.ceil(short.right) + 4, y: g.y + Math.floor(long.top),
            width: Math.floor(long.right - short.right) - 8, height: Math.ceil(long.bottom - long.top),
          };
          assert.ok(area.width > 100 && area.height > 8 && area.x + area.width <= g.x + g.width, `the line fits the window: ${JSON.stringify({ g, empty, long, short })}`);
          await window.page.eval(write, '');
          const before = await waitUntil('the empty line drawn', () => {
            const a = grey(shot, area);
            const b = grey(shot, area);
            return changed(a, b) === 0 ? a : null;
          });
          await window.page.eval(write, LONG);
          await waitUntil('the long text on screen', () => changed(before, grey(shot, area)) > 50);
          await window.page.eval(write, SHORT);
          let left = 0;
          await waitUntil('the long text gone', () => {
            left = changed(before, grey(shot, area));
            return left <= 3;
          }, 5000).catch(() => {
            assert.fail(`${left} pixels of the replaced text are still on screen (${shot})`);
          });
          await window.page.eval(() => document.getElementById('paint-probe')?.remove());
        });
      }
    }
  } finally {
    await program.stop();
    rmSync(root, { recursive: true, force: true, maxRetries: 10 });
  }
});
