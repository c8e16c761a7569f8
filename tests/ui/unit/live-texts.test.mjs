import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import {
  describeConnectionBanner, FAILURE_TEXTS, FALLBACK_FAILURE_KEY, SERVICE_ERROR_KEYS, ORG_ERROR_CODES,
} from '../../../ui/main/live/banner.js';
import { fetchWsTicket } from '../../../ui/main/ws-ticket.js';
import { accountOver } from '../support/account-api.mjs';
import { translate, formatMessage } from '../../../ui/shared/strings.js';
import { UI_LANGUAGES } from '../../../ui/shared/languages.js';
import { describeConflictSession, openConflictDialog, dismissConflictDialogs } from '../../../ui/main/account/session-conflict.js';
import {
  normalizeSpeakerKey, knownSpeakers, createSpeakerTally, speakerNumberLabel, speakerFieldId, followsNewText,
} from '../../../ui/main/live/captions.js';
import { assembleCaptionLines, pairTranslations } from '../../../ui/shared/caption-lines.js';
import { transcriptCopyText } from '../../../ui/shared/transcript-render.js';

// Keys come back in brackets so a case shows which text was chosen.
const t = (key) => `[${key}]`;
const format = (key, values = {}) => `[${key}${Object.keys(values).length ? ` ${JSON.stringify(values)}` : ''}]`;

