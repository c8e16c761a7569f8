// Makes `elements`, in this order, the children of `parent`. An element that
// is already in its place is not moved; a child not in the list goes first,
// so that the elements after it stay where they are.
export function placeChildren(parent, elements) {
  const keep = new Set(elements);
  for (let child = parent.firstChild; child;) {
    const after = child.nextSibling;
    if (!keep.has(child)) child.remove();
    child = after;
  }
  let cursor = parent.firstChild;
  for (const element of elements) {
    if (element === cursor) cursor = cursor.nextSibling;
    else parent.insertBefore(element, cursor);
  }
}
