// Prints what the recordings sync costs for a one-hour 16 kHz recording
// (115 MB WAV): read as Base64 through the real bridge of the test host and
// uploaded in chunks to a fake account service on 127.0.0.1. Figures: the
// wall time (with when the first chunk arrived, and the read through the
// bridge timed on its own afterwards), the page's peak JavaScript heap and the
// renderer process's peak resident memory during the sync.
//   node tests/ui/bench/upload-bench.mjs   (needs build/release/src/lib/parlevo-test-host)
// Not part of the test run. Exits non-zero when the sync did not upload the
// whole recording, so a broken set-up does not print figures of nothing.
//
// The browser runs without Playwright: a driven page reports every socket
// frame to the driver, and the 150 MB answer of the read overflows that
// channel (and slows the page many times over). The page is driven over the
// browser's own debugging pipe with nothing but script evaluation, and the
// account service's name is resolved to a TLS front of the fake on 127.0.0.1.
import { mkdtemp, rm } from 'node:fs/promises';
import { readdirSync, readFileSync, writeFileSync, openSync, writeSync, closeSync } from 'node:fs';
import { request as httpRequest } from 'node:http';
import { createServer as createTlsServer } from 'node:https';
import { execFileSync, spawn } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { CHROMIUM_PATH, WAIT_MS } from '../support/browser.mjs';
import { wavHeader } from '../support/wav.mjs';
import { listenOnLoopback } from '../support/server.mjs';
import { startTestHost, skipWithoutProgram } from '../support/testhost.mjs';
import { startFakeAccount } from '../support/fake-account.mjs';

const ACCOUNT_HOST = 'account.parlevo.app';
const SECONDS = 3600;
const RATE = 16000;
const CHUNK_CHARS = 4_194_304;
const SYNC_LIMIT_MS = 600_000;

if (skipWithoutProgram) {
  console.log(`skipped: ${skipWithoutProgram}`);
  process.exit(0);
}

// A mono 16-bit WAV of a quiet tone, written in blocks.
function writeWav(path) {
  const samples = SECONDS * RATE;
  const header = wavHeader(RATE, samples);
  const fd = openSync(path, 'w');
  writeSync(fd, header);
  const block = Buffer.alloc(RATE * 2);
  for (let i = 0; i < RATE; i += 1) block.writeInt16LE(Math.round(2000 * Math.sin((2 * Math.PI * 220 * i) / RATE)), i * 2);
  for (let s = 0; s < SECONDS; s += 1) writeSync(fd, block);
  closeSync(fd);
  return 44 + samples * 2;
}

// The page renderers of this browser (not its own user-interface pages).
function renderers(profileDir) {
  const pids = [];
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      if (cmd.includes('--type=renderer') && !cmd.includes('--top-chrome-webui') && cmd.includes(profileDir)) pids.push(pid);
    } catch {
      // The process ended meanwhile.
    }
  }
  return pids;
}

// Starts each renderer's peak resident memory afresh at its present size;
// false where the kernel does not allow it (the peak is then the process's).
function resetPeaks(pids) {
  let all = true;
  for (const pid of pids) {
    try {
      writeFileSync(`/proc/${pid}/clear_refs`, '5');
    } catch {
      all = false;
    }
  }
  return all;
}

// The highest of the processes' `field` (VmHWM: peak resident memory, VmRSS:
// resident now), in KiB.
function highestKiB(pids, field) {
  let peak = 0;
  for (const pid of pids) {
    try {
      const value = new RegExp(`${field}:\\s+(\\d+) kB`).exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
      if (value) peak = Math.max(peak, Number(value[1]));
    } catch {
      // The process ended meanwhile.
    }
  }
  return peak;
}

// The fake account service behind TLS, as the page reaches the real one: a
// certificate of its own (the browser is told to accept it) and every
// request passed on to the fake.
async function startTlsFront(dir, target) {
  const key = join(dir, 'front.key');
  const cert = join(dir, 'front.crt');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert, '-days', '1',
    '-subj', `/CN=${ACCOUNT_HOST}`, '-addext', `subjectAltName=DNS:${ACCOUNT_HOST}`], { stdio: 'ignore', timeout: WAIT_MS });
  const server = createTlsServer({ key: readFileSync(key), cert: readFileSync(cert) }, (req, res) => {
    const upstream = httpRequest(`${target}${req.url}`, { method: req.method, headers: req.headers }, (answer) => {
      res.writeHead(answer.statusCode, answer.headers);
      answer.pipe(res);
    });
    upstream.on('error', () => res.destroy());
    req.pipe(upstream);
  });
  const port = await listenOnLoopback(server);
  return { port, close: () => new Promise((resolve) => server.close(resolve)) };
}

