// The program's side of a page served without the program: a bridge in the
// page that answers the commands of the program's own command table. The
// settings file, the session secret, the key-value store files and the
// events are kept in the page (window.__settings, __secret, __stores,
// __listeners); every call is recorded in window.__calls as [command, args,
// the page's time of the call] and every emit as ['emit:<event>', payload]; window.__fire(event, payload)
// delivers an event. A file's own answers go in window.__answers, one
// function of the arguments per command, set by the `answers` script.
//
// The fake cannot drift from the program: a command the table does not hold
// is refused with the program's own text, and so is every call once the
// file's answers name such a command.
import { COMMANDS as DECLARED_COMMANDS } from '../../../ui/shared/boundary.generated.js';

// Where the pages send their account requests: the address the program's
// configuration names.
export const ACCOUNT_ORIGIN = 'https://account.parlevo.app';
const SERVICES = { accountServer: ACCOUNT_ORIGIN, site: 'https://parlevo.app' };

// The command names of the program's command table, as its declarations give them.
const COMMANDS = Object.keys(DECLARED_COMMANDS);

// Runs in the page, before its own scripts.
function bridgeInPage({ commands, services, settings, secret, stores, loaded }) {
  const known = new Set(commands);
  const inTable = (name) => name.startsWith('plugin:') || known.has(name);
  window.__calls = [];
  window.__listeners = {};
  window.__settings = structuredClone(settings);
  window.__secret = secret;
  window.__stores = structuredClone(stores);
  window.__fire = (event, payload) => (window.__listeners[event] ?? []).forEach((h) => h({ event, payload }));
  const rids = [];
  const file = (rid) => (window.__stores[rids[rid]] ??= {});
  const common = {
    load_settings: () => ({ ...loaded, settings: structuredClone(window.__settings), services }),
    save_settings: ({ payload }) => {
      window.__settings = structuredClone(payload);
      return structuredClone(window.__settings);
    },
    read_session_secret: () => structuredClone(window.__secret),
    write_session_secret: ({ payload }) => {
      window.__secret = structuredClone(payload);
      return null;
    },
    distribution_channel: () => 'store',
    'plugin:store|load': ({ path }) => rids.push(path) - 1,
    'plugin:store|get': ({ rid, key }) => (Object.hasOwn(file(rid), key) ? [structuredClone(file(rid)[key]), true] : [null, false]),
    'plugin:store|set': ({ rid, key, value }) => {
      file(rid)[key] = structuredClone(value);
      return null;
    },
  };
  window.__PARLEVO_BRIDGE__ = {
    async invoke(command, args) {
      window.__calls.push([command, structuredClone(args ?? {}), performance.now()]);
      const own = window.__answers ?? {};
      const stray = Object.keys(own).find((name) => !inTable(name));
      if (stray) throw `the fake answers ${stray}, which the program's command table does not hold`;
      if (!inTable(command)) throw `Command ${command} not found`;
      const answer = Object.hasOwn(own, command) ? own[command] : common[command];
      return answer ? answer(args ?? {}) : null;
    },
    async listen(event, handler) {
      (window.__listeners[event] ||= []).push(handler);
      return () => {};
    },
    async emit(event, payload) {
      window.__calls.push([`emit:${event}`, payload]);
    },
  };
}

// Installs the bridge in `page` before its scripts run. `settings` is the
// settings file, `secret` the stored session ({accessToken, refreshToken} or
// null), `stores` the key-value store files by path, `loaded` the rest of the
// load_settings answer; `answers(args)` runs in the page after the bridge is
// in place and sets window.__answers (and whatever else the file needs).
export async function installFakeBridge(page, {
  settings = {}, secret = { accessToken: 'A', refreshToken: 'R' }, stores = {}, loaded = {}, answers, args,
} = {}) {
  await page.addInitScript(bridgeInPage, {
    commands: COMMANDS,
    services: SERVICES,
    settings,
    secret,
    stores,
    loaded: { hasApiKey: false, apiKeySource: 'missing', configPath: '/tmp/s.json', ...loaded },
  });
  if (answers) await page.addInitScript(answers, args);
}
