// The text clean-up every caption line passes before it is shown, copied,
// exported or spoken: spacing, spoken numbers written as digits (English and
// Vietnamese), capitalisation, the built-in glossary with the user's own
// terms, regular-expression corrections and, in Vietnamese sessions, English
// words heard with Vietnamese spelling. Results are cached.
import basePack from './glossary/base.json' with { type: 'json' };
import newsPack from './glossary/news.json' with { type: 'json' };
import spokenViPack from './glossary/spoken-vi.json' with { type: 'json' };
import techPack from './glossary/tech.json' with { type: 'json' };

export const GLOSSARY_PACKS = Object.freeze([basePack, newsPack, spokenViPack, techPack]);

const WORD_CHARS = 'A-Za-z0-9_À-ỹ';
const CACHE_SIZE = 400;
const FUZZY_BUCKET_SIZE = 512;
const STRONG_ALIAS_SCORE = 80;
const CONTEXT_TERMS_MAX = 80;

const STOP_WORDS = new Set(('anh ban bang bao ben biet cai can cho co con cua dang den di duoc em gan gio hay hon khi '
  + 'khong la lam len luc ma minh mot nay neu nguoi nhung noi o qua ra roi sang sau se thi toi trong tu ve voi').split(' '));
const WEAK_FIRST_WORDS = new Set([...STOP_WORDS, 'mau', 'mo', 'va']);

// --- folding ------------------------------------------------------------------

const foldMemo = new Map();

// One character without its diacritics, lower-cased ("Đ" and "đ" give "d").
// Keeps the length of the text, so positions found in the folded text hold
// in the original.
function foldChar(ch) {
  let out = foldMemo.get(ch);
  if (out !== undefined) return out;
  if (ch === 'đ' || ch === 'Đ') out = 'd';
  else {
    const base = ch.normalize('NFD')[0].toLowerCase();
    out = base.length === 1 ? base : ch;
  }
  foldMemo.set(ch, out);
  return out;
}

function fold(text) {
  const lower = text.toLowerCase();
  if (lower.length === text.length) return lower.replace(/[^\x00-\x7f]/g, foldChar);
  // A letter whose lower case is longer (İ): one character at a time.
  let out = '';
  for (let i = 0; i < text.length; i += 1) {
    const c = text[i];
    out += c < '\u0080' ? c.toLowerCase() : foldChar(c);
  }
  return out;
}

// The comparison key of an alias or a phrase: folded, every run of other
// characters than a-z and 0-9 as one blank, trimmed.
function aliasKey(text) {
  return fold(String(text ?? '')).replace(/[^a-z0-9]+/g, ' ').trim();
}

// --- spacing ----------------------------------------------------------------

const SPACE_AFTER = new Set([';', ':', '!', '?', ',']);
const isDigit = (c) => c >= '0' && c <= '9';
const isLetterOrDigit = (c) => c !== undefined && /[\p{L}\p{N}]/u.test(c);

export function normalizeSpacing(text) {
  const s = String(text).replace(/\s+/g, ' ').replace(/ +([,.;:!?%])/g, '$1');
  let out = '';
  let quotes = 0;
  for (let i = 0; i < s.length; i += 1) {
    const c = s[i];
    out += c;
    if (c === '"') quotes += 1;
    if (!SPACE_AFTER.has(c)) continue;
    const next = s[i + 1];
    if (next === undefined || next === ' ') continue;
    // Numbers keep their separators: 1,000 and 10:30.
    if ((c === ',' || c === ':') && isDigit(s[i - 1]) && isDigit(next)) continue;
    if (next === '”' || next === '’' || next === '»') continue;
    if (next === '"' && quotes % 2 === 1) continue;
    if (next === "'" && !isLetterOrDigit(s[i + 2])) continue;
    out += ' ';
  }
  return out.replace(/^\s+/, '');
}

// --- English spoken numbers ---------------------------------------------------

const UNITS = ['zero', 'one', 'two', 'three', 'four', 'five', 'six', 'seven', 'eight', 'nine'];
const TEENS = ['ten', 'eleven', 'twelve', 'thirteen', 'fourteen', 'fifteen', 'sixteen', 'seventeen', 'eighteen', 'nineteen'];
const TENS = ['', '', 'twenty', 'thirty', 'forty', 'fifty', 'sixty', 'seventy', 'eighty', 'ninety'];
const TWO_DIGIT = `(?:${TEENS.join('|')}|(?:${TENS.slice(2).join('|')})(?:[\\s-]+(?:${UNITS.slice(1).join('|')}))?)`;

