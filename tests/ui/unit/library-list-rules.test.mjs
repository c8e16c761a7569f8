import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { selectionAfter, listBody, missingAudioDue, jobLinksOf, uploadRecord, MISSING_AUDIO_EVERY_MS } from '../../../ui/main/library/list-rules.js';

const T0 = Date.UTC(2026, 2, 10, 9);
const item = (key) => ({ key });

describe('the list after a draw', () => {
  const [a, b] = [item('session:a'), item('cloud:b')];
  const cases = [
    ['the selected entry stays, even filtered out', [a, b], [b], 'session:a', { refresh: a }, 'rows'],
    ['a selection that merged away goes to the first shown', [b], [b], 'cloud:gone', { select: 'cloud:b' }, 'rows'],
    ['nothing selected takes the first shown', [a, b], [b, a], null, { select: 'cloud:b' }, 'rows'],
    ['a filter that hides everything clears a lost selection', [a], [], 'cloud:gone', { clear: true }, 'unmatched'],
    ['an empty library with nothing selected does nothing', [], [], null, null, 'empty'],
  ];
  for (const [name, items, shown, key, selection, body] of cases) {
    test(name, () => {
      assert.deepEqual(selectionAfter(items, shown, key), selection);
      assert.equal(listBody(items, shown), body);
    });
  }
});

test('the missing-audio restore runs when never run, unreadable, or six hours on', () => {
  const cases = [[null, true], ['', true], ['soon', true], ['0', true], [String(T0), false], [String(T0 - MISSING_AUDIO_EVERY_MS + 1), false], [String(T0 - MISSING_AUDIO_EVERY_MS), true]];
  for (const [stored, due] of cases) assert.equal(missingAudioDue(stored, T0), due, `stored ${stored}`);
});

test('stored media-job links read as an object or as none', () => {
  for (const value of [null, undefined, 'j1', 7, ['h1']]) assert.deepEqual(jobLinksOf(value), {}, String(value));
  assert.deepEqual(jobLinksOf({ j1: 'h1' }), { j1: 'h1' });
});

describe('the upload record of a local session', () => {
  const summary = { id: 'h1', title: 'Listed', startedAtMs: T0, endedAtMs: T0 + 90_500, mode: 'transcribe_only', targetLanguage: null };
  const context = { transcript: [{ original: 'Hi' }], nowMs: T0 + 7, organizationId: 'org-1' };
  const cases = [
    ['the detail over the summary, recorded at its creation', { title: 'Saved', createdAtMs: T0 + 5, mode: 'transcribe_translate', targetLanguage: 'vi' },
      { title: 'Saved', recordedAt: new Date(T0 + 5).toISOString(), mode: 'transcribe_translate', languages: { source: 'auto', target: 'vi' }, duration: 90 }],
    ['no creation time: recorded at the start', {},
      { title: 'Listed', recordedAt: new Date(T0).toISOString(), mode: 'transcribe_only', languages: { source: 'auto', target: null }, duration: 90 }],
    ['no time at all: recorded now, a duration never below zero', { startedAtMs: 0, endedAtMs: -5000 },
      { title: 'Listed', recordedAt: new Date(T0 + 7).toISOString(), mode: 'transcribe_only', languages: { source: 'auto', target: null }, duration: 0 }],
  ];
  for (const [name, detail, want] of cases) {
    test(name, () => {
      const record = uploadRecord(summary, detail, context);
      assert.deepEqual(record, { localId: 'h1', transcript: context.transcript, bookmarks: [], highlights: [], organizationId: 'org-1', ...want });
    });
  }
});
