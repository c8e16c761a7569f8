// The program's pages as the web view's own remote inspector offers them:
// the program is started with WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:PORT,
// and that server lists the pages and gives each a WebSocket. Messages to a
// page's script world go wrapped in the inspector's target messages. Only
// what the journeys need: evaluate a function in a page and wait for a
// condition there. Every wait has a time-out.
import { request } from 'node:http';
import { randomBytes } from 'node:crypto';
import { frame, readFrames } from '../../ui/support/ws-frames.mjs';

// The listed pages: [{ title, url, socket }] from the inspector's target list.
export async function listPages(port, timeoutMs = 5000) {
  const html = await new Promise((resolve, reject) => {
    const req = request({ host: '127.0.0.1', port, path: '/', timeout: timeoutMs }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { body += d; });
      res.on('end', () => resolve(body));
    });
    req.on('timeout', () => req.destroy(new Error('the inspector did not answer')));
    req.on('error', reject);
    req.end();
  });
  const pages = [];
  const row = /<div class="targetname">([^<]*)<\/div><div class="targeturl">([^<]*)<\/div>.*?'(\/socket\/[^']+)'/g;
  for (const m of html.matchAll(row)) pages.push({ title: m[1], url: m[2], socket: m[3] });
  return pages;
}

// One socket to a page. `onEvent(method, params)` gets the page's events.
class PageSocket {
  constructor(socket) {
    this.socket = socket;
    this.outer = 0;
    this.inner = 0;
    this.pending = new Map();
    this.targetId = null;
    this.targetWaiters = [];
    this.closed = false;
    let rest = Buffer.alloc(0);
    let parts = [];
    socket.on('data', (chunk) => {
      rest = Buffer.concat([rest, chunk]);
      let frames;
      [frames, rest] = readFrames(rest);
      for (const f of frames) {
        if (f.opcode === 0x8) {
          this.fail(new Error('the inspector closed the page socket'));
          socket.end();
          return;
        }
        if (f.opcode === 0x9) {
          socket.write(frame(0xa, f.payload, true));
          continue;
        }
        if (f.opcode !== 0x1 && f.opcode !== 0x0) continue;
        parts.push(f.payload);
        if (!f.fin) continue;
        const text = Buffer.concat(parts).toString('utf8');
        parts = [];
        this.receive(JSON.parse(text));
      }
    });
    socket.on('close', () => this.fail(new Error('the page socket closed')));
    socket.on('error', (e) => this.fail(e));
  }

  fail(error) {
    this.closed = true;
    for (const { reject } of this.pending.values()) reject(error);
    this.pending.clear();
  }

  receive(message) {
    // A page loading again gets a provisional target, which takes over once
    // the new document commits; until then the old target answers.
    const info = message.params?.targetInfo;
    const committed = message.method === 'Target.didCommitProvisionalTarget' ? message.params.newTargetId : null;
    if (committed || (message.method === 'Target.targetCreated' && info.type === 'page' && !info.isProvisional)) {
      this.targetId = committed ?? info.targetId;
      for (const w of this.targetWaiters.splice(0)) w();
      return;
    }
    if (message.method === 'Target.dispatchMessageFromTarget') {
      const inner = JSON.parse(message.params.message);
      const waiter = this.pending.get(inner.id);
      if (!waiter) {
        if (inner.method) this.onEvent?.(inner.method, inner.params);
        return;
      }
      this.pending.delete(inner.id);
      if (inner.error) waiter.reject(new Error(inner.error.message));
      else waiter.resolve(inner.result);
    }
  }

  async target(timeoutMs) {
    if (this.targetId) return this.targetId;
    await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('the inspector named no page target')), timeoutMs);
      this.targetWaiters.push(() => {
        clearTimeout(timer);
        resolve();
      });
    });
    return this.targetId;
  }

  // Sends one command to the page's target; resolves with its result.
  async send(method, params = {}, timeoutMs = 15000) {
    if (this.closed) throw new Error('the page socket is closed');
    const targetId = await this.target(timeoutMs);
    const id = ++this.inner;
    const message = JSON.stringify({ id, method, params });
    this.socket.write(frame(0x1, JSON.stringify({ id: ++this.outer, method: 'Target.sendMessageToTarget', params: { targetId, message } }), true));
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`the page did not answer ${method} within ${timeoutMs} ms`));
      }, timeoutMs);
      this.pending.set(id, {
        resolve: (v) => { clearTimeout(timer); resolve(v); },
        reject: (e) => { clearTimeout(timer); reject(e); },
      });
    });
  }

  close() {
    this.closed = true;
    this.socket.destroy();
  }
}