function twoDigitValue(words) {
  const parts = words.toLowerCase().split(/[\s-]+/);
  const teen = TEENS.indexOf(parts[0]);
  if (teen >= 0) return 10 + teen;
  return TENS.indexOf(parts[0]) * 10 + (parts[1] ? UNITS.indexOf(parts[1]) : 0);
}

const YEAR_RE = new RegExp(`\\b(nineteen|twenty)[\\s-]+(${TWO_DIGIT})\\b`, 'gi');
const TWO_THOUSAND_RE = new RegExp(`\\btwo thousand(?:\\s+and)?\\s+(${TWO_DIGIT})\\b`, 'gi');
const DIGIT_WORD = '(?:zero|oh|o|one|two|three|four|five|six|seven|eight|nine)';
const DIGIT_RUN_RE = new RegExp(`\\b${DIGIT_WORD}(?:(?:\\s*[,-]\\s*|\\s+)${DIGIT_WORD}){2,}\\b`, 'gi');
const DIGIT_OF = { zero: 0, oh: 0, o: 0, one: 1, two: 2, three: 3, four: 4, five: 5, six: 6, seven: 7, eight: 8, nine: 9 };

const ORDINALS = ['first', 'second', 'third', 'fourth', 'fifth', 'sixth', 'seventh', 'eighth', 'ninth', 'tenth', 'eleventh',
  'twelfth', 'thirteenth', 'fourteenth', 'fifteenth', 'sixteenth', 'seventeenth', 'eighteenth', 'nineteenth', 'twentieth'];
const ORDINAL_UNITS = ORDINALS.slice(0, 9);

function ordinalValue(words) {
  const parts = words.toLowerCase().split(/[\s-]+/);
  if (parts.length === 2) return (parts[0] === 'twenty' ? 20 : 30) + ORDINAL_UNITS.indexOf(parts[1]) + 1;
  if (parts[0] === 'thirtieth') return 30;
  return ORDINALS.indexOf(parts[0]) + 1;
}

const ORDINAL = `(?:twenty[\\s-]+(?:${ORDINAL_UNITS.join('|')})|thirty[\\s-]+first|thirtieth|${ORDINALS.join('|')})`;
const MONTH = '(?:january|february|march|april|may|june|july|august|september|october|november|december)';
const DAY_MONTH_RE = new RegExp(`\\b(?:the\\s+)?(${ORDINAL})(?:\\s+day\\s+of\\s+the\\s+month\\s+of)?\\s+(${MONTH})\\b`, 'gi');
const MONTH_DAY_RE = new RegExp(`\\b(${MONTH})\\s+(?:the\\s+)?(${ORDINAL})\\b`, 'gi');
const monthName = (m) => m[0].toUpperCase() + m.slice(1).toLowerCase();

function englishNumbers(text) {
  return text
    .replace(YEAR_RE, (_, century, rest) => String((century.toLowerCase() === 'nineteen' ? 1900 : 2000) + twoDigitValue(rest)))
    .replace(TWO_THOUSAND_RE, (_, rest) => String(2000 + twoDigitValue(rest)))
    .replace(DIGIT_RUN_RE, (run) => run.toLowerCase().split(/[\s,-]+/).filter(Boolean).map((w) => DIGIT_OF[w]).join(''))
    .replace(DAY_MONTH_RE, (_, ordinal, month) => `${monthName(month)} ${ordinalValue(ordinal)}`)
    .replace(MONTH_DAY_RE, (_, month, ordinal) => `${monthName(month)} ${ordinalValue(ordinal)}`);
}

// --- Vietnamese spoken numbers ------------------------------------------------

const VI_DIGITS = {
  khong: 0, mot: 1, hai: 2, ba: 3, bon: 4, tu: 4, nam: 5, lam: 5, sau: 6, bay: 7, tam: 8, chin: 9,
};
const VI_NUMBER_WORDS = new Set([...Object.keys(VI_DIGITS), 'muoi', 'linh', 'le', 'tram', 'nghin', 'ngan']);