describe('connection detail banner', () => {
  // [name, status, code, expected]: the text comes from the code, never from
  // the detail (the program's or a service's words).
  const cases = [
    ['hidden unless the status is error', 'connected', 'NO_AUDIO_RECEIVED', { visible: false }],
    ['no sound server', 'error', 'sound_server_unavailable', { visible: true, text: '[error.soundServerNotRunning]', info: false, action: null }],
    ['no microphone offers system audio', 'error', 'no_microphone', { text: '[error.noMicrophoneDevice]', action: 'use-system-audio', actionLabel: '[error.useSystemAudio]' }],
    ['a capture that failed otherwise', 'error', 'audio_init', { text: '[error.audioCaptureFailed]', action: null }],
    ['replaced session, information style', 'error', 'session_replaced', { text: '[error.sessionReplaced]', info: true }],
    ['paused too long, information style', 'error', 'paused_session_timed_out', { text: '[error.pausedSessionTimedOut]', info: true }],
    ['another close', 'error', 'connection_closed', { text: '[error.connectionLost]', info: false }],
    ['service code', 'error', 'NO_AUDIO_RECEIVED', { text: '[error.sessionNoAudio]' }],
    ['two codes share a message', 'error', 'CONFIG_REQUIRED', { text: '[error.sessionConfigInvalid]' }],
    ['service code test is case-sensitive', 'error', 'no_audio_received', { text: '[error.sessionFailed]' }],
    ['stale organisation code clears the selection', 'error', 'org_suspended', { text: '[org.err.org_suspended] [org.staleReset]', clearOrg: true }],
    ['limit code keeps the selection', 'error', 'org_concurrency_limit', { text: '[org.err.org_concurrency_limit]', clearOrg: false }],
    ['unknown org word', 'error', 'org_whatever', { text: '[error.sessionFailed]' }],
    ['no code at all', 'error', null, { visible: true, text: '[error.sessionFailed]' }],
    ['a name of the object prototype is no code', 'error', 'constructor', { text: '[error.sessionFailed]' }],
  ];
  for (const [name, status, code, expected] of cases) {
    test(name, () => {
      const banner = describeConnectionBanner(status, code, t);
      for (const [key, value] of Object.entries(expected)) assert.deepEqual(banner[key], value, key);
    });
  }

  // The codes the program sends, read from where it makes them: the error's
  // own code, the service's codes, and those of the error status.
  const programCodes = () => {
    const source = (file) => readFileSync(new URL(`../../../src/ruzado/${file}`, import.meta.url), 'utf8');
    const body = (text, head) => text.slice(text.indexOf(head), text.indexOf('\n}\n', text.indexOf(head)));
    const errors = source('session_error.cpp');
    const codes = [
      ...[...body(errors, 'std::string SessionError::code() const').matchAll(/"([a-z][a-z_]+)"/g)].map((m) => m[1]),
      ...[...body(errors, 'ServiceCodes{{').matchAll(/\{"([A-Z_]+)", Kind::/g)].map((m) => m[1]),
      ...[...body(source('session_events.cpp'), 'void emit_error_status(').matchAll(/"([a-z]+_[a-z_]+)"/g)].map((m) => m[1]),
    ];
    return [...new Set(codes)];
  };

  // Every code the program sends and every code the page sets has a text in
  // every table.
  test('every failure code has its text in every language', () => {
    assert.ok(programCodes().length >= 20, programCodes().join(' '));
    const pageCodes = ['network', 'start_failed'];
    for (const code of [...programCodes(), ...pageCodes]) assert.ok(Object.hasOwn(FAILURE_TEXTS, code), code);
    const keys = new Set([
      FALLBACK_FAILURE_KEY, 'org.staleReset',
      ...Object.values(FAILURE_TEXTS).flatMap((f) => [f.key, f.actionKey].filter(Boolean)),
      ...ORG_ERROR_CODES.map((code) => `org.err.${code}`),
    ]);
    for (const { code } of UI_LANGUAGES) {
      const table = JSON.parse(readFileSync(new URL(`../../../ui/i18n/${code}.json`, import.meta.url), 'utf8'));
      for (const key of keys) assert.ok(typeof table[key] === 'string' && table[key].trim() !== '', `${code}: ${key}`);
    }
  });
});

describe('websocket ticket', () => {
  const issue = (request) => accountOver(request).auth.wsTicket;
  const answer = (status, body) => async () => ({
    ok: status >= 200 && status < 300,
    status,
    json: async () => (body instanceof Error ? Promise.reject(body) : body),
  });
  const cases = [
    ['trimmed ticket', answer(200, { ticket: '  tk-1 ' }), 'tk-1'],
    ['blank ticket is none', answer(200, { ticket: '   ' }), null],
    ['non-text ticket is none', answer(200, { ticket: 42 }), null],
    ['unreadable success body is none', answer(200, new Error('bad json')), null],
    ['known org code', answer(403, { error: 'org_member_removed' }), new Error('[org.err.org_member_removed] [org.staleReset]')],
    ['other code as it stands', answer(402, { error: ' quota_exceeded ' }), new Error('quota_exceeded')],
    ['empty code names the status', answer(500, { error: '' }), new Error('Failed to issue websocket ticket (500)')],
    ['unreadable failure body names the status', answer(502, new Error('html')), new Error('Failed to issue websocket ticket (502)')],
  ];
  for (const [name, request, expected] of cases) {
    test(name, async () => {
      if (expected instanceof Error) await assert.rejects(fetchWsTicket(issue(request), t), { message: expected.message });
      else assert.equal(await fetchWsTicket(issue(request), t), expected);
    });
  }

  test('a request that never reached the service reads as such; the engine text stays with it', async () => {
    for (const engineText of ['Failed to fetch', 'Load failed']) {
      const unreachable = async () => { throw new TypeError(engineText); };
      await assert.rejects(fetchWsTicket(issue(unreachable), t), (error) => {
        assert.equal(error.message, '[auth.networkError]');
        assert.equal(error.cause?.message, engineText);
        return true;
      });
    }
  });
});

describe('conflict rows', () => {
  const NOW = 10_000_000;
  const CHROME_WINDOWS = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0 Safari/537.36';
  const EDGE_MAC = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_4) AppleWebKit/537.36 Chrome/124.0 Safari/537.36 Edg/124.0';
  const IPHONE = 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 Version/17.4 Mobile/15E148 Safari/604.1';
  const cases = [
    ['web from Chrome on Windows', { clientApp: 'web', userAgent: CHROME_WINDOWS }, { icon: '🌐', device: '[sessionConflict.app_web] (Chrome · Windows)' }],
    ['Edge wins over Chrome and Safari', { clientApp: 'web', userAgent: EDGE_MAC }, { device: '[sessionConflict.app_web] (Edge · macOS)' }],
    ['iOS before macOS', { clientApp: 'web', userAgent: IPHONE }, { device: '[sessionConflict.app_web] (Safari · iOS)' }],
    ['web without an agent', { clientApp: 'web', userAgent: null }, { device: '[sessionConflict.app_web]' }],
    ['desktop names the system only', { clientApp: 'desktop', userAgent: CHROME_WINDOWS }, { icon: '🖥️', device: '[sessionConflict.app_desktop] (Windows)' }],
    ['android', { clientApp: 'android' }, { icon: '📱', device: '[sessionConflict.app_android]' }],
    ['unknown app', { clientApp: 'tv' }, { icon: '📡', device: '[sessionConflict.app_unknown]' }],
    ['source reduced to letters', { source: 'System-Audio', mode: 'transcribe_translate' }, { usage: '[sessionConflict.src_system_audio] · [sessionConflict.mode_translate]' }],
    ['microphone reads as mic', { source: 'microphone', mode: 'transcribe' }, { usage: '[sessionConflict.src_mic] · [sessionConflict.mode_transcribe]' }],
    ['unknown source', { source: null, mode: null }, { usage: '[sessionConflict.src_unknown] · [sessionConflict.mode_transcribe]' }],
    ['just now, mapped IP, personal', { startedAtMs: NOW - 30_000, ipAddress: '::ffff:10.0.0.7' },
      { detail: '[sessionConflict.started_now] · [sessionConflict.ip {"0":"10.0.0.7"}] · [sessionConflict.pool_personal]' }],
    ['minutes and an organisation', { startedAtMs: NOW - 5 * 60_000 - 5, organizationId: 'o1', organizationName: 'Acme' },
      { detail: '[sessionConflict.started_minutes {"0":5}] · [sessionConflict.pool_org {"0":"Acme"}]' }],
    ['hours are rounded', { startedAtMs: NOW - 150 * 60_000 }, { detail: '[sessionConflict.started_hours {"0":3}] · [sessionConflict.pool_personal]' }],
  ];
  for (const [name, session, expected] of cases) {
    test(name, () => {
      const row = describeConflictSession(session, NOW, t, format);
      for (const [key, value] of Object.entries(expected)) assert.equal(row[key], value, key);
    });
  }
});

