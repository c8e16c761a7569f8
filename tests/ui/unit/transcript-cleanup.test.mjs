import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import {
  cleanTranscriptText, GLOSSARY_PACKS, cleanupCacheSize, phoneticAliasesEnabled,
} from '../../../ui/shared/transcript-cleanup.js';

const run = (cases, options = {}) => {
  for (const [input, expected, extra] of cases) {
    test(`${JSON.stringify(input)} → ${JSON.stringify(expected)}`, () => assert.equal(cleanTranscriptText(input, { ...options, ...extra }), expected));
  }
};

describe('switched off', () => {
  test('the text comes back as it was, spacing included', () => {
    for (const text of ['  hello ,  world ! ', 'twenty twenty four', '']) assert.equal(cleanTranscriptText(text, { enableTextCleanup: false }), text);
  });
});

describe('spacing', () => run([
  ['hello , world !', 'Hello, world!'],
  ['1,000 people', '1,000 people'],
  ['a:b', 'A: b'],
  ['at 10:30 today', 'At 10:30 today'],
  ['   several    spaces\there ', 'Several spaces here '],
  ['50 %', '50%'],
  ['he said "yes,"then left', 'He said "yes,"then left'],
  ['he said,"yes"', 'He said, "yes"'],
  ['she said "wait," and "go,"', 'She said "wait," and "go,"'],
  ['it was “odd,” she said', 'It was “odd,” she said'],
  ["the 'quoted,' word", "The 'quoted,' word"],
  ['one;two', 'One; two'],
]));

describe('spoken numbers, English', () => run([
  ['twenty twenty four', '2024'],
  ['in nineteen ninety nine', 'In 1999'],
  ['nineteen oh five', 'Nineteen oh five'],
  ['two thousand and twelve', '2012'],
  ['my number is one two three four', 'My number is 1234'],
  ['call oh two, nine-eight', 'Call 0298'],
  ['one two', 'One two'],
  ['the fifth may', 'May 5'],
  ['the fifth day of the month of may', 'May 5'],
  ['the fifth of may', 'The fifth of may'],
  ['on the twenty-first june', 'On June 21'],
  ['march the thirty first', 'March 31'],
  ['july second', 'July 2'],
]));

describe('spoken numbers, Vietnamese', () => run([
  ['ba mươi phần trăm', '30%'],
  ['hai mươi độ c', '20°C'],
  ['ba muoi phan tram', '30%'],
  ['hai phẩy năm phần trăm', '2,5%'],
  ['không độ c', 'Không độ c'],
  ['ngày mười lăm tháng ba', 'Ngày 15 tháng 3'],
  ['sáng hai mươi tháng mười một', 'Sáng 20 tháng 11'],
  ['năm hai nghìn không trăm hai mươi sáu', 'Năm 2026'],
  ['hai ngàn mười', '2010'],
  ['hai nghìn năm trăm người', 'Hai nghìn năm trăm người'],
  ['năm 2002 mươi sáu', 'Năm 2026'],
  ['từ 199 mươi', 'Từ 1990'],
  ['số một hai ba bốn', 'Số 1234'],
  ['một trăm linh năm ki lô mét trên giờ', '105 km/h'],
  ['năm mươi ki-lô-mét / giờ', '50 km/h'],
  ['cách ba nghìn hai trăm kilomet', 'Cách 3200 km'],
  ['60 km trên giờ', '60 km/h'],
  ['áp suất trung tâm chín trăm tám mươi', 'Áp suất trung tâm 980 hPa'],
  ['trẻ dưới mười tám tuổi', 'Trẻ dưới 18 tuổi'],
  ['ba tỷ đô la mỹ', '3 tỷ USD'],
  ['mười lăm tỷ đồng', '15 tỷ đồng'],
  ['hai mươi mốt phần trăm', '21%'],
  ['bảy mươi lăm phần trăm', '75%'],
]));

describe('capitalisation', () => {
  run([
    ['THIS IS ALL SHOUTING', 'This is all shouting'],
    ['OK', 'OK'],
    ['This Is A Title Cased Line Of Words', 'This is a title cased line of words'],
    ['Meet Ann And Bo', 'Meet Ann And Bo'],
    ['Meet Ann And Bo Today', 'Meet ann and bo today'],
    ['Meet Ann and the Bo Team Today', 'Meet Ann and the Bo Team Today'],
    ['first. second! third? 4th. (fifth)', 'First. Second! Third? 4th. (Fifth)'],
    ['đây là. ở đó', 'Đây là. Ở đó'],
  ]);
  test('the first letter stays when asked, later sentence starts do not', () => {
    assert.equal(cleanTranscriptText('hello. world', { capitalizeInitial: false }), 'hello. World');
  });
});

