// Presence drawn into the page: the shell's incoming-call banner and notice,
// the direct-call block (its status, the recent contacts and missed calls,
// the ringing clock) and the call settings, with their controls.
import { translate, formatMessage, getUiLanguage, formatDateTime } from '../../shared/index.js';
import { $, setText, show } from './context.js';
import { filterContacts, partyName, secondsLeft, MISSED_SHOWN } from './presence-rules.js';
import {
  catalogueCodes, languageName, relativeTime, directionKey, missedCallParty, directResultKey, ringClock,
} from './screen-rules.js';

function listEntry(name, secondLine, buttonLabel, onCall, extra = null) {
  const item = document.createElement('li');
  item.className = 'call-list-entry';
  const text = document.createElement('span');
  text.className = 'call-list-text';
  const strong = document.createElement('strong');
  strong.textContent = name;
  text.append(strong);
  if (secondLine) {
    const small = document.createElement('span');
    small.className = 'small-text muted';
    small.textContent = secondLine;
    text.append(small);
  }
  if (extra) text.append(extra);
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'set-btn small';
  button.textContent = translate('call.direct.callButton');
  button.setAttribute('aria-label', buttonLabel);
  button.addEventListener('click', (event) => {
    event.stopPropagation();
    onCall();
  });
  item.append(text, button);
  item.addEventListener('click', onCall);
  return item;
}

function listMessage(key) {
  const item = document.createElement('li');
  item.className = 'small-text muted';
  item.textContent = key === '…' ? '…' : translate(key);
  return item;
}

function contactEntry(call, contact) {
  const name = partyName(contact);
  const direction = document.createElement('span');
  direction.className = 'small-text muted';
  direction.textContent = [translate(directionKey(contact.lastDirection)), relativeTime(contact.lastCallAt, Date.now(), getUiLanguage(), formatDateTime)]
    .filter(Boolean).join(' · ');
  const target = contact.callHandle ? `@${contact.callHandle}` : '';
  const hint = contact.emailHint && contact.emailHint !== name ? contact.emailHint : '';
  return listEntry(name, hint, formatMessage('call.direct.callContact', { name }),
    () => void call.presence.dial(target, name, target ? null : contact.userId), direction);
}

function missedEntry(call, invitation) {
  const { name, target, userId } = missedCallParty(invitation);
  return listEntry(formatMessage('call.direct.missedFrom', { name }), invitation.createdAt ? formatDateTime(invitation.createdAt) : '',
    formatMessage('call.direct.callContact', { name }), () => void call.presence.dial(target, name, userId));
}

// The recent contacts, filtered by what is typed in the target field (all of
// the matching ones while something is typed, a page at a time otherwise),
// and the newest missed calls.
function drawLists(call, state) {
  const recent = $('call-direct-recent');
  const missed = $('call-direct-missed');
  if (!recent || !missed) return;
  if (state.listState !== 'ready') {
    const [a, b] = state.listState === 'error' ? ['call.direct.recentLoadFailed', 'call.direct.missedLoadFailed'] : ['…', '…'];
    recent.replaceChildren(listMessage(a));
    missed.replaceChildren(listMessage(b));
    show('call-direct-more', false);
    return;
  }
  const typed = $('call-direct-target')?.value ?? '';
  const matching = filterContacts(state.contacts, typed);
  const shown = typed.trim() ? matching : matching.slice(0, state.shown);
  recent.replaceChildren(...(shown.length ? shown.map((c) => contactEntry(call, c)) : [listMessage('call.direct.recentEmpty')]));
  show('call-direct-more', !typed.trim() && matching.length > state.shown);
  const missedShown = state.missed.slice(0, MISSED_SHOWN);
  missed.replaceChildren(...(missedShown.length ? missedShown.map((i) => missedEntry(call, i)) : [listMessage('call.direct.missedEmpty')]));
}

function drawDirectStatus(call, state) {
  const status = $('call-direct-status');
  if (!status) return;
  status.replaceChildren();
  if (state.errorKey) {
    status.textContent = translate(state.errorKey);
    return;
  }
  const result = state.result;
  if (!result) return;
  const text = document.createElement('span');
  text.textContent = formatMessage(directResultKey(result.kind), { name: result.name });
  const again = document.createElement('button');
  again.type = 'button';
  again.className = 'set-btn small';
  again.textContent = translate('call.direct.callAgain');
  again.addEventListener('click', () => void call.presence.dial(result.target, result.name, result.userId));
  status.append(text, ' ', again);
}

function drawRinging(state) {
  const ring = state.outgoing;
  if (!ring) return;
  setText('call-ringing-title', formatMessage('call.direct.ringing', { name: ring.name }));
  setText('call-ringing-clock', ringClock(secondsLeft(ring.expiresAt, Date.now())));
}

// The language to hear the call in, filled once per invitation: the room's
// receive language, else the interface language, else English.
function fillReceiveLanguage(call, invitation) {
  const select = $('incoming-call-language');
  if (!select || select.dataset.invitation === invitation.invitationId) return;
  const codes = catalogueCodes();
  select.dataset.invitation = invitation.invitationId;
  select.replaceChildren(...codes.map((code) => new Option(languageName(code, getUiLanguage(), translate), code)));
  const wanted = call.room?.host.getReceiveLanguage() || getUiLanguage();
  select.value = codes.includes(wanted) ? wanted : 'en';
  select.setAttribute('aria-label', translate('call.receiveLanguage'));
}

