import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  BUILT_IN_PRESETS, quickProfileFor, presetFromAccount, presetSummary, addVocabularyEntry, vocabularyToCsv, importVocabularyCsv, csvFields,
} from '../../../ui/shared/context-presets.js';
import { presetContextText } from '../../../ui/shared/settings-model.js';
import { saveFailureText } from '../../../ui/main/settings/context.js';

describe('built-in presets', () => {
  test('sixteen in order, Meeting first and Custom last, none with terms', () => {
    assert.equal(BUILT_IN_PRESETS.length, 16);
    assert.equal(BUILT_IN_PRESETS[0].name, 'Meeting / Business');
    assert.equal(BUILT_IN_PRESETS[10].instruction.includes("Never use modern pronouns such as 'tôi' or 'cậu'."), true);
    assert.deepEqual(BUILT_IN_PRESETS.at(-1), { name: 'Custom', description: 'User-defined context instructions.', instruction: '', terms: [] });
    assert.ok(BUILT_IN_PRESETS.every((p) => p.terms.length === 0));
    assert.equal(new Set(BUILT_IN_PRESETS.map((p) => p.name)).size, 16);
  });
  test('choosing Custom (no instruction, no terms) empties the context text', () => assert.equal(presetContextText(BUILT_IN_PRESETS.at(-1)), ''));

  const profiles = [
    ['Meeting / Business', 'meeting'], ['Tech Interview', 'meeting'], ['Customer Support', 'meeting'],
    ['Movie / Entertainment', 'entertainment'], ['Historical Drama / Wuxia', 'entertainment'], ['Modern Drama / Everyday', 'entertainment'],
    ['Gaming', 'entertainment'], ['Family Conversation', 'custom'], ['Custom', 'custom'], ['', 'custom'], [null, 'custom'],
  ];
  for (const [name, profile] of profiles) test(`quick profile of ${JSON.stringify(name)}`, () => assert.equal(quickProfileFor(name), profile));
});

describe('personal presets', () => {
  test('an account preset keeps its four fields, missing ones empty', () => {
    assert.deepEqual(presetFromAccount({ name: 'A', instruction: 'do', terms: 'x', id: 7 }), { name: 'A', description: '', instruction: 'do', terms: [] });
    assert.deepEqual(presetFromAccount({ name: 'B', description: 'd', instruction: 'i', terms: ['t', 2] }), { name: 'B', description: 'd', instruction: 'i', terms: ['t', '2'] });
  });
  test('the list shows the description, else the first 60 characters of the instruction', () => {
    assert.equal(presetSummary({ description: 'short', instruction: 'long' }), 'short');
    assert.equal(presetSummary({ description: '', instruction: 'x'.repeat(70) }), 'x'.repeat(60));
  });
  const failures = [[new Error('disk full'), "Couldn't save the preset. disk full"], [undefined, "Couldn't save the preset."], [{}, "Couldn't save the preset."], ['  ', "Couldn't save the preset."]];
  for (const [error, text] of failures) test(`a failed save reads ${JSON.stringify(text)}`, () => assert.equal(saveFailureText(error), text));
});

describe('vocabulary', () => {
  test('adding trims, drops an empty replacement and refuses a term that differs only in case', () => {
    const first = addVocabularyEntry([], '  Kubernetes ', '  ');
    assert.deepEqual(first.list, [{ term: 'Kubernetes' }]);
    assert.equal(addVocabularyEntry(first.list, 'kubernetes', 'K8s').duplicate, true);
    assert.equal(addVocabularyEntry(first.list, '   ', 'x').added, null);
    // A replacement equal to the term stays in the list.
    assert.deepEqual(addVocabularyEntry([], 'API', 'api').list, [{ term: 'API', replacement: 'api' }]);
  });

  test('a CSV round trip keeps quotes and commas', () => {
    const list = [{ term: 'Acme, Inc.', replacement: 'Acme' }, { term: 'say "hi"', replacement: 'a,"b"' }, { term: 'plain' }];
    const csv = vocabularyToCsv(list);
    assert.equal(csv, 'term,replacement\n"Acme, Inc.","Acme"\n"say ""hi""","a,""b"""\n"plain",""');
    assert.deepEqual(importVocabularyCsv([], csv), { list, added: 3 });
  });

  const imports = [
    ['a header, a blank line and a duplicate add only the new terms',
      'TERM,Replacement\n\nalpha,A\r\n"Beta",""\nALPHA,again\n', [{ term: 'old' }], [{ term: 'old' }, { term: 'alpha', replacement: 'A' }, { term: 'Beta' }], 2],
    ['a term already in the list is skipped', 'Old,x\nnew', [{ term: 'old' }], [{ term: 'old' }, { term: 'new' }], 1],
    ['a file from before quotes were doubled still reads', '"say "hi"",""\n', [], [{ term: 'say hi' }], 1],
    ['unquoted lines split at commas', 'a, b , c', [], [{ term: 'a', replacement: 'b' }], 1],
    ['an empty term is skipped', ',x\n"",y', [], [], 0],
  ];
  for (const [name, text, before, after, added] of imports) {
    test(name, () => assert.deepEqual(importVocabularyCsv(before, text), { list: after, added }));
  }

  const fields = [['"a,b",c', ['a,b', 'c']], ['x', ['x']], ['"q""q"', ['q"q']], ['"open', ['open']], ['a,', ['a', '']]];
  for (const [line, expected] of fields) test(`fields of ${line}`, () => assert.deepEqual(csvFields(line), expected));
});
