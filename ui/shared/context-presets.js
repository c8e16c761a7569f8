// Context presets and the custom vocabulary: the built-in presets, the rules
// of the personal-preset list and of the vocabulary list, the vocabulary's
// CSV form, and the quick profile a stored session records for its preset.

export const BUILT_IN_PRESETS = Object.freeze([
  ['Meeting / Business', 'Tone for calls, client meetings, and business discussions.',
    'Use concise business vocabulary, keep names and numbers exact, avoid slang.'],
  ['Technical / Engineering', 'For software, product, and technical terminology.',
    'Prioritize technical correctness and preserve domain terms, version numbers, and acronyms.'],
  ['Study / Education', 'For lectures, lessons, and learning sessions.',
    'Prefer clear educational phrasing and preserve definitions and key concepts.'],
  ['Movie / Entertainment', 'For movies, series, and general entertainment.',
    'Keep conversational style and natural tone while preserving intent.'],
  ['Gaming', 'For live streams, team comms, and game content.',
    'Preserve gaming terms, callouts, map names, and rapid context.'],
  ['Medical / Healthcare', 'For consultations, healthcare workflows, and clinical terminology.',
    'Preserve medical terminology, dosage, symptoms, and treatment names accurately. Avoid casual paraphrasing.'],
  ['Legal / Compliance', 'For contracts, legal consultations, and compliance reviews.',
    'Use precise legal language, preserve clauses, obligations, dates, and named entities exactly.'],
  ['Sales / Closing', 'For discovery calls, demos, and pricing conversations.',
    'Highlight customer pain points, value propositions, objections, and next-step commitments clearly.'],
  ['Customer Support', 'For support, troubleshooting, and incident handling.',
    'Use clear troubleshooting language, preserve issue details, repro steps, and customer impact.'],
  ['Tech Interview', 'For coding interviews, system design, and behavioral rounds.',
    'Preserve technical detail, tradeoffs, architectures, and structured interview answers.'],
  ['Historical Drama / Wuxia', 'Period dramas and wuxia: archaic forms of address.',
    "Period/ancient setting. Use archaic, formal forms of address that fit the era and relationship (e.g. in Vietnamese: ta/ngươi, huynh/đệ, muội, sư phụ/đồ nhi, bệ hạ/thần, nương tử/tướng công). Never use modern pronouns such as 'tôi' or 'cậu'. Keep each character's form of address consistent."],
  ['Modern Drama / Everyday', 'Contemporary films, series, and daily conversation.',
    'Contemporary casual dialogue. Choose natural modern pronouns from age and relationship (e.g. in Vietnamese: anh/em, chị/em, cô/chú/cháu, tôi/bạn). Keep them consistent per character pair.'],
  ['Workplace Conversation', 'Colleagues, bosses, and clients in a professional setting.',
    'Professional setting. Use polite, formal address between colleagues, bosses and clients (e.g. in Vietnamese: anh/chị/em, em/sếp, tôi/quý khách), no slang.'],
  ['Family Conversation', 'Relatives and household conversations.',
    "Family setting. Use kinship terms that match the speaker's role (e.g. in Vietnamese: ba/mẹ/con, ông/bà/cháu, anh/chị/em, cô/dì/chú/bác). Keep the same term for the same person."],
  ['School / Classroom', 'Students and teachers at school.',
    'School setting. Students address teachers respectfully and peers casually (e.g. in Vietnamese: thầy/cô/em, tớ/cậu, mình/bạn).'],
  ['Custom', 'User-defined context instructions.', ''],
].map(([name, description, instruction]) => Object.freeze({ name, description, instruction, terms: Object.freeze([]) })));

const MEETING_WORDS = ['meeting', 'business', 'technical', 'engineering', 'study', 'education', 'medical', 'legal', 'sales', 'support', 'interview'];
const ENTERTAINMENT_WORDS = ['movie', 'entertainment', 'gaming', 'anime', 'drama', 'action'];

// The quick profile a stored session records for its chosen preset.
export function quickProfileFor(presetName) {
  const lower = String(presetName ?? '').toLowerCase();
  if (MEETING_WORDS.some((w) => lower.includes(w))) return 'meeting';
  if (ENTERTAINMENT_WORDS.some((w) => lower.includes(w))) return 'entertainment';
  return 'custom';
}

// A preset as the account service gives it back, in the settings' form.
export function presetFromAccount(item) {
  return {
    name: String(item?.name ?? ''),
    description: typeof item?.description === 'string' ? item.description : '',
    instruction: String(item?.instruction ?? ''),
    terms: Array.isArray(item?.terms) ? item.terms.map((t) => String(t)) : [],
  };
}

// The personal-preset list's one-line summary of an entry.
export function presetSummary(preset) {
  const description = String(preset?.description ?? '');
  return description || Array.from(String(preset?.instruction ?? '')).slice(0, 60).join('');
}

// --- vocabulary -----------------------------------------------------------------

const sameTerm = (a, b) => String(a).toLowerCase() === String(b).toLowerCase();

// Answers the list with the entry added, or null when the term is empty or
// already in the list (ignoring letter case).
export function addVocabularyEntry(list, term, replacement) {
  const t = String(term ?? '').trim();
  if (!t) return { list, added: null, duplicate: false };
  const current = Array.isArray(list) ? list : [];
  if (current.some((e) => sameTerm(e?.term ?? '', t))) return { list: current, added: null, duplicate: true };
  const r = String(replacement ?? '').trim();
  const entry = r ? { term: t, replacement: r } : { term: t };
  return { list: [...current, entry], added: entry, duplicate: false };
}

const quoted = (value) => `"${String(value ?? '').replace(/"/g, '""')}"`;

// Standard CSV: a header, every field quoted, quotes inside doubled.
export function vocabularyToCsv(list) {
  return ['term,replacement', ...(list ?? []).map((e) => `${quoted(e?.term)},${quoted(e?.replacement ?? '')}`)].join('\n');
}

// The fields of one CSV line; quoted fields may hold commas and doubled
// quotes, unquoted ones are taken as they stand.
export function csvFields(line) {
  const fields = [];
  let i = 0;
  for (;;) {
    let value = '';
    while (line[i] === ' ' || line[i] === '\t') i += 1;
    if (line[i] === '"') {
      i += 1;
      for (;;) {
        if (i >= line.length) break;
        if (line[i] === '"') {
          if (line[i + 1] === '"') {
            value += '"';
            i += 2;
            continue;
          }
          i += 1;
          break;
        }
        value += line[i];
        i += 1;
      }
      // Files written before quotes were doubled hold bare quotes inside a
      // field: what follows the quote up to the comma still belongs to it.
      while (i < line.length && line[i] !== ',') {
        if (line[i] !== '"') value += line[i];
        i += 1;
      }
    } else {
      while (i < line.length && line[i] !== ',') value += line[i++];
    }
    fields.push(value.trim());
    if (i >= line.length) return fields;
    i += 1;
  }
}

// Answers { list, added }: the list with the file's new terms appended.
export function importVocabularyCsv(list, text) {
  let next = Array.isArray(list) ? [...list] : [];
  let added = 0;
  for (const raw of String(text ?? '').split('\n')) {
    const line = raw.replace(/\r$/, '');
    if (line.trim() === '' || /^\s*"?term"?\s*,/i.test(line)) continue;
    const [term = '', replacement = ''] = csvFields(line);
    const result = addVocabularyEntry(next, term, replacement);
    if (result.added) {
      next = result.list;
      added += 1;
    }
  }
  return { list: next, added };
}
