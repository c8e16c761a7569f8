// The live screen's dock and status line: the start and pause buttons, the
// session clock, the audio level and the transcript's meta line.
import { translate, formatMessage, formatClock, formatDateTime, getUiLanguage } from '../../shared/index.js';
import { pageStorage } from '../../shared/page-storage.js';
import { sendOverlaySessionState } from '../overlay-bridge.js';
import { $ } from './context.js';
import { setText, setAttr, setHidden, setDisabled } from './dom-writes.js';
import { pauseLook, startLook, metaLine } from './rules.js';
import { speakersOf } from './speaker-names.js';
import { openSourceIntro } from './input-source.js';

function renderPauseButton(state, stopping) {
  const button = $('pause-btn');
  if (!button) return;
  const look = pauseLook(state, { stopping });
  setHidden(button, !look);
  if (look) {
    setDisabled(button, look.disabled);
    if (button.dataset.look !== look.look) button.dataset.look = look.look;
    const label = translate(look.labelKey);
    setAttr(button, 'title', label);
    setAttr(button, 'aria-label', label);
    const text = button.querySelector('.live-pause-label');
    if (text) setText(text, label);
  }
  sendOverlaySessionState();
}

export function refreshStartControls(live) {
  const { store, controller } = live;
  if (!store || !controller) return;
  const state = store.getState();
  const start = $('start-btn');
  if (start) {
    const look = startLook(state, { starting: controller.isStarting(), stopping: controller.isStopping() });
    setDisabled(start, look.disabled);
    start.classList.toggle('active', look.active);
    setAttr(start, 'aria-busy', String(look.busy));
  }
  renderPauseButton(state, controller.isStopping());
}

// The clock's digits sit in a box of their own (.live-timer-text), so a tick
// repaints only them.
function renderTimer(live) {
  const timer = $('live-session-timer');
  if (!timer) return;
  const elapsed = live.store.getState().isRunning ? live.controller.elapsedMs() : null;
  setHidden(timer, elapsed === null);
  if (elapsed !== null) setText(timer.firstElementChild ?? timer, formatClock(elapsed));
}

function syncTimerInterval(live, running) {
  const { timers } = live;
  if (running && timers.clock === null) timers.clock = setInterval(() => renderTimer(live), 1000);
  if (!running && timers.clock !== null) {
    clearInterval(timers.clock);
    timers.clock = null;
  }
  renderTimer(live);
}

// The clock ticks every second while a session runs; between ticks a redraw
// only writes its digits again.
export function renderClock(live, state) {
  const level = $('live-audio-level');
  if (level) setHidden(level, !state.isRunning);
  if (state.isRunning !== live.lastRunning) {
    live.lastRunning = state.isRunning;
    syncTimerInterval(live, state.isRunning);
  } else {
    renderTimer(live);
  }
}

export function renderMeta(live, state) {
  const meta = $('transcript-meta-status');
  if (!meta) return;
  const hasTokens = state.finalTokens.length + state.provisionalTokens.length > 0;
  const facts = {
    running: state.isRunning,
    startedMs: live.controller.timing().startMs,
    speakerCount: hasTokens ? speakersOf(live, state).length : 0,
  };
  // Drawn on every message: the line is made again only when what it says changed.
  const key = `${facts.running}|${facts.startedMs}|${facts.speakerCount}|${getUiLanguage()}`;
  if (live.meta.element === meta && live.meta.key === key) return;
  live.meta = { element: meta, key };
  setText(meta, metaLine(facts, formatMessage, (ms) => formatDateTime(ms, { timeStyle: 'short' })));
}

export function setLevel(percent) {
  const fill = $('live-audio-level')?.querySelector('.live-level-fill');
  if (fill) fill.style.width = `${percent}%`;
}

export function bindSessionButtons(live) {
  $('start-btn')?.addEventListener('click', () => {
    void live.controller.pressStart({ openIntro: () => openSourceIntro(live), storage: pageStorage() })
      .finally(() => refreshStartControls(live));
  });
  $('pause-btn')?.addEventListener('click', () => void live.controller.togglePause());
}