// A document just large enough for the conflict dialog: elements that can
// be appended, removed and clicked.
function fakeDocument() {
  const body = { children: [] };
  body.appendChild = (node) => body.children.push(node);
  return {
    body,
    createElement: () => {
      const node = { listeners: [] };
      node.addEventListener = (_type, fn) => node.listeners.push(fn);
      node.remove = () => { body.children = body.children.filter((n) => n !== node); };
      node.click = (choice) => node.listeners.forEach((fn) => fn({
        target: { closest: () => ({ getAttribute: () => choice }) },
      }));
      return node;
    },
  };
}

describe('conflict dialog', () => {
  test('dismissing closes every open dialog with "cancel"; an answered one stays answered', async () => {
    const doc = fakeDocument();
    const first = openConflictDialog([{ clientApp: 'web' }], { doc });
    const second = openConflictDialog([], { doc });
    const answered = openConflictDialog([], { doc });
    doc.body.children[2].click('replace');
    assert.equal(await answered, 'replace');
    dismissConflictDialogs();
    assert.deepEqual(await Promise.all([first, second]), ['cancel', 'cancel']);
    assert.equal(doc.body.children.length, 0);
    dismissConflictDialogs();
  });
});

describe('speakers to name', () => {
  const tok = (speaker, isFinal = true) => ({ text: 'x', isFinal, speaker });
  const cases = [
    ['saved names and token speakers, numbers in order',
      { settings: { speakerLabels: { 10: 'Ten', 2: 'Two' } }, finalTokens: [tok('Speaker 3'), tok('1')], provisionalTokens: [tok('04', false)] },
      ['1', '2', '3', '4', '10']],
    ['keys of later streams sort as text after the numbers',
      { settings: {}, finalTokens: [tok('s2_1'), tok('1'), tok('s2_10')] }, ['1', 's2_1', 's2_10']],
    ['one key per speaker however it is written',
      { settings: { speakerLabels: { 2: 'Lan' } }, finalTokens: [tok('speaker_02'), tok('Speaker 2')] }, ['2']],
    ['no speakers, diarization on: one speaker',
      { settings: { enableSpeakerDiarization: true }, finalTokens: [tok(null)] }, ['1']],
    ['no speakers, diarization off: none', { settings: { enableSpeakerDiarization: false }, finalTokens: [tok(null)] }, []],
    ['no tokens and no saved names: none', { settings: { enableSpeakerDiarization: true } }, []],
  ];
  for (const [name, state, expected] of cases) {
    test(name, () => {
      assert.deepEqual(knownSpeakers(state), expected);
      assert.deepEqual(knownSpeakers(state, createSpeakerTally()(state.finalTokens ?? [])), expected, 'through a tally');
    });
  }

  test('a tally follows a list that loses its head, changes its tail or is replaced', () => {
    const [a1, b1, a2, c1, b2, d1] = ['1', '2', '1', '3', 'speaker 2', '4'].map((speaker) => tok(speaker));
    const steps = [
      [a1, b1, a2],
      [a1, b1, a2, c1],
      [b1, a2, c1],
      [a2, c1, b2],
      [c1],
      [c1, tok('3'), d1],
      [tok('5'), tok('1')],
      [],
      [d1],
    ];
    const tally = createSpeakerTally();
    for (const list of steps) {
      const keys = [...tally(list)].sort();
      assert.deepEqual(keys, knownSpeakers({ settings: {}, finalTokens: list }).sort(), JSON.stringify(list.map((t) => t.speaker)));
    }
  });

  const labels = [['2', '[history.speakerNumber {"0":"2"}]'], ['s3_2', '[history.speakerNumber {"0":"2"}] (#3)'], ['Ann', '[history.speakerNumber {"0":"Ann"}]']];
  for (const [key, label] of labels) test(`row label of ${key}`, () => assert.equal(speakerNumberLabel(key, format), label));

  const ids = [['2', 'speaker-label-2'], ['s3_2', 'speaker-label-s3_2'], ['a b/"c"', 'speaker-label-a-b--c-'], ['Lê', 'speaker-label-L-']];
  for (const [key, id] of ids) test(`field id of ${JSON.stringify(key)}`, () => assert.equal(speakerFieldId(key), id));
});

