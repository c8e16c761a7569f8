// Loading the signed-in account's profile: the profile and the account
// overview are asked at once, an answer that arrives after a sign-out is
// dropped, and a failed load is tried again after 3, 6 and 9 s.
export const PROFILE_RETRIES = 3;
const RETRY_STEP_MS = 3000;

// The answer's status of a refused request, "network" for one not answered.
function statusOf(result) {
  return typeof result.reason?.status === 'number' ? String(result.reason.status) : 'network';
}

const ok = (result) => result.status === 'fulfilled';

// `client` is the account client (its generation, session, profile slot and
// resources); `adopt(user)` takes the user in (history owner, preferred
// locale, ...); `show(user)` draws it and loads what follows from it. Both
// run only while the session that asked is current.
export function createProfileLoader({
  client, adopt = async () => {}, show = async () => {},
  sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms)), log = (...args) => console.warn(...args),
}) {
  async function loadAccountProfile(retries = PROFILE_RETRIES) {
    const generation = client.generation;
    if (!client.hasSession()) return;
    const current = () => generation === client.generation && client.hasSession();
    try {
      const [me, overview] = await Promise.allSettled([client.api.auth.me(), client.api.account.overview()]);
      if (!ok(me) && !ok(overview)) throw new Error(`Profile fetch failed with ${statusOf(me)}/${statusOf(overview)}`);
      const data = ok(overview) ? overview.value : { user: me.value };
      if (!current()) return;
      const user = data?.user && typeof data.user === 'object' ? data.user : null;
      client.setProfile(user);
      await adopt(user);
      if (!current()) return;
      await show(user);
    } catch (error) {
      log('Profile fetch failed', error);
      if (retries > 0 && current()) {
        await sleep((PROFILE_RETRIES + 1 - retries) * RETRY_STEP_MS);
        await loadAccountProfile(retries - 1);
      }
    }
  }
  return loadAccountProfile;
}
