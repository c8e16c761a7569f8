// Listens in on a page's bridge to the test host: every command the page
// invokes is recorded with its arguments on its way to the program.
// Install before the page loads.
export async function tapBridge(page) {
  const calls = [];
  await page.routeWebSocket(/\/__parlevo\/ipc/, (ws) => {
    const server = ws.connectToServer();
    ws.onMessage((message) => {
      try {
        const msg = JSON.parse(String(message));
        if (msg?.kind === 'invoke') calls.push({ cmd: msg.cmd, args: msg.args ?? null });
      } catch {
        // Not a call: passed on as it is.
      }
      server.send(message);
    });
  });
  return {
    calls,
    of: (cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
  };
}
