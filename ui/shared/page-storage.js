// The page's local storage, or null where the page may not use it (reading
// `localStorage` itself throws when storage is refused).
export function pageStorage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}
