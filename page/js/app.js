// The Pulsewright page: library (scan, table, tempo measurement, corrections), find by tempo,
// playlist builder and saved playlists (save, search, load, remove, copy), and sharing.

import {
  parseFields, fields, fieldText, decimal, leadingNumber, formatLength, formatBpm, formatDuration,
  dirname, basename,
} from './fields.js';
import { on, command, findMatching, cancelMatching, searchPlaylists } from './host.js';
import { VirtualTable } from './virtual_table.js';
import { LibraryMeasureRun, MeasureRun, measuring } from './measure.js';
// Before the views' modules: its start-up notice must be the page's first command, ahead of any
// that waits on a library another program holds locked.
import { copyOutcome, submitOutcome, scanShortfall } from './outcomes.js';
import { initWorkout } from './workout.js';
import * as playlistFiles from './playlist_files.js';
import './tempo_checks.js';
import { listLibrary } from './track_list.js';
import { fold, parseFilter, matchesFilter } from './text_match.js';
import { mergeSorted } from './sorted.js';
import { remember, undo, canUndo } from './undo.js';
import * as prefs from './prefs.js';

const $ = (selector, root = document) => root.querySelector(selector);
const $$ = (selector, root = document) => [...root.querySelectorAll(selector)];
// "1 track", "2 tracks", "1,000 tracks".
const countOf = (n, noun) => `${n.toLocaleString()} ${noun}${n === 1 ? '' : 's'}`;

