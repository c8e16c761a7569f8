// Just enough of a document for code that builds elements and places them:
// elements with classes, text and children; `changes` counts every change
// made to a tree (an insert, a removal, a text or markup write).
class FakeElement {
  constructor(doc, tag) {
    this.doc = doc;
    this.tagName = tag.toUpperCase();
    this.className = '';
    this.children = [];
    this.parent = null;
    this.ownText = '';
  }
  get classList() { return { contains: (c) => this.className.split(/\s+/).includes(c) }; }
  get firstChild() { return this.children[0] ?? null; }
  get firstElementChild() { return this.firstChild; }
  get childElementCount() { return this.children.length; }
  get nextSibling() {
    const siblings = this.parent?.children ?? [];
    return siblings[siblings.indexOf(this) + 1] ?? null;
  }
  get textContent() { return this.ownText + this.children.map((c) => c.textContent).join(''); }
  set textContent(text) {
    this.children = [];
    this.ownText = String(text);
    this.doc.changes += 1;
  }
  // Only the one-element markup the code under test writes: a div with a class and text.
  set innerHTML(html) {
    const [, className = '', text = ''] = /^<div class="([^"]*)">([^<]*)<\/div>$/.exec(html) ?? [];
    this.children = [];
    this.ownText = '';
    const child = this.doc.createElement('div');
    child.className = className;
    child.ownText = text;
    this.insertBefore(child, null);
  }
  append(...nodes) { for (const n of nodes) this.insertBefore(n, null); }
  insertBefore(node, before) {
    node.remove();
    const at = before ? this.children.indexOf(before) : -1;
    this.children.splice(at < 0 ? this.children.length : at, 0, node);
    node.parent = this;
    this.doc.changes += 1;
  }
  remove() {
    if (!this.parent) return;
    this.parent.children.splice(this.parent.children.indexOf(this), 1);
    this.parent = null;
    this.doc.changes += 1;
  }
  querySelector(selector) {
    const className = selector.replace(/^\./, '');
    for (const c of this.children) {
      if (c.classList.contains(className)) return c;
      const inner = c.querySelector(selector);
      if (inner) return inner;
    }
    return null;
  }
  texts(selector) {
    const out = [];
    for (const c of this.children) {
      if (c.classList.contains(selector.replace(/^\./, ''))) out.push(c.textContent);
      out.push(...c.texts(selector));
    }
    return out;
  }
}

export function createFakeDocument() {
  const doc = {
    changes: 0,
    visibilityState: 'visible',
    listeners: new Map(),
    createElement: (tag) => new FakeElement(doc, tag),
    addEventListener: (name, fn) => doc.listeners.set(name, fn),
  };
  return doc;
}
