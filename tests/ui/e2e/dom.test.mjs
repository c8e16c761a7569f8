// The page-side helpers in a real browser: filling markup from the string
// tables, segmented controls and toasts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { WAIT_MS } from '../support/browser.mjs';
import { useStaticPages, openBlankPage } from '../support/static-pages.mjs';

let page;
useStaticPages({ fixtures: true }, async (started) => {
  page = await openBlankPage(started);
  await page.evaluate(async () => { window.ui = await import('/shared/index.js'); });
});

// Puts `html` into #root and returns the result of `fn(ui, root)` in the page.
async function inPage(html, fn) {
  return page.evaluate(async ([markup, body]) => {
    const root = document.getElementById('root');
    root.innerHTML = markup;
    return new Function('ui', 'root', `return (async () => { ${body} })()`)(window.ui, root);
  }, [html, fn]);
}

test('setElementText keeps icons and replaces only the label', async () => {
  const out = await inPage(
    '<b id="a">old</b><b id="b"><i></i> old<i></i></b><b id="c"><i></i>first<i></i>last</b><b id="d"><i></i></b>',
    `for (const id of ['a', 'b', 'c', 'd']) ui.setElementText(root.querySelector('#' + id), 'New');
     return ['a', 'b', 'c', 'd'].map((id) => root.querySelector('#' + id).innerHTML);`,
  );
  assert.deepEqual(out, ['New', '<i></i> New<i></i>', '<i></i>first<i></i> New', '<i></i> New']);
});

test('applyTranslations fills the six bindings and keeps defaults for unknown keys', async () => {
  const out = await inPage(
    `<section id="s" data-i18n-title="ui.settings">
       <span id="label" data-i18n="tray.quit">default</span>
       <span id="unknown" data-i18n="no.such.key">kept</span>
       <span id="empty" data-i18n="">kept too</span>
       <input id="input" data-i18n-placeholder="call.displayNamePlaceholder">
       <button id="btn" data-i18n-tooltip="ui.settings" data-i18n-aria-label="ui.closeWindow"><i></i> x</button>
       <img id="img" data-i18n-alt="imageTranslateDesktop.previewAlt">
     </section>`,
    `ui.applyTranslations(root.querySelector('#s'));
     const q = (id) => root.querySelector('#' + id);
     return {
       title: q('s').title, label: q('label').textContent, unknown: q('unknown').textContent,
       empty: q('empty').textContent, placeholder: q('input').placeholder,
       tooltip: q('btn').dataset.tooltip, aria: q('btn').getAttribute('aria-label'),
       btn: q('btn').innerHTML, alt: q('img').alt,
     };`,
  );
  assert.deepEqual(out, {
    title: 'Settings', label: 'Quit Parlevo', unknown: 'kept', empty: 'kept too',
    placeholder: 'Your name', tooltip: 'Settings', aria: 'Close', btn: '<i></i> x', alt: 'Image preview',
  });
});

test('segmented control mirrors its select both ways', async () => {
  const out = await inPage(
    `<label><span>Theme</span>
       <select id="mode" data-segmented>
         <option value="system">System</option><option value="light">Light</option><option value="dark">Dark</option>
       </select></label>`,
    `const select = root.querySelector('#mode');
     const changes = [];
     root.addEventListener('change', (e) => changes.push(e.target.value));
     ui.refreshSegmentedControls(root);
     ui.refreshSegmentedControls(root);
     const strips = root.querySelectorAll('.set-seg');
     const strip = strips[0];
     const state = () => [...strip.children].map((b) => b.getAttribute('aria-checked')).join(',');
     const result = { strips: strips.length, hidden: select.hidden, role: strip.getAttribute('role'),
       labelledBy: strip.getAttribute('aria-labelledby'), captionId: root.querySelector('span').id,
       texts: [...strip.children].map((b) => b.textContent).join(','), initial: state() };
     strip.children[2].click();
     result.afterClick = [select.value, state(), changes.join(',')];
     strip.children[2].click();
     result.sameClickChanges = changes.length;
     select.value = 'light';
     select.dispatchEvent(new Event('change', { bubbles: true }));
     result.afterSelect = state();
     select.options[0].text = 'Automatic';
     select.add(new Option('High contrast', 'contrast'));
     ui.refreshSegmentedControls(root);
     result.rebuilt = [...strip.children].map((b) => b.textContent + ':' + b.dataset.value + ':' + b.type + ':' + b.getAttribute('role')).join(',');
     return result;`,
  );
  assert.deepEqual(out, {
    strips: 1, hidden: true, role: 'radiogroup', labelledBy: 'mode-seg-label', captionId: 'mode-seg-label',
    texts: 'System,Light,Dark', initial: 'true,false,false',
    afterClick: ['dark', 'false,false,true', 'dark'],
    sameClickChanges: 1,
    afterSelect: 'false,true,false',
    rebuilt: 'Automatic:system:button:radio,Light:light:button:radio,Dark:dark:button:radio,High contrast:contrast:button:radio',
  });
});

