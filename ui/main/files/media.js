// Media-file helpers shared by the file transcription dialog and the
// "Translate files" screen: which files are accepted, the shell's drag events,
// size and length of a file, transcript tokens made from a local or cloud
// result, export names and the texts of uploads.
import { listen, assetUrl, formatMessage, translate, getUiLanguage } from '../../shared/index.js';
import { localeFor } from '../../shared/locale.js';
import { ORG_ACCESS_CODES, orgErrorMessageKey } from '../account.js';

export const SUPPORTED_MEDIA_EXTENSIONS = Object.freeze([
  'mp3', 'wav', 'm4a', 'aac', 'flac', 'ogg', 'opus', 'aiff', 'caf', 'mp4', 'm4v', 'mov', 'webm', 'mkv',
]);

// The open dialog's filter for media files.
export const MEDIA_FILE_FILTERS = Object.freeze([{ name: 'Audio & Video', extensions: SUPPORTED_MEDIA_EXTENSIONS }]);

export const PROBE_LIMIT_MS = 6000;

// The shell's drag events of the main window (the web view hands the page no paths).
export const FILE_DROP_EVENTS = Object.freeze({
  enter: 'file-drop://enter',
  leave: 'file-drop://leave',
  drop: 'file-drop://drop',
});

// The last component of a path split on "/" or "\", else the whole path.
export function fileNameOf(path) {
  const text = String(path ?? '');
  const parts = text.split(/[\\/]/);
  return parts[parts.length - 1] || text;
}

// The first path whose name has an extension (a "." after its first
// character) that is a supported one; null when none qualifies.
export function pickSupportedPath(paths) {
  for (const path of Array.isArray(paths) ? paths : []) {
    if (typeof path !== 'string') continue;
    const name = fileNameOf(path);
    const dot = name.lastIndexOf('.');
    if (dot < 1) continue;
    if (SUPPORTED_MEDIA_EXTENSIONS.includes(name.slice(dot + 1).toLowerCase())) return path;
  }
  return null;
}

// Follows the shell's drag events: onHover(isActive()) when files come over
// the window, onHover(false) when they leave or are dropped, then onDrop(paths)
// when isActive() holds. Resolves to a function that stops listening.
export async function listenForFileDrops({ isActive, onHover, onDrop }, listenTo = listen) {
  const stops = await Promise.all([
    listenTo(FILE_DROP_EVENTS.enter, () => onHover(Boolean(isActive()))),
    listenTo(FILE_DROP_EVENTS.leave, () => onHover(false)),
    listenTo(FILE_DROP_EVENTS.drop, (event) => {
      onHover(false);
      if (!isActive()) return;
      const paths = event?.payload?.paths;
      onDrop(Array.isArray(paths) ? paths.filter((p) => typeof p === 'string') : []);
    }),
  ]);
  return () => stops.forEach((stop) => stop?.());
}

// The length of a media file in milliseconds from its metadata, read by a
// hidden, muted video element; null on an error, a length that is not a
// positive finite number, or no metadata within the limit.
export function probeMediaDuration(path, { doc = globalThis.document, limitMs = PROBE_LIMIT_MS, urlOf = assetUrl } = {}) {
  return new Promise((resolve) => {
    if (!doc || typeof path !== 'string' || path === '') {
      resolve(null);
      return;
    }
    const video = doc.createElement('video');
    video.muted = true;
    video.preload = 'metadata';
    video.hidden = true;
    let timer = null;
    const finish = (value) => {
      if (timer === null) return;
      clearTimeout(timer);
      timer = null;
      video.removeAttribute('src');
      try {
        video.load();
      } catch {
        // a detached element that cannot load is gone anyway
      }
      video.remove();
      resolve(value);
    };
    timer = setTimeout(() => finish(null), limitMs);
    video.addEventListener('loadedmetadata', () => {
      const seconds = Number(video.duration);
      finish(Number.isFinite(seconds) && seconds > 0 ? Math.round(seconds * 1000) : null);
    });
    video.addEventListener('error', () => finish(null));
    (doc.body ?? doc.documentElement)?.appendChild(video);
    video.src = urlOf(path);
  });
}

