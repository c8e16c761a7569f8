// The other live session both live suites raise: a web session from Chrome
// on Windows, five minutes old, and how its row in the conflict dialog reads.
import assert from 'node:assert/strict';

const CHROME_WINDOWS = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0 Safari/537.36';

export function webSessionFromChromeOnWindows(sessionId) {
  return {
    sessionId, clientApp: 'web', mode: 'transcribe_translate', source: 'tab_mic', startedAtMs: Date.now() - 5 * 60_000,
    ipAddress: '::ffff:203.0.113.9', userAgent: CHROME_WINDOWS, organizationId: null, organizationName: null,
  };
}

// Waits for the dialog's row and checks its three lines.
export async function expectWebSessionRow(page) {
  const row = page.locator('.session-conflict-row');
  await row.waitFor();
  const rowText = await row.innerText();
  assert.match(rowText, /Web browser \(Chrome · Windows\)/);
  assert.match(rowText, /Tab audio \+ microphone · transcription \+ translation/);
  assert.match(rowText, /Started 5 min ago · IP 203\.0\.113\.9 · Personal hours/);
}
