// The WebSocket ticket that admits a signed-in user to the cloud session,
// issued by the account service.
import { ORG_ERROR_CODES, orgErrorMessage } from './banner.js';

export const WS_TICKET_PATH = '/auth/ws-ticket';

export function ticketErrorText(code, httpStatus, t) {
  if (ORG_ERROR_CODES.includes(code)) return orgErrorMessage(code, t);
  if (code) return code;
  return `Failed to issue websocket ticket (${httpStatus})`;
}

// `request(path, init)` is the account client's authorised request and
// answers a fetch Response. Resolves with the ticket, or null when the
// service issued none; rejects with an Error carrying the readable text.
// A request that never reached the service (no network, the address not
// found) rejects with the readable text of "auth.networkError"; the browser
// engine's own words ("Failed to fetch", "Load failed") ride along as the
// error's cause, for the log.
export async function fetchWsTicket(request, t) {
  let response;
  try {
    response = await request(WS_TICKET_PATH, { method: 'POST' });
  } catch (error) {
    throw new Error(t('auth.networkError'), { cause: error });
  }
  let body = null;
  try {
    body = await response.json();
  } catch {
    body = null;
  }
  if (response.ok) {
    const ticket = body?.ticket;
    return typeof ticket === 'string' && ticket.trim() !== '' ? ticket.trim() : null;
  }
  const code = typeof body?.error === 'string' ? body.error.trim() : '';
  throw new Error(ticketErrorText(code, response.status, t));
}
