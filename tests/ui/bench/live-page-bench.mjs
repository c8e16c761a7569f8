// Prints what a busy live session costs the pages, against the program's
// test host with the fake cloud service (not part of the test run):
//   node tests/ui/bench/live-page-bench.mjs [--flood-minutes N]
//     [--against BUILD_DIR] [--rounds N] [--profile PAGE]
// 1. Main-thread work per message at the 1,200-token cap in Chromium, for the
//    live screen, the overlay and a minimal capped list fed the same events,
//    taken from the browser's own counters less the work of an idle stretch.
//    With --against, a second program (another build, e.g. a copy of the
//    program before a change) runs beside the first with pages of its own,
//    both are fed the same messages, and each page is measured for the two
//    builds in turn (the order alternating), --rounds times, so a busy
//    machine weighs on both alike; the medians are printed at the end.
// 2. With --flood-minutes, that many minutes at ten messages a second with
//    the main window and the overlay open; each minute: the time a click
//    takes, how far behind the captions are, DOM nodes and memory of both
//    pages and of the back end.
// The real window (WebKitGTK) is measured by webkit-live-bench.mjs beside it.
import { readFileSync, readdirSync } from 'node:fs';
import { resolve } from 'node:path';
import { launch, newPage, gotoAndSettle, WAIT_MS, REPO_ROOT } from '../support/browser.mjs';
import { startWorld, openShell, startCaptions } from '../support/live-world.mjs';
import { lineMessages, finalOnly, lineTag, MESSAGE_INTERVAL_MS } from './caption-flood.mjs';

const args = process.argv.slice(2);
const floodMinutes = Number(args[args.indexOf('--flood-minutes') + 1] ?? 0) || 0;
// --profile PAGE: the functions that took that page's time at the cap.
const profiled = args.includes('--profile') ? args[args.indexOf('--profile') + 1] : null;
const against = args.includes('--against') ? args[args.indexOf('--against') + 1] : null;
const rounds = Math.max(1, Number(args[args.indexOf('--rounds') + 1] ?? 1) || 1);

const CAP_SECONDS = 30;
const IDLE_SECONDS = 10;
const FILL_LINES = 600;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The smallest page that shows the same captions: one div per final token,
// the newest 1,200 kept, scrolled to the end.
const MINIMAL_SCRIPT = `
const { listen } = await import('/shared/bridge.js');
document.head.querySelector('link[rel=stylesheet]')?.remove();
const list = document.createElement('div');
list.style.cssText = 'height:600px;overflow:auto;font:14px sans-serif';
document.body.replaceChildren(list);
await listen('transcript-response', ({ payload }) => {
  for (const t of payload?.tokens ?? []) {
    if (!t.isFinal) continue;
    const d = document.createElement('div');
    d.textContent = t.text;
    list.appendChild(d);
    if (list.childElementCount > 1200) list.firstElementChild.remove();
  }
  list.scrollTop = list.scrollHeight;
});
window.benchReady = true;
`;

async function counters(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  return {
    async read() {
      const { metrics } = await cdp.send('Performance.getMetrics');
      return Object.fromEntries(metrics.map((m) => [m.name, m.value]));
    },
    async heapAfterGc() {
      await cdp.send('HeapProfiler.collectGarbage');
      const { metrics } = await cdp.send('Performance.getMetrics');
      return metrics.find((m) => m.name === 'JSHeapUsedSize').value;
    },
  };
}


// The back end: the program under the test host's wrappers.
function programPid(root) {
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const ppid = Number(readFileSync(`/proc/${name}/stat`, 'utf8').split(') ')[1].split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  const queue = [root];
  while (queue.length > 0) {
    const pid = queue.shift();
    try {
      if (readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0].endsWith('/parlevo-test-host')) return pid;
    } catch {
      // gone
    }
    queue.push(...(children.get(pid) ?? []));
  }
  return null;
}
const rssMb = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0) / 1024;

