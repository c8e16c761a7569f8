// The settings screen's value rules: overlay labels and preview values, the
// hex field, key caps, preset placement, password checks, the private
// settings merge and the update notices' view rules.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  fontSizeLabel, opacityLabel, lineSpacingLabel, previewFontPx, previewOpacity, parseHexColor,
} from '../../../ui/main/settings/overlay.js';
import { upsertPreset } from '../../../ui/main/settings/context.js';
import { passwordRefusal } from '../../../ui/main/settings/security.js';
import { keyCapTexts } from '../../../ui/main/settings/index.js';
import { helpLinkUrl, useMakerSite } from '../../../ui/main/links.js';
import { mergeOwnerSettings, snapshotPrivateSettings, LEGACY_OWNER, SWITCHING } from '../../../ui/shared/account-settings.js';
import { bannerShown, maintenanceText, livestreamView } from '../../../ui/main/update-banner.js';

test('overlay value labels and preview values', () => {
  const cases = [
    [fontSizeLabel, 27.6, '28 px'], [opacityLabel, 0.3, '30%'], [opacityLabel, 0.85, '85%'],
    [lineSpacingLabel, 1.25, '1.25×'], [lineSpacingLabel, 1.5, '1.5×'], [lineSpacingLabel, 1, '1.0×'], [lineSpacingLabel, 2, '2.0×'],
    [previewFontPx, 72, 32], [previewFontPx, 12, 12], [previewFontPx, 40, 24], [previewOpacity, 0.1, 0.2], [previewOpacity, 3, 1],
  ];
  for (const [fn, input, expected] of cases) assert.equal(fn(input), expected, `${fn.name}(${input})`);
});

test('hex colour field accepts six digits with or without #', () => {
  const cases = [['#ABCDEF', '#abcdef'], [' 00ff7A ', '#00ff7a'], ['abc', null], ['#abcd', null], ['#abcdeg', null], ['', null]];
  for (const [input, expected] of cases) assert.equal(parseHexColor(input), expected, input);
});

test('key caps follow the platform', () => {
  assert.deepEqual(keyCapTexts('Linux x86_64'), { mod: 'Ctrl', shift: 'Shift' });
  assert.deepEqual(keyCapTexts('MacIntel'), { mod: '⌘', shift: '⇧' });
  assert.deepEqual(keyCapTexts(''), { mod: 'Ctrl', shift: 'Shift' });
});

test('help links lead to the configured site, the language first except for vi', () => {
  useMakerSite('https://site.example/');
  assert.equal(helpLinkUrl('guide', 'de'), 'https://site.example/de/guide');
  assert.equal(helpLinkUrl('troubleshooting', 'vi'), 'https://site.example/troubleshooting');
  assert.match(helpLinkUrl('email', 'en'), /^mailto:/);
});

test('a saved preset replaces the edited entry, else the same name, else is appended', () => {
  const list = [{ name: 'A' }, { name: 'B' }];
  const p = { name: 'B', instruction: 'x' };
  assert.deepEqual(upsertPreset(list, p, -1), [{ name: 'A' }, p]);
  assert.deepEqual(upsertPreset(list, { name: 'C' }, 0), [{ name: 'C' }, { name: 'B' }]);
  assert.deepEqual(upsertPreset(list, { name: 'C' }, 9), [...list, { name: 'C' }]);
  assert.equal(list.length, 2, 'the stored list is not changed');
});

test('password checks run in order and never trim', () => {
  const local = { hasLocalAuth: true, authProviders: [] };
  const google = { hasLocalAuth: false, authProviders: ['google'] };
  const base = { signedIn: true, profile: local, current: 'old', next: 'abcdefgh', confirm: 'abcdefgh' };
  const cases = [
    [{ signedIn: false }, 'settings.passwordSignInRequired'],
    [{ profile: { hasLocalAuth: false, authProviders: [] } }, 'settings.passwordGoogleOnly'],
    [{ current: '' }, 'settings.passwordFillAll'],
    [{ profile: google, current: '' }, null],
    [{ confirm: '' }, 'settings.passwordFillAll'],
    [{ confirm: 'abcdefgh ' }, 'auth.passwordConfirmationMismatch'],
    [{ next: 'abcdefg', confirm: 'abcdefg' }, 'settings.passwordTooShort'],
    [{ next: '   abc  ', confirm: '   abc  ' }, null],
    [{}, null],
  ];
  for (const [change, expected] of cases) assert.equal(passwordRefusal({ ...base, ...change }), expected, JSON.stringify(change));
});

test('private settings merge per owner', () => {
  const defaults = { apiKey: '', context: '', contextPreset: 'Meeting / Business', customContexts: [], speakerLabels: {}, customVocabulary: [] };
  const mine = { apiKey: 'sk-1...abcd', context: 'mine', contextPreset: 'Study', customContexts: [{ name: 'P' }], speakerLabels: { 1: 'Ann' }, customVocabulary: [{ term: 't' }] };
  const current = { ...mine, uiLanguage: 'de' };

  // First owner: the old values go to the legacy slot and the owner starts from defaults.
  const first = mergeOwnerSettings(current, mine, undefined, {}, 'A', defaults);
  assert.deepEqual(first.slots[LEGACY_OWNER], mine);
  assert.equal(first.settings.context, '');
  assert.equal(first.settings.uiLanguage, 'de');

  // A later snapshot never replaces the legacy slot; a switch in progress skips the snapshot.
  const later = mergeOwnerSettings(current, { context: 'other' }, LEGACY_OWNER, first.slots, 'B', defaults);
  assert.equal(later.slots[LEGACY_OWNER].context, 'mine');
  const broken = mergeOwnerSettings(current, { context: 'half' }, SWITCHING, { A: { context: 'good' } }, 'A', defaults);
  assert.deepEqual(broken.slots, { A: { context: 'good' } });
  assert.equal(broken.settings.context, 'good');

  // Slots hold deep copies.
  const snap = snapshotPrivateSettings(mine);
  snap.customContexts[0].name = 'changed';
  assert.equal(mine.customContexts[0].name, 'P');
});

test('update banner and notices view rules', () => {
  const cases = [
    [{ kind: 'available', version: '2' }, null, true], [{ kind: 'available', version: '2' }, '2', false],
    [{ kind: 'available', version: '3' }, '2', true], [{ kind: 'downloading' }, '2', true],
    [{ kind: 'ready' }, null, true], [{ kind: 'error' }, null, false], [{ kind: 'up-to-date' }, null, false],
  ];
  for (const [state, dismissed, shown] of cases) assert.equal(bannerShown(state, dismissed), shown, JSON.stringify([state, dismissed]));

  const t = () => 'about {minutes} minutes';
  assert.equal(maintenanceText({ active: true, minutes: 15 }, t), 'about 15 minutes');
  assert.equal(maintenanceText({ active: true, minutes: 0, message: '<b>x</b>' }, t), '<b>x</b>');
  assert.equal(maintenanceText({ active: true }, t), '');
  assert.equal(maintenanceText(null, t), null);

  assert.deepEqual(livestreamView('ready', true), { step: 'ready', textKey: 'livestreamPromo.ready', actionHidden: true, actionKey: 'livestreamPromo.enableVoice' });
  assert.equal(livestreamView('ready', false).step, 'enable');
  assert.equal(livestreamView('unknown', false).actionHidden, true);
  assert.equal(livestreamView('none', false).actionKey, 'voiceClone.create');
});
