// The file flow outside its dialog: the trigger buttons (disabled while a run
// goes on, which is also how the flow knows it is busy), the status line and
// the progress bar of the settings' card.
export function createFlowStatus(d) {
  function setButtonsDisabled(disabled) {
    for (const button of d.triggerButtons()) if (button) button.disabled = disabled;
  }

  function busy() {
    const card = d.triggerButtons()[0];
    return Boolean(card?.disabled);
  }

  function setStatus(text, kind = '') {
    const line = d.statusLine();
    if (!line) return;
    line.textContent = text;
    line.removeAttribute('data-status-key');
    line.classList.toggle('error', kind === 'error');
    line.classList.toggle('success', kind === 'success');
  }

  function setBar(percent) {
    const { track, bar } = d.progressBar();
    if (!track || !bar) return;
    track.hidden = false;
    bar.style.width = `${Math.max(0, Math.min(100, percent))}%`;
  }

  return { setButtonsDisabled, busy, setStatus, setBar };
}
