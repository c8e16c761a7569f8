import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { panelClick, deleteControls, lookupLanguages } from '../../../ui/main/library/detail-state.js';

// A clicked element inside the panel, as the elements around it with their
// data attributes from the inside out.
const clickIn = (...elements) => (selector) => {
  const name = selector.slice(1, -1);
  const found = elements.find((attributes) => name in attributes);
  return found ? { getAttribute: (n) => found[n] } : null;
};

describe('a click in the detail panel', () => {
  const cases = [
    ['a line\'s bookmark star', [{ 'data-bookmark': '3' }], ['bookmark', '3']],
    ['the edit tool', [{}, { 'data-act': 'edit' }], ['act', 'edit']],
    ['a bookmark star inside a line with its own act', [{ 'data-bookmark': '0' }, { 'data-act': 'only-bookmarked' }], ['bookmark', '0']],
    ['the "Both" track choice', [{ 'data-track-mode': 'both' }], ['track-mode', 'both']],
    ['a track download', [{ 'data-track-download': 'translated' }], ['track-download', 'translated']],
    ['the media job\'s player button', [{ 'data-media-audio': 'play' }], ['media-audio', 'play']],
    ['a call download', [{ 'data-call-download': 'recording' }], ['call-download', 'recording']],
    ['plain text of the transcript', [{}, {}], null],
  ];
  for (const [name, elements, want] of cases) test(name, () => assert.deepEqual(panelClick(clickIn(...elements)), want));
});

describe('the inline delete question', () => {
  const session = { type: 'session', sessionId: 'h1' };
  const cases = [
    ['asked: the question shows, the button hides', true, session, { questionHidden: false, buttonShown: false }],
    ['cancelled: the button is back', false, session, { questionHidden: true, buttonShown: true }],
    ['a cloud recording never offers deleting', false, { type: 'cloud' }, { questionHidden: true, buttonShown: false }],
    ['a session that could not be saved has no entry to delete', false, { type: 'session', sessionId: null }, { questionHidden: true, buttonShown: false }],
    ['nothing selected', false, null, { questionHidden: true, buttonShown: false }],
  ];
  for (const [name, asking, item, want] of cases) test(name, () => assert.deepEqual(deleteControls(asking, item), want));
});

describe('the languages of a word lookup', () => {
  const cloud = { languages: { source: 'en', target: 'de' } };
  const cases = [
    ['a cloud copy\'s source and target', { cloudRaw: cloud }, {}, { source: 'en', target: 'de' }],
    ['the stored session\'s target over the cloud copy\'s', { cloudRaw: cloud }, { detail: { targetLanguage: 'vi' } }, { source: 'en', target: 'vi' }],
    ['a local session without a target', {}, { detail: { targetLanguage: null } }, { source: null, target: null }],
  ];
  for (const [name, target, view, want] of cases) test(name, () => assert.deepEqual(lookupLanguages(target, view), want));
});
