// Which local history session a cloud media job was saved as, or made for:
// a map from job id to session id per history owner, kept in the recordings
// store file under "mediaJobLinks:" and the owner id.
export const JOB_LINKS_STORE = 'desktop-recordings.json';
const keyOf = (owner) => `mediaJobLinks:${owner}`;

export function createJobLinks({ storeFile, currentOwner }) {
  const store = () => storeFile(JOB_LINKS_STORE);

  async function load() {
    const owner = currentOwner();
    if (!owner) return {};
    try {
      const value = await store().get(keyOf(owner));
      if (!value || typeof value !== 'object' || Array.isArray(value)) return {};
      return Object.fromEntries(Object.entries(value).filter(([, id]) => typeof id === 'string' && id !== ''));
    } catch (error) {
      console.warn('[FileJobs] job links not read:', error);
      return {};
    }
  }

  // Adds one link for the current owner and saves the store file. Links are
  // written one after the other, so two at once both stay.
  let queue = Promise.resolve();
  function link(jobId, sessionId) {
    const next = queue.then(() => write(jobId, sessionId));
    queue = next.catch(() => {});
    return next;
  }

  async function write(jobId, sessionId) {
    const owner = currentOwner();
    if (!owner || !jobId || !sessionId) return false;
    try {
      const links = await load();
      links[String(jobId)] = String(sessionId);
      await store().set(keyOf(owner), links);
      await store().save();
      return true;
    } catch (error) {
      console.warn('[FileJobs] job link not saved:', error);
      return false;
    }
  }

  return { load, link };
}