// Parses words[i..] (folded) as a number; answers { value, end } or null.
function parseViTens(words, i) {
  let k = i;
  while (words[k] === 'linh' || words[k] === 'le') k += 1;
  if (words[k] === 'muoi') {
    const unit = VI_DIGITS[words[k + 1]];
    return unit !== undefined ? { value: 10 + unit, end: k + 2 } : { value: 10, end: k + 1 };
  }
  const digit = VI_DIGITS[words[k]];
  if (digit === undefined) return null;
  if (words[k + 1] === 'muoi') {
    const unit = VI_DIGITS[words[k + 2]];
    return unit !== undefined ? { value: digit * 10 + unit, end: k + 3 } : { value: digit * 10, end: k + 2 };
  }
  return { value: digit, end: k + 1 };
}

function parseViHundreds(words, i) {
  const digit = VI_DIGITS[words[i]];
  if (digit !== undefined && words[i + 1] === 'tram') {
    const rest = parseViTens(words, i + 2);
    return rest ? { value: digit * 100 + rest.value, end: rest.end } : { value: digit * 100, end: i + 2 };
  }
  return parseViTens(words, i);
}

function parseViNumber(words, i) {
  const head = parseViHundreds(words, i);
  if (!head) return null;
  const unit = words[head.end];
  if (unit !== 'nghin' && unit !== 'ngan') return head;
  const rest = parseViHundreds(words, head.end + 1);
  return rest ? { value: head.value * 1000 + rest.value, end: rest.end } : { value: head.value * 1000, end: head.end + 1 };
}

// The value of words[from..to) when they form exactly one number, else null.
function viNumberOf(words, from, to) {
  const parsed = parseViNumber(words, from);
  return parsed && parsed.end === to ? parsed.value : null;
}

// The Vietnamese steps read the words of the same text one after another.
let lastTokenized = { text: null, words: [] };

function tokenize(text) {
  if (lastTokenized.text === text) return lastTokenized.words;
  const folded = fold(text);
  const words = [];
  const re = /[a-z0-9]+/g;
  let m;
  while ((m = re.exec(folded)) !== null) words.push({ key: m[0], start: m.index, end: m.index + m[0].length });
  lastTokenized = { text, words };
  return words;
}

// Unit rules: `before` are the folded words in front of the number, `after`
// the words behind it (alternatives joined by "|"); `write` builds the text.
const UNIT_RULES = [
  { after: [['ki lo met', 'kilomet', 'kilometer', 'kilometre'], ['tren', '/'], ['gio']], write: (n) => `${n} km/h` },
  { after: [['ki lo met', 'kilomet', 'kilometer', 'kilometre']], write: (n) => `${n} km` },
  { before: ['ap suat trung tam'], after: [], write: (n) => `áp suất trung tâm ${n} hPa` },
  { before: ['duoi'], after: [['tuoi']], write: (n) => `dưới ${n} tuổi` },
  { after: [['phan tram']], write: (n) => `${n}%` },
  { after: [['do c']], write: (n) => `${n}°C` },
  { after: [['ty do la my']], write: (n) => `${n} tỷ USD` },
  { after: [['ty dong']], write: (n) => `${n} tỷ đồng` },
];

// Matches `phrase` (folded words separated by blanks) at words[i..].
function phraseAt(words, i, phrase) {
  const parts = phrase.split(' ');
  for (let k = 0; k < parts.length; k += 1) if (words[i + k]?.key !== parts[k]) return 0;
  return parts.length;
}

function alternativesAt(words, i, alternatives) {
  for (const alt of alternatives) {
    const n = phraseAt(words, i, alt);
    if (n > 0) return n;
  }
  return 0;
}

// The folded text also turns "/" and "-" into separators; "/" is looked up
// in the original between two words.
function slashBetween(text, words, i) {
  return words[i - 1] && words[i] && text.slice(words[i - 1].end, words[i].start).trim() === '/';
}

function sequenceAt(text, words, i, sequence) {
  let k = i;
  for (const alternatives of sequence) {
    if (alternatives.includes('/') && slashBetween(text, words, k)) continue;
    const n = alternativesAt(words, k, alternatives);
    if (n === 0) return -1;
    k += n;
  }
  return k;
}

// Edits collected on the word list, applied from the end.
function applyEdits(text, edits) {
  let out = text;
  for (const { start, end, value } of edits.sort((a, b) => b.start - a.start)) out = out.slice(0, start) + value + out.slice(end);
  return out;
}

function numberRun(words, i) {
  let k = i;
  while (k < words.length && VI_NUMBER_WORDS.has(words[k].key)) k += 1;
  return k;
}

