// Settings private to each account. One installation has one settings file,
// so the main window keeps six keys per owner in a key-value store file and
// swaps them in when a different account becomes the owner. The engine mode
// follows the account through the account service.
import { DEFAULT_SETTINGS } from './default-settings.js';
import { invoke as bridgeInvoke } from './bridge.js';
import { queueSettingsSave, forgetUnsentSettings } from './settings-model.js';

export const PRIVATE_SETTINGS_KEYS = Object.freeze([
  'apiKey', 'context', 'contextPreset', 'customContexts', 'speakerLabels', 'customVocabulary',
]);
export const ACCOUNT_SETTINGS_STORE = 'desktop-account-settings.json';
export const LEGACY_OWNER = 'legacy:unassigned';
export const SWITCHING = 'switching';
export const DEVICE_ID_KEY = 'parlevo_device_id';

const ctx = {
  store: null,
  invoke: bridgeInvoke,
  hasSession: () => false,
  // The account client's synced settings: syncedSettings() and
  // saveSyncedSettings(settings, deviceId).
  syncedSettings: null,
  applySettingsToForm: () => {},
  renderCustomContextList: () => {},
  applyEngineModeToForm: () => {},
  // Whether the signed-in shell, with its settings form, is on screen.
  hasLiveScreen: () => false,
};

export function configureAccountSettings(options) {
  Object.assign(ctx, options);
}

// --- the owner generation -------------------------------------------------

let ownerGeneration = 0;

export function nextOwnerGeneration() {
  ownerGeneration += 1;
  return ownerGeneration;
}

export function currentOwnerGeneration() {
  return ownerGeneration;
}

// --- pure parts -------------------------------------------------------------

const deepCopy = (value) => (value === undefined ? undefined : structuredClone(value));

export function snapshotPrivateSettings(settings) {
  const out = {};
  for (const key of PRIVATE_SETTINGS_KEYS) {
    if (settings && Object.hasOwn(settings, key)) out[key] = deepCopy(settings[key]);
  }
  return out;
}

export function mergeOwnerSettings(current, loaded, storedOwner, storedSlots, newOwner, defaults = DEFAULT_SETTINGS) {
  const slots = { ...(storedSlots ?? {}) };
  const previous = storedOwner || LEGACY_OWNER;
  const keepLegacy = previous === LEGACY_OWNER && Object.hasOwn(slots, LEGACY_OWNER);
  if (previous !== SWITCHING && !keepLegacy) slots[previous] = snapshotPrivateSettings(loaded);
  const slot = slots[newOwner] ?? {};
  const settings = { ...(current ?? {}) };
  for (const key of PRIVATE_SETTINGS_KEYS) {
    if (Object.hasOwn(slot, key)) settings[key] = deepCopy(slot[key]);
    else settings[key] = deepCopy(defaults?.[key]);
  }
  return { settings, slots };
}

// --- the store file -------------------------------------------------------------

// The shell's store service: a file is loaded once into a resource id, then
// read and written by that id.
let storeRid = null;

async function rid() {
  if (storeRid === null) storeRid = await ctx.invoke('plugin:store|load', { path: ACCOUNT_SETTINGS_STORE });
  return storeRid;
}

const storeFile = {
  get: async (key) => ctx.invoke('plugin:store|get', { rid: await rid(), key }),
  set: async (key, value) => ctx.invoke('plugin:store|set', { rid: await rid(), key, value }),
  save: async () => ctx.invoke('plugin:store|save', { rid: await rid() }),
};

// Forgets the loaded resource (tests that swap the bridge).
export function resetAccountSettingsStoreForTests() {
  storeRid = null;
  queue = Promise.resolve();
}

async function readEntry(key) {
  const value = await storeFile.get(key);
  // The store answers [value, exists].
  if (Array.isArray(value) && value.length === 2 && typeof value[1] === 'boolean') return value[1] ? value[0] : undefined;
  return value ?? undefined;
}

// --- the switch -------------------------------------------------------------------