describe('glossary, context terms and vocabulary', () => {
  run([
    ['viet nam and ha noi', 'Việt Nam and Hà Nội'],
    ['parlevo on youtube', 'Parlevo on YouTube'],
    ['the nato and eu summit', 'The NATO and EU summit'],
    ['bộ y tế cho biết', 'Bộ Y tế cho biết'],
    ['tàu qua eo biển homos', 'Tàu qua eo biển Hormuz'],
    ['the straits of homosexuality', 'The Strait of Hormuz'],
    ['hebola fighters', 'Hezbollah fighters'],
    ['the uav and the imf', 'The UAV and the IMF'],
    ['iea and vov report gdp', 'IEA and VOV report GDP'],
    ['thủ tướng chính phủ phát biểu', 'Thủ tướng Chính phủ phát biểu'],
    ['tổ chức y tế thế giới cảnh báo', 'Tổ chức Y tế Thế giới cảnh báo'],
    ['pu tin gặp she jinping', 'Putin gặp Xi Jinping'],
    ['tại triều tiên và ấn độ', 'Tại Triều Tiên và Ấn Độ'],
    ['i-ran và israel', 'Iran và Israel'],
    ['open ai and chat gpt', 'OpenAI and ChatGPT'],
    ['euro zone', 'Euro zone'],
    ['Dashboard is ready', 'Dashboard is ready'],
  ]);
  const context = 'Acme Cloud, SupportBot; x\nlowercase only, ' + 'Z'.repeat(49);
  run([
    ['acme cloud helps', 'Acme Cloud helps'],
    ['ask supportbot now', 'Ask SupportBot now'],
    ['acme clouds', 'Acme clouds'],
  ], { context });
  run([
    ['kubernetes runs here', 'Kubernetes runs here', { customVocabulary: [{ term: 'Kubernetes' }] }],
    ['the kay eight s cluster', 'The k8s cluster', { customVocabulary: [{ term: 'kay eight s', replacement: 'k8s' }] }],
    ['cost is $ five', 'Cost is $5', { customVocabulary: [{ term: '$ five', replacement: '$5' }, { term: '', replacement: 'x' }] }],
    ['pay $1', 'Pay $$1', { customVocabulary: [{ term: '$1', replacement: '$$1' }] }],
  ]);
  test('a context term of 48 characters counts, one of 49 does not', () => {
    const long = 'A'.repeat(47) + 'b';
    assert.equal(cleanTranscriptText(`say ${long.toLowerCase()}`, { context: long }), `Say ${long}`);
    const tooLong = 'A'.repeat(48) + 'b';
    assert.equal(cleanTranscriptText(`say ${tooLong.toLowerCase()}`, { context: tooLong }), `Say ${tooLong.toLowerCase()}`);
  });
});

describe('regular-expression rules', () => run([
  ['quý hai 2026', 'quý II/2026'],
  ['tháng tư 2002 mươi sáu', 'tháng 4/2026'],
  ['mùa heather chịu', 'mùa hè dễ chịu'],
  ['mua heather chiu', 'mùa hè dễ chịu'],
  ['đây không sheila một lần', 'Đây không chỉ là một lần'],
  ['PAGASA passes the warning', 'PAGASA said the warning'],
  ['rain since April 1926', 'Rain since April 2026'],
  ['doanh thu tháng mười hai 2025', 'Doanh thu tháng 12/2025'],
  ['từ tháng năm năm 2026', 'Từ tháng 5/2026'],
  ['hạn chót ngày 5 tháng 12 2026', 'Hạn chót ngày 5/12/2026'],
  ['từ ngày mười lăm tháng ba hai không hai sáu', 'Từ ngày 15/3/2026'],
  ['họp lúc tám giờ mười lăm phút', 'Họp lúc 8h15'],
  ['xin come on các bạn', 'Xin cảm ơn các bạn'],
  ['ships in the straits of hormones', 'Ships in the Strait of Hormuz'],
]));