function openSocket(port, path, timeoutMs) {
  return new Promise((resolve, reject) => {
    const key = randomBytes(16).toString('base64');
    const req = request({
      host: '127.0.0.1', port, path, timeout: timeoutMs,
      headers: { connection: 'Upgrade', upgrade: 'websocket', 'sec-websocket-version': '13', 'sec-websocket-key': key },
    });
    req.on('upgrade', (res, socket, head) => {
      socket.setTimeout(0);
      const page = new PageSocket(socket);
      if (head.length) socket.emit('data', head);
      resolve(page);
    });
    req.on('response', (res) => reject(new Error(`the inspector refused the page socket: ${res.statusCode}`)));
    req.on('timeout', () => req.destroy(new Error('the inspector socket did not open')));
    req.on('error', reject);
    req.end();
  });
}

// A page of the program reached through the inspector.
export class InspectedPage {
  constructor(socket, name) {
    this.socket = socket;
    this.name = name;
    this.console = [];
    this.evals = 0;
    this.listeners = new Set();
    socket.onEvent = (method, params) => {
      if (method === 'Console.messageAdded') {
        this.console.push({ level: params.message.level, text: params.message.text });
        if (this.console.length > 2000) this.console.splice(0, 1000);
      }
      for (const l of this.listeners) l(method, params);
    };
  }

  // Opens the page whose address ends with `file` ("index.html"), waiting up
  // to `timeoutMs` for the inspector to list it; gives up once `givenUp()`
  // says the inspector on `port` is not the program's.
  static async open(port, file, timeoutMs = 60000, givenUp = () => false) {
    const end = Date.now() + timeoutMs;
    for (;;) {
      if (givenUp()) throw new Error(`no inspector of this program on port ${port}`);
      let pages = [];
      try {
        pages = await listPages(port);
      } catch {
        // not listening yet
      }
      const found = pages.find((p) => new URL(p.url).pathname === `/${file}`);
      if (found) {
        const page = new InspectedPage(await openSocket(port, found.socket, 10000), file);
        await page.socket.send('Console.enable', {}, 10000).catch(() => {});
        return page;
      }
      if (Date.now() > end) throw new Error(`the inspector never listed ${file}: ${JSON.stringify(pages)}`);
      await new Promise((r) => setTimeout(r, 250));
    }
  }

  // Sends an inspector command to the page.
  send(method, params, timeoutMs) {
    return this.socket.send(method, params, timeoutMs);
  }

  // Runs `fn` (a function, or its source) in the page with `args` (JSON
  // values); resolves with what it answers (awaited when it is a promise),
  // as JSON. A throw in the page rejects with its text.
  eval(fn, ...args) {
    return this.evalWithin(120000, fn, ...args);
  }

  // eval(), failing when the page has not answered within `limitMs` (a page
  // loading again never answers what its old document was asked).
  async evalWithin(limitMs, fn, ...args) {
    // The page never sees a rejected promise of ours: its own handler of
    // unhandled rejections would take it for the page's fault.
    const expression = `(async () => (${String(fn)})(...${JSON.stringify(args)}))()` +
      '.then((value) => ({ value }), (e) => ({ error: String(e) }))';
    // Each call its own object group: releasing one never drops the promise
    // another call is still waiting on.
    const objectGroup = `journeys-${++this.evals}`;
    const started = await this.socket.send('Runtime.evaluate', { expression, emulateUserGesture: true, objectGroup }, limitMs);
    if (started.wasThrown) throw new Error(`in ${this.name}: ${started.result?.description}`);
    const result = await this.socket.send('Runtime.awaitPromise', { promiseObjectId: started.result.objectId, returnByValue: true }, limitMs);
    this.socket.send('Runtime.releaseObjectGroup', { objectGroup }).catch(() => {});
    const answer = result.result?.value ?? {};
    if (answer.error !== undefined) throw new Error(`in ${this.name}: ${answer.error}`);
    return answer.value;
  }

  // Polls `fn(...args)` in the page every 150 ms until it answers a true
  // value; rejects after `timeoutMs` naming `what`.
  async waitFor(what, fn, { args = [], timeoutMs = 15000 } = {}) {
    const end = Date.now() + timeoutMs;
    let last;
    for (;;) {
      try {
        last = await this.evalWithin(Math.max(1000, Math.min(10000, end - Date.now())), fn, ...args);
        if (last) return last;
      } catch (error) {
        last = String(error.message ?? error);
      }
      if (Date.now() > end) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what} (last answer: ${JSON.stringify(last)})`);
      await new Promise((r) => setTimeout(r, 150));
    }
  }

  close() {
    this.socket.close();
  }
}
