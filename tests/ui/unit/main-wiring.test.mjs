// The main window's start-up and screens table load outside a window; the
// table is made from every screen's offers, and each module that calls a
// screen names what it needs and gets exactly that, or start-up stops.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join, dirname, resolve, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { importsOf } from '../../../scripts/check-imports.mjs';

const MAIN = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..', 'ui', 'main');
const read = (path) => readFileSync(join(MAIN, path), 'utf8');
const namesIn = (source, pattern) => [...source.matchAll(pattern)].map((m) => m[1]);
const folder = (name) => readdirSync(join(MAIN, name)).map((file) => read(`${name}/${file}`)).join('\n');
const shortNames = (needs) => new Set(needs.map((need) => need.split('.')[1]));

// main.js draws the page as it loads, so its list is read from its text.
function mainNeeds() {
  const list = read('main.js').match(/const MAIN_NEEDS = Object\.freeze\(\[([\s\S]*?)\]\)/);
  assert.ok(list, 'main.js names its needs in MAIN_NEEDS');
  return namesIn(list[1], /'([\w.]+)'/g);
}

async function consumers() {
  const { STARTUP_NEEDS } = await import('../../../ui/main/startup.js');
  const { SHELL_STARTUP_NEEDS } = await import('../../../ui/main/shell-startup.js');
  const { SETTINGS_NEEDS } = await import('../../../ui/main/settings/env.js');
  const { CALL_NEEDS } = await import('../../../ui/main/calls/index.js');
  // Each: its needs, and the names its modules call through them.
  return [
    ['start-up', STARTUP_NEEDS, namesIn(read('startup.js'), /\bscreens\.(\w+)\(/g)],
    ['shell start-up', SHELL_STARTUP_NEEDS, namesIn(read('shell-startup.js'), /\bscreens\.(\w+)\(/g)],
    ['the main window', mainNeeds(), namesIn(read('main.js'), /\bscreens\??\.(\w+)\(/g)],
    ['settings', SETTINGS_NEEDS, namesIn(folder('settings'), /\bservice\('(\w+)'/g)],
    ['calls', CALL_NEEDS, namesIn(folder('calls'), /\bhooks\.screens\??\.(\w+)/g)],
  ];
}

test('start-up and the screens table import without a window', async () => {
  assert.equal(typeof globalThis.window, 'undefined');
  assert.equal(typeof globalThis.document, 'undefined');
  const startup = await import('../../../ui/main/startup.js');
  const shellStartup = await import('../../../ui/main/shell-startup.js');
  const { screens } = await import('../../../ui/main/screens.js');
  assert.equal(typeof startup.configureStartup, 'function');
  assert.equal(typeof startup.startMainWindow, 'function');
  assert.equal(typeof shellStartup.showAppShell, 'function');
  assert.ok(Object.isFrozen(screens.byScreen) && Object.isFrozen(screens.flat));
});

describe('the screens table of every screen\'s offers', () => {
  test('each screen offers under its own name, and no name comes from two screens', async () => {
    const { screens, SCREEN_OFFERS } = await import('../../../ui/main/screens.js');
    const offered = SCREEN_OFFERS.flatMap((part) => Object.values(part).flatMap((o) => Object.keys(o)));
    assert.equal(new Set(offered).size, offered.length);
    assert.deepEqual(Object.keys(screens.flat).sort(), [...offered].sort());
    for (const [name, screen] of Object.entries(screens.ownerOf)) assert.equal(screens.byScreen[screen][name], screens.flat[name]);
    assert.ok(Object.keys(screens.byScreen).length >= 15, Object.keys(screens.byScreen).join(', '));
  });

  test('every module that calls a screen is offered all it needs, and calls nothing else', async () => {
    const { screens, missingNeeds } = await import('../../../ui/main/screens.js');
    for (const [who, needs, called] of await consumers()) {
      assert.deepEqual(missingNeeds(screens, needs), [], `${who} needs what no screen offers`);
      assert.equal(new Set(needs).size, needs.length, `${who} names a need twice`);
      assert.ok(called.length > 0, `no calls found in ${who}`);
      const named = shortNames(needs);
      assert.deepEqual([...new Set(called)].filter((name) => !named.has(name)), [], `${who} calls what it does not name`);
    }
  });

  test('every offer is needed by some module, so the table holds only what screens meet through', async () => {
    const { screens } = await import('../../../ui/main/screens.js');
    const needed = new Set((await consumers()).flatMap(([, needs]) => needs));
    assert.deepEqual(Object.entries(screens.ownerOf).map(([name, screen]) => `${screen}.${name}`).filter((n) => !needed.has(n)), []);
  });

  test('a name or a screen offered twice, or an offer that is no function, stops the table', async () => {
    const { offerTable, WiringError } = await import('../../../ui/main/screens.js');
    const open = () => {};
    const cases = [
      ['a name of two screens', [{ live: { open } }, { library: { open } }], /open is offered by live and by library/],
      ['one screen twice', [{ live: { open } }, { live: { close: open } }], /the screen live is offered twice/],
      ['a value', [{ live: { open, limit: 3 } }], /live\.limit is not a function/],
    ];
    for (const [name, parts, message] of cases) {
      assert.throws(() => offerTable(parts), (error) => error instanceof WiringError && message.test(error.message), name);
    }
  });

  test('a missing need is reported by name, each one', async () => {
    const { screens, neededFrom } = await import('../../../ui/main/screens.js');
    assert.throws(
      () => neededFrom(screens, 'the test', ['live.showStatusBubble', 'library.openSession', 'live.openRecordingsEntry', 'nowhere']),
      /the test needs library\.openSession, live\.openRecordingsEntry, nowhere, which no screen offers/,
    );
    const view = neededFrom(screens, 'the test', ['live.showStatusBubble']);
    assert.deepEqual(Object.keys(view), ['showStatusBubble']);
    assert.ok(Object.isFrozen(view));
  });

  test('the screens\' configure calls refuse a table without their needs, or a hand-over without a part', async () => {
    const { offerTable } = await import('../../../ui/main/screens.js');
    const { configureShellStartup } = await import('../../../ui/main/shell-startup.js');
    const { configureSettingsEnv } = await import('../../../ui/main/settings/env.js');
    const { configureCalls } = await import('../../../ui/main/calls/index.js');
    const { configureHistory } = await import('../../../ui/main/history/index.js');
    const { configureLibrary } = await import('../../../ui/main/library/index.js');
    const { configureLiveScreen } = await import('../../../ui/main/live/index.js');
    const { configureFileTranscription } = await import('../../../ui/main/files/index.js');
    const { configureScreenRecording } = await import('../../../ui/main/screen-recording/index.js');
    const empty = offerTable([]);
    const fn = () => {};
    const cases = [
      ['shell start-up', () => configureShellStartup({ store: null, screens: empty }), /shell start-up needs account\.bindWorkspaceControls/],
      ['settings', () => configureSettingsEnv({ screens: empty }), /settings needs live\.applyInputSourceChoice/],
      ['calls', () => configureCalls({ screens: empty }), /calls needs history\.saveCall/],
      ['history', () => configureHistory({ invoke: fn, live: fn, highlights: fn, hooks: { redrawLibrary: fn } }),
        /the history was not handed hooks\.showLibraryStatus, hooks\.refreshCloudRecordings/],
      ['library', () => configureLibrary({ invoke: fn }), /the library was not handed live\.stop, wordHost\.configure/],
      ['live', () => configureLiveScreen({ invoke: fn, history: {} }), /the live screen was not handed wordMenuOpen, openRecap, history\.commitFinishedSession/],
      ['files', () => configureFileTranscription({ invoke: fn, history: {}, panels: { open: fn } }),
        /the file transcription was not handed history\.saveTranscribedFile.*panels\.clear, panels\.hide$/],
      ['screen recorder', () => configureScreenRecording({ invoke: fn }), /the screen recorder was not handed startSession/],
    ];
    for (const [who, configure, message] of cases) assert.throws(configure, message, who);
  });
});

test('the main page preloads every module its entry imports, so that they are fetched at once', () => {
  const UI = join(MAIN, '..');
  const imported = new Set();
  const visit = (file) => {
    for (const { specifier, dynamic } of importsOf(readFileSync(file, 'utf8'))) {
      const path = resolve(dirname(file), specifier);
      if (dynamic || imported.has(path)) continue;
      imported.add(path);
      if (!specifier.endsWith('.json')) visit(path);
    }
  };
  visit(join(MAIN, 'main.js'));
  const html = readFileSync(join(UI, 'index.html'), 'utf8');
  const preloaded = [...html.matchAll(/<link rel="modulepreload"[^>]* href="([^"]+)"/g)].map((m) => m[1]);
  assert.deepEqual([...preloaded].sort(), [...imported].map((path) => `/${relative(UI, path)}`).sort());
});