function h(tag, attributes, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attributes || {})) {
    if (key === 'class') node.className = value;
    else if (key === 'text') node.textContent = value;
    else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
    else if (value !== false && value != null) node.setAttribute(key, value === true ? '' : value);
  }
  for (const child of children) {
    if (child != null) node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

// Paths are shown right-aligned in their cell (so the file name stays visible when cut short);
// marks at both ends keep their slashes in reading order.
function ltr(text) {
  return '\u200e' + text + '\u200e';
}

// ------------------------------------------------------------------------------------------------
// Messages to the user

const MAX_TOASTS = 4;

// action: { label, run() } for a button on the notice (an "Undo"); such a notice stays longer.
function toast(text, kind = 'info', action = null) {
  const box = kind === 'error' ? $('#toasts-alert') : $('#toasts');
  // The same news twice in a row is told once; only the latest few stay on screen.
  const last = box.lastElementChild;
  if (!action && last && last.firstChild?.textContent === text && !last.classList.contains('is-leaving')) return;
  const item = h('div', { class: 'toast is-' + kind }, h('span', { class: 'toast-text' }, text));
  if (action) {
    item.append(h('button', { type: 'button', class: 'button small toast-action', onclick: () => {
      item.remove();
      action.run();
    } }, action.label));
  }
  box.append(item);
  while (box.children.length > MAX_TOASTS) box.firstElementChild.remove();
  const stay = action ? 12000 : kind === 'error' ? 9000 : 4000;
  setTimeout(() => item.classList.add('is-leaving'), stay);
  setTimeout(() => item.remove(), stay + 600);
}

// A notice for a change that can be taken back: its "Undo" undoes exactly that change.
function undoableToast(text, entry) {
  toast(text, 'success', { label: 'Undo', run: () => runUndo(entry) });
}

async function runUndo(entry) {
  try {
    const done = await undo(entry);
    if (done) toast(`Undone: ${done.label}.`, 'info');
    else if (!entry) toast('There is nothing to undo.', 'info');
  } catch (error) {
    showError('That could not be undone', error);
  }
}

document.addEventListener('keydown', (event) => {
  if (!(event.ctrlKey || event.metaKey) || event.shiftKey || event.altKey || event.key.toLowerCase() !== 'z') return;
  // Text fields keep their own undo; an open dialog is answered first.
  if (event.target.closest('input[type=text], input[type=search], input[type=number], textarea, dialog')) return;
  event.preventDefault();
  if (canUndo()) runUndo(null);
});

function showError(what, error) {
  toast(`${what}: ${error && error.message ? error.message : error}`, 'error');
}

// ------------------------------------------------------------------------------------------------
// Views

function showView(name) {
  for (const tab of $$('.tab')) {
    const active = tab.dataset.view === name;
    tab.classList.toggle('is-active', active);
    tab.setAttribute('aria-selected', active ? 'true' : 'false');
    tab.tabIndex = active ? 0 : -1;
  }
  for (const view of $$('.view')) view.classList.toggle('is-active', view.id === 'view-' + name);
  if (name === 'library') table.refresh();
}

for (const tab of $$('.tab')) tab.addEventListener('click', () => showView(tab.dataset.view));
// The tab list is one tab stop; the arrow keys, Home and End move between the tabs.
$('.tabs').addEventListener('keydown', (event) => {
  const tabs = $$('.tab');
  const at = tabs.indexOf(document.activeElement);
  if (at < 0) return;
  const to = { ArrowRight: at + 1, ArrowLeft: at - 1, Home: 0, End: tabs.length - 1 }[event.key];
  if (to === undefined) return;
  event.preventDefault();
  const tab = tabs[(to + tabs.length) % tabs.length];
  showView(tab.dataset.view);
  tab.focus();
});
for (const link of $$('[data-go]')) {
  link.addEventListener('click', (event) => { event.preventDefault(); showView(link.dataset.go); });
}

// ------------------------------------------------------------------------------------------------
// The track model: every track the page knows, from scans and from the library.

const tracks = [];            // in arrival order
const byPath = new Map();     // path -> track
const byId = new Map();       // library id -> track
const selected = new Set();   // paths
const libraryPrefs = prefs.load('library', {
  sortKey: 'artist', sortUp: true, filterText: '', showKind: 'all', halfTime: false, scanFolder: '', scanSub: true,
});
let sortKey = libraryPrefs.sortKey in { artist: 1, title: 1, bpm: 1, length: 1, path: 1 } ? libraryPrefs.sortKey : 'artist';
let sortUp = libraryPrefs.sortUp !== false;
let filterText = String(libraryPrefs.filterText || '');
let showKind = ['all', 'none', 'some'].includes(libraryPrefs.showKind) ? libraryPrefs.showKind : 'all';
let filterHalfTime = Boolean(libraryPrefs.halfTime);
let shown = [];               // the filtered, sorted tracks in the table
let anchor = -1;              // index in shown of the last plain click, for shift-click
// Every track in table order. Tracks that arrive are merged into their place; a track the user
// edits keeps its place until the user sorts again, so a second click lands on the same row.
let ordered = [];
let arrived = [];             // tracks not yet in ordered
let resortNeeded = true;      // data that arrived changed the order of placed tracks

function saveLibraryPrefs() {
  prefs.save('library', { sortKey, sortUp, filterText, showKind, halfTime: filterHalfTime, scanFolder, scanSub: $('#scan-sub').checked });
}

function trackFor(path) {
  let track = byPath.get(path);
  if (!track) {
    track = {
      path, folder: dirname(path), file: basename(path), artist: '', title: '', year: '', genre: '',
      bpm: null, length: null, id: '', pathInLibrary: false, state: '', percent: 0, note: '',
      detection: 0, missing: false,
      // Sort and search keys (keysOf), declared here so every track has one shape.
      keysFor: null, artistKey: '', titleKey: '', searchKey: null, pathKey: undefined,
    };
    byPath.set(path, track);
    tracks.push(track);
    arrived.push(track);
  }
  return track;
}

function mergeLibraryRow(row) {
  const known = byPath.get(row.path);
  if (!known) return addLibraryRow(row);
  const track = known;
  const before = known ? `${track.artist}\u0000${track.title}\u0000${track.bpm}\u0000${track.length}` : '';
  track.id = row.id;
  byId.set(row.id, track);
  track.pathInLibrary = true;
  if (row.artist || !track.artist) track.artist = row.artist;
  if (row.title || !track.title) track.title = row.title;
  if (Number.isFinite(row.bpm)) track.bpm = row.bpm;
  if (row.length) track.length = row.length;
  if (row.detection) track.detection = row.detection;
  if (known && before !== `${track.artist}\u0000${track.title}\u0000${track.bpm}\u0000${track.length}`) resortNeeded = true;
  return track;
}

// A library row for a path the page does not know yet: the common case of the first listing.
function addLibraryRow(row) {
  const track = trackFor(row.path);
  track.id = row.id;
  track.pathInLibrary = true;
  track.artist = row.artist;
  track.title = row.title;
  if (Number.isFinite(row.bpm)) track.bpm = row.bpm;
  if (row.length) track.length = row.length;
  track.detection = row.detection || 0;
  byId.set(row.id, track);
  return track;
}

// Sort and filter keys are made once per change of a track, not once per comparison: a scan
// re-sorts the whole table many times while it fills.
function keysOf(track) {
  if (track.keysFor !== track.artist + '\u0000' + track.title) {
    track.keysFor = track.artist + '\u0000' + track.title;
    track.artistKey = fold(track.artist);
    track.titleKey = fold(track.title || track.file);
    track.searchKey = null; // made when a filter first needs it
  }
  return track;
}
const byText = (a, b) => (a < b ? -1 : a > b ? 1 : 0);
const compareBy = {
  artist: (a, b) => byText(a.artistKey, b.artistKey) || byText(a.titleKey, b.titleKey),
  title: (a, b) => byText(a.titleKey, b.titleKey) || byText(a.artistKey, b.artistKey),
  bpm: (a, b) => (a.bpm ?? -1) - (b.bpm ?? -1) || byText(a.titleKey, b.titleKey),
  length: (a, b) => (a.length ?? -1) - (b.length ?? -1) || byText(a.titleKey, b.titleKey),
  path: (a, b) => byText(pathKeyOf(a), pathKeyOf(b)),
};

function pathKeyOf(track) {
  if (track.pathKey === undefined) track.pathKey = fold(track.path);
  return track.pathKey;
}

function searchKeyOf(track) {
  keysOf(track);
  if (!track.searchKey) track.searchKey = track.artistKey + '\n' + track.titleKey + '\n' + pathKeyOf(track);
  return track.searchKey;
}

// Rebuilds at most a few times a second while rows pour in, so that the page answers the host
// quickly and the scan is not held up by drawing.
let modelScheduled = false;
let lastRebuild = 0;
function modelChanged() {
  filterStale = true;
  if (modelScheduled) return;
  modelScheduled = true;
  const wait = Math.max(0, lastRebuild + 250 - performance.now());
  setTimeout(() => requestAnimationFrame(() => {
    modelScheduled = false;
    rebuildShown();
  }), wait);
}

function currentCompare() {
  const compare = compareBy[sortKey];
  return sortUp ? compare : (a, b) => compare(b, a);
}

// The user asked for an order: every track takes its place again.
function resort() {
  resortNeeded = true;
  rebuildShown();
}

// The last filtering: typing on at the end of a filter of words narrows the rows found before
// instead of reading the whole library again, so each keystroke is answered at once.
let lastFiltered = null; // { text, filter, showKind, halfTime, from, shown, withTempo }
let filterStale = true;  // track data changed since the last filtering

function wordsOnly(filter) {
  return !filter.ranges.length && !filter.numbers.length;
}

function rebuildShown() {
  lastRebuild = performance.now();
  if (resortNeeded) {
    for (const track of tracks) keysOf(track);
    ordered = tracks.slice().sort(currentCompare());
    resortNeeded = false;
  } else if (arrived.length) {
    for (const track of arrived) keysOf(track);
    ordered = mergeSorted(ordered, arrived, currentCompare());
  }
  arrived = [];
  const filter = parseFilter(filterText);
  const last = lastFiltered;
  const narrowing = !filterStale && last && last.from === ordered && last.showKind === showKind &&
    last.halfTime === filterHalfTime && filterText.startsWith(last.text) && wordsOnly(filter) && wordsOnly(last.filter);
  shown = (narrowing ? last.shown : ordered).filter((track) => {
    if (showKind === 'none' && track.bpm) return false;
    if (showKind === 'some' && !track.bpm) return false;
    if (filter.empty) return true;
    return matchesFilter(filter, searchKeyOf(track), track.bpm, filterHalfTime);
  });
  const withTempo = narrowing ? last.withTempo : tracks.reduce((n, t) => n + (t.bpm ? 1 : 0), 0);
  lastFiltered = { text: filterText, filter, showKind, halfTime: filterHalfTime, from: ordered, shown, withTempo };
  filterStale = false;
  table.setItems(shown);
  for (const button of $$('.table-head .sortable')) {
    const on = button.dataset.sort === sortKey;
    button.classList.toggle('is-sorted', on);
    button.classList.toggle('is-down', on && !sortUp);
    button.parentElement.setAttribute('aria-sort', on ? (sortUp ? 'ascending' : 'descending') : 'none');
  }
  $('#track-count').textContent = tracks.length
    ? `${shown.length.toLocaleString()} of ${tracks.length.toLocaleString()} tracks · ${withTempo.toLocaleString()} with tempo`
    : '';
  $('#track-empty').hidden = tracks.length > 0;
  $('#select-all').checked = selected.size > 0 && shown.length > 0 && shown.every((t) => selected.has(t.path));
  updateMeasureButtons();
}

// ------------------------------------------------------------------------------------------------
// The track table

const ROW_HEIGHT = 44;

// A row is one tab stop (the row itself); its checkbox and buttons are reached with the arrow
// keys, so the keyboard does not have to pass four buttons per track.
function makeRow() {
  const cell = (className, ...children) => h('div', { class: 'cell ' + className, role: 'gridcell' }, ...children);
  const act = (name, title, text) => h('button', { type: 'button', class: 'icon-button', 'data-act': name, title, 'aria-label': title, tabindex: '-1' }, text);
  const row = h('div', { class: 'row', role: 'row', tabindex: '-1' },
    cell('check', h('input', { type: 'checkbox', tabindex: '-1', 'aria-label': 'Select' })),
    cell('artist'),
    cell('title'),
    cell('num bpm', h('span', { class: 'bpm-badge' }),
      h('span', { class: 'bpm-given', title: 'Tempo set by hand' }, 'set by hand'),
      h('div', { class: 'mini-bar' }, h('div', {}))),
    cell('num length'),
    cell('path'),
    cell('actions',
      act('measure', 'Measure the tempo', '♪'),
      act('half', 'Halve the tempo', '½'),
      act('double', 'Double the tempo', '×2'),
      act('edit', 'Correct the tempo', '✎')));
  return row;
}

function fillRow(row, track, index) {
  const cells = row.children;
  const name = track.title || track.file;
  row.tabIndex = index === tabStopIndex() ? 0 : -1;
  row.setAttribute('aria-selected', selected.has(track.path) ? 'true' : 'false');
  row.setAttribute('aria-rowindex', String(index + 2));
  row.classList.toggle('is-selected', selected.has(track.path));
  row.classList.toggle('is-busy', track.state === 'measuring' || track.state === 'queued');
  row.classList.toggle('is-missing', track.missing);
  cells[0].firstChild.checked = selected.has(track.path);
  cells[0].firstChild.setAttribute('aria-label', `Select ${name}`);
  cells[1].textContent = track.artist || '—';
  cells[1].classList.toggle('muted', !track.artist);
  cells[2].textContent = name;
  cells[2].title = name;
  if (track.missing) cells[2].append(h('span', { class: 'missing-tag' }, 'missing'));
  const badge = cells[3].firstChild;
  const bar = cells[3].lastChild;
  cells[3].querySelector('.bpm-given').hidden = !(track.detection === 2 && track.bpm && !track.state);
  bar.hidden = track.state !== 'measuring';
  bar.firstChild.style.width = track.percent + '%';
  if (track.state === 'measuring') {
    badge.textContent = Math.floor(track.percent) + '%';
    badge.className = 'bpm-badge is-working';
  } else if (track.state === 'queued') {
    badge.textContent = 'queued';
    badge.className = 'bpm-badge is-queued';
  } else if (track.state === 'error') {
    badge.textContent = 'failed';
    badge.className = 'bpm-badge is-error';
  } else if (track.bpm) {
    badge.textContent = formatBpm(track.bpm);
    badge.className = 'bpm-badge ' + tempoClass(track.bpm);
  } else if (track.bpm === 0) {
    badge.textContent = 'no beat';
    badge.className = 'bpm-badge is-none';
  } else {
    badge.textContent = '—';
    badge.className = 'bpm-badge is-empty';
  }
  badge.title = track.note || '';
  cells[4].textContent = formatLength(track.length);
  cells[5].textContent = ltr(track.path);
  cells[5].title = track.path;
  const busy = measuring();
  for (const button of cells[6].children) button.setAttribute('aria-label', `${button.title}: ${name}`);
  cells[6].children[0].title = track.bpm > 0 ? 'Measure again' : 'Measure the tempo';
  cells[6].children[0].setAttribute('aria-label', `${cells[6].children[0].title}: ${name}`);
  cells[6].children[0].disabled = busy || scanning;
  cells[6].children[1].disabled = !track.bpm;
  cells[6].children[2].disabled = !track.bpm;
  playlistFiles.decorateTempoCell(cells[3], track);
}

function tempoClass(bpm) {
  if (bpm < 100) return 'is-slow';
  if (bpm < 140) return 'is-mid';
  if (bpm < 165) return 'is-brisk';
  return 'is-fast';
}

const table = new VirtualTable($('#track-body'), { rowHeight: ROW_HEIGHT, makeRow, fillRow, afterRender: keepRowFocus });

// The row that takes the table's one tab stop: the focused one, else the first.
function tabStopIndex() {
  return focusIndex >= 0 && focusIndex < shown.length ? focusIndex : 0;
}

// After a redraw the row elements may stand for other tracks: focus follows the track.
let rowFocusWanted = false;
function keepRowFocus() {
  const body = $('#track-body');
  const active = document.activeElement;
  const inRows = active && body.contains(active) && active.classList.contains('row');
  if (!rowFocusWanted && !inRows) return;
  const row = $$('.row:not([hidden])', body).find((r) => Number(r.dataset.index) === tabStopIndex());
  if (row && (rowFocusWanted || Number(active.dataset.index) !== tabStopIndex())) row.focus({ preventScroll: true });
  rowFocusWanted = false;
}

$('#track-body').addEventListener('click', (event) => {
  const row = event.target.closest('.row');
  if (!row) return;
  const index = Number(row.dataset.index);
  const track = shown[index];
  if (!track) return;
  const action = event.target.closest('[data-act]');
  if (action) {
    rowAction(action.dataset.act, track);
    return;
  }
  if (event.target.matches('input[type=checkbox]')) {
    toggleSelected(track, event.target.checked);
    anchor = index;
  } else if (event.shiftKey && anchor >= 0) {
    const [from, to] = anchor < index ? [anchor, index] : [index, anchor];
    if (!event.ctrlKey && !event.metaKey) selected.clear();
    for (let i = from; i <= to; i++) selected.add(shown[i].path);
  } else if (event.ctrlKey || event.metaKey) {
    toggleSelected(track, !selected.has(track.path));
    anchor = index;
  } else {
    selected.clear();
    selected.add(track.path);
    anchor = index;
  }
  focusIndex = index;
  selectionChanged();
});

$('#track-body').addEventListener('dblclick', (event) => {
  const row = event.target.closest('.row');
  if (!row || event.target.closest('[data-act]')) return;
  const track = shown[Number(row.dataset.index)];
  if (track && event.target.closest('.bpm')) openTempoDialog(track);
});

let focusIndex = -1;
$('#track-body').addEventListener('keydown', (event) => {
  if (!shown.length) return;
  const onRow = event.target.classList.contains('row');
  const pageRows = Math.max(1, Math.floor($('#track-body').clientHeight / ROW_HEIGHT) - 1);
  const moves = { ArrowDown: 1, ArrowUp: -1, PageDown: pageRows, PageUp: -pageRows };
  if (event.key in moves || event.key === 'Home' || event.key === 'End') {
    event.preventDefault();
    const from = focusIndex < 0 ? (event.key in moves && moves[event.key] > 0 ? -1 : 0) : focusIndex;
    const to = event.key === 'Home' ? 0 : event.key === 'End' ? shown.length - 1 : from + moves[event.key];
    focusIndex = Math.max(0, Math.min(shown.length - 1, to));
    if (!event.shiftKey) selected.clear();
    selected.add(shown[focusIndex].path);
    // Focus moves at once when the row is drawn already, else after the redraw that shows it.
    const drawn = $$('#track-body .row:not([hidden])').find((r) => Number(r.dataset.index) === focusIndex);
    if (drawn) drawn.focus({ preventScroll: true });
    rowFocusWanted = !drawn;
    table.reveal(focusIndex);
    selectionChanged();
  } else if (event.key === 'ArrowRight' || event.key === 'ArrowLeft') {
    // Along the row: the checkbox, then each enabled button, and back to the row.
    const row = event.target.closest('.row');
    if (!row) return;
    event.preventDefault();
    const stops = [row, ...$$('input, button:not(:disabled):not([hidden])', row)];
    const at = stops.indexOf(event.target);
    stops[(at + (event.key === 'ArrowRight' ? 1 : -1) + stops.length) % stops.length].focus();
  } else if (event.key === 'a' && (event.ctrlKey || event.metaKey)) {
    event.preventDefault();
    for (const track of shown) selected.add(track.path);
    selectionChanged();
  } else if (event.key === ' ' && onRow) {
    event.preventDefault();
    const track = shown[tabStopIndex()];
    toggleSelected(track, !selected.has(track.path));
    selectionChanged();
  } else if (event.key === 'Enter' && onRow) {
    event.preventDefault();
    openTempoDialog(shown[tabStopIndex()]);
  } else if (event.key === 'Escape' && !onRow) {
    event.target.closest('.row')?.focus();
  }
});
$('#track-body').addEventListener('focusin', (event) => {
  const row = event.target.closest('.row');
  if (row && row.dataset.index) focusIndex = Number(row.dataset.index);
});

function toggleSelected(track, on) {
  if (on) selected.add(track.path);
  else selected.delete(track.path);
}

function selectionChanged() {
  table.refresh();
  $('#select-all').checked = shown.length > 0 && shown.every((t) => selected.has(t.path));
  updateMeasureButtons();
}

$('#select-all').addEventListener('change', (event) => {
  for (const track of shown) toggleSelected(track, event.target.checked);
  selectionChanged();
});

for (const button of $$('.table-head .sortable')) {
  button.addEventListener('click', () => {
    if (sortKey === button.dataset.sort) sortUp = !sortUp;
    else {
      sortKey = button.dataset.sort;
      sortUp = sortKey !== 'bpm' && sortKey !== 'length' ? true : false;
    }
    saveLibraryPrefs();
    resort();
  });
}

$('#track-filter').value = filterText;
$('#track-filter').addEventListener('input', (event) => {
  filterText = event.target.value.trim();
  saveLibraryPrefs();
  rebuildShown();
});
$('#filter-half').checked = filterHalfTime;
$('#filter-half').addEventListener('change', (event) => {
  filterHalfTime = event.target.checked;
  saveLibraryPrefs();
  rebuildShown();
});
function showKindChanged(button) {
  showKind = button.dataset.show;
  for (const other of $$('.segmented [data-show]')) {
    other.classList.toggle('is-active', other === button);
    other.setAttribute('aria-checked', other === button ? 'true' : 'false');
    other.tabIndex = other === button ? 0 : -1;
  }
}
for (const button of $$('.segmented [data-show]')) {
  button.addEventListener('click', () => {
    showKindChanged(button);
    saveLibraryPrefs();
    rebuildShown();
  });
}
showKindChanged($(`.segmented [data-show=${showKind}]`));
// A radio group is one tab stop; the arrow keys choose.
$('.segmented').addEventListener('keydown', (event) => {
  const buttons = $$('.segmented [data-show]');
  const at = buttons.indexOf(document.activeElement);
  const by = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 }[event.key];
  if (at < 0 || !by) return;
  event.preventDefault();
  const next = buttons[(at + by + buttons.length) % buttons.length];
  next.click();
  next.focus();
});

