import {
  applyTranslations, translate, formatMessage, initTheme, refreshSegmentedControls,
  saveThemePreference, applyTheme, showToast, loadThemePreference,
} from '/shared/index.js';

const TOKENS = [
  '--ground', '--surface', '--raised', '--active', '--active-ink', '--border', '--rule', '--control',
  '--text', '--muted', '--faint', '--primary', '--onprimary', '--accent', '--accent-wash', '--highlight',
  '--onhighlight', '--positive', '--negative', '--caution', '--pill-positive-bg', '--pill-negative-bg',
  '--pill-warning-bg', '--pill-neutral-bg', '--speaker-a', '--speaker-b', '--speaker-c', '--speaker-d',
  '--blue-50', '--blue-100', '--blue-200', '--blue-500', '--blue-700', '--amber-400', '--amber-100',
];

const resolved = initTheme();
document.getElementById('g-theme-line').textContent = `${loadThemePreference()} → ${resolved}`;

const swatches = document.getElementById('g-swatches');
for (const token of TOKENS) {
  const cell = document.createElement('div');
  cell.className = 'g-swatch';
  const chip = document.createElement('i');
  chip.style.background = `var(${token})`;
  const name = document.createElement('span');
  name.textContent = token;
  cell.append(chip, name);
  swatches.append(cell);
}

document.getElementById('g-maintenance').textContent = formatMessage('maintenance.defaultMessage', { minutes: 15 });
document.getElementById('g-speaker-c').textContent = formatMessage('history.speakerNumber', { 0: 3 });
document.getElementById('g-speaker-d').textContent = formatMessage('history.speakerNumber', { 0: 4 });
const flags = document.getElementById('g-flags');
for (const code of ['auto', 'en', 'vi', 'de', 'ja', 'zh', 'ko', 'pt', 'es', 'fr', 'it', 'id', 'th', 'en-GB', 'pt-BR', 'zh-TW']) {
  const img = document.createElement('img');
  img.className = 'flag-icon';
  img.src = `/flags/${code}.svg`;
  img.alt = code;
  flags.append(img);
}

applyTranslations();
const select = document.getElementById('g-theme');
select.value = loadThemePreference();
select.addEventListener('change', () => {
  saveThemePreference(select.value || 'system');
  applyTheme(select.value || 'system');
});
refreshSegmentedControls();

showToast(translate('settingsScreen.saved').replace('{time}', '12:30'), 'success', 600000);
showToast('LOCAL_AI_FILE_UNREADABLE: permission denied', 'error', 600000);
showToast(translate('history.queueSyncError'), 'warning', 600000);
showToast('<b>not bold</b>', 'info', 600000);

await Promise.all([...document.images].map((img) => img.decode().catch(() => {})));
document.body.dataset.ready = '1';
