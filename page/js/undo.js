// The page's undo list: each change that can be taken back leaves one entry, and Ctrl+Z (outside
// text fields, which keep their own undo) or the "Undo" on the change's notice takes back the
// latest. An entry's undo() may be async; a failure is reported by whoever made the entry.

const MAX_ENTRIES = 50;
const entries = [];

// entry: { label, undo() }. Returns the entry, for a notice that offers to undo exactly it.
// Whoever shows the entry (its notice's "Undo") hears through onDone() when it has been taken
// back, by that button or by Ctrl+Z, and no longer offers it.
export function remember(label, undo) {
  const entry = {
    label,
    undo,
    done: false,
    listeners: [],
    onDone(listener) {
      this.listeners.push(listener);
    },
  };
  entries.push(entry);
  if (entries.length > MAX_ENTRIES) entries.shift();
  return entry;
}

// Takes back one entry (the latest when none is named). Resolves with the entry, or null.
export async function undo(entry) {
  const target = entry || [...entries].reverse().find((e) => !e.done);
  if (!target || target.done) return null;
  target.done = true;
  const at = entries.indexOf(target);
  if (at >= 0) entries.splice(at, 1);
  for (const listener of target.listeners) listener();
  await target.undo();
  return target;
}

export function canUndo() {
  return entries.some((e) => !e.done);
}