// The stored tempo stays until the user takes the one just measured.
function offerNewTempo(track, bpm) {
  const name = track.title || track.file;
  if (!(bpm > 0)) {
    toast(`${name}: no steady beat was found this time; the stored ${formatBpm(track.bpm)} BPM stays.`, 'info');
  } else if (formatBpm(bpm) === formatBpm(track.bpm)) {
    toast(`${name}: measured again at ${formatBpm(bpm)} BPM, as stored.`, 'success');
  } else {
    toast(`${name}: measured again at ${formatBpm(bpm)} BPM; the library keeps ${formatBpm(track.bpm)} BPM.`, 'info',
      { label: `Use ${formatBpm(bpm)} BPM`, run: () => setTempo(track, bpm) });
  }
}

function rowAction(action, track) {
  if (action === 'measure') startMeasuring([track], { fresh: track.bpm > 0 });
  else if (action === 'half') setTempo(track, track.bpm / 2);
  else if (action === 'double') setTempo(track, track.bpm * 2);
  else if (action === 'edit') openTempoDialog(track);
  else if (action === 'tag') playlistFiles.takeTagTempo(track);
}

// ------------------------------------------------------------------------------------------------
// Choosing a folder and scanning it

let scanFolder = String(libraryPrefs.scanFolder || '');
let scanning = false;
let scanFound = 0;
let scanSeen = new Set();     // paths the scan under way reported
let scanSub = true;           // the sub-folder switch of the scan under way

// The host's chooser is titled for its purpose, lists only folders when a folder is wanted, and
// starts where the user last chose one of its kind.
function choosePath(purpose) {
  window.Pulsewright.setChooserPurpose?.(purpose);
  // The program's own window chooses with the desktop's dialogs, which pick one kind at a time.
  return command(purpose.foldersOnly ? 'selPath' : 'selPath |kfile');
}

function showScanFolder() {
  $('#scan-path').textContent = scanFolder ? ltr(scanFolder) : 'No folder chosen';
  $('#scan-path').title = scanFolder;
}

async function chooseScanFolder() {
  try {
    const path = await choosePath({ title: 'Choose a music folder', foldersOnly: true, start: scanFolder });
    if (!path) return;
    scanFolder = path;
    showScanFolder();
    saveLibraryPrefs();
    $('#scan-start').disabled = scanning;
    showView('library');
  } catch (error) {
    showError('The folder chooser could not open', error);
  }
}
$('#scan-sub').checked = libraryPrefs.scanSub !== false;
$('#scan-sub').addEventListener('change', saveLibraryPrefs);
showScanFolder();

$('#choose-folder').addEventListener('click', chooseScanFolder);
$('#empty-choose').addEventListener('click', async () => {
  await chooseScanFolder();
  if (scanFolder && !scanning) startScan();
});

function setScanning(on) {
  scanning = on;
  $('#scan-start').hidden = on;
  $('#scan-start').disabled = !scanFolder;
  $('#scan-cancel').hidden = !on;
  $('#choose-folder').disabled = on;
  document.body.classList.toggle('is-scanning', on);
  updateMeasureButtons();
  table.refresh();
}

async function startScan() {
  if (!scanFolder || scanning || measuring()) return;
  scanFound = 0;
  scanSeen = new Set();
  scanSub = $('#scan-sub').checked;
  setScanning(true);
  $('#scan-status').textContent = 'Scanning…';
  try {
    await command('scanFiles ' + fields(['p', scanFolder], ['s', $('#scan-sub').checked ? '1' : '0']));
  } catch (error) {
    setScanning(false);
    $('#scan-status').textContent = '';
    showError('The scan could not start', error);
  }
}

