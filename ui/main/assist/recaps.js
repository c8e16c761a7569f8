// Recaps and AI notes for the main window: the recap widget as the history
// detail and the after-session panel mount it, the shared AI notes, the own
// key and the library's ready-recap lookup.
import { registerLanguageRefresh } from '../../shared/language-switch.js';
import { createRecapSession, recapMarkup, recapCopyText } from './recap.js';
import { createAiNotes } from './ai-notes.js';
import { createOwnKey, ownKeyErrorKey } from './own-key.js';
import { buildTranscriptLines } from './lines.js';

const READY_LOOKUP_MAX = 200;

// deps: invoke, recaps (the account client's recap resources), owner(),
// ownerGeneration(), isSignedIn(), t,
// format, clipboard(text), el(id), setTimeout, clearTimeout, now.
export function createRecaps(deps) {
  const ownKey = createOwnKey({ invoke: deps.invoke, owner: deps.owner });
  const aiNotes = createAiNotes({ ...deps, ownKey });
  const mounted = new Set();
  let afterSession = null;

  function mountRecap(container, options) {
    const ui = { keyFormOpen: false, keyError: '', keyDraft: '', copied: false, disposed: false };
    const session = createRecapSession(options, {
      recaps: deps.recaps, ownKey: () => ownKey.read(),
      setTimeout: deps.setTimeout, clearTimeout: deps.clearTimeout, now: deps.now,
    }, () => draw());
    const widget = { draw: () => draw() };
    function draw() {
      if (ui.disposed) return;
      container.innerHTML = recapMarkup(session.view(), { t: deps.t, format: deps.format, keyFormOpen: ui.keyFormOpen, keyError: ui.keyError });
      if (ui.copied) {
        const copy = container.querySelector('[data-recap-action="copy"]');
        if (copy) copy.textContent = deps.t('meetingRecap.copied');
      }
      const input = container.querySelector('[data-own-key-input]');
      if (input) input.value = ui.keyDraft;
    }
    async function saveKey(remove) {
      try {
        await ownKey.save(remove ? '' : ui.keyDraft);
        Object.assign(ui, { keyFormOpen: false, keyDraft: '', keyError: '' });
      } catch (error) {
        ui.keyError = deps.t(ownKeyErrorKey(error));
      }
      draw();
    }
    const onClick = (event) => {
      const action = event.target.closest('[data-recap-action]')?.getAttribute('data-recap-action');
      if (!action) return;
      if (action === 'generate' || action === 'retry') void session.generate();
      else if (action === 'regenerate') void session.regenerate();
      else if (action === 'copy') {
        const view = session.view();
        if (view.kind !== 'ready') return;
        void Promise.resolve(deps.clipboard(recapCopyText(view.recap, deps))).then(() => {
          ui.copied = true;
          draw();
        }, () => {});
      } else if (action === 'key') {
        ui.keyFormOpen = true;
        draw();
      } else if (action === 'key-close') {
        Object.assign(ui, { keyFormOpen: false, keyDraft: '', keyError: '' });
        draw();
      } else if (action === 'key-save' || action === 'key-remove') void saveKey(action === 'key-remove');
    };
    const onInput = (event) => {
      if (event.target.matches('[data-own-key-input]')) ui.keyDraft = event.target.value;
    };
    container.addEventListener('click', onClick);
    container.addEventListener('input', onInput);
    mounted.add(widget);
    draw();
    void session.start();
    return () => {
      ui.disposed = true;
      session.dispose();
      mounted.delete(widget);
      container.removeEventListener('click', onClick);
      container.removeEventListener('input', onInput);
    };
  }

  // The set of session ids whose recap is ready, for the library; null when
  // the answer came too late or failed (the library keeps its old set).
  async function loadReadyRecaps(sessionIds) {
    const ids = (Array.isArray(sessionIds) ? sessionIds : []).filter((id) => typeof id === 'string' && id).slice(0, READY_LOOKUP_MAX);
    if (!deps.isSignedIn() || ids.length === 0) return new Set();
    const generation = deps.ownerGeneration();
    try {
      const body = await deps.recaps.ready(ids);
      if (generation !== deps.ownerGeneration()) return null;
      // An array of { sourceKey, status }, bare or in `recaps`.
      const list = Array.isArray(body) ? body : Array.isArray(body?.recaps) ? body.recaps : [];
      return new Set(list.filter((r) => r?.status === 'ready' && typeof r.sourceKey === 'string').map((r) => r.sourceKey));
    } catch {
      return null;
    }
  }

  function closeAfterSession() {
    afterSession?.();
    afterSession = null;
    deps.el('meeting-recap-overlay')?.classList.add('hidden');
  }

  // After a stopped live session was saved: its recap in the live screen's panel.
  async function showRecapAfterSession(entry) {
    if (!entry?.id || !deps.isSignedIn()) return;
    let detail;
    try {
      detail = await deps.invoke('get_history_session', { id: entry.id });
    } catch {
      return;
    }
    const lines = buildTranscriptLines(detail?.finalTokens ?? []);
    const panel = deps.el('meeting-recap-overlay');
    const body = deps.el('meeting-recap-overlay-body');
    if (lines.length === 0 || !panel || !body) return;
    closeAfterSession();
    afterSession = mountRecap(body, {
      sourceKey: entry.id, lines, title: detail?.summary?.title ?? entry.title ?? '', language: detail?.summary?.targetLanguage ?? entry.targetLanguage ?? '', autoStart: true,
    });
    panel.classList.remove('hidden');
  }

  function bindAfterSessionPanel() {
    const close = deps.el('meeting-recap-overlay-close');
    if (close && !close.dataset.bound) {
      close.dataset.bound = 'true';
      close.addEventListener('click', closeAfterSession);
    }
  }

  registerLanguageRefresh('meeting-recaps', () => {
    for (const widget of mounted) widget.draw();
    aiNotes.rerender();
  });

  return { ownKey, aiNotes, mountRecap, loadReadyRecaps, showRecapAfterSession, bindAfterSessionPanel, closeAfterSession };
}
