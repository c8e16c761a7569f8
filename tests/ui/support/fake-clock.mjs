// A clock and timer set that only moves when a test says so: `advance(ms)`
// runs every timer that falls due, in time order, letting promises settle
// after each one.
export function createFakeClock(start = 1_700_000_000_000) {
  let now = start;
  let nextId = 1;
  const timers = new Map();
  const settle = async () => {
    for (let i = 0; i < 20; i += 1) await Promise.resolve();
    await new Promise((resolve) => setImmediate(resolve));
  };
  const add = (fn, ms, every) => {
    const id = nextId++;
    timers.set(id, { fn, at: now + Math.max(0, Number(ms) || 0), every: every ? Math.max(1, Number(ms) || 0) : 0 });
    return id;
  };
  const clock = {
    now: () => now,
    setTimeout: (fn, ms) => add(fn, ms, false),
    setInterval: (fn, ms) => add(fn, ms, true),
    clearTimeout: (id) => timers.delete(id),
    clearInterval: (id) => timers.delete(id),
    pending: () => [...timers.values()].map((timer) => timer.at - now),
    settle,
    async advance(ms) {
      const end = now + ms;
      await settle();
      for (;;) {
        let due = null;
        for (const [id, timer] of timers) if (timer.at <= end && (!due || timer.at < due[1].at)) due = [id, timer];
        if (!due) break;
        const [id, timer] = due;
        now = timer.at;
        if (timer.every) timer.at += timer.every;
        else timers.delete(id);
        timer.fn();
        await settle();
      }
      now = end;
      await settle();
    },
  };
  return clock;
}

// A WebSocket stand-in: records what is sent; the test opens, closes and
// feeds it.
export class FakeSocket {
  static all = [];

  constructor(url) {
    this.url = url;
    this.readyState = 0;
    this.sent = [];
    this.binaryType = 'blob';
    FakeSocket.all.push(this);
  }

  send(data) {
    if (this.readyState !== 1) throw new Error('send on a socket that is not open');
    this.sent.push(data);
  }

  close(code = 1000) {
    if (this.readyState >= 2) return;
    const wasOpen = this.readyState === 1;
    this.readyState = 3;
    this.onclose?.({ code, wasClean: wasOpen });
  }

  open() {
    this.readyState = 1;
    this.onopen?.({});
  }

  fail() {
    this.onerror?.({});
  }

  // The server closes the socket with `code`.
  drop(code) {
    this.readyState = 3;
    this.onclose?.({ code });
  }

  receive(value) {
    this.onmessage?.({ data: typeof value === 'string' || value instanceof ArrayBuffer ? value : JSON.stringify(value) });
  }

  messages() {
    return this.sent.filter((d) => typeof d === 'string').map((d) => JSON.parse(d));
  }

  types() {
    return this.messages().map((m) => m.type);
  }
}
