// Every track the page knows, from scans and from the library, shared by the views: the tracks in
// arrival order, found by path and by library id, the selection, the library's listing merged in
// batch by batch, the table order kept up as tracks arrive, and the change events the views
// subscribe to.

import { dirname, basename, shownNames } from './fields.js';
import { listLibrary } from './track_list.js';
import { fold } from './text_match.js';
import { mergeSorted } from './sorted.js';

export const tracks = []; // in arrival order
export const byPath = new Map(); // path -> track
export const byId = new Map(); // library id -> track
export const selected = new Set(); // paths

// Every track in table order. Tracks that arrive are merged into their place; a track the user
// edits keeps its place until the user sorts again, so a second click lands on the same row.
let ordered = [];
let arrived = []; // tracks not yet in ordered
let resortNeeded = true; // data that arrived changed the order of placed tracks

// The track of a path, made when the page did not know it yet.
export function trackFor(path) {
  return byPath.get(path) ?? newTrack(path);
}

function newTrack(path) {
  const track = {
    path,
    folder: dirname(path),
    file: basename(path),
    artist: '',
    title: '',
    year: '',
    genre: '',
    bpm: null,
    length: null,
    id: '',
    pathInLibrary: false,
    state: '',
    percent: 0,
    note: '',
    detection: 0,
    missing: false,
    // Sort and search keys (keysOf), declared here so every track has one shape: the artist and
    // title the keys were made of, and the keys.
    keyArtist: null,
    keyTitle: null,
    artistKey: '',
    titleKey: '',
    searchKey: null,
    pathKey: undefined,
  };
  byPath.set(path, track);
  tracks.push(track);
  arrived.push(track);
  return track;
}

// A track that has not taken its place in the table order yet.
export function isArriving(track) {
  return arrived.includes(track);
}

// A row of the library ({ id, path, artist, title, bpm, length, detection }) merged into the
// track of its path.
export function mergeLibraryRow(row) {
  const known = byPath.get(row.path);
  if (!known) return addLibraryRow(row);
  const track = known;
  const before = `${track.artist}\u0000${track.title}\u0000${track.bpm}\u0000${track.length}`;
  track.id = row.id;
  byId.set(row.id, track);
  track.pathInLibrary = true;
  if (row.artist || !track.artist) track.artist = row.artist;
  if (row.title || !track.title) track.title = row.title;
  // An empty field keeps what the scan found; a track left without a title is named by its file.
  Object.assign(track, shownNames(track.artist, track.title, track.path));
  if (Number.isFinite(row.bpm)) track.bpm = row.bpm;
  if (row.length) track.length = row.length;
  if (row.detection) track.detection = row.detection;
  track.setBy = row.setBy || '';
  track.fromTag = Boolean(row.fromTag);
  if (before !== `${track.artist}\u0000${track.title}\u0000${track.bpm}\u0000${track.length}`) resortNeeded = true;
  return track;
}

// A library row for a path the page does not know yet: the common case of the first listing.
function addLibraryRow(row) {
  const track = newTrack(row.path);
  track.id = row.id;
  track.pathInLibrary = true;
  Object.assign(track, shownNames(row.artist, row.title, row.path));
  if (Number.isFinite(row.bpm)) track.bpm = row.bpm;
  if (row.length) track.length = row.length;
  track.detection = row.detection || 0;
  track.setBy = row.setBy || '';
  track.fromTag = Boolean(row.fromTag);
  byId.set(row.id, track);
  return track;
}

// The track is no longer in the library (its file may still be listed by a scan).
export function leaveLibrary(track) {
  byId.delete(track.id);
  track.id = '';
  track.pathInLibrary = false;
}

// Tracks taken out of the library whose files are gone: the page forgets them.
export function forget(list) {
  const removed = new Set(list);
  for (const track of list) {
    byPath.delete(track.path);
    byId.delete(track.id);
    selected.delete(track.path);
  }
  let kept = 0;
  for (const track of tracks) if (!removed.has(track)) tracks[kept++] = track;
  tracks.length = kept;
  ordered = ordered.filter((t) => !removed.has(t));
}

// ------------------------------------------------------------------------------------------------
// Changes of a track: the views change tracks only through these, and then tell the views
// (changed, changedNow or touched) as before.

