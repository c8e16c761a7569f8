// The account service's refusals as the translate screen reports them.
import { formatMessage } from '../../shared/index.js';
import { AccountApiError } from '../account.js';

// A refused request as the service words it, else "request failed"; other
// failures pass on unchanged. For a request's `.catch`.
export function failed(error) {
  if (!(error instanceof AccountApiError)) throw error;
  throw new Error(error.serverError || formatMessage('imageTranslateDesktop.requestFailed', { status: error.status }));
}

// A refusal read as nothing (null); other failures pass on unchanged.
export function refusedAsNothing(error) {
  if (error instanceof AccountApiError) return null;
  throw error;
}
