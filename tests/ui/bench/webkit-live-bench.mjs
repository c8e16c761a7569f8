// Prints what a busy live session costs the real windows (WebKitGTK on a
// virtual display), beside two references in the same engine: a minimal capped
// list for the main window, and for the overlay a see-through (composited)
// window of the overlay's size whose few lines are written on every message
// (not part of the test run):
//   tests/support/env/with-x tests/support/env/with-pulse node tests/ui/bench/webkit-live-bench.mjs
//     [--without-overlay] [--no-rounds] [--latency-seconds N] [--flood-minutes N]
// The program signs in through its probe's stand-in account service, starts
// a session against the fake cloud service and shows the overlay; then the
// transcript is filled past the 1,200-token cap and the flood runs at ten
// messages a second. What each web process and the program's own process
// spend is read from its CPU time (all its threads: script, layout, paint),
// less that of an idle stretch; each figure is the median of ROUNDS such
// measurements, and the overlay's is given as a ratio to the see-through
// reference's.
// With --without-overlay the overlay is never shown: the main window's share
// alone (against a run with it, the overlay's). --no-rounds leaves out the
// references and the CPU rounds.
// With --latency-seconds N (30 unless 0) the flood runs N seconds more with
// the overlay shown and N with it hidden, the references closed, and the
// time from each of the fake service's sends to its message reaching the
// main page's bridge, to the page having handled it and to the next frame is
// printed (median, 90th percentile and max), with the ratio of the medians.
// With --flood-minutes N the flood then goes on for N minutes (the minimal
// list closed); each minute prints the time a click by the pointer takes to
// be drawn, how far behind the main window's captions are, the page's
// elements and the memory (PSS, the private part and the part it wrote) of the
// web process and of the program; at the end, how far the web process's PSS
// and written part strayed after the first 2 minutes (± of their middle).
import { spawn, spawnSync } from 'node:child_process';
import { createServer } from 'node:http';
import { createWriteStream, mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { REPO_ROOT } from '../support/server.mjs';
import { startFakeCloud } from '../support/fake-cloud.mjs';
import { startWsService } from '../support/ws-service.mjs';
import { frame } from '../support/ws-frames.mjs';
import { lineMessages, finalOnly, MESSAGE_INTERVAL_MS } from './caption-flood.mjs';

const PROGRAM = resolve(REPO_ROOT, process.env.PARLEVO_BUILD_DIR ?? 'build/release', 'src', 'lib', 'parlevo-probe');
const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const FILL_LINES = 600;
// The audio each line spans (ms): the program drops a result timed past the
// audio it has sent, which the session's sound source sends in real time.
const LINE_MS = 10;
const IDLE_SECONDS = 10;
const FLOOD_SECONDS = 30;
const ROUNDS = 3;
const OVERLAY_SIZE = '900x300';
const TICKS = 100; // clock ticks a second of /proc/<pid>/stat

const args = process.argv.slice(2);
const floodMinutes = Number(args[args.indexOf('--flood-minutes') + 1] ?? 0) || 0;
const showOverlay = !args.includes('--without-overlay');
const withRounds = !args.includes('--no-rounds');
const latencySeconds = args.includes('--latency-seconds') ? Number(args[args.indexOf('--latency-seconds') + 1]) || 0 : 30;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function processes() {
  const list = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const [, comm, rest] = /^\d+ \((.*)\) (.*)$/s.exec(stat);
      const f = rest.split(' ');
      list.push({ pid: Number(name), comm, ppid: Number(f[1]), cpu: (Number(f[11]) + Number(f[12])) / TICKS });
    } catch {
      // gone meanwhile
    }
  }
  return list;
}

