// The meetings screen drawn from the controller's state. Titles, names,
// tasks and transcript text come from the service and are escaped.
import { escapeHtml, getUiLanguage } from '../../shared/index.js';
import { localeFor } from '../../shared/locale.js';
import {
  SOURCE_KEYS, meetingTitle, meetingSubline, formatLineTime, formatDueDate, targetLineIndex,
} from './model.js';
import { SEARCH_MAX } from './controller.js';

const SOURCES = [['', 'meetings.sourceAll'], ...Object.entries(SOURCE_KEYS)];
const STATUSES = [['open', 'meetings.statusOpen'], ['done', 'meetings.statusDone'], ['all', 'meetings.statusAll']];

function chips(name, options, current, tx) {
  return options.map(([value, key]) => `<button type="button" class="ai-chip" data-meetings-${name}="${value}" aria-pressed="${value === current ? 'true' : 'false'}">${tx(key)}</button>`).join('');
}

function empty(titleKey, bodyKey, tx) {
  return `<div class="screen-empty"><p class="screen-empty-title">${tx(titleKey)}</p><p class="screen-empty-body">${tx(bodyKey)}</p></div>`;
}

// A line of a search hit, inside the hit's button.
function hitLineMarkup(line) {
  const speaker = line.speaker ? `<strong>${escapeHtml(line.speaker)}:</strong> ` : '';
  const time = formatLineTime(line.startMs);
  return `<span class="meeting-line">${time ? `<span class="meeting-time">${time}</span> ` : ''}${speaker}<span>${escapeHtml(line.original || line.translated)}</span></span>`;
}

function itemMarkup(item, state, texts, inTracker) {
  const { t, format, tx } = texts;
  const done = item.status === 'done';
  const disabled = !item.canEdit || state.toggling;
  const title = item.canEdit ? '' : ` title="${tx('meetings.readOnlyHint')}"`;
  const meta = [
    item.owner ? format('meetings.ownerLabel', { name: item.owner }) : '',
    item.dueDate ? format('meetings.dueLabel', { date: formatDueDate(item.dueDate) }) : item.due ? format('meetings.dueLabel', { date: item.due }) : '',
    inTracker ? meetingTitle(item.meeting, texts) : '',
  ].filter(Boolean).join(' · ');
  const time = item.startMs === null ? '' : ` · <button type="button" class="link-btn" data-meetings-jump="${escapeHtml(item.meeting.id)}" data-ms="${item.startMs}">${formatLineTime(item.startMs)}</button>`;
  return `<li class="meeting-item${done ? ' is-done' : ''}">
    <button type="button" role="checkbox" class="meeting-check" data-meetings-toggle="${escapeHtml(item.id)}" aria-checked="${done}" aria-label="${tx(done ? 'meetings.markOpen' : 'meetings.markDone')}"${disabled ? ' disabled' : ''}${title}>${done ? '✓' : ''}</button>
    <div><div class="meeting-task">${escapeHtml(item.task)}</div><div class="small-text muted">${escapeHtml(meta)}${time}</div></div>
  </li>`;
}

