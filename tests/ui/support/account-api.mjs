// The account client's resource methods over a fake transport, for the
// screens' unit tests: `fetch(url, init, options)` answers each request as
// the screen's test writes it (a Response, or {ok, status, json(), blob()}).
// The url is the resource's path, after `base` when one is given; `options`
// is the transport's {auth, timeoutMs, secret}.
import { createAccountResources } from '../../../ui/main/account/resources.js';

export function accountOver(fetch, base = '') {
  return createAccountResources((path, init, options) => fetch(`${base}${path}`, init, options));
}

// A Response-like answer with a JSON body.
export const jsonAnswer = (status, body) => new Response(JSON.stringify(body), {
  status, headers: { 'content-type': 'application/json' },
});

// The resource methods over `request(method, path, sent)`, which answers
// {status, body} or throws; `sent` is {json} or {bytes} as the request
// carried it ({} without a body).
export function accountAnswering(request) {
  return accountOver(async (path, init) => {
    let sent = {};
    if (init.body instanceof Uint8Array) sent = { bytes: init.body };
    else if (typeof init.body === 'string') sent = { json: JSON.parse(init.body) };
    const { status, body } = await request(init.method, path, sent);
    return { ok: status >= 200 && status <= 299, status, json: async () => body };
  });
}