function drawBanner(call, state) {
  const banner = $('incoming-call-banner');
  if (!banner) return;
  const invitation = state.invitation;
  call.callWaiting = Boolean(invitation);
  banner.hidden = !invitation;
  if (!invitation) return;
  const name = partyName(invitation.caller);
  banner.querySelector('.incoming-call-title').textContent = formatMessage('call.incoming.callingYou', { name });
  const seconds = formatMessage('call.incoming.remaining', { seconds: secondsLeft(invitation.expiresAt, Date.now()) });
  const language = invitation.caller.language;
  banner.querySelector('.incoming-call-meta').textContent = language
    ? `${formatMessage('call.incoming.language', { language: languageName(language, getUiLanguage(), translate) })} · ${seconds}`
    : seconds;
  banner.querySelector('.incoming-call-save').textContent = invitation.localSave ? translate('call.incoming.savedOnCallerDevice') : '';
  fillReceiveLanguage(call, invitation);
  $('incoming-call-ring-toggle').checked = call.presence.ringPreference();
  setText('incoming-call-accept', translate('call.incoming.accept'));
  setText('incoming-call-decline', translate('call.incoming.decline'));
}

function drawNotice(state) {
  const notice = $('incoming-call-notice');
  if (!notice) return;
  notice.hidden = !state.notice;
  notice.textContent = state.notice ? formatMessage(state.notice.key, state.notice.values) : '';
}

// The shell's banner gets its control styles and the ring switch its label.
function dressBanner() {
  const toggle = $('incoming-call-ring-toggle');
  if (toggle && !toggle.closest('label')) {
    const label = document.createElement('label');
    label.className = 'set-row set-check incoming-call-ring';
    const text = document.createElement('span');
    text.setAttribute('data-i18n', 'call.incoming.ringOnThisDevice');
    text.textContent = translate('call.incoming.ringOnThisDevice');
    toggle.replaceWith(label);
    label.append(toggle, text);
  }
  $('incoming-call-language')?.classList.add('set-select');
  $('incoming-call-accept')?.classList.add('set-btn', 'primary');
  $('incoming-call-decline')?.classList.add('set-btn');
}

// Bound once for the page: the ring tone waits for the user's first
// interaction with it.
function bindPresenceControls(call) {
  if (call.bound.presence) return;
  call.bound.presence = true;
  const on = (id, event, fn) => $(id)?.addEventListener(event, fn);
  const mark = () => call.presence?.noteInteraction();
  document.addEventListener('pointerdown', mark, true);
  document.addEventListener('keydown', mark, true);
  if (globalThis.navigator?.userActivation?.hasBeenActive) mark();
  on('incoming-call-accept', 'click', () => void call.presence.accept($('incoming-call-language')?.value));
  on('incoming-call-decline', 'click', () => void call.presence.decline());
  on('incoming-call-ring-toggle', 'change', (e) => {
    call.presence.setRingPreference(e.currentTarget.checked);
    if ($('call-settings-ring')) $('call-settings-ring').checked = e.currentTarget.checked;
  });
  on('call-settings-ring', 'change', (e) => call.presence.setRingPreference(e.currentTarget.checked));
  on('call-settings-save', 'click', () => void call.presence.saveSettings({
    callHandle: $('call-settings-handle')?.value ?? '',
    callReachability: $('call-settings-reachability')?.value ?? '',
    missedCallEmail: $('call-settings-missed-email')?.checked === true,
  }));
}

// Bound once per drawn direct-call block.
function bindDirectControls(call) {
  const target = $('call-direct-target');
  if (!target || target.dataset.bound) return;
  target.dataset.bound = '1';
  const dial = () => void call.presence?.dial(target.value);
  $('call-direct-call')?.addEventListener('click', dial);
  target.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') dial();
  });
  target.addEventListener('input', () => call.presence && drawLists(call, call.presence.state));
  $('call-direct-more')?.addEventListener('click', () => call.presence?.showMore());
}

// The presence client's view (see presence.js).
export function createPresenceView(call) {
  return {
    bind: (client) => {
      dressBanner();
      bindPresenceControls(call);
      bindDirectControls(call);
      if ($('call-settings-ring')) $('call-settings-ring').checked = client.ringPreference();
    },
    banner: (state) => drawBanner(call, state),
    notice: drawNotice,
    status: (state) => drawDirectStatus(call, state),
    lists: (state) => drawLists(call, state),
    ringing: drawRinging,
    ringPreference: () => {
      if ($('incoming-call-ring-toggle')) $('incoming-call-ring-toggle').checked = call.presence.ringPreference();
    },
    settings: ({ callHandle, callReachability, missedCallEmail }) => {
      if ($('call-settings-handle')) $('call-settings-handle').value = callHandle;
      if (callReachability && $('call-settings-reachability')) $('call-settings-reachability').value = callReachability;
      if ($('call-settings-missed-email')) $('call-settings-missed-email').checked = missedCallEmail;
    },
    settingsStatus: (key) => setText('call-settings-status', translate(key)),
  };
}
