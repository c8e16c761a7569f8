// The detail panel's buttons: shown and enabled for the selected row (by
// detailButtons), or off with nothing selected.
import { detailButtons } from './detail-model.js';
import { EMPTY_PANEL_OFF } from './detail-state.js';

export function showControl(d, id, on) {
  const node = d.el(id);
  if (node) node.hidden = !on;
}

function enableControl(d, id, on) {
  const node = d.el(id);
  if (node) node.disabled = !on;
}

const exportButtons = (d) => d.el('history-detail-panel')?.querySelectorAll('[data-export]') ?? [];

// `target` the selected row, `entry` its local audio entry.
export function drawButtons(d, target, entry) {
  const buttons = detailButtons(target, entry);
  for (const [id, on] of Object.entries(buttons.enabled)) enableControl(d, id, on);
  for (const [id, on] of Object.entries(buttons.shown)) showControl(d, id, on);
  for (const button of exportButtons(d)) {
    button.hidden = !buttons.exports(button.getAttribute('data-export'));
    button.disabled = !buttons.exportable;
  }
}

export function buttonsOff(d) {
  for (const id of EMPTY_PANEL_OFF) enableControl(d, id, false);
  for (const button of exportButtons(d)) button.disabled = true;
}
