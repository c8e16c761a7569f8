// The server side the fake WebSocket services on 127.0.0.1 share: plain
// requests are answered 426, an upgrade to one of the service's paths is
// accepted and handed to the fake, the open sockets are kept to be ended on
// close, and waiters are woken whenever the fake says something changed.
import { createServer } from 'node:http';
import { listenOnLoopback } from './server.mjs';
import { acceptKey } from './ws-frames.mjs';

// `paths`: the socket paths accepted; `onOpen(socket, url, changed)` is called
// with each accepted socket (the 101 answer sent) and its request URL;
// `what`: how a timed-out wait names its condition.
export async function startWsService({ paths, onOpen, what }) {
  const sockets = new Set();
  const waiters = new Set();
  const changed = () => {
    for (const w of [...waiters]) w();
  };

  const server = createServer((req, res) => {
    res.writeHead(426, { 'content-type': 'text/plain' });
    res.end('upgrade required');
  });

  server.on('upgrade', (req, socket) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const key = req.headers['sec-websocket-key'];
    if (!paths.includes(url.pathname) || !key || req.headers.upgrade?.toLowerCase() !== 'websocket') {
      socket.end('HTTP/1.1 400 Bad Request\r\nconnection: close\r\n\r\n');
      return;
    }
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => {});
    socket.write(`HTTP/1.1 101 Switching Protocols\r\nupgrade: websocket\r\nconnection: Upgrade\r\nsec-websocket-accept: ${acceptKey(key)}\r\n\r\n`);
    onOpen(socket, url, changed);
  });

  const port = await listenOnLoopback(server);

  return {
    port,
    // Resolves with predicate()'s value once it is truthy; rejects after `ms`.
    waitFor(predicate, ms, condition = what) {
      const value = predicate();
      if (value) return Promise.resolve(value);
      return new Promise((resolve, reject) => {
        const check = () => {
          const v = predicate();
          if (!v) return;
          clearTimeout(timer);
          waiters.delete(check);
          resolve(v);
        };
        const timer = setTimeout(() => {
          waiters.delete(check);
          reject(new Error(`timed out waiting for ${condition}`));
        }, ms);
        waiters.add(check);
      });
    },
    async close() {
      for (const s of sockets) s.destroy();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}
