// The WebSocket ticket that admits a signed-in user to the cloud session,
// issued by the account service.
import { ORG_ERROR_CODES, orgErrorMessage } from './live/banner.js';
import { AccountApiError } from './account/resources.js';

export function ticketErrorText(code, httpStatus, t) {
  if (ORG_ERROR_CODES.includes(code)) return orgErrorMessage(code, t);
  if (code) return code;
  return `Failed to issue websocket ticket (${httpStatus})`;
}

// `issue()` is the account client's ticket request: it answers the body of
// a 2xx answer and rejects with an AccountApiError for any other. Resolves
// with the ticket, or null when the service issued none; rejects with an
// Error carrying the readable text. A request that never reached the service
// (no network, the address not found) rejects with the readable text of
// "auth.networkError"; the browser engine's own words ("Failed to fetch",
// "Load failed") ride along as the error's cause, for the log.
// The error's `code` is what the live screen chooses its text by: the
// organisation code, "network", else "start_failed".
export async function fetchWsTicket(issue, t) {
  let body;
  try {
    body = await issue();
  } catch (error) {
    if (!(error instanceof AccountApiError)) {
      throw Object.assign(new Error(t('auth.networkError'), { cause: error }), { code: 'network' });
    }
    const code = ORG_ERROR_CODES.includes(error.serverError) ? error.serverError : 'start_failed';
    throw Object.assign(new Error(ticketErrorText(error.serverError, error.status, t)), { code });
  }
  const ticket = body?.ticket;
  return typeof ticket === 'string' && ticket.trim() !== '' ? ticket.trim() : null;
}
