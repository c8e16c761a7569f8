// A sign-in link ("parlevo://auth?...") is taken only while a browser sign-in
// that this page opened is pending: at most ten minutes old and used once.
// The sign-in address carries a one-time `state`; a link that carries
// `state` must bring back the same value.
export const SIGN_IN_PENDING_LIMIT_MS = 10 * 60 * 1000;

let pending = null;

function randomState() {
  const bytes = new Uint8Array(16);
  globalThis.crypto.getRandomValues(bytes);
  return [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
}

// Starts a new pending sign-in (replacing an older one) and answers its state.
export function beginPendingSignIn(now = Date.now()) {
  pending = { state: randomState(), startedAt: now };
  return pending.state;
}

export function hasPendingSignIn(now = Date.now()) {
  return pending !== null && now - pending.startedAt <= SIGN_IN_PENDING_LIMIT_MS;
}

// Answers "accepted" and consumes the pending sign-in, or the reason the link
// is refused: "none" (nothing pending or too old) or "state" (wrong state;
// the pending sign-in stays so the genuine link still completes it).
export function takePendingSignIn(linkState, now = Date.now()) {
  if (!hasPendingSignIn(now)) {
    pending = null;
    return 'none';
  }
  if (linkState !== null && linkState !== undefined && linkState !== pending.state) return 'state';
  pending = null;
  return 'accepted';
}

export function cancelPendingSignIn() {
  pending = null;
}
