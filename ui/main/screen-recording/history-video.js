// The video block in the history detail of a session that has a screen
// recording: the player for the local file, its length, size and cloud
// state, reveal and delete, and the transcript as lines that jump the player
// to their moment and follow it while it plays.
import { formatClockDuration, formatByteSize, recordingErrorText } from './format.js';
import { buildVideoTranscriptLines, transcriptToVideoMs, activeLineAt } from './video-time.js';
import { screenRecordingAvailable } from './markup.js';

const CLOUD_LABELS = {
  none: 'recordings.video.cloudNone',
  uploading: 'recordings.video.cloudUploading',
  uploaded: 'recordings.video.cloudUploaded',
  failed: 'recordings.video.cloudFailed',
};

export function cloudStateLabelKey(status) {
  return Object.hasOwn(CLOUD_LABELS, status) ? CLOUD_LABELS[status] : CLOUD_LABELS.none;
}

// `d`: invoke, t, format, locale, toast, confirm, assetUrl, userAgent.
export function createHistoryVideo(d) {
  const make = (doc, tag, className, text) => {
    const element = doc.createElement(tag);
    if (className) element.className = className;
    if (text !== undefined) element.textContent = text;
    return element;
  };

  function buildHead(doc, entry, locale) {
    const head = make(doc, 'div', 'screen-video-head');
    head.append(make(doc, 'strong', '', d.t('recordings.video.title')));
    head.append(make(doc, 'div', 'screen-video-meta small-text muted', [
      formatClockDuration(entry.durationMs, locale),
      formatByteSize(entry.fileSize, locale),
      d.t(cloudStateLabelKey(entry.cloudStatus)),
    ].join(' · ')));
    return head;
  }

  // The player, and the notice shown in its place when the file cannot play.
  function buildPlayer(doc, entry) {
    const video = make(doc, 'video', 'screen-video-player');
    video.controls = true;
    video.preload = 'metadata';
    video.playsInline = true;
    video.setAttribute('playsinline', '');
    video.setAttribute('aria-label', d.t('recordings.video.playerLabel'));
    const source = d.assetUrl(String(entry.filePath ?? ''));
    if (source) video.src = source;

    const unplayable = make(doc, 'p', 'screen-video-unplayable notice warning small-text', d.t('recordings.video.unplayable'));
    unplayable.setAttribute('role', 'alert');
    unplayable.hidden = true;
    video.addEventListener('error', () => {
      video.hidden = true;
      unplayable.hidden = false;
    });
    return { video, unplayable };
  }

  function buildActions(doc, block, video, entry) {
    const actions = make(doc, 'div', 'screen-video-actions');
    const reveal = make(doc, 'button', 'rec-btn small', d.t('recordings.video.openFolder'));
    reveal.type = 'button';
    reveal.addEventListener('click', async () => {
      try {
        await d.invoke('screen_recording_reveal', { recordingId: entry.recordingId });
      } catch (error) {
        d.toast(recordingErrorText(error), 'error');
      }
    });
    const remove = make(doc, 'button', 'rec-btn small danger', d.t('recordings.video.delete'));
    remove.type = 'button';
    remove.addEventListener('click', () => void deleteVideo(block, video, entry));
    actions.append(reveal, remove);
    return actions;
  }

  // The transcript's lines, each a button that plays the video from its time.
  function buildLines(doc, video, lines, timing, locale) {
    const list = make(doc, 'div', 'screen-video-lines');
    list.setAttribute('role', 'list');
    list.setAttribute('aria-label', d.t('recordings.video.transcript'));
    const rows = [];
    if (lines.length === 0) {
      list.append(make(doc, 'p', 'small-text muted', d.t('recordings.video.noTranscript')));
    }
    for (const line of lines) {
      const at = transcriptToVideoMs(line.startMs, timing);
      const time = formatClockDuration(at, locale);
      const row = make(doc, 'button', 'screen-video-line');
      row.type = 'button';
      row.setAttribute('role', 'listitem');
      row.setAttribute('aria-label', `${d.format('recordings.video.jumpTo', { time })}: ${line.original || line.translated}`);
      row.append(make(doc, 'span', 'screen-video-time', time), make(doc, 'span', 'screen-video-original', line.original));
      if (line.translated) row.append(make(doc, 'span', 'screen-video-translated', line.translated));
      row.addEventListener('click', () => {
        video.currentTime = at / 1000;
        Promise.resolve()
          .then(() => video.play())
          .catch(() => {});
      });
      rows.push(row);
      list.append(row);
    }
    return { list, rows };
  }

  // Marks the line being spoken as the video plays and keeps it in view.
  function followPlayback(video, list, rows, lines, timing) {
    let current = -1;
    video.addEventListener('timeupdate', () => {
      const index = activeLineAt(lines, video.currentTime * 1000, timing);
      if (index === current) return;
      if (current >= 0) {
        rows[current].classList.remove('is-active');
        rows[current].removeAttribute('aria-current');
      }
      current = index;
      if (index < 0) return;
      const row = rows[index];
      row.classList.add('is-active');
      row.setAttribute('aria-current', 'true');
      list.scrollTop = Math.max(0, row.offsetTop - list.clientHeight / 2);
    });
  }

  function buildBlock(doc, entry, lines) {
    const locale = d.locale();
    const timing = entry;
    const block = make(doc, 'div', 'activity-item screen-video-block');
    block.setAttribute('data-screen-video', String(entry.recordingId));
    block.append(buildHead(doc, entry, locale));
    const { video, unplayable } = buildPlayer(doc, entry);
    block.append(video, unplayable);
    block.append(buildActions(doc, block, video, entry));
    const { list, rows } = buildLines(doc, video, lines, timing, locale);
    block.append(list);
    followPlayback(video, list, rows, lines, timing);
    return block;
  }

  async function deleteVideo(block, video, entry) {
    if (!(await d.confirm(d.t('recordings.video.deleteConfirm')))) return;
    // The player lets go of the file before it is removed.
    video.pause();
    video.removeAttribute('src');
    video.load();
    try {
      await d.invoke('screen_recording_delete', { recordingId: entry.recordingId });
    } catch (error) {
      d.toast(recordingErrorText(error), 'error');
      return;
    }
    block.remove();
    d.toast(d.t('recordings.video.deleted'), 'success');
  }

  const drawnAs = new WeakMap();

  return async function renderHistoryVideo(container, historySessionId, stillShowing = () => true) {
    if (!container || !screenRecordingAvailable(d.userAgent())) return;
    let entry;
    try {
      entry = await d.invoke('screen_recording_for_history', { historySessionId });
    } catch {
      return;
    }
    if (!entry || !stillShowing()) return;
    let lines = [];
    try {
      const session = await d.invoke('get_history_session', { id: historySessionId });
      lines = buildVideoTranscriptLines(session?.finalTokens ?? []);
    } catch {
      lines = [];
    }
    if (!stillShowing()) return;
    // The same recording drawn again as it stands keeps its block, so a
    // player the user has started plays on.
    const shown = container.querySelector('[data-screen-video]');
    const signature = JSON.stringify([entry, lines, d.locale(), d.t('recordings.video.title')]);
    if (shown && drawnAs.get(shown) === signature) return;
    shown?.remove();
    const block = buildBlock(container.ownerDocument, entry, lines);
    drawnAs.set(block, signature);
    const first = container.firstElementChild;
    if (first?.nextSibling) container.insertBefore(block, first.nextSibling);
    else container.append(block);
  };
}
