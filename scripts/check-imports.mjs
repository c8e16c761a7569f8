#!/usr/bin/env node
// Checks the import graph of the front end (ui/**/*.js): no module may import
// an entry module (a script that an HTML page of ui/ loads), and no chain of
// imports may lead back to where it started. Static imports, `export … from`
// and dynamic `import('…')` with a literal specifier all count. Modules meet
// through their imports only: none stores a function on globalThis or window,
// where no import shows who calls it. The folders beside a page's entry
// module hold its screens, and a screen imports no other screen's modules:
// what two screens share lives outside them, or the entry hands it in. The
// entry also hands each screen the bridge's `invoke`, which no screen
// module imports.
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, dirname, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const DEFAULT_ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', 'ui');

// --- reading a module's imports ----------------------------------------------

// Words after which a "/" starts a regular expression rather than a division.
const BEFORE_EXPRESSION = new Set([
  'return', 'typeof', 'instanceof', 'in', 'of', 'new', 'delete', 'void', 'throw', 'case', 'do', 'else',
  'yield', 'await',
]);

// Splits a module into names, punctuation, strings and templates, dropping
// comments and the bodies of regular expressions, so that import-like text
// inside them is not taken for code. A template's value is its text when it
// has no substitutions and null otherwise; the code inside a substitution is
// read as code.
export function tokenize(source) {
  const tokens = [];
  const braces = [];
  const n = source.length;
  let i = 0;

  const regexAllowed = () => {
    const last = tokens.at(-1);
    if (!last) return true;
    if (last.type === 'punct') return !')]}'.includes(last.value);
    if (last.type === 'name') return BEFORE_EXPRESSION.has(last.value);
    return false;
  };

  // Reads template text from i up to the closing backtick or the next "${".
  const readTemplate = () => {
    let text = '';
    while (i < n) {
      const c = source[i];
      if (c === '\\') {
        text += source.slice(i, i + 2);
        i += 2;
      } else if (c === '`') {
        i += 1;
        return { text, open: false };
      } else if (c === '$' && source[i + 1] === '{') {
        i += 2;
        braces.push('template');
        return { text, open: true };
      } else {
        text += c;
        i += 1;
      }
    }
    return { text, open: false };
  };

  while (i < n) {
    const c = source[i];
    const next = source[i + 1];
    if (/\s/.test(c)) {
      i += 1;
    } else if (c === '/' && next === '/') {
      while (i < n && source[i] !== '\n') i += 1;
    } else if (c === '/' && next === '*') {
      const end = source.indexOf('*/', i + 2);
      i = end < 0 ? n : end + 2;
    } else if (c === '"' || c === "'") {
      let j = i + 1;
      let value = '';
      while (j < n && source[j] !== c && source[j] !== '\n') {
        if (source[j] === '\\') {
          value += source[j + 1] ?? '';
          j += 2;
        } else {
          value += source[j];
          j += 1;
        }
      }
      tokens.push({ type: 'string', value });
      i = j + 1;
    } else if (c === '`') {
      i += 1;
      const part = readTemplate();
      tokens.push({ type: 'template', value: part.open ? null : part.text });
    } else if (c === '/' && regexAllowed()) {
      let j = i + 1;
      let inClass = false;
      while (j < n && source[j] !== '\n') {
        const r = source[j];
        if (r === '\\') j += 1;
        else if (r === '[') inClass = true;
        else if (r === ']') inClass = false;
        else if (r === '/' && !inClass) break;
        j += 1;
      }
      j += 1;
      while (j < n && /[a-z]/i.test(source[j])) j += 1;
      tokens.push({ type: 'regex', value: null });
      i = j;
    } else if (/[A-Za-z_$#\u0080-\uffff]/.test(c)) {
      let j = i + 1;
      while (j < n && /[\w$\u0080-\uffff]/.test(source[j])) j += 1;
      tokens.push({ type: 'name', value: source.slice(i, j) });
      i = j;
    } else if (/\d/.test(c)) {
      let j = i + 1;
      while (j < n && /[\w.]/.test(source[j])) j += 1;
      tokens.push({ type: 'number', value: source.slice(i, j) });
      i = j;
    } else if (c === '}' && braces.at(-1) === 'template') {
      braces.pop();
      i += 1;
      const part = readTemplate();
      if (!part.open) tokens.push({ type: 'template', value: null });
    } else {
      if (c === '{') braces.push('code');
      else if (c === '}') braces.pop();
      tokens.push({ type: 'punct', value: c });
      i += 1;
    }
  }
  return tokens;
}

const isPunct = (token, value) => token?.type === 'punct' && token.value === value;
const isLiteral = (token) => token?.type === 'string' || (token?.type === 'template' && token.value !== null);

function closingBrace(tokens, open) {
  let depth = 0;
  for (let j = open; j < tokens.length; j++) {
    if (isPunct(tokens[j], '{')) depth += 1;
    else if (isPunct(tokens[j], '}') && --depth === 0) return j;
  }
  return tokens.length;
}

// Skips the bindings of an import or export (a default name, `* as name`,
// `{ … }`, joined by commas) and answers the index after them.
function skipBindings(tokens, j) {
  for (;;) {
    const t = tokens[j];
    if (isPunct(t, '{')) j = closingBrace(tokens, j) + 1;
    else if (isPunct(t, '*')) j += tokens[j + 1]?.value === 'as' ? 3 : 1;
    else if (t?.type === 'name' && !(t.value === 'from' && tokens[j + 1]?.type === 'string')) j += 1;
    else return j;
    if (!isPunct(tokens[j], ',')) return j;
    j += 1;
  }
}

// The names an import takes from the module inside its braces (`b` of
// `{ b as c }`), between the tokens start and end.
function namesInBraces(tokens, start, end) {
  const names = [];
  let inside = false;
  for (let j = start; j < end; j++) {
    if (isPunct(tokens[j], '{')) inside = true;
    else if (isPunct(tokens[j], '}')) inside = false;
    else if (inside && tokens[j].type === 'name' && (isPunct(tokens[j - 1], '{') || isPunct(tokens[j - 1], ','))) {
      names.push(tokens[j].value);
    }
  }
  return names;
}

// The specifiers a module imports, in source order: {specifier, dynamic,
// names}, where names are those a static import takes inside its braces.
// A dynamic import whose specifier is computed is not listed.
export function importsOf(source) {
  const tokens = tokenize(source);
  const found = [];
  for (let k = 0; k < tokens.length; k++) {
    const t = tokens[k];
    if (t.type !== 'name' || (t.value !== 'import' && t.value !== 'export')) continue;
    if (isPunct(tokens[k - 1], '.')) continue;
    const next = tokens[k + 1];
    if (t.value === 'import' && isPunct(next, '(')) {
      const arg = tokens[k + 2];
      if (isLiteral(arg) && (isPunct(tokens[k + 3], ')') || isPunct(tokens[k + 3], ','))) {
        found.push({ specifier: arg.value, dynamic: true, names: [] });
      }
      continue;
    }
    if (t.value === 'import' && next?.type === 'string') {
      found.push({ specifier: next.value, dynamic: false, names: [] });
      continue;
    }
    if (t.value === 'export' && !isPunct(next, '*') && !isPunct(next, '{')) continue;
    if (t.value === 'import' && isPunct(next, '.')) continue;
    const j = skipBindings(tokens, k + 1);
    if (tokens[j]?.value === 'from' && tokens[j + 1]?.type === 'string') {
      found.push({ specifier: tokens[j + 1].value, dynamic: false, names: namesInBraces(tokens, k + 1, j) });
    }
  }
  return found;
}

// --- functions put on the global object -------------------------------------------

const GLOBALS = new Set(['globalThis', 'window', 'self']);

// The index after the function that starts at j (`function`, `async`, an
// arrow with or without parentheses), or -1 when none starts there.
function functionAt(tokens, j) {
  const t = tokens[j];
  if (t?.type === 'name' && (t.value === 'function' || t.value === 'async')) return j + 1;
  const arrowAt = (k) => isPunct(tokens[k], '=') && isPunct(tokens[k + 1], '>');
  if (t?.type === 'name' && arrowAt(j + 1)) return j + 3;
  if (isPunct(t, '(')) {
    let depth = 0;
    for (let k = j; k < tokens.length; k++) {
      if (isPunct(tokens[k], '(')) depth += 1;
      else if (isPunct(tokens[k], ')') && --depth === 0) return arrowAt(k + 1) ? k + 3 : -1;
    }
  }
  return -1;
}

// The names of a module's functions: declared ones and constants holding one.
function functionNames(tokens) {
  const names = new Set();
  for (let k = 0; k < tokens.length - 1; k++) {
    const t = tokens[k];
    if (t.type !== 'name') continue;
    if (t.value === 'function' && tokens[k + 1].type === 'name') names.add(tokens[k + 1].value);
    if (['const', 'let', 'var'].includes(t.value) && tokens[k + 1].type === 'name' && isPunct(tokens[k + 2], '=')
      && !isPunct(tokens[k + 3], '=') && functionAt(tokens, k + 3) >= 0) names.add(tokens[k + 1].value);
  }
  return names;
}

// Every `globalThis.name = <function>` (or window., self.) of a module, as
// the stored name.
export function globalFunctionsOf(source) {
  const tokens = tokenize(source);
  const functions = functionNames(tokens);
  const found = [];
  for (let k = 0; k + 4 < tokens.length; k++) {
    const t = tokens[k];
    if (t.type !== 'name' || !GLOBALS.has(t.value) || isPunct(tokens[k - 1], '.')) continue;
    if (!isPunct(tokens[k + 1], '.') || tokens[k + 2].type !== 'name') continue;
    if (!isPunct(tokens[k + 3], '=') || isPunct(tokens[k + 4], '=') || isPunct(tokens[k + 4], '>')) continue;
    const value = tokens[k + 4];
    const named = value.type === 'name' && functions.has(value.value) && !isPunct(tokens[k + 5], '(') && !isPunct(tokens[k + 5], '.');
    if (named || functionAt(tokens, k + 4) >= 0) found.push(tokens[k + 2].value);
  }
  return found;
}

// --- the graph ------------------------------------------------------------------

function walk(dir, keep) {
  const out = [];
  for (const name of readdirSync(dir).sort()) {
    if (name === 'node_modules') continue;
    const path = join(dir, name);
    if (statSync(path).isDirectory()) out.push(...walk(path, keep));
    else if (keep(name)) out.push(path);
  }
  return out;
}

const toKey = (root, path) => relative(root, path).split(sep).join('/');

// A module file for a specifier, relative to the root; null for a bare or
// remote specifier, which is not part of this tree.
function resolveSpecifier(root, fromFile, specifier) {
  const path = specifier.split(/[?#]/)[0];
  if (path.startsWith('/')) return toKey(root, join(root, path));
  if (path.startsWith('./') || path.startsWith('../')) return toKey(root, resolve(dirname(fromFile), path));
  return null;
}

// The modules the pages load with <script src="…">.
function entryModules(root) {
  const entries = new Set();
  for (const page of walk(root, (name) => name.endsWith('.html'))) {
    const html = readFileSync(page, 'utf8');
    for (const match of html.matchAll(/<script\b[^>]*?\bsrc\s*=\s*["']([^"']+)["']/gi)) {
      const key = resolveSpecifier(root, page, match[1].startsWith('/') ? match[1] : `./${match[1].replace(/^\.\//, '')}`);
      if (key) entries.add(key);
    }
  }
  return entries;
}

// The screen a module belongs to: the first folder under the folder of an
// entry module ("main/live" for "main/live/screen.js" beside
// "main/main.js"), or null for a module outside every screen.
function screenOf(entryFolders, key) {
  for (const folder of entryFolders) {
    const prefix = folder === '' ? '' : `${folder}/`;
    if (!key.startsWith(prefix)) continue;
    const rest = key.slice(prefix.length).split('/');
    return rest.length > 1 ? `${prefix}${rest[0]}` : null;
  }
  return null;
}

// Every cycle as a path that ends where it starts, one per strongly
// connected group of modules (Tarjan), starting at the group's first module.
function findCycles(graph) {
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const groups = [];
  let counter = 0;
  const visit = (node) => {
    index.set(node, counter);
    low.set(node, counter);
    counter += 1;
    stack.push(node);
    onStack.add(node);
    for (const to of graph.get(node) ?? []) {
      if (!index.has(to)) {
        visit(to);
        low.set(node, Math.min(low.get(node), low.get(to)));
      } else if (onStack.has(to)) {
        low.set(node, Math.min(low.get(node), index.get(to)));
      }
    }
    if (low.get(node) !== index.get(node)) return;
    const group = [];
    let member;
    do {
      member = stack.pop();
      onStack.delete(member);
      group.push(member);
    } while (member !== node);
    if (group.length > 1 || (graph.get(node) ?? []).includes(node)) groups.push(group.sort());
  };
  for (const node of [...graph.keys()].sort()) if (!index.has(node)) visit(node);

  return groups.sort((a, b) => a[0].localeCompare(b[0])).map((group) => {
    const members = new Set(group);
    const start = group[0];
    // Shortest way back to the start inside the group.
    const previous = new Map([[start, null]]);
    const queue = [start];
    while (queue.length) {
      const node = queue.shift();
      for (const to of graph.get(node) ?? []) {
        if (!members.has(to)) continue;
        if (to === start) {
          const path = [start];
          for (let at = node; at !== null && at !== start; at = previous.get(at)) path.splice(1, 0, at);
          return [...path, start];
        }
        if (!previous.has(to)) {
          previous.set(to, node);
          queue.push(to);
        }
      }
    }
    return [start, start];
  });
}

export function checkImports(root = DEFAULT_ROOT) {
  const errors = [];
  const entries = entryModules(root);
  // Longest first, so that a page's entry inside another's folder wins.
  const entryFolders = [...new Set([...entries].map((key) => key.split('/').slice(0, -1).join('/')))]
    .sort((a, b) => b.length - a.length);
  const graph = new Map();
  const files = walk(root, (name) => name.endsWith('.js') || name.endsWith('.mjs'));
  for (const file of files) {
    const from = toKey(root, file);
    const targets = [];
    const source = readFileSync(file, 'utf8');
    for (const name of globalFunctionsOf(source)) {
      errors.push(`${from} stores the function ${name} on the global object; hand it over through an import or configure(deps)`);
    }
    for (const { specifier, dynamic, names } of importsOf(source)) {
      const to = resolveSpecifier(root, file, specifier);
      if (to === null) continue;
      if (entries.has(to)) errors.push(`${from} imports the entry module ${to}${dynamic ? ' (dynamic import)' : ''}`);
      const [fromScreen, toScreen] = [screenOf(entryFolders, from), screenOf(entryFolders, to)];
      if (fromScreen && toScreen && fromScreen !== toScreen) {
        errors.push(`${from} imports ${to} of the screen ${toScreen}; move what both use out of the screens or hand it in through configure(deps)`);
      }
      if (fromScreen && toScreen !== fromScreen && names.includes('invoke')) {
        errors.push(`${from} imports invoke from ${to}; a screen gets the program's commands through its configure(deps)`);
      }
      if (!targets.includes(to)) targets.push(to);
    }
    graph.set(from, targets);
  }
  for (const cycle of findCycles(graph)) errors.push(`import cycle: ${cycle.join(' → ')}`);
  return { errors, modules: files.length, entries: [...entries].sort() };
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const { errors, modules, entries } = checkImports(process.argv[2] ?? DEFAULT_ROOT);
  for (const e of errors) console.error(e);
  if (errors.length) {
    console.error(`imports: ${errors.length} problem(s)`);
    process.exit(1);
  }
  console.log(`imports ok: ${modules} modules, entries ${entries.join(', ')}`);
}