// The web processes started (at any depth) by `root`.
function webProcesses(root) {
  const all = processes();
  const mine = new Set([root]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const p of all) if (!mine.has(p.pid) && mine.has(p.ppid)) { mine.add(p.pid); grew = true; }
  }
  return all.filter((p) => mine.has(p.pid) && p.comm.startsWith('WebKitWebProces'));
}
const rssMb = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0) / 1024;
// A process's PSS, its private memory and the part of that it wrote (MB).
// PSS shares each library page among the processes that map it, so it rises
// when another WebKit process ends; the private part is what the process
// alone maps, which grows by the library pages no other process maps any
// more; the written part (its heaps, stacks and changed pages) is the
// process's own doing whatever else runs.
const memoryMb = (pid) => {
  try {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const kb = (field) => Number(new RegExp(`^${field}:\\s+(\\d+)`, 'm').exec(rollup)?.[1] ?? 0);
    return { pss: kb('Pss') / 1024, own: (kb('Private_Clean') + kb('Private_Dirty')) / 1024, written: kb('Private_Dirty') / 1024 };
  } catch {
    return { pss: 0, own: 0, written: 0 };
  }
};
const addMemory = (a, b) => ({ pss: a.pss + b.pss, own: a.own + b.own, written: a.written + b.written });
// How far a list of figures strays from the middle of its range (%).
const spread = (list) => {
  const low = Math.min(...list);
  const high = Math.max(...list);
  return `${low.toFixed(0)}–${high.toFixed(0)} MB, ±${((100 * (high - low)) / (high + low)).toFixed(1)} %`;
};
// The minutes after which the memory is held to its range.
const SETTLED_MINUTES = 2;
const cpuOf = (pids) => Object.fromEntries(processes().filter((p) => pids.includes(p.pid)).map((p) => [p.pid, p.cpu]));

// The minimal list: one div per final token, the newest 1,200 kept,
// scrolled to the end, fed the same events over a socket of its own.
const MINIMAL_PAGE = (port) => `<!doctype html><meta charset="utf-8"><title>minimal</title>
<div id="list" style="height:700px;overflow:auto;font:14px sans-serif"></div>
<script>
const list = document.getElementById('list');
const socket = new WebSocket('ws://127.0.0.1:${port}/events');
socket.onmessage = (e) => {
  const payload = JSON.parse(e.data);
  for (const t of payload.tokens ?? []) {
    if (!t.is_final) continue;
    const d = document.createElement('div');
    d.textContent = t.text;
    list.appendChild(d);
    if (list.childElementCount > 1200) list.firstElementChild.remove();
  }
  list.scrollTop = list.scrollHeight;
};
</script>`;

// The see-through reference: a transparent window the overlay's size showing
// the newest final lines and the words being recognised, every message drawn.
const SEE_THROUGH_PAGE = (port) => `<!doctype html><meta charset="utf-8"><title>see-through</title>
<style>html,body{margin:0;background:transparent}#box{height:300px;overflow:hidden;padding:12px;
font:20px sans-serif;color:#fff;background:rgba(16,16,16,.72);border-radius:12px}</style>
<div id="box"><div></div><div></div><div></div><div></div></div>
<script>
const lines = [...document.querySelectorAll('#box div')];
const finals = [];
let provisional = '';
const socket = new WebSocket('ws://127.0.0.1:${port}/events');
socket.onmessage = (e) => {
  const payload = JSON.parse(e.data);
  const tokens = payload.tokens ?? [];
  const said = tokens.filter((t) => t.is_final && !t.translation_status).map((t) => t.text).join('');
  if (said) finals.push(said);
  while (finals.length > 3) finals.shift();
  provisional = tokens.filter((t) => !t.is_final).map((t) => t.text).join('');
  [...finals, provisional].forEach((text, i) => { if (lines[i]) lines[i].textContent = text; });
};
</script>`;

// Waits until `pids` have worked off what was sent (under a tenth of a CPU
// for three seconds running).
async function settle(pids, limitMs = 600000) {
  const end = Date.now() + limitMs;
  let calm = 0;
  let last = cpuOf(pids);
  while (calm < 3 && Date.now() < end) {
    await sleep(1000);
    const now = cpuOf(pids);
    const used = pids.reduce((sum, pid) => sum + (now[pid] ?? 0) - (last[pid] ?? 0), 0);
    calm = used < 0.1 ? calm + 1 : 0;
    last = now;
  }
}

// Sends ten messages a second from line `first` on; `onFinal(line, at)`
// hears when each line's final message went out, `onSent(message, at)` when
// each message did (in ms since the epoch, with fractions).
async function flood(send, first, seconds, onFinal = () => {}, onSent = () => {}) {
  let line = first;
  let queue = [];
  let sent = 0;
  const start = Date.now();
  while (Date.now() - start < seconds * 1000) {
    if (queue.length === 0) {
      queue = lineMessages(line, LINE_MS).map((message) => ({ line, message }));
      line += 1;
    }
    const { line: of, message } = queue.shift();
    onSent(message, performance.timeOrigin + performance.now());
    send(message);
    if (message.endpoint && message.tokens.every((t) => t.is_final && !t.translation_status)) onFinal(of, Date.now());
    sent += 1;
    await sleep(Math.max(0, start + sent * MESSAGE_INTERVAL_MS - Date.now()));
  }
  return { next: line, sent };
}

