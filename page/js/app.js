// The Pulsewright page: library (scan, table, tempo measurement, corrections), find by tempo,
// playlist builder and saved playlists (save, search, load, remove, copy), and sharing.

import {
  parseFields, fields, fieldText, decimal, leadingNumber, formatLength, formatBpm, formatDuration,
  dirname, basename,
} from './fields.js';
import { on, command, findMatching, cancelMatching, loadLibraryIndex, searchPlaylists } from './host.js';
import { VirtualTable } from './virtual_table.js';
import { LibraryMeasureRun, MeasureRun, measuring } from './measure.js';
// Before the views' modules: its start-up notice must be the page's first command, ahead of any
// that waits on a library another program holds locked.
import { copyOutcome, submitOutcome, scanShortfall } from './outcomes.js';
import { initWorkout } from './workout.js';
import * as playlistFiles from './playlist_files.js';
import './tempo_checks.js';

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

function toast(text, kind = 'info') {
  const box = $('#toasts');
  // The same news twice in a row is told once; only the latest few stay on screen.
  const last = box.lastElementChild;
  if (last && last.textContent === text && !last.classList.contains('is-leaving')) return;
  const item = h('div', { class: 'toast is-' + kind, role: kind === 'error' ? 'alert' : 'status' }, text);
  box.append(item);
  while (box.children.length > MAX_TOASTS) box.firstElementChild.remove();
  setTimeout(() => item.classList.add('is-leaving'), kind === 'error' ? 9000 : 4000);
  setTimeout(() => item.remove(), kind === 'error' ? 9600 : 4600);
}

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
  }
  for (const view of $$('.view')) view.classList.toggle('is-active', view.id === 'view-' + name);
  if (name === 'library') table.refresh();
}

for (const tab of $$('.tab')) tab.addEventListener('click', () => showView(tab.dataset.view));
for (const link of $$('[data-go]')) {
  link.addEventListener('click', (event) => { event.preventDefault(); showView(link.dataset.go); });
}

// ------------------------------------------------------------------------------------------------
// The track model: every track the page knows, from scans and from the library.

const tracks = [];            // in arrival order
const byPath = new Map();     // path -> track
const byId = new Map();       // library id -> track
const selected = new Set();   // paths
let sortKey = 'artist';
let sortUp = true;
let filterText = '';
let showKind = 'all';
let shown = [];               // the filtered, sorted tracks in the table
let anchor = -1;              // index in shown of the last plain click, for shift-click

function trackFor(path) {
  let track = byPath.get(path);
  if (!track) {
    track = {
      path, folder: dirname(path), file: basename(path), artist: '', title: '', year: '', genre: '',
      bpm: null, length: null, id: '', pathInLibrary: false, state: '', percent: 0, note: '',
    };
    byPath.set(path, track);
    tracks.push(track);
  }
  return track;
}

function mergeLibraryRow(row) {
  const track = trackFor(row.path);
  track.id = row.id;
  byId.set(row.id, track);
  track.pathInLibrary = true;
  if (row.artist || !track.artist) track.artist = row.artist;
  if (row.title || !track.title) track.title = row.title;
  if (Number.isFinite(row.bpm)) track.bpm = row.bpm;
  if (row.length) track.length = row.length;
  return track;
}

// Sort and filter keys are made once per change of a track, not once per comparison: a scan
// re-sorts the whole table many times while it fills.
function keysOf(track) {
  if (track.keysFor !== track.artist + '\u0000' + track.title) {
    track.keysFor = track.artist + '\u0000' + track.title;
    track.artistKey = track.artist.toLowerCase();
    track.titleKey = (track.title || track.file).toLowerCase();
    track.pathKey = track.path.toLowerCase();
  }
  return track;
}
const byText = (a, b) => (a < b ? -1 : a > b ? 1 : 0);
const compareBy = {
  artist: (a, b) => byText(a.artistKey, b.artistKey) || byText(a.titleKey, b.titleKey),
  title: (a, b) => byText(a.titleKey, b.titleKey) || byText(a.artistKey, b.artistKey),
  bpm: (a, b) => (a.bpm ?? -1) - (b.bpm ?? -1) || byText(a.titleKey, b.titleKey),
  length: (a, b) => (a.length ?? -1) - (b.length ?? -1) || byText(a.titleKey, b.titleKey),
  path: (a, b) => byText(a.pathKey, b.pathKey),
};

