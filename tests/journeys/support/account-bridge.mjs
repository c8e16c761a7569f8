// The main page's requests to the account service, carried to the fake
// account service through the inspector: a script the page runs before its
// own holds each request to the service's origin in a queue; the runner takes
// the queue, asks the fake over loopback HTTP and hands each answer back to
// the page. The service's sockets (presence, call rooms) stay silent and
// closed. Nothing the page sends to the service leaves the machine.
import { request } from 'node:http';
import { sleep } from './desktop.mjs';

export const ACCOUNT_ORIGIN = 'https://account.parlevo.app';

const PAGE_SIDE = `(() => {
  const origin = ${JSON.stringify(ACCOUNT_ORIGIN)};
  const queue = [];
  const waiting = new Map();
  let next = 0;
  Object.defineProperty(window, '__JOURNEY_ACCOUNT__', {
    value: {
      take: () => queue.splice(0),
      answer(id, status, type, body) {
        const w = waiting.get(id);
        if (!w) return;
        waiting.delete(id);
        if (status === 0) w.reject(new TypeError('Load failed'));
        else w.resolve(new Response(status === 204 ? null : body, { status, headers: { 'content-type': type || 'application/json' } }));
      },
    },
  });
  const pageFetch = window.fetch.bind(window);
  window.fetch = async (input, init = {}) => {
    const req = input instanceof Request ? input : null;
    const url = String(req ? req.url : input);
    if (!url.startsWith(origin + '/')) return pageFetch(input, init);
    const method = String(init.method || req?.method || 'GET').toUpperCase();
    const headers = Object.fromEntries(new Headers(init.headers ?? req?.headers ?? {}));
    let body = init.body ?? (req && method !== 'GET' && method !== 'HEAD' ? await req.text() : null);
    if (body != null && typeof body !== 'string') body = body instanceof URLSearchParams ? String(body) : await new Response(body).text();
    const u = new URL(url);
    const id = ++next;
    return new Promise((resolve, reject) => {
      waiting.set(id, { resolve, reject });
      queue.push({ id, method, path: u.pathname + u.search, headers, body });
    });
  };
  const PageSocket = window.WebSocket;
  window.WebSocket = function (url, protocols) {
    if (!String(url).startsWith(origin.replace('https:', 'wss:') + '/')) return new PageSocket(url, protocols);
    const socket = new EventTarget();
    Object.assign(socket, { url: String(url), readyState: 0, send() {}, close() { socket.readyState = 3; } });
    return socket;
  };
  Object.assign(window.WebSocket, { CONNECTING: 0, OPEN: 1, CLOSING: 2, CLOSED: 3 });
})();`;

function ask(base, { method, path, headers, body }) {
  const target = new URL(base);
  return new Promise((resolve) => {
    const req = request({ host: target.hostname, port: target.port, path, method, headers: { ...headers, host: target.host }, timeout: 10000 }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { text += d; });
      res.on('end', () => resolve({ status: res.statusCode, type: res.headers['content-type'] ?? '', body: text }));
    });
    req.on('timeout', () => req.destroy(new Error('timed out')));
    req.on('error', () => resolve({ status: 0, type: '', body: '' }));
    if (body != null) req.write(body);
    req.end();
  });
}

// Makes `page` (an InspectedPage) send its account requests to `accountUrl`:
// the page is loaded again with the script above in front of its own, and the
// requests are carried until `stop()`. Answers { requests, stop }.
export async function bridgeAccount(page, accountUrl) {
  await page.send('Page.enable', {});
  await page.send('Page.setBootstrapScript', { source: PAGE_SIDE });
  await page.send('Page.reload', { ignoreCache: true });
  await page.waitFor('the page loaded again with the bridge', () => !!window.__JOURNEY_ACCOUNT__ && document.documentElement.dataset.startup === 'done', { timeoutMs: 60000 });
  const requests = [];
  let running = true;
  const pump = (async () => {
    while (running) {
      let taken = [];
      try {
        taken = await page.evalWithin(5000, () => window.__JOURNEY_ACCOUNT__?.take() ?? []);
      } catch {
        // the page is loading again or has closed: the next round asks again
      }
      for (const r of taken) {
        requests.push(`${r.method} ${r.path}`);
        ask(accountUrl, r).then((a) => page.evalWithin(5000, (id, s, t, b) => window.__JOURNEY_ACCOUNT__?.answer(id, s, t, b), r.id, a.status, a.type, a.body)).catch(() => {});
      }
      await sleep(taken.length ? 0 : 40);
    }
  })();
  return {
    requests,
    stop: async () => {
      running = false;
      await pump;
    },
  };
}
