// The local speech packages against the real back end: the program's test host
// answers the package commands, and a loopback server stands in for the model
// sources (PARLEVO_TEST_MODEL_SOURCE), serving packages generated here.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch, newPage, WAIT_MS } from '../support/browser.mjs';
import { listenOnLoopback } from '../support/server.mjs';
import { startTestHost, skipWithoutProgram as skip } from '../support/testhost.mjs';

const VI_PATH = '/downloads/models/local/vi-rnnt-v1.5/';
const RELEASE_PATH = '/k2-fsa/sherpa-onnx/releases/download/asr-models/';

let browser;
let host;
let source;
let scratch;
const files = new Map(); // served path -> body
const asked = [];

before(async () => {
  if (skip) return;
  scratch = mkdtempSync(join(tmpdir(), 'parlevo-host-models-'));
  // The Vietnamese package is fetched file by file; one file spans two 512 KiB steps.
  const viFiles = {
    'int8/encoder.onnx': Buffer.alloc(1100 * 1024, 3),
    'int8/decoder.onnx': Buffer.from('decoder'),
    'int8/joiner.onnx': Buffer.from('joiner'),
    'tokens.txt': Buffer.from('<blk> 0\n'),
    'config.json': Buffer.from('{}'),
  };
  for (const [name, body] of Object.entries(viFiles)) files.set(VI_PATH + name, body);
  // The compact whisper package is one archive whose files sit in a top folder.
  const top = join(scratch, 'pkg', 'sherpa-onnx-whisper-tiny');
  mkdirSync(top, { recursive: true });
  for (const name of ['tiny-encoder.onnx', 'tiny-decoder.onnx', 'tiny-tokens.txt']) writeFileSync(join(top, name), name);
  const archive = join(scratch, 'tiny.tar.bz2');
  const tar = spawnSync('tar', ['-cjf', archive, '-C', join(scratch, 'pkg'), 'sherpa-onnx-whisper-tiny']);
  assert.equal(tar.status, 0, String(tar.stderr));
  files.set(`${RELEASE_PATH}sherpa-onnx-whisper-tiny.tar.bz2`, readFileSync(archive));

  const server = createServer((req, res) => {
    const path = new URL(req.url, 'http://127.0.0.1').pathname;
    asked.push(path);
    const body = files.get(path);
    if (!body) {
      res.writeHead(404, { 'content-type': 'text/plain' });
      res.end('not found');
      return;
    }
    res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': body.length });
    res.end(body);
  });
  const port = await listenOnLoopback(server);
  source = { url: `http://127.0.0.1:${port}`, close: () => new Promise((r) => server.close(r)) };
  host = await startTestHost({ env: { PARLEVO_TEST_MODEL_SOURCE: source.url } });
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await host?.close();
  await source?.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

async function openPage() {
  const page = await newPage(browser);
  await page.goto(host.page(), { waitUntil: 'load', timeout: WAIT_MS });
  return page;
}

// Downloads `modelId` from the page and answers the command's result with the
// progress events the page received for it.
async function downloadFromPage(page, modelId) {
  return page.evaluate(async (id) => {
    const bridge = await import('/shared/bridge.js');
    const events = [];
    await bridge.listen('model-download-progress', (e) => {
      if (e.payload?.modelId === id) events.push(e.payload);
    });
    const path = await bridge.invoke('download_sherpa_model_cmd', { modelId: id });
    // The last event is sent before the answer; give the socket a moment to deliver it.
    const until = Date.now() + 5000;
    while (events.length > 0 && !events.some((e) => e.completed) && Date.now() < until) {
      await new Promise((r) => setTimeout(r, 20));
    }
    const available = await bridge.invoke('is_sherpa_model_available', { modelId: id });
    return { path, events, available };
  }, modelId, { timeout: WAIT_MS * 2 });
}

test('the package list answers every catalogue entry, none installed', { skip }, async () => {
  const page = await openPage();
  const list = await page.evaluate(async () => {
    const bridge = await import('/shared/bridge.js');
    return bridge.invoke('list_sherpa_models_cmd');
  }, null, { timeout: WAIT_MS });
  assert.equal(list.length, 14);
  assert.deepEqual(list.map((s) => s.downloaded), new Array(14).fill(false));
  assert.equal(new Set(list.map((s) => s.info.id)).size, 14);
  // The addresses point at the stand-in source.
  for (const s of list) {
    for (const u of s.info.downloadUrls) assert.ok(u.startsWith(source.url), u);
  }
  await page.close();
});

test('a package fetched file by file reports its progress to the page', { skip }, async () => {
  const page = await openPage();
  const { path, events, available } = await downloadFromPage(page, 'vi-local-rnnt-v1');
  assert.equal(available, true);
  assert.ok(path.endsWith('/sherpa-models/vi-local-rnnt-v1'), path);
  assert.ok(existsSync(join(path, 'encoder.onnx')));

  const started = events.filter((e) => e.status === 'downloading' && e.downloaded === undefined);
  assert.deepEqual(started.map((e) => e.fileName),
    ['encoder.onnx', 'decoder.onnx', 'joiner.onnx', 'tokens.txt', 'config.json']);
  // Percent counts bytes across the package's files, not files: the large
  // first file moves it, the small ones after it hardly do.
  const percents = started.map((e) => e.percent);
  assert.equal(percents[0], 0);
  for (let i = 1; i < percents.length; i += 1) assert.ok(percents[i] > percents[i - 1], percents.join());
  const steps = events.filter((e) => e.downloaded !== undefined);
  assert.equal(steps.length, 2, JSON.stringify(steps));
  for (const e of steps) {
    assert.equal(e.fileName, 'encoder.onnx');
    assert.equal(e.total, 1100 * 1024);
    assert.ok(e.percent > 0 && e.percent <= percents[1], String(e.percent));
  }
  assert.ok(percents.at(-1) - percents[1] < percents[1], percents.join());
  const last = events.at(-1);
  assert.equal(last.completed, true);
  assert.equal(last.percent, 100);

  // Installed now: a second call answers at once, without asking the source.
  const before = asked.length;
  const again = await downloadFromPage(page, 'vi-local-rnnt-v1');
  assert.equal(again.path, path);
  assert.equal(asked.length, before);
  await page.close();
});

test('an archived package is unpacked and its events reach the page', { skip }, async () => {
  const page = await openPage();
  const { path, events, available } = await downloadFromPage(page, 'sherpa-whisper-tiny-onnx');
  assert.equal(available, true);
  assert.ok(existsSync(join(path, 'tiny-encoder.onnx')), 'the top folder is lifted');
  const statuses = events.map((e) => e.status);
  assert.equal(statuses[0], 'downloading');
  assert.ok(statuses.includes('extracting'), statuses.join());
  assert.equal(statuses.at(-1), 'completed');

  const list = await page.evaluate(async () => {
    const bridge = await import('/shared/bridge.js');
    return bridge.invoke('list_sherpa_models_cmd');
  }, null, { timeout: WAIT_MS });
  const installed = list.filter((s) => s.downloaded).map((s) => s.info.id).sort();
  assert.deepEqual(installed, ['sherpa-whisper-tiny-onnx', 'vi-local-rnnt-v1']);
  await page.close();
});
