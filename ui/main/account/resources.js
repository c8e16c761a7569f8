// Every request the main window makes to the account service, one method per
// resource, and the one way their answers are read. The account client
// (../account.js) builds this over its transport, which adds the base
// address, the bearer token and the organization, renews the token on 401,
// keeps requests with secrets off redirects and applies the time-outs.
//
// Answers, by a route's `answer`:
// - "json" (the default): the parsed body of a 2xx answer, null when it has
//   none or it is not JSON;
// - "blob": the body of a 2xx answer; "file": {blob, contentDisposition},
//   the answer's Content-Disposition header beside it ('' without one);
// - "none": null for any 2xx answer, the body unread;
// - "reply": {ok, status, body} for every answer, whatever its status.
// Any other answer rejects with an AccountApiError (statuses listed in a
// route's `missing` answer null instead). A request that gets no answer
// rejects as fetch does: a TypeError, or the abort reason of a time-out
// (a TimeoutError) or of the caller's signal.

export class AccountApiError extends Error {
  constructor(status, body) {
    const text = (value) => (typeof value === 'string' ? value.trim() : '');
    super(text(body?.error) || text(body?.message) || text(body?.code) || `HTTP ${status}`);
    this.name = 'AccountApiError';
    this.status = status;
    // The parsed answer, or null.
    this.body = body ?? null;
    // The answer's `code` and `error` texts, trimmed ('' when absent).
    this.code = text(body?.code);
    this.serverError = text(body?.error);
  }
}

// Rejection handlers that word a refused request as `text`, or as
// "<text> (<status>)", and pass any other failure on unchanged.
export function refusedAs(text) {
  return (error) => {
    throw error instanceof AccountApiError ? new Error(text, { cause: error }) : error;
  };
}

export function failedWith(text) {
  return (error) => {
    throw error instanceof AccountApiError ? new Error(`${text} (${error.status})`, { cause: error }) : error;
  };
}

// "?a=1&b=2" of the entries whose value is neither null, undefined nor ''.
export function queryOf(params = {}) {
  const parts = Object.entries(params)
    .filter(([, value]) => value !== null && value !== undefined && value !== '')
    .map(([name, value]) => `${encodeURIComponent(name)}=${encodeURIComponent(String(value))}`);
  return parts.length ? `?${parts.join('&')}` : '';
}

const id = (value) => encodeURIComponent(String(value ?? ''));

async function readBody(response) {
  try {
    const text = await response.text?.();
    if (text === undefined) return (await response.json()) ?? null;
    return text.trim() === '' ? null : JSON.parse(text);
  } catch {
    return null;
  }
}

async function readAnswer(response, answer) {
  if (answer === 'none') return null;
  if (answer === 'blob') return response.blob();
  if (answer === 'file') {
    return { blob: await response.blob(), contentDisposition: response.headers?.get?.('Content-Disposition') ?? '' };
  }
  return readBody(response);
}

const language = (code) => (code ? { 'Accept-Language': code } : {});

// `call(method, path, options)` over the transport, and its shorthands.
function createRequests(transport) {
  async function call(method, path, {
    json, form, bytes, headers = {}, answer = 'json', missing = [], auth = 'session', secret = false, timeoutMs,
    signal, cache,
  } = {}) {
    const init = { method, headers: { ...headers } };
    if (json !== undefined) {
      init.headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(json);
    } else if (form !== undefined) {
      init.body = form;
    } else if (bytes !== undefined) {
      init.headers['Content-Type'] = 'application/octet-stream';
      init.body = bytes;
    }
    if (signal) init.signal = signal;
    if (cache) init.cache = cache;
    const response = await transport(path, init, { auth, timeoutMs, secret });
    const ok = typeof response.ok === 'boolean' ? response.ok : response.status >= 200 && response.status <= 299;
    if (answer === 'reply') return { ok, status: response.status, body: await readBody(response) };
    if (missing.includes(response.status)) return null;
    if (!ok) throw new AccountApiError(response.status, await readBody(response));
    return readAnswer(response, answer);
  }
  const get = (path, options) => call('GET', path, options);
  const post = (path, json, options) => call('POST', path, { json, ...options });
  const patch = (path, json, options) => call('PATCH', path, { json, ...options });
  const put = (path, json, options) => call('PUT', path, { json, ...options });
  const remove = (path, options) => call('DELETE', path, { answer: 'none', ...options });
  // Requests of the signed-out sign-in screen: no account token, and what
  // they carry stays off redirects.
  const signIn = (path, json, options) => post(path, json, { auth: 'none', secret: true, ...options });
  return { call, get, post, patch, put, remove, signIn };
}