function listMarkup(state, texts) {
  const { tx } = texts;
  const list = state.list;
  const selected = state.detail?.id;
  const searching = state.query !== '';
  const shown = searching ? list.hits : list.rows;
  let rows;
  if (shown.length === 0) {
    if (list.state === 'loading' || list.state === 'idle') rows = `<p class="small-text muted" role="status">${tx('meetings.loading')}</p>`;
    else if (list.state === 'error') rows = `<p class="notice error" role="alert">${escapeHtml(list.error)}</p>`;
    else rows = searching ? empty('meetings.noResultsTitle', 'meetings.noResultsDesc', tx) : empty('meetings.emptyTitle', 'meetings.emptyDesc', tx);
  } else if (searching) {
    rows = list.hits.map((hit, index) => {
      const badge = hit.kind === 'recap' ? ` <span class="badge">${tx('meetings.fromRecap')}</span>` : '';
      return `<li class="meeting-row${hit.meeting.id === selected ? ' is-selected' : ''}"><button type="button" data-meetings-hit="${index}">
        <span class="meeting-title">${escapeHtml(meetingTitle(hit.meeting, texts))}</span>${badge}
        <span class="small-text muted">${escapeHtml(meetingSubline(hit.meeting, texts))}</span>
        ${hit.lines.map(hitLineMarkup).join('')}</button></li>`;
    }).join('');
  } else {
    rows = list.rows.map((meeting) => {
      const badge = meeting.hasRecap ? ` <span class="badge">${tx('meetings.recapBadge')}</span>` : '';
      return `<li class="meeting-row${meeting.id === selected ? ' is-selected' : ''}"><button type="button" data-meetings-open="${escapeHtml(meeting.id)}">
        <span class="meeting-title">${escapeHtml(meetingTitle(meeting, texts))}</span>${badge}
        <span class="small-text muted">${escapeHtml(meetingSubline(meeting, texts))}</span></button></li>`;
    }).join('');
  }
  if (shown.length > 0) rows = `<ul class="meeting-list" aria-label="${tx('meetings.listLabel')}">${rows}</ul>`;
  const more = list.cursor !== null && list.cursor !== undefined && list.cursor !== ''
    ? `<button type="button" class="live-btn" data-meetings-more${list.state === 'loading' ? ' disabled' : ''}>${tx('meetings.loadMore')}</button>`
    : '';
  const failedPage = shown.length > 0 && list.state === 'error' ? `<p class="notice error" role="alert">${escapeHtml(list.error)}</p>` : '';
  return `<form class="meetings-search" data-meetings-search role="search">
      <input type="search" class="set-input" name="q" maxlength="${SEARCH_MAX}" value="${escapeHtml(state.query)}" placeholder="${tx('meetings.searchPlaceholder')}" aria-label="${tx('meetings.searchLabel')}">
      <button type="submit" class="live-btn">${tx('meetings.searchButton')}</button>
    </form>
    <p class="small-text muted">${tx('meetings.searchHint')}</p>
    <div class="meetings-chips" role="group" aria-label="${tx('meetings.filterSource')}">${chips('source', SOURCES, state.source, tx)}</div>
    ${failedPage}${rows}${more}`;
}

function detailMarkup(state, texts) {
  const { tx } = texts;
  const detail = state.detail;
  const back = `<button type="button" class="link-btn" data-meetings-back>${tx('meetings.backToMeetings')}</button>`;
  if (detail.loading) return `${back}<p class="small-text muted" role="status">${tx('meetings.loading')}</p>`;
  if (detail.error || !detail.meeting) return `${back}<p class="notice error" role="alert">${escapeHtml(detail.error)}</p>`;
  const target = targetLineIndex(detail.lines, detail.targetMs);
  const items = detail.items.length
    ? `<ul class="meeting-items">${detail.items.map((item) => itemMarkup(item, state, texts, false)).join('')}</ul>`
    : `<p class="small-text muted">${tx('meetings.meetingNoActions')}</p>`;
  const lines = detail.lines.length
    ? detail.lines.map((line, index) => {
      const extra = index === target ? ' class="meeting-line is-target" aria-current="true"' : '';
      const speaker = line.speaker ? `<strong>${escapeHtml(line.speaker)}:</strong> ` : '';
      const time = formatLineTime(line.startMs);
      const translated = line.translated ? ` <span class="meeting-translated">${escapeHtml(line.translated)}</span>` : '';
      return `<div${extra || ' class="meeting-line"'}>${time ? `<span class="meeting-time">${time}</span> ` : ''}${speaker}<span>${escapeHtml(line.original)}</span>${translated}</div>`;
    }).join('')
    : `<p class="small-text muted">${tx('meetings.noTranscript')}</p>`;
  return `${back}
    <h2 class="meeting-detail-title">${escapeHtml(meetingTitle(detail.meeting, texts))}</h2>
    <p class="small-text muted">${escapeHtml(meetingSubline(detail.meeting, texts))}</p>
    <h3>${tx('meetings.actionsTitle')}</h3>${items}
    <h3>${tx('meetings.transcriptTitle')}</h3><div class="meeting-transcript">${lines}</div>`;
}

