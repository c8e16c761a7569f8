// Prints the time the transcript clean-up and the line assembly take:
//   node tests/ui/bench/transcript-bench.mjs
// Not part of the test run.
import { performance } from 'node:perf_hooks';
import { cleanTranscriptText } from '../../../ui/shared/transcript-cleanup.js';
import { assembleCaptionLines, pairTranslations } from '../../../ui/shared/caption-lines.js';

const WORDS = ['the', 'roadmap', 'server', 'hôm nay', 'chúng ta', 'họp', 'về', 'ba mươi phần trăm', 'twenty twenty four', 'google',
  'viet nam', 'so vo', 'deploy', 'một hai ba', 'ngày mười lăm tháng ba', 'budget', 'is', 'ready', ',', '.', 'okay'];

function line(i) {
  let seed = i * 2654435761 >>> 0;
  const out = [];
  for (let k = 0; k < 12; k += 1) {
    seed = (seed * 1103515245 + 12345) >>> 0;
    out.push(WORDS[seed % WORDS.length]);
  }
  return `${out.join(' ')} ${i}`;
}

const vocabulary = Array.from({ length: 200 }, (_, i) => ({ term: `term number ${i}`, replacement: `Term${i}` }));

function perLine(label, lines, options) {
  const start = performance.now();
  for (const text of lines) cleanTranscriptText(text, options);
  const ms = performance.now() - start;
  console.log(`${label.padEnd(44)} ${(ms / lines.length).toFixed(4)} ms per line (${ms.toFixed(0)} ms for ${lines.length})`);
}

const settings = { localAiMode: 'local', sourceLanguage: 'vi' };
for (const [name, options] of [['without vocabulary', settings], ['with 200 vocabulary entries', { ...settings, customVocabulary: vocabulary }]]) {
  const lines = Array.from({ length: 10000 }, (_, i) => line(i + (options.customVocabulary ? 20000 : 0)));
  perLine(`clean-up, cold, ${name}`, lines, options);
  // The cache holds the last 400 lines: the warm pass reads those again.
  perLine(`clean-up, warm (cached), ${name}`, lines.slice(-400), options);
}

const tokens = [];
for (let i = 0; i < 1200; i += 1) {
  const utterance = Math.floor(i / 12);
  const source = i % 12 < 9;
  tokens.push({
    text: source ? ` word${i}${i % 12 === 8 ? '.' : ''}` : ` từ${i}`,
    startMs: utterance * 4000 + (i % 12) * 300, endMs: utterance * 4000 + (i % 12) * 300 + 250,
    speaker: String(1 + (utterance % 3)), language: source ? 'en' : 'vi',
    translationStatus: source ? 'none' : 'translation', isEndpoint: i % 12 === 8 || i % 12 === 11,
  });
}
const tsettings = { selectedMode: 'transcribe_translate', targetLanguage: 'vi', sourceLanguageHints: ['en'] };
for (const pass of ['cold', 'warm']) {
  const start = performance.now();
  const lines = assembleCaptionLines(tokens, tsettings, 'both');
  const pairs = pairTranslations(lines, tsettings);
  const ms = performance.now() - start;
  console.log(`${`lines and pairs, 1200 tokens, ${pass}`.padEnd(44)} ${ms.toFixed(2)} ms (${lines.length} lines, ${pairs.length} pairs)`);
}