describe('generated spoken forms', () => run([
  ['hẹn lúc hai mươi ba giờ', 'Hẹn lúc 23h'],
  ['lúc hai giờ kém mười lăm', 'Lúc 1h45'],
  ['hẹn ngày mười tám nhé', 'Hẹn ngày 18 nhé'],
  ['hẹn ngày hai mốt', 'Hẹn ngày 21'],
  ['gặp nhau mùng hai tết', 'Gặp nhau mùng 2 tết'],
  ['doanh thu quý ba năm nay', 'Doanh thu quý 3 năm nay'],
  ['lượng mưa năm mươi mi li mét', 'Lượng mưa 50 mm'],
  ['nhiệt độ âm hai độ', 'Nhiệt độ -2 độ'],
  // Counted per month, not a date.
  ['tôi đi tập một tháng ba lần', 'Tôi đi tập một tháng 3 lần'],
]));

describe('ordinary text stays as it is', () => {
  const sentences = [
    'Who is going to the meeting?', 'I ran home after work.', 'The euro fell against the dollar in Europe.',
    'Come on, let us go.', 'Stress hormones rise at night.', 'She was born in April 1926.',
    'Năm nay tôi hai mươi tuổi.', 'Tôi có năm con mèo.', 'Chúng tôi làm việc năm ngày một tuần.', 'Mười năm trước tôi ở đây.',
    'Giá xăng ngày một tăng.', 'Ngày hai bữa cơm, ngày ba lần uống thuốc.', 'Thứ hai tuần sau tôi đi công tác.',
    'Anh ấy làm tư vấn cho một công ty.', 'Ba tôi năm nay sáu mươi tuổi.', 'Kính thưa quý ba mẹ học sinh.',
    'Tháng ba tôi về quê.', 'Các tháng năm 2026 đều tăng.', 'Tôi mua mùng mới.',
    // A longer number, a range or a weekday keeps its words whole.
    'Trong bốn mươi tám giờ qua trời mưa to.', 'Trong hai ba giờ nữa sẽ có mưa.', 'Bốn năm giờ chiều tôi về.',
    'Thứ năm giờ nào họp?', 'Lương một tháng năm triệu.', 'Ngày mười mấy tôi về.',
  ];
  for (const text of sentences) test(text, () => assert.equal(cleanTranscriptText(text, {}), text));

  test('a spoken number is written whole or left in words', () => {
    const digits = ['', 'một', 'hai', 'ba', 'bốn', 'năm', 'sáu', 'bảy', 'tám', 'chín'];
    const spoken = (n) => {
      if (n >= 100) return `${digits[Math.floor(n / 100)]} trăm${n % 100 ? ` ${n % 100 < 10 ? 'linh ' : ''}${spoken(n % 100)}` : ''}`;
      if (n < 10) return digits[n];
      const unit = n % 10;
      const head = n < 20 ? 'mười' : `${digits[Math.floor(n / 10)]} mươi`;
      return unit === 0 ? head : `${head} ${{ 1: n < 20 ? 'một' : 'mốt', 5: 'lăm' }[unit] ?? digits[unit]}`;
    };
    const numberWord = /(?:^|\s)(?:một|mốt|hai|ba|bốn|năm|lăm|sáu|bảy|tám|chín|mười|mươi|trăm|linh)(?=\s|$)/;
    const frames = [(n) => `${n} giờ`, (n) => `${n} phút`, (n) => `âm ${n} độ`, (n) => `ngày ${n}`, (n) => `${n} ki lô gam`, (n) => `mùng ${n}`];
    const split = [];
    for (let n = 1; n <= 130; n += 1) {
      for (const frame of frames) {
        const out = cleanTranscriptText(`xem ${frame(spoken(n))} nhé`, {});
        if (/\d/.test(out) && numberWord.test(out)) split.push(out);
      }
    }
    assert.deepEqual(split, []);
  });
});