function viUnits(text) {
  const words = tokenize(text);
  const keys = words.map((w) => w.key);
  const edits = [];
  let i = 0;
  while (i < words.length) {
    let done = false;
    for (const rule of UNIT_RULES) {
      let from = i;
      if (rule.before) {
        const n = alternativesAt(words, i, rule.before);
        if (n === 0) continue;
        from = i + n;
      }
      const runEnd = numberRun(words, from);
      if (runEnd === from) continue;
      // The longest number in the run that ends right before the unit words.
      for (let start = from; start < runEnd && !done; start += 1) {
        if (rule.before && start !== from) break;
        for (let stop = runEnd; stop > start; stop -= 1) {
          const value = viNumberOf(keys, start, stop);
          if (value === null) continue;
          const end = sequenceAt(text, words, stop, rule.after);
          if (end < 0) continue;
          if (value === 0) break;
          const first = rule.before ? i : start;
          edits.push({ start: words[first].start, end: words[end - 1].end, value: rule.write(value) });
          i = end;
          done = true;
          break;
        }
      }
      if (done) break;
    }
    if (!done) i += 1;
  }
  return applyEdits(text, edits).replace(KM_PER_HOUR_RE, '$1 km/h');
}

const KM_PER_HOUR_RE = new RegExp(`(\\d+) km tr[eê]n gi[oờ](?![${WORD_CHARS}])`, 'gi');

const DAY_WORDS = ['ngay', 'sang', 'trua', 'chieu', 'toi'];

function viDates(text) {
  const words = tokenize(text);
  const keys = words.map((w) => w.key);
  const edits = [];
  for (let i = 0; i < words.length; i += 1) {
    if (!DAY_WORDS.includes(keys[i])) continue;
    const day = parseViNumber(keys, i + 1);
    if (!day || keys[day.end] !== 'thang') continue;
    const month = parseViNumber(keys, day.end + 1);
    if (!month || day.value < 1 || day.value > 99 || month.value < 1 || month.value > 99) continue;
    edits.push({ start: words[i + 1].start, end: words[day.end - 1].end, value: String(day.value) });
    edits.push({ start: words[day.end + 1].start, end: words[month.end - 1].end, value: String(month.value) });
    i = month.end - 1;
  }
  return applyEdits(text, edits);
}

function viYears(text) {
  const words = tokenize(text);
  const keys = words.map((w) => w.key);
  const edits = [];
  for (let i = 0; i < words.length; i += 1) {
    if (keys[i] !== 'hai' || (keys[i + 1] !== 'nghin' && keys[i + 1] !== 'ngan')) continue;
    let k = i + 2;
    if (keys[k] === 'khong' && keys[k + 1] === 'tram') k += 2;
    const rest = parseViTens(keys, k);
    // "hai nghìn năm trăm" is a count, not a year.
    if (!rest || keys[rest.end] === 'tram') continue;
    edits.push({ start: words[i].start, end: words[rest.end - 1].end, value: String(2000 + rest.value) });
    i = rest.end - 1;
  }
  return applyEdits(text, edits);
}

const VI_DIGIT_WORDS = new Set(['khong', 'mot', 'hai', 'ba', 'bon', 'nam', 'sau', 'bay', 'tam', 'chin']);

function viDigitRuns(text) {
  const words = tokenize(text);
  const edits = [];
  for (let i = 0; i < words.length;) {
    let k = i;
    // A run is words next to each other, separated by blanks only.
    while (k < words.length && VI_DIGIT_WORDS.has(words[k].key) && !/\d/.test(words[k].key)
      && (k === i || /^\s+$/.test(text.slice(words[k - 1].end, words[k].start)))) k += 1;
    if (k - i >= 3) {
      edits.push({ start: words[i].start, end: words[k - 1].end, value: words.slice(i, k).map((w) => VI_DIGITS[w.key]).join('') });
      i = k;
    } else i += 1;
  }
  return applyEdits(text, edits);
}

const MUOI_YEAR_RE = /\b(200(\d)|199) m[ưu][ơo]i(?: (\S+))?/gi;

function viRecognizerYears(text) {
  return text.replace(MUOI_YEAR_RE, (whole, prefix, decade, next) => {
    const unit = next === undefined ? undefined : VI_DIGITS[fold(next)];
    const tail = unit === undefined && next !== undefined ? ` ${next}` : '';
    const base = prefix === '199' ? 1990 : 2000 + Number(decade) * 10;
    return `${base + (unit ?? 0)}${tail}`;
  });
}

