// A stand-in for the account service's two call sockets on 127.0.0.1: the
// room socket (/ws/call) and the presence socket (/ws/presence). It records
// every connection's messages and binary frames; the test plays the other
// side through each connection's sendJson, sendBinary and close. A room
// connection is greeted with `welcome` for `userId`. `routeCallSockets` sends
// a page's sockets for the real service's address here.
import { connect } from 'node:net';
import { randomBytes } from 'node:crypto';
import { frame, readFrames } from './ws-frames.mjs';
import { startWsService } from './ws-service.mjs';

const PATHS = ['/ws/call', '/ws/presence'];

export async function startFakeCall({ userId = 'u-1' } = {}) {
  const connections = [];

  const onOpen = (socket, url, changed) => {
    const conn = {
      kind: url.pathname === '/ws/call' ? 'room' : 'presence',
      token: url.searchParams.get('token'),
      messages: [],
      binaryFrames: 0,
      binaryBytes: 0,
      closed: false,
      sendJson(value) {
        if (!socket.destroyed) socket.write(frame(0x1, JSON.stringify(value)));
      },
      sendBinary(bytes) {
        if (!socket.destroyed) socket.write(frame(0x2, Buffer.from(bytes)));
      },
      close(code = 1000) {
        const body = Buffer.alloc(2);
        body.writeUInt16BE(code, 0);
        if (!socket.destroyed) socket.end(frame(0x8, body));
      },
      types: () => conn.messages.map((m) => m.type),
    };
    connections.push(conn);
    socket.on('close', () => {
      conn.closed = true;
      changed();
    });
    if (conn.kind === 'room') conn.sendJson({ type: 'welcome', userId });
    changed();

    let rest = Buffer.alloc(0);
    socket.on('data', (chunk) => {
      rest = Buffer.concat([rest, chunk]);
      let frames;
      [frames, rest] = readFrames(rest);
      for (const f of frames) {
        if (!f.masked) {
          conn.close(1002);
          return;
        }
        if (f.opcode === 0x8) {
          if (!socket.destroyed) socket.end(frame(0x8, f.payload.subarray(0, 2)));
          return;
        }
        if (f.opcode === 0x9) {
          if (!socket.destroyed) socket.write(frame(0xa, f.payload));
        } else if (f.opcode === 0x1) {
          try {
            conn.messages.push(JSON.parse(f.payload.toString('utf8')));
          } catch {
            conn.messages.push({ type: '(not json)' });
          }
        } else if (f.opcode === 0x2) {
          conn.binaryFrames += 1;
          conn.binaryBytes += f.payload.length;
        }
      }
      changed();
    });
  };
  const service = await startWsService({ paths: PATHS, onOpen, what: 'the fake call condition' });
  // The newest open socket of a kind among the connections from index `since`
  // on: a page that was just closed may still hold its socket open for a moment.
  const latest = (kind, since = 0) => connections.slice(since).filter((c) => c.kind === kind && !c.closed).at(-1) ?? null;

  return {
    origin: `ws://127.0.0.1:${service.port}`,
    connections,
    room: () => latest('room'),
    presence: (since = 0) => latest('presence', since),
    waitFor: service.waitFor,
    close: service.close,
  };
}

// Sends the page's call and presence sockets for `serviceOrigin` (an https
// origin) to the fake: each socket the page opens is carried over a
// connection of our own to the fake on 127.0.0.1, frames both ways.
export async function routeCallSockets(page, serviceOrigin, fake) {
  const wsOrigin = serviceOrigin.replace(/^https:/, 'wss:');
  const { port } = new URL(fake.origin);
  await page.routeWebSocket((url) => url.href.startsWith(`${wsOrigin}/ws/`), (ws) => {
    const target = new URL(ws.url());
    const socket = connect(Number(port), '127.0.0.1');
    socket.on('error', () => {});
    const pending = [];
    let open = false;
    let rest = Buffer.alloc(0);
    const toFake = (bytes) => {
      if (open) socket.write(bytes);
      else pending.push(bytes);
    };
    socket.write(`GET ${target.pathname}${target.search} HTTP/1.1\r\nhost: 127.0.0.1\r\nupgrade: websocket\r\n` +
      `connection: Upgrade\r\nsec-websocket-key: ${randomBytes(16).toString('base64')}\r\nsec-websocket-version: 13\r\n\r\n`);
    socket.on('data', (chunk) => {
      rest = Buffer.concat([rest, chunk]);
      if (!open) {
        const end = rest.indexOf('\r\n\r\n');
        if (end < 0) return;
        rest = rest.subarray(end + 4);
        open = true;
        for (const bytes of pending.splice(0)) socket.write(bytes);
      }
      let frames;
      [frames, rest] = readFrames(rest);
      for (const f of frames) {
        if (f.opcode === 0x1) ws.send(f.payload.toString('utf8'));
        else if (f.opcode === 0x2) ws.send(f.payload);
        else if (f.opcode === 0x8) ws.close({ code: f.payload.length >= 2 ? f.payload.readUInt16BE(0) : 1005 });
      }
    });
    socket.on('close', () => ws.close({ code: 1006 }).catch(() => {}));
    ws.onMessage((message) => toFake(typeof message === 'string' ? frame(0x1, message, true) : frame(0x2, message, true)));
    ws.onClose((code) => {
      const body = Buffer.alloc(2);
      body.writeUInt16BE(code && code !== 1005 ? code : 1000, 0);
      toFake(frame(0x8, body, true));
      socket.end();
    });
  });
}