// The size of a file in bytes from the back end; null when it is unknown.
export async function mediaFileSize(path, call) {
  try {
    const size = Number(await call('media_file_size_cmd', { path }));
    return Number.isFinite(size) && size > 0 ? size : null;
  } catch {
    return null;
  }
}

// --- transcript tokens -----------------------------------------------------

const numberOrNull = (value) => (typeof value === 'number' && Number.isFinite(value) ? value : null);
const textOf = (value) => (typeof value === 'string' ? value : '');

export function tokensFromSegments(segments, language) {
  return (Array.isArray(segments) ? segments : []).map((segment, i) => ({
    text: textOf(segment?.text),
    isFinal: true,
    startMs: numberOrNull(segment?.startMs),
    endMs: numberOrNull(segment?.endMs),
    speaker: null,
    language,
    confidence: null,
    sourceLanguage: language,
    translationStatus: null,
    segmentId: `media-${i + 1}`,
    isEndpoint: true,
  }));
}

// Tokens of a finished cloud job: per line with a text, the original (else
// the translation), and with a target language a second token for the translation.
export function tokensFromCloudJob(job, fallbackLanguage) {
  const jobSource = textOf(job?.sourceLanguage);
  const language = jobSource && jobSource !== 'auto' ? jobSource : fallbackLanguage;
  const target = textOf(job?.targetLanguage);
  const lines = (Array.isArray(job?.transcript) ? job.transcript : []).filter(
    (line) => textOf(line?.original) || textOf(line?.translated),
  );
  const tokens = [];
  lines.forEach((line, i) => {
    const original = textOf(line.original);
    const translated = textOf(line.translated);
    const speaker = line.speaker === undefined || line.speaker === null || line.speaker === '' ? null : String(line.speaker);
    const common = {
      isFinal: true,
      startMs: numberOrNull(line.startMs),
      endMs: numberOrNull(line.endMs),
      speaker,
      confidence: null,
      sourceLanguage: language,
      isEndpoint: true,
    };
    tokens.push({
      ...common,
      text: original || translated,
      language: textOf(line.language) || language,
      translationStatus: null,
      segmentId: `cloud-${i + 1}`,
    });
    if (original && translated && target) {
      tokens.push({ ...common, text: translated, language: target, translationStatus: 'translation', segmentId: `cloud-${i + 1}-t` });
    }
  });
  return tokens;
}

// --- export names ------------------------------------------------------------

// The file name a Content-Disposition header gives: the UTF-8 extended
// parameter, else the plain one (quoted or not), URI-decoded (the raw value
// when it cannot be decoded); null without one.
export function contentDispositionName(header) {
  const text = typeof header === 'string' ? header : '';
  const decode = (value) => {
    try {
      return decodeURIComponent(value);
    } catch {
      return value;
    }
  };
  const extended = /filename\*\s*=\s*(?:UTF-8|utf-8)''([^;]+)/.exec(text);
  if (extended && extended[1].trim()) return decode(extended[1].trim().replace(/^"(.*)"$/, '$1'));
  const plain = /(?:^|;)\s*filename\s*=\s*("([^"]*)"|[^;]+)/i.exec(text);
  if (!plain) return null;
  const value = (plain[2] ?? plain[1]).trim();
  return value ? decode(value) : null;
}

