// A stand-in for the update server on 127.0.0.1: answers the release
// manifest at the endpoint and serves the package slowly, in chunks, so that
// a download can be watched. The package is signed with a fresh minisign key
// made with the minisign tool; `signature` switches between the package's
// own signature ("good") and one of other bytes by the same key ("bad").
import { createServer } from 'node:http';
import { listenOnLoopback } from './server.mjs';
import { spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const MINISIGN_MS = 10000;

function minisign(args, cwd) {
  const run = spawnSync('minisign', args, { cwd, timeout: MINISIGN_MS, encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`minisign ${args.join(' ')} failed: ${run.error ?? run.stderr}`);
}

function sign(dir, name, bytes, version) {
  writeFileSync(join(dir, name), bytes);
  minisign(['-S', '-s', 'sec', '-m', name, '-t', `parlevo ${version}`], dir);
  return readFileSync(join(dir, `${name}.minisig`), 'utf8');
}

// Options: version offered (null: the endpoint answers 204), package size,
// number of chunks and the pause between them.
export async function startFakeUpdate({ version = '0.3.0', size = 96 * 1024, chunks = 12, chunkDelayMs = 120 } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'parlevo-update-'));
  minisign(['-G', '-W', '-p', 'pub', '-s', 'sec'], dir);
  const pkg = randomBytes(size);
  const signatures = {
    good: sign(dir, 'package.bin', pkg, version),
    bad: sign(dir, 'other.bin', randomBytes(size), version),
  };
  const state = { version, signature: 'good' };
  const requests = [];
  const server = createServer((req, res) => {
    const path = new URL(req.url, 'http://127.0.0.1').pathname;
    requests.push({ method: req.method, path, userAgent: req.headers['user-agent'] ?? '' });
    const release = path.match(/^\/release\/([^/]+)\/([^/]+)\/([^/]+)$/);
    if (release && req.method === 'GET') {
      if (!state.version) {
        res.writeHead(204);
        res.end();
        return;
      }
      const [, target, arch] = release;
      const manifest = {
        version: state.version,
        notes: 'Faster captions.',
        pub_date: '2026-12-01T10:00:00Z',
        platforms: {
          [`${target}-${arch}`]: {
            url: `${url}/package/parlevo-${state.version}.bin`,
            signature: Buffer.from(signatures[state.signature]).toString('base64'),
          },
        },
      };
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify(manifest));
      return;
    }
    if (path.startsWith('/package/') && req.method === 'GET') {
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': pkg.length });
      const step = Math.ceil(pkg.length / chunks);
      let offset = 0;
      const next = () => {
        if (res.destroyed) return;
        if (offset >= pkg.length) {
          res.end();
          return;
        }
        res.write(pkg.subarray(offset, offset + step));
        offset += step;
        setTimeout(next, chunkDelayMs);
      };
      next();
      return;
    }
    res.writeHead(404);
    res.end();
  });
  const url = `http://127.0.0.1:${await listenOnLoopback(server)}`;
  return {
    url,
    requests,
    package: pkg,
    // The endpoint template and key as the test host's updater switches take them.
    endpoint: `${url}/release/{{target}}/{{arch}}/{{current_version}}`,
    pubkeyBase64: readFileSync(join(dir, 'pub')).toString('base64'),
    offer(next) {
      state.version = next;
    },
    useSignature(kind) {
      state.signature = kind;
    },
    close: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(() => {
        rmSync(dir, { recursive: true, force: true });
        resolve();
      });
    }),
  };
}
