// The assist area: the reply assistant switch and style; the suggestions
// themselves belong to the account features.
import { group, switchRow, selectField, button, statusLine, text } from './kit.js';

export function markup() {
  return group({ title: 'settings.aiAssist', hintKey: 'settingsScreen.assistHint' }, `
  ${switchRow('enable-ai-magic-assist', 'settings.enableAiAssist')}
  ${selectField('assist-mode', 'settingsScreen.assistMode', [['meeting_reply', 'settings.meetingReply'], ['interview', 'settings.interview'], ['sales', 'settings.sales'], ['support', 'settings.support']])}
  <div class="set-actions">${button('assist-refresh-btn', 'settings.refreshAssist')}</div>
  ${statusLine('assist-status')}
  <div id="assist-suggestions" class="set-suggestions">${text('p', 'settings.assistOff', 'class="small-text muted"')}</div>`);
}

// Both controls are fields of the settings form.
export function bind() {}
