// Prints the time one transcript line takes to draw with its word marks: a
// 140-character line, 500 highlights in the transcript, 20 of them on the
// line, with the pattern cache cold (terms never drawn before) and warm:
//   node tests/ui/bench/word-marks-bench.mjs
// Not part of the test run.
import { performance } from 'node:perf_hooks';
import { renderWordMarks, anchorSelection } from '../../../ui/shared/word-marks.js';
import { escapeHtml } from '../../../ui/shared/format.js';

// Round `r` uses words of its own, so a cold round compiles every pattern.
function fixture(r) {
  const words = Array.from({ length: 20 }, (_, i) => `w${r}${String.fromCharCode(97 + i)}`);
  const text = `${words.join(' ')} and the rest of the line goes on`.padEnd(140, ' x').slice(0, 140);
  const onLine = words.map((word) => {
    const at = text.indexOf(word);
    return { term: word, lang: 'en', createdAt: '2026-01-01T00:00:00.000Z', ...anchorSelection(text, word, at, at + word.length, 't1000') };
  });
  const elsewhere = Array.from({ length: 480 }, (_, i) => ({
    term: `other${i}`, lang: 'en', createdAt: '2026-01-01T00:00:00.000Z', lineKey: `t${2000 + i}`, occurrence: 0,
  }));
  return { text, list: [...elsewhere.slice(0, 240), ...onLine, ...elsewhere.slice(240)] };
}

function measure(label, fixtures, rounds) {
  let marks = 0;
  const start = performance.now();
  for (let r = 0; r < rounds; r += 1) {
    const { text, list } = fixtures[r % fixtures.length];
    marks += renderWordMarks(text, list, 'en', escapeHtml, true, 't1000').split('<mark').length - 1;
  }
  const ms = performance.now() - start;
  console.log(`${label.padEnd(24)} ${(ms / rounds).toFixed(4)} ms per line (${rounds} lines, ${marks / rounds} marks each)`);
}

// A first pass warms the engine up on fixtures of their own.
measure('(engine warm-up)', Array.from({ length: 50 }, (_, r) => fixture(`u${r}`)), 50);
const cold = Array.from({ length: 90 }, (_, r) => fixture(r));
measure('cold pattern cache', cold, cold.length);
measure('warm pattern cache', cold, 2000);