describe('phonetic aliases', () => {
  const local = { localAiMode: 'local', sourceLanguage: 'vi' };
  const cases = [
    ['a cloud session with automatic setting', 'so vo chạy', { localAiMode: 'cloud', sourceLanguage: 'vi' }, 'So vo chạy'],
    ['a local Vietnamese session', 'so vo chạy', local, 'server chạy'],
    ['auto mode, Vietnamese hint', 'mở đát bọt ra', { localAiMode: 'auto', sourceLanguageHints: ['vi-VN'] }, 'Mở dashboard ra'],
    ['cloud with privacy mode, context says tiếng Việt', 'gu ga nói', { localAiMode: 'cloud', privacyMode: true, context: 'Nói tiếng Việt' }, 'Google nói'],
    ['local English session', 'so vo runs', { localAiMode: 'local', sourceLanguage: 'en' }, 'So vo runs'],
    ['forced on in the cloud', 'so vo', { localAiMode: 'cloud', enablePhoneticAliases: true }, 'server'],
    ['forced off locally', 'so vo', { ...local, enablePhoneticAliases: false }, 'So vo'],
    ['one edit away from a long alias', 'gọi e pi ay đi', local, 'Gọi API đi'],
    ['a single short word is never an alias', 'guga', local, 'Guga'],
  ];
  for (const [name, text, options, expected] of cases) test(name, () => assert.equal(cleanTranscriptText(text, options), expected));

  const switches = [
    [{ sourceLanguage: 'vi', localAiMode: 'cloud' }, false],
    [{ sourceLanguage: 'vi', localAiMode: 'local' }, true],
    [{ sourceLanguage: 'en', localAiMode: 'local', sourceLanguageHints: ['en', 'vi'] }, true],
    [{ localAiMode: 'local', context: 'Vietlish meeting' }, true],
    [{ localAiMode: 'local', sourceLanguageHints: ['vi_VN'] }, true],
    [{ localAiMode: 'local', sourceLanguage: 'en+vi' }, true],
    [{ localAiMode: 'local', sourceLanguage: 'video' }, false],
  ];
  for (const [options, on] of switches) test(`phonetic step ${JSON.stringify(options)}`, () => assert.equal(phoneticAliasesEnabled(options), on));
});

describe('the cache', () => {
  test('holds at most 400 results and answers a repeat from memory', () => {
    for (let i = 0; i < 450; i += 1) cleanTranscriptText(`line number ${i}`, {});
    assert.equal(cleanupCacheSize(), 400);
    const options = { customVocabulary: [{ term: 'alpha', replacement: 'Alpha' }] };
    assert.equal(cleanTranscriptText('alpha beta', options), 'Alpha beta');
    // Another vocabulary is another key, not the cached answer.
    assert.equal(cleanTranscriptText('alpha beta', { customVocabulary: [{ term: 'beta', replacement: 'BETA' }] }), 'Alpha BETA');
  });
});

describe('the glossary packs', () => {
  const files = ['base', 'news', 'spoken-vi', 'tech'].map((name) => JSON.parse(readFileSync(new URL(`../../../ui/shared/glossary/${name}.json`, import.meta.url), 'utf8')));
  test('four packs in order, each of schema version 1 with usable entries and rules', () => {
    assert.deepEqual(GLOSSARY_PACKS.map((p) => p.id), ['base', 'news', 'spoken.vi.generated', 'tech']);
    for (const pack of files) {
      assert.equal(pack.schemaVersion, 1, pack.id);
      assert.ok(pack.description, pack.id);
      for (const entry of pack.replacements) assert.ok(typeof entry.term === 'string' && entry.term.trim(), `${pack.id}: ${JSON.stringify(entry)}`);
      for (const rule of pack.regexRules ?? []) assert.doesNotThrow(() => new RegExp(rule.pattern, rule.flags), rule.pattern);
    }
  });
  test('the Vietnamese spoken pack names no dataset and counts what it holds', () => {
    const spoken = files[2];
    assert.equal(spoken.source.dataset, null);
    assert.equal(spoken.source.counts.entries, spoken.replacements.length);
  });
  const spoken = [
    ['bẩy giờ', '7h'], ['mười hai rưỡi', '12h30'], ['chín giờ hai tư', '9h24'], ['ngày mười chín', 'ngày 19'],
    ['một tháng ba', '1/3'], ['quý hai', 'quý 2'], ['năm ki lo oát giờ', '5 kwh'], ['âm mười bảy giây', '-17 giây'],
  ];
  for (const [input, expected] of spoken) test(`spoken form ${input}`, () => assert.equal(cleanTranscriptText(`${input} nhé`, {}).replace(/ nhé$/, ''), expected));
});