function viPercentDecimals(text) {
  // N phẩy D phần trăm: N, a comma, the digits of D one per word, "%".
  const words = tokenize(text);
  const keys = words.map((w) => w.key);
  const edits = [];
  for (let i = 0; i < words.length; i += 1) {
    if (keys[i] !== 'phay') continue;
    let p = i + 1;
    const digits = [];
    while (VI_DIGITS[keys[p]] !== undefined && VI_DIGIT_WORDS.has(keys[p])) digits.push(VI_DIGITS[keys[p++]]);
    if (digits.length === 0 || phraseAt(words, p, 'phan tram') === 0) continue;
    let runStart = i;
    while (runStart > 0 && VI_NUMBER_WORDS.has(keys[runStart - 1])) runStart -= 1;
    let value = null;
    let start = i;
    for (let s = runStart; s < i && value === null; s += 1) {
      value = viNumberOf(keys, s, i);
      start = s;
    }
    if (value === null || (value === 0 && digits.every((d) => d === 0))) continue;
    edits.push({ start: words[start].start, end: words[p + 1].end, value: `${value},${digits.join('')}%` });
    i = p + 1;
  }
  return applyEdits(text, edits);
}

// Text without any Vietnamese letter or number word needs none of the
// Vietnamese steps.
const VI_HINT_RE = /[^\x00-\x7f]|\b(?:khong|mot|hai|ba|bon|tu|nam|lam|sau|bay|tam|chin|muoi|nghin|ngan|phay|duoi|ap)\b/i;

export function spokenNumbersToDigits(text) {
  let out = englishNumbers(text);
  if (!VI_HINT_RE.test(out)) return out;
  out = viDates(out);
  out = viYears(out);
  out = viRecognizerYears(out);
  out = viDigitRuns(out);
  out = viPercentDecimals(out);
  return viUnits(out);
}

// --- capitalisation -----------------------------------------------------------

const isCased = (c) => c.toLowerCase() !== c.toUpperCase();
const isLower = (c) => isCased(c) && c === c.toLowerCase() && c !== c.toUpperCase();
const isUpper = (c) => isCased(c) && c === c.toUpperCase() && c !== c.toLowerCase();
const SENTENCE_ENDS = new Set(['.', '!', '?', '。', '！', '？']);

function isShouting(text) {
  let cased = 0;
  for (const c of text) {
    if (!isCased(c)) continue;
    if (isLower(c)) return false;
    cased += 1;
  }
  return cased >= 4;
}

function isTitleCased(text) {
  const words = text.split(/\s+/).filter((w) => (w.match(/\p{L}/gu) ?? []).length >= 2);
  if (words.length < 5) return false;
  let titled = 0;
  let lower = 0;
  for (const word of words) {
    const letters = word.match(/\p{L}/gu);
    if (isUpper(letters[0]) && letters.slice(1).every((c) => !isUpper(c))) titled += 1;
    if (letters.every((c) => !isUpper(c))) lower += 1;
  }
  return titled >= 0.7 * words.length && lower <= Math.max(1, 0.15 * words.length);
}

export function fixCapitalization(text, capitalizeInitial = true) {
  const base = isShouting(text) || isTitleCased(text) ? text.toLowerCase() : text;
  let out = '';
  let atStart = capitalizeInitial;
  for (const c of base) {
    if (atStart && (isCased(c) || isDigit(c))) {
      out += isCased(c) ? c.toUpperCase() : c;
      atStart = false;
      continue;
    }
    out += c;
    if (SENTENCE_ENDS.has(c)) atStart = true;
  }
  return out;
}

// --- glossary -------------------------------------------------------------------

const escapeRegExp = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

function compileGlossary(entries) {
  const usable = [];
  for (const entry of entries) {
    const term = String(entry?.term ?? '').trim();
    const replacement = String(entry?.replacement ?? '').trim() || term;
    if (!term || !replacement) continue;
    // An entry that writes its own lower-case term back would only undo
    // the capital of a sentence start.
    if (replacement === term && term === term.toLowerCase()) continue;
    usable.push({ term, replacement });
  }
  usable.sort((a, b) => b.term.length - a.term.length);
  return usable.map(({ term, replacement }) => {
    const words = term.toLowerCase().split(/\s+/);
    return {
      // A cheap first look: the text must hold the term's first word.
      probe: words[0],
      re: new RegExp(`(^|[^${WORD_CHARS}])(${escapeRegExp(term).replace(/\s+/g, '\\s+')})(?![${WORD_CHARS}])`, 'gi'),
      replacement,
      numberStart: VI_NUMBER_WORDS_EXACT.has(words[0]),
      numberEnd: VI_NUMBER_WORDS_EXACT.has(words[words.length - 1]),
    };
  });
}

