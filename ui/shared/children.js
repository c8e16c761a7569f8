// Makes `elements`, in this order, the children of `parent` that follow
// `after` (all its children when `after` is null), so a list that changed
// at its end alone is placed without a walk over the children above. An
// element that is already in its place is not moved; a child not in the list
// goes first, so that the elements after it stay where they are.
export function placeChildren(parent, elements, after = null) {
  const keep = new Set(elements);
  for (let child = after ? after.nextSibling : parent.firstChild; child;) {
    const next = child.nextSibling;
    if (!keep.has(child)) child.remove();
    child = next;
  }
  let cursor = after ? after.nextSibling : parent.firstChild;
  for (const element of elements) {
    if (element === cursor) cursor = cursor.nextSibling;
    else parent.insertBefore(element, cursor);
  }
}