export async function switchAccountSettings(ownerId, generation) {
  if (generation !== ownerGeneration) return;
  const storedOwner = await readEntry('owner');
  if (storedOwner === ownerId) return;
  const storedSlots = (await readEntry('slots')) ?? {};
  const loaded = await ctx.invoke('load_settings', {});
  const merged = () => mergeOwnerSettings(
    ctx.store?.getState().settings ?? loaded?.settings ?? {}, loaded?.settings ?? {}, storedOwner, storedSlots, ownerId,
  );
  await storeFile.set('slots', merged().slots);
  await storeFile.set('owner', SWITCHING);
  await storeFile.save();
  const saved = await queueSettingsSave(() => merged().settings);
  await storeFile.set('owner', ownerId);
  await storeFile.save();
  const again = await ctx.invoke('load_settings', {});
  ctx.store?.setApiState(again?.hasApiKey, again?.apiKeySource, again?.configPath);
  // The switch brings in the new owner's private keys; a change of one made
  // while it ran was the previous owner's and is not sent. Everything else
  // stands as it is now: a change made while the switch ran (still waiting
  // for its save) or saved after the switch's own save.
  forgetUnsentSettings(PRIVATE_SETTINGS_KEYS);
  const owned = Object.fromEntries(PRIVATE_SETTINGS_KEYS.map((key) => [key, saved?.[key]]));
  if (ctx.store) ctx.store.setSettings({ ...(ctx.store.getState().settings ?? saved), ...owned });
  if (ctx.hasLiveScreen()) {
    ctx.applySettingsToForm(ctx.store?.getState().settings ?? saved);
    ctx.renderCustomContextList(saved);
  }
}

let queue = Promise.resolve();

// Switches run one after another in call order; one failing does not stop
// the next.
export function queueAccountSettingsSwitch(ownerId, generation) {
  const run = queue.then(() => switchAccountSettings(ownerId, generation));
  queue = run.catch(() => {});
  return run;
}

// Resolves once every switch queued so far has run (the owner entry is written
// before the switch has put the new owner's settings into the page).
export function whenAccountSettingsSwitched() {
  return queue;
}

// --- the synced engine mode --------------------------------------------------------

function randomBase36() {
  const bytes = new Uint8Array(8);
  globalThis.crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(36)).join('').slice(0, 10);
}

export function getDeviceId(storage = globalThis.localStorage) {
  try {
    const known = storage?.getItem(DEVICE_ID_KEY);
    if (known) return known;
    const id = `desktop-${randomBase36()}${Date.now().toString(36)}`;
    storage?.setItem(DEVICE_ID_KEY, id);
    return id;
  } catch {
    return `desktop-${randomBase36()}${Date.now().toString(36)}`;
  }
}

// The account's synced settings; {ok: false} when the service refused.
async function readSyncedSettings() {
  let body;
  try {
    body = await ctx.syncedSettings.syncedSettings();
  } catch (error) {
    if (typeof error?.status !== 'number') throw error;
    return { ok: false, settings: {} };
  }
  const settings = body && typeof body.settings === 'object' && body.settings !== null && !Array.isArray(body.settings) ? body.settings : {};
  return { ok: true, settings };
}

export async function pushEngineModePreference(mode) {
  try {
    if (!ctx.hasSession()) return;
    const { settings } = await readSyncedSettings();
    await ctx.syncedSettings.saveSyncedSettings({ ...settings, localAiMode: mode }, getDeviceId()).catch((error) => {
      if (typeof error?.status !== 'number') throw error;
    });
  } catch (error) {
    console.warn('Failed to sync Local AI mode preference:', error);
  }
}

export async function applySyncedEngineModePreference() {
  try {
    if (!ctx.hasSession()) return;
    const generation = ownerGeneration;
    const { ok, settings } = await readSyncedSettings();
    if (!ok) return;
    const mode = settings.localAiMode;
    if (generation !== ownerGeneration) return;
    if (mode !== 'cloud' && mode !== 'local') return;
    const current = ctx.store?.getState().settings ?? {};
    if (mode === current.localAiMode) return;
    await queueSettingsSave(() => ({ ...(ctx.store?.getState().settings ?? {}), localAiMode: mode }));
    ctx.applyEngineModeToForm(mode);
  } catch (error) {
    console.warn('Failed to apply synced Local AI mode preference:', error);
  }
}
