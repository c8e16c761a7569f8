// Runs every front-end test file (tests/ui/**/*.test.mjs) with node's test runner.
import { readdirSync, statSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { spawnSync } from 'node:child_process';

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
// log names what failed. The whole run's limit grows with the waits (PARLEVO_TEST_WAIT_SCALE, set for
// a sanitized program).
const scale = Math.max(1, Number(process.env.PARLEVO_TEST_WAIT_SCALE) || 1);
const res = spawnSync(process.execPath, ['--test', '--test-concurrency=2', '--test-reporter=spec', ...files], {
  stdio: 'inherit',
  timeout: 20 * 60 * 1000 * scale,
});
process.exit(res.status ?? 1);
