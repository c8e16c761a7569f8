// The recordings index in its store file: one list for every owner, of
// which the page holds the current owner's. Each takes the index's parts
// `r` ({d, s, file(), settings()}); nothing is written after an owner
// change.
import { belongsTo } from './recordings-rules.js';

async function readAll(r) {
  const value = await r.file().get('items');
  return Array.isArray(value) ? value : [];
}

// The current owner's entries in the file.
export async function storedOwnerEntries(r, owner) {
  return (await readAll(r)).filter((e) => belongsTo(e, owner));
}

export async function load(r) {
  const { d, s } = r;
  const generation = d.ownerGeneration();
  const owner = d.currentOwner();
  const all = await readAll(r);
  if (generation !== d.ownerGeneration()) return s.items;
  s.items = all.filter((e) => belongsTo(e, owner));
  d.redrawLibrary();
  return s.items;
}

// Writes the owner's list behind the other owners' entries; nothing after
// an owner change.
export async function replaceOwnerEntries(r, list, generation) {
  const { d, s } = r;
  const owner = d.currentOwner();
  if (owner === null || generation !== d.ownerGeneration()) return false;
  const all = await readAll(r);
  if (generation !== d.ownerGeneration()) return false;
  await r.file().set('items', [...all.filter((e) => !belongsTo(e, owner)), ...list]);
  await r.file().save();
  if (generation !== d.ownerGeneration()) return false;
  s.items = list.slice();
  d.redrawLibrary();
  return true;
}

export async function addEntry(r, entry, generation) {
  const mine = await storedOwnerEntries(r, r.d.currentOwner());
  return replaceOwnerEntries(r, [entry, ...mine], generation);
}
