// The live transcript's word marks: the highlights of the current session,
// kept in the window's store.
let store = null;

export function bindWordHostStore(windowStore) {
  store = windowStore;
}

// The current session's highlights, as a new plain array (empty before the
// store is bound).
export function currentWordHighlights() {
  const list = store?.getState().wordHighlights;
  return Array.isArray(list) ? [...list] : [];
}
