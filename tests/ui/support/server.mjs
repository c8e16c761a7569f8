// A tiny static server on 127.0.0.1 for front-end tests: serves ui/ as the
// program would, the vendored fonts and flags at their served paths, and
// optional extra folders (for example a gallery page) under a prefix.
import { createServer } from 'node:http';
import { readFile, stat } from 'node:fs/promises';
import { readFileSync } from 'node:fs';
import { join, normalize, extname, dirname, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

export const REPO_ROOT = normalize(join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..'));
export const UI_ROOT = join(REPO_ROOT, 'ui');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
  '.txt': 'text/plain; charset=utf-8',
};

function vendorMap() {
  const map = JSON.parse(readFileSync(join(UI_ROOT, 'vendor-assets.json'), 'utf8'));
  delete map['//'];
  return map;
}

// Resolves a file below `root`; null for anything that escapes it.
function inside(root, relative) {
  const full = normalize(join(root, relative));
  return full === root || full.startsWith(root + sep) ? full : null;
}

// Starts `server` on 127.0.0.1 on a free port; resolves with the port.
export async function listenOnLoopback(server) {
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  return server.address().port;
}

export async function startStaticServer({ mounts = {} } = {}) {
  const vendor = vendorMap();
  const server = createServer(async (req, res) => {
    try {
      const url = new URL(req.url, 'http://127.0.0.1');
      let path = decodeURIComponent(url.pathname);
      if (path === '/') path = '/index.html';
      let file = null;
      if (Object.hasOwn(vendor, path)) file = join(REPO_ROOT, vendor[path]);
      for (const [prefix, dir] of Object.entries(mounts)) {
        if (!file && path.startsWith(prefix)) file = inside(dir, path.slice(prefix.length));
      }
      if (!file) file = inside(UI_ROOT, path.slice(1));
      if (!file || !(await stat(file)).isFile()) throw new Error('not found');
      const body = await readFile(file);
      res.writeHead(200, {
        'content-type': TYPES[extname(file)] ?? 'application/octet-stream',
        'cache-control': 'no-store',
      });
      res.end(body);
    } catch {
      res.writeHead(404, { 'content-type': 'text/plain' });
      res.end('not found');
    }
  });
  const port = await listenOnLoopback(server);
  return {
    url: `http://127.0.0.1:${port}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