$('#scan-start').addEventListener('click', startScan);
$('#scan-cancel').addEventListener('click', () => {
  $('#scan-status').textContent = 'Cancelling…';
  command('cancelScan').catch((error) => showError('The scan could not be cancelled', error));
});

on('onFileScanData', (text) => {
  const record = parseFields(text);
  const folder = record.D ?? '';
  const name = record.F ?? '';
  const path = folder.endsWith('/') ? folder + name : folder + '/' + name;
  const track = trackFor(path);
  scanSeen.add(path);
  if (track.missing) {
    track.missing = false;
    track.note = '';
  }
  if ((record.a != null && record.a !== track.artist) || (record.t != null && record.t !== track.title)) {
    if (!arrived.includes(track)) resortNeeded = true;
  }
  track.artist = record.a ?? track.artist;
  track.title = record.t ?? track.title;
  track.year = record.y ?? track.year;
  track.genre = record.g ?? track.genre;
  track.tagBpm = playlistFiles.tagTempoOf(record);
  if (record.B) {
    track.bpm = leadingNumber(record.B);
    track.pathInLibrary = true;
  }
  scanFound++;
  $('#scan-status').textContent = `Scanning… ${scanFound.toLocaleString()} files`;
  modelChanged();
});

function scanEnded(text) {
  setScanning(false);
  $('#scan-status').textContent = text;
  rebuildShown();
}

on('onFileScanDone', (text) => {
  const found = scanFound ? `Found ${countOf(scanFound, 'audio file')}.` : 'No MP3 or WMA files were found there.';
  scanEnded([found, scanShortfall(text)].filter(Boolean).join(' '));
  markMissing(scanFolder, scanSub);
});

// After a whole scan, the library's tracks in the scanned folder that the scan did not find are
// marked missing, and the user is offered their removal from the library.
function markMissing(folder, withSubfolders) {
  const base = folder.endsWith('/') ? folder : folder + '/';
  const inScope = (path) => (withSubfolders ? path.startsWith(base) : dirname(path) + '/' === base);
  const missing = tracks.filter((t) => t.pathInLibrary && t.id && inScope(t.path) && !scanSeen.has(t.path));
  for (const track of missing) {
    track.missing = true;
    track.note = 'The file was not found by the last scan.';
  }
  table.refresh();
  if (!missing.length) return;
  const text = missing.length === 1
    ? `“${missing[0].title || missing[0].file}” is in the library, but its file was not found.`
    : `${countOf(missing.length, 'track')} in the library were not found in this folder.`;
  toast(text, 'info', { label: 'Remove from the library…', run: () => removeMissing(missing) });
}

async function removeMissing(list) {
  const gone = list.filter((t) => t.missing && t.id);
  if (!gone.length) return;
  const sure = await confirmDialog(`Remove ${countOf(gone.length, 'missing track')} from the library? Their files are not touched; playlists that hold them show them as not in the library.`, 'Remove');
  if (!sure) return;
  try {
    await command('removeTracks ' + fields(['l', gone.map((t) => t.id).join(',')]));
  } catch (error) {
    showError('The missing tracks could not be removed', error);
    return;
  }
  const removed = new Set(gone);
  for (const track of gone) {
    byPath.delete(track.path);
    byId.delete(track.id);
    selected.delete(track.path);
  }
  tracks.splice(0, tracks.length, ...tracks.filter((t) => !removed.has(t)));
  ordered = ordered.filter((t) => !removed.has(t));
  toast(`Removed ${countOf(gone.length, 'missing track')} from the library.`, 'success');
  rebuildShown();
}
on('onFileScanCancelled', (text) => scanEnded([`Scan cancelled after ${countOf(scanFound, 'file')}.`, scanShortfall(text)].filter(Boolean).join(' ')));

// ------------------------------------------------------------------------------------------------
// Measuring tempos

let run = null;

function updateMeasureButtons() {
  const busy = measuring() || scanning;
  const selectedWithout = [...selected].length;
  $('#measure-selected').disabled = busy || selectedWithout === 0;
  $('#measure-selected').textContent = selectedWithout > 1 ? `Measure ${selectedWithout.toLocaleString()} selected` : 'Measure selected';
  $('#measure-missing').disabled = busy || !tracks.some((t) => !t.bpm);
  $('#scan-start').disabled = busy || !scanFolder;
}

// One track or a few chosen ones are measured one request after another, with a bar for the
// track under way; every track without a tempo goes to the host's library-wide measurement,
// which uses every core and reports tracks as they finish.
// fresh: "Measure again" of a track with a tempo; the new value replaces the stored one only when
// the user accepts it on the notice.
function startMeasuring(list, { parallel = false, fresh = false } = {}) {
  if (measuring() || scanning || !list.length) return;
  for (const track of list) {
    track.state = 'queued';
    track.percent = 0;
    track.note = '';
  }
  $('#measure-panel').hidden = false;
  $('#measure-cancel').disabled = false;
  $('#measure-title').textContent = list.length === 1 ? 'Measuring one track' : `Measuring ${list.length.toLocaleString()} tracks`;
  for (const element of $$('.measure-track-row')) element.hidden = parallel;
  $('#measure-track').textContent = parallel ? 'On every core of this computer' : '';
  const Run = parallel ? LibraryMeasureRun : MeasureRun;
  run = new Run({
    onTrackStart(track) {
      track.state = 'measuring';
      $('#measure-track').textContent = track.title ? `${track.artist || 'Unknown artist'} — ${track.title}` : track.file;
      setBar('#measure-track-bar', '#measure-track-pct', 0);
      table.refresh();
    },
    onTrackProgress(track, percent) {
      track.percent = percent;
      setBar('#measure-track-bar', '#measure-track-pct', percent);
      table.refresh();
    },
    onTrackDone(track, result) {
      track.percent = 0;
      if (fresh && 'bpm' in result && track.bpm > 0) {
        track.state = '';
        offerNewTempo(track, result.bpm);
      } else if ('bpm' in result) {
        track.state = '';
        track.bpm = result.bpm;
        if (result.measured) track.pathInLibrary = true;
        track.note = result.bpm ? '' : 'No steady beat was found.';
      } else if (result.cancelled) {
        track.state = '';
        track.note = 'Measurement cancelled.';
      } else {
        track.state = 'error';
        track.note = `Could not measure: ${result.error}.`;
        toast(`${track.file}: ${result.error}.`, 'error');
      }
      setBar('#measure-track-bar', '#measure-track-pct', 100);
      if (parallel) $('#measure-track').textContent = `Last: ${track.title ? `${track.artist || 'Unknown artist'} — ${track.title}` : track.file}`;
      modelChanged();
    },
    onBatchProgress({ done, current, total, percent, msLeft }) {
      const left = Number.isFinite(msLeft) && done < total ? ` · about ${formatDuration(msLeft)} left` : '';
      $('#measure-batch-text').textContent = parallel
        ? `${done.toLocaleString()} of ${total.toLocaleString()} done${left}`
        : `Track ${current.toLocaleString()} of ${total.toLocaleString()}${left}`;
      setBar('#measure-batch-bar', '#measure-batch-pct', percent);
    },
    onFinish({ done, total, cancelled, error }) {
      if (error) toast(`Measuring could not start: ${error}.`, 'error');
      for (const track of list) if (track.state === 'queued') track.state = '';
      const failed = list.filter((t) => t.state === 'error');
      $('#measure-title').textContent = cancelled
        ? `Cancelled after ${done.toLocaleString()} of ${total.toLocaleString()} tracks`
        : `Measured ${done.toLocaleString()} of ${total.toLocaleString()} tracks` + (failed.length ? ` · ${failed.length} failed: ${failureText(failed)}` : '');
      $('#measure-cancel').disabled = true;
      run = null;
      rebuildShown();
      setTimeout(() => { if (!measuring()) $('#measure-panel').hidden = true; }, 6000);
      refreshLibrary();
    },
  });
  if (fresh && run instanceof MeasureRun) run.fresh = true;
  run.start(list);
  updateMeasureButtons();
  modelChanged();
}

// Which files failed and why: the first three by name, then how many more.
function failureText(failed) {
  const named = failed.slice(0, 3).map((t) => `${t.file} (${t.note.replace(/^Could not measure: |\.$/g, '')})`);
  return named.join('; ') + (failed.length > 3 ? `; and ${(failed.length - 3).toLocaleString()} more` : '');
}

function setBar(barSelector, textSelector, percent) {
  const value = Math.max(0, Math.min(100, percent));
  $(barSelector).style.width = value + '%';
  $(textSelector).textContent = Math.floor(value) + '%';
}

$('#measure-selected').addEventListener('click', () => {
  startMeasuring(shown.filter((t) => selected.has(t.path)).concat(
    tracks.filter((t) => selected.has(t.path) && !shown.includes(t))));
});
$('#measure-missing').addEventListener('click', () => startMeasuring(tracks.filter((t) => !t.bpm), { parallel: true }));
$('#measure-cancel').addEventListener('click', () => {
  if (run) run.cancel();
  $('#measure-title').textContent = 'Cancelling… the track being measured finishes first.';
  $('#measure-cancel').disabled = true;
});

// ------------------------------------------------------------------------------------------------
// Correcting a tempo, adding a file

