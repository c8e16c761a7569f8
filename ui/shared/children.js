// Makes `elements`, in this order, the children of `parent`. An element that
// is already in its place is not moved; a child not in the list goes.
export function placeChildren(parent, elements) {
  let cursor = parent.firstChild;
  for (const element of elements) {
    if (element === cursor) cursor = cursor.nextSibling;
    else parent.insertBefore(element, cursor);
  }
  while (cursor) {
    const after = cursor.nextSibling;
    cursor.remove();
    cursor = after;
  }
}