describe('following new text', () => {
  const at = (below) => ({ scrollHeight: 2000, clientHeight: 500, scrollTop: 1500 - below });
  const cases = [
    ['at the bottom', at(0), false, true],
    ['120 px above it', at(120), false, true],
    ['121 px above it', at(121), false, false],
    ['at the bottom with a word menu open', at(0), true, false],
    ['a transcript shorter than its box', { scrollHeight: 300, clientHeight: 500, scrollTop: 0 }, false, true],
  ];
  for (const [name, box, menu, follows] of cases) test(name, () => assert.equal(followsNewText(box, menu), follows));
});

describe('the organisation in a conflict row, in every language', () => {
  const session = (organizationName) => ({ startedAtMs: null, organizationId: 'o1', organizationName });
  for (const { code } of UI_LANGUAGES) {
    test(code, () => {
      const t = (key) => translate(key, code);
      const format = (key, values) => formatMessage(key, values, code);
      const named = describeConflictSession(session('Acme Studio'), 0, t, format).detail;
      assert.ok(named.includes('Acme Studio'), named);
      assert.notEqual(named, formatMessage('sessionConflict.pool_personal', {}, code));
      // Without a name the plan still reads as a whole text.
      for (const name of [null, '  ']) {
        const bare = describeConflictSession(session(name), 0, t, format).detail;
        assert.ok(bare.length > 0 && !/[(（]\s*[)）]|\{0\}/u.test(bare), `${JSON.stringify(name)}: ${bare}`);
      }
    });
  }
});

