// The meeting recap of one stored session: fetched, created or created
// again by the account service and polled while it is being made; drawn as
// text only (every service text is escaped); copied as plain text.
import { escapeHtml } from '../../shared/index.js';
import { ownerDueSuffix } from './notes.js';

export const RECAP_POLL_MS = 3000;
export const RECAP_POLL_LIMIT_MS = 4 * 60 * 1000;

const listOf = (value, field) => (Array.isArray(value) ? value : [])
  .map((item) => (typeof item === 'string' ? item : item?.[field]))
  .map((text) => (typeof text === 'string' ? text.trim() : ''))
  .filter(Boolean);

// The recap part of an answer with every list reduced to its texts.
export function recapParts(recap) {
  const actionItems = (Array.isArray(recap?.actionItems) ? recap.actionItems : [])
    .map((item) => ({
      task: typeof item?.task === 'string' ? item.task.trim() : '',
      owner: typeof item?.owner === 'string' && item.owner.trim() ? item.owner.trim() : null,
      due: typeof item?.due === 'string' && item.due.trim() ? item.due.trim() : null,
    }))
    .filter((item) => item.task);
  return {
    summary: typeof recap?.summary === 'string' ? recap.summary.trim() : '',
    keyPoints: listOf(recap?.keyPoints, 'text'),
    decisions: listOf(recap?.decisions, 'text'),
    actionItems,
    openQuestions: listOf(recap?.openQuestions, 'text'),
  };
}

export function recapCopyText(recap, { t, format }) {
  const parts = recapParts(recap);
  const out = [t('meetingRecap.title'), '', parts.summary];
  const block = (key, lines) => {
    if (lines.length) out.push('', t(key), ...lines);
  };
  block('meetingRecap.keyPoints', parts.keyPoints.map((text) => `- ${text}`));
  block('meetingRecap.decisions', parts.decisions.map((text) => `- ${text}`));
  block('meetingRecap.actionItems', parts.actionItems.map((item) => `- [ ] ${item.task}${ownerDueSuffix(item, format, 'meetingRecap.owner', 'meetingRecap.due')}`));
  block('meetingRecap.openQuestions', parts.openQuestions.map((text) => `- ${text}`));
  return out.join('\n');
}

const STATUS_KEYS = {
  too_short: 'meetingRecap.tooShort',
  byok_failed: 'meetingRecap.byokFailed',
  email_unverified: 'meetingRecap.emailUnverified',
  ai_unavailable: 'meetingRecap.aiUnavailable',
};

// The recap's life: the GET at start, generation, polling with its time
// limit. `changed()` runs after every change of `view()`.
// deps: recaps (the account client's recap resources), ownKey() -> key |
// null, setTimeout, clearTimeout, now.
export function createRecapSession({ sourceKey, lines, title, language, autoStart }, deps, changed = () => {}) {
  const state = { answer: null, initialLoading: true, failed: false, disposed: false };
  let pollTimer = null;
  let pollStart = 0;
  const update = () => {
    if (!state.disposed) changed();
  };

  function stopPolling() {
    if (pollTimer !== null) deps.clearTimeout(pollTimer);
    pollTimer = null;
  }

  function show(answer) {
    state.answer = answer;
    if (answer?.status === 'pending') {
      if (pollTimer === null) {
        pollStart = deps.now();
        schedulePoll();
      }
    } else {
      stopPolling();
    }
    update();
  }

  function schedulePoll() {
    pollTimer = deps.setTimeout(poll, RECAP_POLL_MS);
  }

  async function poll() {
    if (state.disposed) return;
    if (deps.now() - pollStart >= RECAP_POLL_LIMIT_MS) {
      pollTimer = null;
      state.answer = { ...(state.answer ?? {}), status: 'failed', errorCode: 'timeout' };
      update();
      return;
    }
    try {
      const answer = await deps.recaps.forRecording(sourceKey);
      if (state.disposed || pollTimer === null) return;
      if (answer === null) {
        pollTimer = null;
        state.answer = null;
        update();
        return;
      }
      state.answer = answer;
      if (answer?.status !== 'pending') {
        pollTimer = null;
        update();
        return;
      }
      update();
    } catch {
      // A failed poll is tried again at the next tick.
    }
    if (!state.disposed && pollTimer !== null) schedulePoll();
  }

  async function start() {
    try {
      const answer = await deps.recaps.forRecording(sourceKey);
      if (state.disposed) return;
      if (answer === null) {
        state.initialLoading = false;
        if (autoStart) await generate(false);
        else update();
        return;
      }
      state.initialLoading = false;
      show(answer);
    } catch {
      if (state.disposed) return;
      state.initialLoading = false;
      state.failed = true;
      update();
    }
  }

  async function generate(regenerate) {
    if (!Array.isArray(lines) || lines.length === 0) return;
    state.failed = false;
    stopPolling();
    state.answer = { status: 'pending' };
    update();
    try {
      const key = await deps.ownKey();
      const body = { sourceType: 'recording', sourceKey, transcriptLines: lines, title, language, regenerate: Boolean(regenerate) };
      if (key) body.geminiApiKey = key;
      const answer = await deps.recaps.create(body);
      if (state.disposed) return;
      show(answer);
    } catch {
      if (state.disposed) return;
      state.failed = true;
      state.answer = null;
      update();
    }
  }

  return {
    start,
    generate: () => generate(false),
    regenerate: () => generate(true),
    dispose() {
      state.disposed = true;
      stopPolling();
    },
    get polling() {
      return pollTimer !== null;
    },
    // What to draw: loading, empty, failed, ready or another status.
    view() {
      if (state.initialLoading || state.answer?.status === 'pending') return { kind: 'loading' };
      if (state.failed) return { kind: 'empty', failed: true };
      if (!state.answer) return { kind: 'empty', failed: false };
      if (state.answer.status === 'ready') return { kind: 'ready', byok: state.answer.byok === true, recap: state.answer.recap };
      const code = state.answer.status === 'too_short' ? 'too_short' : state.answer.errorCode;
      return { kind: 'status', code: code ?? state.answer.status ?? '' };
    },
  };
}