test('toasts show markup as text, localise codes, and leave on time or on close', { timeout: 30000 }, async () => {
  const out = await inPage('', `
    ui.showToast('<img src=x onerror="window.hit=1">', 'error', 100000);
    ui.showToast('LOCAL_AI_STOP_LIVE', 'bogus', 200);
    const containers = document.querySelectorAll('.toast-container');
    const toasts = [...containers[0].children];
    const result = {
      containers: containers.length,
      classes: toasts.map((t) => t.className),
      parts: [...toasts[0].children].map((c) => c.className),
      first: toasts[0].querySelector('.toast-message').textContent,
      injected: toasts[0].querySelector('img') !== null || window.hit === 1,
      second: toasts[1].querySelector('.toast-message').textContent,
    };
    await new Promise((r) => setTimeout(r, 700));
    result.afterTimer = containers[0].children.length;
    toasts[0].querySelector('.toast-close').click();
    result.closing = toasts[0].classList.contains('toast-out');
    await new Promise((r) => setTimeout(r, 500));
    result.afterClose = containers[0].children.length;
    return result;`);
  assert.deepEqual(out, {
    containers: 1,
    classes: ['toast toast-error', 'toast toast-info'],
    parts: ['toast-icon', 'toast-message', 'toast-close'],
    first: '<img src=x onerror="window.hit=1">',
    injected: false,
    second: 'Stop the live transcription session before processing a media file.',
    afterTimer: 1,
    closing: true,
    afterClose: 0,
  });
  assert.deepEqual(page.errors, []);
});


// The same notice twice at once (a retry failing as the first did) shows
// once, and stays for the second one's time; another kind or text stacks.
test('a toast already on screen is not stacked again: its time starts over', { timeout: 30000 }, async () => {
  const out = await inPage('', `
    const messages = () => [...document.querySelectorAll('.toast:not(.toast-out)')].map((t) => [t.className, t.querySelector('.toast-message').textContent]);
    ui.showToast('Saved twice.', 'success', 400);
    ui.showToast(() => 'Saved twice.', 'success', 400);
    ui.showToast('Saved twice.', 'error', 400);
    ui.showToast('Saved once.', 'success', 400);
    const result = { first: messages() };
    await new Promise((r) => setTimeout(r, 300));
    ui.showToast('Saved twice.', 'success', 600);
    await new Promise((r) => setTimeout(r, 300));
    result.refreshed = messages();
    await new Promise((r) => setTimeout(r, 1000));
    result.later = messages();
    return result;`);
  assert.deepEqual(out, {
    first: [['toast toast-success', 'Saved twice.'], ['toast toast-error', 'Saved twice.'], ['toast toast-success', 'Saved once.']],
    refreshed: [['toast toast-success', 'Saved twice.']],
    later: [],
  });
  assert.deepEqual(page.errors, []);
});