// Vietnamese number words as written. A term that begins or ends with one
// must not cut a longer spoken number out of the text: "tám giờ" inside
// "bốn mươi tám giờ" (48 hours), "ba giờ" inside "hai ba giờ" (two or three
// hours), "ngày mười" inside "ngày mười tám", "năm giờ" inside "thứ năm giờ
// nào" (Thursday, what time). Such a match is left alone.
const VI_NUMBER_WORDS_EXACT = new Set(('một mốt hai ba bốn tư năm lăm sáu bảy bẩy tám chín mười mươi '
  + 'trăm nghìn ngàn triệu tỷ tỉ linh lẻ').split(' '));

const WORD_BEFORE_RE = new RegExp(`([${WORD_CHARS}]+)\\s+$`);
const WORD_AFTER_RE = new RegExp(`^\\s+([${WORD_CHARS}]+)`);

function cutsNumber(text, start, end, entry) {
  if (entry.numberStart) {
    const word = WORD_BEFORE_RE.exec(text.slice(Math.max(0, start - 16), start))?.[1].toLowerCase();
    if (word && (word === 'thứ' || VI_NUMBER_WORDS_EXACT.has(word))) return true;
  }
  if (entry.numberEnd) {
    const word = WORD_AFTER_RE.exec(text.slice(end, end + 16))?.[1].toLowerCase();
    // After a number, "năm" is mostly "year" ("quý hai năm nay"); "mấy"
    // goes on with it ("ngày mười mấy", some day after the tenth).
    if (word && word !== 'năm' && (word === 'mấy' || VI_NUMBER_WORDS_EXACT.has(word))) return true;
  }
  return false;
}

const PACK_REPLACEMENTS = GLOSSARY_PACKS.flatMap((pack) => pack.replacements ?? []);
const PACK_GLOSSARY = compileGlossary(PACK_REPLACEMENTS);

function contextTerms(context) {
  const out = [];
  for (const raw of String(context ?? '').split(/[,;\r\n]+/)) {
    const item = raw.trim();
    if (item.length < 2 || item.length > 48 || !/[A-ZÀ-Ỹ]/.test(item)) continue;
    out.push({ term: item.toLowerCase(), replacement: item });
    if (out.length >= CONTEXT_TERMS_MAX) break;
  }
  return out;
}

function applyGlossary(text, compiled) {
  let out = text;
  let lower = out.toLowerCase();
  for (const entry of compiled) {
    if (!lower.includes(entry.probe)) continue;
    entry.re.lastIndex = 0;
    const next = out.replace(entry.re, (whole, before, _term, offset, source) => (
      cutsNumber(source, offset + before.length, offset + whole.length, entry) ? whole : before + entry.replacement));
    if (next !== out) {
      out = next;
      lower = out.toLowerCase();
    }
  }
  return out;
}

// Glossaries with the user's terms, compiled once per vocabulary and context.
const userGlossaries = new Map();
const USER_GLOSSARIES_KEPT = 8;

function glossaryFor(options) {
  const extra = [...contextTerms(options.context), ...(Array.isArray(options.customVocabulary) ? options.customVocabulary : [])];
  if (extra.length === 0) return PACK_GLOSSARY;
  const key = `${jsonOf(options.customVocabulary)}\0${options.context ?? ''}`;
  let compiled = userGlossaries.get(key);
  if (!compiled) {
    compiled = compileGlossary([...PACK_REPLACEMENTS, ...extra]);
    userGlossaries.set(key, compiled);
    if (userGlossaries.size > USER_GLOSSARIES_KEPT) userGlossaries.delete(userGlossaries.keys().next().value);
  }
  return compiled;
}

// --- regular-expression rules ---------------------------------------------------

function cleanFlags(flags) {
  const kept = [...new Set(String(flags ?? '').split('').filter((f) => 'gimsuy'.includes(f)))].join('');
  return kept || 'g';
}

