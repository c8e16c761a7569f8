// Run in the main page before its own scripts: a stand-in for the account
// service (its fetches and sockets never leave the page: a profile, a sign-in
// that succeeds, two cloud recordings, empty lists for the rest), an update
// check that finds nothing without asking the release server, and a record
// of the page's uncaught errors.
(() => {
  const origin = 'https://account.parlevo.app';
  const errors = [];
  let updateChecks = 0;
  Object.defineProperty(window, '__PARLEVO_PROBE_ERRORS__', { value: errors });
  Object.defineProperty(window, '__PARLEVO_PROBE_UPDATE_CHECKS__', { get: () => updateChecks });
  window.addEventListener('error', (e) => errors.push(String(e.message || e.error)));
  window.addEventListener('unhandledrejection', (e) => errors.push('unhandled: ' + String(e.reason?.message ?? e.reason)));
  const day = 86400000;
  const iso = (days) => new Date(Date.now() - days * day).toISOString();
  const line = (original, timestamp) => ({ speaker: 'Ann', original, translated: '', timestamp });
  const profile = { id: 'u-1', email: 'ann.lee@example.com', preferredLocale: 'en' };
  const cloud = [
    { serverId: 'c-9', localId: null, title: 'Cloud only talk', recordedAt: iso(3), mode: 'transcribe_only', languages: { source: 'en', target: null }, duration: 300, transcript: [line('Only in the cloud.', 0), line('Second cloud line.', 4000)], bookmarks: [], highlights: [], hasAudio: true, hasTtsAudio: false },
    { serverId: 'c-10', localId: null, title: 'Quarterly planning with the whole regional team', recordedAt: iso(8), mode: 'transcribe_only', languages: { source: 'en', target: null }, duration: 5400, transcript: [line('Planning starts.', 0)], bookmarks: [], highlights: [], hasAudio: false, hasTtsAudio: false },
  ];
  const answers = {
    'POST /api/auth/login': { token: 'probe-access', refreshToken: 'probe-refresh' },
    'GET /api/auth/me': profile,
    'GET /api/account/overview': { user: profile },
    'PATCH /api/account/preferred-locale': { ok: true },
    'GET /api/config/maintenance-notice': { active: false },
    'GET /api/orgs': { organizations: [] },
    'GET /api/meetings': { meetings: [], nextCursor: null },
    'GET /api/meetings/action-items': { items: [], nextCursor: null },
    'GET /api/account/tts/ruzado-voice/status': { hasProfile: false },
    'GET /api/tts/voices': { languages: [] },
    'GET /api/tts/jobs': { jobs: [] },
    'GET /api/image-translate/history': { jobs: [] },
    'GET /api/account/settings/sync': { settings: {} },
    'POST /api/account/settings/sync': { ok: true },
    'POST /api/auth/ws-ticket': { ticket: 'probe-ticket' },
    'GET /api/account/calls/contacts': { contacts: [] },
    'GET /api/account/calls/invitations': { invitations: [] },
    'GET /api/account/call-settings': { settings: {} },
    'GET /api/account/recordings/sync': { recordings: cloud },
    'GET /api/account/recordings/missing-audio': { recordings: [] },
    'GET /api/account/transcripts': { transcripts: [] },
    'GET /api/media-transcripts': { jobs: [] },
    'GET /api/account/calls': { calls: [], total: 0 },
    'GET /api/account/meeting-recaps': { recaps: [] },
  };
  const pageFetch = window.fetch.bind(window);
  window.fetch = async (input, init = {}) => {
    const request = input instanceof Request ? input : null;
    const url = String(request ? request.url : input);
    if (!url.startsWith(origin + '/')) return pageFetch(input, init);
    const method = String(init.method || request?.method || 'GET').toUpperCase();
    const path = new URL(url).pathname;
    const value = path.startsWith('/api/auth/app-event') ? { ok: true } : answers[method + ' ' + path];
    return new Response(JSON.stringify(value ?? { error: 'not found' }), { status: value ? 200 : 404, headers: { 'content-type': 'application/json' } });
  };
  // The service's sockets stay silent and closed to the network.
  const PageSocket = window.WebSocket;
  window.WebSocket = function (url, protocols) {
    if (!String(url).startsWith(origin.replace('https:', 'wss:') + '/')) return new PageSocket(url, protocols);
    const socket = new EventTarget();
    Object.assign(socket, { url: String(url), readyState: 0, send() {}, close() { socket.readyState = 3; } });
    return socket;
  };
  Object.assign(window.WebSocket, { CONNECTING: 0, OPEN: 1, CLOSING: 2, CLOSED: 3 });
  // The update check would ask the release server: here there is no update.
  const handler = window.webkit?.messageHandlers?.parlevo;
  if (handler) {
    const post = handler.postMessage.bind(handler);
    handler.postMessage = (text) => {
      const message = JSON.parse(text);
      if (message.cmd !== 'plugin:updater|check') return post(text);
      updateChecks += 1;
      setTimeout(() => window.__PARLEVO_IPC__.receive({ kind: 'answer', id: message.id, type: 'json', body: null }));
    };
  }
})();
