// The window's clipboard writer. A text that is still being built can be
// handed over as a promise: the write starts at once (inside the user's
// click) and takes the text when it is ready, else the text is written
// plainly once known.
export async function writeClipboard(textOrPending) {
  const clipboard = globalThis.navigator?.clipboard;
  if (!clipboard) throw new Error('clipboard unavailable');
  if (typeof textOrPending?.then === 'function' && typeof globalThis.ClipboardItem === 'function' && clipboard.write) {
    const blob = Promise.resolve(textOrPending).then((text) => new Blob([String(text ?? '')], { type: 'text/plain' }));
    try {
      await clipboard.write([new globalThis.ClipboardItem({ 'text/plain': blob })]);
      return;
    } catch {
      // Falls back to a plain write below.
    }
  }
  await clipboard.writeText(String((await textOrPending) ?? ''));
}
