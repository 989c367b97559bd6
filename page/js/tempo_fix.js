// Setting a track's tempo from the page as a person does (a quick fix, a tap, a confirmation, the
// tag's tempo), each undoable: the library keeps how it was set (setTempo), and an undo puts back
// the tempo together with how it was set and its check (restoreTempo).

import { formatBpm, basename } from './fields.js';
import * as host from './host.js';
import * as store from './track_store.js';
import { remember } from './undo.js';
import { undoableToast } from './notices.js';

const HOW_WORDS = { tapped: ' (tapped)', hand: '', tag: ' (from the tag)' };

// Tells the views that a tempo changed: the check list reads itself again.
function announce() {
  window.dispatchEvent(new CustomEvent('pulsewright:tempos-changed'));
}

function updateStore(path, bpm, detection, setBy, given) {
  const track = given || store.byPath.get(path);
  if (!track) return;
  store.setTempoHow(track, bpm, detection, setBy);
  store.changed();
}

// path: the track's path in the library; how: 'tapped', 'hand', 'tag' or 'confirmed' (bpm is then
// the tempo it keeps). Resolves with the undo entry; rejects when the host refuses.
// track: the page's track object when the caller holds it (else it is looked up by path).
export async function setTrackTempo({ path, bpm, how, name, track }) {
  const before = await host.setTempoAs(path, bpm, how);
  const was = Object.fromEntries([...before.matchAll(/\|(.)([^|]*)/g)].map((m) => [m[1], m[2]]));
  updateStore(path, how === 'confirmed' ? undefined : bpm, how === 'confirmed' ? undefined : 2, how, track);
  announce();
  const label = name || basename(path);
  const entry = remember(`the tempo of “${label}”`, async () => {
    await host.restoreTempo(path, before);
    updateStore(path, Number(was.b) || 0, Number(was.d) || 1, was.h || '', track);
    announce();
  });
  const text =
    how === 'confirmed'
      ? `${label}: ${formatBpm(bpm)} BPM confirmed.`
      : `${label}: tempo set to ${formatBpm(bpm)} BPM${HOW_WORDS[how] || ''}.`;
  undoableToast(text, entry);
  return entry;
}