// Sets a tempo by hand (Detection 2). The row stays where it is until the user sorts again, and
// the change can be undone.
async function setTempo(track, bpm, { undoable = true } = {}) {
  if (!Number.isFinite(bpm) || bpm <= 0) return;
  const before = { bpm: track.bpm, detection: track.detection, inLibrary: track.pathInLibrary, note: track.note };
  try {
    if (track.pathInLibrary) {
      await command('updateTrackBPM ' + fields(['p', track.path], ['b', decimal(bpm)]));
    } else {
      // Not in the library under this path yet: a correction would change no row.
      await command('addTrack ' + fields(['p', track.path], ['b', decimal(bpm)], ['d', Math.round(track.length || 0)]));
      track.pathInLibrary = true;
    }
    track.bpm = bpm;
    track.detection = 2;
    track.state = '';
    track.note = 'Tempo set by hand.';
    const name = track.title || track.file;
    const text = `${name}: tempo set to ${formatBpm(bpm)} BPM.`;
    if (undoable) undoableToast(text, remember(`the tempo of “${name}”`, () => restoreTempo(track, before)));
    else toast(text, 'success');
    modelChanged();
  } catch (error) {
    showError('The tempo could not be changed', error);
  }
}

// Puts back a tempo as it was before a correction. A track that was not in the library before
// is taken out of it again.
async function restoreTempo(track, before) {
  if (before.inLibrary) {
    await command('updateTrackBPM ' + fields(['p', track.path], ['b', decimal(before.bpm || 0)]));
  } else {
    if (!track.id) await refreshLibrary();
    if (track.id) await command('removeTracks ' + fields(['l', track.id]));
    byId.delete(track.id);
    track.id = '';
    track.pathInLibrary = false;
  }
  track.bpm = before.bpm;
  // The library now holds the old value as one given by hand.
  track.detection = before.inLibrary ? 2 : before.detection;
  track.note = before.note;
  modelChanged();
}

let tempoDialogTrack = null;
function openTempoDialog(track) {
  tempoDialogTrack = track;
  $('#tempo-dialog-track').textContent = track.title ? `${track.artist || 'Unknown artist'} — ${track.title}` : track.file;
  $('#tempo-dialog-input').value = track.bpm ? formatBpm(track.bpm) : '';
  $('#tempo-dialog').returnValue = '';
  $('#tempo-dialog').showModal();
  $('#tempo-dialog-input').select();
}
$('#tempo-dialog-half').addEventListener('click', () => {
  const input = $('#tempo-dialog-input');
  if (Number(input.value) > 0) input.value = formatBpm(Number(input.value) / 2);
});
$('#tempo-dialog-double').addEventListener('click', () => {
  const input = $('#tempo-dialog-input');
  if (Number(input.value) > 0) input.value = formatBpm(Number(input.value) * 2);
});
$('#tempo-dialog').addEventListener('close', () => {
  if ($('#tempo-dialog').returnValue === 'save' && tempoDialogTrack) {
    setTempo(tempoDialogTrack, Number($('#tempo-dialog-input').value));
  }
  tempoDialogTrack = null;
});

// Enter in a dialog's field confirms with the dialog's main button; Escape cancels.
for (const form of $$('#tempo-dialog-form, #add-dialog-form')) {
  form.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' || !event.target.matches('input')) return;
    event.preventDefault();
    form.requestSubmit(form.querySelector('.pw-primary'));
  });
}

// "Add a file" measures the chosen file (a tempo request stores it with its play length) and
// asks for the tempo only when that cannot be done; the user may type one at any time.
let addPath = '';
let addMeasure = null; // { run, percent, outcome: Promise<{bpm, measured}|{error}> }
$('#add-file').addEventListener('click', async () => {
  try {
    const path = await choosePath({ title: 'Choose a file to add', foldersOnly: false, start: scanFolder });
    if (!path) return;
    addPath = path;
    $('#add-dialog-path').textContent = path;
    $('#add-dialog-bpm').value = '';
    $('#add-dialog-length').value = '';
    $('#add-dialog').returnValue = '';
    $('#add-dialog').showModal();
    startAddMeasure(path);
  } catch (error) {
    showError('The file chooser could not open', error);
  }
});

function startAddMeasure(path) {
  addMeasure = null;
  const status = $('#add-dialog-status');
  if (measuring() || scanning) {
    status.textContent = 'Type the tempo: another job is measuring or scanning now.';
    return;
  }
  status.textContent = 'Measuring the tempo…';
  const job = { percent: 0, typed: false };
  job.outcome = new Promise((resolve) => {
    job.run = new MeasureRun({
      onTrackProgress(track, percent) {
        job.percent = percent;
        if (addMeasure === job) status.textContent = `Measuring the tempo… ${Math.floor(percent)}%`;
      },
      onTrackDone(track, result) { resolve(result); },
    });
  });
  job.outcome.then((result) => {
    if (addMeasure !== job) return;
    if (result.bpm > 0) {
      if (!$('#add-dialog-bpm').value) $('#add-dialog-bpm').value = formatBpm(result.bpm);
      status.textContent = `Measured: ${formatBpm(result.bpm)} BPM. Add it, or type another tempo.`;
    } else if (result.bpm === 0) {
      status.textContent = 'No steady beat was found: type the tempo.';
    } else if (!result.cancelled) {
      status.textContent = `The tempo could not be measured (${result.error}): type it.`;
    }
  });
  addMeasure = job;
  job.run.start([{ path }]);
}

async function withdrawMeasuredFile(path) {
  try {
    await refreshLibrary();
    const track = byPath.get(path);
    if (!track || !track.id) return;
    await command('removeTracks ' + fields(['l', track.id]));
    byId.delete(track.id);
    Object.assign(track, { id: '', pathInLibrary: false, bpm: null, detection: 0, note: '' });
    modelChanged();
  } catch (error) {
    showError('The measured file could not be taken out of the library again', error);
  }
}

// Ends the dialog's measurement: a decode is stopped, a measurement under way runs to its end.
async function settleAddMeasure() {
  const job = addMeasure;
  addMeasure = null;
  if (!job) return null;
  if (job.percent < 50) job.run.cancel();
  return job.outcome;
}

$('#add-dialog').addEventListener('close', async () => {
  const adding = $('#add-dialog').returnValue === 'add' && addPath;
  const measured = await settleAddMeasure();
  if (!adding) {
    // Cancel adds nothing: a measurement that finished meanwhile stored the file, so it goes.
    if (measured && measured.measured) await withdrawMeasuredFile(addPath);
    return;
  }
  const bpm = Number($('#add-dialog-bpm').value);
  const parts = $('#add-dialog-length').value.trim().split(':').filter(Boolean).map(Number);
  const length = parts.reduce((total, part) => total * 60 + part, 0) || 0;
  try {
    if (measured && measured.measured && measured.bpm > 0) {
      // The tempo request stored the file already; keep the user's own tempo when it differs.
      if (formatBpm(bpm) !== formatBpm(measured.bpm)) await command('updateTrackBPM ' + fields(['p', addPath], ['b', decimal(bpm)]));
    } else {
      await command('addTrack ' + fields(['p', addPath], ['b', decimal(bpm)], ['d', Math.round(length)]));
    }
    const keptMeasured = measured && measured.measured && measured.bpm > 0 && formatBpm(bpm) === formatBpm(measured.bpm);
    const track = trackFor(addPath);
    track.bpm = keptMeasured ? measured.bpm : bpm;
    track.detection = keptMeasured ? 1 : 2;
    track.length = length || track.length;
    track.pathInLibrary = true;
    track.note = keptMeasured ? '' : 'Added by hand.';
    toast(`Added ${basename(addPath)} at ${formatBpm(bpm)} BPM.`, 'success');
    modelChanged();
    refreshLibrary();
  } catch (error) {
    showError('The file could not be added', error);
  }
});

// ------------------------------------------------------------------------------------------------
// The library index: every track with a tempo, with its id and length

let libraryLoading = null;
function refreshLibrary() {
  if (libraryLoading) return libraryLoading;
  libraryLoading = listLibrary((rows) => {
    for (const row of rows) mergeLibraryRow(row);
    modelChanged();
  })
    .catch((error) => showError('The library could not be read', error))
    .finally(() => { libraryLoading = null; modelChanged(); });
  return libraryLoading;
}

// ------------------------------------------------------------------------------------------------
// Find by tempo

let finding = false;

$('#tempo-presets').addEventListener('click', (event) => {
  const bpm = event.target.dataset.bpm;
  if (bpm) {
    $('#tempo-target').value = bpm;
    $('#tempo-form').requestSubmit();
  }
});

// "85 +/- 2 BPM": numbers as the user would write them, without a needless ".0".
function plainBpm(value) {
  return String(Math.round(value * 10) / 10);
}

let resultGroups = []; // { group, section, rows } of the last search, for re-sorting