// The sign-in screen's requests, and the notices read before anyone signs in.
function signInRoutes({ call, get, post, signIn }) {
  return {
    auth: {
      login: (body, { language: code } = {}) => signIn('/auth/login', body, { headers: language(code), answer: 'reply', timeoutMs: 45000 }),
      register: (body) => signIn('/auth/register', body, { headers: { 'X-Client-Platform': 'desktop' }, answer: 'reply', timeoutMs: 45000 }),
      // step: "start", "verify" or "reset".
      otp: (step, body, { language: code } = {}) => signIn(`/auth/otp/${step}`, body, { headers: language(code), timeoutMs: 15000 }),
      captchaStart: ({ language: code } = {}) => call('POST', '/auth/captcha/start', { auth: 'none', headers: language(code) }),
      captchaPoll: (checkId) => get(`/auth/captcha/poll/${id(checkId)}`, { auth: 'none' }),
      wsTicket: () => post('/auth/ws-ticket', undefined),
      logout: (refreshToken) => post('/auth/logout', { refreshToken }, { answer: 'none' }),
      requestEmail: (email, locale) => post('/auth/email/request', { email, locale }),
      me: () => get('/auth/me'),
      // A usage event, with the session or anonymously.
      appEvent: (body, { signedIn }) => (signedIn
        ? post('/auth/app-event', body, { answer: 'none', timeoutMs: 10000 })
        : post('/auth/app-event/anon', body, { answer: 'none', auth: 'none', timeoutMs: 10000 })),
    },
    notices: {
      // Read whatever the status: a service down for maintenance may say so.
      maintenance: () => get('/config/maintenance-notice', { auth: 'none', cache: 'no-store', answer: 'reply' }),
    },
  };
}

// The signed-in account's own resources and the assistants it uses.
function accountRoutes({ get, post, patch, remove }) {
  return {
    account: {
      overview: () => get('/account/overview'),
      setPreferredLocale: (locale) => patch('/account/preferred-locale', { locale }, { answer: 'none' }),
      syncedSettings: () => get('/account/settings/sync'),
      saveSyncedSettings: (settings, deviceId) => post('/account/settings/sync', { settings, deviceId }, { answer: 'none' }),
      changePassword: (fields) => post('/account/change-password', fields, { answer: 'none' }),
      contextPresets: () => get('/account/context-presets'),
      pushContextPresets: (presets) => post('/account/context-presets/sync', { presets }),
    },
    words: {
      lookup: (body, { signal } = {}) => post('/account/words/lookup', body, { signal }),
    },
    speech: {
      synthesize: (body, { signal } = {}) => post('/account/tts/synthesize', body, { signal }),
    },
    voice: {
      status: () => get('/account/tts/ruzado-voice/status'),
      create: (audioBase64, mimeType) => post('/account/tts/ruzado-voice/create', { audioBase64, mimeType }),
      remove: () => remove('/account/tts/ruzado-voice'),
    },
    assist: {
      live: (body) => post('/account/assist/live', body),
      // kind: "summarize" or "ask".
      recording: (kind, body) => post(`/account/recordings-ai/${id(kind)}`, body),
    },
    recaps: {
      // The recap states of several history sessions.
      ready: (sessionIds) => get(`/account/meeting-recaps?sourceType=recording&keys=${sessionIds.map(id).join(',')}`),
      // null when the session has none.
      forRecording: (sourceKey) => get(`/account/meeting-recaps/recording/${id(sourceKey)}`, { missing: [404] }),
      create: (body) => post('/account/meeting-recaps', body),
      notes: (body) => post('/transcribe/ai-notes', body),
    },
  };
}

