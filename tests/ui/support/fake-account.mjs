// A stand-in for the account service on 127.0.0.1: answers the profile
// resources, an account without organizations, cloned voice, speech or image
// jobs, the usage events, a socket ticket and empty lists of recordings,
// transcripts, media jobs, calls, contacts, recaps and meetings, and records
// every request. `routeAccountService` sends a page's
// requests for the real service's address to it.
import { createServer } from 'node:http';
import { listenOnLoopback } from './server.mjs';

const CORS = {
  'access-control-allow-origin': '*',
  'access-control-allow-headers': 'authorization, content-type, accept-language, x-org-id, x-client-platform',
  'access-control-allow-methods': 'GET, POST, PATCH, PUT, DELETE, OPTIONS',
};

const EMPTY_LISTS = {
  '/api/account/recordings/sync': { recordings: [] },
  '/api/account/recordings/missing-audio': { recordings: [] },
  '/api/account/transcripts': { transcripts: [] },
  '/api/media-transcripts': { jobs: [] },
  '/api/account/calls': { calls: [], total: 0 },
  '/api/account/meeting-recaps': { recaps: [] },
};

// `routes` adds or replaces answers: { 'POST /api/auth/ws-ticket': (request)
// => [status, value] }, where request is { method, path, query, body,
// authorization, orgId } (query: the query keys as an object; orgId: the
// X-Org-Id header, or ''). A Buffer value is sent as it is, with the content
// type given third ([200, bytes, 'image/png']); a fourth element adds
// headers ([307, {}, null, { location: 'http://elsewhere/' }]).
export async function startFakeAccount({ user = {}, routes = {} } = {}) {
  const requests = [];
  const profile = { id: 'u-1', email: 'ann.lee@example.com', preferredLocale: 'en', ...user };
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => { body += chunk; });
    req.on('end', () => {
      const address = new URL(req.url, 'http://127.0.0.1');
      const path = address.pathname;
      if (req.method === 'OPTIONS') {
        res.writeHead(204, CORS);
        res.end();
        return;
      }
      requests.push({
        method: req.method, path, query: Object.fromEntries(address.searchParams), body, authorization: req.headers.authorization ?? '', orgId: req.headers['x-org-id'] ?? '',
      });
      const send = (status, value, type = 'application/octet-stream', headers = {}) => {
        if (Buffer.isBuffer(value)) {
          res.writeHead(status, { 'content-type': type ?? 'application/octet-stream', ...CORS, ...headers });
          res.end(value);
          return;
        }
        res.writeHead(status, { 'content-type': 'application/json', ...CORS, ...headers });
        res.end(JSON.stringify(value));
      };
      const extra = routes[`${req.method} ${path}`];
      if (extra) {
        const [status, value, type, headers] = extra(requests[requests.length - 1]);
        send(status, value, type ?? undefined, headers);
      } else if (path === '/api/auth/me' && req.method === 'GET') send(200, profile);
      else if (path === '/api/account/overview' && req.method === 'GET') send(200, { user: profile });
      else if (path === '/api/account/preferred-locale' && req.method === 'PATCH') send(200, { ok: true });
      else if (path === '/api/config/maintenance-notice' && req.method === 'GET') send(200, { active: false });
      else if (path === '/api/orgs' && req.method === 'GET') send(200, { organizations: [] });
      else if (path === '/api/meetings' && req.method === 'GET') send(200, { meetings: [], nextCursor: null });
      else if (path === '/api/meetings/action-items' && req.method === 'GET') send(200, { items: [], nextCursor: null });
      else if (path === '/api/account/tts/ruzado-voice/status' && req.method === 'GET') send(200, { hasProfile: false });
      else if (path === '/api/tts/voices' && req.method === 'GET') send(200, { languages: [] });
      else if ((path === '/api/tts/jobs' || path === '/api/image-translate/history') && req.method === 'GET') send(200, { jobs: [] });
      else if (path.startsWith('/api/auth/app-event') && req.method === 'POST') send(200, { ok: true });
      else if (path === '/api/account/settings/sync' && req.method === 'GET') send(200, { settings: {} });
      else if (path === '/api/account/settings/sync' && req.method === 'POST') send(200, { ok: true });
      else if (path === '/api/auth/ws-ticket' && req.method === 'POST') send(200, { ticket: 'tk-fake-account' });
      else if (path === '/api/account/calls/contacts' && req.method === 'GET') send(200, { contacts: [] });
      else if (path === '/api/account/calls/invitations' && req.method === 'GET') send(200, { invitations: [] });
      else if (path === '/api/account/call-settings' && req.method === 'GET') send(200, { settings: {} });
      else if (req.method === 'GET' && EMPTY_LISTS[path]) send(200, EMPTY_LISTS[path]);
      else send(404, { error: 'not found' });
    });
  });
  const url = `http://127.0.0.1:${await listenOnLoopback(server)}`;
  return {
    url,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// Routes every request of `page` for `serviceOrigin` to the fake. The
// service's sockets (presence, call rooms) are held open and silent, so
// nothing leaves the machine; a test that plays them routes them itself.
// The sockets are matched by a pattern the browser side reads: a matcher
// function would send every socket of the page, the program's bridge too,
// through this process frame by frame.
export async function routeAccountService(page, serviceOrigin, fake) {
  const wsOrigin = serviceOrigin.replace(/^https:/, 'wss:');
  await page.routeWebSocket(new RegExp(`^${wsOrigin.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}/`), () => {});
  await page.route(`${serviceOrigin}/**`, async (route) => {
    const request = route.request();
    const target = new URL(request.url());
    if (request.method() === 'OPTIONS') {
      await route.fulfill({ status: 204, headers: CORS });
      return;
    }
    // A redirect of the fake reaches the page as it is, for the page to
    // follow or refuse.
    const response = await route.fetch({ url: `${fake.url}${target.pathname}${target.search}`, maxRedirects: 0 });
    await route.fulfill({ response, headers: { ...response.headers(), ...CORS } });
  });
}
