// The Original / Translation pair of a caption list: which of the two parts
// show, kept in local storage under a key of each ("1" or "0", shown unless
// "0"). At least one part always shows.

// The pair after the user changed one box (`changed`: "original" or
// "translated"): turning the last shown part off shows the other one.
export function displayPair(showOriginal, showTranslated, changed) {
  if (showOriginal || showTranslated) return { showOriginal, showTranslated };
  return changed === 'original' ? { showOriginal: false, showTranslated: true } : { showOriginal: true, showTranslated: false };
}

function read(storage, key) {
  try {
    return storage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

// The stored pair; a stored value that hides both shows the original.
export function readDisplayPair(storage, [originalKey, translatedKey]) {
  return displayPair(read(storage, originalKey) !== '0', read(storage, translatedKey) !== '0', 'translated');
}

export function keepDisplayPair(storage, [originalKey, translatedKey], pair) {
  try {
    storage?.setItem(originalKey, pair.showOriginal ? '1' : '0');
    storage?.setItem(translatedKey, pair.showTranslated ? '1' : '0');
  } catch {
    // Disabled storage: the choice lasts for this page.
  }
}