$('#tempo-form').addEventListener('submit', async (event) => {
  event.preventDefault();
  if (finding) return;
  const target = Number($('#tempo-target').value);
  const tolerance = Math.max(2, Number($('#tempo-tolerance').value) || 2);
  const emptyArtist = $('#tempo-empty-artist').checked;
  if (!(target > 0)) return;
  finding = true;
  $('#tempo-find').disabled = true;
  $('#tempo-cancel').hidden = false;
  $('#tempo-status').textContent = 'Searching…';
  const results = $('#tempo-results');
  results.replaceChildren();
  resultGroups = [];
  // The tolerance scales with the tempo, so that half and double time are as strict. At a
  // cadence of 170 steps a minute, an 85 BPM song gives two steps per beat.
  const groups = [
    { label: 'At tempo', note: `${plainBpm(target)} +/- ${plainBpm(tolerance)} BPM: one step per beat`, kind: 'same', target, tolerance },
    { label: 'Half-time', note: `${plainBpm(target / 2)} +/- ${plainBpm(tolerance / 2)} BPM: two steps per beat`, kind: 'half', target: target / 2, tolerance: tolerance / 2 },
  ];
  if ($('#tempo-double').checked) {
    groups.push({ label: 'Double-time', note: `${plainBpm(target * 2)} +/- ${plainBpm(tolerance * 2)} BPM: one step every other beat`, kind: 'double', target: target * 2, tolerance: tolerance * 2 });
  }
  let total = 0;
  try {
    for (const group of groups) {
      const section = renderGroup(group);
      results.append(section);
      const rows = await findMatching({ target: group.target, tolerance: group.tolerance, emptyArtist,
        onRow: (row) => { mergeLibraryRow(row); } });
      resultGroups.push({ group, section, rows });
      fillGroup(section, group, rows);
      total += rows.length;
      if (!finding) break;
    }
    $('#tempo-results-bar').hidden = total === 0;
    $('#tempo-status').textContent = !finding ? 'Search cancelled.'
      : total === 1 ? '1 track fits.' : `${total.toLocaleString()} tracks fit.`;
    modelChanged();
  } catch (error) {
    showError('The search failed', error);
    $('#tempo-status').textContent = '';
  } finally {
    finding = false;
    $('#tempo-find').disabled = false;
    $('#tempo-cancel').hidden = true;
  }
});

$('#tempo-cancel').addEventListener('click', () => {
  finding = false;
  cancelMatching();
});

$('#tempo-sort').addEventListener('change', () => {
  for (const { group, section, rows } of resultGroups) fillGroup(section, group, rows);
});

function renderGroup(group) {
  return h('section', { class: 'group is-' + group.kind, 'aria-label': group.label },
    h('div', { class: 'group-head' },
      h('span', { class: 'group-badge' }, group.label),
      h('span', { class: 'group-note' }, group.note),
      h('span', { class: 'grow' }),
      h('span', { class: 'group-count' }, 'searching…')),
    h('div', { class: 'group-rows' }));
}

const resultOrder = {
  near: (group) => (a, b) => Math.abs(a.bpm - group.target) - Math.abs(b.bpm - group.target),
  bpm: () => (a, b) => a.bpm - b.bpm,
  length: () => (a, b) => (a.length || 0) - (b.length || 0),
  artist: () => (a, b) => fold(a.artist || '\uffff').localeCompare(fold(b.artist || '\uffff')) || fold(a.title).localeCompare(fold(b.title)),
};

function fillGroup(section, group, rows) {
  rows.sort(resultOrder[$('#tempo-sort').value || 'near'](group));
  const seconds = rows.reduce((sum, row) => sum + (row.length || 0), 0);
  $('.group-count', section).textContent = rows.length
    ? `${countOf(rows.length, 'track')} · ${formatLength(seconds) || '0:00'}` : 'none';
  $('.group-head .add-all', section)?.remove();
  const body = $('.group-rows', section);
  body.replaceChildren();
  if (rows.length) {
    $('.group-head', section).append(h('button', { type: 'button', class: 'button small add-all', onclick: () => addToPlaylist(rows) }, 'Add all'));
  }
  const shownRows = rows.slice(0, 500);
  for (const row of shownRows) {
    const name = row.title || basename(row.path);
    body.append(h('div', { class: 'result-row', 'data-id': row.id },
      h('span', { class: 'group-tag is-' + group.kind }, group.label),
      h('span', { class: 'result-artist' }, row.artist || '—'),
      h('span', { class: 'result-title', title: row.path }, name),
      h('span', { class: 'bpm-badge ' + tempoClass(row.bpm) }, formatBpm(row.bpm)),
      h('span', { class: 'result-length' }, formatLength(row.length)),
      h('span', { class: 'in-playlist' }),
      h('button', { type: 'button', class: 'button small', 'aria-label': `Add ${name} to the playlist`, onclick: () => addToPlaylist([row]) }, '+ Add')));
  }
  if (rows.length > shownRows.length) {
    body.append(h('div', { class: 'results-more' }, `and ${(rows.length - shownRows.length).toLocaleString()} more; narrow the tolerance to see them.`));
  }
  markInPlaylist();
}

// Results that are already in the playlist say so.
function markInPlaylist() {
  const counts = new Map();
  for (const item of playlist) counts.set(item.id, (counts.get(item.id) || 0) + 1);
  for (const row of $$('#tempo-results .result-row')) {
    const n = counts.get(row.dataset.id) || 0;
    row.classList.toggle('is-in-playlist', n > 0);
    $('.in-playlist', row).textContent = n === 0 ? '' : n === 1 ? 'In playlist' : `In playlist ×${n}`;
  }
}

// ------------------------------------------------------------------------------------------------
// Playlist builder

let playlist = []; // {id, artist, title, bpm, length, path}

function playlistItem(row) {
  return { id: String(row.id), artist: row.artist, title: row.title || basename(row.path || ''),
    bpm: row.bpm, length: row.length || 0, path: row.path || '' };
}

// The builder as it was last saved or loaded; a builder that differs holds unsaved work.
let builderSaved = '';

function builderFields() {
  return { name: $('#pl-name').value, genre: $('#pl-genre').value, description: $('#pl-description').value };
}
function builderKey(state) {
  return JSON.stringify([state.playlist.map((item) => item.id), state.name, state.genre, state.description]);
}
function builderState() {
  return { playlist: playlist.map((item) => ({ ...item })), ...builderFields() };
}
function builderUnsaved() {
  const state = builderState();
  const empty = !state.playlist.length && !state.name.trim() && !state.genre.trim() && !state.description.trim();
  return !empty && builderKey(state) !== builderSaved;
}
function setBuilder(state, savedKey) {
  playlist = state.playlist.map((item) => ({ ...item }));
  $('#pl-name').value = state.name;
  $('#pl-genre').value = state.genre;
  $('#pl-description').value = state.description;
  if (savedKey !== undefined) builderSaved = savedKey;
  renderPlaylist();
}
// The builder is kept in the browser's storage, so that a reload loses nothing.
function keepBuilder() {
  prefs.save('builder', { ...builderState(), saved: builderSaved });
}
for (const id of ['#pl-name', '#pl-genre', '#pl-description']) $(id).addEventListener('input', keepBuilder);

// Asks before unsaved work in the builder is replaced; true when it may go.
async function mayDiscardBuilder(what) {
  if (!builderUnsaved()) return true;
  return confirmDialog(`The playlist builder holds changes that are not saved. ${what} anyway?`, what);
}

// Adds result rows; tracks already in the playlist are added again only when the user says so.
async function addToPlaylist(rows) {
  const valid = rows.filter((row) => row.id);
  const inPlaylist = new Set(playlist.map((item) => item.id));
  const repeated = valid.filter((row) => inPlaylist.has(String(row.id)));
  let adding = valid;
  if (repeated.length) {
    const name = (row) => `“${row.title || basename(row.path)}”`;
    const answer = await choiceDialog(
      valid.length === 1 ? `${name(valid[0])} is already in the playlist. Add it again?`
        : `${countOf(repeated.length, 'track')} of these ${valid.length} ${repeated.length === 1 ? 'is' : 'are'} already in the playlist.`,
      valid.length === repeated.length ? [['again', valid.length === 1 ? 'Add again' : 'Add all again']]
        : [['new', `Add only the ${countOf(valid.length - repeated.length, 'new one')}`], ['again', 'Add all again']]);
    if (!answer) return;
    if (answer === 'new') adding = valid.filter((row) => !inPlaylist.has(String(row.id)));
  }
  if (!adding.length) return;
  playlist.push(...adding.map(playlistItem));
  renderPlaylist();
  toast(adding.length === 1 ? `Added “${adding[0].title || basename(adding[0].path)}” to the playlist.` : `Added ${adding.length} tracks to the playlist.`, 'success');
}

function playlistSeconds() {
  return playlist.reduce((sum, item) => sum + (item.length || 0), 0);
}

