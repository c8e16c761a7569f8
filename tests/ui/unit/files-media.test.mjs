import { test, describe, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  pickSupportedPath, fileNameOf, listenForFileDrops, mediaFileSize, probeMediaDuration, tokensFromSegments,
  tokensFromCloudJob, contentDispositionName, exportFallbackName, formatJobFileSize, formatSecondsShort,
  uploadProgressText, uploadErrorMessage, FILE_DROP_EVENTS,
} from '../../../ui/main/files/media.js';
import { setUiLanguage } from '../../../ui/shared/strings.js';
// The screens run with every language's strings loaded (main.js loads them with the screens).
import '../../../ui/shared/string-tables.js';

afterEach(() => setUiLanguage('en'));

describe('pickSupportedPath', () => {
  const rows = [
    [['/home/u/notes.txt', '/home/u/talk.MP4'], '/home/u/talk.MP4'],
    [['/home/u/.mp3'], null],
    [['C:\\Users\\u\\.wav', 'C:\\Users\\u\\call.wav'], 'C:\\Users\\u\\call.wav'],
    [['/a.b/noext', '/x/y.mkv'], '/x/y.mkv'],
    [['/x/a.mp3.txt'], null],
    [['/x/a.'], null],
    [[42, null, '/x/b.opus'], '/x/b.opus'],
    [[], null],
    ['/x/a.mp3', null],
  ];
  for (const [paths, want] of rows) {
    test(`${JSON.stringify(paths)} -> ${want}`, () => assert.equal(pickSupportedPath(paths), want));
  }
  test('file names split on either slash', () => {
    assert.equal(fileNameOf('/a/b/Team call.m4a'), 'Team call.m4a');
    assert.equal(fileNameOf('C:\\a\\b.wav'), 'b.wav');
    assert.equal(fileNameOf('/a/'), '/a/');
  });
});

describe('listenForFileDrops', () => {
  function fakeEvents() {
    const handlers = new Map();
    const removed = [];
    return {
      listen: async (name, fn) => {
        handlers.set(name, fn);
        return () => removed.push(name);
      },
      fire: (name, payload) => handlers.get(name)?.({ event: name, payload }),
      removed,
    };
  }

  test('hover follows enter and leave; a drop unhovers and hands the paths over only while active', async () => {
    const events = fakeEvents();
    let active = true;
    const seen = [];
    const stop = await listenForFileDrops({
      isActive: () => active,
      onHover: (on) => seen.push(['hover', on]),
      onDrop: (paths) => seen.push(['drop', paths]),
    }, events.listen);
    events.fire(FILE_DROP_EVENTS.enter, { paths: [] });
    events.fire(FILE_DROP_EVENTS.leave, { paths: [] });
    events.fire(FILE_DROP_EVENTS.drop, { paths: ['/a.mp3', 7] });
    active = false;
    events.fire(FILE_DROP_EVENTS.enter, { paths: [] });
    events.fire(FILE_DROP_EVENTS.drop, { paths: ['/b.mp3'] });
    assert.deepEqual(seen, [
      ['hover', true], ['hover', false], ['hover', false], ['drop', ['/a.mp3']], ['hover', false], ['hover', false],
    ]);
    stop();
    assert.deepEqual(events.removed.sort(), Object.values(FILE_DROP_EVENTS).sort());
  });
});

