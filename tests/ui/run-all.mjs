// Runs every front-end test file (tests/ui/**/*.test.mjs) with node's test runner.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, dirname, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { spawnSync } from 'node:child_process';
import { availableParallelism } from 'node:os';

const root = dirname(fileURLToPath(import.meta.url));

function collect(dir) {
  const out = [];
  for (const name of readdirSync(dir).sort()) {
    const p = join(dir, name);
    if (name === 'node_modules' || name === 'fixtures') continue;
    if (statSync(p).isDirectory()) out.push(...collect(p));
    else if (name.endsWith('.test.mjs')) out.push(p);
  }
  return out;
}

const only = process.argv[2];
const files = collect(only ? join(root, only) : root);
if (files.length === 0) {
  console.log('no front-end tests');
  process.exit(0);
}

// What one file may take: a file under e2e/ drives a browser (most also the
// program), the others are plain modules. The run's limit is the sum over
// the files it runs, shared by the files that run side by side, so it grows
// with the suite and not with how slow the last run was; the waits' scale
// (PARLEVO_TEST_WAIT_SCALE, set for a sanitized program) multiplies it.
const BROWSER_FILE_MS = 100_000;
const MODULE_FILE_MS = 10_000;
const MIN_LIMIT_MS = 5 * 60_000;
const name = (file) => relative(root, file);
const allowance = (file) => (name(file).startsWith('e2e/') ? BROWSER_FILE_MS : MODULE_FILE_MS);

// The longest files start first, so that no long file begins when the others
// are nearly done: by their times in the last run (file-times.mjs keeps them
// in the build folder), else browser files before the others.
const timesFile = resolve(root, '..', '..', process.env.PARLEVO_BUILD_DIR ?? 'build/release', 'ui-test-times.json');
let lastTimes = {};
try {
  lastTimes = JSON.parse(readFileSync(timesFile, 'utf8'));
} catch {
  // no earlier run
}
const expected = (file) => (Number.isFinite(lastTimes[name(file)]) ? lastTimes[name(file)] : allowance(file));
files.sort((a, b) => expected(b) - expected(a) || a.localeCompare(b));

// The spec reporter ends with the list of failing tests, so the end of a long
// log names what failed; then the slowest files.
// Every file starts its own servers, browser and program on free ports in fresh
// folders, so files run side by side: one more than the cores this process may
// use (a browser test waits on the program and the browser much of the time), at
// most four; PARLEVO_TEST_CONCURRENCY sets it.
const scale = Math.max(1, Number(process.env.PARLEVO_TEST_WAIT_SCALE) || 1);
const concurrency = Number(process.env.PARLEVO_TEST_CONCURRENCY) || Math.min(4, availableParallelism() + 1);
const limitMs = Math.round(Math.max(MIN_LIMIT_MS, files.reduce((sum, f) => sum + allowance(f), 0) / concurrency) * scale);
console.log(`front-end tests: ${files.length} files, ${concurrency} at a time, limit ${(limitMs / 60_000).toFixed(1)} min`);
const reporters = ['--test-reporter=spec', '--test-reporter-destination=stdout',
  `--test-reporter=${join(root, 'support', 'file-times.mjs')}`, '--test-reporter-destination=stdout'];
const started = Date.now();
const res = spawnSync(process.execPath, ['--test', `--test-concurrency=${concurrency}`, ...reporters, ...files], {
  stdio: 'inherit',
  timeout: limitMs,
  env: { ...process.env, PARLEVO_TEST_TIMES_FILE: timesFile },
});
const took = Date.now() - started;
console.log(`front-end tests: ${(took / 60_000).toFixed(1)} min, ${Math.round((100 * took) / limitMs)} % of the limit${res.error ? ` (${res.error.code ?? res.error.message})` : ''}`);
process.exit(res.status ?? 1);
