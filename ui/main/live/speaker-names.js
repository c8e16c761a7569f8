// The transcript's speakers: the known ones, worked out again only when the
// tokens or settings changed, and the settings' list to name them in.
import { translate, formatMessage } from '../../shared/index.js';
import { $ } from './context.js';
import { knownSpeakers, speakerNumberLabel, speakerFieldId } from './captions.js';

export function speakersOf(live, state) {
  const memo = live.speakers;
  if (memo.settings !== state.settings || memo.finals !== state.finalTokens || memo.provisional !== state.provisionalTokens) {
    const keys = knownSpeakers(state, memo.tally(state.finalTokens));
    Object.assign(memo, { settings: state.settings, finals: state.finalTokens, provisional: state.provisionalTokens, keys });
  }
  return memo.keys;
}

function emptyList() {
  const empty = document.createElement('p');
  empty.className = 'small-text muted';
  empty.setAttribute('data-i18n', 'settings.speakerNamesEmpty');
  empty.textContent = translate('settings.speakerNamesEmpty');
  return empty;
}

function speakerField(key, name, placeholder) {
  const row = document.createElement('label');
  row.className = 'set-field set-speaker-row';
  const caption = document.createElement('span');
  caption.textContent = speakerNumberLabel(key, formatMessage);
  const input = document.createElement('input');
  input.type = 'text';
  input.className = 'set-input';
  input.id = speakerFieldId(key);
  input.maxLength = 80;
  input.setAttribute('data-speaker-id', key);
  input.setAttribute('data-i18n-placeholder', 'settings.speakerNamePlaceholder');
  input.placeholder = placeholder;
  input.value = name ?? '';
  row.append(caption, input);
  return row;
}

// One field per known speaker, holding its saved name. Unless forced the list
// is left alone while one of its fields has the focus, so typing is never
// interrupted.
export function renderSpeakerLabels(state, force = false) {
  const list = $('speaker-label-list');
  if (!list || !state) return;
  const focused = list.ownerDocument.activeElement;
  if (!force && focused !== list && list.contains(focused)) return;
  const speakers = knownSpeakers(state);
  if (speakers.length === 0) {
    list.replaceChildren(emptyList());
    return;
  }
  const labels = state.settings?.speakerLabels ?? {};
  const placeholder = translate('settings.speakerNamePlaceholder');
  list.replaceChildren(...speakers.map((key) => speakerField(key, labels[key], placeholder)));
}

// The list follows the speakers and the saved names.
export function renderSpeakerListOnChange(live, state) {
  const drawn = `${speakersOf(live, state).join('\u0001')}\u0002${JSON.stringify(state.settings?.speakerLabels ?? {})}`;
  if (live.speakers.drawn === drawn) return;
  live.speakers.drawn = drawn;
  renderSpeakerLabels(state);
}
