// The recognition language catalogue of the language bar, in its fixed
// order; the empty code is automatic detection (source) or no translation
// (target).
const ENTRIES = `:Auto detect source vi:Vietnamese en:English zh:Chinese ja:Japanese ko:Korean de:German th:Thai
id:Indonesian ms:Malay tl:Filipino fr:French ru:Russian es:Spanish pt:Portuguese it:Italian ar:Arabic hi:Hindi
nl:Dutch pl:Polish cs:Czech ro:Romanian hu:Hungarian tr:Turkish uk:Ukrainian fa:Persian bn:Bengali ur:Urdu
ta:Tamil te:Telugu kn:Kannada ml:Malayalam gu:Gujarati pa:Punjabi kk:Kazakh sv:Swedish da:Danish fi:Finnish
no:Norwegian el:Greek he:Hebrew sw:Swahili af:Afrikaans sq:Albanian az:Azerbaijani eu:Basque be:Belarusian
bs:Bosnian bg:Bulgarian ca:Catalan hr:Croatian et:Estonian gl:Galician lv:Latvian lt:Lithuanian mk:Macedonian
mr:Marathi sr:Serbian sk:Slovak sl:Slovenian cy:Welsh`;

export const LANGUAGE_CATALOGUE = Object.freeze(
  ENTRIES.split(/\s(?=[a-z]{0,2}:)/).map((entry) => {
    const at = entry.indexOf(':');
    return Object.freeze({ code: entry.slice(0, at).trim(), label: entry.slice(at + 1).trim() });
  }),
);
