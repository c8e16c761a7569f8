import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync, rmSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { checkImports, importsOf, globalFunctionsOf } from '../../../scripts/check-imports.mjs';

test('the front end has no import cycle and imports no entry module', () => {
  const { errors, entries } = checkImports();
  assert.deepEqual(errors, []);
  assert.deepEqual(entries, ['main/main.js', 'overlay/overlay.js']);
});

test('the specifiers a module imports', () => {
  const cases = [
    ["import { a, b as c } from './x.js';", ['./x.js']],
    ["import d, * as ns from \"../y.js\"", ['../y.js']],
    ["import './side.js'", ['./side.js']],
    ["import en from './en.json' with { type: 'json' };", ['./en.json']],
    ["import {\n  a,\n  b,\n} from './multi.js';", ['./multi.js']],
    ["export * from './all.js'; export * as n from './ns.js'; export { x } from './some.js';", ['./all.js', './ns.js', './some.js']],
    ["export { x, y };\nexport const z = 1;", []],
    ["const m = await import('./lazy.js');", ['./lazy.js']],
    ["import(`./plain.js`, { with: {} })", ['./plain.js']],
    ['import(`./i18n/${code}.json`)', []],
    ["if (import.meta.url) x.import('./no.js');", []],
    ["// import './comment.js'\n/* import { a } from './block.js' */", []],
    ["const s = \"import './string.js'\"; const t = `import('./template.js')`;", []],
    ["const r = /import('.\\/regex.js')/g; const q = a / b; import './after.js';", ['./after.js']],
    ["const html = `<b>${await import('./inside.js')}</b>`;", ['./inside.js']],
  ];
  for (const [source, want] of cases) {
    assert.deepEqual(importsOf(source).map((i) => i.specifier), want, source);
  }
});

test('the functions a module stores on the global object', () => {
  const cases = [
    ['export function refresh() {}\nglobalThis.refresh = refresh;', ['refresh']],
    ['const sync = async () => 1; window.sync = sync;', ['sync']],
    ['const pick = (a, b) => a; self.pick = pick;', ['pick']],
    ['globalThis.onDone = () => {}; window.later = async function () {}; globalThis.one = x => x;', ['onDone', 'later', 'one']],
    ['window.handler = function named() {};', ['handler']],
    ['globalThis.__PARLEVO_IPC__ = { receive, invoke };', []],
    ['const count = 3; globalThis.count = count; window.made = make(1); window.flag = true;', []],
    ['if (globalThis.refresh === refresh) globalThis.refresh?.();', []],
    ['const w = { window: {} }; w.window.f = () => {};', []],
    ["// globalThis.f = () => {}\nconst t = 'window.g = () => {}';", []],
  ];
  for (const [source, want] of cases) {
    assert.deepEqual(globalFunctionsOf(source), want, source);
  }
});

describe('the checker finds a broken graph', () => {
  let root;
  before(() => { root = mkdtempSync(join(tmpdir(), 'imports-')); });
  after(() => rmSync(root, { recursive: true, force: true }));

  const PAGE = '<script type="module" crossorigin src="/app/entry.js"></script>';
  const cases = [
    ['a clean graph', {
      'app/entry.js': "import { a } from './a.js'; import '../lib/b.js';",
      'app/a.js': "import { b } from '/lib/b.js'; export const a = b;",
      'lib/b.js': 'export const b = 1;',
    }, []],
    ['a cycle of two', {
      'app/entry.js': "import './a.js';",
      'app/a.js': "import { b } from '../lib/b.js';",
      'lib/b.js': "export { a } from '../app/a.js';",
    }, [/^import cycle: app\/a\.js → lib\/b\.js → app\/a\.js$/]],
    ['a cycle closed by a dynamic import', {
      'app/entry.js': "import './a.js';",
      'app/a.js': "import './b.js';",
      'app/b.js': "import './c.js';",
      'app/c.js': "export async function f() { return import('./a.js'); }",
    }, [/^import cycle: app\/a\.js → app\/b\.js → app\/c\.js → app\/a\.js$/]],
    ['a module importing itself', {
      'app/entry.js': "import './a.js';",
      'app/a.js': "import './a.js';",
    }, [/^import cycle: app\/a\.js → app\/a\.js$/]],
    ['an import of the entry', {
      'app/entry.js': "import './a.js';",
      'app/a.js': "import { store } from './entry.js';",
    }, [/^app\/a\.js imports the entry module app\/entry\.js$/, /^import cycle: app\/a\.js → app\/entry\.js → app\/a\.js$/]],
    ['a function stored on the global object', {
      'app/entry.js': "import './a.js'; globalThis.refresh?.();",
      'app/a.js': 'export function refresh() {}\nglobalThis.refresh = refresh;',
    }, [/^app\/a\.js stores the function refresh on the global object/]],
    ['screens that meet through the entry folder and shared modules', {
      'app/entry.js': "import './one/a.js'; import './two/b.js';",
      'app/shell.js': "import { b } from './two/b.js'; export const shell = b;",
      'app/one/a.js': "import './c.js'; import { shell } from '../shell.js'; import '../../lib/b.js';",
      'app/one/c.js': 'export const c = 1;',
      'app/two/b.js': "import '/lib/b.js'; export const b = 2;",
      'lib/b.js': 'export const b = 1;',
    }, []],
    ['a screen importing another screen', {
      'app/entry.js': "import './one/a.js';",
      'app/one/a.js': "import { b } from '../two/b.js'; const later = () => import('/app/two/deep/c.js');",
      'app/two/b.js': 'export const b = 2;',
      'app/two/deep/c.js': 'export const c = 3;',
    }, [/^app\/one\/a\.js imports app\/two\/b\.js of the screen app\/two;/, /^app\/one\/a\.js imports app\/two\/deep\/c\.js of the screen app\/two;/]],
    ['a screen importing the bridge\'s invoke', {
      'app/entry.js': "import { invoke } from '../lib/bridge.js'; import './shell.js'; import './one/a.js';",
      'app/shell.js': "import { invoke, listen } from '../lib/bridge.js';",
      'app/one/a.js': "import { listen, invoke as call } from '../../lib/bridge.js'; import { invoke } from './env.js';",
      'app/one/env.js': 'export const invoke = (command, args) => deps.invoke(command, args);',
      'app/two/b.js': "import * as bridge from '../../lib/bridge.js'; import { invokeLater } from '/lib/bridge.js';",
      'lib/bridge.js': 'export async function invoke() {} export async function listen() {} export const invokeLater = 1;',
    }, [/^app\/one\/a\.js imports invoke from lib\/bridge\.js; a screen gets the program's commands through its configure\(deps\)$/]],
    ['a dynamic import of the entry', {
      'app/entry.js': 'export const x = 1;',
      'app/a.js': "const m = () => import('/app/entry.js?v=2');",
    }, [/^app\/a\.js imports the entry module app\/entry\.js \(dynamic import\)$/]],
  ];
  cases.forEach(([name, files, want], i) => {
    test(name, () => {
      const dir = join(root, String(i));
      const all = { 'index.html': PAGE, ...files };
      for (const [path, body] of Object.entries(all)) {
        mkdirSync(dirname(join(dir, path)), { recursive: true });
        writeFileSync(join(dir, path), body);
      }
      const { errors } = checkImports(dir);
      assert.equal(errors.length, want.length, errors.join('\n'));
      want.forEach((re, j) => assert.match(errors[j], re));
    });
  });
});
