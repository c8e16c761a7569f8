// The services the journeys' program talks to, all on 127.0.0.1: the fake
// account service (two people who sign in with a password and a one-time
// code mailed to them, each with tokens and socket tickets of their own), the
// fake call service's sockets behind the same origin (the page opens them
// from the account address), and the fake cloud speech service, which speaks
// only when the journey tells it to.
import { createServer, request } from 'node:http';
import { connect } from 'node:net';
import { startFakeAccount } from '../../ui/support/fake-account.mjs';
import { startFakeCall } from '../../ui/support/fake-call.mjs';
import { startFakeCloud } from '../../ui/support/fake-cloud.mjs';
import { listenOnLoopback } from '../../ui/support/server.mjs';

export const PEOPLE = {
  ann: { id: 'u-ann', email: 'ann.lee@example.com', password: 'Harbour-lights-7', token: 'access-ann', ticket: 'tk-ann-0123456789' },
  bo: { id: 'u-bo', email: 'bo.kim@example.com', password: 'Maple-syrup-42', token: 'access-bo', ticket: 'tk-bo-9876543210' },
};

const profileOf = (person) => ({ id: person.id, email: person.email, preferredLocale: 'en', hasLocalAuth: true });

// One origin for the account service's requests and its sockets: requests go
// to the fake account service, socket upgrades to the fake call service.
async function frontOf(accountUrl, callPort) {
  const target = new URL(accountUrl);
  const server = createServer((req, res) => {
    const forward = request({ host: target.hostname, port: target.port, path: req.url, method: req.method, headers: req.headers }, (answer) => {
      res.writeHead(answer.statusCode, answer.headers);
      answer.pipe(res);
    });
    forward.on('error', () => res.destroy());
    req.pipe(forward);
  });
  const sockets = new Set();
  server.on('upgrade', (req, socket, head) => {
    const upstream = connect(callPort, '127.0.0.1', () => {
      const lines = [`${req.method} ${req.url} HTTP/1.1`, ...Object.entries(req.headers).map(([k, v]) => `${k}: ${v}`)];
      upstream.write(`${lines.join('\r\n')}\r\n\r\n`);
      if (head.length) upstream.write(head);
      socket.pipe(upstream).pipe(socket);
    });
    for (const s of [socket, upstream]) {
      sockets.add(s);
      s.on('error', () => {});
      s.on('close', () => {
        sockets.delete(s);
        socket.destroy();
        upstream.destroy();
      });
    }
  });
  const port = await listenOnLoopback(server);
  return {
    url: `http://127.0.0.1:${port}`,
    close: async () => {
      for (const s of sockets) s.destroy();
      await new Promise((r) => server.close(r));
    },
  };
}

export async function startWorld() {
  // The codes "mailed" to each address, newest last; a person reads them.
  const mail = new Map();
  const challenges = new Map();
  // The addresses that have confirmed a code on this computer.
  const verified = new Set();
  let next = 0;
  const personByToken = (r) => Object.values(PEOPLE).find((p) => r.authorization === `Bearer ${p.token}`);
  const personByEmail = (email) => Object.values(PEOPLE).find((p) => p.email === email);
  const sendCode = (person) => {
    next += 1;
    const challengeId = `ch-${next}`;
    const code = String(100000 + ((next * 7919 + 4271) % 900000));
    challenges.set(challengeId, { person, code });
    mail.set(person.email, [...(mail.get(person.email) ?? []), code]);
    return challengeId;
  };
  // The people whose sign-in the service no longer takes: their token and
  // their renewal are refused.
  const expired = new Set();
  const signedIn = (fn) => (r) => {
    const person = personByToken(r);
    return person && !expired.has(person.id) ? fn(person, r) : [401, { error: 'unauthorized' }];
  };
  const routes = {
    'POST /api/auth/login': (r) => {
      const body = JSON.parse(r.body || '{}');
      const person = personByEmail(body.email);
      if (!person || body.password !== person.password) return [401, { error: 'Invalid credentials' }];
      // A new computer confirms the address with a mailed code first.
      if (!verified.has(person.email)) return [403, { code: 'EMAIL_NOT_VERIFIED', challengeId: sendCode(person), retryAfterSec: 30 }];
      return [200, { token: person.token, refreshToken: `refresh-${person.id}` }];
    },
    'POST /api/auth/otp/start': (r) => {
      const person = personByEmail(JSON.parse(r.body || '{}').email);
      return person ? [200, { challengeId: sendCode(person), retryAfterSec: 30 }] : [200, { challengeId: 'ch-none', retryAfterSec: 30 }];
    },
    'POST /api/auth/otp/verify': (r) => {
      const body = JSON.parse(r.body || '{}');
      const challenge = challenges.get(body.challengeId);
      if (!challenge || challenge.code !== body.code) return [400, { code: 'OTP_INVALID' }];
      verified.add(challenge.person.email);
      return [200, {}];
    },
    'POST /api/auth/logout': () => [200, { ok: true }],
    'GET /api/auth/me': signedIn((p) => [200, profileOf(p)]),
    'GET /api/account/overview': signedIn((p) => [200, { user: profileOf(p) }]),
    'POST /api/auth/ws-ticket': signedIn((p) => [200, { ticket: p.ticket }]),
    'POST /api/auth/refresh': (r) => {
      const token = JSON.parse(r.body || '{}').refreshToken;
      const person = Object.values(PEOPLE).find((p) => token === `refresh-${p.id}`);
      return person && expired.has(person.id) ? [401, { error: 'Invalid refresh token' }] : [404, {}];
    },
  };

  const closers = [];
  const close = async () => {
    for (const fn of closers.splice(0).reverse()) await fn().catch(() => {});
  };
  try {
    const cloud = await startFakeCloud({ tickets: Object.values(PEOPLE).map((p) => p.ticket) });
    closers.push(() => cloud.close());
    const account = await startFakeAccount({ routes });
    closers.push(() => account.close());
    const call = await startFakeCall();
    closers.push(() => call.close());
    const front = await frontOf(account.url, Number(new URL(call.origin).port));
    closers.push(() => front.close());
    return {
      cloud,
      account,
      call,
      accountUrl: front.url,
      // Takes `person`'s address as confirmed on this computer already.
      confirm: (person) => verified.add(person.email),
      // Refuses `person`'s sign-in from now on, as a service does once it ran out.
      expire: (person) => expired.add(person.id),
      // The newest code mailed to `person`.
      lastCode: (person) => mail.get(person.email)?.at(-1) ?? null,
      close,
    };
  } catch (error) {
    await close();
    throw error;
  }
}
