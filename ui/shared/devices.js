// The device choices of the settings panel: the back end's inputs, and the
// browser's audio outputs joined with the back end's ("native:" ids).
export const NATIVE_OUTPUT_PREFIX = 'native:';

function labelled(label, isDefault, t) {
  return isDefault ? `${label} (${t('settings.deviceDefaultTag')})` : label;
}

function keepSaved(options, savedId, t) {
  const id = String(savedId ?? '');
  if (id && !options.some((o) => o.id === id)) options.push({ id, label: `${id} (${t('settings.deviceUnavailable')})` });
  return options;
}

export function inputDeviceOptions(inputs, savedId, t) {
  const options = [{ id: '', label: t('settings.defaultInputDevice') }];
  const seen = new Set(['']);
  for (const device of inputs ?? []) {
    const id = String(device?.deviceId ?? '');
    if (seen.has(id)) continue;
    seen.add(id);
    options.push({ id, label: labelled(String(device?.label || id), device?.isDefault === true, t) });
  }
  return keepSaved(options, savedId, t);
}

// `browserOutputs` are MediaDeviceInfo-like {deviceId, label}; the browser's
// own "default" entry is left out and unnamed ones are numbered.
export function outputDeviceOptions(browserOutputs, nativeOutputs, savedId, t) {
  const options = [{ id: '', label: t('settings.defaultOutputDevice') }];
  const seen = new Set(['']);
  let unnamed = 0;
  const add = (id, label) => {
    if (seen.has(id)) return;
    seen.add(id);
    options.push({ id, label });
  };
  for (const device of browserOutputs ?? []) {
    const id = String(device?.deviceId ?? '');
    if (!id || id === 'default') continue;
    const label = String(device?.label ?? '').trim() || `Speaker ${(unnamed += 1)}`;
    add(id, label);
  }
  for (const device of nativeOutputs ?? []) {
    const raw = String(device?.deviceId ?? '');
    if (!raw) continue;
    add(`${NATIVE_OUTPUT_PREFIX}${raw}`, labelled(String(device?.label || raw), device?.isDefault === true, t));
  }
  return keepSaved(options, savedId, t);
}

// The device id for native playback: the chosen output without its prefix
// when it is a native one, else null.
export function nativeOutputId(chosen) {
  const id = String(chosen ?? '');
  return id.startsWith(NATIVE_OUTPUT_PREFIX) ? id.slice(NATIVE_OUTPUT_PREFIX.length) || null : null;
}
