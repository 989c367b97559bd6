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
let keysVersion = 0; // changes whenever a track arrives or leaves or a text key changes
let lastSort = { order: null, slots: null }; // the order of the last full sort and its slots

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
    pathKey: '',
    slot: tracks.length, // its index in tracks
  };
  byPath.set(path, track);
  tracks.push(track);
  arrived.push(track);
  keysVersion++;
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
  for (const track of tracks) {
    if (removed.has(track)) continue;
    track.slot = kept;
    tracks[kept++] = track;
  }
  tracks.length = kept;
  keysVersion++;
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
// re-sorts the whole table many times while it fills. Tracks get them as they take their place,
// so the first keystroke of a filter finds them made.
export function keysOf(track) {
  if (track.keyArtist !== track.artist || track.keyTitle !== track.title) {
    track.keyArtist = track.artist;
    track.keyTitle = track.title;
    track.artistKey = fold(track.artist);
    track.titleKey = fold(track.title || track.file);
    // A path never changes: its key is made once, as the track takes its place, so that the path
    // sort and the first filter find it made. It is a text of its own: a part of a longer text
    // compares at half the speed.
    if (!track.pathKey) track.pathKey = fold(track.path);
    keysVersion++;
  }
  return track;
}

// How many tracks have a tempo, and whether any has none: counted in arrival order, kept until the
// data changes.
let counted = null; // { version, keysVersion, withTempo, anyWithout }
export function tempoCounts() {
  if (counted && counted.version === version && counted.keysVersion === keysVersion) return counted;
  let withTempo = 0;
  for (const track of tracks) if (track.bpm) withTempo++;
  counted = { version, keysVersion, withTempo, anyWithout: withTempo < tracks.length };
  return counted;
}

// What a filter's words are looked for in (matchesParts), for the tracks of an order, in that
// order: their folded artists, titles and paths, and their tempos (0 for none). A filter reads these
// on every keystroke rather than the tracks, spread over the heap.
// Made again when the order or any track's data changes, from the columns by slot.
let columns = null; // { from, version, keysVersion, artists, titles, paths, tempos }
export function filterColumns(order) {
  if (columns && columns.from === order && columns.version === version && columns.keysVersion === keysVersion) {
    return columns;
  }
  const from = slotColumns();
  const count = order.length;
  const slots = order === lastSort.order ? lastSort.slots : order.map((track) => track.slot);
  const [artists, titles, paths] = [new Array(count), new Array(count), new Array(count)];
  const tempos = new Float64Array(count);
  for (let i = 0; i < count; i++) {
    const slot = slots[i];
    artists[i] = from.artists[slot];
    titles[i] = from.titles[slot];
    paths[i] = from.paths[slot];
    tempos[i] = from.tempos[slot];
  }
  columns = { from: order, version, keysVersion, artists, titles, paths, tempos };
  return columns;
}

// The filter columns of an order made while the page waits, so that the first keystroke finds them
// made; not while the library is being listed, as each batch changes them.
let preparing = 0;
export function prepareFilterColumns(order) {
  if (typeof requestIdleCallback !== 'function' || libraryLoading) return;
  if (preparing) cancelIdleCallback(preparing);
  preparing = requestIdleCallback(() => {
    preparing = 0;
    if (order === ordered && !arrived.length) filterColumns(order);
  });
}

// The same by slot, read in one walk over the tracks in arrival order (the order they were made
// in, and lie in memory: a walk in table order reads the heap out of order, at three times the
// cost), kept until the data changes.
let bySlot = null; // { version, keysVersion, artists, titles, paths, tempos }
function slotColumns() {
  if (bySlot && bySlot.version === version && bySlot.keysVersion === keysVersion) return bySlot;
  const count = tracks.length;
  const [artists, titles, paths] = [new Array(count), new Array(count), new Array(count)];
  const tempos = new Float64Array(count);
  for (let i = 0; i < count; i++) {
    const track = keysOf(tracks[i]);
    artists[i] = track.artistKey;
    titles[i] = track.titleKey;
    paths[i] = track.pathKey;
    tempos[i] = track.bpm || 0;
  }
  bySlot = { version, keysVersion, artists, titles, paths, tempos };
  return bySlot;
}

const byText = (a, b) => (a < b ? -1 : a > b ? 1 : 0);
// The table's orders, by column; tracks compared must have their keys (keysOf).
export const compareBy = {
  artist: (a, b) => byText(a.artistKey, b.artistKey) || byText(a.titleKey, b.titleKey),
  title: (a, b) => byText(a.titleKey, b.titleKey) || byText(a.artistKey, b.artistKey),
  bpm: (a, b) => (a.bpm ?? -1) - (b.bpm ?? -1) || byText(a.titleKey, b.titleKey),
  length: (a, b) => (a.length ?? -1) - (b.length ?? -1) || byText(a.titleKey, b.titleKey),
  path: (a, b) => byText(a.pathKey, b.pathKey),
};