// Chromium driven over --remote-debugging-pipe (commands on fd 3, answers
// and events on fd 4, each a JSON text ended by NUL): one page, and the
// evaluation of functions in it. Every call has a time-out.
async function startBrowser(profileDir, args) {
  const child = spawn(CHROMIUM_PATH, [
    '--headless', '--remote-debugging-pipe', `--user-data-dir=${profileDir}`, '--no-sandbox', '--disable-gpu',
    '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync', ...args, 'about:blank',
  ], { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const pending = new Map();
  const events = [];
  let nextId = 0;
  let text = '';
  child.stdio[4].setEncoding('utf8');
  child.stdio[4].on('data', (part) => {
    text += part;
    for (let end = text.indexOf('\0'); end >= 0; end = text.indexOf('\0')) {
      const message = JSON.parse(text.slice(0, end));
      text = text.slice(end + 1);
      const call = pending.get(message.id);
      if (call) {
        pending.delete(message.id);
        if (message.error) call.reject(new Error(`${call.method}: ${message.error.message}`));
        else call.resolve(message.result);
      } else if (message.method) {
        for (const wait of events.splice(0)) {
          if (wait.method === message.method && wait.sessionId === message.sessionId) wait.resolve(message.params);
          else events.push(wait);
        }
      }
    }
  });
  const send = (method, params = {}, sessionId = undefined, limit = WAIT_MS) => new Promise((resolve, reject) => {
    const id = ++nextId;
    const timer = setTimeout(() => {
      pending.delete(id);
      reject(new Error(`${method} timed out`));
    }, limit);
    pending.set(id, {
      method,
      resolve: (v) => { clearTimeout(timer); resolve(v); },
      reject: (e) => { clearTimeout(timer); reject(e); },
    });
    child.stdio[3].write(`${JSON.stringify({ id, method, params, sessionId })}\0`);
  });
  const nextEvent = (method, sessionId) => {
    let timer;
    return Promise.race([
      new Promise((resolve) => events.push({ method, sessionId, resolve })),
      new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`no ${method}`)), WAIT_MS); }),
    ]).finally(() => clearTimeout(timer));
  };

  const { targetInfos } = await send('Target.getTargets');
  const target = targetInfos.find((t) => t.type === 'page');
  const { sessionId } = await send('Target.attachToTarget', { targetId: target.targetId, flatten: true });
  await send('Page.enable', {}, sessionId);
  await send('Page.addScriptToEvaluateOnNewDocument', { source: "localStorage.setItem('parlevo-audio-source-intro-v1', '1')" }, sessionId);
  await send('Performance.enable', {}, sessionId);

  // `fn` is evaluated in the page with `arg`; resolves with its JSON value.
  const evaluate = async (fn, arg = null, limit = WAIT_MS) => {
    const answer = await send('Runtime.evaluate', {
      expression: `(${fn})(${JSON.stringify(arg)})`, awaitPromise: true, returnByValue: true,
    }, sessionId, limit);
    if (answer.exceptionDetails) throw new Error(answer.exceptionDetails.exception?.description ?? answer.exceptionDetails.text);
    return answer.result.value;
  };
  return {
    evaluate,
    async goto(url) {
      const loaded = nextEvent('Page.loadEventFired', sessionId);
      await send('Page.navigate', { url }, sessionId);
      await loaded;
    },
    async until(fn, what, arg = null) {
      const end = Date.now() + WAIT_MS;
      while (!(await evaluate(fn, arg))) {
        if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
        await new Promise((r) => setTimeout(r, 100));
      }
    },
    async heapUsed() {
      const { metrics } = await send('Performance.getMetrics', {}, sessionId, SYNC_LIMIT_MS);
      return metrics.find((m) => m.name === 'JSHeapUsedSize')?.value ?? 0;
    },
    async close() {
      await send('Browser.close').catch(() => {});
      const done = await Promise.race([exited.then(() => true), new Promise((r) => setTimeout(() => r(false), 8000))]);
      if (!done) child.kill('SIGKILL');
    },
  };
}

const invokeIn = async (cmd, args) => (await import('/shared/bridge.js')).invoke(cmd, args);

