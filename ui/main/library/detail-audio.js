// The detail panel's players: a session's original and translated voice
// tracks (from the local files or the cloud copy), a media job's stored
// file and a call's downloads. Every object address made is revoked when
// the panel moves on.
import { audioFileName } from './export-layouts.js';
import { errorText } from './detail-model.js';
import { audioTracksHtml, mediaAudioHtml } from './detail-view.js';
import { failedWith } from '../account.js';

const SEEK_TOLERANCE_S = 0.15;

// p: the panel's d (options), item() (the row shown), body(), status(text, kind),
// audioEntry(row) and texts() (the page's texts and formats for the markup).
export function createDetailAudio(p) {
  const { d } = p;
  let audio = null;
  // The media job's player holds one address at a time.
  let mediaUrl = null;
  let mediaBlob = null;

  function releaseMediaUrl() {
    if (mediaUrl) d.revokeObjectUrl(mediaUrl);
    mediaUrl = null;
  }

  function release() {
    for (const url of audio?.urls ?? []) d.revokeObjectUrl(url);
    audio = null;
    releaseMediaUrl();
  }

  async function base64Blob(path) {
    const data = String(await d.invoke('read_audio_file_base64_cmd', { path }) ?? '');
    const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
    return new Blob([bytes], { type: 'audio/wav' });
  }

  // Where the two tracks come from: the local files when both exist, else
  // the cloud copy's when it has a translated voice; null without them.
  function trackSources(target) {
    const entry = p.audioEntry(target);
    if (entry?.ttsAudioPath && entry.audioPath) {
      return { original: () => base64Blob(entry.audioPath), tts: () => base64Blob(entry.ttsAudioPath) };
    }
    const rec = target.cloudRaw;
    if (rec?.hasTtsAudio && d.isSignedIn()) {
      const fetchTrack = (track) => d.account.recordings.audio(rec.serverId, { track }).catch(failedWith('Audio fetch failed'));
      return { original: () => fetchTrack(), tts: () => fetchTrack('tts') };
    }
    return null;
  }

  function drawTracks(target) {
    const box = d.el('history-audio-block');
    const sources = trackSources(target);
    if (!sources) {
      if (box) box.innerHTML = '';
      return;
    }
    release();
    audio = { sources, blobs: {}, urls: [], mode: 'original' };
    if (!box) return;
    box.innerHTML = audioTracksHtml(p.texts());
    linkPlayers(box);
    void loadTrack('original').catch(() => {});
  }

  async function loadTrack(track) {
    const state = audio;
    if (!state) return null;
    if (state.blobs[track]) return state.blobs[track];
    const blob = await state.sources[track]();
    if (audio !== state) return null;
    const url = d.createObjectUrl(blob);
    state.urls.push(url);
    state.blobs[track] = { blob, url };
    const player = p.body()?.querySelector(`[data-player="${track}"]`);
    if (player) player.src = url;
    return state.blobs[track];
  }

  function showTracks(box, wanted) {
    for (const row of box.querySelectorAll('[data-track]')) {
      const on = wanted.includes(row.getAttribute('data-track'));
      row.hidden = !on;
      if (!on) row.querySelector('audio')?.pause();
    }
  }

  async function setTrackMode(mode) {
    const state = audio;
    const box = d.el('history-audio-block');
    if (!state || !box) return;
    state.mode = mode;
    for (const button of box.querySelectorAll('[data-track-mode]')) button.setAttribute('aria-pressed', String(button.getAttribute('data-track-mode') === mode));
    const wanted = mode === 'both' ? ['original', 'tts'] : [mode];
    showTracks(box, wanted);
    const line = box.querySelector('[data-track-status]');
    if (line) line.textContent = d.t('settings.voiceTrackLoading');
    try {
      for (const track of wanted) await loadTrack(track);
      if (line) line.textContent = '';
      if (mode === 'both') {
        const a = box.querySelector('[data-player="original"]');
        const b = box.querySelector('[data-player="tts"]');
        if (a && b) b.currentTime = a.currentTime;
      }
    } catch {
      if (line) line.textContent = d.t('settings.voiceTrackLoadFailed');
    }
  }

  // In "Both" the two players follow each other.
  function linkPlayers(box) {
    const a = box.querySelector('[data-player="original"]');
    const b = box.querySelector('[data-player="tts"]');
    if (!a || !b) return;
    const follow = (from, to) => {
      const both = () => audio?.mode === 'both';
      from.addEventListener('play', () => { if (both() && to.paused) void to.play().catch(() => {}); });
      from.addEventListener('pause', () => { if (both() && !from.ended && !to.paused) to.pause(); });
      from.addEventListener('seeked', () => { if (both() && Math.abs(from.currentTime - to.currentTime) > SEEK_TOLERANCE_S) to.currentTime = from.currentTime; });
      from.addEventListener('ratechange', () => { if (both() && to.playbackRate !== from.playbackRate) to.playbackRate = from.playbackRate; });
    };
    follow(a, b);
    follow(b, a);
  }

  async function downloadTrack(track) {
    try {
      const got = await loadTrack(track);
      if (!got) return;
      await d.saveBlob(got.blob, audioFileName(p.item()?.title, track, got.blob.type));
    } catch {
      p.status(d.t('settings.voiceTrackLoadFailed'), 'error');
    }
  }

  function drawMedia(target) {
    const box = d.el('history-media-audio');
    const job = target.mediaRaw;
    releaseMediaUrl();
    if (!box || !job || target.type !== 'media') {
      if (box) box.innerHTML = '';
      return;
    }
    box.innerHTML = mediaAudioHtml(job, p.texts());
  }

  function playMedia(blob) {
    const player = p.body()?.querySelector('[data-player="media"]');
    if (!player) return;
    player.hidden = false;
    releaseMediaUrl();
    mediaUrl = d.createObjectUrl(blob);
    player.src = mediaUrl;
    void player.play?.().catch(() => {});
  }

  // The media job's file, fetched once per job: played or saved.
  async function mediaAudio(action) {
    const job = p.item()?.mediaRaw;
    if (!job) return;
    try {
      if (!mediaBlob || mediaBlob.id !== job.id) mediaBlob = { id: job.id, blob: await d.account.media.audio(job.id).catch(failedWith('Audio fetch failed')) };
      if (action === 'download') await d.saveBlob(mediaBlob.blob, job.originalFilename || `parlevo-${job.id}`);
      else playMedia(mediaBlob.blob);
    } catch (error) {
      mediaBlob = null;
      p.status(d.format('history.audioDownloadFailed', { error: errorText(error) }), 'error');
    }
  }

  async function callDownload(track) {
    const call = p.item()?.callRaw;
    if (!call) return;
    p.status(d.t('history.downloadingAudio'), 'info');
    try {
      const blob = await d.account.calls.recording(call.id, { track: track === 'tts' ? 'tts' : undefined }).catch(failedWith('Download failed'));
      const name = track === 'tts' ? `call-recording-${call.roomCode}-tts.mp3` : `call-recording-${call.roomCode}.wav`;
      // A cancelled save dialog saved nothing, which is no error.
      if (await d.saveBlob(blob, name)) p.status(d.t('history.audioDownloaded'), 'success');
      else p.status('');
    } catch (error) {
      p.status(d.format('history.audioDownloadFailed', { error: errorText(error) }), 'error');
    }
  }

  return { release, drawTracks, drawMedia, setTrackMode, downloadTrack, mediaAudio, callDownload };
}
