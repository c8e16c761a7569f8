import { bytesToBase64 } from './format.js';
import { invoke, saveDialog } from './bridge.js';

// Saves a blob through the system save dialog. Resolves true when written,
// false when the user cancelled; a failed write rejects with its error text.
export async function saveBlobAs(blob, suggestedName) {
  const path = await saveDialog({ defaultPath: suggestedName });
  if (!path) return false;
  const bytes = new Uint8Array(await blob.arrayBuffer());
  await invoke('save_file_base64_cmd', { path, dataBase64: bytesToBase64(bytes) });
  return true;
}
