// Every interface language's string table, loaded before a module that
// imports this one runs: for pages and parts that may show or match any
// language at once (the overlay, the automatic session titles). Lookups
// (strings.js) use each table as soon as it is loaded. English is always
// present; a language whose document is absent simply has no table, and
// lookups fall back to English.
import { loadStringTables } from './strings.js';

export const stringTables = Object.freeze(await loadStringTables());
