// The rules of every request that carries the account's secrets to the
// account service (the tokens, the organization, a password or a one-time
// code): such a request never follows a redirect. A redirect ends it as a
// network failure, so neither its body nor its headers go on to wherever the
// redirect points (both Chromium and WebKitGTK refuse the redirect when the
// request's redirect mode is "error").
export const SECRET_REDIRECT_MODE = 'error';

// The request fields with the rules applied.
export function secretRequest(init = {}) {
  return { ...init, redirect: SECRET_REDIRECT_MODE };
}
