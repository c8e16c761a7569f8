// Upload of a growing screen recording to the user's account: the recorder
// cuts the video into numbered parts, this queue sends them in order while
// the recording runs and completes the cloud recording after the stop. The
// local video is never touched; the cloud copy comes in addition to it.
export const PART_SIZE_BYTES = 8388608;
export const LAST_PART_WAIT_MS = 5000;
const NOTICE_MS = 9000;
const VIDEO_STORAGE_UNAVAILABLE = 'VIDEO_STORAGE_UNAVAILABLE';

// "ok", "unavailable", "retry" or "rejected" for one answer {status, body}.
// The body's code comes first: a 503 naming the storage is "unavailable".
export function classifyUploadResponse(response) {
  const status = Number(response?.status);
  const body = response?.body;
  if (body !== null && typeof body === 'object' && !Array.isArray(body)) {
    const code = body.error === undefined || body.error === null ? body.code : body.error;
    if (code === VIDEO_STORAGE_UNAVAILABLE) return 'unavailable';
  }
  if (status >= 200 && status <= 299) return 'ok';
  if (status === 408 || status === 425 || status === 429 || status >= 500) return 'retry';
  return 'rejected';
}

const reasonOf = (outcome) => (outcome === 'retry' ? 'gave_up' : outcome);

// `video`: the cloud copy's requests, {open(video), part(seq, bytes),
// finalize()}, each answering {status, body} whatever the status.
export class RecordingUploadQueue {
  constructor({
    video, readPart, discardPart, sleep, onStopped = () => {},
    baseDelayMs = 1000, maxDelayMs = 30000, finalAttempts = 6,
  }) {
    this.video = video;
    this.readPart = readPart;
    this.discardPart = discardPart;
    this.sleep = sleep;
    this.onStopped = onStopped;
    this.queue = [];
    this.baseDelay = baseDelayMs;
    this.maxDelay = maxDelayMs;
    this.finalAttempts = finalAttempts;
    this.state = 'idle';
    this.stopReason = null;
    this.ended = false;
    this.draining = null;
    this.opened = null;
    // What completeness is judged by: the sequence numbers sent, and the
    // number of the part announced as the last one.
    this.uploaded = new Set();
    this.lastSeq = null;
  }

  get finished() {
    return this.state === 'stopped' || this.state === 'done';
  }

  open(video) {
    if (this.opened !== null) return this.opened;
    this.state = 'opening';
    this.opened = (async () => {
      const outcome = await this.send(() => this.video.open(video), this.finalAttempts);
      if (this.state === 'stopped') return false;
      if (outcome !== 'ok') {
        this.stop(reasonOf(outcome));
        return false;
      }
      this.state = 'uploading';
      this.kick();
      return true;
    })();
    return this.opened;
  }

  enqueue(part) {
    if (this.finished) {
      this.discard(part.path);
      return;
    }
    if (part.isLast) this.lastSeq = part.seq;
    this.queue.push(part);
    this.queue.sort((a, b) => a.seq - b.seq);
    this.kick();
  }

  async finish() {
    this.ended = true;
    if (this.opened !== null) await this.opened;
    this.kick();
    while (this.draining) await this.draining;
    if (this.state === 'stopped') return false;
    // Finalizing tells the account that the copy is whole: every part from
    // the first to the announced last one must have arrived there.
    if (this.queue.length > 0 || !this.complete()) {
      this.stop('gave_up');
      return false;
    }
    this.state = 'finalizing';
    const outcome = await this.send(() => this.video.finalize(), this.finalAttempts);
    if (this.state === 'stopped') return false;
    if (outcome !== 'ok') {
      this.stop(reasonOf(outcome));
      return false;
    }
    this.state = 'done';
    return true;
  }

  stop(reason) {
    if (this.finished) return;
    this.state = 'stopped';
    this.stopReason = reason;
    const left = this.queue;
    this.queue = [];
    for (const part of left) this.discard(part.path);
    this.onStopped(reason);
  }

  // --- inside ---------------------------------------------------------------

  complete() {
    if (this.lastSeq === null) return false;
    for (let seq = 1; seq <= this.lastSeq; seq += 1) if (!this.uploaded.has(seq)) return false;
    return true;
  }

  discard(path) {
    Promise.resolve()
      .then(() => this.discardPart(path))
      .catch(() => {});
  }

  kick() {
    if (this.draining || this.finished) return;
    this.draining = this.drain().finally(() => {
      this.draining = null;
      if (this.queue.length > 0 && this.state === 'uploading') this.kick();
    });
  }

  async drain() {
    if (this.opened !== null && !(await this.opened)) return;
    while (this.queue.length > 0 && this.state === 'uploading') {
      const part = this.queue[0];
      let bytes;
      try {
        bytes = await this.readPart(part.path);
      } catch {
        this.stop('gave_up');
        return;
      }
      const limit = this.ended ? this.finalAttempts : Infinity;
      const outcome = await this.send(() => this.video.part(part.seq, bytes), limit);
      if (outcome !== 'ok') {
        this.stop(reasonOf(outcome));
        return;
      }
      // A part sorted in ahead meanwhile stays: the one sent is taken off.
      const index = this.queue.indexOf(part);
      if (index >= 0) this.queue.splice(index, 1);
      this.uploaded.add(part.seq);
      this.discard(part.path);
    }
  }

