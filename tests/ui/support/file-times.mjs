// A node --test reporter that prints, once the run ends, how long each test
// file took (its top-level tests added up), slowest first: where the browser
// suite's time goes. Then, last, each failing test in two lines (where it
// failed, and what it waited for or threw), so the end of a long log says why.
// With PARLEVO_TEST_TIMES_FILE set, the files' times are also written there
// (the others' from earlier runs kept), for the next run to start the longest
// files first.
import { readFileSync, writeFileSync } from 'node:fs';
import { inspect } from 'node:util';

const SHOWN = 12;
const FAILURES_SHOWN = 4;

// The test file's line in a stack, relative to tests/ui.
function placeIn(stack) {
  const match = /tests\/ui\/([^\s):]+\.test\.mjs):(\d+)/.exec(stack ?? '');
  return match ? `${match[1]}:${match[2]}` : '';
}

// The first line of a failure and, for a wait that ran out, what it waited for.
function whyOf(error) {
  const cause = error?.cause ?? error;
  const lines = String(cause?.message ?? cause ?? '').split('\n').map((line) => line.trim()).filter(Boolean);
  const waited = lines.find((line) => /^- waiting for /.test(line));
  const compared = cause?.code === 'ERR_ASSERTION' && 'actual' in cause
    ? `got ${inspect(cause.actual, { breakLength: Infinity })}, want ${inspect(cause.expected, { breakLength: Infinity })}` : '';
  return [lines[0], waited, compared].filter(Boolean).join(' ').slice(0, 240);
}

function keepTimes(perFile) {
  const path = process.env.PARLEVO_TEST_TIMES_FILE;
  if (!path || perFile.size === 0) return;
  let times = {};
  try {
    times = JSON.parse(readFileSync(path, 'utf8'));
  } catch {
    // the first run
  }
  for (const [file, ms] of perFile) times[file.replace(/^.*\/tests\/ui\//, '')] = Math.round(ms);
  try {
    writeFileSync(path, `${JSON.stringify(times, null, 1)}\n`);
  } catch {
    // no build folder: the next run orders the files without them
  }
}

export default async function* fileTimes(source) {
  const perFile = new Map();
  const failures = [];
  for await (const event of source) {
    if (event.type !== 'test:pass' && event.type !== 'test:fail') continue;
    const error = event.data.details?.error;
    // A suite fails with its failing tests, which are listed themselves.
    if (event.type === 'test:fail' && error?.failureType !== 'subtestsFailed') {
      failures.push({ name: event.data.name, place: placeIn(error?.cause?.stack) || placeIn(event.data.file), why: whyOf(error) });
    }
    const { file, nesting, details } = event.data;
    if (!file || nesting !== 0) continue;
    perFile.set(file, (perFile.get(file) ?? 0) + (details?.duration_ms ?? 0));
  }
  keepTimes(perFile);
  const rows = [...perFile].sort((a, b) => b[1] - a[1]);
  const total = rows.reduce((sum, [, ms]) => sum + ms, 0);
  yield `\nslowest test files (${rows.length} files, ${(total / 1000).toFixed(0)} s in all):\n`;
  for (const [file, ms] of rows.slice(0, SHOWN)) {
    yield `${(ms / 1000).toFixed(1).padStart(8)} s  ${file.replace(/^.*\/tests\/ui\//, '')}\n`;
  }
  if (failures.length === 0) return;
  yield `\nfailed (${failures.length}):\n`;
  for (const { name, place, why } of failures.slice(0, FAILURES_SHOWN)) {
    yield `  ${place} ${name}\n    ${why}\n`;
  }
}