function trackerMarkup(state, texts) {
  const { tx } = texts;
  const tracker = state.tracker;
  let body;
  if (tracker.items.length === 0) {
    if (tracker.state === 'loading' || tracker.state === 'idle') body = `<p class="small-text muted" role="status">${tx('meetings.loading')}</p>`;
    else if (tracker.state === 'error') body = `<p class="notice error" role="alert">${escapeHtml(tracker.error)}</p>`;
    else body = empty('meetings.actionsEmptyTitle', 'meetings.actionsEmptyDesc', tx);
  } else {
    body = `<ul class="meeting-items">${tracker.items.map((item) => itemMarkup(item, state, texts, true)).join('')}</ul>`;
  }
  const more = tracker.cursor !== null && tracker.cursor !== undefined && tracker.cursor !== ''
    ? `<button type="button" class="live-btn" data-meetings-more-items${tracker.state === 'loading' ? ' disabled' : ''}>${tx('meetings.loadMore')}</button>`
    : '';
  return `<p class="small-text muted">${tx('meetings.actionsSubtitle')}</p>
    <div class="meetings-chips" role="group" aria-label="${tx('meetings.filterStatus')}">${chips('status', STATUSES, state.statusFilter, tx)}
    <button type="button" class="live-btn" data-meetings-refresh>${tx('settings.refreshArtifacts')}</button></div>${body}${more}`;
}

export function meetingsMarkup(state, { t, format }) {
  const texts = { t, format, tx: (key) => escapeHtml(t(key)), locale: localeFor(getUiLanguage()) };
  const { tx } = texts;
  const tab = (id, key) => `<button type="button" role="tab" data-meetings-tab="${id}" aria-selected="${state.tab === id}">${tx(key)}</button>`;
  const notice = state.notice ? `<p class="notice error" role="alert">${escapeHtml(state.notice)}</p>` : '';
  let body;
  if (state.tab === 'actions') body = trackerMarkup(state, texts);
  else body = `<div class="meetings-library">${listMarkup(state, texts)}</div>${state.detail ? `<div class="meetings-detail">${detailMarkup(state, texts)}</div>` : ''}`;
  return `<p class="small-text muted">${tx('meetings.subtitle')}</p>
    <div class="meetings-tabs" role="tablist" aria-label="${tx('meetings.tabsLabel')}">${tab('meetings', 'meetings.tabMeetings')}${tab('actions', 'meetings.tabActions')}</div>
    ${notice}<div class="meetings-body${state.detail && state.tab === 'meetings' ? ' has-detail' : ''}">${body}</div>`;
}

// Draws the screen into `root` on every change and sends its clicks to the controller.
export function bindMeetingsView(root, controller) {
  root.addEventListener('click', (event) => {
    const at = (name) => event.target.closest(`[data-meetings-${name}]`);
    const value = (name) => at(name)?.getAttribute(`data-meetings-${name}`);
    if (at('tab')) void controller.setTab(value('tab'));
    else if (at('source')) void controller.setSource(value('source'));
    else if (at('status')) void controller.setStatusFilter(value('status'));
    else if (at('refresh')) void controller.refreshTracker();
    else if (at('more')) void controller.loadMore();
    else if (at('more-items')) void controller.loadMoreItems();
    else if (at('back')) controller.closeDetail();
    else if (at('toggle')) void controller.toggle(value('toggle'));
    else if (at('jump')) void controller.jumpTo(value('jump'), Number(at('jump').getAttribute('data-ms')));
    else if (at('open')) void controller.openDetail(value('open'));
    else if (at('hit')) {
      const hit = controller.state.list.hits[Number(value('hit'))];
      if (hit) void controller.openDetail(hit.meeting.id, hit.lines[0]?.startMs ?? hit.startMs);
    }
  });
  root.addEventListener('submit', (event) => {
    const form = event.target.closest('[data-meetings-search]');
    if (!form) return;
    event.preventDefault();
    void controller.search(form.elements.q.value);
  });
  root.addEventListener('input', (event) => {
    const form = event.target.closest('[data-meetings-search]');
    if (form && event.target.value.trim() === '' && controller.state.query !== '') void controller.search('');
  });
}

const scrolledTo = new WeakMap();

export function drawMeetings(root, state, texts) {
  const field = root.querySelector('[data-meetings-search] input');
  const focused = field && root.ownerDocument.activeElement === field ? { value: field.value, at: field.selectionStart } : null;
  root.innerHTML = meetingsMarkup(state, texts);
  if (focused) {
    const again = root.querySelector('[data-meetings-search] input');
    again.value = focused.value;
    again.focus();
    again.setSelectionRange(focused.at, focused.at);
  }
  // The target line is brought to the middle once per new target.
  const target = state.detail && !state.detail.loading ? `${state.detail.id}|${state.detail.targetMs}` : null;
  if (target !== scrolledTo.get(root)) {
    scrolledTo.set(root, target);
    root.querySelector('.meeting-line.is-target')?.scrollIntoView?.({ block: 'center' });
  }
}