  // One request with up to `limit` attempts; waits double from the base
  // delay up to the longest one.
  async send(request, limit) {
    let wait = this.baseDelay;
    for (let attempt = 1; ; attempt += 1) {
      if (this.state === 'stopped') return this.stopReason ?? 'gave_up';
      let outcome;
      try {
        outcome = classifyUploadResponse(await request());
      } catch {
        outcome = 'retry';
      }
      if (outcome !== 'retry') return outcome;
      if (attempt >= limit) return 'retry';
      await this.sleep(wait);
      wait = Math.min(wait * 2, this.maxDelay);
    }
  }
}

// The upload side of the screen recorder. `d` carries the account client's
// recordings resources, the commands, the timer, the texts and the cloud-status writer of
// the recorder (which keeps a status until the index has the entry).
export function createCloudUpload(d) {
  const discard = (path) => d.invoke('screen_recording_delete_part', { path }).catch(() => {});

  function syncBody(tracked) {
    const { source, target, mode } = d.languages();
    return {
      recordings: [{
        localId: tracked.recordingId,
        title: d.sessionTitle(tracked.startedAtMs),
        duration: 0,
        languages: { source: source || 'auto', target: target ?? null },
        mode,
        transcript: [],
        bookmarks: [],
        recordedAt: new Date(tracked.startedAtMs).toISOString(),
        organizationId: d.organizationId() ?? null,
      }],
      deviceId: 'desktop-app',
    };
  }

  // Every way an upload ends early: one notice per recording, the waiting
  // parts deleted, "failed" for the index. The local video stays.
  function uploadStopped(tracked, reason) {
    tracked.cloud = false;
    if (!tracked.uploadNoticeShown) {
      tracked.uploadNoticeShown = true;
      const key = reason === 'unavailable' ? 'live.screenRecording.upload.unavailable' : 'live.screenRecording.upload.failed';
      d.toast(d.t(key), 'warning', NOTICE_MS);
    }
    const pending = tracked.pendingParts;
    tracked.pendingParts = [];
    for (const part of pending) void discard(part.path);
    void d.setCloud(tracked, tracked.cloudServerId ?? null, 'failed');
  }

  async function createCloudRecording(tracked) {
    const { recordings, deviceId } = syncBody(tracked);
    const answer = await d.recordings().sync(recordings, deviceId);
    const id = answer?.results?.[0]?.serverId;
    if ((typeof id !== 'string' && typeof id !== 'number') || String(id) === '') {
      throw new Error('the account answered no recording id');
    }
    return String(id);
  }

  async function startCloudUpload(tracked, started) {
    let serverId;
    try {
      serverId = await createCloudRecording(tracked);
    } catch (error) {
      d.log.warn('[ScreenRecording] could not create the cloud recording:', error);
      uploadStopped(tracked, 'gave_up');
      return;
    }
    tracked.cloudServerId = serverId;
    const recordings = d.recordings();
    const queue = new RecordingUploadQueue({
      video: {
        open: (video) => recordings.openVideo(serverId, video),
        part: (seq, bytes) => recordings.putVideoPart(serverId, seq, bytes),
        finalize: () => recordings.finalizeVideo(serverId),
      },
      readPart: async (path) => new Uint8Array(await d.invoke('screen_recording_read_part', { path })),
      discardPart: discard,
      sleep: d.sleep,
      onStopped: (reason) => uploadStopped(tracked, reason),
    });
    tracked.uploader = queue;
    void d.setCloud(tracked, serverId, 'uploading');
    const opened = await queue.open({
      localId: tracked.recordingId,
      mimeType: 'video/mp4',
      width: started?.width,
      height: started?.height,
      fps: 30,
      partSizeBytes: PART_SIZE_BYTES,
      source: 'screen_desktop',
    });
    if (!opened) return;
    const pending = tracked.pendingParts;
    tracked.pendingParts = [];
    for (const part of pending) queue.enqueue(part);
  }

  function routePart(payload) {
    const tracked = d.tracked.get(String(payload?.recordingId ?? ''));
    if (tracked && payload.isLast) tracked.markLastPart();
    const path = String(payload?.path ?? '');
    if (!tracked || !tracked.cloud) {
      void discard(path);
      return;
    }
    const part = { seq: Number(payload.seq), path, size: Number(payload.size), isLast: Boolean(payload.isLast) };
    if (tracked.uploader) tracked.uploader.enqueue(part);
    else tracked.pendingParts.push(part);
  }

  async function finishCloudUpload(tracked) {
    await Promise.race([tracked.lastPart, d.sleep(LAST_PART_WAIT_MS)]);
    if (await tracked.uploader.finish()) await d.setCloud(tracked, tracked.cloudServerId, 'uploaded');
    await d.invoke('screen_recording_delete_parts', { recordingId: tracked.recordingId }).catch(() => {});
    d.tracked.delete(tracked.recordingId);
  }

  return { startCloudUpload, routePart, finishCloudUpload, uploadStopped, discard };
}