// compareBy[column], or its reverse. Ties stay in arrival order either way.
export function compareFor(column, up) {
  const compare = compareBy[column];
  return up ? compare : (a, b) => compare(b, a);
}

// The user asked for an order, or data changed the order of placed tracks: every track takes
// its place again at the next tableOrder.
export function resort() {
  resortNeeded = true;
}

// Every track in the order of a column (a key of compareBy), ascending when up: the tracks that
// arrived since are merged into their place. The same array while nothing arrived and nothing was
// re-sorted.
export function tableOrder(column, up = true) {
  if (resortNeeded) {
    for (const track of tracks) keysOf(track);
    const slots = sortedSlots(column, up);
    ordered = new Array(slots.length);
    for (let i = 0; i < slots.length; i++) ordered[i] = tracks[slots[i]];
    lastSort = { order: ordered, slots };
    resortNeeded = false;
  } else if (arrived.length) {
    for (const track of arrived) keysOf(track);
    ordered = mergeSorted(ordered, arrived, compareFor(column, up));
  }
  arrived = [];
  return ordered;
}

// ------------------------------------------------------------------------------------------------
// The whole table sorted again
//
// A full sort orders slots (indexes into tracks) by keys held in typed arrays, in the order
// compareFor gives: comparing the tracks themselves, spread over the heap, cost more in memory
// reads than in comparisons. A text column is ranked by its first sort (equal texts share a rank)
// and the ranks are kept until a track arrives, leaves or changes its names; sorting by it again,
// or by a column whose ties it orders, then needs no comparison at all.

const TEXT_KEYS = { artist: 'artistKey', title: 'titleKey', path: 'pathKey' };
// Each column's key, then the key that orders its ties (as compareBy does).
const SORT_KEYS = {
  artist: ['artist', 'title'],
  title: ['title', 'artist'],
  bpm: ['bpm', 'title'],
  length: ['length', 'title'],
  path: ['path', null],
};

// text column -> { version, ranks, slots, texts, up }: ranks[slot], read off the slots and texts
// of the column's last text sort when first asked for (a path sort's are only wanted by the next).
const textRanks = new Map();

function ranksOf(column) {
  const held = textRanks.get(column);
  if (!held || held.version !== keysVersion) return null;
  held.ranks ??= ranksAlong(held.slots, held.texts, held.up);
  return held.ranks;
}

function textsOf(column) {
  const name = TEXT_KEYS[column];
  return tracks.map((track) => track[name]);
}

// A number column's values by slot; a track without one sorts as -1, below 0 ("no beat").
function numbersOf(column) {
  const values = new Float64Array(tracks.length);
  for (let i = 0; i < tracks.length; i++) {
    const value = tracks[i][column];
    values[i] = typeof value === 'number' && !Number.isNaN(value) ? value : -1;
  }
  return values;
}

// Ranks of numbers: equal numbers share one, and the ranks keep the numbers' order. The last
// column's are kept: sorting it the other way, or again after a change elsewhere, finds them.
let lastNumbers = { values: new Float64Array(0), ranks: new Float64Array(0) };
function numberRanks(values) {
  const held = lastNumbers;
  if (held.values.length === values.length && held.values.every((value, i) => value === values[i])) return held.ranks;
  lastNumbers = { values, ranks: rankNumbers(values) };
  return lastNumbers.ranks;
}

