// The help panel: the four-step guide and the help links.
import { getUiLanguage } from '../../shared/index.js';
import { text, t } from './kit.js';
import { helpLinkUrl, openExternal, SUPPORT_EMAIL, LIVESTREAM_GUIDE_PATH } from '../links.js';

const STEPS = [1, 2, 3, 4];
const LINKS = [
  ['guide', 'help.guideLink'],
  [LIVESTREAM_GUIDE_PATH, 'help.livestreamGuideLink'],
  ['troubleshooting', 'help.troubleshootingLink'],
  ['email', 'help.emailLink'],
];

export function markup() {
  const steps = STEPS.map((n) => `<li class="help-step">${text('strong', `guide.step${n}Title`)}${text('p', `guide.step${n}Desc`, 'class="small-text muted"')}</li>`).join('');
  const links = LINKS.map(([link, key]) => {
    const extra = link === 'email' ? ` <span class="small-text muted">${SUPPORT_EMAIL}</span>` : '';
    return `<button type="button" class="set-btn help-link" data-help-link="${link}"><span data-i18n="${key}">${t(key)}</span>${extra}</button>`;
  }).join('');
  return `<div class="settings-tab-panel set-panel help-screen" data-settings-panel="help" role="tabpanel" hidden>
  <div class="set-card help-card">${text('h2', 'guide.title', 'class="set-group-title"')}<ol class="help-steps">${steps}</ol></div>
  <div class="set-card help-card">${text('h2', 'help.moreTitle', 'class="set-group-title"')}<div class="help-links">${links}</div></div>
</div>`;
}

export function bindHelpLinks(root = document) {
  for (const button of root.querySelectorAll('[data-help-link]')) {
    button.addEventListener('click', () => void openExternal(helpLinkUrl(button.getAttribute('data-help-link'), getUiLanguage())));
  }
}