function renderPlaylist(focusAt) {
  const list = $('#builder-list');
  list.replaceChildren();
  playlist.forEach((item, index) => {
    const li = h('li', { class: 'builder-item', draggable: 'true', tabindex: '0', 'data-index': index,
      'aria-label': `${index + 1}. ${item.artist || 'Unknown artist'}, ${item.title}, ${formatBpm(item.bpm)} BPM` },
      h('span', { class: 'drag-handle', 'aria-hidden': 'true' }, '⋮⋮'),
      h('span', { class: 'builder-index' }, String(index + 1).padStart(2, '0')),
      h('span', { class: 'builder-name' }, h('strong', {}, item.title || '—'), h('span', {}, item.artist || 'Unknown artist')),
      h('span', { class: 'bpm-badge ' + (item.bpm ? tempoClass(item.bpm) : 'is-empty') }, formatBpm(item.bpm) || '—'),
      h('span', { class: 'builder-length' }, formatLength(item.length)),
      h('span', { class: 'builder-moves' },
        h('button', { type: 'button', class: 'icon-button', title: 'Move up', 'aria-label': 'Move up', disabled: index === 0, onclick: () => moveItem(index, -1) }, '↑'),
        h('button', { type: 'button', class: 'icon-button', title: 'Move down', 'aria-label': 'Move down', disabled: index === playlist.length - 1, onclick: () => moveItem(index, 1) }, '↓'),
        h('button', { type: 'button', class: 'icon-button remove', title: 'Remove', 'aria-label': 'Remove', onclick: () => removeItem(index) }, '✕')));
    list.append(li);
  });
  const seconds = playlistSeconds();
  const count = playlist.length;
  $('#builder-total').textContent = `${count} track${count === 1 ? '' : 's'} · ${formatLength(seconds) || '0:00'}`;
  $('#playlist-chip-text').textContent = count ? `Playlist · ${count} · ${formatLength(seconds) || '0:00'}` : 'Playlist is empty';
  $('#playlist-chip').classList.toggle('has-items', count > 0);
  $('#builder-empty').hidden = count > 0;
  $('#pl-save').disabled = count === 0;
  $('#pl-copy').disabled = count === 0 || copying;
  $('#pl-clear').disabled = count === 0;
  playlistFiles.builderChanged(count);
  if (focusAt != null && list.children[focusAt]) list.children[focusAt].focus();
  keepBuilder();
  markInPlaylist();
}

function moveItem(index, by) {
  const to = index + by;
  if (to < 0 || to >= playlist.length) return;
  const [item] = playlist.splice(index, 1);
  playlist.splice(to, 0, item);
  renderPlaylist(to);
}

function removeItem(index) {
  const [item] = playlist.splice(index, 1);
  renderPlaylist(Math.min(index, playlist.length - 1));
  undoableToast(`Removed “${item.title}” from the playlist.`, remember(`the removal of “${item.title}”`, () => {
    playlist.splice(Math.min(index, playlist.length), 0, item);
    renderPlaylist();
  }));
}

$('#builder-list').addEventListener('keydown', (event) => {
  const li = event.target.closest('.builder-item');
  if (!li) return;
  const index = Number(li.dataset.index);
  if (event.altKey && (event.key === 'ArrowUp' || event.key === 'ArrowDown')) {
    event.preventDefault();
    moveItem(index, event.key === 'ArrowUp' ? -1 : 1);
  } else if (event.key === 'ArrowUp' || event.key === 'ArrowDown') {
    event.preventDefault();
    const next = $('#builder-list').children[index + (event.key === 'ArrowUp' ? -1 : 1)];
    if (next) next.focus();
  } else if (event.key === 'Delete' || event.key === 'Backspace') {
    event.preventDefault();
    removeItem(index);
  }
});

let dragFrom = -1;
$('#builder-list').addEventListener('dragstart', (event) => {
  const li = event.target.closest('.builder-item');
  if (!li) return;
  dragFrom = Number(li.dataset.index);
  li.classList.add('is-dragging');
  event.dataTransfer.effectAllowed = 'move';
  event.dataTransfer.setData('text/plain', String(dragFrom));
});
$('#builder-list').addEventListener('dragover', (event) => {
  const li = event.target.closest('.builder-item');
  if (!li || dragFrom < 0) return;
  event.preventDefault();
  for (const other of $$('.builder-item')) other.classList.remove('drop-before', 'drop-after');
  const box = li.getBoundingClientRect();
  li.classList.add(event.clientY < box.top + box.height / 2 ? 'drop-before' : 'drop-after');
});
$('#builder-list').addEventListener('drop', (event) => {
  const li = event.target.closest('.builder-item');
  if (!li || dragFrom < 0) return;
  event.preventDefault();
  let to = Number(li.dataset.index);
  const box = li.getBoundingClientRect();
  if (event.clientY >= box.top + box.height / 2) to += 1;
  const [item] = playlist.splice(dragFrom, 1);
  if (to > dragFrom) to -= 1;
  playlist.splice(to, 0, item);
  dragFrom = -1;
  renderPlaylist(to);
});
$('#builder-list').addEventListener('dragend', () => {
  dragFrom = -1;
  for (const other of $$('.builder-item')) other.classList.remove('is-dragging', 'drop-before', 'drop-after');
});

$('#pl-clear').addEventListener('click', async () => {
  if (!(await mayDiscardBuilder('Clear'))) return;
  const before = builderState();
  const savedBefore = builderSaved;
  const editingBefore = playlistFiles.editingRow();
  setBuilder({ playlist: [], name: '', genre: '', description: '' }, '');
  playlistFiles.setEditing(null);
  undoableToast('The playlist builder was cleared.', remember('the clearing of the playlist builder', () => {
    setBuilder(before, savedBefore);
    playlistFiles.setEditing(editingBefore);
  }));
});

$('#playlist-chip').addEventListener('click', () => showView('playlists'));

$('#pl-save').addEventListener('click', () => saveBuilder(false));

// Save updates the saved playlist loaded into the builder; asNew (and a builder not loaded from
// a saved playlist) adds a new one.
async function saveBuilder(asNew) {
  const name = fieldText($('#pl-name').value.trim());
  if (!name) {
    toast('Give the playlist a name first.', 'error');
    $('#pl-name').focus();
    return;
  }
  const body = fields(['n', name], ['g', fieldText($('#pl-genre').value.trim())],
    ['d', fieldText($('#pl-description').value.trim())], ['t', Math.round(playlistSeconds())],
    ['o', playlist.map((item) => item.id).join(',')]);
  try {
    const updated = await playlistFiles.savePlaylist(body, name, asNew);
    builderSaved = builderKey(builderState());
    keepBuilder();
    toast(updated ? `Saved the changes to “${name}”.` : `Saved “${name}”.`, 'success');
    runPlaylistSearch();
  } catch (error) {
    showError('The playlist could not be saved', error);
  }
}

// ------------------------------------------------------------------------------------------------
// Copying a playlist to a folder

let copying = false;
let lastCopyFolder = String(prefs.load('copy', { folder: '' }).folder || '');

async function copyToFolder(ids, label, name) {
  if (copying || !ids.length) return;
  let folder;
  try {
    folder = await choosePath({ title: 'Choose where to copy', foldersOnly: true, start: lastCopyFolder });
  } catch (error) {
    showError('The folder chooser could not open', error);
    return;
  }
  if (!folder) return;
  lastCopyFolder = folder;
  prefs.save('copy', { folder });
  let copy;
  try {
    copy = await playlistFiles.prepareDeviceCopy(ids, name, folder);
  } catch (error) {
    showError('The copy could not start', error);
    return;
  }
  if (!copy || copying) return;
  copying = true;
  $('#copy-panel').hidden = false;
  $('#copy-cancel').disabled = false;
  $('#copy-text').textContent = `Copying ${label} to ${copy.folder}…`;
  $('#copy-bar').style.width = '0%';
  $('#copy-pct').textContent = '0%';
  $('#pl-copy').disabled = true;
  copyCancelled = false;
  try {
    await command(copy.command);
  } catch (error) {
    copying = false;
    $('#copy-panel').hidden = true;
    renderPlaylist();
    showError('The copy could not start', error);
  }
}

let copyCancelled = false;
on('onCopyProgress', (text) => {
  const record = parseFields(text);
  const c = Number(record.c);
  const p = Number(record.p);
  if (c === 0) {
    $('#copy-bar').style.width = Math.max(0, Math.min(100, p)) + '%';
    $('#copy-pct').textContent = Math.floor(p) + '%';
  } else if (c === 1) {
    copyCancelled = true;
  } else if (c === 2 && copyOutcome(text)) {
    // The host says what the run did: copied, missing, failed, refused.
    const outcome = copyOutcome(text);
    copying = false;
    if (outcome.complete) $('#copy-bar').style.width = '100%';
    $('#copy-pct').textContent = outcome.percent;
    $('#copy-text').textContent = outcome.text;
    $('#copy-cancel').disabled = true;
    renderPlaylist();
    toast(outcome.toast, outcome.kind);
  } else if (c === 2) {
    copying = false;
    $('#copy-bar').style.width = copyCancelled ? $('#copy-bar').style.width : '100%';
    $('#copy-pct').textContent = copyCancelled ? 'cancelled' : '100%';
    $('#copy-text').textContent = copyCancelled ? 'Copy cancelled. Files already copied stay in the folder.' : 'Copy finished: the files are numbered in play order.';
    $('#copy-cancel').disabled = true;
    renderPlaylist();
    toast(copyCancelled ? 'Copy cancelled.' : 'Playlist copied.', copyCancelled ? 'info' : 'success');
  }
});

$('#pl-copy').addEventListener('click', () => copyToFolder(playlist.map((item) => item.id), 'the playlist', $('#pl-name').value.trim()));
$('#copy-cancel').addEventListener('click', () => {
  copyCancelled = true;
  $('#copy-text').textContent = 'Cancelling the copy…';
  command('cancelCopyPlaylist').catch((error) => showError('The copy could not be cancelled', error));
});

// ------------------------------------------------------------------------------------------------
// Saved playlists

async function runPlaylistSearch() {
  const keywords = fieldText($('#pl-keywords').value);
  const list = $('#saved-list');
  list.setAttribute('aria-busy', 'true');
  try {
    const rows = await searchPlaylists(keywords);
    renderSaved(rows, keywords);
  } catch (error) {
    showError('The playlists could not be searched', error);
  } finally {
    list.removeAttribute('aria-busy');
  }
}

