// The picture shown: one chosen from a file, or a finished job opened from
// the history with its stored picture and result. Each takes the screen's
// parts `c`.
import { translate } from '../../shared/index.js';
import { normaliseResult } from './logic.js';
import { jobOf } from './state.js';
import { failed, refusedAsNothing } from './service.js';
import { status, failedStatus, setKey, clearOverlay, showPreview, showResult, setFileLabel } from './view.js';
import { setZoom } from './zoom.js';
import { stopFollowing } from './jobs.js';

const P = 'imageTranslateDesktop';

export function releaseObjectUrl(c) {
  if (c.s.objectUrl) c.d.revokeObjectURL(c.s.objectUrl);
  c.s.objectUrl = '';
}

// A new picture: the last result, zoom and followed job go, and the picture
// is read for the preview.
function startPicture(c, file) {
  setFileLabel(c, file.name);
  c.s.result = null;
  clearOverlay(c);
  setZoom(c, 1);
  stopFollowing(c);
  setKey(c, 'image-translate-source-text', `${P}.noContentYet`);
  setKey(c, 'image-translate-translated-text', `${P}.noContentYet`);
  releaseObjectUrl(c);
  c.$('image-translate-preview').hidden = false;
  c.s.hasPicture = true;
  status(c, translate(`${P}.openingImage`));
}

export async function pictureChosen(c) {
  const file = c.$('image-translate-file')?.files?.[0] ?? null;
  c.s.previewToken += 1;
  const token = c.s.previewToken;
  if (!file) {
    setFileLabel(c, translate(`${P}.fileHint`));
    showPreview(c, '');
    status(c, translate(`${P}.selectImageToStart`));
    return;
  }
  startPicture(c, file);
  try {
    const url = await c.d.readDataUrl(file);
    if (token !== c.s.previewToken) return;
    showPreview(c, url);
    status(c, translate(`${P}.readyToRecognize`));
  } catch {
    if (token === c.s.previewToken) status(c, translate(`${P}.cannotOpenImage`));
  }
}

// The stored picture of a job as an object URL in `c.s.objectUrl`; false
// when another picture was chosen meanwhile.
async function loadPicture(c, id, generation, token) {
  const blob = await c.d.images.picture(id).catch(refusedAsNothing);
  if (!blob) return true;
  if (generation !== c.d.generation() || token !== c.s.previewToken) return false;
  c.s.objectUrl = c.d.createObjectURL(blob);
  return true;
}

export async function openJob(c, id) {
  c.s.previewToken += 1;
  const token = c.s.previewToken;
  const generation = c.d.generation();
  status(c, translate(`${P}.openingImage`));
  try {
    const job = jobOf(await c.d.images.job(id).catch(failed));
    if (generation !== c.d.generation() || token !== c.s.previewToken || !job?.result) return;
    const input = c.$('image-translate-file');
    if (input) input.value = '';
    setFileLabel(c, translate(`${P}.fileHint`));
    releaseObjectUrl(c);
    if (job.hasImage && !await loadPicture(c, id, generation, token)) return;
    clearOverlay(c);
    setZoom(c, 1);
    showPreview(c, c.s.objectUrl);
    showResult(c, normaliseResult(job.result));
    status(c, c.s.objectUrl ? '' : translate(`${P}.imageExpired`));
  } catch (error) {
    if (token === c.s.previewToken) failedStatus(c, error);
  }
}