const PACK_RULES = GLOSSARY_PACKS.flatMap((pack) => pack.regexRules ?? []).flatMap((rule) => {
  try {
    return [{ re: new RegExp(String(rule.pattern), cleanFlags(rule.flags)), replacement: String(rule.replacement ?? '') }];
  } catch {
    return [];
  }
});

function applyRules(text) {
  let out = text;
  for (const { re, replacement } of PACK_RULES) {
    re.lastIndex = 0;
    out = out.replace(re, replacement);
  }
  return out;
}

// --- phonetic aliases -----------------------------------------------------------

function isVietnameseSession(options) {
  const hints = Array.isArray(options.sourceLanguageHints) ? options.sourceLanguageHints : [];
  const all = [options.sourceLanguage, ...hints, options.context].map((v) => String(v ?? '')).join(' ').toLowerCase();
  if (/\bvi\s*[,+-]\s*en\b|\ben\s*[,+-]\s*vi\b|vietlish|vietnamese|tiếng việt|tieng viet/.test(all)) return true;
  const codes = [options.sourceLanguage, ...hints].flatMap((v) => String(v ?? '').toLowerCase().split(/[,+\s]+/));
  return codes.some((code) => code.replace(/_/g, '-').split('-')[0] === 'vi');
}

export function phoneticAliasesEnabled(options) {
  if (options.enablePhoneticAliases === true) return true;
  if (options.enablePhoneticAliases === false) return false;
  const mode = options.localAiMode;
  if (mode !== 'local' && mode !== 'auto' && !options.privacyMode) return false;
  return isVietnameseSession(options);
}

let aliasIndex = null;

function betterBucketEntry(a, b) {
  return b.score - a.score || b.key.length - a.key.length || (a.key < b.key ? -1 : a.key > b.key ? 1 : 0);
}

function buildAliasIndex(entries) {
  const exact = new Map();
  const buckets = new Map();
  let maxWords = 0;
  for (const entry of entries) {
    const aliases = Array.isArray(entry?.phoneticAliases) ? entry.phoneticAliases : [];
    if (aliases.length === 0) continue;
    const replacement = String(entry.replacement ?? '').trim() || String(entry.term ?? '').trim();
    const score = Number.isFinite(entry.phoneticScore) ? entry.phoneticScore : 1;
    for (const alias of aliases) {
      const key = aliasKey(alias);
      const words = key.split(' ');
      if (key.length < 4 || words.length > 5 || STOP_WORDS.has(key)) continue;
      if (words.length === 1 && key.length < 6) continue;
      if (words.length > 1 && score < STRONG_ALIAS_SCORE && WEAK_FIRST_WORDS.has(words[0])) continue;
      const candidate = { key, replacement, score, words: words.length };
      const held = exact.get(key);
      if (!held || score > held.score || (score === held.score && replacement.length > held.replacement.length)) exact.set(key, candidate);
      maxWords = Math.max(maxWords, words.length);
      if (score < STRONG_ALIAS_SCORE) continue;
      const bucketKey = `${words.length}|${key[0]}|${Math.floor(key.length / 4)}`;
      const bucket = buckets.get(bucketKey) ?? [];
      bucket.push(candidate);
      buckets.set(bucketKey, bucket);
    }
  }
  for (const [k, bucket] of buckets) {
    bucket.sort(betterBucketEntry);
    if (bucket.length > FUZZY_BUCKET_SIZE) buckets.set(k, bucket.slice(0, FUZZY_BUCKET_SIZE));
  }
  return { exact, buckets, maxWords };
}

// Levenshtein distance, or limit + 1 once it is certain to exceed limit.
function editDistance(a, b, limit) {
  if (Math.abs(a.length - b.length) > limit) return limit + 1;
  let prev = Array.from({ length: b.length + 1 }, (_, j) => j);
  for (let i = 1; i <= a.length; i += 1) {
    const row = [i];
    let best = i;
    for (let j = 1; j <= b.length; j += 1) {
      row[j] = Math.min(prev[j] + 1, row[j - 1] + 1, prev[j - 1] + (a[i - 1] === b[j - 1] ? 0 : 1));
      best = Math.min(best, row[j]);
    }
    if (best > limit) return limit + 1;
    prev = row;
  }
  return prev[b.length];
}