// A tempo set by hand (Detection 2), which also clears a measurement's state.
export function setHandTempo(track, bpm) {
  track.bpm = bpm;
  track.detection = 2;
  track.fromTag = false;
  track.state = '';
  track.note = 'Tempo set by hand.';
}

// A tempo set as a person does (tapped, by hand, from the tag, confirmed): bpm undefined keeps
// the tempo, detection 0 keeps how it was detected.
export function setTempoHow(track, bpm, detection, setBy) {
  if (bpm !== undefined) track.bpm = bpm;
  if (detection) track.detection = detection;
  track.setBy = setBy;
  track.fromTag = setBy === 'tag';
  track.state = '';
}

// The tempo, how it was detected, whether it came from the tag, and the note, as they were.
export function restoreTempoOf(track, { bpm, detection, fromTag, note }) {
  track.bpm = bpm;
  track.detection = detection;
  track.fromTag = fromTag;
  track.note = note;
}

// A track taken out of the library again keeps no tempo.
export function clearTempo(track) {
  Object.assign(track, { bpm: null, detection: 0, note: '' });
}

// A file added to the library with the tempo the user gave or the one measured.
export function setAddedTempo(track, { bpm, detection, length, note }) {
  track.bpm = bpm;
  track.detection = detection;
  track.length = length || track.length;
  track.pathInLibrary = true;
  track.note = note;
}

// The tempo in the file's tag, taken as the library's (Detection 2).
export function setTagTempo(track, bpm) {
  track.bpm = bpm;
  track.detection = 2;
  track.fromTag = true;
  track.pathInLibrary = true;
  track.note = 'Tempo taken from the file’s tag.';
}

// The tempo the file's tag holds (not the library's tempo).
export function setTagBpm(track, tagBpm) {
  track.tagBpm = tagBpm;
}

export function setNote(track, note) {
  track.note = note;
}

export function markInLibrary(track) {
  track.pathInLibrary = true;
}

// Whether the last scan of the track's folder found its file.
export function setMissing(track, missing, note) {
  track.missing = missing;
  track.note = note;
}

// What a scan read from the file: names, year, genre, the tag's tempo and, when the library has
// the file, its tempo.
export function takeScanFields(track, { artist, title, year, genre, tagBpm, inLibrary, bpm }) {
  track.artist = artist;
  track.title = title;
  track.year = year;
  track.genre = genre;
  track.tagBpm = tagBpm;
  if (inLibrary) {
    track.bpm = bpm;
    track.pathInLibrary = true;
  }
}

// A measurement's state of the track: '', 'queued', 'measuring' or 'error'.
export function setMeasureState(track, state) {
  track.state = state;
}

export function setMeasurePercent(track, percent) {
  track.percent = percent;
}

export function queueForMeasuring(track) {
  track.state = 'queued';
  track.percent = 0;
  track.note = '';
}

// A measurement that ended: its tempo (0 when no steady beat was found), stored in the library
// when measured says so.
export function setMeasuredTempo(track, bpm, measured) {
  track.state = '';
  track.bpm = bpm;
  if (measured) track.pathInLibrary = true;
  track.note = bpm ? '' : 'No steady beat was found.';
}

// A measurement that ended without a tempo (cancelled, failed): its state and why.
export function setMeasureOutcome(track, state, note) {
  track.state = state;
  track.note = note;
}

// ------------------------------------------------------------------------------------------------
// Order

// Sort and filter keys are made once per change of a track, not once per comparison: a scan
// re-sorts the whole table many times while it fills.
// The texts are compared, not joined: a filter looks at every track on each keystroke.
export function keysOf(track) {
  if (track.keyArtist !== track.artist || track.keyTitle !== track.title) {
    track.keyArtist = track.artist;
    track.keyTitle = track.title;
    track.artistKey = fold(track.artist);
    track.titleKey = fold(track.title || track.file);
    track.searchKey = null; // made when a filter first needs it
  }
  return track;
}

function pathKeyOf(track) {
  if (track.pathKey === undefined) track.pathKey = fold(track.path);
  return track.pathKey;
}

// What a filter's words are looked for in: artist, title and path, folded (see matchesFilter).
export function searchKeyOf(track) {
  keysOf(track);
  if (!track.searchKey) track.searchKey = [track.artistKey, track.titleKey, pathKeyOf(track)];
  return track.searchKey;
}

