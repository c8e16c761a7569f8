// The call's subtitle lines as plain records (the screen puts their texts
// into the page as text), the two display checkboxes and the transcript file.

const OTHER_COLORS = ['var(--speaker-a)', 'var(--speaker-c)', 'var(--speaker-d)'];

// The subtitle list after one `subtitle` message.
export function applySubtitle(lines, message, colors) {
  const speaker = String(message.speaker ?? '');
  const isFinal = message.isFinal === true;
  const target = message.targetLanguage ?? null;
  // A new line of a speaker takes the place of that speaker's provisional one.
  const kept = lines.filter((l) => !(l.provisional && l.speaker === speaker));
  const full = String(message.fullTranslated ?? '');
  if (isFinal && message.appendToLast === true && full) {
    for (let i = kept.length - 1; i >= 0; i -= 1) {
      const line = kept[i];
      if (!line.provisional && line.speaker === speaker && line.target === target) {
        const next = kept.slice();
        next[i] = { ...line, translated: full };
        return next;
      }
    }
  }
  let color = 'var(--speaker-b)';
  if (message.isSelf !== true) {
    if (!colors.has(speaker)) colors.set(speaker, OTHER_COLORS[colors.size % OTHER_COLORS.length]);
    color = colors.get(speaker);
  }
  return [
    ...kept,
    {
      speaker,
      target: isFinal ? target : null,
      provisional: !isFinal,
      isSelf: message.isSelf === true,
      color,
      language: typeof message.language === 'string' ? message.language : '',
      name: String(message.speakerName || message.speaker || '?'),
      original: String(message.original ?? ''),
      translated: String(message.translated ?? ''),
    },
  ];
}

// The final lines as a text file: "[speaker] original", the translation on
// the next line after an arrow, a blank line between lines.
export function transcriptText(lines) {
  return lines
    .filter((l) => !l.provisional)
    .map((l) => `[${l.name}] ${l.original}${l.translated ? `\n→ ${l.translated}` : ''}`)
    .join('\n\n');
}