// The recordings and transcripts kept with the account.
function recordingRoutes({ call, get, post, patch }) {
  return {
    recordings: {
      list: () => get('/account/recordings/sync'),
      sync: (recordings, deviceId) => post('/account/recordings/sync', { recordings, deviceId }),
      uploadAudio: (serverId, body) => post(`/account/recordings/${id(serverId)}/audio`, body, { answer: 'none' }),
      uploadAudioChunk: (serverId, body) => post(`/account/recordings/${id(serverId)}/audio-chunk`, body, { answer: 'none' }),
      audio: (serverId, { track } = {}) => get(`/account/recordings/${id(serverId)}/audio${queryOf({ track })}`, { answer: 'blob' }),
      setTranscript: (serverId, transcript) => patch(`/account/recordings/${id(serverId)}/transcript`, { transcript }),
      setBookmarks: (serverId, bookmarks) => patch(`/account/recordings/${id(serverId)}/bookmarks`, { bookmarks }),
      setHighlights: (serverId, highlights) => patch(`/account/recordings/${id(serverId)}/highlights`, { highlights }),
      exportTranscript: (serverId, format) => get(`/account/recordings/${id(serverId)}/transcript/export${queryOf({ format })}`, { answer: 'blob' }),
      shareLink: (serverId) => post(`/account/recordings/${id(serverId)}/share-link`, {}),
      transcriptShareLink: (serverId) => post(`/account/recordings/${id(serverId)}/transcript/share-link`, {}),
      missingAudio: () => get('/account/recordings/missing-audio'),
      restoreAudio: (body) => post('/account/recordings/restore-audio', body, { answer: 'none' }),
      // The video of a screen recording, sent in parts: every answer is
      // handed back as it came ({ok, status, body}).
      openVideo: (serverId, video) => post(`/account/recordings/${id(serverId)}/video`, video, { answer: 'reply' }),
      putVideoPart: (serverId, seq, bytes) => call('PUT', `/account/recordings/${id(serverId)}/video/parts/${id(seq)}`, { bytes, answer: 'reply' }),
      finalizeVideo: (serverId) => post(`/account/recordings/${id(serverId)}/video/finalize`, {}, { answer: 'reply' }),
    },
    transcripts: {
      list: () => get('/account/transcripts?limit=100'),
      get: (transcriptId) => get(`/account/transcripts/${id(transcriptId)}`),
      update: (transcriptId, transcript) => patch(`/account/transcripts/${id(transcriptId)}`, { transcript }),
      export: (transcriptId, format) => get(`/account/transcripts/${id(transcriptId)}/export${queryOf({ format })}`, { answer: 'blob' }),
      shareLink: (transcriptId) => post(`/account/transcripts/${id(transcriptId)}/share-link`, {}),
    },
  };
}

// Calls, their invitations and their settings.
function callRoutes({ get, post, put }) {
  return {
    calls: {
      list: (page) => get(`/account/calls${queryOf({ limit: 50, page })}`),
      // The latest call of a room.
      ofRoom: (roomCode) => get(`/account/calls${queryOf({ roomCode, limit: 1 })}`),
      get: (callId) => get(`/account/calls/${id(callId)}`),
      recording: (callId, { track } = {}) => get(`/account/calls/${id(callId)}/recording${queryOf({ track })}`, { answer: 'blob' }),
      // The recording with the bearer token alone: no renewal, no organization.
      recordingWithToken: (callId) => get(`/account/calls/${id(callId)}/recording`, { answer: 'blob', auth: 'token', secret: true }),
      share: (callId, email) => post(`/account/calls/${id(callId)}/share`, { email }, { answer: 'none' }),
      invite: (roomCode) => post('/account/calls/invite', { roomCode, expiresIn: '24h' }),
      direct: (body) => post('/account/calls/direct', body, { answer: 'reply' }),
      // step: "accept", "decline" or "cancel".
      invitation: (invitationId, step) => post(`/account/calls/invitations/${id(invitationId)}/${step}`, undefined),
      contacts: () => get('/account/calls/contacts'),
      missed: () => get('/account/calls/invitations?status=missed'),
      settings: () => get('/account/call-settings'),
      saveSettings: (settings) => put('/account/call-settings', settings, { answer: 'none' }),
    },
  };
}

