// The device choices of the settings' audio area: the program's input and
// output devices, with the outputs the web view can play to.
import { translate } from '../../shared/index.js';
import { inputDeviceOptions, outputDeviceOptions } from '../../shared/devices.js';
import { $ } from './context.js';

function fillDeviceSelect(select, options, savedId) {
  select.replaceChildren(...options.map(({ id, label }) => {
    const option = document.createElement('option');
    option.value = id;
    option.textContent = label;
    return option;
  }));
  select.value = String(savedId ?? '');
}

async function browserOutputs() {
  try {
    const devices = await navigator.mediaDevices?.enumerateDevices?.();
    return (devices ?? []).filter((d) => d.kind === 'audiooutput');
  } catch {
    return [];
  }
}

export async function refreshAudioDevices(live, settings = live.store?.getState().settings) {
  const input = $('selected-input-device');
  const output = $('selected-output-device');
  if (!input && !output) return;
  let lists = { inputDevices: [], outputDevices: [] };
  try {
    lists = (await live.invoke('list_audio_devices', {})) ?? lists;
  } catch (error) {
    console.warn('[Live] devices not listed:', error);
  }
  if (input) fillDeviceSelect(input, inputDeviceOptions(lists.inputDevices, settings?.selectedInputDeviceId, translate), settings?.selectedInputDeviceId);
  if (output) {
    const options = outputDeviceOptions(await browserOutputs(), lists.outputDevices, settings?.selectedOutputDeviceId, translate);
    fillDeviceSelect(output, options, settings?.selectedOutputDeviceId);
    const status = $('audio-device-status');
    if (status) status.textContent = translate(options.length > 1 ? 'settings.outputDeviceReady' : 'settings.outputDeviceUnsupported');
  }
}