const median = (list) => (list.length ? [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)] : NaN);
const percentile = (list, p) => (list.length ? [...list].sort((a, b) => a - b)[Math.min(list.length - 1, Math.floor(list.length * p))] : NaN);

// A transcript message's key, as the probe writes it for the page's copy.
const messageKey = (m) => `${m.tokens[0].text}|${m.tokens.length}|${Boolean(m.tokens[0].is_final)}`;

// `seconds` of flood from line `first`, each send matched with its receipt
// by the main page: from the send to the page's bridge, to the end of the
// page's handling and to the start of the next frame (ms). Answers the
// delays and the next line number.
async function latencyStretch(conn, first, seconds, steps) {
  const sentAt = new Map();
  const { next } = await flood((m) => conn.sendJson(m), first, seconds, undefined, (m, at) => sentAt.set(messageKey(m), at));
  await sleep(3000);
  const delays = [[], [], []];
  for (const [key, at] of sentAt) {
    const got = steps.got.get(key);
    if (got) got.forEach((t, i) => delays[i].push(t - at));
  }
  return { delays, sent: sentAt.size, next };
}

// The latency stretches: with the overlay shown, then (the overlay hidden by
// the probe on the benchmark's word) without it, and the overlay shown
// again; each stretch's figures and the ratio of the medians within this run.
async function latency(conn, first, seconds, steps) {
  const toggle = async (line) => {
    conn.sendJson({ tokens: [{ text: 'Bench toggle overlay.', is_final: true, start_ms: line * LINE_MS, end_ms: line * LINE_MS + 4, speaker: '1', language: 'en' }], endpoint: true });
    await sleep(3000);
  };
  const stretches = [];
  let next = first;
  for (const shown of showOverlay ? [true, false] : [false]) {
    if (!shown && showOverlay) await toggle(next);
    const stretch = await latencyStretch(conn, next, seconds, steps);
    stretches.push({ shown, ...stretch });
    next = stretch.next + 1;
  }
  if (showOverlay) await toggle(next);
  const ms = (v) => v.toFixed(1);
  const names = ['reached the bridge', 'handled', 'next frame began'];
  for (const { shown, delays, sent } of stretches) {
    console.log(`service to main page, overlay ${shown ? 'shown' : 'hidden'}, ${delays[0].length} of ${sent} messages (ms: median / 90th percentile / max):`);
    names.forEach((name, i) => {
      const list = delays[i];
      console.log(`  ${name.padEnd(20)} ${ms(median(list))} / ${ms(percentile(list, 0.9))} / ${ms(Math.max(...list))}`);
    });
  }
  if (stretches.length === 2) {
    const [a, b] = stretches;
    console.log(`ratio of the medians, overlay shown / hidden: ${names.map((name, i) => `${name} ${(median(a.delays[i]) / median(b.delays[i])).toFixed(2)}`).join(', ')}`);
  }
  return next;
}

// CPU seconds of `pids` over an idle stretch, then over the flood: ms per message.
async function measure(pids, send, first) {
  const a = cpuOf(pids);
  await sleep(IDLE_SECONDS * 1000);
  const b = cpuOf(pids);
  const { next, sent } = await flood(send, first, FLOOD_SECONDS);
  await sleep(500);
  const c = cpuOf(pids);
  const per = {};
  for (const pid of pids) {
    const idle = ((b[pid] - a[pid]) * (FLOOD_SECONDS + 0.5)) / IDLE_SECONDS;
    per[pid] = Math.max(0, (c[pid] - b[pid] - idle) * 1000) / sent;
  }
  return { per, next, sent };
}

// The main window's position on the screen (it has no frame: its page starts there).
function windowOrigin() {
  const out = spawnSync('xdotool', ['search', '--onlyvisible', '--name', '^Parlevo$', 'getwindowgeometry', '--shell'], { encoding: 'utf8', timeout: 10000 }).stdout;
  const at = (k) => Number(new RegExp(`^${k}=(\\d+)`, 'm').exec(out)?.[1] ?? NaN);
  return { x: at('X'), y: at('Y') };
}


