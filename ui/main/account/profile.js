// Loading the signed-in account's profile: the profile and the account
// overview are asked at once, an answer that arrives after a sign-out is
// dropped, and a failed load is tried again after 3, 6 and 9 s.
export const PROFILE_RETRIES = 3;
const RETRY_STEP_MS = 3000;

function statusOf(result) {
  return result.status === 'fulfilled' ? String(result.value.status) : 'network';
}

const ok = (result) => result.status === 'fulfilled' && result.value.ok;

// `client` is the account client; `adopt(user)` takes the user in (history
// owner, preferred locale, ...); `show(user)` draws it and loads what
// follows from it. Both run only while the session that asked is current.
export function createProfileLoader({
  client, authFetch, adopt = async () => {}, show = async () => {},
  sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms)), log = (...args) => console.warn(...args),
}) {
  async function loadAccountProfile(retries = PROFILE_RETRIES) {
    const generation = client.generation;
    if (!client.hasSession()) return;
    const current = () => generation === client.generation && client.hasSession();
    try {
      const [me, overview] = await Promise.allSettled([authFetch('/auth/me'), authFetch('/account/overview')]);
      if (!ok(me) && !ok(overview)) throw new Error(`Profile fetch failed with ${statusOf(me)}/${statusOf(overview)}`);
      const data = ok(overview) ? await overview.value.json() : { user: await me.value.json() };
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