// Sends the flood from line `first` on, ten messages a second, to each of
// `conns` for `seconds`; `onLine(i)` hears each line as it is taken.
// Answers the next line number and the messages sent.
async function flood(conns, first, seconds, onLine = () => {}) {
  let line = first;
  let queue = [];
  const start = Date.now();
  let sent = 0;
  while (Date.now() - start < seconds * 1000) {
    if (queue.length === 0) {
      onLine(line);
      queue = lineMessages(line);
      line += 1;
    }
    const message = queue.shift();
    for (const conn of conns) conn.sendJson(message);
    sent += 1;
    const due = start + sent * MESSAGE_INTERVAL_MS;
    await sleep(Math.max(0, due - Date.now()));
  }
  return { next: line, sent };
}

function printProfile(profile) {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const self = new Map();
  profile.samples.forEach((id, i) => {
    const { functionName, url, lineNumber } = byId.get(id).callFrame;
    const key = `${functionName || '(anonymous)'} ${url.split('/').slice(-2).join('/')}:${lineNumber + 1}`;
    self.set(key, (self.get(key) ?? 0) + (profile.timeDeltas[i] ?? 0));
  });
  console.log(`\nTime by function in the ${profiled} (ms, self):`);
  for (const [key, us] of [...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, 25)) console.log(`${(us / 1000).toFixed(0).padStart(8)}  ${key}`);
  // The same with what each function called (a function counted once per sample).
  const parent = new Map();
  for (const n of profile.nodes) for (const c of n.children ?? []) parent.set(c, n.id);
  const inclusive = new Map();
  profile.samples.forEach((id, i) => {
    const seen = new Set();
    for (let n = id; n !== undefined; n = parent.get(n)) {
      const { functionName, url, lineNumber } = byId.get(n).callFrame;
      if (!url) continue;
      const key = `${functionName || '(anonymous)'} ${url.split('/').slice(-2).join('/')}:${lineNumber + 1}`;
      if (seen.has(key)) continue;
      seen.add(key);
      inclusive.set(key, (inclusive.get(key) ?? 0) + (profile.timeDeltas[i] ?? 0));
    }
  });
  console.log(`\nTime by function in the ${profiled} (ms, with what it called):`);
  for (const [key, us] of [...inclusive.entries()].sort((a, b) => b[1] - a[1]).slice(0, 30)) console.log(`${(us / 1000).toFixed(0).padStart(8)}  ${key}`);
}

