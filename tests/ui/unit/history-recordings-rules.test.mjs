import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  CHUNK_CHARS, LINK_WINDOW_MS, sameSession, audioChunks, syncRecord, syncedServerId, syncOutcome, entryOfAudio,
} from '../../../ui/main/history/recordings-rules.js';

test('audio and a history entry are of one session when they ended within the window', () => {
  const rows = [[LINK_WINDOW_MS, true], [LINK_WINDOW_MS + 1, false], [-LINK_WINDOW_MS, true], [Number.NaN, false]];
  for (const [gap, same] of rows) assert.equal(sameSession({ endedAtMs: 1_000_000 + gap }, { endedAtMs: 1_000_000 }), same, String(gap));
});

test('an entry without a start is dated now', () => {
  const audio = { recordingId: 'r', startedAtMs: 'x', endedAtMs: 5, filePath: '/a.wav' };
  const entry = entryOfAudio(audio, { id: 'h', title: 'T' }, { owner: 'u', organizationId: undefined, nowMs: 0 });
  assert.deepEqual([entry.startedAtMs, entry.createdAt, entry.ttsAudioPath, entry.organizationId], [0, '1970-01-01T00:00:00.000Z', null, null]);
});

test('the parts of a long audio: the last shorter and carrying the metadata', () => {
  const rows = [
    ['an exact multiple', 2 * CHUNK_CHARS, [CHUNK_CHARS, CHUNK_CHARS]],
    ['one character over', CHUNK_CHARS + 1, [CHUNK_CHARS, 1]],
  ];
  for (const [name, length, sizes] of rows) {
    const parts = [...audioChunks('a'.repeat(length), 'up', { title: 'T' })];
    assert.deepEqual(parts.map((p) => p.chunkBase64.length), sizes, name);
    assert.deepEqual(parts.map((p) => [p.uploadId, p.index, p.total, p.title]), sizes.map((_, i) => ['up', i, sizes.length, i === sizes.length - 1 ? 'T' : undefined]), name);
  }
});

test('the record synced keeps the service\'s transcript and marks over this computer\'s', () => {
  const entry = { id: 'l', title: 'T', durationMs: 1999, startedAtMs: 0, mode: 'transcribe_only' };
  const local = syncRecord(entry, null, ['line'], { bookmarks: [1] });
  assert.deepEqual([local.transcript, local.bookmarks, local.highlights, local.duration, local.languages], [['line'], [1], [], 1, { source: 'auto', target: null }]);
  const kept = syncRecord(entry, { transcript: ['served'], bookmarks: [], highlights: [2] }, ['line'], { bookmarks: [1] });
  assert.deepEqual([kept.transcript, kept.bookmarks, kept.highlights], [['served'], [], [2]]);
  assert.deepEqual(syncRecord(entry, { transcript: [] }, ['line'], null).transcript, ['line'], 'an empty transcript of the service');
});

test('the service\'s id for an entry, or the reason there is none', () => {
  assert.equal(syncedServerId({ results: [{ localId: 'b', serverId: 'x' }, { localId: 'a', serverId: ' s1 ' }] }, 'a'), 's1');
  const rows = [
    [{ results: [{ localId: 'a', error: 'quota' }] }, /Transcript sync failed \(quota\)/],
    [{ results: [{ localId: 'a', serverId: ' ' }] }, /did not return recording id/],
    [{ results: 'none' }, /did not return recording id/],
  ];
  for (const [answer, error] of rows) assert.throws(() => syncedServerId(answer, 'a'), error);
});

test('what the library is told after a sync', () => {
  const of = (...states) => states.map((syncState) => ({ syncState }));
  const rows = [
    [of('synced', 'error', 'local'), { kind: 'error' }],
    [of('synced', 'local', 'pending'), { kind: 'info', count: 2 }],
    [of('synced', 'synced'), { kind: 'success', count: 2 }],
  ];
  for (const [list, outcome] of rows) assert.deepEqual(syncOutcome(list), outcome);
});
