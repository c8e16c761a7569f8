// The translate screen's rules without its markup: when an answer is only the
// input again, which language the device translates from, which recognised
// blocks are drawn, the zoom steps, and how a job reads in the history.

// Text compared the way a reader would: NFKC, lower case in the locale, and
// without punctuation, symbols or white space.
export function normalizeForCompare(text, locale) {
  let value = String(text ?? '').normalize('NFKC');
  try {
    value = value.toLocaleLowerCase(locale || undefined);
  } catch {
    value = value.toLowerCase();
  }
  return value.replace(/[\p{P}\p{S}\p{White_Space}]/gu, '');
}

export function sameAfterNormalising(a, b, locale) {
  return normalizeForCompare(a, locale) === normalizeForCompare(b, locale);
}

// The device needs a real source: "auto" is read as English for a
// Vietnamese target and as Vietnamese otherwise.
export function deviceSourceLanguage(source, target) {
  if (source !== 'auto') return source;
  return target === 'vi' ? 'en' : 'vi';
}

// Whether the device's answer can stand: not empty, and not the input again
// when the languages differ.
export function deviceAnswerUsable(answer, input, source, target, locale) {
  const text = String(answer ?? '').trim();
  if (text === '') return false;
  return source === target || !sameAfterNormalising(text, input, locale);
}

// The service's answer to a typed text.
export function serviceTextAnswer(body) {
  const first = Array.isArray(body?.blocks) ? body.blocks[0] : null;
  return String(first?.translated ?? first?.translation ?? body?.translatedText ?? '').trim();
}

const lettersOrDigits = (text) => (String(text).match(/[\p{L}\p{N}]/gu) ?? []).length;

export function isReadableBlock(block) {
  const source = String(block?.source ?? block?.text ?? '').trim();
  if (lettersOrDigits(source) < 2) return false;
  if (typeof block?.confidence === 'number' && block.confidence < 40) return false;
  const box = block?.bbox ?? {};
  return Number(box.width) > 3 && Number(box.height) > 3;
}

export function showsTranslationLayer(block, locale) {
  const source = String(block?.source ?? block?.text ?? '').trim();
  const translated = String(block?.translated ?? block?.translation ?? '').trim();
  return translated !== '' && !sameAfterNormalising(source, translated, locale);
}

// A job's result in one shape.
export function normaliseResult(result) {
  const blocks = (Array.isArray(result?.blocks) ? result.blocks : []).map((block) => ({
    source: String(block?.source ?? block?.text ?? ''),
    translated: String(block?.translated ?? block?.translation ?? ''),
    confidence: block?.confidence,
    bbox: block?.bbox ?? {},
  }));
  const sourceText = String(result?.sourceText ?? result?.text ?? blocks.map((b) => b.source).join('\n')).trim();
  const translatedText = String(result?.translatedText ?? result?.translationText
    ?? (blocks.some((b) => b.translated) ? blocks.map((b) => b.translated).join('\n') : sourceText)).trim();
  return { blocks, sourceText, translatedText };
}

// The overlay box of a block, in percent of the picture.
export function blockBox(bbox, naturalWidth, naturalHeight) {
  const w = Number(naturalWidth) || 1;
  const h = Number(naturalHeight) || 1;
  return {
    left: (Number(bbox?.left) || 0) / w * 100,
    top: (Number(bbox?.top) || 0) / h * 100,
    width: Math.max(3, (Number(bbox?.width) || 0) / w * 100),
  };
}

export const ZOOM_STEPS = Object.freeze([1, 1.5, 2, 3, 4, 6]);
export const ZOOM_MIN = 1;
export const ZOOM_MAX = 6;
export const WHEEL_FACTOR = 1.15;

export function zoomIn(factor) {
  return ZOOM_STEPS.find((step) => step > factor + 0.01) ?? ZOOM_MAX;
}

export function zoomOut(factor) {
  return [...ZOOM_STEPS].reverse().find((step) => step < factor - 0.01) ?? ZOOM_MIN;
}

export function wheelZoom(factor, deltaY) {
  const next = deltaY < 0 ? factor * WHEEL_FACTOR : factor / WHEEL_FACTOR;
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, next));
}

export const UNFINISHED_JOB = new Set(['queued', 'processing']);

const STATUS_KEYS = {
  queued: 'imageTranslateDesktop.statusQueued',
  processing: 'imageTranslateDesktop.statusProcessing',
  completed: 'imageTranslateDesktop.statusCompleted',
  failed: 'imageTranslateDesktop.statusFailed',
};

export function jobStatusKey(status) {
  return STATUS_KEYS[status] ?? STATUS_KEYS.queued;
}

export function jobFailureKey(job) {
  return job?.errorCode === 'interrupted' ? 'imageTranslateDesktop.jobInterrupted' : 'imageTranslateDesktop.jobFailed';
}

// A history row's snippet as a text key or a text.
export function jobSnippet(job) {
  if (job?.status === 'failed') return { key: jobFailureKey(job) };
  const text = String(job?.translatedText ?? '').trim() || String(job?.sourceText ?? '').trim();
  if (text) return { text };
  if (job?.status === 'completed') return { key: 'imageTranslateDesktop.noClearTextFound' };
  return { key: jobStatusKey(job?.status) };
}

export function jobPillClass(status) {
  return { completed: 'pos', failed: 'neg', processing: 'warn' }[status] ?? '';
}

// A job put first in the list, replacing an entry with the same id.
export function withJobFirst(jobs, job) {
  return [job, ...jobs.filter((j) => String(j.id) !== String(job.id))];
}
