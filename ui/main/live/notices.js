// The live screen's notices: the mascot's bubble while the screen shows,
// a toast otherwise.
import { showToast, showMessageText } from '../../shared/index.js';
import { $ } from './context.js';

export function showLiveNotice(live, message, ms = 3000, kind = 'info') {
  const bubble = $('mascot-bubble');
  const section = bubble?.closest('[data-screen-panel]');
  if (!bubble || !section || section.hidden) {
    showToast(typeof message === 'function' ? message : String(message ?? ''), kind, ms);
    return;
  }
  showMessageText(bubble, message, () => {
    bubble.hidden = true;
  });
  bubble.dataset.kind = kind;
  bubble.hidden = false;
  clearTimeout(live.timers.notice);
  live.timers.notice = setTimeout(() => {
    bubble.hidden = true;
  }, ms);
}