function renderSaved(rows, keywords) {
  const list = $('#saved-list');
  list.replaceChildren();
  if (!rows.length) {
    list.append(h('div', { class: 'results-empty' }, keywords.trim() ? 'No saved playlist matches these keywords.' : 'No playlists saved yet.'));
    return;
  }
  for (const row of rows) {
    const extras = playlistFiles.savedExtras(row);
    list.append(h('article', { class: 'saved-item' },
      h('div', { class: 'saved-main' },
        h('h3', {}, row.name || 'Untitled', extras.tag),
        h('div', { class: 'saved-meta' }, [row.genre, countOf(row.order.length, 'track'), formatLength(row.length)].filter(Boolean).join(' · ')),
        row.description ? h('p', {}, row.description) : null),
      h('div', { class: 'saved-actions' },
        h('button', { type: 'button', class: 'button small', onclick: () => loadPlaylist(row) }, 'Load'),
        h('button', { type: 'button', class: 'button small', disabled: copying, onclick: () => copyToFolder(row.order, `“${row.name}”`, row.name) }, 'Copy…'),
        extras.exportButton,
        h('button', { type: 'button', class: 'button small ghost danger', onclick: () => removePlaylist(row) }, 'Remove'))));
  }
}

async function loadPlaylist(row) {
  if (!(await mayDiscardBuilder('Load'))) return;
  const before = builderState();
  const savedBefore = builderSaved;
  if (row.order.some((id) => !byId.has(id))) await refreshLibrary();
  const editingBefore = playlistFiles.editingRow();
  const state = {
    playlist: row.order.map((id) => {
      const track = byId.get(id);
      return track ? playlistItem(track) : { id, artist: '', title: `Track ${id} (not in the library)`, bpm: null, length: 0, path: '' };
    }),
    name: row.name, genre: row.genre, description: row.description,
  };
  setBuilder(state, builderKey(state));
  playlistFiles.setEditing(row);
  undoableToast(`Loaded “${row.name}”.`, remember(`the loading of “${row.name}”`, () => {
    setBuilder(before, savedBefore);
    playlistFiles.setEditing(editingBefore);
  }));
}

async function removePlaylist(row) {
  const sure = await confirmDialog(`Remove the playlist “${row.name}”?`, 'Remove');
  if (!sure) return;
  try {
    await command('removePlaylist ' + fields(['i', row.id]));
    playlistFiles.playlistRemoved(row.id);
    // Undoing stores the playlist again as it was (under a new number, as not yet shared).
    undoableToast(`Removed “${row.name}”.`, remember(`the removal of “${row.name}”`, async () => {
      await command('savePlaylist ' + fields(['n', row.name], ['g', row.genre], ['d', row.description],
        ['t', Math.round(row.length || 0)], ['o', row.order.join(',')]));
      runPlaylistSearch();
    }));
    runPlaylistSearch();
  } catch (error) {
    showError('The playlist could not be removed', error);
  }
}

// A question with several answers: choices are [value, label] pairs, the last the main one.
// Resolves with the chosen value, or null on Cancel or Escape.
function choiceDialog(text, choices) {
  return new Promise((resolve) => {
    const buttons = choices.map(([value, label], i) =>
      h('button', { class: 'pw-button' + (i === choices.length - 1 ? ' pw-primary' : ''), value }, label));
    const dialog = h('dialog', { class: 'pw-dialog', 'aria-label': 'Pulsewright' },
      h('form', { method: 'dialog' },
        h('header', { class: 'pw-dialog-title' }, 'Pulsewright'),
        h('div', { class: 'pw-dialog-body' }, h('p', { class: 'pw-message-text' }, text)),
        h('footer', { class: 'pw-dialog-buttons' }, h('button', { class: 'pw-button', value: '' }, 'Cancel'), ...buttons)));
    dialog.addEventListener('close', () => { resolve(dialog.returnValue || null); dialog.remove(); });
    document.body.append(dialog);
    dialog.showModal();
    buttons[buttons.length - 1].focus();
  });
}

function confirmDialog(text, okLabel) {
  return new Promise((resolve) => {
    const dialog = h('dialog', { class: 'pw-dialog', 'aria-label': 'Pulsewright' },
      h('form', { method: 'dialog' },
        h('header', { class: 'pw-dialog-title' }, 'Pulsewright'),
        h('div', { class: 'pw-dialog-body' }, h('p', { class: 'pw-message-text' }, text)),
        h('footer', { class: 'pw-dialog-buttons' },
          h('button', { class: 'pw-button', value: 'no' }, 'Cancel'),
          h('button', { class: 'pw-button pw-primary danger', value: 'yes' }, okLabel))));
    dialog.addEventListener('close', () => { resolve(dialog.returnValue === 'yes'); dialog.remove(); });
    document.body.append(dialog);
    dialog.showModal();
  });
}

$('#pl-search-form').addEventListener('submit', (event) => {
  event.preventDefault();
  runPlaylistSearch();
});

// ------------------------------------------------------------------------------------------------
// Sharing

const STAGE_NAMES = ['Writing the export file', 'Packing', 'Uploading'];
let submitting = false;

function resetStages() {
  for (const li of $$('#stages li')) {
    li.className = '';
    $('.bar-fill', li).style.width = '0%';
    $('.stage-pct', li).textContent = '–';
  }
}

$('#submit-start').addEventListener('click', async () => {
  if (submitting) return;
  submitting = true;
  resetStages();
  $('#submit-start').disabled = true;
  $('#submit-cancel').hidden = false;
  $('#submit-cancel').disabled = false;
  $('#submit-status').textContent = 'Starting…';
  try {
    await command('submitBPM');
  } catch (error) {
    submitEnded();
    showError('The submission could not start', error);
  }
});

$('#submit-cancel').addEventListener('click', () => {
  $('#submit-status').textContent = 'Cancelling… (an upload under way finishes first)';
  $('#submit-cancel').disabled = true;
  command('cancelSubmit').catch((error) => showError('The submission could not be cancelled', error));
});

on('onSubmitProgress', (text) => {
  const [percentText, stageText] = String(text).split('|');
  const stage = Number(stageText);
  const percent = Math.max(0, Math.min(100, Number(percentText) || 0));
  $$('#stages li').forEach((li, index) => {
    if (index < stage) {
      li.className = 'is-done';
      $('.bar-fill', li).style.width = '100%';
      $('.stage-pct', li).textContent = '100%';
    } else if (index === stage) {
      li.className = 'is-active';
      $('.bar-fill', li).style.width = percent + '%';
      $('.stage-pct', li).textContent = percent.toFixed(1) + '%';
    }
  });
  $('#submit-status').textContent = (STAGE_NAMES[stage] || 'Working') + '…';
});

function submitEnded(text) {
  submitting = false;
  $('#submit-start').disabled = false;
  $('#submit-cancel').hidden = true;
  if (text != null) $('#submit-status').textContent = text;
}

on('onSubmitDone', (text) => {
  for (const li of $$('#stages li')) {
    if (li.className) {
      li.className = 'is-done';
      $('.bar-fill', li).style.width = '100%';
      $('.stage-pct', li).textContent = '100%';
    }
  }
  const outcome = submitOutcome(true, text);
  submitEnded(outcome ? outcome.status : 'Sent. Thank you for sharing! (When there was nothing new, nothing was sent.)');
  toast(outcome ? outcome.toast : 'Your tempos and playlists were sent.', outcome ? outcome.kind : 'success');
});
on('onSubmitCancelled', (text) => {
  for (const li of $$('#stages li')) if (li.className === 'is-active') li.className = 'is-stopped';
  const outcome = submitOutcome(false, text);
  submitEnded(outcome ? outcome.status : 'The submission was cancelled, or the service could not be reached. Nothing was marked as sent; try again later.');
  toast(outcome ? outcome.toast : 'The submission did not complete.', 'error');
});

// ------------------------------------------------------------------------------------------------
// About, Quit, connection

$('#about-button').addEventListener('click', () => window.Pulsewright.showAbout());
$('#quit-button').addEventListener('click', async () => {
  if ((measuring() || scanning || copying || submitting) &&
      !(await confirmDialog('A job is still running. Quit Pulsewright anyway?', 'Quit'))) return;
  if (run) run.cancel();
  document.body.classList.add('is-ended');
  window.external.CB_Close();
});

window.addEventListener('pulsewright:connected', () => {
  refreshLibrary();
  runPlaylistSearch();
});
window.addEventListener('pulsewright:ended', () => document.body.classList.add('is-ended'));

playlistFiles.initPlaylistFiles({
  h, tracks, selected, modelChanged, toast, showError, confirmDialog, saveBuilder,
  playlistIds: () => playlist.map((item) => item.id),
});
// The builder as the last page left it.
{
  const kept = prefs.load('builder', { playlist: [], name: '', genre: '', description: '', saved: '' });
  const items = Array.isArray(kept.playlist) ? kept.playlist.filter((item) => item && item.id) : [];
  setBuilder({ playlist: items, name: String(kept.name || ''), genre: String(kept.genre || ''), description: String(kept.description || '') },
    String(kept.saved || ''));
}
rebuildShown();
initWorkout({ toast, showError, copyToFolder, playlistsChanged: runPlaylistSearch });
