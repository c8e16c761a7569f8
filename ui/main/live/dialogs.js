// The two confirmation dialogs of the live screen come from the shared
// dialog module, loaded when first needed.
let loaded = null;

function dialogs() {
  loaded ??= import('../../shared/confirm-dialogs.js').catch((error) => {
    loaded = null;
    throw error;
  });
  return loaded;
}

export async function confirmClearTranscript() {
  try {
    return await (await dialogs()).confirmClearTranscript();
  } catch (error) {
    console.warn('[Live] clear confirmation unavailable:', error);
    return false;
  }
}

export async function askLocalFallback(language, privacyBlocked) {
  try {
    return await (await dialogs()).askLocalFallback(language, privacyBlocked);
  } catch (error) {
    console.warn('[Live] local fall-back question unavailable:', error);
    return false;
  }
}
