// The reply assistant and the transcript questions: what counts as a
// question, when a request is scheduled and with which delay, and how the
// answers reach the conversation.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { translate, formatMessage } from '../../../ui/shared/index.js';
import { UiStateStore } from '../../../ui/shared/store.js';
import { isQuestion } from '../../../ui/main/assist/question.js';
import { createReplyAssist, transcriptSignature, QUESTION_DELAY_MS, DEFAULT_DELAY_MS } from '../../../ui/main/assist/assistant.js';
import { createTranscriptQuestions, questionTranscript } from '../../../ui/main/assist/questions.js';
import { accountOver } from '../support/account-api.mjs';

const okJson = (body, status = 200) => ({ ok: status >= 200 && status < 300, status, json: async () => body });
const settle = () => new Promise((resolve) => setImmediate(resolve));
const final = (text, over = {}) => ({ text, isFinal: true, speaker: '1', language: 'en', ...over });

test('what counts as a question', () => {
  const cases = [
    ['Anh đi đâu đó không', true], ['Xong chưa!', true], ['Cái này giá bao nhiêu', true], ['Tôi không', true],
    ['is it raining', true], ['Okay. Is it done', true], ['This is it.', false], ['I think we should.', false],
    ['Where is the file', true], ['Somewhere nice', false], ['Really？ ', true], ['so what', false],
    ['Can you hear me', true], ['Then can you hear me', false], ['', false], ['   ', false],
  ];
  for (const [text, expected] of cases) assert.equal(isQuestion(text), expected, JSON.stringify(text));
});

// The assistant over a store, with timers the test runs by hand.
function assistWorld({ mode = 'meeting_reply', enabled = true, signedIn = true, answer } = {}) {
  const store = new UiStateStore();
  store.setSettings({ enableAiMagicAssist: enabled, assistMode: mode, targetLanguage: 'vi' });
  const timers = [];
  const requests = [];
  const assist = createReplyAssist({
    store, isSignedIn: () => signedIn, ownerGeneration: () => 1, t: translate, format: formatMessage,
    setTimeout: (fn, ms) => { const timer = { fn, ms }; timers.push(timer); return timer; },
    clearTimeout: (timer) => { const i = timers.indexOf(timer); if (i >= 0) timers.splice(i, 1); },
    toast: () => {}, clipboard: () => {}, el: () => null, selectedMode: () => '',
    assist: accountOver(async (url, init) => { requests.push({ url, body: JSON.parse(init.body) }); return answer ?? okJson({ suggestions: [] }); }, 'https://a.test/api').assist,
  });
  const push = (...tokens) => {
    store.addTranscriptResponse({ tokens });
    assist.watch(store.getState(), { finals: true, settings: false });
  };
  assist.watch(store.getState(), { settings: true });
  return { store, assist, timers, requests, push };
}

describe('reply assistant', () => {
  test('a transcript whose last 24 tokens did not change schedules nothing new', () => {
    const { assist, store, timers, push } = assistWorld();
    push(final('Hello '), final('team'));
    assert.deepEqual(timers.map((t) => t.ms), [DEFAULT_DELAY_MS]);
    timers.length = 0;
    assist.watch(store.getState(), { finals: true, settings: false });
    assert.equal(timers.length, 0);
    const tokens = Array.from({ length: 30 }, (_, i) => final(`w${i} `, { startMs: i }));
    assert.equal(transcriptSignature('sales', [final('x'), ...tokens]), transcriptSignature('sales', tokens), 'only the last 24 count');
    assert.notEqual(transcriptSignature('sales', tokens), transcriptSignature('support', tokens));
  });

  test('in interview mode a translated question alone triggers a request after 300 ms', async () => {
    const { timers, requests, push } = assistWorld({ mode: 'interview' });
    push(final('Bạn đã làm việc ở đó bao lâu rồi', { language: 'vi' }));
    assert.equal(timers.length, 1, 'the Vietnamese original asks');
    timers.length = 0;
    push(final('Kể tôi nghe về trường cũ', { language: 'vi' }), final('Where did you study', { translationStatus: 'translation' }));
    assert.deepEqual(timers.map((t) => t.ms), [QUESTION_DELAY_MS]);
    timers.shift().fn();
    await settle();
    assert.equal(requests.length, 1);
    assert.equal(requests[0].url, 'https://a.test/api/account/assist/live');
    assert.equal(requests[0].body.mode, 'interview');
    assert.equal(requests[0].body.targetLanguage, 'vi');
    assert.deepEqual(requests[0].body.tokens.at(-1), {
      text: 'Where did you study', isFinal: true, startMs: null, endMs: null, speaker: '1', language: 'en', confidence: null,
      sourceLanguage: null, translationStatus: 'translation', segmentId: null, isEndpoint: false, isSoftEndpoint: false,
    });
    push(final('I see.', { language: 'en' }));
    assert.equal(timers.length, 0, 'a statement schedules nothing in interview mode');
  });

  test('nothing is scheduled while off or signed out', () => {
    for (const world of [assistWorld({ enabled: false }), assistWorld({ signedIn: false })]) {
      world.push(final('What now?'));
      assert.equal(world.timers.length, 0);
    }
  });
});