// The main-thread work of `page` while `during()` runs, from a trace of the
// browser: its renderer's main thread, by kind of work (ms in all).
const KINDS = { layout: ['Layout'], style: ['UpdateLayoutTree', 'RecalculateStyles'], paint: ['PrePaint', 'Paint', 'Layerize', 'Commit', 'UpdateLayer'] };
async function traceWork(page, during) {
  const cdp = await page.context().newCDPSession(page);
  const events = [];
  cdp.on('Tracing.dataCollected', ({ value }) => events.push(...value));
  const done = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
  await cdp.send('Tracing.start', { categories: args.includes('--kinds') ? 'toplevel,blink,v8,devtools.timeline,disabled-by-default-devtools.timeline' : 'devtools.timeline,disabled-by-default-devtools.timeline', transferMode: 'ReportEvents' });
  const result = await during();
  await cdp.send('Tracing.end');
  await done;
  const url = page.url().split('?')[0];
  const started = events.find((e) => e.name === 'TracingStartedInBrowser');
  const pid = started?.args?.data?.frames?.find((f) => String(f.url).split('?')[0] === url)?.processId;
  const main = events.find((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain' && e.pid === pid);
  // Events nest: each kind's time is the union of its events' spans. The
  // thread's own clock (CPU time) is used where the trace has it, so a busy
  // machine does not lengthen the figures.
  const spans = { total: [], layout: [], style: [], paint: [] };
  for (const e of events) {
    if (e.ph !== 'X' || !main || e.pid !== main.pid || e.tid !== main.tid || !e.dur) continue;
    const span = e.tts !== undefined && e.tdur !== undefined ? [e.tts, e.tts + e.tdur] : [e.ts, e.ts + e.dur];
    if (e.name === 'RunTask') spans.total.push(span);
    for (const [kind, names] of Object.entries(KINDS)) if (names.includes(e.name)) spans[kind].push(span);
  }
  const union = (list) => {
    let sum = 0;
    let end = -Infinity;
    for (const [a, b] of list.sort((x, y) => x[0] - y[0])) {
      if (b <= end) continue;
      sum += b - Math.max(a, end);
      end = b;
    }
    return sum / 1000;
  };
  const sums = Object.fromEntries(Object.entries(spans).map(([k, list]) => [k, union(list)]));
  if (args.includes('--kinds')) {
    const byName = new Map();
    for (const e of events) {
      if (e.ph !== 'X' || !main || e.pid !== main.pid || e.tid !== main.tid || !e.dur || e.tdur === undefined) continue;
      if (!byName.has(e.name)) byName.set(e.name, []);
      byName.get(e.name).push([e.tts, e.tts + e.tdur]);
    }
    sums.kinds = [...byName.entries()].map(([n, list]) => [n, union(list)]).sort((a, b) => b[1] - a[1]).slice(0, 14);
  }
  sums.pid = pid;
  return { sums, result };
}

const fmt = (v) => v.toFixed(2).padStart(7);

// One program with its pages: the main window with a running session, the
// overlay showing it and the minimal list, all past the cap.
async function openBuild(browser, label, program) {
  const world = await startWorld({ browser, program });
  try {
    const main = await openShell(world, { viewport: { width: 1280, height: 820 } });
    const overlay = await newPage(browser, { viewport: { width: 900, height: 300 } });
    world.pages.push(overlay);
    await gotoAndSettle(overlay, world.host.page('/overlay.html'));
    const minimal = await newPage(browser);
    world.pages.push(minimal);
    // A page of the program's origin whose script is the minimal list.
    await minimal.route(`${world.host.url}/overlay/overlay.js*`, (route) => route.fulfill({ contentType: 'text/javascript', body: MINIMAL_SCRIPT }));
    await gotoAndSettle(minimal, world.host.page('/overlay.html'));
    await minimal.waitForFunction(() => window.benchReady === true).catch((e) => { throw new Error(`${e.message} ${minimal.errors.join(" ")}`); });

    await startCaptions(main);
    await main.click('#overlay-toggle-btn');
    await overlay.waitForFunction(() => document.querySelectorAll('#overlay-stream .overlay-line').length > 0);
    return { label, world, main, overlay, conn: world.cloud.latest(), pages: { 'live screen': main, overlay, 'minimal list': minimal } };
  } catch (error) {
    await world.close();
    throw error;
  }
}

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

// The time between a page's animation frames (ms, the median of ten).
const frameGap = (page) => page.evaluate(() => new Promise((resolve) => {
  const gaps = [];
  let last = null;
  const step = (at) => {
    if (last !== null) gaps.push(at - last);
    last = at;
    if (gaps.length < 10) requestAnimationFrame(step);
    else resolve(gaps.sort((a, b) => a - b)[5]);
  };
  requestAnimationFrame(step);
  setTimeout(() => resolve(Infinity), 20000);
}));

// The pages are tabs of one headless window, and a main window's page that
// is not the front tab is drawn at one frame a second (its draws would take
// in ten messages each, and their lag would be up to a second). A page is
// brought to the front before it is measured; answers its frame time (ms).
async function toFront(page) {
  await page.bringToFront();
  return frameGap(page);
}

async function main() {
  const browser = await launch();
  const builds = [];
  try {
    builds.push(await openBuild(browser, process.env.PARLEVO_BUILD_DIR ?? 'build/release'));
    if (against) builds.push(await openBuild(browser, against, resolve(REPO_ROOT, against, 'src', 'lib', 'parlevo-test-host')));
    const [first] = builds;
    const { main, overlay, conn } = first;
    const conns = builds.map((b) => b.conn);
    const pages = first.pages;

    // Fill the transcripts past the cap, each build's with its main window in front.
    const lastHead = lineTag(FILL_LINES - 1);
    for (const b of builds) {
      await toFront(b.main);
      for (let i = 0; i < FILL_LINES; i += 1) {
        for (const m of finalOnly(i)) b.conn.sendJson(m);
        if (i % 10 === 9) await sleep(60);
      }
      await b.main.waitForFunction((h) => document.getElementById('final-transcript').textContent.includes(h), lastHead, { timeout: WAIT_MS * 4 });
      await b.overlay.waitForFunction((h) => document.getElementById('overlay-stream').textContent.includes(h), lastHead, { timeout: WAIT_MS * 4 });
    }
    await sleep(2000);

    // A transcript scrolled away from its end draws new lines out of view.
    const ends = [];
    for (const b of builds) {
      ends.push(`${b.label} ${await b.main.locator('#transcript-container').evaluate((c) => Math.round(c.scrollHeight - c.scrollTop - c.clientHeight))}`);
    }
    console.log(`Live transcript's distance from its end (px): ${ends.join(', ')}`);
    const meters = {};
    for (const b of builds) for (const [name, page] of Object.entries(b.pages)) meters[`${name}|${b.label}`] = await counters(page);
    let profiler = null;
    if (profiled) {
      profiler = await pages[profiled].context().newCDPSession(pages[profiled]);
      await profiler.send('Profiler.enable');
      await profiler.send('Profiler.start');
    }
    console.log(`Chromium: main-thread work per message at the cap, ${CAP_SECONDS} s at ten messages a second, the work of an idle ${IDLE_SECONDS} s taken off`);
    const width = Math.max(14, ...builds.map((b) => `live screen ${b.label}`.length + 1));
    const by = builds.length > 1;
    console.log(`${'page'.padEnd(width)} ${'total'.padStart(7)} ${'script+'.padStart(8)} ${'layout'.padStart(7)} ${'style'.padStart(7)} ${'paint'.padStart(7)}   ms per message; DOM nodes; renderer; its frame time before`);
    const totals = new Map();
    let next = FILL_LINES;
    for (let round = 0; round < (args.includes('--skip-cap') ? 0 : rounds); round += 1) {
      for (const name of Object.keys(pages)) {
        // The minimal list is the same page in every build: measured in the first.
        const order = name === 'minimal list' ? [first] : round % 2 === 0 ? builds : [...builds].reverse();
        for (const b of order) {
          const page = b.pages[name];
          const frame = await toFront(page);
          const idle = (await traceWork(page, () => sleep(IDLE_SECONDS * 1000))).sums;
          const { sums, result } = await traceWork(page, () => flood(conns, next, CAP_SECONDS));
          next = result.next;
          const per = (k) => Math.max(0, sums[k] - (idle[k] * CAP_SECONDS) / IDLE_SECONDS) / result.sent;
          const rest = Math.max(0, per('total') - per('layout') - per('style') - per('paint'));
          const { Nodes } = await meters[`${name}|${b.label}`].read();
          const row = by && name !== 'minimal list' ? `${name} ${b.label}` : name;
          if (!totals.has(row)) totals.set(row, []);
          totals.get(row).push(per('total'));
          const end = name === 'live screen'
            ? `; ${await page.locator('#transcript-container').evaluate((c) => Math.round(c.scrollHeight - c.scrollTop - c.clientHeight))} px from the end` : '';
          console.log(`${row.padEnd(width)} ${fmt(per('total'))} ${fmt(rest).padStart(8)} ${fmt(per('layout'))} ${fmt(per('style'))} ${fmt(per('paint'))}   ${Nodes}; ${sums.pid}; frame ${frame.toFixed(0)} ms${end}`);
          if (sums.kinds) console.log(sums.kinds.map(([n, ms]) => `    ${(ms / result.sent).toFixed(2).padStart(7)} ${n}`).join('\n'));
        }
      }
    }
    if (rounds > 1) {
      console.log(`\nMedian total of ${rounds} rounds (ms per message):`);
      for (const [row, list] of totals) console.log(`${row.padEnd(width)} ${fmt(median(list))}   (${list.map((v) => v.toFixed(2)).join(', ')})`);
    }

    if (profiler) {
      printProfile((await profiler.send('Profiler.stop')).profile);
      // Where the page's elements are: the largest subtrees under the body.
      console.log(await pages[profiled].evaluate(() => {
        const out = [];
        const walk = (el, depth) => {
          const n = el.getElementsByTagName('*').length;
          if (n < 300) return;
          out.push(`${'  '.repeat(depth)}${el.tagName.toLowerCase()}${el.id ? `#${el.id}` : ''}${el.className && typeof el.className === 'string' ? `.${el.className.split(' ')[0]}` : ''} ${n}`);
          if (depth < 6) for (const c of el.children) walk(c, depth + 1);
        };
        walk(document.body, 0);
        return out.join('\n');
      }));
    }

    if (floodMinutes > 0) {
      // The second build's pages would only add to the load.
      for (const b of builds.splice(1)) await b.world.close();
      const backEnd = programPid(first.world.host.pid);
      console.log(`\nFrame time (ms): live screen ${(await toFront(main)).toFixed(0)}, overlay ${(await frameGap(overlay)).toFixed(0)}`);
      console.log(`\nFlood: ${floodMinutes} min at 10 messages a second, main window and overlay open`);
      console.log('min  click ms  lag main ms  lag overlay ms  nodes main  nodes overlay  heap main MB  heap overlay MB  back end MB');
      let line = next;
      const toggle = await main.locator('#transcript-show-original').boundingBox();
      const mainMeter = meters[`live screen|${first.label}`];
      const overlayMeter = meters[`overlay|${first.label}`];
      for (let minute = 1; minute <= floodMinutes; minute += 1) {
        let probe = null;
        // The probe line's first message goes out as it is taken.
        const floodDone = flood([conn], line, 60, (i) => {
          if (probe === null && i > line + 120) probe = { line: i, sentAt: Date.now() };
        });
        while (probe === null) await sleep(20);
        const head = lineTag(probe.line);
        const seen = (page, selector) => page.waitForFunction(([h, s]) => {
          for (const e of document.querySelectorAll(s)) if (e.textContent.includes(h)) return Date.now();
          return false;
        }, [head, selector], { polling: 20, timeout: 120000 }).then((h) => h.jsonValue()).catch(async (error) => {
          const shown = await page.evaluate((s) => [...document.querySelectorAll(s)].slice(-3).map((e) => e.textContent), selector);
          throw new Error(`${head} not seen in ${selector}: ${JSON.stringify(shown)} (${error.message})`);
        });
        const [mainAt, overlayAt] = await Promise.all([seen(main, '#final-transcript .live-line-source'), seen(overlay, '#overlay-stream .overlay-line.final')]);
        // The final message goes out 200 ms after the line's first one.
        const finalAt = probe.sentAt + 2 * MESSAGE_INTERVAL_MS;
        // A click by the pointer, as a user's: from its dispatch until the
        // frame that shows what it did.
        await main.evaluate(() => {
          window.benchPainted = null;
          document.getElementById('transcript-show-original').addEventListener('click', () => {
            requestAnimationFrame(() => { window.benchPainted = Date.now(); });
          }, { once: true });
        });
        const clickStart = Date.now();
        await main.mouse.click(toggle.x + toggle.width / 2, toggle.y + toggle.height / 2);
        const painted = await main.waitForFunction(() => window.benchPainted, null, { polling: 10, timeout: 120000 }).then((h) => h.jsonValue());
        const click = painted - clickStart;
        await main.mouse.click(toggle.x + toggle.width / 2, toggle.y + toggle.height / 2);
        ({ next: line } = await floodDone);
        const m = await mainMeter.read();
        const o = await overlayMeter.read();
        const heapMain = await mainMeter.heapAfterGc();
        const heapOverlay = await overlayMeter.heapAfterGc();
        console.log(`${String(minute).padStart(3)} ${String(click).padStart(9)} ${String(Math.max(0, mainAt - finalAt)).padStart(12)} `
          + `${String(Math.max(0, overlayAt - finalAt)).padStart(15)} ${String(m.Nodes).padStart(11)} ${String(o.Nodes).padStart(14)} `
          + `${(heapMain / 1048576).toFixed(1).padStart(13)} ${(heapOverlay / 1048576).toFixed(1).padStart(16)} ${rssMb(backEnd).toFixed(1).padStart(12)}`);
      }
    }
  } finally {
    for (const b of builds) await b.world.close();
    await browser.close();
  }
}

await main();
