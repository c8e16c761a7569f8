// The file flow dialog's views: the picked file with the choice of mode, the
// progress of a run, a failure with its way back, and the account's recent
// cloud files. Each is a function answering its nodes, so the dialog can draw
// it again; every name and message goes in as text.
import { elementMakers } from './dom.js';
import { isSingleLanguage, languageLabel, jobStatusKey, CLOUD_EXPORTS } from './flow-rules.js';

// f: the flow's parts (d, dialog, remembered, chooseMode, runMode, showCloudFiles,
// openCloudJob, exportCloudJob, closeDialog, changeMode).
export function createFlowViews(f) {
  const { d } = f;
  const { el, button } = elementMakers(d.doc);
  const labelOf = (code) => languageLabel(code, d.t, d.languageName);

  function fileCard(pick) {
    const card = el('div', 'file-flow-card');
    card.append(el('strong', 'file-flow-name', pick.fileName));
    if (pick.sizeBytes !== null) card.append(el('div', 'small-text', d.format('recordingsAi.sizeLabel', { size: d.formatFileSize(pick.sizeBytes) })));
    if (pick.durationMs !== null) {
      card.append(el('div', 'small-text', d.format('recordingsAi.durationLabel', { duration: d.formatDuration(pick.durationMs / 1000) })));
    }
    if (pick.checking) card.append(el('div', 'small-text muted', d.t('recordingsAi.probingDuration')));
    return card;
  }

  function links() {
    const row = el('div', 'file-flow-links');
    row.append(
      button(d.t('recordingsAi.viewFileList'), 'live-btn small', () => {
        d.hideAiPanel();
        f.closeDialog();
        d.goTo('recordings');
      }),
      button(d.t('recordingsAi.cloudJobsTitle'), 'live-btn small', () => void f.showCloudFiles()),
    );
    return row;
  }

  function languageField(pick) {
    const label = el('label', 'file-flow-field');
    label.append(el('span', 'small-text', d.t('recordingsAi.sourceLanguageLabel')));
    const select = el('select', 'set-select file-flow-language');
    for (const entry of d.languages) {
      const option = el('option', '', labelOf(entry.code));
      option.value = entry.code;
      select.append(option);
    }
    select.value = pick.sourceLanguage === 'auto' ? '' : pick.sourceLanguage;
    select.addEventListener('change', () => {
      pick.sourceLanguage = select.value || 'auto';
      f.dialog.again();
      f.dialog.body()?.querySelector('.file-flow-language')?.focus();
    });
    label.append(select);
    return label;
  }

  function modeButton(mode, title, description, enabled, pick, target) {
    const b = el('button', 'file-flow-mode');
    b.type = 'button';
    b.dataset.mode = mode;
    b.disabled = !enabled;
    b.append(el('strong', '', title), el('span', 'small-text muted', description));
    b.addEventListener('click', () => f.chooseMode(pick, mode, target));
    return b;
  }

  // Local needs one spoken language; the cloud takes any, and translates
  // into the live screen's target when it has one.
  function modeButtons(pick) {
    const local = isSingleLanguage(pick.sourceLanguage);
    const withLength = pick.durationMs !== null;
    const duration = withLength ? d.formatDuration(pick.durationMs / 1000) : '';
    const modes = el('div', 'file-flow-modes');
    modes.append(
      modeButton('local', d.t('recordingsAi.modeLocal'),
        d.t(local ? 'recordingsAi.modeLocalDesc' : 'recordingsAi.localNeedsSource'), local, pick, null),
      modeButton('cloud', d.t('recordingsAi.modeCloud'),
        withLength ? d.format('recordingsAi.modeCloudDesc', { duration }) : d.t('recordingsAi.modeCloudDescNoDuration'), true, pick, null),
    );
    const target = d.liveTarget();
    if (target) {
      modes.append(modeButton('cloud-translate', d.format('recordingsAi.modeCloudTranslate', { language: labelOf(target) }),
        withLength ? d.format('recordingsAi.modeCloudTranslateDesc', { duration }) : d.t('recordingsAi.modeCloudTranslateDescNoDuration'),
        true, pick, target));
    }
    return modes;
  }

  const checkingView = (pick) => () => [fileCard(pick)];

  const modeChoiceView = (pick) => () => [fileCard(pick), languageField(pick), modeButtons(pick), links()];

  function progressView({ title, detail, percent = null, hint = '' }) {
    return () => {
      const nodes = [el('strong', 'file-flow-progress-title', title), el('div', 'file-flow-detail', detail)];
      const track = el('div', 'file-flow-track');
      const bar = el('span', percent === null ? 'file-flow-bar indeterminate' : 'file-flow-bar');
      if (percent !== null) bar.style.width = `${Math.max(0, Math.min(100, percent))}%`;
      track.setAttribute('role', 'progressbar');
      track.setAttribute('aria-valuemin', '0');
      track.setAttribute('aria-valuemax', '100');
      if (percent !== null) track.setAttribute('aria-valuenow', String(Math.round(Math.max(0, Math.min(100, percent)))));
      track.append(bar);
      nodes.push(track);
      if (hint) nodes.push(el('p', 'small-text muted', hint));
      return nodes;
    };
  }

  // A failure that can be retried offers the mode choice again and the same
  // run; any other only closes.
  function errorView(message, retry) {
    return () => {
      const alert = el('div', 'notice error file-flow-error', message);
      alert.setAttribute('role', 'alert');
      const foot = el('div', 'live-dialog-foot');
      if (retry && f.remembered) {
        foot.append(
          button(d.t('recordingsAi.changeMode'), 'live-btn', () => f.changeMode()),
          button(d.t('recordingsAi.retry'), 'live-btn primary', () => f.runMode(f.remembered.pick, f.remembered.mode, f.remembered.target)),
        );
      } else {
        foot.append(button(d.t('settings.close'), 'live-btn primary', () => f.closeDialog()));
      }
      const row = el('div', 'file-flow-links');
      row.append(button(d.t('recordingsAi.cloudJobsTitle'), 'live-btn small', () => void f.showCloudFiles()));
      return [alert, row, foot];
    };
  }

  function cloudJobRow(job) {
    const id = String(job.id);
    const row = el('li', 'file-flow-job');
    const name = el('strong', '', (typeof job.originalFilename === 'string' && job.originalFilename) || id);
    name.setAttribute('translate', 'no');
    const meta = el('div', 'small-text muted', `${d.t(jobStatusKey(job.status))} · ${d.formatDateTime(job.createdAt)}`);
    const text = el('div', 'file-flow-job-text');
    text.append(name, meta);
    row.append(text);
    if (job.status === 'completed') {
      const actions = el('div', 'file-flow-job-actions');
      actions.append(button(d.t('recordingsAi.cloudJobOpen'), 'live-btn small primary', () => void f.openCloudJob(id)));
      for (const format of CLOUD_EXPORTS) actions.append(button(format.toUpperCase(), 'live-btn small', () => void f.exportCloudJob(id, format)));
      row.append(actions);
    }
    return row;
  }

  // state: { kind: 'loading' | 'failed' | 'ready', jobs }.
  function cloudFilesView(state) {
    return () => {
      const nodes = [el('strong', 'file-flow-progress-title', d.t('recordingsAi.cloudJobsTitle'))];
      if (state.kind === 'loading') nodes.push(el('p', 'small-text muted', d.t('recordingsAi.cloudJobsLoading')));
      else if (state.kind === 'failed') nodes.push(el('p', 'notice error', d.t('recordingsAi.cloudJobsFailed')));
      else if (state.jobs.length === 0) nodes.push(el('p', 'small-text muted', d.t('recordingsAi.cloudJobsEmpty')));
      else {
        const list = el('ul', 'file-flow-jobs');
        list.append(...state.jobs.map(cloudJobRow));
        nodes.push(list);
      }
      return nodes;
    };
  }

  return { checkingView, modeChoiceView, progressView, errorView, cloudFilesView, labelOf };
}
