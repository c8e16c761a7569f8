import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync, rmSync, mkdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { checkStrings } from '../../../scripts/check-strings.mjs';

test('the shipped string tables pass', () => {
  const { errors, languages, keyCount } = checkStrings();
  assert.deepEqual(errors, []);
  assert.ok(languages.includes('en'));
  // Every table holds the whole inventory.
  const inventory = readFileSync(join(dirname(fileURLToPath(import.meta.url)), '../../../ui/i18n/keys.txt'), 'utf8');
  assert.equal(keyCount, inventory.split('\n').filter((line) => line.trim() !== '').length);
});

describe('the checker finds broken tables', () => {
  let root;
  before(() => { root = mkdtempSync(join(tmpdir(), 'strings-')); });
  after(() => rmSync(root, { recursive: true, force: true }));

  const KEYS = 'a.one\na.two\n';
  const EN = '{"a.one": "One {count}", "a.two": "Two"}';
  const cases = [
    ['a good translation', { de: '{"a.one": "Eins {count}", "a.two": "Zwei"}' }, []],
    ['a missing key', { de: '{"a.one": "Eins {count}"}' }, [/de\.json: missing key: a\.two/]],
    ['an extra key', { de: '{"a.one": "{count}", "a.two": "x", "a.three": "y"}' }, [/not in the inventory: a\.three/]],
    ['a key written twice', { de: '{"a.one": "{count}", "a.two": "x", "a.two": "y"}' }, [/written twice: a\.two/]],
    ['a renamed placeholder', { de: '{"a.one": "Eins {n}", "a.two": "Zwei"}' }, [/a\.one: placeholders \{n\} differ from English \{count\}/]],
    ['a dropped placeholder', { de: '{"a.one": "Eins", "a.two": "Zwei"}' }, [/a\.one: placeholders \{-\} differ/]],
    ['a repeated placeholder', { de: '{"a.one": "{count} {count}", "a.two": "Zwei"}' }, [/placeholder repeated: \{count\}/]],
    ['a text that is not a string', { de: '{"a.one": "{count}", "a.two": 2}' }, [/a\.two: text is not a string/]],
    ['a nested object', { de: '{"a.one": "{count}", "a.two": {"x": "y"}}' }, [/a\.two: text is not a string/]],
    ['broken JSON', { de: '{"a.one": ' }, [/de\.json: not valid JSON/]],
    ['no English table', { en: null }, [/English table is missing/]],
  ];
  // Plural forms: "b.one" beside "b" is held by the languages that have a
  // "one" form (English, French) and by no other (Japanese).
  const PLURAL_KEYS = 'b\nb.one\n';
  const plural = [
    ['each language its own forms', { en: '{"b": "{count} items", "b.one": "{count} item"}', fr: '{"b": "{count} éléments", "b.one": "{count} élément"}', ja: '{"b": "{count}件"}' }, []],
    ['a missing form', { fr: '{"b": "{count} éléments"}' }, [/fr\.json: missing key: b\.one/]],
    ['a form the language does not have', { ja: '{"b": "{count}件", "b.one": "{count}件"}' }, [/ja\.json: plural form the language does not have: b\.one/]],
  ];
  plural.forEach(([name, files, want], i) => {
    test(name, () => {
      const dir = join(root, `plural-${i}`);
      mkdirSync(dir);
      writeFileSync(join(dir, 'keys.txt'), PLURAL_KEYS);
      const all = { en: '{"b": "{count} items", "b.one": "{count} item"}', ...files };
      for (const [lang, body] of Object.entries(all)) writeFileSync(join(dir, `${lang}.json`), body);
      const { errors } = checkStrings(dir);
      assert.equal(errors.length, want.length, errors.join('\n'));
      want.forEach((re, j) => assert.match(errors[j], re));
    });
  });

  cases.forEach(([name, files, want], i) => {
    test(name, () => {
      const dir = join(root, String(i));
      mkdirSync(dir);
      writeFileSync(join(dir, 'keys.txt'), KEYS);
      const all = { en: EN, ...files };
      for (const [lang, body] of Object.entries(all)) if (body !== null) writeFileSync(join(dir, `${lang}.json`), body);
      const { errors } = checkStrings(dir);
      assert.equal(errors.length, want.length, errors.join('\n'));
      want.forEach((re, j) => assert.match(errors[j], re));
    });
  });
});