const chunks = [];
let firstChunkAt = null;
const account = await startFakeAccount({
  routes: {
    'POST /api/account/recordings/sync': (r) => {
      const { recordings } = JSON.parse(r.body);
      return [200, { results: recordings.map((x) => ({ localId: x.localId, serverId: 'srv-bench' })) }];
    },
    'POST /api/account/recordings/srv-bench/audio-chunk': (r) => {
      firstChunkAt ??= performance.now();
      chunks.push(r.body.length);
      return [200, { ok: true }];
    },
  },
});
const profileDir = await mkdtemp(join(tmpdir(), 'parlevo-bench-'));
const front = await startTlsFront(profileDir, account.url);
const host = await startTestHost({ keyring: true });
// Privacy mode keeps the page's own automatic sync from running at start-up:
// the one measured is the library's explicit "Sync all".
writeFileSync(host.settingsPath, JSON.stringify({ uiLanguage: 'en', privacyMode: true }));
const browser = await startBrowser(profileDir, [
  `--host-resolver-rules=MAP ${ACCOUNT_HOST} 127.0.0.1:${front.port}`, '--ignore-certificate-errors',
]);
let failed = true;
try {
  const invoke = (cmd, args = {}) => browser.evaluate(`async ([c, a]) => (${invokeIn})(c, a)`, [cmd, args]);
  // Signed in as the shell is: the tokens in the keyring, then a fresh page
  // that finds them; the history's owner is set once the profile has loaded.
  await browser.goto(host.page('/index.html'));
  await browser.until(() => Boolean(document.getElementById('auth-google-btn')), 'the sign-in screen');
  await invoke('write_session_secret', { payload: { accessToken: 'access-1', refreshToken: 'refresh-1' } });
  await browser.goto(host.page('/index.html'));
  await browser.until(async () => {
    const account = await import('/main/account.js');
    return account.currentHistoryOwner() === 'u-1' && document.documentElement.dataset.startup === 'done';
  }, 'the history owner');

  // A short memo gives a file inside the program's recordings folder (the
  // only place a recording is read from); the hour is written over it.
  await invoke('memo_recording_start', { sampleRateHz: RATE });
  await invoke('memo_recording_append', { pcmBase64: Buffer.alloc(RATE * 2).toString('base64') });
  const memo = await invoke('memo_recording_finish');
  const bytes = writeWav(memo.filePath);
  const summary = await invoke('save_history_session', {
    payload: {
      ownerId: 'u-1', title: 'One hour', startedAtMs: Date.now() - SECONDS * 1000, endedAtMs: Date.now(), source: 'microphone',
      mode: 'transcribe_only', quickProfile: null, targetLanguage: null, context: '', finalTokens: [], provisionalTokens: [], includeProvisional: false,
    },
  });
  await browser.evaluate(async ([id, path]) => {
    const { storeFile } = await import('/main/shell-services.js');
    const file = storeFile('desktop-recordings.json');
    await file.set('items', [{
      id: 'r-bench', ownerId: 'u-1', historySessionId: id, audioPath: path, ttsAudioPath: null, title: 'One hour', durationMs: 3_600_000,
      startedAtMs: Date.now(), mode: 'transcribe_only', sourceLanguage: 'en', targetLanguage: null, syncState: 'local', serverId: null, syncedAt: null, lastSyncError: null,
    }]);
    await file.save();
    const { screens } = await import('/main/screens.js');
    await screens.loadDesktopRecordings();
  }, [summary.id, memo.filePath]);

  const heapBefore = await browser.heapUsed();
  let heapPeak = heapBefore;
  let sampling = true;
  const sampler = (async () => {
    while (sampling) {
      heapPeak = Math.max(heapPeak, await browser.heapUsed().catch(() => 0));
      await new Promise((r) => setTimeout(r, 100));
    }
  })();
  const pids = renderers(profileDir);
  const freshPeak = resetPeaks(pids);
  const rssBefore = highestKiB(pids, freshPeak ? 'VmRSS' : 'VmHWM');
  const start = performance.now();
  await browser.evaluate(async () => (await import('/main/screens.js')).screens.syncRecordings(), null, SYNC_LIMIT_MS);
  const ms = performance.now() - start;
  const rssPeak = highestKiB(pids, 'VmHWM');
  sampling = false;
  await sampler;

  // The read on its own, after the figures above: only its length comes back.
  const readStart = performance.now();
  await browser.evaluate(`async (path) => ((${invokeIn})('read_audio_file_base64_cmd', { path })).then((t) => t.length)`, memo.filePath, SYNC_LIMIT_MS);
  const readMs = performance.now() - readStart;

  const state = await browser.evaluate(async () => {
    const { storeFile } = await import('/main/shell-services.js');
    return (await storeFile('desktop-recordings.json').get('items'))[0];
  });
  const sent = chunks.reduce((a, b) => a + b, 0);
  const expectedChunks = Math.ceil((Math.ceil(bytes / 3) * 4) / CHUNK_CHARS);
  const mib = (b) => (b / 1048576).toFixed(1);
  console.log(`WAV ${mib(bytes)} MiB, ${mib(sent)} MiB of request bodies in ${chunks.length} chunks (expected ${expectedChunks})`);
  console.log(`sync state: ${state?.syncState}${state?.lastSyncError ? ` (${state.lastSyncError})` : ''}`);
  console.log(`wall time: ${(ms / 1000).toFixed(1)} s (first chunk after ${firstChunkAt === null ? '-' : ((firstChunkAt - start) / 1000).toFixed(1)} s)`);
  console.log(`the read through the bridge alone: ${(readMs / 1000).toFixed(1)} s`);
  console.log(`page JS heap: peak ${mib(heapPeak)} MiB (before the sync: ${mib(heapBefore)} MiB)`);
  console.log(`renderer resident memory: peak ${mib(rssPeak * 1024)} MiB during the sync`
    + ` (${freshPeak ? 'resident' : 'peak, not reset,'} before it: ${mib(rssBefore * 1024)} MiB)`);
  failed = state?.syncState !== 'synced' || chunks.length !== expectedChunks;
  if (failed) console.log('the sync did not upload the whole recording');
} finally {
  await browser.close();
  await host.close();
  await front.close();
  await account.close();
  await rm(profileDir, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