describe('size and length of a file', () => {
  test('mediaFileSize answers positive finite numbers, else null', async () => {
    const rows = [[1234, 1234], [0, null], [-5, null], ['x', null], [Number.NaN, null]];
    for (const [answer, want] of rows) assert.equal(await mediaFileSize('/a.mp3', async () => answer), want);
    assert.equal(await mediaFileSize('/a.mp3', async () => { throw new Error('gone'); }), null);
  });

  // A stand-in document whose video element reports what the test says.
  function fakeDocument(behave) {
    const appended = [];
    const doc = {
      body: { appendChild: (el) => appended.push(el) },
      createElement: () => {
        const listeners = {};
        const el = {
          duration: Number.NaN,
          addEventListener: (name, fn) => { listeners[name] = fn; },
          removeAttribute: () => {},
          load: () => {},
          remove: () => { el.removed = true; },
          set src(url) { el.url = url; behave(el, listeners); },
        };
        return el;
      },
    };
    return { doc, appended };
  }

  test('probeMediaDuration reads the metadata through the asset address', async () => {
    const { doc, appended } = fakeDocument((el, on) => { el.duration = 61.5; on.loadedmetadata(); });
    const ms = await probeMediaDuration('/x/talk.mp4', { doc, urlOf: (p) => `asset://localhost/${encodeURIComponent(p)}` });
    assert.equal(ms, 61500);
    assert.equal(appended[0].url, 'asset://localhost/%2Fx%2Ftalk.mp4');
    assert.equal(appended[0].muted, true);
    assert.equal(appended[0].removed, true);
  });

  test('an error, an endless length or no metadata in time answers null', async () => {
    const cases = [
      (el, on) => on.error(),
      (el, on) => { el.duration = Infinity; on.loadedmetadata(); },
      (el, on) => { el.duration = 0; on.loadedmetadata(); },
      () => {},
    ];
    for (const behave of cases) {
      const { doc } = fakeDocument(behave);
      assert.equal(await probeMediaDuration('/x/a.mp3', { doc, limitMs: 20, urlOf: (p) => p }), null);
    }
  });
});

describe('transcript tokens', () => {
  test('one final token per local segment, numbered from 1', () => {
    const tokens = tokensFromSegments([{ text: 'Hello', startMs: 0, endMs: 900 }, { text: 'again', startMs: 900, endMs: 1500 }], 'en');
    assert.deepEqual(tokens[1], {
      text: 'again', isFinal: true, startMs: 900, endMs: 1500, speaker: null, language: 'en', confidence: null,
      sourceLanguage: 'en', translationStatus: null, segmentId: 'media-2', isEndpoint: true,
    });
    assert.deepEqual(tokensFromSegments(undefined, 'en'), []);
  });

  const job = (extra) => ({
    sourceLanguage: 'auto',
    transcript: [
      { speaker: 'A', original: 'Xin chào', translated: 'Hello', startMs: 0, endMs: 800 },
      { speaker: '', original: '', translated: '' },
      { original: 'Tạm biệt', language: 'vi' },
      { translated: 'Only translated', startMs: 2000 },
    ],
    ...extra,
  });

  test('with a target: original and translation tokens, lines without text skipped in the count', () => {
    const tokens = tokensFromCloudJob(job({ targetLanguage: 'en' }), 'vi');
    assert.deepEqual(tokens.map((t) => [t.segmentId, t.text, t.language, t.translationStatus]), [
      ['cloud-1', 'Xin chào', 'vi', null],
      ['cloud-1-t', 'Hello', 'en', 'translation'],
      ['cloud-2', 'Tạm biệt', 'vi', null],
      ['cloud-3', 'Only translated', 'vi', null],
    ]);
    assert.equal(tokens[0].speaker, 'A');
    assert.equal(tokens[2].speaker, null);
    assert.equal(tokens[3].startMs, 2000);
    assert.equal(tokens[3].endMs, null);
    assert.ok(tokens.every((t) => t.isFinal && t.isEndpoint && t.sourceLanguage === 'vi' && t.confidence === null));
  });

  test("without a target only originals; the job's own source language wins over the caller's", () => {
    const tokens = tokensFromCloudJob(job({ sourceLanguage: 'ja', targetLanguage: '' }), 'vi');
    assert.deepEqual(tokens.map((t) => [t.segmentId, t.language, t.sourceLanguage]), [
      ['cloud-1', 'ja', 'ja'], ['cloud-2', 'vi', 'ja'], ['cloud-3', 'ja', 'ja'],
    ]);
    assert.deepEqual(tokensFromCloudJob({ transcript: 'nope' }, 'en'), []);
  });
});

