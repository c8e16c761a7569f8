// Prints what the recordings sync costs for a one-hour 16 kHz recording
// (115 MB WAV): read as Base64 through the real bridge of the test host and
// uploaded in chunks to a fake account service on 127.0.0.1. Figures: the
// wall time, the page's peak JavaScript heap and the renderer process's
// peak resident memory.
//   node tests/ui/bench/upload-bench.mjs   (needs build/release/src/lib/parlevo)
// Not part of the test run.
import { mkdtemp, rm } from 'node:fs/promises';
import { readdirSync, readFileSync, writeFileSync, openSync, writeSync, closeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { CHROMIUM_PATH, gotoAndSettle } from '../support/browser.mjs';
import { startTestHost, skipWithoutProgram } from '../support/testhost.mjs';
import { startFakeAccount, routeAccountService } from '../support/fake-account.mjs';

const ACCOUNT_ORIGIN = 'https://account.parlevo.app';
const SECONDS = 3600;
const RATE = 16000;

if (skipWithoutProgram) {
  console.log(`skipped: ${skipWithoutProgram}`);
  process.exit(0);
}

// A mono 16-bit WAV of a quiet tone, written in blocks.
function writeWav(path) {
  const samples = SECONDS * RATE;
  const header = Buffer.alloc(44);
  header.write('RIFF', 0); header.writeUInt32LE(36 + samples * 2, 4); header.write('WAVEfmt ', 8);
  header.writeUInt32LE(16, 16); header.writeUInt16LE(1, 20); header.writeUInt16LE(1, 22);
  header.writeUInt32LE(RATE, 24); header.writeUInt32LE(RATE * 2, 28); header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34); header.write('data', 36); header.writeUInt32LE(samples * 2, 40);
  const fd = openSync(path, 'w');
  writeSync(fd, header);
  const block = Buffer.alloc(RATE * 2);
  for (let i = 0; i < RATE; i += 1) block.writeInt16LE(Math.round(2000 * Math.sin((2 * Math.PI * 220 * i) / RATE)), i * 2);
  for (let s = 0; s < SECONDS; s += 1) writeSync(fd, block);
  closeSync(fd);
  return 44 + samples * 2;
}

// Peak resident memory (VmHWM) of the renderer processes of this browser.
function rendererPeakKiB(profileDir) {
  let peak = 0;
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      if (!cmd.includes('--type=renderer') || !cmd.includes(profileDir)) continue;
      const hwm = /VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
      if (hwm) peak = Math.max(peak, Number(hwm[1]));
    } catch {
      // The process ended meanwhile.
    }
  }
  return peak;
}

const chunks = [];
const account = await startFakeAccount({
  routes: {
    'GET /api/account/recordings/sync': () => [200, { recordings: [] }],
    'POST /api/account/recordings/sync': (r) => {
      const { recordings } = JSON.parse(r.body);
      return [200, { results: recordings.map((x) => ({ localId: x.localId, serverId: 'srv-bench' })) }];
    },
    'POST /api/account/recordings/srv-bench/audio-chunk': (r) => {
      chunks.push(r.body.length);
      return [200, { ok: true }];
    },
  },
});
const host = await startTestHost({ keyring: true });
writeFileSync(host.settingsPath, JSON.stringify({ uiLanguage: 'en', privacyMode: true }));
const wavPath = join(host.home, 'data', 'hour.wav');
const bytes = writeWav(wavPath);
const profileDir = await mkdtemp(join(tmpdir(), 'parlevo-bench-'));
const context = await chromium.launchPersistentContext(profileDir, {
  executablePath: CHROMIUM_PATH, headless: true, args: ['--no-sandbox', '--disable-gpu', '--no-first-run'], timeout: 60_000,
});
try {
  const page = await context.newPage();
  page.setDefaultTimeout(120_000);
  await routeAccountService(page, ACCOUNT_ORIGIN, account);
  await gotoAndSettle(page, host.page('/index.html'));
  const invoke = (c, a) => page.evaluate(async ([cmd, args]) => (await import('/shared/bridge.js')).invoke(cmd, args), [c, a]);
  await invoke('write_session_secret', { payload: { accessToken: 'access-1', refreshToken: 'refresh-1' } });
  await gotoAndSettle(page, host.page('/index.html'));
  // The history's owner is set once the account's profile has loaded.
  await page.waitForFunction(async () => (await import('/main/account.js')).currentHistoryOwner() === 'u-1');
  await invoke('set_history_owner', { ownerId: 'u-1' });
  const summary = await invoke('save_history_session', {
    payload: {
      ownerId: 'u-1', title: 'One hour', startedAtMs: Date.now() - SECONDS * 1000, endedAtMs: Date.now(), source: 'microphone',
      mode: 'transcribe_only', quickProfile: null, targetLanguage: null, context: '', finalTokens: [], provisionalTokens: [], includeProvisional: false,
    },
  });
  await page.evaluate(async ([id, path]) => {
    const { storeFile } = await import('/main/shell-services.js');
    const file = storeFile('desktop-recordings.json');
    await file.set('items', [{
      id: 'r-bench', ownerId: 'u-1', historySessionId: id, audioPath: path, ttsAudioPath: null, title: 'One hour', durationMs: 3_600_000,
      startedAtMs: Date.now(), mode: 'transcribe_only', sourceLanguage: 'en', targetLanguage: null, syncState: 'local', serverId: null, syncedAt: null, lastSyncError: null,
    }]);
    await file.save();
  }, [summary.id, wavPath]);
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  let heapPeak = 0;
  const sampler = setInterval(() => {
    cdp.send('Performance.getMetrics').then(({ metrics }) => {
      const used = metrics.find((m) => m.name === 'JSHeapUsedSize')?.value ?? 0;
      heapPeak = Math.max(heapPeak, used);
    }).catch(() => {});
  }, 100);
  const before = rendererPeakKiB(profileDir);
  const start = performance.now();
  await page.evaluate(async () => {
    const { screens } = await import('/main/screens.js');
    await screens.loadDesktopRecordings();
    await screens.syncRecordings();
  }, null, { timeout: 600_000 });
  const ms = performance.now() - start;
  clearInterval(sampler);
  const state = await page.evaluate(async () => {
    const { storeFile } = await import('/main/shell-services.js');
    return (await storeFile('desktop-recordings.json').get('items'))[0];
  });
  const mib = (b) => (b / 1048576).toFixed(1);
  console.log(`WAV ${mib(bytes)} MiB, Base64 ${mib(chunks.reduce((a, b) => a + b, 0))} MiB of request bodies in ${chunks.length} chunks`);
  console.log(`sync state: ${state.syncState}${state.lastSyncError ? ` (${state.lastSyncError})` : ''}`);
  console.log(`wall time: ${(ms / 1000).toFixed(1)} s`);
  console.log(`page JS heap peak: ${mib(heapPeak)} MiB`);
  console.log(`renderer peak resident memory: ${(rendererPeakKiB(profileDir) / 1024).toFixed(1)} MiB (before the sync: ${(before / 1024).toFixed(1)} MiB)`);
} finally {
  await context.close().catch(() => {});
  await rm(profileDir, { recursive: true, force: true });
  await host.close();
  await account.close();
}
