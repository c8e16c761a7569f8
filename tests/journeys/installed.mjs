// The program as a person installs it: `make install` into a fresh prefix,
// then started the way the desktop's menu starts it, from the Exec line of
// the installed menu entry, on a virtual display (run through
// tests/support/env/with-pulse and with-x). It must reach its sign-in screen
// with the overlay page loaded; `make uninstall` then leaves the prefix
// without the program's files.
//
// Usage: installed.mjs --source DIR --build DIR
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, lstatSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { Program } from './support/desktop.mjs';
import { startWorld } from './support/world.mjs';

const { values: options } = parseArgs({ options: { source: { type: 'string' }, build: { type: 'string' } } });

// The menu entry's Exec line as the desktop reads it: one quoted program
// path, field codes (%U, %f, ...) dropped.
function execProgram(entryText) {
  const line = entryText.split('\n').find((l) => l.startsWith('Exec='));
  assert.ok(line, 'the menu entry has an Exec line');
  const m = /^Exec=(?:"([^"]+)"|(\S+))/.exec(line);
  return m[1] ?? m[2];
}

function filesUnder(dir) {
  if (!existsSync(dir)) return [];
  return readdirSync(dir, { recursive: true }).filter((f) => !lstatSync(join(dir, f)).isDirectory()).sort();
}

test('installed with make install, started from the menu entry, removed with make uninstall', { timeout: 240000 }, async () => {
  const root = mkdtempSync(join(tmpdir(), 'parlevo-installed-'));
  // A prefix with a space, as a home folder may have.
  const prefix = join(root, 'my prefix');
  const make = (...args) => execFileSync('make', ['-C', options.source, '--no-print-directory', ...args,
    `BUILD=${options.build}`, `PREFIX=${prefix}`, 'NOBUILD=1'], { encoding: 'utf8' });
  const world = await startWorld();
  let program;
  try {
    make('install');
    const entry = readFileSync(join(prefix, 'share/applications/parlevo.desktop'), 'utf8');
    assert.match(entry, /^Icon=parlevo$/m);
    assert.ok(existsSync(join(prefix, 'share/icons/hicolor/scalable/apps/parlevo.svg')), 'the icon is installed');
    const exec = execProgram(entry);
    assert.equal(exec, join(prefix, 'bin/parlevo'));
    for (const helper of ['parlevo-screen-recorder', 'parlevo-system-audio-capture']) {
      assert.ok(existsSync(join(prefix, 'lib/parlevo', helper)), `${helper} is installed beside the program`);
    }

    program = await Program.start(exec, join(root, 'user'), {
      PARLEVO_TEST_ACCOUNT_SERVER: world.accountUrl,
      RUZADO_PROXY_WS_URL: world.cloud.url,
      MESA_SHADER_CACHE_DISABLE: 'true',
    });
    await program.main.waitFor('the sign-in screen', () => !document.querySelector('#login-box')?.hidden, { timeoutMs: 30000 });
    assert.ok(program.running(), 'the installed program keeps running');
    await program.stop();
    program = null;

    make('uninstall');
    assert.deepEqual(filesUnder(prefix), [], 'uninstall leaves none of the installed files');
  } finally {
    await program?.stop();
    await world.close();
    rmSync(root, { recursive: true, force: true, maxRetries: 10 });
  }
});
