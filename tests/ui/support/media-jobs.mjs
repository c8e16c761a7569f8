// Stand-ins for the cloud media jobs: the account service's /media-transcripts
// resource answered on a page's routes, and the upload service on 127.0.0.1
// (one request for a small file, open / chunks / complete for a large one).
import { createServer } from 'node:http';
import { listenOnLoopback } from './server.mjs';
import { ACCOUNT_ORIGIN, waitUntil } from './live-world.mjs';

const CORS = {
  'access-control-allow-origin': '*',
  'access-control-allow-headers': 'authorization, content-type, accept-language, x-org-id',
  'access-control-allow-methods': 'GET, POST, PATCH, DELETE, OPTIONS',
  'access-control-expose-headers': 'content-disposition',
};

// `state`: {jobs, lines, requests, listAnswers?, jobAnswers?}. A list request
// takes the next of `listAnswers` ({gate, jobs}) when there is one; a job
// request takes the next of `jobAnswers[id]` (a job) while there are any.
export async function routeMediaJobs(page, state) {
  await page.route(`${ACCOUNT_ORIGIN}/api/media-transcripts**`, async (route) => {
    const request = route.request();
    const url = new URL(request.url());
    if (request.method() === 'OPTIONS') {
      await route.fulfill({ status: 204, headers: CORS });
      return;
    }
    state.requests.push(`${request.method()} ${url.pathname}${url.search}`);
    const json = (status, body) => route.fulfill({ status, headers: { ...CORS, 'content-type': 'application/json' }, body: JSON.stringify(body) });
    const [, id, tail] = /^\/api\/media-transcripts(?:\/([^/]+))?(?:\/(.+))?$/.exec(url.pathname) ?? [];
    if (!id) {
      const answer = state.listAnswers?.shift();
      if (answer) {
        await answer.gate;
        return json(200, { jobs: answer.jobs });
      }
      return json(200, { jobs: state.jobs });
    }
    const key = decodeURIComponent(id);
    const queued = state.jobAnswers?.[key];
    if (queued?.length && request.method() === 'GET' && !tail) return json(200, { job: queued.length > 1 ? queued.shift() : queued[0] });
    const job = state.jobs.find((j) => j.id === key);
    if (!job) return json(404, { error: 'not_found' });
    if (request.method() === 'DELETE') {
      state.jobs = state.jobs.filter((j) => j !== job);
      return json(200, { ok: true });
    }
    if (tail === 'export') {
      return route.fulfill({ status: 200, headers: { ...CORS, 'content-type': 'application/x-subrip' }, body: '1\n00:00:00,000 --> 00:00:01,000\nXin chào\n' });
    }
    if (tail === 'audio') return route.fulfill({ status: 200, headers: { ...CORS, 'content-type': 'audio/wav' }, body: Buffer.alloc(64) });
    return json(200, { job: { ...job, transcript: state.lines } });
  });
}

// The upload service. `job` is what a finished upload answers; `holdChunk`
// (index, attempt) may answer a status to refuse that attempt, or a promise
// to wait on first. Resolves with {url (the upload address), requests, close}.
export async function startFakeUpload({ job = { id: 'up-1', status: 'uploaded' }, holdChunk = () => null } = {}) {
  const requests = [];
  const attempts = new Map();
  const server = createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', async () => {
      const body = Buffer.concat(chunks);
      const path = new URL(req.url, 'http://127.0.0.1').pathname;
      const send = (status, value) => {
        res.writeHead(status, { 'content-type': 'application/json' });
        res.end(JSON.stringify(value));
      };
      requests.push({ method: req.method, path, authorization: req.headers.authorization ?? '', size: body.length });
      if (path === '/api/media-transcripts/upload') return send(200, { job });
      if (path === '/api/media-transcripts/uploads/chunked') return send(200, { uploadId: 'u-1' });
      if (path === '/api/media-transcripts/uploads/chunked/u-1/chunks') {
        const index = Number(/name="index"\r\n\r\n(\d+)/.exec(body.toString('latin1'))?.[1]);
        const attempt = (attempts.get(index) ?? 0) + 1;
        attempts.set(index, attempt);
        const held = holdChunk(index, attempt);
        if (typeof held === 'number') return send(held, { error: 'busy' });
        if (held) await held;
        return send(200, { ok: true });
      }
      if (path === '/api/media-transcripts/uploads/chunked/u-1/complete') return send(200, { job });
      return send(404, { error: 'not found' });
    });
  });
  const url = `http://127.0.0.1:${await listenOnLoopback(server)}`;
  return { url: `${url}/api/media-transcripts/upload`, requests, close: () => new Promise((r) => server.close(r)) };
}

// Drags files over the window until the page marks `target` as a drop target
// (its listeners are bound late in the shell's start-up), then leaves again.
export async function dropsHeard(host, page, target) {
  await waitUntil(async () => {
    await host.fileDrop('enter');
    return page.$(`${target}.is-drop-target`);
  }, `drops on ${target}`);
  await host.fileDrop('leave');
  await page.waitForSelector(`${target}:not(.is-drop-target)`);
}