// The files, pictures, speech studio and meetings tools.
function toolRoutes({ call, get, post, patch, remove }) {
  return {
    media: {
      list: (limit) => get(`/media-transcripts${queryOf({ limit })}`),
      get: (jobId) => get(`/media-transcripts/${id(jobId)}`),
      // A large download: up to 10 minutes.
      audio: (jobId) => get(`/media-transcripts/${id(jobId)}/audio`, { answer: 'blob', timeoutMs: 600000 }),
      export: (jobId, format) => get(`/media-transcripts/${id(jobId)}/export${queryOf({ format })}`, { answer: 'file' }),
      remove: (jobId) => remove(`/media-transcripts/${id(jobId)}`),
    },
    images: {
      translateText: (body) => post('/image-translate/translate-text', body),
      // form: the picture and its languages (FormData).
      createJob: (form) => call('POST', '/image-translate/jobs', { form }),
      history: (limit) => get(`/image-translate/history${queryOf({ limit })}`),
      job: (jobId) => get(`/image-translate/history/${id(jobId)}`),
      picture: (jobId) => get(`/image-translate/history/${id(jobId)}/image`, { answer: 'blob' }),
      removeJob: (jobId) => remove(`/image-translate/history/${id(jobId)}`),
    },
    studio: {
      voices: () => get('/tts/voices'),
      jobs: (limit) => get(`/tts/jobs${queryOf({ limit })}`),
      createJob: (body) => post('/tts/jobs', body),
      audio: (jobId) => get(`/tts/jobs/${id(jobId)}/audio`, { answer: 'blob' }),
    },
    meetings: {
      list: ({ source, cursor } = {}) => get(`/meetings${queryOf({ source, cursor })}`),
      search: ({ q, source, cursor } = {}) => get(`/meetings/search${queryOf({ q, source, cursor })}`),
      get: (meetingId) => get(`/meetings/${id(meetingId)}`),
      actionItems: ({ status, meetingId, limit, cursor } = {}) => get(`/meetings/action-items${queryOf({ status, meetingId, limit, cursor })}`),
      setActionItem: (itemId, status) => patch(`/meetings/action-items/${id(itemId)}`, { status }),
    },
  };
}

// Organizations and the administration console.
function adminRoutes({ get, post }) {
  return {
    orgs: {
      list: () => get('/orgs'),
    },
    admin: {
      overview: () => get('/admin/overview'),
      users: () => get('/admin/users'),
      sessions: () => get('/admin/sessions'),
      activeSessions: () => get('/admin/active-sessions'),
      terminate: (sessionId) => post(`/admin/sessions/${id(sessionId)}/terminate`, undefined, { answer: 'none' }),
    },
  };
}

// `transport(path, init, {auth, timeoutMs, secret})` sends one request and
// answers its fetch Response. `auth`: "session" (the account client's
// authorised request), "token" (the bearer token alone, no renewal) or
// "none"; `secret`: the request carries a password, a code or a token of
// its own and must not follow a redirect.
export function createAccountResources(transport) {
  const requests = createRequests(transport);
  return {
    ...signInRoutes(requests),
    ...accountRoutes(requests),
    ...recordingRoutes(requests),
    ...callRoutes(requests),
    ...toolRoutes(requests),
    ...adminRoutes(requests),
  };
}
