// The desktop shell's services as the main window uses them: the current
// window, its monitor, deep links and the key-value store files. Every call
// goes through the bridge as "plugin:<service>|<command>".
import { invoke } from '../shared/index.js';

// True when the page runs inside the desktop program (its bridge is
// present); false in a plain browser. Tested afresh on every use.
export function isDesktopShell() {
  return Boolean(globalThis.__PARLEVO_BRIDGE__ || globalThis.webkit?.messageHandlers?.parlevo);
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

export function storeFile(path) {
  return {
    get: (key) => invoke('plugin:store|get', { path, key }),
    set: (key, value) => invoke('plugin:store|set', { path, key, value }),
    delete: (key) => invoke('plugin:store|delete', { path, key }),
    save: () => invoke('plugin:store|save', { path }),
  };
}
