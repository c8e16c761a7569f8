// A language code as a locale for Intl: codes the platform cannot parse (for
// example a stray value in stored settings) use the platform default instead
// of throwing.
export function localeFor(language) {
  if (typeof language !== 'string' || language === '') return undefined;
  try {
    Intl.getCanonicalLocales(language);
    return language;
  } catch {
    return undefined;
  }
}
