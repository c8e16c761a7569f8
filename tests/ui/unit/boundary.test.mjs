// The page against the program's declarations: a call is checked before it
// goes out, the controls offer the declared ranges, and every command the page
// names is one the program has.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { COMMANDS, WINDOW_COMMANDS, callFault, fieldOf, offeredRange, wireNames } from '../../../ui/shared/boundary.js';
import { installBridge, invoke } from '../../../ui/shared/bridge.js';

const UI = fileURLToPath(new URL('../../../ui/', import.meta.url));

test('a call the program would not take is named before it goes out', () => {
  const cases = [
    ['get_history_session', { id: 'a' }, null],
    ['update_history_session_edits', { id: 'a', ownerId: 1, highlights: [] }, null],
    ['load_settings', undefined, null],
    ['call_recording_append', new Uint8Array(4), null],
    ['plugin:dialog|save', { options: {} }, null],
    ['no_such_command', {}, 'Command no_such_command not found'],
    ['get_history_session', { id: 'a', sessionId: 'a' },
      'invalid args `sessionId` for command `get_history_session`: the command reads no such argument'],
    ['toString', {}, 'Command toString not found'],
    ['plugin:window|set_size', { label: 'main', value: { width: 1, height: 2 } }, null],
    ['plugin:window|hide', {}, null],
    ['plugin:window|raise', {}, 'Command plugin:window|raise not found'],
    ['plugin:window|set_focus', { value: true },
      'invalid args `value` for command `plugin:window|set_focus`: the command reads no such argument'],
  ];
  for (const [command, args, fault] of cases) assert.equal(callFault(command, args), fault, command);
});

test("invoke refuses a slip outside the desktop window and passes the rest to the program's transport", async () => {
  const sent = [];
  installBridge({ invoke: async (command, args) => { sent.push(command); return args; } });
  try {
    await assert.rejects(invoke('stop_session', { now: true }), (e) => e.startsWith('invalid args `now`'));
    await assert.rejects(invoke('start_sesion', {}), (e) => e === 'Command start_sesion not found');
    assert.deepEqual(await invoke('set_overlay_pinned', { pinned: true }), { pinned: true });
    assert.deepEqual(sent, ['set_overlay_pinned']);
  } finally {
    installBridge(null);
  }
});

test('a control offers the narrower range where one is declared, else the stored one', () => {
  assert.deepEqual(offeredRange('UpdateSettingsPayload', 'silenceTimeoutSeconds'), [5, 600]);
  assert.equal(fieldOf('UpdateSettingsPayload', 'silenceTimeoutSeconds').min, 5);
  assert.deepEqual(offeredRange('UpdateSettingsPayload', 'silenceThresholdPercent'), [0.1, 10]);
  assert.deepEqual(offeredRange('OverlaySettings', 'opacity'), [0.2, 1]);
  assert.deepEqual(wireNames('OverlaySettings', 'textAlignment'), ['left', 'center', 'right']);
  assert.throws(() => offeredRange('OverlaySettings', 'opacityPercent'), /not a declared field/);
  assert.throws(() => wireNames('OverlaySettings', 'opacity'), /not an enumeration/);
});

function sources(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return entry.name === 'vendor' || entry.name === 'node_modules' ? [] : sources(path);
    return entry.name.endsWith('.js') && !entry.name.endsWith('.generated.js') ? [path] : [];
  });
}

test('every command and window operation the page names by its text is one the program declares', () => {
  const unknown = [];
  for (const path of sources(UI)) {
    const text = readFileSync(path, 'utf8');
    const named = [
      ...[...text.matchAll(/\binvoke\w*\(\s*['"`]([a-z0-9_]+)['"`]/g)].map((m) => [COMMANDS, m[1]]),
      ...[...text.matchAll(/\bwindowCall\(\s*'([a-z_]+)'|'plugin:window\|([a-z_]+)'/g)].map((m) => [WINDOW_COMMANDS, m[1] ?? m[2]]),
    ];
    for (const [declared, name] of named) {
      if (!Object.hasOwn(declared, name)) unknown.push(`${path.slice(UI.length)}: ${name}`);
    }
  }
  assert.deepEqual(unknown, []);
});
