// The element makers of the file screens' drawing: an element with its class
// and text (always as text), and a button with its click.
export function elementMakers(doc) {
  const el = (tag, className, text) => {
    const node = doc.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  };
  const button = (text, className, onClick, attrs = {}) => {
    const b = el('button', className, text);
    b.type = 'button';
    for (const [k, v] of Object.entries(attrs)) b.setAttribute(k, v);
    b.addEventListener('click', onClick);
    return b;
  };
  return { el, button };
}