// The export name without a Content-Disposition name: the job's name with a
// short extension removed and unsafe characters made hyphens, then "." and the format.
export function exportFallbackName(name, id, format) {
  const base = String(name || id || '')
    .replace(/\.[A-Za-z0-9]{1,5}$/, '')
    .replace(/[/\\?%*:|"<>]/g, '-')
    .trim();
  return `${base || id}.${format}`;
}

// --- sizes, lengths and upload texts -------------------------------------------

function unitText(value, unit, maximumFractionDigits, language) {
  return new Intl.NumberFormat(localeFor(language), { style: 'unit', unit, unitDisplay: 'short', maximumFractionDigits }).format(value);
}

// kB without decimals, MB and GB with at most one, in steps of 1,024.
export function formatJobFileSize(bytes, language = getUiLanguage()) {
  const n = Number(bytes);
  if (!Number.isFinite(n) || n < 0) return '';
  if (n >= 1024 ** 3) return unitText(n / 1024 ** 3, 'gigabyte', 1, language);
  if (n >= 1024 ** 2) return unitText(n / 1024 ** 2, 'megabyte', 1, language);
  return unitText(n / 1024, 'kilobyte', 0, language);
}

// Under a minute the rounded seconds; else whole hours and rounded minutes
// (hours alone when the minutes round to 0, minutes alone without an hour).
export function formatSecondsShort(seconds, language = getUiLanguage()) {
  const value = Number(seconds);
  if (!Number.isFinite(value) || value < 0) return '';
  if (value < 60) return unitText(Math.round(value), 'second', 0, language);
  let hours = Math.floor(value / 3600);
  let minutes = Math.round((value - hours * 3600) / 60);
  if (minutes === 60) {
    hours += 1;
    minutes = 0;
  }
  if (hours === 0) return unitText(minutes, 'minute', 0, language);
  if (minutes === 0) return unitText(hours, 'hour', 0, language);
  return `${unitText(hours, 'hour', 0, language)} ${unitText(minutes, 'minute', 0, language)}`;
}

export const UPLOAD_LIMIT_MB = 500;
export const UPLOAD_LIMIT_BYTES = UPLOAD_LIMIT_MB * 1024 * 1024;

const numberText = (n, language) => new Intl.NumberFormat(localeFor(language)).format(n);
const percentText = (n, language) => new Intl.NumberFormat(localeFor(language), { style: 'percent', maximumFractionDigits: 0 }).format(n / 100);

// Whole percent of an upload progress, 0..100; 0 without a total.
export function uploadPercent(progress) {
  const total = Number(progress?.total);
  const loaded = Number(progress?.loaded);
  if (!Number.isFinite(total) || total <= 0 || !Number.isFinite(loaded)) return 0;
  return Math.min(100, Math.max(0, Math.round((loaded / total) * 100)));
}

// "Uploading part 3 of 5 (40%) Retry 2." and its shorter forms.
export function uploadProgressText(progress, language = getUiLanguage()) {
  const parts = Number(progress?.parts);
  const percent = percentText(uploadPercent(progress), language);
  let text;
  if (Number.isFinite(parts) && parts > 1) {
    text = formatMessage('fileJobs.uploadingParts', {
      part: numberText(Number(progress.part) || 0, language), parts: numberText(parts, language), percent,
    }, language);
  } else if (Number(progress?.total) > 0) {
    text = formatMessage('fileJobs.uploadingPercent', { percent }, language);
  } else {
    text = translate('fileJobs.uploadingStart', language);
  }
  const attempt = Number(progress?.attempt);
  if (Number.isFinite(attempt) && attempt > 1) text += ` ${formatMessage('fileJobs.retrying', { attempt: numberText(attempt, language) }, language)}`;
  return text;
}

// What an upload's rejection {message, code, status} means for the user:
// the text key with its values, and whether the organization is gone.
export function uploadErrorMessage(error) {
  const code = typeof error?.code === 'string' ? error.code : '';
  const status = Number(error?.status);
  const message = typeof error?.message === 'string' ? error.message : typeof error === 'string' ? error : '';
  if (code === 'not_signed_in' || status === 401) return { key: 'recordingsAi.cloudLoginRequired', values: {}, staleOrg: false };
  if (code === 'file_unreadable') return { key: 'recordingsAi.fileUnreadable', values: {}, staleOrg: false };
  const orgKey = orgErrorMessageKey(message.trim());
  if (orgKey) return { key: orgKey, values: {}, staleOrg: ORG_ACCESS_CODES.includes(message.trim()) };
  if (code === 'FILE_TOO_LARGE' || status === 413) return { key: 'fileJobs.err.tooLarge', values: { limitMb: UPLOAD_LIMIT_MB }, staleOrg: false };
  if (status === 429) return { key: 'fileJobs.err.rateLimit', values: {}, staleOrg: false };
  if (code === 'MEDIA_UPLOAD_BUSY') return { key: 'fileJobs.err.uploadBusy', values: {}, staleOrg: false };
  return { key: 'recordingsAi.uploadFailed', values: {}, staleOrg: false };
}
