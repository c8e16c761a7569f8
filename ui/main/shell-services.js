// The desktop shell's services as the main window uses them: the current
// window, its monitor, deep links and the key-value store files. Every call
// goes through the bridge as "plugin:<service>|<command>".
import { invoke, servedByProgramTestHost } from '../shared/index.js';

// True when the page runs inside the desktop program (its bridge is
// present, or the test host that stands in for it); false in a plain
// browser. Tested afresh on every use.
export function isDesktopShell() {
  return Boolean(globalThis.__PARLEVO_BRIDGE__ || globalThis.webkit?.messageHandlers?.parlevo || servedByProgramTestHost());
}

const WINDOW = 'main';

export function windowCall(command, args = {}) {
  return invoke(`plugin:window|${command}`, { label: WINDOW, ...args });
}

export const mainWindow = {
  label: WINDOW,
  innerSize: () => windowCall('inner_size'),
  outerSize: () => windowCall('outer_size'),
  outerPosition: () => windowCall('outer_position'),
  scaleFactor: () => windowCall('scale_factor'),
  currentMonitor: () => windowCall('current_monitor'),
  isAlwaysOnTop: () => windowCall('is_always_on_top'),
  setMinSize: (width, height) => windowCall('set_min_size', { value: { width, height } }),
  setSize: (width, height) => windowCall('set_size', { value: { width, height } }),
  unminimize: () => windowCall('unminimize'),
  show: () => windowCall('show'),
  setFocus: () => windowCall('set_focus'),
};

// The URLs that started the program, or an empty list.
export async function launchDeepLinks() {
  const urls = await invoke('plugin:deep-link|get_current', {});
  return Array.isArray(urls) ? urls.filter((u) => typeof u === 'string') : [];
}

// A key-value store file of the shell, by file name: loaded once into a
// resource id, then read and written by that id. `get` answers the value, or
// undefined when the key is not there.
const storeRids = new Map();

function storeRid(path) {
  let rid = storeRids.get(path);
  if (!rid) {
    rid = invoke('plugin:store|load', { path });
    storeRids.set(path, rid);
    rid.catch(() => storeRids.delete(path));
  }
  return rid;
}

export function resetStoreFilesForTests() {
  storeRids.clear();
}

// The store file the recordings index and the library's media job links
// share.
export const RECORDINGS_STORE = 'desktop-recordings.json';

export function storeFile(path) {
  return {
    get: async (key) => {
      const answer = await invoke('plugin:store|get', { rid: await storeRid(path), key });
      if (Array.isArray(answer) && answer.length === 2 && typeof answer[1] === 'boolean') return answer[1] ? answer[0] : undefined;
      return answer ?? undefined;
    },
    set: async (key, value) => invoke('plugin:store|set', { rid: await storeRid(path), key, value }),
    delete: async (key) => invoke('plugin:store|delete', { rid: await storeRid(path), key }),
    save: async () => invoke('plugin:store|save', { rid: await storeRid(path) }),
  };
}

// A primary-button press on an element marked data-window-drag-region (not
// on a control inside it) moves the window: the frameless window has no
// title bar of the system's.
let dragRegionsBound = false;

export function bindWindowDragRegions(doc = globalThis.document) {
  if (dragRegionsBound || !doc) return;
  dragRegionsBound = true;
  doc.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || event.detail > 1) return;
    const target = event.target instanceof Element ? event.target : null;
    if (!target?.hasAttribute('data-window-drag-region')) return;
    windowCall('start_dragging').catch((error) => console.warn('[Window] drag not started:', error));
  });
}
