// The Library view's track table: every track the store holds, filtered (words, tempos, with or
// without a tempo) and sorted by a column, drawn by a virtual table; the selection, the keyboard
// walk through the rows, and the measure buttons of the toolbar.

import { formatLength, formatBpm } from './fields.js';
import { h, $, $$, ltr, tempoClass } from './dom.js';
import { VirtualTable } from './virtual_table.js';
import { measuring } from './measure.js';
import { parseFilter, matchesParts, narrows, rowsHoldingWords } from './text_match.js';
import * as playlistFiles from './playlist_files.js';
import * as store from './track_store.js';
import { tracks, selected } from './track_store.js';
import { libraryPrefs, saveLibraryPrefs } from './library_prefs.js';
import { onViewShown } from './tabs.js';
import { isScanning, scanFolder } from './library_scan.js';
import { startMeasuring } from './library_measure.js';
import { setTempo, openTempoDialog } from './library_edit.js';
import { playTrack } from './player.js';
import { addToPlaylist } from './playlists_view.js';
import { toast } from './notices.js';

const ROW_HEIGHT = 44;
const HOW_SET = { hand: 'set by hand', tapped: 'tapped', tag: 'from the tag', confirmed: 'confirmed' };

let sortKey = 'artist';
let sortUp = true;
let filterText = '';
let showKind = 'all';
let filterHalfTime = false;
let shown = []; // the filtered, sorted tracks in the table
let anchor = -1; // index in shown of the last plain click, for shift-click
let focusIndex = -1; // index in shown of the row that has (or last had) the focus
let rowFocusWanted = false; // the focused row is drawn by the next redraw
let table = null;

function saveSettings() {
  saveLibraryPrefs({ sortKey, sortUp, filterText, showKind, halfTime: filterHalfTime });
}

// The filtered, sorted tracks of the table.
export function shownTracks() {
  return shown;
}

// Draws the rows in view again: track states or marks changed, not the order.
export function refreshTable() {
  table.refresh();
}

// Filterings of the current order and data. A filter that can only keep fewer tracks than one
// made before (a term added, a word typed on) narrows the rows that one found instead of reading
// the whole library again, so each keystroke is answered at once. Several are kept: typing on
// after a number ("stride 1" to "stride 17") or going back ("stride 17" to "stride") then starts
// from the rows of the words alone.
const FILTERINGS_KEPT = 12;
let filterings = { from: null, version: -1, showKind: '', halfTime: false, found: [] }; // found: { text, filter, rows }
// (rows: an Int32Array of positions in the order)

// Positions in ordered of the tracks the filter and "Show" keep, read from the store's columns.
function findRows(ordered, columns, filter) {
  const version = store.dataVersion();
  const held = filterings;
  if (
    held.from !== ordered ||
    held.version !== version ||
    held.showKind !== showKind ||
    held.halfTime !== filterHalfTime
  ) {
    filterings = { from: ordered, version, showKind, halfTime: filterHalfTime, found: [] };
  }
  const { found } = filterings;
  const same = found.find((earlier) => earlier.text === filterText);
  if (same) return same.rows;
  let start = null;
  for (const earlier of found) {
    if (narrows(earlier.filter, filter) && (!start || earlier.rows.length < start.length)) start = earlier.rows;
  }
  const { artists, titles, paths, tempos } = columns;
  const kind = showKind;
  const halfTime = filterHalfTime;
  const keeps = (row) => {
    const bpm = tempos[row];
    if (kind === 'none' && bpm) return false;
    if (kind === 'some' && !bpm) return false;
    return filter.empty || matchesParts(filter, artists[row], titles[row], paths[row], bpm, halfTime);
  };
  let rows;
  if (kind === 'all' && !filter.ranges.length && !filter.numbers.length) {
    rows = rowsHoldingWords(filter.words, artists, titles, paths, start);
  } else {
    const count = start ? start.length : tempos.length;
    const kept = new Int32Array(count);
    let length = 0;
    for (let i = 0; i < count; i++) {
      const row = start ? start[i] : i;
      if (keeps(row)) kept[length++] = row;
    }
    rows = kept.slice(0, length);
  }
  found.push({ text: filterText, filter, rows });
  if (found.length > FILTERINGS_KEPT) found.shift();
  return rows;
}

export function rebuildShown() {
  store.caughtUp();
  const ordered = store.tableOrder(sortKey, sortUp);
  const { withTempo, anyWithout } = store.tempoCounts(); // anyWithout: for "Measure all without tempo"
  const filter = parseFilter(filterText);
  if (showKind === 'all' && filter.empty) {
    // Nothing to leave out: the rows are the order itself (which is never changed in place).
    shown = ordered;
    store.prepareFilterColumns(ordered);
  } else {
    const rows = findRows(ordered, store.filterColumns(ordered), filter);
    shown = new Array(rows.length);
    for (let i = 0; i < rows.length; i++) shown[i] = ordered[rows[i]];
  }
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
  updateMeasureButtons(anyWithout);
}