describe('export names', () => {
  const headers = [
    [`attachment; filename*=UTF-8''H%E1%BB%8Dp%20nh%C3%B3m.srt; filename="fallback.srt"`, 'Họp nhóm.srt'],
    ['attachment; filename="Team call.txt"', 'Team call.txt'],
    ['attachment; filename=plain.vtt', 'plain.vtt'],
    ['attachment; filename="100%.txt"', '100%.txt'],
    [`attachment; filename*=UTF-8''%E0%A4%A.txt`, '%E0%A4%A.txt'],
    ['attachment', null],
    [null, null],
  ];
  for (const [header, want] of headers) {
    test(`Content-Disposition ${header} -> ${want}`, () => assert.equal(contentDispositionName(header), want));
  }
  const fallbacks = [
    [['Team call.m4a', 'j1', 'srt'], 'Team call.srt'],
    [['a/b:c*?.mp3', 'j1', 'txt'], 'a-b-c--.txt'],
    [['notes.backup.tar', 'j1', 'pdf'], 'notes.backup.pdf'],
    [['clip.longext1', 'j1', 'vtt'], 'clip.longext1.vtt'],
    [['', 'job-7', 'json'], 'job-7.json'],
    [['  .mp3', 'job-8', 'docx'], 'job-8.docx'],
  ];
  for (const [args, want] of fallbacks) {
    test(`fallback ${JSON.stringify(args)} -> ${want}`, () => assert.equal(exportFallbackName(...args), want));
  }
});

describe('upload errors', () => {
  const rows = [
    [{ code: 'not_signed_in' }, 'recordingsAi.cloudLoginRequired', false],
    [{ code: 'x', status: 401 }, 'recordingsAi.cloudLoginRequired', false],
    [{ code: 'file_unreadable', status: 413 }, 'recordingsAi.fileUnreadable', false],
    [{ message: 'org_suspended', status: 403 }, 'org.err.org_suspended', true],
    [{ message: 'org_member_removed', status: 429 }, 'org.err.org_member_removed', true],
    [{ code: 'FILE_TOO_LARGE' }, 'fileJobs.err.tooLarge', false],
    [{ status: 413 }, 'fileJobs.err.tooLarge', false],
    [{ status: 429, code: 'MEDIA_UPLOAD_BUSY' }, 'fileJobs.err.rateLimit', false],
    [{ code: 'MEDIA_UPLOAD_BUSY', status: 409 }, 'fileJobs.err.uploadBusy', false],
    [{ code: 'upload_failed', message: 'socket closed' }, 'recordingsAi.uploadFailed', false],
    ['plain text', 'recordingsAi.uploadFailed', false],
    [null, 'recordingsAi.uploadFailed', false],
  ];
  for (const [error, key, stale] of rows) {
    test(`${JSON.stringify(error)} -> ${key}`, () => {
      const mapped = uploadErrorMessage(error);
      assert.equal(mapped.key, key);
      assert.equal(mapped.staleOrg, stale);
    });
  }
  test('the size limit is filled in', () => assert.deepEqual(uploadErrorMessage({ status: 413 }).values, { limitMb: 500 }));
});

describe('progress, size and length texts', () => {
  const progress = [
    [{ part: 3, parts: 5, loaded: 40, total: 100, attempt: 2 }, 'en', 'Uploading part 3 of 5 (40%) Retry 2.'],
    [{ part: 1, parts: 1, loaded: 1, total: 3, attempt: 1 }, 'en', 'Uploading (33%)'],
    [{ loaded: 500, total: 100 }, 'en', 'Uploading (100%)'],
    [{ loaded: 0, total: 0, attempt: 3 }, 'en', 'Starting upload… Retry 3.'],
    [{ part: 12, parts: 1500, loaded: 1, total: 2 }, 'de', 'Teil 12 von 1.500 wird hochgeladen (50 %)'],
  ];
  for (const [p, language, want] of progress) {
    test(`${language} ${JSON.stringify(p)}`, () => assert.equal(uploadProgressText(p, language).replace(/[\u00a0\u202f]/g, ' '), want));
  }

  const sizes = [[1536, 'en', '2 kB'], [600 * 1024 * 1024, 'en', '600 MB'], [1.25 * 1024 ** 3, 'en', '1.3 GB'],
    [1.5 * 1024 * 1024, 'de', '1,5 MB'], [Number.NaN, 'en', '']];
  for (const [bytes, language, want] of sizes) {
    test(`size ${bytes} ${language}`, () => assert.equal(formatJobFileSize(bytes, language).replace(/\u00a0/g, ' '), want));
  }

  const lengths = [[42.4, '42 sec'], [59.6, '60 sec'], [90, '2 min'], [3600, '1 hr'], [3629, '1 hr'], [3631, '1 hr 1 min'],
    [7170, '2 hr'], [-1, '']];
  for (const [seconds, want] of lengths) {
    test(`length ${seconds}`, () => assert.equal(formatSecondsShort(seconds, 'en').replace(/\u00a0/g, ' '), want));
  }
});
