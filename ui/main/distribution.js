// How this copy of the program was distributed, asked once: "mas" is the
// store build (its native sign-in paths); anything else, or no answer, is
// "direct".
import { invoke } from '../shared/index.js';

let channel = null;

export async function distributionChannel() {
  if (channel) return channel;
  try {
    channel = String(await invoke('distribution_channel', {})) || 'direct';
  } catch {
    channel = 'direct';
  }
  if (channel === 'mas') globalThis.document?.documentElement?.setAttribute('data-distribution', 'mas');
  return channel;
}

export async function isStoreDistribution() {
  return (await distributionChannel()) === 'mas';
}
