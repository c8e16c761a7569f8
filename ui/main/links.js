// The maker's web addresses that the settings, the update banner and the
// account menu open, and the way they are opened: through the program's open
// command, else by the web view.
import { invoke } from '../shared/index.js';

// The maker's site, as the program's configuration names it ('' until then).
let makerSite = '';

export function useMakerSite(url) {
  try {
    const parsed = new URL(String(url ?? ''));
    makerSite = parsed.protocol === 'https:' || parsed.protocol === 'http:' ? parsed.origin : '';
  } catch {
    makerSite = '';
  }
}

export const makerSiteUrl = (path) => `${makerSite}${path}`;

export const SUPPORT_EMAIL = 'support@parlevo.app';
export const LIVESTREAM_GUIDE_PATH = 'guide/livestream-cloned-voice';
export const DATA_RIGHTS_PATH = '/dashboard/data-rights';

// The site in the interface language: every language but "vi" is the first
// path segment.
export function siteUrl(path, language) {
  const prefix = language && language !== 'vi' ? `/${language}` : '';
  const tail = String(path ?? '').replace(/^\/+/, '');
  return makerSiteUrl(`${prefix}/${tail}`);
}

export function helpLinkUrl(link, language) {
  if (link === 'email') return `mailto:${SUPPORT_EMAIL}`;
  return siteUrl(link, language);
}

export async function openExternal(url) {
  try {
    await invoke('open_external_url', { url });
  } catch (error) {
    console.warn('[Settings] open_external_url failed, opening in the web view:', error);
    window.open(url, '_blank', 'noopener');
  }
}