test('the line editor: escaped texts, labels with row numbers, busy and untimed rows, typing into the rows', async () => {
  const out = await inPage('', `
    const { renderLineEditor } = await import('/shared/line-edits.js');
    const rows = [
      { speaker: '1', original: '<b>"Hi" & bye</b>', translated: 'Chào', startSec: '12.3', timed: true },
      { speaker: '2', original: 'Two', translated: '', startSec: '', timed: false },
    ];
    const calls = [];
    const labels = { save: 'Save', cancel: 'Cancel', speaker: 'Speaker', time: 'Start', original: 'Original', translated: 'Translation' };
    const options = { labels, speakerOptions: [{ value: '1', label: 'Ann' }, { value: '2', label: 'Bo' }],
      onSave: () => calls.push('save'), onCancel: () => calls.push('cancel') };
    renderLineEditor(root, rows, options);
    const area = root.querySelector('[data-edit-line="0"] textarea[data-edit-field="original"]');
    const shown = area.value;
    area.value = 'Edited';
    area.dispatchEvent(new Event('input', { bubbles: true }));
    const select = root.querySelector('[data-edit-line="1"] select');
    select.value = '1';
    select.dispatchEvent(new Event('change', { bubbles: true }));
    root.querySelector('[data-transcript-edit-save]').click();
    root.querySelector('[data-transcript-edit-cancel]').click();
    const free = [...root.querySelectorAll('input[data-edit-field="startSec"]')].map((i) => i.disabled);
    const aria = [...root.querySelectorAll('[data-edit-line="1"] [aria-label]')].map((e) => e.getAttribute('aria-label'));
    const selected = root.querySelector('[data-edit-line="0"] select').value;
    renderLineEditor(root, rows, { ...options, busy: true });
    const busy = [...root.querySelectorAll('button, input, select, textarea')].every((e) => e.disabled);
    return { shown, rows: rows.map((r) => [r.original, r.speaker]), calls, free, aria, selected, busy, escaped: !root.querySelector('b') };
  `);
  assert.deepEqual(out, {
    shown: '<b>"Hi" & bye</b>',
    rows: [['Edited', '1'], ['Two', '1']],
    calls: ['save', 'cancel'],
    free: [false, true],
    aria: ['Speaker (2)', 'Start (2)', 'Original (2)', 'Translation (2)'],
    selected: '1',
    busy: true,
    escaped: true,
  });
});

test('placeChildren puts the list after its anchor and moves no child that is in its place', async () => {
  // Children and list as letters; `after` the anchor (none: all children).
  // What the parent holds after, and the children added and removed, in order.
  const cases = [
    ['the whole list', 'a b c', 'c a d', null, 'c a d', ['-b', '-c', '+c', '+d']],
    ['after an anchor', 'a b c d', 'd e', 'b', 'a b d e', ['-c', '+e']],
    ['a child above the anchor stays where it is', 'x a b c', 'c', 'b', 'x a b c', []],
    ['after the last child', 'a b', 'c', 'b', 'a b c', ['+c']],
    ['a child from above the anchor moves under it', 'a b c', 'a', 'b', 'b a', ['-c', '-a', '+a']],
  ];
  for (const [name, children, list, after, want, changes] of cases) {
    const out = await inPage('', `
      const made = new Map();
      const el = (id) => { if (!made.has(id)) { const e = document.createElement('i'); e.id = id; made.set(id, e); } return made.get(id); };
      root.replaceChildren(...${JSON.stringify(children)}.split(' ').map(el));
      const seen = [];
      const observer = new MutationObserver((records) => {
        for (const r of records) seen.push(...[...r.removedNodes].map((n) => '-' + n.id), ...[...r.addedNodes].map((n) => '+' + n.id));
      });
      observer.observe(root, { childList: true });
      const { placeChildren } = await import('/shared/children.js');
      placeChildren(root, ${JSON.stringify(list)}.split(' ').map(el), ${JSON.stringify(after)} === null ? null : el(${JSON.stringify(after)}));
      await Promise.resolve();
      seen.push(...observer.takeRecords().flatMap((r) => [...[...r.removedNodes].map((n) => '-' + n.id), ...[...r.addedNodes].map((n) => '+' + n.id)]));
      observer.disconnect();
      return { ids: [...root.children].map((e) => e.id).join(' '), seen };`);
    assert.deepEqual(out, { ids: want, seen: changes }, name);
  }
});

