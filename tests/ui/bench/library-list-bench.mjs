// Prints the time the Recordings screen takes to draw a library of 5,000
// local sessions in headless Chromium, layout included (the time to the next
// frame), to go back from a one-row filter to all rows, and to draw the
// rows of a view the list jumps or scrolls to:
//   node tests/ui/bench/library-list-bench.mjs [entries]
// Not part of the test run.
import { launch, newPage, startStaticServer, gotoAndSettle, REPO_ROOT } from '../support/browser.mjs';
import { join } from 'node:path';

const ENTRIES = Number(process.argv[2]) || 5000;
const server = await startStaticServer({ mounts: { '/fixtures/': join(REPO_ROOT, 'tests', 'ui', 'e2e', 'fixtures') } });
const browser = await launch();
try {
  const page = await newPage(browser);
  await gotoAndSettle(page, `${server.url}/fixtures/blank.html`);
  const out = await page.evaluate(async (count) => {
    const link = Object.assign(document.createElement('link'), { rel: 'stylesheet', href: '/styles/main.css' });
    await new Promise((resolve) => { link.onload = resolve; document.head.append(link); });
    const shared = await import('/shared/index.js');
    const { languageName } = await import('/shared/settings-model.js');
    const { renderRecordingsScreen } = await import('/main/library/markup.js');
    const { createLibrary } = await import('/main/library/screen.js');
    // The page has named languages in its language selects before the
    // library first opens; the one-time load of those names is left out.
    languageName('en');
    document.body.style.cssText = 'margin:0;height:800px;display:flex';
    document.body.innerHTML = `<section class="app-screen recordings-screen" style="height:800px;flex:1">${renderRecordingsScreen()}</section>`;
    // In the program the screen is on screen before its sessions are answered:
    // its own first layout is not part of drawing the entries.
    document.body.offsetHeight;
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    const T0 = Date.UTC(2026, 0, 1);
    const sessions = Array.from({ length: count }, (_, i) => ({
      id: `h${i}`, title: i === 7 ? 'The only review' : `Meeting ${i}`, startedAtMs: T0 + i * 3_600_000, endedAtMs: T0 + i * 3_600_000 + 1_800_000,
      source: 'microphone', mode: 'transcribe_translate', targetLanguage: 'vi', summaryPreview: `preview ${i}`,
    }));
    // The first draw is timed from the moment the sessions are answered.
    let answeredAt = 0;
    const library = createLibrary({
      loadRecordings: async () => undefined,
      recordingEntries: () => [],
      syncRecordings: async () => undefined,
      loadReadyRecaps: async () => null,
      invoke: async (name) => {
        if (name !== 'list_history_sessions') return null;
        answeredAt = performance.now();
        return sessions;
      },
      t: shared.translate, format: shared.formatMessage, escape: shared.escapeHtml, languageName: (code) => languageName(code),
      formatDate: (ms) => shared.formatDateTime(ms), formatDay: (ms) => shared.formatDateTime(ms, { day: '2-digit', month: '2-digit' }),
      log: { warn() {} },
    });
    library.bind();
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    const timed = async (act) => {
      const start = performance.now();
      act();
      document.body.offsetHeight;
      const sync = performance.now() - start;
      await frame();
      return [sync, performance.now() - start];
    };
    await library.reload();
    await frame();
    const first = [0, performance.now() - answeredAt];
    const redraw = await timed(() => library.render());
    const search = document.getElementById('history-search-input');
    const back = [];
    const type = (text) => {
      search.value = text;
      search.dispatchEvent(new Event('input'));
    };
    for (let i = 0; i < 5; i += 1) {
      type('only review');
      await frame();
      back.push(await timed(() => type('')));
    }
    const chip = (kind) => document.querySelector(`#history-kind-filter [data-kind="${kind}"]`);
    const chips = [];
    for (let i = 0; i < 5; i += 1) {
      chip('synced').click();
      await frame();
      chips.push(await timed(() => chip('all').click()));
    }
    // The panel scrolled by a screen at a time, then to the middle and the end.
    const panel = document.querySelector('.history-list-panel');
    // Its rows are drawn in the frame that follows: only that time counts.
    const scrolled = async (top) => [0, (await timed(() => { panel.scrollTop = top; }))[1]];
    const steps = [];
    for (let i = 1; i <= 10; i += 1) steps.push(await scrolled(i * panel.clientHeight));
    const jumps = [await scrolled(panel.scrollHeight / 2), await scrolled(panel.scrollHeight)];
    const atEnd = document.querySelector('#history-list .history-row:last-child')?.dataset.key;
    panel.scrollTop = 0;
    await frame();
    const drawn = [...document.querySelectorAll('#history-list .history-row')];
    const heights = [...new Set(drawn.filter((r) => r.childElementCount > 0).slice(0, 20).map((r) => r.getBoundingClientRect().height))];
    return { first, redraw, back, chips, steps, jumps, atEnd, rows: drawn.length, filled: drawn.filter((r) => r.childElementCount > 0).length, heights };
  }, ENTRIES);
  const ms = ([sync, framed]) => `${sync ? `${sync.toFixed(1)} ms drawn, ` : ''}${framed.toFixed(1)} ms to the next frame`;
  const best = (list) => list.reduce((a, b) => (b[1] < a[1] ? b : a));
  console.log(`${ENTRIES} entries, ${out.rows} rows in the page, ${out.filled} drawn, row heights ${out.heights.join(', ')} px`);
  console.log(`first draw, from the answer     ${ms(out.first)}`);
  console.log(`redraw of the same sources      ${ms(out.redraw)}`);
  console.log(`search cleared back to all      best ${ms(best(out.back))}`);
  console.log(`empty chip back to "all"        best ${ms(best(out.chips))}`);
  console.log(`scrolled by a screen            worst ${ms(out.steps.reduce((a, b) => (b[1] > a[1] ? b : a)))}`);
  console.log(`jump to the middle              ${ms(out.jumps[0])}`);
  console.log(`jump to the end                 ${ms(out.jumps[1])} (last row ${out.atEnd})`);
} finally {
  await browser.close();
  await server.close();
}
