// The stored audio of the "Translate files" screen's jobs: fetched once per
// job when played, held as an object URL while its player is in the page,
// released when the job goes or the screen is reset.

// j: the screen's parts (d, s (state), view).
export function createJobsAudio(j) {
  const { d, s, view } = j;

  async function play(id) {
    const job = s.jobs.find((item) => item.id === id);
    if (!job) return;
    const current = s.audio.get(id);
    if (current && (current.state === 'loading' || current.state === 'ready')) return;
    if (!job.hasAudio) {
      s.audio.set(id, { state: 'error', reason: 'expired' });
      view.placePlayers();
      return;
    }
    const entry = { state: 'loading' };
    s.audio.set(id, entry);
    view.placePlayers();
    try {
      const blob = await d.media.audio(id);
      if (s.audio.get(id) !== entry) return;
      s.audio.set(id, { state: 'ready', url: d.createObjectUrl(blob) });
    } catch {
      if (s.audio.get(id) !== entry) return;
      s.audio.set(id, { state: 'error', reason: 'load' });
    }
    view.placePlayers();
  }

  function release(id) {
    const state = s.audio.get(id);
    if (state?.url) d.revokeObjectUrl(state.url);
    s.audio.delete(id);
    view.dropPlayer(id);
  }

  function releaseAll() {
    for (const id of [...s.audio.keys(), ...view.playerIds()]) release(id);
  }

  return { play, release, releaseAll };
}
