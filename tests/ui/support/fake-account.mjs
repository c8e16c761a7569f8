// A stand-in for the account service on 127.0.0.1: answers the profile
// resources, an account without organizations and the usage events, and
// records every request. `routeAccountService` sends a page's
// requests for the real service's address to it.
import { createServer } from 'node:http';
import { listenOnLoopback } from './server.mjs';

const CORS = {
  'access-control-allow-origin': '*',
  'access-control-allow-headers': 'authorization, content-type, accept-language, x-org-id, x-client-platform',
  'access-control-allow-methods': 'GET, POST, PUT, PATCH, OPTIONS',
};

// `routes` adds or replaces answers: { 'POST /api/auth/ws-ticket': (request)
// => [status, value] }, where request is { method, path, query, body,
// authorization, orgId } (query: the query keys as an object; orgId: the
// X-Org-Id header, or '').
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
      const send = (status, value) => {
        res.writeHead(status, { 'content-type': 'application/json', ...CORS });
        res.end(JSON.stringify(value));
      };
      const extra = routes[`${req.method} ${path}`];
      if (extra) {
        const [status, value] = extra(requests[requests.length - 1]);
        send(status, value);
      } else if (path === '/api/auth/me' && req.method === 'GET') send(200, profile);
      else if (path === '/api/account/overview' && req.method === 'GET') send(200, { user: profile });
      else if (path === '/api/account/preferred-locale' && req.method === 'PATCH') send(200, { ok: true });
      else if (path === '/api/config/maintenance-notice' && req.method === 'GET') send(200, { active: false });
      else if (path === '/api/orgs' && req.method === 'GET') send(200, { organizations: [] });
      else if (path.startsWith('/api/auth/app-event') && req.method === 'POST') send(200, { ok: true });
      else if (path === '/api/account/settings/sync' && req.method === 'GET') send(200, { settings: {} });
      else if (path === '/api/account/settings/sync' && req.method === 'POST') send(200, { ok: true });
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

// Routes every request of `page` for `serviceOrigin` to the fake.
export async function routeAccountService(page, serviceOrigin, fake) {
  await page.route(`${serviceOrigin}/**`, async (route) => {
    const request = route.request();
    const target = new URL(request.url());
    if (request.method() === 'OPTIONS') {
      await route.fulfill({ status: 204, headers: CORS });
      return;
    }
    const response = await route.fetch({ url: `${fake.url}${target.pathname}${target.search}` });
    await route.fulfill({ response, headers: { ...response.headers(), ...CORS } });
  });
}
