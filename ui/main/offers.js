// How screens meet: each screen offers an object of functions under its own
// name ({ library: { openRecordingsEntry, … } }), and a screen that calls
// another names what it needs as "screen.function" when it is built. The
// table of every offer is checked once, as it is made: a screen or a name
// offered twice, or an offer that is not a function, stops start-up, and so
// does a need that no screen offers, named in the error.

export class WiringError extends Error {
  constructor(message) {
    super(`screens: ${message}`);
    this.name = 'WiringError';
  }
}

// `parts`: the screens' offers, each { screenName: { name: fn } }. Answers
// { byScreen, flat, ownerOf }: the offers by screen, one table of every name,
// and the screen that offers a name.
export function offerTable(parts) {
  const byScreen = {};
  const flat = {};
  const ownerOf = {};
  for (const part of parts) {
    for (const [screen, offered] of Object.entries(part)) {
      if (Object.hasOwn(byScreen, screen)) throw new WiringError(`the screen ${screen} is offered twice`);
      byScreen[screen] = Object.freeze({ ...offered });
      for (const [name, fn] of Object.entries(offered)) {
        if (typeof fn !== 'function') throw new WiringError(`${screen}.${name} is not a function`);
        if (Object.hasOwn(flat, name)) throw new WiringError(`${name} is offered by ${ownerOf[name]} and by ${screen}`);
        flat[name] = fn;
        ownerOf[name] = screen;
      }
    }
  }
  return Object.freeze({ byScreen: Object.freeze(byScreen), flat: Object.freeze(flat), ownerOf: Object.freeze(ownerOf) });
}

// The needs of `who` that `table` does not offer, as "screen.function".
export function missingNeeds(table, needs) {
  return needs.filter((need) => {
    const [screen, name, ...rest] = String(need).split('.');
    return rest.length > 0 || typeof table?.byScreen?.[screen]?.[name] !== 'function';
  });
}

// What `who` may call: its needs, by their function's name. Throws, naming
// every missing one, when the table lacks any.
export function neededFrom(table, who, needs) {
  const missing = missingNeeds(table, needs);
  if (missing.length > 0) throw new WiringError(`${who} needs ${missing.join(', ')}, which no screen offers`);
  const view = {};
  for (const need of needs) {
    const [screen, name] = need.split('.');
    view[name] = table.byScreen[screen][name];
  }
  return Object.freeze(view);
}

// Checks that `deps`, what a screen is handed when it is configured, holds a
// function at each of `paths` ("history.saveCall" reaches into a group);
// throws naming every one that is missing, and answers `deps`.
export function requireHandedIn(who, deps, paths) {
  const at = (path) => path.split('.').reduce((value, key) => value?.[key], deps);
  const missing = paths.filter((path) => typeof at(path) !== 'function');
  if (missing.length > 0) throw new WiringError(`${who} was not handed ${missing.join(', ')}`);
  return deps;
}