// Rebuilds at most a few times a second while rows pour in, so that the page answers the host
// quickly and the scan is not held up by drawing.
let modelScheduled = false;
let lastRebuild = 0;
function modelChanged() {
  if (modelScheduled) return;
  modelScheduled = true;
  const wait = Math.max(0, lastRebuild + 250 - performance.now());
  setTimeout(() => requestAnimationFrame(() => {
    modelScheduled = false;
    rebuildShown();
  }), wait);
}

function rebuildShown() {
  lastRebuild = performance.now();
  const needle = filterText.toLowerCase();
  shown = tracks.filter((track) => {
    keysOf(track);
    if (showKind === 'none' && track.bpm) return false;
    if (showKind === 'some' && !track.bpm) return false;
    if (!needle) return true;
    return track.artistKey.includes(needle) || track.titleKey.includes(needle) || track.pathKey.includes(needle);
  });
  const compare = compareBy[sortKey];
  shown.sort((a, b) => (sortUp ? compare(a, b) : compare(b, a)));
  table.setItems(shown);
  for (const button of $$('.table-head .sortable')) {
    button.classList.toggle('is-sorted', button.dataset.sort === sortKey);
    button.classList.toggle('is-down', button.dataset.sort === sortKey && !sortUp);
  }
  const withTempo = tracks.reduce((n, t) => n + (t.bpm ? 1 : 0), 0);
  $('#track-count').textContent = tracks.length
    ? `${shown.length.toLocaleString()} of ${tracks.length.toLocaleString()} tracks · ${withTempo.toLocaleString()} with tempo`
    : '';
  $('#track-empty').hidden = tracks.length > 0;
  $('#select-all').checked = shown.length > 0 && shown.every((t) => selected.has(t.path));
  updateMeasureButtons();
}

// ------------------------------------------------------------------------------------------------
// The track table

const ROW_HEIGHT = 44;

function makeRow() {
  const row = h('div', { class: 'row', role: 'row' },
    h('div', { class: 'cell check' }, h('input', { type: 'checkbox', tabindex: '-1', 'aria-label': 'Select' })),
    h('div', { class: 'cell artist' }),
    h('div', { class: 'cell title' }),
    h('div', { class: 'cell num bpm' }, h('span', { class: 'bpm-badge' }), h('div', { class: 'mini-bar' }, h('div', {}))),
    h('div', { class: 'cell num length' }),
    h('div', { class: 'cell path' }),
    h('div', { class: 'cell actions' },
      h('button', { type: 'button', class: 'icon-button', 'data-act': 'measure', title: 'Measure the tempo' }, '♪'),
      h('button', { type: 'button', class: 'icon-button', 'data-act': 'half', title: 'Halve the tempo' }, '½'),
      h('button', { type: 'button', class: 'icon-button', 'data-act': 'double', title: 'Double the tempo' }, '×2'),
      h('button', { type: 'button', class: 'icon-button', 'data-act': 'edit', title: 'Correct the tempo' }, '✎')));
  return row;
}

function fillRow(row, track) {
  const cells = row.children;
  row.classList.toggle('is-selected', selected.has(track.path));
  row.classList.toggle('is-busy', track.state === 'measuring' || track.state === 'queued');
  cells[0].firstChild.checked = selected.has(track.path);
  cells[1].textContent = track.artist || '—';
  cells[1].classList.toggle('muted', !track.artist);
  cells[2].textContent = track.title || track.file;
  cells[2].title = track.title || track.file;
  const badge = cells[3].firstChild;
  const bar = cells[3].lastChild;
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

const table = new VirtualTable($('#track-body'), { rowHeight: ROW_HEIGHT, makeRow, fillRow });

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
  if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
    event.preventDefault();
    focusIndex = Math.max(0, Math.min(shown.length - 1, focusIndex + (event.key === 'ArrowDown' ? 1 : -1)));
    if (!event.shiftKey) selected.clear();
    selected.add(shown[focusIndex].path);
    table.reveal(focusIndex);
    selectionChanged();
  } else if (event.key === 'a' && (event.ctrlKey || event.metaKey)) {
    event.preventDefault();
    for (const track of shown) selected.add(track.path);
    selectionChanged();
  } else if (event.key === 'Enter' && focusIndex >= 0) {
    event.preventDefault();
    openTempoDialog(shown[focusIndex]);
  }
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
    rebuildShown();
  });
}

