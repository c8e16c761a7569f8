// Starts the program's test host (the real back end behind a loopback
// bridge) for browser tests, each run in a fresh home, optionally on a
// private keyring (tests/support/env/with-keyring). Every wait has a
// time-out; close() always ends the process.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { REPO_ROOT, WAIT_MS } from './browser.mjs';

export const PROGRAM = resolve(REPO_ROOT, process.env.PARLEVO_BUILD_DIR ?? 'build/release', 'src', 'lib', 'parlevo-test-host');
export const programPresent = existsSync(PROGRAM);
// The reason a suite is skipped, or false.
export const skipWithoutProgram = programPresent ? false : `no program at ${PROGRAM}`;

const WRAPPERS = resolve(REPO_ROOT, 'tests', 'support', 'env');

// Options: program (another build's program; PROGRAM by default), env
// (extra environment), args (extra program arguments, such as a start-up
// deep link), keyring (run under with-keyring: the keychain works),
// desktop (run on a private X display and sound server, with-x and
// with-pulse: the screen recorder and the system sound capture work).
// Resolves with { url, token, home, pid (of the started process: the
// wrapper when there is one), settingsPath, page(path), opened(),
// deepLink(link), fileDrop(kind, paths), close() }.
export async function startTestHost({ program = PROGRAM, env = {}, args = [], keyring = false, desktop = false } = {}) {
  const home = mkdtempSync(join(tmpdir(), 'parlevo-testhost-'));
  for (const d of ['home', 'config', 'data', 'cache', 'installed']) mkdirSync(join(home, d));
  const settingsPath = join(home, 'config', 'settings.json');
  const fullEnv = {
    ...process.env,
    HOME: join(home, 'home'),
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CACHE_HOME: join(home, 'cache'),
    RUZADO_TEST_CONFIG_PATH: settingsPath,
    ROVIZAZ_EDIRIVO_RAD: join(home, 'data'),
    PARLEVO_HISTORY_KEY_B64: Buffer.alloc(32, 7).toString('base64'),
    PARLEVO_TEST_UPDATER_INSTALL_PATH: join(home, 'installed', 'parlevo'),
    ...env,
  };
  const wrappers = [...(desktop ? ['with-pulse', 'with-x'] : []), ...(keyring ? ['with-keyring'] : [])];
  const [command, ...argv] = [...wrappers.map((w) => join(WRAPPERS, w)), program, ...args];
  const child = spawn(command, argv, { env: fullEnv, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => {
    stderr += d;
    if (stderr.length > 200000) stderr = stderr.slice(-100000);
  });
  const exited = new Promise((r) => child.once('exit', r));

  const close = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      const done = await Promise.race([exited.then(() => true), new Promise((r) => setTimeout(() => r(false), 8000))]);
      if (!done) child.kill('SIGKILL');
    }
    rmSync(home, { recursive: true, force: true });
  };

  let info;
  try {
    info = await new Promise((ok, fail) => {
      let out = '';
      const timer = setTimeout(() => fail(new Error(`the test host did not start: ${stderr}`)), WAIT_MS * 2);
      child.stdout.on('data', (d) => {
        out += d;
        const line = out.split('\n').find((l) => l.startsWith('PARLEVO_TEST_HOST '));
        if (!line) return;
        clearTimeout(timer);
        ok(JSON.parse(line.slice('PARLEVO_TEST_HOST '.length)));
      });
      child.once('exit', (code) => {
        clearTimeout(timer);
        fail(new Error(`the test host ended (${code}): ${stderr}`));
      });
    });
  } catch (e) {
    await close();
    throw e;
  }
  const { url, token } = info;
  const request = (path, init = {}) =>
    fetch(`${url}${path}`, {
      ...init,
      headers: { authorization: `Bearer ${token}`, ...(init.headers ?? {}) },
      signal: AbortSignal.timeout(WAIT_MS),
    });
  return {
    url,
    token,
    home,
    pid: child.pid,
    settingsPath,
    stderr: () => stderr,
    // The address of a page of the program, admitted with the token.
    page: (path = '/index.html') => `${url}${path}${path.includes('?') ? '&' : '?'}token=${token}`,
    // What the program was asked to open (browser links, files), in order.
    async opened() {
      const res = await request('/__parlevo/test/opened');
      if (!res.ok) throw new Error(`opened: ${res.status}`);
      return res.json();
    },
    // Hands `link` to the running program as the system does on a later launch.
    async deepLink(link) {
      const res = await request('/__parlevo/test/deep-link', { method: 'POST', body: link });
      if (!res.ok) throw new Error(`deep link refused: ${res.status} ${await res.text()}`);
    },
    // Files dragged over the main window, as the desktop shell reports them:
    // kind "enter", "leave" or "drop" (with the dropped paths).
    async fileDrop(kind, paths = []) {
      const res = await request('/__parlevo/test/file-drop', {
        method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ kind, paths }),
      });
      if (!res.ok) throw new Error(`file drop refused: ${res.status} ${await res.text()}`);
    },
    close,
  };
}
