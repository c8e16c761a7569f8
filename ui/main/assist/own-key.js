// The user's own Gemini key through the back end's keyring commands. The key
// is held by the keyring only: it is read when a request needs it and never
// kept in the page, a store file, local storage or a log line.
export class OwnKeyError extends Error {
  constructor(reason) {
    super(reason === 'no_owner' ? 'no signed-in owner' : 'the keyring refused the key');
    this.name = 'OwnKeyError';
    this.reason = reason;
  }
}

// deps: invoke, owner() -> the signed-in owner id or null.
export function createOwnKey({ invoke, owner }) {
  const ownerId = () => {
    const id = owner();
    return typeof id === 'string' && id.trim() ? id : null;
  };
  return {
    // The key, or null (no owner, no key, or the keyring cannot be read).
    async read() {
      const id = ownerId();
      if (!id) return null;
      try {
        const key = await invoke('read_own_ai_key', { ownerId: id });
        return typeof key === 'string' && key ? key : null;
      } catch {
        return null;
      }
    },
    // Stores the key, or removes it when it is blank; throws OwnKeyError.
    async save(key) {
      const id = ownerId();
      if (!id) throw new OwnKeyError('no_owner');
      const text = String(key ?? '').trim();
      try {
        if (text) await invoke('write_own_ai_key', { ownerId: id, key: text });
        else await invoke('clear_own_ai_key', { ownerId: id });
      } catch {
        throw new OwnKeyError('keyring');
      }
    },
  };
}

export function ownKeyErrorKey(error) {
  return error?.reason === 'no_owner' ? 'aiNotes.errKeySave' : 'aiNotes.errKeyStore';
}
