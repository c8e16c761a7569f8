import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  selectionCopyText, createHighlightUploader, currentWordHighlights, bindWordHostStore,
} from '../../../ui/main/live/word-host.js';
import { transcriptRows } from '../../../ui/main/live/transcript-rows.js';
import { accountOver } from '../support/account-api.mjs';

const tok = (text, startMs, extra = {}) => ({ text, startMs, endMs: startMs + 300, speaker: '1', isFinal: true, ...extra });

describe('the selection\'s composed copies', () => {
  const tokens = [
    tok('Good', 0), tok(' morning.', 400), tok(' How', 65000, { speaker: '2' }), tok(' are', 65300, { speaker: '2' }),
    tok(' you', 65600, { speaker: '2', isEndpoint: true }), tok('Fine', null, { speaker: null }),
  ];
  const cases = [
    ['timestamps: a line per sentence or endpoint, minutes unpadded', 'Good morning. How are you Fine', 'timestamps',
      '[0:00] Good morning.\n[1:05] How are you\nFine'],
    ['speakers: a label at every change of speaker, "Unknown" for none', 'Good morning. How are you Fine', 'speakers',
      '[Ann] Good morning.\n[Speaker 2] How are you\n[Unknown] Fine'],
    ['only the tokens found in the selection', 'How are', 'timestamps', '[1:05] How are'],
    ['nothing matched: the selection itself', 'something else', 'speakers', 'something else'],
  ];
  for (const [name, selected, mode, expected] of cases) {
    test(name, () => assert.equal(selectionCopyText(tokens, selected, mode, { speakerLabels: { 1: 'Ann' } }), expected));
  }
});

describe('highlight uploads to a cloud recording', () => {
  const json = (status, body) => ({ ok: status >= 200 && status < 300, status, json: async () => body });

  test('one upload at a time per recording, each with the cloud copy\'s foreign entries kept', async () => {
    const sent = [];
    const releases = [];
    const foreign = { term: 'x', lineKey: 'k', occurrence: 0, v: 2 };
    const uploader = createHighlightUploader({
      signedIn: () => true,
      setHighlights: accountOver((path, init) => {
        sent.push([path, JSON.parse(init.body)]);
        return new Promise((resolve) => releases.push(() => resolve(json(200, { highlights: [foreign] }))));
      }).recordings.setHighlights,
    });
    const first = uploader.upload('rec/1', [{ term: 'a' }]);
    const second = uploader.upload('rec/1', [{ term: 'b' }]);
    await new Promise((r) => setTimeout(r, 0));
    assert.equal(sent.length, 1, 'the second waits for the first');
    assert.equal(sent[0][0], '/account/recordings/rec%2F1/highlights');
    releases[0]();
    await first;
    await new Promise((r) => setTimeout(r, 0));
    releases[1]();
    await second;
    assert.deepEqual(sent.map(([, body]) => body.highlights), [[{ term: 'a' }], [{ term: 'b' }, foreign]]);
  });

  test('a bad status fails with its status; signed out fails before any request, and the chain goes on', async () => {
    let signedIn = true;
    const sent = [];
    const setHighlights = accountOver(async (path) => { sent.push(path); return json(409, {}); }).recordings.setHighlights;
    const uploader = createHighlightUploader({ signedIn: () => signedIn, setHighlights });
    await assert.rejects(uploader.upload('r', []), /Highlight sync failed \(409\)/);
    signedIn = false;
    await assert.rejects(uploader.upload('r', []), /signed_out/);
    assert.equal(sent.length, 1);
  });
});

describe('the live host\'s highlights', () => {
  test('the current highlights are a copy, empty before the store is bound', () => {
    assert.deepEqual(currentWordHighlights(), []);
    const list = [{ term: 'a' }];
    bindWordHostStore({ getState: () => ({ wordHighlights: list }) });
    const copy = currentWordHighlights();
    assert.deepEqual(copy, list);
    assert.notEqual(copy, list);
  });

  test('final rows carry their line key and draw their marks; a provisional row stays plain', () => {
    const finals = [tok('Hello world.', 1500, { isEndpoint: true, language: 'en' })];
    const marks = [{ term: 'world', lang: 'en', createdAt: 'x', lineKey: 't1500', occurrence: 0 }];
    const { finals: [row], provisional: [pending] } = transcriptRows(finals, [tok('world <b>', 3000)], {}, marks);
    assert.deepEqual([row.lineKey, row.lang], ['t1500', 'en']);
    assert.match(row.marked, /^Hello <mark class="word-hl" data-hl-occ="0" tabindex="-1" aria-haspopup="menu">world<\/mark>\.$/);
    assert.equal(pending.marked, 'World &lt;b&gt;');
    const unmarked = transcriptRows(finals, [], {}, []).finals[0];
    assert.equal(unmarked.marked, 'Hello world.');
  });
});
