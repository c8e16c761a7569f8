// What the mascot's bubble says when the window's start-up is over.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startupGreeting } from '../../../ui/main/shell-startup.js';

test('the bubble after start-up: a settings notice first, nothing over a notice already shown, else the greeting', () => {
  const cases = [
    ['a notice about the loaded settings', { settingsNotice: true, bubbleShown: true }, { key: 'settings.ownKeyModeRemoved', ms: 10000 }],
    ['a notice already shown (a link\'s, a failure\'s)', { bubbleShown: true }, null],
    ['neither a key nor a session', {}, { key: 'status.welcomeSetup', ms: undefined }],
    ['signed in', { hasSession: true }, { key: 'status.systemsReady', ms: undefined }],
    ['an own key', { hasApiKey: true }, { key: 'status.systemsReady', ms: undefined }],
    // Nothing is ready without a sound server; a notice shown meanwhile stays.
    ['no sound server', { hasSession: true, soundServerDown: true }, { key: 'settings.soundServerNotRunning', ms: 10000 }],
    ['no sound server, a notice shown', { bubbleShown: true, soundServerDown: true }, null],
  ];
  for (const [name, facts, want] of cases) {
    assert.deepEqual(startupGreeting({ settingsNotice: false, bubbleShown: false, hasApiKey: false, hasSession: false, ...facts }), want, name);
  }
});
