// Prints the script time each message of a busy session costs the pages'
// caption stages, outside the browser (not part of the test run):
//   node tests/ui/bench/caption-pipeline-bench.mjs [--messages N]
// The caption flood's messages, as the program hands them to the pages, go
// through the main window's store merge, its transcript rows (drawn once a
// message here, as in a flood), its speaker list, the overlay's delta and
// its text, and the overlay's own merge and lines; the transcript is first
// filled past the 1,200-token cap. Each stage's figure is the median of
// several passes, in microseconds per message.
import { performance } from 'node:perf_hooks';
import { UiStateStore } from '../../../ui/shared/store.js';
import { DEFAULT_SETTINGS } from '../../../ui/shared/default-settings.js';
import { createRowBuilder, liveViewRows } from '../../../ui/main/live/transcript-rows.js';
import { knownSpeakers, createSpeakerTally } from '../../../ui/main/live/captions.js';
import { transcriptMessage, applyTranscriptMessage } from '../../../ui/shared/transcript-delta.js';
import { createCaptionState, applySync, renderCaptions, visibleLineCount, MAX_FINAL_TOKENS } from '../../../ui/overlay/caption-model.js';
import { captionWindow } from '../../../ui/overlay/page-rules.js';
import { lineMessages, finalOnly } from './caption-flood.mjs';

const args = process.argv.slice(2);
const MESSAGES = Number(args[args.indexOf('--messages') + 1] ?? 0) || 600;
const PASSES = 5;
const FILL_LINES = 600;

// A message of the cloud service as the program passes it on.
const asEvent = (message) => ({
  ...(message.endpoint ? { endpoint: true } : {}),
  tokens: message.tokens.map((t) => ({
    text: t.text, isFinal: t.is_final, startMs: t.start_ms, endMs: t.end_ms, speaker: t.speaker, language: t.language,
    confidence: null, sourceLanguage: null, translationStatus: t.translation_status ?? null, segmentId: t.segment_id, isEndpoint: false,
    isSoftEndpoint: false,
  })),
});

const settings = {
  ...DEFAULT_SETTINGS, uiLanguage: 'en', sourceLanguageHints: ['en'], targetLanguage: 'vi', selectedMode: 'transcribe_translate',
};

function run() {
  const store = new UiStateStore();
  store.setSettings(settings);
  const rows = createRowBuilder();
  const tally = createSpeakerTally();
  let firstKey = null;
  let sent = null;
  let seq = 0;
  let held = { seq: null, finalTokens: [], provisionalTokens: [] };
  const overlay = createCaptionState();
  const time = { merge: 0, rows: 0, speakers: 0, delta: 0, overlay: 0 };
  const step = (name, fn) => {
    const t = performance.now();
    const out = fn();
    time[name] += performance.now() - t;
    return out;
  };
  const feed = (event) => {
    step('merge', () => store.addTranscriptResponse(event));
    const state = store.getState();
    step('rows', () => {
      const built = rows.rows(state.finalTokens, state.provisionalTokens, state.settings, state.wordHighlights);
      const shown = liveViewRows(built.finals, firstKey);
      firstKey = shown[0]?.key ?? null;
    });
    step('speakers', () => knownSpeakers(state, tally(state.finalTokens)));
    const text = step('delta', () => {
      seq += 1;
      const message = transcriptMessage(seq, sent, state.finalTokens, state.provisionalTokens);
      sent = state.finalTokens;
      return JSON.stringify(message);
    });
    step('overlay', () => {
      held = applyTranscriptMessage(held, JSON.parse(text), MAX_FINAL_TOKENS);
      applySync(overlay, held);
      const lines = Math.max(2, visibleLineCount(state.settings));
      renderCaptions({ ...overlay, finalTokens: captionWindow(overlay.finalTokens, lines) }, state.settings, { view: 'both' });
    });
  };
  for (let i = 0; i < FILL_LINES; i += 1) for (const m of finalOnly(i)) feed(asEvent(m));
  for (const k of Object.keys(time)) time[k] = 0;
  let n = 0;
  for (let i = FILL_LINES; n < MESSAGES; i += 1) {
    for (const m of lineMessages(i)) {
      feed(asEvent(m));
      n += 1;
    }
  }
  return Object.fromEntries(Object.entries(time).map(([k, ms]) => [k, (ms * 1000) / n]));
}

const passes = Array.from({ length: PASSES }, run);
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
console.log(`Script time per message at the cap (µs, median of ${PASSES} passes of ${MESSAGES} messages):`);
const labels = {
  merge: 'store merge (main window)', rows: 'transcript rows (live screen)', speakers: 'known speakers (live screen)',
  delta: 'overlay delta and its text (main window)', overlay: 'overlay: delta, lines and markup',
};
for (const [k, label] of Object.entries(labels)) console.log(`${label.padEnd(44)} ${median(passes.map((p) => p[k])).toFixed(0).padStart(6)}`);