// A number's rank is its place among the distinct numbers, sorted. The range of the numbers is cut
// into as many buckets as there are numbers: the numbers are sorted by bucket in one counting pass
// and then within each bucket (one or two, as tempos and lengths spread; a crowded bucket is
// sorted natively), and each number is looked for only among the distinct numbers of its bucket.
function rankNumbers(values) {
  const count = values.length;
  const ranks = new Float64Array(count);
  if (!count) return ranks;
  let lowest = Infinity;
  let highest = -Infinity;
  for (let i = 0; i < count; i++) {
    lowest = Math.min(lowest, values[i]);
    highest = Math.max(highest, values[i]);
  }
  const span = highest - lowest;
  const scale = Number.isFinite(span) && span > 0 ? count / span : 0;
  const bucketOf = (value) => {
    const bucket = Math.floor((value - lowest) * scale);
    return bucket >= 0 ? Math.min(count - 1, bucket) : 0;
  };
  const starts = new Int32Array(count + 1); // where each bucket's numbers start in sorted
  for (let i = 0; i < count; i++) starts[bucketOf(values[i]) + 1]++;
  for (let bucket = 1; bucket <= count; bucket++) starts[bucket] += starts[bucket - 1];
  const sorted = new Float64Array(count);
  const next = starts.slice(0, count);
  for (let i = 0; i < count; i++) sorted[next[bucketOf(values[i])]++] = values[i];
  // Each bucket sorted, and its distinct numbers moved down into distinct.
  const distinct = sorted; // written behind the reading
  const distinctStarts = new Int32Array(count + 1);
  let kept = 0;
  for (let bucket = 0; bucket < count; bucket++) {
    const [from, to] = [starts[bucket], starts[bucket + 1]];
    if (to - from > 16) sorted.subarray(from, to).sort();
    else {
      for (let i = from + 1; i < to; i++) {
        const value = sorted[i];
        let j = i - 1;
        for (; j >= from && sorted[j] > value; j--) sorted[j + 1] = sorted[j];
        sorted[j + 1] = value;
      }
    }
    distinctStarts[bucket] = kept;
    for (let i = from; i < to; i++) if (i === from || sorted[i] !== sorted[i - 1]) distinct[kept++] = sorted[i];
  }
  distinctStarts[count] = kept;
  for (let i = 0; i < count; i++) {
    const value = values[i];
    const bucket = bucketOf(value);
    let low = distinctStarts[bucket];
    let high = distinctStarts[bucket + 1] - 1;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (distinct[middle] < value) low = middle + 1;
      else high = middle;
    }
    ranks[i] = low;
  }
  return ranks;
}

// Ranks of texts read off slots sorted by those texts (up or down): equal texts are neighbours.
function ranksAlong(order, texts, up) {
  const ranks = new Float64Array(order.length);
  let rank = 0;
  for (let i = 0; i < order.length; i++) {
    if (i > 0 && texts[order[i]] !== texts[order[i - 1]]) rank++;
    ranks[order[i]] = rank;
  }
  if (!up) for (let i = 0; i < ranks.length; i++) ranks[i] = rank - ranks[i];
  return ranks;
}

// A plain array, not a typed one: its sort finds the runs already in order (a library listed by
// title is close to sorted by title), where a typed array's sort with a comparison does not.
function slotsUpTo(count) {
  const slots = new Array(count);
  for (let i = 0; i < count; i++) slots[i] = i;
  return slots;
}

// Slots sorted by ranks (then by tie ranks, when given), ties in slot order: ranks are whole
// numbers below the count of tracks, so two stable counting sorts do it (by tie rank, then by
// rank), without a comparison.
function sortByRanks(ranks, tieRanks, up) {
  return countingSort(ranks, up, tieRanks ? countingSort(tieRanks, up, null) : null);
}

// The slots of from (every slot, in order, when null) sorted by ranks, stably.
function countingSort(ranks, up, from) {
  const count = ranks.length;
  const top = count - 1;
  const starts = new Int32Array(count + 1);
  for (let i = 0; i < count; i++) starts[(up ? ranks[i] : top - ranks[i]) + 1]++;
  for (let rank = 1; rank <= count; rank++) starts[rank] += starts[rank - 1];
  const slots = new Uint32Array(count);
  for (let i = 0; i < count; i++) {
    const slot = from ? from[i] : i;
    slots[starts[up ? ranks[slot] : top - ranks[slot]]++] = slot;
  }
  return slots;
}

// keys (numbers or texts) as a comparison of slots.
function slotCompare(keys) {
  if (keys instanceof Float64Array) return (a, b) => keys[a] - keys[b];
  return (a, b) => byText(keys[a], keys[b]);
}

// Slots sorted by keys, then by tie keys (numbers, texts or null), ties in slot order.
function sortByKeys(keys, tieKeys, up) {
  const way = up ? 1 : -1;
  const first = slotCompare(keys);
  const tie = tieKeys ? slotCompare(tieKeys) : () => 0;
  return slotsUpTo(keys.length).sort((a, b) => way * (first(a, b) || tie(a, b)) || a - b);
}

// The slots of every track in a column's order.
function sortedSlots(column, up) {
  const [key, tieKey] = SORT_KEYS[column];
  const tieRanks = tieKey ? ranksOf(tieKey) : null;
  const tieKnown = !tieKey || tieRanks;
  if (!TEXT_KEYS[key]) {
    const values = numbersOf(key);
    if (tieKnown) return sortByRanks(numberRanks(values), tieRanks, up);
    return sortByKeys(values, textsOf(tieKey), up);
  }
  const ranks = ranksOf(key);
  if (ranks && tieKnown) return sortByRanks(ranks, tieRanks, up);
  const texts = textsOf(key);
  const slots = sortByKeys(texts, tieKey ? (tieRanks ?? textsOf(tieKey)) : null, up);
  if (!ranks) textRanks.set(key, { version: keysVersion, ranks: null, slots, texts, up });
  return slots;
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
  version++;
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
      changedNow();
    });
  return libraryLoading;
}
