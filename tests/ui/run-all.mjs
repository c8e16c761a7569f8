// Runs every front-end test file (tests/ui/**/*.test.mjs) with node's test runner.
import { readdirSync, statSync } from 'node:fs';
import { join, dirname } from 'node:path';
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
// The spec reporter ends with the list of failing tests, so the end of a long
// log names what failed; then the slowest files. The whole run's limit grows with the waits (PARLEVO_TEST_WAIT_SCALE, set for
// a sanitized program).
// Every file starts its own servers, browser and program on free ports in fresh
// folders, so files run side by side: one more than the cores this process may
// use (a browser test waits on the program and the browser much of the time), at
// most four; PARLEVO_TEST_CONCURRENCY sets it.
const scale = Math.max(1, Number(process.env.PARLEVO_TEST_WAIT_SCALE) || 1);
const concurrency = Number(process.env.PARLEVO_TEST_CONCURRENCY) || Math.min(4, availableParallelism() + 1);
const reporters = ['--test-reporter=spec', '--test-reporter-destination=stdout',
  `--test-reporter=${join(root, 'support', 'file-times.mjs')}`, '--test-reporter-destination=stdout'];
const res = spawnSync(process.execPath, ['--test', `--test-concurrency=${concurrency}`, ...reporters, ...files], {
  stdio: 'inherit',
  timeout: 20 * 60 * 1000 * scale,
});
process.exit(res.status ?? 1);