describe('caption lines', () => {
  const src = (text, extra = {}) => ({ text, isFinal: true, speaker: '1', ...extra });
  const tr = (text, extra = {}) => src(text, { translationStatus: 'translation', ...extra });

  // The live screen's lines, pairs and copied text, as the shared assembly
  // draws them.
  const cases = [
    ['an utterance end starts a new line and translations follow their line',
      () => pairTranslations(assembleCaptionLines([
        src('Hello'), src(' world', { isEndpoint: true }), src('Next'),
        tr('Xin chào'), tr(' thế giới', { isEndpoint: true }), tr('Tiếp'),
      ], {}), {}).map((p) => [p.source?.text, p.translated?.text]),
      [['Hello world.', 'Xin chào thế giới.'], ['Next', 'Tiếp']]],
    ['a speaker change starts a new line',
      () => assembleCaptionLines([src('a'), src(' b', { speaker: '2' }), src(' c', { speaker: null })], {}).map((l) => [l.speaker, l.text]),
      [['1', 'A'], ['2', 'B'], [null, 'C']]],
    ['copied text uses the saved speaker names',
      () => transcriptCopyText(
        [src('Hi', { isEndpoint: true }), tr('Chào', { isEndpoint: true }), src('Bye', { speaker: 'Speaker 02' })],
        { speakerLabels: { 2: 'Lan' } },
      ),
      '[Speaker 1] Hi.\nChào.\n\n[Lan] Bye'],
    ['an empty transcript has no text', () => transcriptCopyText([], {}), ''],
  ];
  for (const [name, run, expected] of cases) test(name, () => assert.deepEqual(run(), expected));

  const keys = [['Speaker 2', '2'], ['speaker_#-007', '7'], [' 12 ', '12'], ['0', null], ['speaker', null], ['A', 'A'], ['x'.repeat(40), 'x'.repeat(32)]];
  for (const [raw, key] of keys) test(`speaker key ${JSON.stringify(raw)}`, () => assert.equal(normalizeSpeakerKey(raw), key));
});

describe('device choices', async () => {
  const { inputDeviceOptions, outputDeviceOptions, nativeOutputId } = await import('../../../ui/shared/devices.js');
  const labels = (list) => list.map((o) => `${o.id}=${o.label}`);

  test('inputs behind the default entry, with the default tag and a vanished saved device', () => {
    const list = inputDeviceOptions([{ deviceId: 'm1', label: 'USB mic', isDefault: true }, { deviceId: 'm1', label: 'again' }, { deviceId: 'm2', label: '' }], 'gone', t);
    assert.deepEqual(labels(list), ['=[settings.defaultInputDevice]', 'm1=USB mic ([settings.deviceDefaultTag])', 'm2=m2', 'gone=gone ([settings.deviceUnavailable])']);
  });

  test('outputs join browser and native devices without the browser default or duplicates', () => {
    const list = outputDeviceOptions(
      [{ deviceId: 'default', label: 'Default' }, { deviceId: 'b1', label: '' }, { deviceId: 'b2', label: 'HDMI' }, { deviceId: 'b2', label: 'HDMI' }],
      [{ deviceId: 'sink0', label: 'Speakers', isDefault: true }],
      'native:sink0',
      t,
    );
    assert.deepEqual(labels(list), ['=[settings.defaultOutputDevice]', 'b1=Speaker 1', 'b2=HDMI', 'native:sink0=Speakers ([settings.deviceDefaultTag])']);
  });

  const ids = [['native:sink0', 'sink0'], ['b1', null], ['', null], ['native:', null], [null, null]];
  for (const [chosen, id] of ids) test(`native id of ${JSON.stringify(chosen)}`, () => assert.equal(nativeOutputId(chosen), id));
});
