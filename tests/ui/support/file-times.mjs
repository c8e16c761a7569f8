// A node --test reporter that prints, once the run ends, how long each test
// file took (its top-level tests added up), slowest first: where the browser
// suite's time goes.
const SHOWN = 12;

export default async function* fileTimes(source) {
  const perFile = new Map();
  for await (const event of source) {
    if (event.type !== 'test:pass' && event.type !== 'test:fail') continue;
    const { file, nesting, details } = event.data;
    if (!file || nesting !== 0) continue;
    perFile.set(file, (perFile.get(file) ?? 0) + (details?.duration_ms ?? 0));
  }
  const rows = [...perFile].sort((a, b) => b[1] - a[1]);
  const total = rows.reduce((sum, [, ms]) => sum + ms, 0);
  yield `\nslowest test files (${rows.length} files, ${(total / 1000).toFixed(0)} s in all):\n`;
  for (const [file, ms] of rows.slice(0, SHOWN)) {
    yield `${(ms / 1000).toFixed(1).padStart(8)} s  ${file.replace(/^.*\/tests\/ui\//, '')}\n`;
  }
}
