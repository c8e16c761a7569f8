// The page's reading of the program's declarations (boundary.generated.js,
// written from the back end's own tables): which commands there are and the
// argument keys each takes, a record's fields, the range a control offers for
// a number and an enumeration's wire names.
import { COMMANDS, RECORDS, WINDOW_COMMANDS } from './boundary.generated.js';

export { COMMANDS, RECORDS, WINDOW_COMMANDS };

const WINDOW_SERVICE = 'plugin:window|';

// The declared field `key` of `record`; a name the declarations do not have is
// a fault of the page, so it throws.
export function fieldOf(record, key) {
  const field = RECORDS[record]?.find((f) => f.key === key);
  if (!field) throw new Error(`${record}.${key} is not a declared field`);
  return field;
}

// The range [lo, hi] a control offers for a number field: the narrower
// offered range where the declaration names one, else the stored range.
export function offeredRange(record, key) {
  const field = fieldOf(record, key);
  return field.offered ?? [field.min ?? -Infinity, field.max ?? Infinity];
}

// The same as a control's {min, max}.
export function offeredBounds(record, key) {
  const [min, max] = offeredRange(record, key);
  return { min, max };
}

// The wire names of an enumerated field.
export function wireNames(record, key) {
  const names = fieldOf(record, key).type?.enum;
  if (!names) throw new Error(`${record}.${key} is not an enumeration`);
  return names;
}

// The declared argument keys of `name`, or null for a name the program does
// not have. The shell's other services ("plugin:<service>|…") are the shell's
// to check: undefined.
function declaredKeys(name) {
  if (name.startsWith(WINDOW_SERVICE)) {
    const operation = name.slice(WINDOW_SERVICE.length);
    return Object.hasOwn(WINDOW_COMMANDS, operation) ? WINDOW_COMMANDS[operation].keys : null;
  }
  if (name.startsWith('plugin:')) return undefined;
  return Object.hasOwn(COMMANDS, name) ? COMMANDS[name].keys : null;
}

// Why the program would not take the call `command` with `args`, or null: a
// command or window operation the declarations do not have, or an argument key
// it does not read. The texts are the program's own.
export function callFault(command, args) {
  const name = String(command);
  const keys = declaredKeys(name);
  if (keys === undefined) return null;
  if (keys === null) return `Command ${name} not found`;
  if (args === null || typeof args !== 'object' || args instanceof ArrayBuffer || ArrayBuffer.isView(args)) return null;
  const stray = Object.keys(args).find((k) => !keys.includes(k));
  return stray === undefined ? null : `invalid args \`${stray}\` for command \`${name}\`: the command reads no such argument`;
}