// N minutes of flood; each minute a click on the "original" toggle (and one
// back), the lag of the lines the page reported seeing, the page's elements
// and memory. Answers the next line number.
async function floodFor(minutes, conn, first, steps, pids) {
  const origin = windowOrigin();
  const target = steps.target;
  console.log(`\nFlood: ${minutes} min at 10 messages a second, main window${showOverlay ? ' and overlay' : ''} open`);
  console.log('min  click ms  lag main ms (median / max)  elements main  web MB PSS / own / written  program MB PSS / own  CPU web / program %');
  const settled = [];
  const finalAt = new Map();
  let line = first;
  const watched = [...pids.pages, pids.program];
  let cpu = cpuOf(watched);
  for (let minute = 1; minute <= minutes; minute += 1) {
    const done = flood((m) => conn.sendJson(m), line, 60, (of, at) => finalAt.set(of, at));
    await sleep(30000);
    let click = NaN;
    if (target && Number.isFinite(origin.x)) {
      const before = steps.clicked.length;
      const started = Date.now();
      spawnSync('xdotool', ['mousemove', String(origin.x + target.x), String(origin.y + target.y), 'click', '1'], { timeout: 10000 });
      const limit = Date.now() + 60000;
      while (steps.clicked.length === before && Date.now() < limit) await sleep(5);
      if (steps.clicked.length > before) click = steps.clicked[before] - started;
      spawnSync('xdotool', ['click', '1'], { timeout: 10000 });
    }
    const { next } = await done;
    const lags = [];
    for (let i = line; i < next; i += 1) if (steps.seen.has(i) && finalAt.has(i)) lags.push(Math.max(0, steps.seen.get(i) - finalAt.get(i)));
    line = next;
    const web = pids.pages.map(memoryMb).reduce(addMemory, { pss: 0, own: 0, written: 0 });
    if (minute > SETTLED_MINUTES) settled.push(web);
    const program = memoryMb(pids.program);
    const mb = (m) => `${m.pss.toFixed(0)} / ${m.own.toFixed(0)}`;
    const now = cpuOf(watched);
    const share = (list) => list.reduce((sum, pid) => sum + (now[pid] ?? 0) - (cpu[pid] ?? 0), 0) / 0.6;
    const busy = `${share(pids.pages).toFixed(0)} / ${share([pids.program]).toFixed(0)}`;
    cpu = now;
    console.log(`${String(minute).padStart(3)} ${String(Number.isFinite(click) ? click : '-').padStart(9)} `
      + `${`${median(lags)} / ${lags.length ? Math.max(...lags) : NaN}`.padStart(27)} ${String(steps.nodes).padStart(14)} `
      + `${`${mb(web)} / ${web.written.toFixed(0)}`.padStart(25)} ${mb(program).padStart(11)} ${busy.padStart(20)}`);
  }
  if (settled.length > 1) {
    console.log(`web process after minute ${SETTLED_MINUTES}: PSS ${spread(settled.map((m) => m.pss))}; written ${spread(settled.map((m) => m.written))}`);
  }
  return line;
}

