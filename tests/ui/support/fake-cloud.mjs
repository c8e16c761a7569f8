// A stand-in for the cloud speech service on 127.0.0.1: a small WebSocket
// server (node:http 'upgrade', RFC 6455 framing) that admits a connection by
// its `token` query value, reads the init message, takes the binary audio
// and answers in the service's message shapes: scripted transcript messages
// once audio arrives, session states for pause and resume, keepalives,
// optionally the active-sessions conflict, and, as the real service does, the
// last results after the end of audio. Everything received is recorded.
import { frame, readFrames } from './ws-frames.mjs';
import { startWsService } from './ws-service.mjs';

const KEEPALIVE_MS = 5000;

// The largest absolute sample of 16-bit little-endian PCM, as a fraction of
// full scale.
function peakOf(pcm) {
  let peak = 0;
  for (let i = 0; i + 1 < pcm.length; i += 2) peak = Math.max(peak, Math.abs(pcm.readInt16LE(i)));
  return peak / 32768;
}

// Options:
//   tickets: the token values admitted (anything else gets error 401 and a close)
//   script: transcript messages (objects) sent, in order, once the first audio
//     frame of a connection has arrived
//   conflict: the sessions of an active-sessions conflict sent right after the
//     init message (the connection then waits for the client's answer)
export async function startFakeCloud({ tickets = [], script = [], conflict = null } = {}) {
  const connections = [];

  const onOpen = (socket, url, changed) => {
    const conn = {
      token: url.searchParams.get('token'),
      admitted: tickets.includes(url.searchParams.get('token')),
      init: null,
      texts: [],
      audioFrames: 0,
      audioBytes: 0,
      lastAudioAt: null, // Date.now() of the latest audio frame
      peak: 0,
      endOfAudio: false,
      closeCode: null,
      closed: false,
      // What is sent `delayMs` after the end of audio, then the finished
      // message (see answerEndOfAudio); by default the finished message at
      // once, as the service ends a session that has nothing left; null:
      // nothing at all.
      lastWords: { messages: [], delayMs: 0, finish: true },
      lastWordsSent: false,
      // Messages sent `delayMs` after the client's end of audio (the empty
      // binary frame), followed by the finished message when `finish`;
      // null sends nothing.
      answerEndOfAudio(messages, { delayMs = 300, finish = true } = {}) {
        conn.lastWords = messages === null ? null : { messages, delayMs, finish };
      },
      sendJson(value) {
        if (!socket.destroyed) socket.write(frame(0x1, JSON.stringify(value)));
      },
      close(code, reason = '') {
        const body = Buffer.alloc(2 + Buffer.byteLength(reason));
        body.writeUInt16BE(code, 0);
        body.write(reason, 2);
        if (!socket.destroyed) socket.write(frame(0x8, body));
      },
    };
    connections.push(conn);
    changed();
    const keepalive = setInterval(() => conn.sendJson({ type: 'keepalive' }), KEEPALIVE_MS);
    socket.on('close', () => {
      clearInterval(keepalive);
      conn.closed = true;
      changed();
    });

    let scripted = false;
    let partial = null;
    let rest = Buffer.alloc(0);
    const onMessage = (opcode, payload) => {
      if (opcode === 0x2) {
        if (payload.length === 0) {
          conn.endOfAudio = true;
          const last = conn.lastWords;
          if (last) {
            setTimeout(() => {
              for (const message of last.messages) conn.sendJson(message);
              if (last.finish) conn.sendJson({ tokens: [], finished: true });
              conn.lastWordsSent = true;
              changed();
            }, last.delayMs);
          }
        } else {
          conn.audioFrames += 1;
          conn.audioBytes += payload.length;
          conn.lastAudioAt = Date.now();
          conn.peak = Math.max(conn.peak, peakOf(payload));
          if (!scripted && conn.admitted) {
            scripted = true;
            for (const message of script) conn.sendJson(message);
          }
        }
        changed();
        return;
      }
      const text = payload.toString('utf8');
      let value = null;
      try {
        value = JSON.parse(text);
      } catch {
        value = null;
      }
      if (conn.init === null) {
        conn.init = value;
        changed();
        if (!conn.admitted) {
          conn.sendJson({ error_code: 401, error_message: 'Invalid or expired ticket' });
          conn.close(4001, 'unauthorized');
        } else if (conflict) {
          conn.sendJson({
            type: 'active_sessions_conflict', code: 'active_transcript_sessions', error_code: 409,
            error_message: 'Another transcription session is running', sessions: conflict,
          });
        }
        return;
      }
      conn.texts.push(value ?? text);
      if (value?.type === 'pause') {
        conn.sendJson({ type: 'session_state', state: 'paused', requestId: value.requestId, activeMs: conn.audioBytes / 32 });
      } else if (value?.type === 'resume') {
        conn.sendJson({ type: 'session_state', state: 'active', requestId: value.requestId, activeMs: conn.audioBytes / 32 });
      }
      changed();
    };

    socket.on('data', (chunk) => {
      rest = Buffer.concat([rest, chunk]);
      let frames;
      [frames, rest] = readFrames(rest);
      for (const f of frames) {
        if (!f.masked) {
          conn.close(1002, 'unmasked client frame');
          socket.end();
          return;
        }
        if (f.opcode === 0x8) {
          conn.closeCode = f.payload.length >= 2 ? f.payload.readUInt16BE(0) : 1005;
          if (!socket.destroyed) socket.end(frame(0x8, f.payload.subarray(0, 2)));
          changed();
          return;
        }
        if (f.opcode === 0x9) {
          if (!socket.destroyed) socket.write(frame(0xa, f.payload));
          continue;
        }
        if (f.opcode === 0xa) continue;
        if (f.opcode === 0x0) {
          if (!partial) continue;
          partial.parts.push(f.payload);
        } else {
          partial = { opcode: f.opcode, parts: [f.payload] };
        }
        if (f.fin) {
          const whole = Buffer.concat(partial.parts);
          const { opcode } = partial;
          partial = null;
          onMessage(opcode, whole);
        }
      }
    });
  };
  const service = await startWsService({ paths: ['/ws/proxy'], onOpen, what: 'the fake cloud condition' });

  return {
    url: `ws://127.0.0.1:${service.port}/ws/proxy`,
    connections,
    latest: () => connections[connections.length - 1] ?? null,
    waitFor: service.waitFor,
    close: service.close,
  };
}
