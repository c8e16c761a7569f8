import { test, describe, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { submitOnEnter } from '../../../ui/shared/forms.js';
import { saveBlobAs } from '../../../ui/shared/save.js';
import { installBridge, assetUrl } from '../../../ui/shared/bridge.js';

class KeyEvent extends Event {
  constructor(key, { isComposing = false, keyCode = 0 } = {}) {
    super('keydown', { cancelable: true });
    this.key = key;
    this.isComposing = isComposing;
    this.keyCode = keyCode;
  }
}

describe('submitOnEnter', () => {
  const cases = [
    ['Enter clicks the button', new KeyEvent('Enter', { keyCode: 13 }), 1, true],
    ['Enter while composing does not', new KeyEvent('Enter', { isComposing: true }), 0, false],
    ['the composition-ending Enter (key code 229) does not', new KeyEvent('Enter', { keyCode: 229 }), 0, false],
    ['another key does not', new KeyEvent('a'), 0, false],
  ];
  for (const [name, event, clicks, prevented] of cases) {
    test(name, () => {
      const input = new EventTarget();
      let clicked = 0;
      submitOnEnter(input, { click: () => clicked++ });
      input.dispatchEvent(event);
      assert.equal(clicked, clicks);
      assert.equal(event.defaultPrevented, prevented);
    });
  }
  test('no button: nothing happens', () => {
    const input = new EventTarget();
    submitOnEnter(input, null);
    assert.doesNotThrow(() => input.dispatchEvent(new KeyEvent('Enter')));
  });
});

describe('saveBlobAs', () => {
  afterEach(() => installBridge(null));

  function fakeBridge({ path, fail }) {
    const calls = [];
    installBridge({
      async invoke(command, args) {
        calls.push([command, args]);
        if (command === 'plugin:dialog|save') return path;
        if (fail) throw fail;
        return null;
      },
    });
    return calls;
  }

  test('cancelling the dialog resolves false and writes nothing', async () => {
    const calls = fakeBridge({ path: null });
    assert.equal(await saveBlobAs(new Blob(['x']), 'notes.txt'), false);
    assert.deepEqual(calls, [['plugin:dialog|save', { options: { defaultPath: 'notes.txt' } }]]);
  });

  test('a chosen path receives the bytes as base64', async () => {
    const calls = fakeBridge({ path: '/home/u/notes.txt' });
    const bytes = new Uint8Array(70000).map((_, i) => i * 7);
    assert.equal(await saveBlobAs(new Blob([bytes]), 'notes.txt'), true);
    assert.deepEqual(calls[1], ['save_file_base64_cmd', {
      path: '/home/u/notes.txt',
      dataBase64: Buffer.from(bytes).toString('base64'),
    }]);
  });

  test('a failed write rejects with the command error', async () => {
    fakeBridge({ path: '/ro/x.txt', fail: 'failed to write file: read-only' });
    await assert.rejects(saveBlobAs(new Blob(['x']), 'x.txt'), (e) => e === 'failed to write file: read-only');
  });

  test('without a bridge the call fails instead of resolving', async () => {
    await assert.rejects(saveBlobAs(new Blob(['x']), 'x.txt'), /bridge unavailable/);
  });
});

test('the shared module loads without a page', async () => {
  const shared = await import('../../../ui/shared/index.js');
  for (const name of ['translate', 'applyTranslations', 'showToast', 'refreshSegmentedControls',
    'saveBlobAs', 'resolveTheme', 'invoke', 'DEFAULT_SETTINGS', 'UI_LANGUAGES', 'loadStringTable']) {
    assert.ok(name in shared, name);
  }
  assert.equal(shared.DEFAULT_SETTINGS.uiLanguage, 'en');
});

describe('assetUrl', () => {
  afterEach(() => {
    delete globalThis.__PARLEVO_MEDIA_BASE__;
  });
  const cases = [
    ['without the shell\'s media address: the asset scheme', undefined, '/rec/a b.wav', 'asset://localhost/%2Frec%2Fa%20b.wav'],
    ['an empty media address is no address', '', '/rec/a.wav', 'asset://localhost/%2Frec%2Fa.wav'],
    ['the shell\'s media address, the path as one segment', 'http://127.0.0.1:4000/s3cr3t', '/rec/a?b#c.mp4',
      'http://127.0.0.1:4000/s3cr3t/%2Frec%2Fa%3Fb%23c.mp4'],
  ];
  for (const [name, base, path, url] of cases) {
    test(name, () => {
      if (base !== undefined) globalThis.__PARLEVO_MEDIA_BASE__ = base;
      assert.equal(assetUrl(path), url);
    });
  }
});