// The CPU rounds beside the two references, from line `first` on; the
// references' processes and servers are kept in `refs` for closing. Answers
// the next line number.
async function cpuRounds(conn, first, pages, programPid, refs) {
  const [mainPage, overlayPage] = pages;
  // The minimal list in a browser of the same engine, fed the same messages.
  const sockets = [];
  refs.events = await startWsService({
    paths: ['/events'], what: 'the minimal page', onOpen: (socket, url, changed) => { sockets.push(socket); changed(); },
  });
  refs.http = createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end(req.url === '/see-through' ? SEE_THROUGH_PAGE(refs.events.port) : MINIMAL_PAGE(refs.events.port));
  });
  await new Promise((r) => refs.http.listen(0, '127.0.0.1', r));
  refs.minimal = spawn(MINIBROWSER, [`http://127.0.0.1:${refs.http.address().port}/list`], { stdio: 'ignore', env: { ...process.env, WEBKIT_DISABLE_COMPOSITING_MODE: '1' } });
  // The see-through reference composites as the overlay does; it runs with
  // --without-overlay too, so that the overlay's share (this run's figure
  // less that one's) is read against a reference of each run.
  refs.seeThrough = spawn(MINIBROWSER, [`--geometry=${OVERLAY_SIZE}`, '--bg-color=rgba(0,0,0,0)', `http://127.0.0.1:${refs.http.address().port}/see-through`], { stdio: 'ignore' });
  await refs.events.waitFor(() => sockets.length >= 2, 30000);
  const toMinimal = (m) => { for (const s of sockets) if (!s.destroyed) s.write(frame(0x1, JSON.stringify(m))); };
  for (let i = 0; i < FILL_LINES; i += 1) for (const m of finalOnly(i, LINE_MS)) toMinimal(m);
  const minimalPages = webProcesses(refs.minimal.pid).sort((x, y) => rssMb(y.pid) - rssMb(x.pid));
  const seeThroughPages = webProcesses(refs.seeThrough.pid).sort((x, y) => rssMb(y.pid) - rssMb(x.pid));
  await settle([...minimalPages, ...seeThroughPages].map((p) => p.pid));
  const [minimalPage] = minimalPages;
  const [seeThroughPage] = seeThroughPages;

  const both = (m) => {
    conn.sendJson(m);
    toMinimal(m);
  };
  const ids = [mainPage?.pid, overlayPage?.pid, minimalPage?.pid, seeThroughPage?.pid, programPid].filter(Boolean);
  console.log(`web processes: program ${pages.map((p) => p.pid).join(', ')}; minimal list ${minimalPages.map((p) => p.pid).join(', ')}`
    + `; see-through reference ${seeThroughPages.map((p) => p.pid).join(', ')}`);
  const rounds = [];
  let next = first;
  let sent = 0;
  for (let r = 0; r < ROUNDS; r += 1) {
    const round = await measure(ids, both, next);
    rounds.push(round.per);
    next = round.next;
    sent = round.sent;
  }
  const ms = (pid) => median(rounds.map((per) => per[pid]));
  console.log(`WebKitGTK: CPU per message at the cap, median of ${ROUNDS} rounds (${sent} messages in ${FLOOD_SECONDS} s each, an idle ${IDLE_SECONDS} s taken off)`);
  const windows = overlayPage ? [['live screen (main window)', mainPage], ['overlay window', overlayPage]] : [[showOverlay ? 'main window and overlay (one process)' : 'main window (no overlay)', mainPage]];
  for (const [name, page] of [...windows, ['minimal list', minimalPage], ['see-through reference', seeThroughPage]]) {
    if (page) console.log(`${name.padEnd(26)} ${ms(page.pid).toFixed(2).padStart(7)} ms   (RSS ${rssMb(page.pid).toFixed(0)} MB)`);
  }
  console.log(`${'program (its own process)'.padEnd(26)} ${ms(programPid).toFixed(2).padStart(7)} ms`);
  const ratio = (a, b) => median(rounds.map((per) => per[a] / per[b])).toFixed(2);
  if (mainPage && minimalPage) console.log(`ratio main window / minimal list: ${ratio(mainPage.pid, minimalPage.pid)} (median of the rounds' ratios)`);
  if (overlayPage && seeThroughPage) console.log(`ratio overlay / see-through reference: ${ratio(overlayPage.pid, seeThroughPage.pid)} (median of the rounds' ratios)`);
  else if (mainPage && seeThroughPage) console.log(`ratio ${showOverlay ? 'main window and overlay' : 'main window'} / see-through reference: ${ratio(mainPage.pid, seeThroughPage.pid)} (median of the rounds' ratios)`);
  return next;
}

// Ends the references' browsers and their page server.
function closeReferences(refs) {
  refs.minimal?.kill('SIGTERM');
  refs.minimal = null;
  refs.seeThrough?.kill('SIGTERM');
  refs.seeThrough = null;
  refs.http?.close();
  refs.http = null;
}

