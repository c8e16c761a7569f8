// The call screen's rules without a page: each table gives a room or
// presence state and what the call panel or the direct-call block says for
// it, in the English texts.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { translate, formatMessage } from '../../../../ui/shared/strings.js';
import { initialRoomState } from '../../../../ui/main/calls/room-rules.js';
import {
  languageName, roomStatusText, translationLine, inviteButtonText, reportablePeople, chosenLanguages,
  relativeTime, directionKey, missedCallParty, directResultKey, ringClock,
} from '../../../../ui/main/calls/screen-rules.js';

const room = (fields = {}) => ({ ...initialRoomState({ sourceLanguage: '', language: 'en' }), ...fields });

describe('the call panel', () => {
  test('the room status line', () => {
    const rows = [
      [room(), ''],
      [room({ statusKey: 'call.joining' }), 'Joining room...'],
      [room({ statusKey: 'call.joined', statusValues: { name: 'Ann' } }), 'Ann joined'],
      [room({ statusKey: 'call.left', statusValues: { name: 'Ann' } }), 'Ann left'],
    ];
    for (const [state, want] of rows) assert.equal(roomStatusText(state, translate, formatMessage), want, state.statusKey);
  });

  test('the translation status line', () => {
    const translating = (...states) => new Map(states.map((s, i) => [`u${i}`, s]));
    const rows = [
      [room({ view: 'setup' }), false, ''],
      [room({ view: 'active' }), true, 'Microphone unavailable. Check access and retry.'],
      [room({ view: 'waiting' }), false, 'Waiting for another participant'],
      [room({ view: 'active', translationStates: translating('ready', 'error') }), false, 'Translation unavailable. Rejoin to retry.'],
      [room({ view: 'active', translationStates: translating('ready', 'recovering') }), false, 'Reconnecting translation…'],
      [room({ view: 'active', translationStates: translating('ready', 'ready') }), false, 'Translation service connected. Captions appear when speech is recognized.'],
      [room({ view: 'active' }), false, 'Preparing translation…'],
      [room({ view: 'active', translationStates: translating('ready'), speechErrorKey: 'call.ttsUnavailable' }), false,
        'Translation service connected. Captions appear when speech is recognized. · Translated voice is unavailable. Read the captions.'],
    ];
    for (const [state, micError, want] of rows) assert.equal(translationLine(state, micError, translate), want, `${state.view} ${micError}`);
  });

  test('the invite button', () => {
    const rows = [
      [{ request: null, link: '' }, 'Create invite link'],
      [{ request: {}, link: 'https://x/join' }, 'Creating call link...'],
      [{ request: null, link: 'https://x/join' }, 'https://x/join'],
    ];
    for (const [invite, want] of rows) assert.equal(inviteButtonText(invite, translate), want);
  });

  test('the people one can report are the others not yet blocked', () => {
    const participants = new Map([['me', 'Me'], ['a', 'Ann'], ['b', 'Bo']]);
    const rows = [
      [room({ ownUserId: 'me', participants }), ['a', 'b']],
      [room({ ownUserId: 'me', participants, blocked: new Set(['b']) }), ['a']],
      [room({ ownUserId: 'me', participants: new Map([['me', 'Me']]) }), []],
    ];
    for (const [state, want] of rows) assert.deepEqual(reportablePeople(state).map(([id]) => id), want);
  });

  test('the languages the setup chooses', () => {
    const current = { sourceLanguage: '', language: 'vi' };
    const rows = [
      [{ source: 'de', same: false, target: 'en' }, { sourceLanguage: 'de', language: 'en' }],
      [{ source: 'de', same: true, target: 'en' }, { sourceLanguage: 'de', language: 'de' }],
      [{ source: '', same: true, target: 'en' }, { sourceLanguage: '', language: 'en' }],
      [{ source: 'de', same: false, target: '' }, { sourceLanguage: 'de', language: 'vi' }],
    ];
    for (const [fields, want] of rows) assert.deepEqual(chosenLanguages(fields, current), want, JSON.stringify(fields));
  });

  test('a language by its name', () => {
    const rows = [['', 'Auto detect'], ['de', 'German'], ['vi', 'Vietnamese']];
    for (const [code, want] of rows) assert.equal(languageName(code, 'en', translate), want, code);
  });
});

describe('the direct-call block', () => {
  const now = Date.parse('2026-03-02T12:00:00Z');
  const date = (ms) => `date ${new Date(ms).toISOString().slice(0, 10)}`;

  test('when a contact was last called', () => {
    const rows = [
      ['2026-03-02T11:59:30Z', 'this minute'],
      ['2026-03-02T11:55:00Z', '5 minutes ago'],
      ['2026-03-02T09:30:00Z', '2 hours ago'],
      ['2026-02-28T12:00:00Z', 'date 2026-02-28'],
      ['2026-03-03T12:00:00Z', 'date 2026-03-03'],
      ['not a date', ''],
      [null, ''],
    ];
    for (const [iso, want] of rows) assert.equal(relativeTime(iso, now, 'en', date), want, String(iso));
  });

  test('the direction of the last call', () => {
    const rows = [['incoming', 'Incoming call'], ['room', 'Shared a room'], ['outgoing', 'Outgoing call'], ['', 'Outgoing call']];
    for (const [direction, want] of rows) assert.equal(translate(directionKey(direction)), want, direction);
  });

  test('whom a missed call calls back', () => {
    const rows = [
      [{ peer: { displayName: 'Ann', callHandle: '＠ann', userId: 'u1' } }, { name: 'Ann', target: '@ann', userId: 'u1' }],
      [{ caller: { email: 'bo@example.com', id: 'u2' } }, { name: 'bo@example.com', target: 'bo@example.com', userId: 'u2' }],
      [{ callee: { callHandle: 'cy' } }, { name: '@cy', target: '@cy', userId: null }],
      [{ displayName: 'Dee', userId: 'u4' }, { name: 'Dee', target: '', userId: null }],
    ];
    for (const [invitation, want] of rows) assert.deepEqual(missedCallParty(invitation), want, JSON.stringify(invitation));
  });

  test('what an unanswered call says', () => {
    const rows = [['declined', 'Ann declined.'], ['unreachable', 'Could not reach Ann.'], ['busy', 'Ann is busy on another call.'], ['other', 'Ann declined.']];
    for (const [kind, want] of rows) assert.equal(formatMessage(directResultKey(kind), { name: 'Ann' }), want, kind);
  });

  test('the ringing clock', () => {
    const rows = [[0, '00:00'], [5, '00:05'], [45, '00:45'], [65, '01:05'], [600, '10:00']];
    for (const [seconds, want] of rows) assert.equal(ringClock(seconds), want, String(seconds));
  });
});