function lookupPhrase(index, key, wordCount) {
  const exact = index.exact.get(key);
  if (exact) return exact;
  if (key.length < 7) return null;
  const limit = key.length >= 12 ? 2 : 1;
  const group = Math.floor(key.length / 4);
  let best = null;
  let bestDistance = limit + 1;
  for (let g = group - 1; g <= group + 1; g += 1) {
    for (const entry of index.buckets.get(`${wordCount}|${key[0]}|${g}`) ?? []) {
      const d = editDistance(key, entry.key, limit);
      if (d > limit) continue;
      if (!best || d < bestDistance || (d === bestDistance && (entry.score > best.score
        || (entry.score === best.score && entry.key.length > best.key.length)))) {
        best = entry;
        bestDistance = d;
      }
    }
  }
  return best;
}

function matchAt(index, words, i) {
  for (let n = Math.min(index.maxWords, words.length - i); n >= 1; n -= 1) {
    const key = words.slice(i, i + n).map((w) => w.key).join(' ');
    const entry = lookupPhrase(index, key, n);
    if (entry && aliasKey(entry.replacement) !== key) return { entry, n };
  }
  return null;
}

export function applyPhoneticAliases(text) {
  aliasIndex ??= buildAliasIndex(PACK_REPLACEMENTS);
  const words = [];
  const re = /[A-Za-z0-9À-ỹ]+/g;
  let m;
  while ((m = re.exec(text)) !== null) {
    const key = aliasKey(m[0]).replace(/ /g, '');
    if (key) words.push({ key, start: m.index, end: m.index + m[0].length });
  }
  const edits = [];
  for (let i = 0; i < words.length;) {
    const match = matchAt(aliasIndex, words, i);
    if (!match) {
      i += 1;
      continue;
    }
    let outscored = false;
    for (let j = i + 1; j < i + match.n && !outscored; j += 1) {
      const inner = matchAt(aliasIndex, words, j);
      outscored = inner !== null && inner.entry.score >= match.entry.score + 10;
    }
    if (outscored) {
      i += 1;
      continue;
    }
    edits.push({ start: words[i].start, end: words[i + match.n - 1].end, value: match.entry.replacement });
    i += match.n;
  }
  return applyEdits(text, edits);
}

// --- the entry point ------------------------------------------------------------

const cache = new Map();
const vocabularyJson = new WeakMap();

// The same vocabulary list is read for every line: its JSON text is kept.
function jsonOf(list) {
  if (list === null || typeof list !== 'object') return JSON.stringify(list ?? null);
  let text = vocabularyJson.get(list);
  if (text === undefined) {
    text = JSON.stringify(list);
    vocabularyJson.set(list, text);
  }
  return text;
}

// What of the options a result depends on, as text. A frozen options record
// (the caption lines hand the same one to every line) is read once.
const optionKeys = new WeakMap();

function optionsKey(o) {
  let key = Object.isFrozen(o) ? optionKeys.get(o) : undefined;
  if (key !== undefined) return key;
  const phonetic = o.enablePhoneticAliases === true ? '1' : o.enablePhoneticAliases === false ? '0' : '';
  const hints = Array.isArray(o.sourceLanguageHints) ? o.sourceLanguageHints.join(',') : '';
  key = [o.enableTextCleanup === false ? '0' : '1', phonetic, o.localAiMode ?? '', o.privacyMode ? '1' : '0',
    o.sourceLanguage ?? '', hints, o.context ?? '', jsonOf(o.customVocabulary),
    o.capitalizeInitial === false ? '0' : '1'].join('\0');
  if (Object.isFrozen(o)) optionKeys.set(o, key);
  return key;
}

const cacheKey = (text, o) => `${text}\0${optionsKey(o)}`;

export function cleanTranscriptText(text, options = {}) {
  const o = options ?? {};
  if (!text || o.enableTextCleanup === false) return text;
  const key = cacheKey(text, o);
  const hit = cache.get(key);
  if (hit !== undefined) return hit;
  let out = normalizeSpacing(text);
  out = spokenNumbersToDigits(out);
  out = fixCapitalization(out, o.capitalizeInitial !== false);
  out = applyGlossary(out, glossaryFor(o));
  out = applyRules(out);
  if (phoneticAliasesEnabled(o)) out = applyPhoneticAliases(out);
  out = normalizeSpacing(out);
  cache.set(key, out);
  if (cache.size > CACHE_SIZE) cache.delete(cache.keys().next().value);
  return out;
}

// How many results the cache holds (for tests of its bound).
export function cleanupCacheSize() {
  return cache.size;
}