async function main() {
  const cloud = await startFakeCloud({
    tickets: ['probe-ticket'],
    script: [{ tokens: [{ text: 'Bench start.', is_final: true, start_ms: 0, end_ms: 300, speaker: '1', language: 'en' }], endpoint: true }],
  });
  const home = mkdtempSync(join(tmpdir(), 'parlevo-webkit-bench-'));
  for (const d of ['home', 'config', 'data', 'cache', 'run']) mkdirSync(join(home, d), { mode: 0o700 });
  // The probe's body, told whether to show the overlay.
  const probe = join(home, 'probe.js');
  writeFileSync(probe, `const showOverlay = ${showOverlay};\n${readFileSync(join(REPO_ROOT, 'tests', 'ui', 'bench', 'webkit-live-probe.js'), 'utf8')}`);
  const program = spawn(PROGRAM, [], {
    env: {
      ...process.env, HOME: join(home, 'home'), XDG_CONFIG_HOME: join(home, 'config'), XDG_DATA_HOME: join(home, 'data'),
      XDG_CACHE_HOME: join(home, 'cache'), XDG_RUNTIME_DIR: join(home, 'run'), RUZADO_TEST_CONFIG_PATH: join(home, 'config', 'settings.json'),
      PARLEVO_SMOKE_PROBE: 'script', RUZADO_PROXY_WS_URL: cloud.url,
      PARLEVO_SMOKE_PROBE_START: join(REPO_ROOT, 'tests', 'lib', 'probes', 'account_stand_in.js'),
      PARLEVO_SMOKE_PROBE_SCRIPT: probe,
      PARLEVO_HISTORY_KEY_B64: Buffer.alloc(32, 7).toString('base64'),
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  // The probe's flood readings, taken from its lines as they come.
  const steps = { target: null, clicked: [], seen: new Map(), nodes: 0, got: new Map() };
  let partial = '';
  const readSteps = (d) => {
    const lines = (partial + d).split('\n');
    partial = lines.pop();
    for (const line of lines) {
      const m = /PARLEVO_STEP (target|clicked|seen|nodes|got) (\{.*\})/.exec(line);
      if (!m) continue;
      const v = JSON.parse(m[2]);
      if (m[1] === 'target') steps.target = v;
      else if (m[1] === 'clicked') steps.clicked.push(v.at);
      else if (m[1] === 'seen') { if (!steps.seen.has(v.line)) steps.seen.set(v.line, v.at); }
      else if (m[1] === 'got') { for (const [key, ...at] of v.list) if (!steps.got.has(key)) steps.got.set(key, at); }
      else steps.nodes = v.count;
    }
  };
  const collect = (d) => {
    readSteps(String(d));
    output += d;
    if (output.length > 400000) output = output.slice(-200000);
  };
  program.stdout.on('data', collect);
  program.stderr.on('data', collect);
  // PARLEVO_BENCH_LOG: a file that keeps all the program (and its web
  // processes) wrote, for a run read afterwards.
  if (process.env.PARLEVO_BENCH_LOG) {
    const log = createWriteStream(process.env.PARLEVO_BENCH_LOG);
    program.stdout.pipe(log);
    program.stderr.pipe(log);
  }
  const refs = { minimal: null, seeThrough: null, http: null, events: null };
  try {
    const end = Date.now() + 180000;
    while (!output.includes('PARLEVO_STEP session')) {
      if (output.includes('PARLEVO_PROBE ') || program.exitCode !== null) throw new Error(`the probe ended: ${output.slice(-3000)}`);
      if (Date.now() > end) throw new Error(`no session: ${output.slice(-3000)}`);
      await sleep(200);
    }
    const conn = cloud.latest();
    const filled = Date.now() + 60000;
    while (conn.audioBytes / 32 < FILL_LINES * LINE_MS + 1000 && Date.now() < filled) await sleep(200);
    for (let i = 0; i < FILL_LINES; i += 1) {
      for (const m of finalOnly(i, LINE_MS)) conn.sendJson(m);
      if (i % 10 === 9) await sleep(80);
    }
    const pages = webProcesses(program.pid);
    await settle(pages.map((p) => p.pid));
    // The main window's page holds far more than the overlay's (the two may
    // share one process).
    pages.sort((x, y) => rssMb(y.pid) - rssMb(x.pid));

    let next = FILL_LINES;
    if (withRounds) next = await cpuRounds(conn, next, pages, program.pid, refs);
    closeReferences(refs);
    await sleep(1000);
    if (latencySeconds > 0) next = await latency(conn, next, latencySeconds, steps);
    let last = next;
    if (floodMinutes > 0) {
      last = await floodFor(floodMinutes, conn, next, steps, { program: program.pid, pages: pages.map((p) => p.pid) });
    }
    conn.sendJson({ tokens: [{ text: `Bench end ${last}.`, is_final: true, start_ms: last * LINE_MS + 50, end_ms: last * LINE_MS + 54, speaker: '1', language: 'en' }], endpoint: true });
    const ended = Date.now() + 120000;
    while (!output.includes('PARLEVO_PROBE ') && Date.now() < ended) await sleep(200);
    const answer = /PARLEVO_PROBE (.*)/.exec(output)?.[1];
    if (answer && answer !== '{}') console.log(`probe: ${answer}`);
  } finally {
    closeReferences(refs);
    await refs.events?.close();
    program.kill('SIGTERM');
    await new Promise((r) => setTimeout(r, 2000));
    if (program.exitCode === null) program.kill('SIGKILL');
    await cloud.close();
    rmSync(home, { recursive: true, force: true });
  }
}

await main();
