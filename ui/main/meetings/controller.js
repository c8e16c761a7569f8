// The meetings screen's state and requests: the library list and search,
// one meeting's detail, the action-item tracker and its toggles. Every
// request carries its kind's generation, so the answer of a superseded one
// drops out; `render()` runs after every change.
import { normalizeMeeting, normalizeLine, normalizeHit, normalizeItem, errorTextOf } from './model.js';
import { AccountApiError } from '../account.js';

export const SEARCH_MAX = 200;
const ITEMS_PER_MEETING = 100;

function freshState() {
  return {
    tab: 'meetings',
    source: '',
    query: '',
    list: { rows: [], hits: [], cursor: null, state: 'idle', error: '' },
    detail: null,
    statusFilter: 'open',
    tracker: { items: [], cursor: null, state: 'idle', error: '' },
    toggling: false,
    notice: '',
  };
}

// A count cursor lowered by one, not below 0, in the type it came in.
function lowerCursor(cursor) {
  if (cursor === null || cursor === undefined || cursor === '') return cursor;
  const n = Number(cursor);
  if (!Number.isFinite(n)) return cursor;
  const lowered = Math.max(0, n - 1);
  return typeof cursor === 'string' ? String(lowered) : lowered;
}

// deps: meetings (the account client's meeting resources), hasSession(), t,
// render().
export function createMeetingsController(deps) {
  let state = freshState();
  const generations = { list: 0, tracker: 0, detail: 0, toggle: 0 };
  const render = () => deps.render?.(state);
  // A refused request in the words of its answer; other failures unchanged.
  const refused = (error) => {
    throw error instanceof AccountApiError ? new Error(errorTextOf(error.body, deps.t)) : error;
  };

  async function loadList({ more = false } = {}) {
    if (!deps.hasSession()) return;
    const generation = ++generations.list;
    const list = state.list;
    if (!more) list.cursor = null;
    const cursor = more ? list.cursor : null;
    list.state = 'loading';
    render();
    const searching = state.query !== '';
    try {
      const body = await (searching
        ? deps.meetings.search({ q: state.query, source: state.source, cursor })
        : deps.meetings.list({ source: state.source, cursor })).catch(refused);
      if (generation !== generations.list) return;
      const rows = searching ? [] : (Array.isArray(body?.meetings) ? body.meetings : []).map(normalizeMeeting).filter(Boolean);
      const hits = searching ? (Array.isArray(body?.results) ? body.results : []).map(normalizeHit).filter(Boolean) : [];
      list.rows = more ? [...list.rows, ...rows] : rows;
      list.hits = more ? [...list.hits, ...hits] : hits;
      list.cursor = body?.nextCursor ?? null;
      list.state = 'ready';
      list.error = '';
    } catch (error) {
      if (generation !== generations.list) return;
      list.state = 'error';
      list.error = error?.message || deps.t('meetings.genericError');
      if (!more) {
        list.rows = [];
        list.hits = [];
      }
    }
    render();
  }

  async function loadTracker({ more = false } = {}) {
    if (!deps.hasSession()) return;
    const generation = ++generations.tracker;
    const tracker = state.tracker;
    if (!more) tracker.cursor = null;
    const cursor = more ? tracker.cursor : null;
    tracker.state = 'loading';
    render();
    try {
      const body = await deps.meetings.actionItems({ status: state.statusFilter, cursor }).catch(refused);
      if (generation !== generations.tracker) return;
      const items = (Array.isArray(body?.items) ? body.items : []).map(normalizeItem).filter(Boolean);
      tracker.items = more ? [...tracker.items, ...items] : items;
      tracker.cursor = body?.nextCursor ?? null;
      tracker.state = 'ready';
      tracker.error = '';
    } catch (error) {
      if (generation !== generations.tracker) return;
      tracker.state = 'error';
      tracker.error = error?.message || deps.t('meetings.genericError');
      if (!more) tracker.items = [];
    }
    render();
  }

  async function openDetail(meetingId, targetMs = null) {
    if (!deps.hasSession()) return;
    const generation = ++generations.detail;
    state.detail = { id: meetingId, meeting: null, lines: [], targetMs, items: [], loading: true, error: '' };
    render();
    const detail = state.detail;
    try {
      const body = await deps.meetings.get(meetingId).catch(refused);
      if (generation !== generations.detail) return;
      const meeting = normalizeMeeting(body?.meeting);
      if (!meeting) throw new Error(deps.t('meetings.genericError'));
      detail.meeting = meeting;
      detail.lines = (Array.isArray(body?.lines) ? body.lines : []).map(normalizeLine);
      let items = [];
      try {
        const answer = await deps.meetings.actionItems({ status: 'all', meetingId: meeting.id, limit: ITEMS_PER_MEETING });
        items = (answer?.items ?? []).map(normalizeItem).filter(Boolean);
      } catch {
        // The meeting shows without items.
      }
      if (generation !== generations.detail) return;
      detail.items = items;
    } catch (error) {
      if (generation !== generations.detail) return;
      detail.error = error?.message || deps.t('meetings.genericError');
    }
    detail.loading = false;
    render();
  }

  function closeDetail() {
    generations.detail += 1;
    state.detail = null;
    render();
  }

  async function toggle(itemId) {
    if (state.toggling || !deps.hasSession()) return;
    const current = state.detail?.items.find((i) => i.id === itemId) ?? state.tracker.items.find((i) => i.id === itemId);
    if (!current || !current.canEdit) return;
    const generation = ++generations.toggle;
    state.toggling = true;
    render();
    try {
      const body = await deps.meetings.setActionItem(itemId, current.status === 'done' ? 'open' : 'done').catch(refused);
      if (generation !== generations.toggle) return;
      const item = normalizeItem(body?.item);
      if (!item) throw new Error(deps.t('meetings.genericError'));
      if (state.detail) state.detail.items = state.detail.items.map((i) => (i.id === item.id ? item : i));
      const tracker = state.tracker;
      const inTracker = tracker.items.some((i) => i.id === item.id);
      if (!inTracker) {
        if (tracker.state === 'ready') tracker.state = 'idle';
      } else if (state.statusFilter === 'all') {
        tracker.items = tracker.items.map((i) => (i.id === item.id ? item : i));
      } else {
        tracker.items = tracker.items.filter((i) => i.id !== item.id);
        tracker.cursor = lowerCursor(tracker.cursor);
      }
      state.notice = '';
    } catch (error) {
      if (generation !== generations.toggle) return;
      state.notice = error?.message || deps.t('meetings.genericError');
    }
    state.toggling = false;
    render();
  }

  return {
    get state() {
      return state;
    },
    open() {
      if (!deps.hasSession()) return;
      if (state.list.state !== 'loading') void loadList();
      if (state.tab === 'actions' && state.tracker.state !== 'loading') void loadTracker();
    },
    rerender: render,
    reset({ reload = false } = {}) {
      for (const kind of Object.keys(generations)) generations[kind] += 1;
      state = freshState();
      render();
      if (reload) void loadList();
    },
    search(text) {
      const query = String(text ?? '').trim().slice(0, SEARCH_MAX);
      if (query === state.query && query === '') return;
      state.query = query;
      return loadList();
    },
    setSource(source) {
      state.source = source;
      return loadList();
    },
    loadMore: () => loadList({ more: true }),
    openDetail,
    closeDetail,
    setTab(tab) {
      state.tab = tab === 'actions' ? 'actions' : 'meetings';
      render();
      if (state.tab === 'actions' && state.tracker.state === 'idle') return loadTracker();
      if (state.tab === 'meetings' && state.list.state === 'idle') return loadList();
      return undefined;
    },
    setStatusFilter(status) {
      state.statusFilter = ['open', 'done', 'all'].includes(status) ? status : 'open';
      return loadTracker();
    },
    refreshTracker: () => loadTracker(),
    loadMoreItems: () => loadTracker({ more: true }),
    toggle,
    // A time link: within the open meeting it moves the target line;
    // elsewhere it opens that meeting at that time on the meetings tab.
    jumpTo(meetingId, startMs) {
      if (state.detail?.meeting?.id === meetingId && state.tab === 'meetings') {
        state.detail.targetMs = startMs;
        render();
        return undefined;
      }
      state.tab = 'meetings';
      return openDetail(meetingId, startMs);
    },
  };
}