// anyWithout: whether a track has no tempo, when the caller knows it.
export function updateMeasureButtons(anyWithout = tracks.some((t) => !t.bpm)) {
  const busy = measuring() || isScanning();
  const selectedWithout = selected.size;
  $('#measure-selected').disabled = busy || selectedWithout === 0;
  $('#add-selected').disabled = selectedWithout === 0;
  $('#measure-selected').textContent =
    selectedWithout > 1 ? `Measure ${selectedWithout.toLocaleString()} selected` : 'Measure selected';
  $('#measure-missing').disabled = busy || !anyWithout;
  $('#scan-start').disabled = busy || !scanFolder();
}

// ------------------------------------------------------------------------------------------------
// Rows

// A row is one tab stop (the row itself); its checkbox and buttons are reached with the arrow
// keys, so the keyboard does not have to pass four buttons per track.
function makeRow() {
  const cell = (className, ...children) => h('div', { class: 'cell ' + className, role: 'gridcell' }, ...children);
  const act = (name, title, text) =>
    h(
      'button',
      { type: 'button', class: 'icon-button', 'data-act': name, title, 'aria-label': title, tabindex: '-1' },
      text,
    );
  const row = h(
    'div',
    { class: 'row', role: 'row', tabindex: '-1' },
    cell('check', h('input', { type: 'checkbox', tabindex: '-1', 'aria-label': 'Select' })),
    cell('artist'),
    cell('title'),
    cell(
      'num bpm',
      h('span', { class: 'bpm-badge' }),
      h('span', { class: 'bpm-given', title: 'Tempo set by hand' }, 'set by hand'),
      h('div', { class: 'mini-bar' }, h('div', {})),
    ),
    cell('num length'),
    cell('path'),
    cell(
      'actions',
      act('measure', 'Measure the tempo', '♪'),
      act('half', 'Halve the tempo', '½'),
      act('double', 'Double the tempo', '×2'),
      act('edit', 'Correct the tempo', '✎'),
      act('play', 'Play', '▶'),
      act('add', 'Add to the playlist', '+'),
    ),
  );
  return row;
}

// A row button's accessible name. Speech users say what they see ("click ×2"), so a name whose
// visible text is more than a symbol starts with that text.
const READABLE = /[\p{L}\p{N}]/u;
function buttonName(button, trackName) {
  const shown = button.textContent.trim();
  return `${READABLE.test(shown) ? shown + ' ' : ''}${button.title}: ${trackName}`;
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
  // How the tempo was set: a measured tempo says nothing, the others say how (a given tempo
  // without a known how was typed, or taken from the file's tag).
  const how = HOW_SET[track.setBy] || (track.detection === 2 ? (track.fromTag ? HOW_SET.tag : HOW_SET.hand) : '');
  const given = cells[3].querySelector('.bpm-given');
  given.hidden = !(how && track.bpm && !track.state);
  if (given.textContent !== how) {
    given.textContent = how;
    given.title = track.fromTag || track.setBy === 'tag' ? 'Tempo taken from the file’s tag' : `Tempo ${how}`;
  }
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
  cells[6].children[0].title = track.bpm > 0 ? 'Measure again' : 'Measure the tempo';
  for (const button of cells[6].children) button.setAttribute('aria-label', buttonName(button, name));
  cells[6].children[0].disabled = busy || isScanning();
  cells[6].children[1].disabled = !track.bpm;
  cells[6].children[2].disabled = !track.bpm;
  // Only a track of the library can be played (the host serves library tracks only) or kept in
  // a playlist (which holds library ids).
  cells[6].children[4].disabled = !track.id;
  cells[6].children[5].disabled = !track.id;
  playlistFiles.decorateTempoCell(cells[3], track);
}

// The row that takes the table's one tab stop: the focused one, else the first.
function tabStopIndex() {
  return focusIndex >= 0 && focusIndex < shown.length ? focusIndex : 0;
}

// After a redraw the row elements may stand for other tracks: focus follows the track.
function keepRowFocus() {
  const body = $('#track-body');
  const active = document.activeElement;
  const inRows = active && body.contains(active) && active.classList.contains('row');
  if (!rowFocusWanted && !inRows) return;
  const row = $$('.row:not([hidden])', body).find((r) => Number(r.dataset.index) === tabStopIndex());
  if (row && (rowFocusWanted || Number(active.dataset.index) !== tabStopIndex())) row.focus({ preventScroll: true });
  rowFocusWanted = false;
}

function rowAction(action, track) {
  if (action === 'play') playTrack({ id: track.id, path: track.path, name: track.title || track.file, bpm: track.bpm });
  else if (action === 'measure') startMeasuring([track], { fresh: track.bpm > 0 });
  else if (action === 'half') setTempo(track, track.bpm / 2);
  else if (action === 'double') setTempo(track, track.bpm * 2);
  else if (action === 'edit') openTempoDialog(track);
  else if (action === 'tag') playlistFiles.takeTagTempo(track);
  else if (action === 'add') addTracksToPlaylist([track]);
}