$('#track-filter').addEventListener('input', (event) => {
  filterText = event.target.value.trim();
  rebuildShown();
});
for (const button of $$('.segmented [data-show]')) {
  button.addEventListener('click', () => {
    showKind = button.dataset.show;
    for (const other of $$('.segmented [data-show]')) other.classList.toggle('is-active', other === button);
    rebuildShown();
  });
}

function rowAction(action, track) {
  if (action === 'measure') startMeasuring([track]);
  else if (action === 'half') setTempo(track, track.bpm / 2);
  else if (action === 'double') setTempo(track, track.bpm * 2);
  else if (action === 'edit') openTempoDialog(track);
  else if (action === 'tag') playlistFiles.takeTagTempo(track);
}

// ------------------------------------------------------------------------------------------------
// Choosing a folder and scanning it

let scanFolder = '';
let scanning = false;
let scanFound = 0;

async function chooseScanFolder() {
  try {
    const path = await command('selPath');
    if (!path) return;
    scanFolder = path;
    $('#scan-path').textContent = ltr(path);
    $('#scan-path').title = path;
    $('#scan-start').disabled = scanning;
    showView('library');
  } catch (error) {
    showError('The folder chooser could not open', error);
  }
}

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
  const found = scanFound ? `Found ${scanFound.toLocaleString()} audio files.` : 'No MP3 or WMA files were found there.';
  scanEnded([found, scanShortfall(text)].filter(Boolean).join(' '));
});
on('onFileScanCancelled', (text) => scanEnded([`Scan cancelled after ${scanFound.toLocaleString()} files.`, scanShortfall(text)].filter(Boolean).join(' ')));

// ------------------------------------------------------------------------------------------------
// Measuring tempos

let run = null;

function updateMeasureButtons() {
  const busy = measuring() || scanning;
  const selectedWithout = [...selected].length;
  $('#measure-selected').disabled = busy || selectedWithout === 0;
  $('#measure-selected').textContent = selectedWithout > 1 ? `Measure ${selectedWithout.toLocaleString()} selected` : 'Measure selected';
  const missing = tracks.reduce((n, t) => n + (t.bpm ? 0 : 1), 0);
  $('#measure-missing').disabled = busy || missing === 0;
  $('#scan-start').disabled = busy || !scanFolder;
}

// One track or a few chosen ones are measured one request after another, with a bar for the
// track under way; every track without a tempo goes to the host's library-wide measurement,
// which uses every core and reports tracks as they finish.
function startMeasuring(list, { parallel = false } = {}) {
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
      if ('bpm' in result) {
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
      const left = Number.isFinite(msLeft) ? ` · about ${formatDuration(msLeft)} left` : '';
      $('#measure-batch-text').textContent = parallel
        ? `${done.toLocaleString()} of ${total.toLocaleString()} done${left}`
        : `Track ${current.toLocaleString()} of ${total.toLocaleString()}${left}`;
      setBar('#measure-batch-bar', '#measure-batch-pct', percent);
    },
    onFinish({ done, total, cancelled, error }) {
      if (error) toast(`Measuring could not start: ${error}.`, 'error');
      for (const track of list) if (track.state === 'queued') track.state = '';
      const failed = list.filter((t) => t.state === 'error').length;
      $('#measure-title').textContent = cancelled
        ? `Cancelled after ${done.toLocaleString()} of ${total.toLocaleString()} tracks`
        : `Measured ${done.toLocaleString()} of ${total.toLocaleString()} tracks` + (failed ? ` · ${failed} failed` : '');
      $('#measure-cancel').disabled = true;
      run = null;
      rebuildShown();
      setTimeout(() => { if (!measuring()) $('#measure-panel').hidden = true; }, 6000);
      refreshLibrary();
    },
  });
  run.start(list);
  updateMeasureButtons();
  modelChanged();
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

