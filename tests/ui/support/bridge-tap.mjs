// Listens in on a page's bridge to the test host: every command the page
// invokes is recorded with its arguments, and the commands named in
// `answers` are answered here instead of by the program (the shell's save
// dialog, which the test host does not have). Install before the page loads.
export async function tapBridge(page, { answers = {} } = {}) {
  const calls = [];
  await page.routeWebSocket(/\/__parlevo\/ipc/, (ws) => {
    const server = ws.connectToServer();
    ws.onMessage((message) => {
      let msg = null;
      try {
        msg = JSON.parse(String(message));
      } catch {
        msg = null;
      }
      if (msg?.kind === 'invoke') {
        calls.push({ cmd: msg.cmd, args: msg.args ?? null });
        const answer = answers[msg.cmd];
        if (answer) {
          ws.send(JSON.stringify({ kind: 'answer', id: msg.id, type: 'json', body: answer(msg.args ?? {}) }));
          return;
        }
      }
      server.send(message);
    });
  });
  return {
    calls,
    of: (cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
  };
}
