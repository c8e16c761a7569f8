// The main window's start-up and screens table load outside a window, and
// the table answers every name its callers use.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join, dirname, resolve, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { importsOf } from '../../../scripts/check-imports.mjs';

const MAIN = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..', 'ui', 'main');
const read = (path) => readFileSync(join(MAIN, path), 'utf8');
const namesIn = (source, pattern) => [...source.matchAll(pattern)].map((m) => m[1]);

test('start-up and the screens table import without a window', async () => {
  assert.equal(typeof globalThis.window, 'undefined');
  assert.equal(typeof globalThis.document, 'undefined');
  const startup = await import('../../../ui/main/startup.js');
  const shellStartup = await import('../../../ui/main/shell-startup.js');
  const { screens, NOT_BUILT } = await import('../../../ui/main/screens.js');
  assert.equal(typeof startup.configureStartup, 'function');
  assert.equal(typeof startup.startMainWindow, 'function');
  assert.equal(typeof shellStartup.showAppShell, 'function');
  assert.ok(Object.isFrozen(screens));
  for (const name of NOT_BUILT) assert.equal(screens[name](), undefined, name);
});

test('the screens table has every name start-up, main.js and the settings areas call', async () => {
  const { screens } = await import('../../../ui/main/screens.js');
  const called = new Set([
    ...namesIn(read('startup.js') + read('shell-startup.js') + read('main.js'), /\bscreens\.(\w+)\(/g),
    ...readdirSync(join(MAIN, 'settings')).flatMap((file) => namesIn(read(`settings/${file}`), /\bservice\('(\w+)'/g)),
  ]);
  assert.ok(called.size > 40, `only ${called.size} names found`);
  const missing = [...called].filter((name) => typeof screens[name] !== 'function');
  assert.deepEqual(missing, [], 'build these or list them as not built');
});

test('the screens table has every service the call screen asks it for', async () => {
  const { screens } = await import('../../../ui/main/screens.js');
  const called = new Set(readdirSync(join(MAIN, 'calls')).flatMap((file) => namesIn(read(`calls/${file}`), /\bhooks\.screens\?\.(\w+)\?\.\(/g)));
  assert.ok(called.has('openRecordingsEntry') && called.has('reloadRecordingsLibrary'), [...called].join(', '));
  assert.deepEqual([...called].filter((name) => typeof screens[name] !== 'function'), []);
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
