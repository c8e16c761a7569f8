// Segmented controls stand in for selects marked data-segmented. The select
// stays in the page, hidden, and remains the source of truth.
const STRIP_CLASS = 'set-seg';

function isStrip(node) {
  return node?.nodeType === 1 && node.classList.contains(STRIP_CLASS);
}

export function buildSegmentedControl(select) {
  const doc = select.ownerDocument;
  const strip = doc.createElement('div');
  strip.className = STRIP_CLASS;
  strip.setAttribute('role', 'radiogroup');

  const label = select.parentElement?.closest('label');
  const caption = label && [...label.children].find((c) => c.tagName === 'SPAN');
  if (caption) {
    if (!caption.id && select.id) caption.id = `${select.id}-seg-label`;
    if (caption.id) strip.setAttribute('aria-labelledby', caption.id);
  }

  strip.addEventListener('click', (event) => {
    const button = event.target.closest?.('button[data-value]');
    if (!button || !strip.contains(button)) return;
    const value = button.getAttribute('data-value');
    if (value === select.value) return;
    select.value = value;
    select.dispatchEvent(new Event('change', { bubbles: true }));
    refreshSegmentedControls(doc);
  });

  select.after(strip);
  select.hidden = true;
  select.addEventListener('change', () => refreshSegmentedControls(doc));
  return strip;
}

export function refreshSegmentedControls(root = document) {
  for (const select of root.querySelectorAll('select[data-segmented]')) {
    let strip = select.nextElementSibling;
    if (!isStrip(strip)) strip = buildSegmentedControl(select);
    const options = [...select.options];
    if (strip.children.length !== options.length) {
      strip.replaceChildren(
        ...options.map((option) => {
          const button = select.ownerDocument.createElement('button');
          button.type = 'button';
          button.setAttribute('role', 'radio');
          button.setAttribute('data-value', option.value);
          return button;
        }),
      );
    }
    options.forEach((option, i) => {
      const button = strip.children[i];
      button.setAttribute('data-value', option.value);
      if (button.textContent !== option.text) button.textContent = option.text;
      button.setAttribute('aria-checked', option.value === select.value ? 'true' : 'false');
    });
  }
}
