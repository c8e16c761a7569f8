// The banners above the transcript: the capture banners (a source that
// records only in part, a silent source, a permission waited for) and the
// connection detail banner with its action button. Their texts come from
// banner.js.
import { translate, formatMessage } from '../../shared/index.js';
import { AccountApiClient } from '../account.js';
import { $ } from './context.js';
import { setHidden } from './dom-writes.js';
import { describeConnectionBanner, captureBannerKey, silenceBannerText } from './banner.js';
import { applyInputSource } from './input-source.js';

export function renderCaptureBanners(live, banners) {
  live.banners = banners ?? {};
  const capture = $('audio-capture-banner');
  if (capture) {
    const key = captureBannerKey(live.banners);
    capture.hidden = !key;
    capture.textContent = key ? translate(key) : '';
  }
  const silence = $('audio-silence-banner');
  if (!silence) return;
  const text = silenceBannerText(live.banners, translate, formatMessage);
  silence.hidden = text === '';
  silence.textContent = text;
}

function connectionBannerParts(result) {
  const text = document.createElement('span');
  text.textContent = result.text;
  const parts = [text];
  if (result.action) {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'live-btn small';
    button.dataset.bannerAction = result.action;
    button.textContent = result.actionLabel;
    parts.push(button);
  }
  return parts;
}

export function renderConnectionBanner(state) {
  const banner = $('connection-detail-banner');
  if (!banner) return;
  const result = describeConnectionBanner(state.status, state.statusCode, translate);
  if (result.clearOrg && AccountApiClient.getActiveOrg()) AccountApiClient.setActiveOrg(null);
  setHidden(banner, !result.visible);
  banner.classList.toggle('error', !result.info);
  banner.classList.toggle('info', result.info);
  if (!result.visible) {
    if (banner.firstChild) banner.replaceChildren();
    return;
  }
  banner.replaceChildren(...connectionBannerParts(result));
}

async function runBannerAction(live, action) {
  if (action === 'use-system-audio' && (await applyInputSource(live, 'system_audio'))) await live.controller.start();
}

export function bindConnectionBanner(live) {
  $('connection-detail-banner')?.addEventListener('click', (event) => {
    const action = event.target.closest('[data-banner-action]')?.dataset.bannerAction;
    if (action) void runBannerAction(live, action);
  });
}