const tx = (t, key) => escapeHtml(t(key));

// The widget's body as markup; `keyFormOpen` shows the key form.
export function recapMarkup(view, { t, format, keyFormOpen = false, keyError = '' }) {
  const head = `<div class="recap-head"><strong>✦ ${tx(t, 'meetingRecap.title')}</strong></div>`;
  let body = '';
  if (view.kind === 'loading') {
    body = `<p class="recap-wait" role="status">${tx(t, 'meetingRecap.generating')}</p>`;
  } else if (view.kind === 'empty') {
    body = view.failed
      ? `<p>${tx(t, 'meetingRecap.failed')}</p><button type="button" class="live-btn" data-recap-action="retry">${tx(t, 'meetingRecap.retry')}</button>`
      : `<p>${tx(t, 'meetingRecap.empty')}</p><button type="button" class="live-btn primary" data-recap-action="generate">${tx(t, 'meetingRecap.generate')}</button>`;
  } else if (view.kind === 'ready') {
    const parts = recapParts(view.recap);
    const bullets = (key, items) => (items.length ? `<div class="recap-block"><h4>${tx(t, key)}</h4><ul>${items.map((text) => `<li>• ${escapeHtml(text)}</li>`).join('')}</ul></div>` : '');
    const actions = parts.actionItems.length
      ? `<div class="recap-block"><h4>${tx(t, 'meetingRecap.actionItems')}</h4><ul>${parts.actionItems.map((item) => {
        const meta = [item.owner ? format('meetingRecap.owner', { owner: item.owner }) : '', item.due ? format('meetingRecap.due', { due: item.due }) : ''].filter(Boolean).join(' · ');
        return `<li>☐ ${escapeHtml(item.task)}${meta ? `<div class="small-text muted">${escapeHtml(meta)}</div>` : ''}</li>`;
      }).join('')}</ul></div>`
      : '';
    body = `<div class="recap-block"><h4>${tx(t, 'meetingRecap.summary')}${view.byok ? ` · ${tx(t, 'meetingRecap.byokBadge')}` : ''}</h4><p class="recap-summary">${escapeHtml(parts.summary)}</p></div>
      ${bullets('meetingRecap.keyPoints', parts.keyPoints)}${bullets('meetingRecap.decisions', parts.decisions)}${actions}${bullets('meetingRecap.openQuestions', parts.openQuestions)}
      <p class="small-text muted">${tx(t, 'meetingRecap.disclaimer')}</p>
      <div class="recap-actions"><button type="button" class="live-btn" data-recap-action="copy">${tx(t, 'meetingRecap.copy')}</button><button type="button" class="live-btn" data-recap-action="regenerate">${tx(t, 'meetingRecap.regenerate')}</button></div>`;
  } else {
    const text = t(STATUS_KEYS[view.code] ?? 'meetingRecap.failed');
    const retry = view.code === 'too_short' ? '' : `<button type="button" class="live-btn" data-recap-action="retry">${tx(t, 'meetingRecap.retry')}</button>`;
    const own = view.code === 'byok_failed' ? `<button type="button" class="live-btn" data-recap-action="key">${tx(t, 'meetingRecap.useOwnKey')}</button>` : '';
    body = `<p>${escapeHtml(text)}</p><div class="recap-actions">${retry}${own}</div>`;
  }
  const form = keyFormOpen ? keyFormMarkup(t, 'meetingRecap', keyError, 'data-recap-action') : '';
  return `${head}${body}${form}`;
}

// The own-key form of the recap and the notes: `prefix` names the texts.
export function keyFormMarkup(t, prefix, error, actionAttr) {
  return `<div class="own-key-form">
    <label><span>${tx(t, `${prefix}.keyTitle`)}</span><input type="password" class="set-input" data-own-key-input autocomplete="off" spellcheck="false" placeholder="${tx(t, `${prefix}.keyPlaceholder`)}"></label>
    <p class="small-text muted">${tx(t, `${prefix}.keyHelp`)}</p>
    ${error ? `<p class="small-text notice error" role="alert">${escapeHtml(error)}</p>` : ''}
    <div class="recap-actions"><button type="button" class="live-btn primary" ${actionAttr}="key-save">${tx(t, `${prefix}.keySave`)}</button><button type="button" class="live-btn" ${actionAttr}="key-remove">${tx(t, `${prefix}.keyRemove`)}</button><button type="button" class="live-btn" ${actionAttr}="key-close">${tx(t, `${prefix}.close`)}</button></div>
  </div>`;
}