describe('transcript questions', () => {
  function questionsWorld(answer) {
    const store = new UiStateStore();
    const requests = [];
    const questions = createTranscriptQuestions({
      store, isSignedIn: () => false, ownKey: { read: async () => 'AIza-k' }, ownerGeneration: () => 1,
      t: translate, aiNotes: null, el: () => null, openLibrary: () => {},
      assist: accountOver(async (url, init) => { requests.push({ url, body: JSON.parse(init.body) }); return answer; }, 'https://a.test/api').assist,
    });
    return { store, questions, requests };
  }

  test('the transcript text names a speaker where it changes and leaves translations out', () => {
    assert.equal(questionTranscript([final(' Hi ', { speaker: 'A' }), final('there', { speaker: 'A' }), final('Xin chào', { translationStatus: 'translated' }),
      final('Yes', { speaker: 'B' }), final('  ', { speaker: 'C' }), final('ok', { speaker: null })]), 'A: Hi\nthere\nB: Yes\nok');
  });

  test('presets and questions: answers, empty answers and failures', async () => {
    const cases = [
      [okJson({ result: ['Decided to ship', ' ', 'Ann mails'] }), 'summarize', { role: 'ai', text: '• Decided to ship\n• Ann mails' }],
      [okJson({ result: [] }), 'summarize', { role: 'error', text: "Couldn't get an AI response, please try again." }],
      [okJson({ result: 'Plain text.' }), 'summarize', { role: 'ai', text: 'Plain text.' }],
      [okJson({ code: 'OWN_AI_KEY_FAILED' }, 400), 'summarize', { role: 'error', text: translate('aiNotes.errOwnKey') }],
      [okJson({ answer: 'Tuesday.' }), 'ask', { role: 'ai', text: 'Tuesday.' }],
      [okJson({ answer: '' }), 'ask', { role: 'error', text: "Couldn't get an AI response, please try again." }],
      [okJson({}, 500), 'ask', { role: 'error', text: "Couldn't get an AI response, please try again." }],
    ];
    for (const [answer, path, reply] of cases) {
      const { store, questions, requests } = questionsWorld(answer);
      store.addTranscriptResponse({ tokens: [final('We ship on Tuesday', { speaker: 'A' })] });
      if (path === 'ask') {
        questions.setDraft('  When do we ship? ');
        await questions.askQuestion();
      } else {
        await questions.askPreset('meeting_summary');
      }
      assert.equal(requests[0].url, `https://a.test/api/account/recordings-ai/${path}`);
      assert.equal(requests[0].body.geminiApiKey, 'AIza-k');
      assert.equal(requests[0].body.transcriptText, 'A: We ship on Tuesday');
      assert.deepEqual(questions.messages.at(-1), reply, JSON.stringify(reply));
      assert.equal(questions.messages[0].text, path === 'ask' ? 'When do we ship?' : 'Meeting summary');
    }
    const { questions, requests } = questionsWorld(okJson({}));
    await questions.askPreset('action_items');
    assert.equal(requests.length, 0);
    assert.deepEqual(questions.messages, [{ role: 'error', text: 'No transcript yet — select a recording file first.' }]);
  });
});