async function setTempo(track, bpm) {
  if (!Number.isFinite(bpm) || bpm <= 0) return;
  try {
    if (track.pathInLibrary) {
      await command('updateTrackBPM ' + fields(['p', track.path], ['b', decimal(bpm)]));
    } else {
      // Not in the library under this path yet: a correction would change no row.
      await command('addTrack ' + fields(['p', track.path], ['b', decimal(bpm)], ['d', Math.round(track.length || 0)]));
      track.pathInLibrary = true;
    }
    track.bpm = bpm;
    track.state = '';
    track.note = 'Tempo set by hand.';
    toast(`${track.title || track.file}: tempo set to ${formatBpm(bpm)} BPM.`, 'success');
    modelChanged();
  } catch (error) {
    showError('The tempo could not be changed', error);
  }
}

let tempoDialogTrack = null;
function openTempoDialog(track) {
  tempoDialogTrack = track;
  $('#tempo-dialog-track').textContent = track.title ? `${track.artist || 'Unknown artist'} — ${track.title}` : track.file;
  $('#tempo-dialog-input').value = track.bpm ? formatBpm(track.bpm) : '';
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

let addPath = '';
$('#add-file').addEventListener('click', async () => {
  try {
    const path = await command('selPath |kfile');
    if (!path) return;
    addPath = path;
    $('#add-dialog-path').textContent = path;
    $('#add-dialog-bpm').value = '';
    $('#add-dialog-length').value = '';
    $('#add-dialog').showModal();
  } catch (error) {
    showError('The file chooser could not open', error);
  }
});
$('#add-dialog').addEventListener('close', async () => {
  if ($('#add-dialog').returnValue !== 'add' || !addPath) return;
  const bpm = Number($('#add-dialog-bpm').value);
  const parts = $('#add-dialog-length').value.trim().split(':').filter(Boolean).map(Number);
  const length = parts.reduce((total, part) => total * 60 + part, 0) || 0;
  try {
    await command('addTrack ' + fields(['p', addPath], ['b', decimal(bpm)], ['d', Math.round(length)]));
    const track = trackFor(addPath);
    track.bpm = bpm;
    track.length = length || track.length;
    track.pathInLibrary = true;
    track.note = 'Added by hand.';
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
  libraryLoading = loadLibraryIndex((row) => { mergeLibraryRow(row); modelChanged(); })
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
  // The tolerance scales with the tempo, so that half and double time are as strict.
  const groups = [
    { label: 'At tempo', note: `${formatBpm(target)} BPM ± ${formatBpm(tolerance)}`, kind: 'same', target, tolerance },
    { label: 'Half-time', note: `${formatBpm(target / 2)} BPM: one step on every beat, two beats per stride pair`, kind: 'half', target: target / 2, tolerance: tolerance / 2 },
    { label: 'Double-time', note: `${formatBpm(target * 2)} BPM: one step on every other beat`, kind: 'double', target: target * 2, tolerance: tolerance * 2 },
  ];
  let total = 0;
  try {
    for (const group of groups) {
      const section = renderGroup(group);
      results.append(section);
      const rows = await findMatching({ target: group.target, tolerance: group.tolerance, emptyArtist,
        onRow: (row) => { mergeLibraryRow(row); } });
      fillGroup(section, group, rows);
      total += rows.length;
      if (!finding) break;
    }
    $('#tempo-status').textContent = finding ? `${total.toLocaleString()} tracks fit.` : 'Search cancelled.';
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

function renderGroup(group) {
  return h('section', { class: 'group is-' + group.kind },
    h('div', { class: 'group-head' },
      h('span', { class: 'group-badge' }, group.label),
      h('span', { class: 'group-note' }, group.note),
      h('span', { class: 'grow' }),
      h('span', { class: 'group-count' }, 'searching…')),
    h('div', { class: 'group-rows' }));
}

function fillGroup(section, group, rows) {
  rows.sort((a, b) => Math.abs(a.bpm - group.target) - Math.abs(b.bpm - group.target));
  $('.group-count', section).textContent = rows.length ? countOf(rows.length, 'track') : 'none';
  const body = $('.group-rows', section);
  if (rows.length) {
    $('.group-head', section).append(h('button', { type: 'button', class: 'button small', onclick: () => addToPlaylist(rows) }, 'Add all'));
  }
  const shownRows = rows.slice(0, 500);
  for (const row of shownRows) {
    body.append(h('div', { class: 'result-row' },
      h('span', { class: 'group-tag is-' + group.kind }, group.label),
      h('span', { class: 'result-artist' }, row.artist || '—'),
      h('span', { class: 'result-title', title: row.path }, row.title || basename(row.path)),
      h('span', { class: 'bpm-badge ' + tempoClass(row.bpm) }, formatBpm(row.bpm)),
      h('span', { class: 'result-length' }, formatLength(row.length)),
      h('button', { type: 'button', class: 'button small', 'aria-label': `Add ${row.title || basename(row.path)} to the playlist`, onclick: () => addToPlaylist([row]) }, '+ Add')));
  }
  if (rows.length > shownRows.length) {
    body.append(h('div', { class: 'results-more' }, `and ${(rows.length - shownRows.length).toLocaleString()} more; narrow the tolerance to see them.`));
  }
}

// ------------------------------------------------------------------------------------------------
// Playlist builder

let playlist = []; // {id, artist, title, bpm, length, path}

function playlistItem(row) {
  return { id: String(row.id), artist: row.artist, title: row.title || basename(row.path || ''),
    bpm: row.bpm, length: row.length || 0, path: row.path || '' };
}

function addToPlaylist(rows) {
  const valid = rows.filter((row) => row.id);
  playlist.push(...valid.map(playlistItem));
  renderPlaylist();
  toast(valid.length === 1 ? `Added “${valid[0].title || basename(valid[0].path)}” to the playlist.` : `Added ${valid.length} tracks to the playlist.`, 'success');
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
}

function moveItem(index, by) {
  const to = index + by;
  if (to < 0 || to >= playlist.length) return;
  const [item] = playlist.splice(index, 1);
  playlist.splice(to, 0, item);
  renderPlaylist(to);
}

function removeItem(index) {
  playlist.splice(index, 1);
  renderPlaylist(Math.min(index, playlist.length - 1));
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

$('#pl-clear').addEventListener('click', () => {
  playlist = [];
  $('#pl-name').value = '';
  $('#pl-genre').value = '';
  $('#pl-description').value = '';
  playlistFiles.setEditing(null);
  renderPlaylist();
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
    toast(updated ? `Saved the changes to “${name}”.` : `Saved “${name}”.`, 'success');
    runPlaylistSearch();
  } catch (error) {
    showError('The playlist could not be saved', error);
  }
}

// ------------------------------------------------------------------------------------------------
// Copying a playlist to a folder

let copying = false;

async function copyToFolder(ids, label, name) {
  if (copying || !ids.length) return;
  let folder;
  try {
    folder = await command('selPath');
  } catch (error) {
    showError('The folder chooser could not open', error);
    return;
  }
  if (!folder) return;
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
  if (row.order.some((id) => !byId.has(id))) await refreshLibrary();
  playlist = row.order.map((id) => {
    const track = byId.get(id);
    return track ? playlistItem(track) : { id, artist: '', title: `Track ${id} (not in the library)`, bpm: null, length: 0, path: '' };
  });
  $('#pl-name').value = row.name;
  $('#pl-genre').value = row.genre;
  $('#pl-description').value = row.description;
  playlistFiles.setEditing(row);
  renderPlaylist();
  toast(`Loaded “${row.name}”.`, 'success');
}

async function removePlaylist(row) {
  const sure = await confirmDialog(`Remove the playlist “${row.name}”? This cannot be undone.`, 'Remove');
  if (!sure) return;
  try {
    await command('removePlaylist ' + fields(['i', row.id]));
    playlistFiles.playlistRemoved(row.id);
    toast(`Removed “${row.name}”.`, 'success');
    runPlaylistSearch();
  } catch (error) {
    showError('The playlist could not be removed', error);
  }
}

function confirmDialog(text, okLabel) {
  return new Promise((resolve) => {
    const dialog = h('dialog', { class: 'pw-dialog' },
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
renderPlaylist();
rebuildShown();
initWorkout({ toast, showError, copyToFolder, playlistsChanged: runPlaylistSearch });
