import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  normalizeForCompare, deviceSourceLanguage, deviceAnswerUsable, serviceTextAnswer, isReadableBlock, showsTranslationLayer,
  normaliseResult, blockBox, zoomIn, zoomOut, wheelZoom, jobSnippet, withJobFirst,
} from '../../../ui/main/translate/logic.js';

test('texts compared after normalising', () => {
  const rows = [
    ['case and punctuation', 'Hello, World!', 'hello world', true],
    ['full-width letters', 'ＡＢＣ１２３', 'abc123', true],
    ['symbols and spaces', '© 2024 — café ☕', '2024café', true],
    ['a composed and a decomposed accent', 'Việt', 'Vi\u0065\u0323\u0302t', true],
    ['different words', 'Xin chào', 'Hello', false],
  ];
  for (const [name, a, b, same] of rows) assert.equal(normalizeForCompare(a, 'en') === normalizeForCompare(b, 'en'), same, name);
  assert.equal(normalizeForCompare('İSTANBUL', 'tr'), 'istanbul');
});

test('the device translates from English for Vietnamese, else from Vietnamese, when the source is auto', () => {
  assert.deepEqual([['auto', 'vi'], ['auto', 'en'], ['auto', 'ja'], ['fr', 'vi']].map(([s, t]) => deviceSourceLanguage(s, t)), ['en', 'vi', 'vi', 'fr']);
});

test('a device answer that is only the input again counts as failed', () => {
  const rows = [
    ['the same except case and punctuation, different languages', 'hello world', 'Hello, world!', 'en', 'vi', false],
    ['the same with the same languages', 'Hello', 'Hello', 'en', 'en', true],
    ['empty', '  ', 'Hello', 'en', 'vi', false],
    ['a real translation', 'Xin chào', 'Hello', 'en', 'vi', true],
  ];
  for (const [name, answer, input, s, t, usable] of rows) assert.equal(deviceAnswerUsable(answer, input, s, t, 'en'), usable, name);
  assert.equal(serviceTextAnswer({ blocks: [{ translation: ' Hallo ' }] }), 'Hallo');
  assert.equal(serviceTextAnswer({ translatedText: 'Bonjour' }), 'Bonjour');
});

test('which recognised blocks are drawn', () => {
  const box = { left: 10, top: 10, width: 50, height: 20 };
  const rows = [
    ['confidence 39', { source: 'Exit', confidence: 39, bbox: box }, false],
    ['confidence 40', { source: 'Exit', confidence: 40, bbox: box }, true],
    ['no confidence', { text: 'Exit', bbox: box }, true],
    ['a 3-pixel box', { source: 'Exit', bbox: { ...box, width: 3 } }, false],
    ['a 4-pixel box', { source: 'Exit', bbox: { ...box, width: 4, height: 4 } }, true],
    ['one letter', { source: ' A. ', bbox: box }, false],
    ['two digits', { source: '42', bbox: box }, true],
  ];
  for (const [name, block, readable] of rows) assert.equal(isReadableBlock(block), readable, name);
  assert.equal(showsTranslationLayer({ source: 'Menu', translated: 'MENU.' }, 'en'), false, 'equal after normalising');
  assert.equal(showsTranslationLayer({ source: 'Exit', translated: 'Lối ra' }, 'en'), true);
  assert.equal(showsTranslationLayer({ source: 'Exit', translated: '' }, 'en'), false);
  assert.deepEqual(blockBox({ left: 50, top: 25, width: 1, height: 5 }, 200, 100), { left: 25, top: 25, width: 3 });
});

test('a result read from its blocks when it has no texts', () => {
  const result = normaliseResult({ blocks: [{ text: 'Open', translation: 'Mở' }, { source: 'Close', translated: 'Đóng' }] });
  assert.equal(result.sourceText, 'Open\nClose');
  assert.equal(result.translatedText, 'Mở\nĐóng');
  assert.equal(normaliseResult({ blocks: [{ source: 'Only' }] }).translatedText, 'Only');
  assert.deepEqual(normaliseResult({ sourceText: ' A ', translationText: ' B ' }), { blocks: [], sourceText: 'A', translatedText: 'B' });
});

test('zoom steps and the wheel', () => {
  assert.equal(zoomIn(1.4), 1.5);
  assert.equal(zoomIn(1.495), 2);
  assert.equal(zoomIn(6), 6);
  assert.equal(zoomOut(1.5), 1);
  assert.equal(zoomOut(2.5), 2);
  assert.equal(zoomOut(1), 1);
  assert.equal(wheelZoom(1, 120), 1);
  assert.equal(wheelZoom(1, -120), 1.15);
  assert.equal(wheelZoom(5.9, -1), 6);
});

test('history rows', () => {
  const rows = [
    [{ status: 'failed', errorCode: 'interrupted', translatedText: 'x' }, { key: 'imageTranslateDesktop.jobInterrupted' }],
    [{ status: 'failed' }, { key: 'imageTranslateDesktop.jobFailed' }],
    [{ status: 'completed', translatedText: ' Xin chào ', sourceText: 'Hi' }, { text: 'Xin chào' }],
    [{ status: 'completed', sourceText: 'Hi' }, { text: 'Hi' }],
    [{ status: 'completed' }, { key: 'imageTranslateDesktop.noClearTextFound' }],
    [{ status: 'processing' }, { key: 'imageTranslateDesktop.statusProcessing' }],
  ];
  for (const [job, want] of rows) assert.deepEqual(jobSnippet(job), want, JSON.stringify(job));
  assert.deepEqual(withJobFirst([{ id: 1 }, { id: 2 }], { id: 2, status: 'queued' }), [{ id: 2, status: 'queued' }, { id: 1 }]);
});
