// The account's cloned voice: whether it has one ('unknown' until the service
// answers, then 'none' or 'ready'), the requests that make and remove it, and
// the kinds of failure those requests end in.
import { AccountApiError } from '../account.js';

export const CLONE_MIN_MS = 30000;
export const CLONE_MAX_MS = 60000;

export const ERROR_KINDS = Object.freeze(['sample_required', 'unauthorized', 'too_large', 'rate_limited', 'network', 'generic']);

export class CloneRequestError extends Error {
  constructor(kind, detail = '') {
    super(detail || kind);
    this.kind = kind;
  }
}

// The kind of a failed answer from its status and its body's code.
export function errorKindOf(status, code) {
  if (String(code ?? '') === 'TTS_SAMPLE_REQUIRED') return 'sample_required';
  if (status === 401 || status === 403) return 'unauthorized';
  if (status === 413) return 'too_large';
  if (status === 429) return 'rate_limited';
  return 'generic';
}

// A request of the account client's voice resources: its answer, or a
// CloneRequestError of the failure's kind.
async function request(send) {
  try {
    return (await send()) ?? {};
  } catch (error) {
    if (!(error instanceof AccountApiError)) throw new CloneRequestError('network', String(error?.message ?? error));
    throw new CloneRequestError(errorKindOf(error.status, error.body?.code ?? error.body?.error?.code), `HTTP ${error.status}`);
  }
}

// `deps`: voice (the account client's voice resources), hasSession(),
// generation() (raised when the
// account owner changes; answers for an older owner are dropped), onChange().
export function createClonedVoice(deps) {
  let status = 'unknown';
  let name = '';
  let deleting = false;

  const set = (next, nextName = name) => {
    if (next === status && nextName === name) return;
    status = next;
    name = nextName;
    deps.onChange();
  };

  return {
    status: () => status,
    name: () => name,
    deleting: () => deleting,

    // A failure leaves the status as it was.
    async load() {
      if (!deps.hasSession()) return status;
      const generation = deps.generation();
      try {
        const body = await request(() => deps.voice.status());
        if (generation !== deps.generation()) return status;
        if (body.hasProfile) set('ready', String(body.profile?.name ?? ''));
        else set('none', '');
      } catch (error) {
        console.warn('[VoiceClone] status not loaded:', error);
      }
      return status;
    },

    async create(audioBase64, mimeType) {
      if (!audioBase64) throw new CloneRequestError('sample_required');
      return request(() => deps.voice.create(audioBase64, mimeType));
    },

    // Answers true when deleted, false when a deletion already runs; a
    // failure rejects with its kind.
    async remove() {
      if (deleting) return false;
      deleting = true;
      deps.onChange();
      try {
        await request(() => deps.voice.remove());
        set('none', '');
        return true;
      } finally {
        deleting = false;
        deps.onChange();
      }
    },

    // A new owner starts unknown until its own status is loaded.
    forget() {
      set('unknown', '');
    },
  };
}

// The settings switch's hint: its text key and the name to fill in.
export function settingsHint(switchOn, status) {
  if (!switchOn || status === 'unknown') return 'settings.ttsUseClonedVoiceHintApp';
  if (status === 'ready') return 'settings.ttsClonedVoiceReady';
  return 'settings.ttsClonedVoiceMissingApp';
}

// The call screen's hint shows only when its switch is on and there is no voice.
export function callHintShown(switchOn, status) {
  return Boolean(switchOn) && status === 'none';
}