const byText = (a, b) => (a < b ? -1 : a > b ? 1 : 0);
// The table's orders, by column; tracks compared must have their keys (keysOf).
export const compareBy = {
  artist: (a, b) => byText(a.artistKey, b.artistKey) || byText(a.titleKey, b.titleKey),
  title: (a, b) => byText(a.titleKey, b.titleKey) || byText(a.artistKey, b.artistKey),
  bpm: (a, b) => (a.bpm ?? -1) - (b.bpm ?? -1) || byText(a.titleKey, b.titleKey),
  length: (a, b) => (a.length ?? -1) - (b.length ?? -1) || byText(a.titleKey, b.titleKey),
  path: (a, b) => byText(pathKeyOf(a), pathKeyOf(b)),
};

// The user asked for an order, or data changed the order of placed tracks: every track takes
// its place again at the next tableOrder.
export function resort() {
  resortNeeded = true;
}

// Every track in the order of compare: the tracks that arrived since are merged into their place.
// The same array while nothing arrived and nothing was re-sorted.
export function tableOrder(compare) {
  if (resortNeeded) {
    for (const track of tracks) keysOf(track);
    ordered = tracks.slice().sort(compare);
    resortNeeded = false;
  } else if (arrived.length) {
    for (const track of arrived) keysOf(track);
    ordered = mergeSorted(ordered, arrived, compare);
  }
  arrived = [];
  return ordered;
}

// ------------------------------------------------------------------------------------------------
// Change events

const listeners = { change: new Set(), touch: new Set(), jobs: new Set(), error: new Set() };
let version = 0; // counts the changes of track data
let scheduled = null; // { timer, frame } of the views' next catching up
let lastCaughtUp = 0;

// change: track data changed (the views catch up at most a few times a second, or at once after
// changedNow); touch: the state of some tracks changed (progress, marks), not their order; jobs:
// a scan or a measurement started or ended; error(what, error): the listing failed.
export function subscribe(kind, listener) {
  listeners[kind].add(listener);
  return () => listeners[kind].delete(listener);
}

function emit(kind, ...args) {
  for (const listener of listeners[kind]) listener(...args);
}

// Track data changed. The views catch up at most a few times a second (or every `spacing` ms)
// while rows pour in, so that the page answers the host quickly and a scan is not held up by
// drawing.
export function changed(spacing = 250) {
  version++;
  if (scheduled) return;
  const wait = Math.max(0, lastCaughtUp + spacing - performance.now());
  const next = { frame: 0, timer: 0 };
  next.timer = setTimeout(() => {
    next.frame = requestAnimationFrame(() => {
      scheduled = null;
      emit('change');
    });
  }, wait);
  scheduled = next;
}

// The views catch up now (a job ended, tracks were forgotten), and not again for the changes
// before.
export function changedNow() {
  if (scheduled) {
    clearTimeout(scheduled.timer);
    cancelAnimationFrame(scheduled.frame);
    scheduled = null;
  }
  emit('change');
}

// A view has drawn every change so far; the next change waits its turn after this.
export function caughtUp() {
  lastCaughtUp = performance.now();
}

// Changes the track data has seen; equal numbers mean no change in between.
export function dataVersion() {
  return version;
}

export function touched() {
  emit('touch');
}

export function jobsChanged() {
  emit('jobs');
}

// ------------------------------------------------------------------------------------------------
// The library's listing: every track in it, with its id, tempo and length

let libraryLoading = null;
const LISTING_CATCH_UP_MS = 1000;

// Reads the whole library (one listing at a time: a second call shares the first). Resolves when
// every batch is merged; a failure goes to the error listeners.
export function refreshLibrary() {
  if (libraryLoading) return libraryLoading;
  let batches = 0;
  libraryLoading = listLibrary((rows) => {
    for (const row of rows) mergeLibraryRow(row);
    // The first rows are shown at once; then the views catch up once a second, as each catching
    // up walks the whole table: drawing every quarter second made a large library take half
    // again as long to arrive.
    changed(batches++ === 0 ? 0 : LISTING_CATCH_UP_MS);
  })
    .catch((error) => emit('error', 'The library could not be read', error))
    .finally(() => {
      libraryLoading = null;
      // The whole library is in: shown at once rather than at the next turn of the throttle.
      version++;
      changedNow();
    });
  return libraryLoading;
}