// Library tracks into the playlist builder. A file a scan listed but the library does not hold
// yet has no id a playlist could keep.
function addTracksToPlaylist(list) {
  const held = list.filter((track) => track.id);
  if (held.length < list.length) {
    const left = list.length - held.length;
    toast(
      `${left === 1 ? 'One file is' : `${left.toLocaleString()} files are`} not in the library yet, so ${left === 1 ? 'it was' : 'they were'} not added: measure ${left === 1 ? 'it' : 'them'} first.`,
      'info',
    );
  }
  if (held.length) addToPlaylist(held);
}

// ------------------------------------------------------------------------------------------------
// Selection and the keyboard

function toggleSelected(track, on) {
  if (on) selected.add(track.path);
  else selected.delete(track.path);
}

function selectionChanged() {
  table.refresh();
  $('#select-all').checked = shown.length > 0 && shown.every((t) => selected.has(t.path));
  updateMeasureButtons();
}

function onRowClick(event) {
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
}

function onRowKey(event) {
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
}

// ------------------------------------------------------------------------------------------------
// Sort, filter and "Show"

function showKindChanged(button) {
  showKind = button.dataset.show;
  for (const other of $$('.segmented [data-show]')) {
    other.classList.toggle('is-active', other === button);
    other.setAttribute('aria-checked', other === button ? 'true' : 'false');
    other.tabIndex = other === button ? 0 : -1;
  }
}

function wireSortAndFilter() {
  for (const button of $$('.table-head .sortable')) {
    button.addEventListener('click', () => {
      if (sortKey === button.dataset.sort) sortUp = !sortUp;
      else {
        sortKey = button.dataset.sort;
        sortUp = sortKey !== 'bpm' && sortKey !== 'length' ? true : false;
      }
      saveSettings();
      store.resort();
      rebuildShown();
    });
  }
  $('#track-filter').value = filterText;
  $('#track-filter').addEventListener('input', (event) => {
    filterText = event.target.value.trim();
    saveSettings();
    rebuildShown();
  });
  $('#filter-half').checked = filterHalfTime;
  $('#filter-half').addEventListener('change', (event) => {
    filterHalfTime = event.target.checked;
    saveSettings();
    rebuildShown();
  });
  for (const button of $$('.segmented [data-show]')) {
    button.addEventListener('click', () => {
      showKindChanged(button);
      saveSettings();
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
}

export function initLibraryView() {
  sortKey =
    libraryPrefs.sortKey in { artist: 1, title: 1, bpm: 1, length: 1, path: 1 } ? libraryPrefs.sortKey : 'artist';
  sortUp = libraryPrefs.sortUp !== false;
  filterText = String(libraryPrefs.filterText || '');
  showKind = ['all', 'none', 'some'].includes(libraryPrefs.showKind) ? libraryPrefs.showKind : 'all';
  filterHalfTime = Boolean(libraryPrefs.halfTime);
  Object.assign(libraryPrefs, { sortKey, sortUp, filterText, showKind, halfTime: filterHalfTime });

  table = new VirtualTable($('#track-body'), { rowHeight: ROW_HEIGHT, makeRow, fillRow, afterRender: keepRowFocus });
  onViewShown('library', () => table.refresh());
  store.subscribe('change', rebuildShown);
  store.subscribe('touch', () => table.refresh());
  store.subscribe('jobs', () => {
    updateMeasureButtons();
    table.refresh();
  });

  const body = $('#track-body');
  body.addEventListener('click', onRowClick);
  body.addEventListener('dblclick', (event) => {
    const row = event.target.closest('.row');
    if (!row || event.target.closest('[data-act]')) return;
    const track = shown[Number(row.dataset.index)];
    if (track && event.target.closest('.bpm')) openTempoDialog(track);
  });
  body.addEventListener('keydown', onRowKey);
  body.addEventListener('focusin', (event) => {
    const row = event.target.closest('.row');
    if (row && row.dataset.index) focusIndex = Number(row.dataset.index);
  });
  $('#select-all').addEventListener('change', (event) => {
    for (const track of shown) toggleSelected(track, event.target.checked);
    selectionChanged();
  });
  wireSortAndFilter();

  $('#add-selected').addEventListener('click', () => {
    addTracksToPlaylist(
      shown
        .filter((t) => selected.has(t.path))
        .concat(tracks.filter((t) => selected.has(t.path) && !shown.includes(t))),
    );
  });
  $('#measure-selected').addEventListener('click', () => {
    startMeasuring(
      shown
        .filter((t) => selected.has(t.path))
        .concat(tracks.filter((t) => selected.has(t.path) && !shown.includes(t))),
    );
  });
  $('#measure-missing').addEventListener('click', () =>
    startMeasuring(
      tracks.filter((t) => !t.bpm),
      { parallel: true },
    ),
  );
}
