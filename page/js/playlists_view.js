// The Playlists view: the playlist builder (order by drag or Alt+arrows, save, clear, kept across
// reloads), copying a playlist to a folder, and the saved playlists (search, load, remove).

import { parseFields, fieldText, formatLength, formatBpm, basename, shownNames } from './fields.js';
import { h, $, $$, countOf, tempoClass } from './dom.js';
import * as host from './host.js';
import { copyOutcome } from './outcomes.js';
import * as playlistFiles from './playlist_files.js';
import * as prefs from './prefs.js';
import { remember } from './undo.js';
import * as store from './track_store.js';
import { showView } from './tabs.js';
import { toast, undoableToast, showError, confirmDialog, choiceDialog, choosePath } from './notices.js';

let playlist = []; // {id, artist, title, bpm, length, path}
// The builder as it was last saved or loaded; a builder that differs holds unsaved work.
let builderSaved = '';
const builderListeners = [];

// The ids of the builder's tracks, in play order.
export function playlistIds() {
  return playlist.map((item) => item.id);
}

// listener(): runs after each change of the builder's tracks.
export function onBuilderChanged(listener) {
  builderListeners.push(listener);
}

function playlistItem(row) {
  return {
    id: String(row.id),
    ...shownNames(row.artist, row.title, row.path || ''),
    bpm: row.bpm,
    length: row.length || 0,
    path: row.path || '',
  };
}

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

// The builder as the last page left it.
export function restoreBuilder() {
  const kept = prefs.load('builder', { playlist: [], name: '', genre: '', description: '', saved: '' });
  const items = Array.isArray(kept.playlist) ? kept.playlist.filter((item) => item && item.id) : [];
  setBuilder(
    {
      playlist: items,
      name: String(kept.name || ''),
      genre: String(kept.genre || ''),
      description: String(kept.description || ''),
    },
    String(kept.saved || ''),
  );
}

// Asks before unsaved work in the builder is replaced; true when it may go.
async function mayDiscardBuilder(what) {
  if (!builderUnsaved()) return true;
  return confirmDialog(`The playlist builder holds changes that are not saved. ${what} anyway?`, what);
}

// Adds result rows; tracks already in the playlist are added again only when the user says so.
export async function addToPlaylist(rows) {
  const valid = rows.filter((row) => row.id);
  const inPlaylist = new Set(playlist.map((item) => item.id));
  const repeated = valid.filter((row) => inPlaylist.has(String(row.id)));
  let adding = valid;
  if (repeated.length) {
    const name = (row) => `“${row.title || basename(row.path)}”`;
    const answer = await choiceDialog(
      valid.length === 1
        ? `${name(valid[0])} is already in the playlist. Add it again?`
        : `${countOf(repeated.length, 'track')} of these ${valid.length} ${repeated.length === 1 ? 'is' : 'are'} already in the playlist.`,
      valid.length === repeated.length
        ? [['again', valid.length === 1 ? 'Add again' : 'Add all again']]
        : [
            ['new', `Add only the ${countOf(valid.length - repeated.length, 'new one')}`],
            ['again', 'Add all again'],
          ],
    );
    if (!answer) return;
    if (answer === 'new') adding = valid.filter((row) => !inPlaylist.has(String(row.id)));
  }
  if (!adding.length) return;
  playlist.push(...adding.map(playlistItem));
  renderPlaylist();
  toast(
    adding.length === 1
      ? `Added “${adding[0].title || basename(adding[0].path)}” to the playlist.`
      : `Added ${adding.length} tracks to the playlist.`,
    'success',
  );
}

function playlistSeconds() {
  return playlist.reduce((sum, item) => sum + (item.length || 0), 0);
}

function renderPlaylist(focusAt) {
  const list = $('#builder-list');
  list.replaceChildren();
  playlist.forEach((item, index) => {
    const li = h(
      'li',
      {
        class: 'builder-item',
        draggable: 'true',
        tabindex: '0',
        'data-index': index,
        'aria-label': `${index + 1}. ${item.artist || 'Unknown artist'}, ${item.title}, ${formatBpm(item.bpm)} BPM`,
      },
      h('span', { class: 'drag-handle', 'aria-hidden': 'true' }, '⋮⋮'),
      h('span', { class: 'builder-index' }, String(index + 1).padStart(2, '0')),
      h(
        'span',
        { class: 'builder-name' },
        h('strong', {}, item.title || '—'),
        h('span', {}, item.artist || 'Unknown artist'),
      ),
      h('span', { class: 'bpm-badge ' + (item.bpm ? tempoClass(item.bpm) : 'is-empty') }, formatBpm(item.bpm) || '—'),
      h('span', { class: 'builder-length' }, formatLength(item.length)),
      h(
        'span',
        { class: 'builder-moves' },
        h(
          'button',
          {
            type: 'button',
            class: 'icon-button',
            title: 'Move up',
            'aria-label': 'Move up',
            disabled: index === 0,
            onclick: () => moveItem(index, -1),
          },
          '↑',
        ),
        h(
          'button',
          {
            type: 'button',
            class: 'icon-button',
            title: 'Move down',
            'aria-label': 'Move down',
            disabled: index === playlist.length - 1,
            onclick: () => moveItem(index, 1),
          },
          '↓',
        ),
        h(
          'button',
          {
            type: 'button',
            class: 'icon-button remove',
            title: 'Remove',
            'aria-label': 'Remove',
            onclick: () => removeItem(index),
          },
          '✕',
        ),
      ),
    );
    list.append(li);
  });
  const seconds = playlistSeconds();
  const count = playlist.length;
  $('#builder-total').textContent = `${count} track${count === 1 ? '' : 's'} · ${formatLength(seconds) || '0:00'}`;
  $('#playlist-chip-text').textContent = count
    ? `Playlist · ${count} · ${formatLength(seconds) || '0:00'}`
    : 'Playlist is empty';
  $('#playlist-chip').classList.toggle('has-items', count > 0);
  $('#builder-empty').hidden = count > 0;
  $('#pl-save').disabled = count === 0;
  $('#pl-copy').disabled = count === 0 || copying;
  $('#pl-clear').disabled = count === 0;
  playlistFiles.builderChanged(count);
  if (focusAt != null && list.children[focusAt]) list.children[focusAt].focus();
  keepBuilder();
  for (const listener of builderListeners) listener();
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
  undoableToast(
    `Removed “${item.title}” from the playlist.`,
    remember(`the removal of “${item.title}”`, () => {
      playlist.splice(Math.min(index, playlist.length), 0, item);
      renderPlaylist();
    }),
  );
}

function onBuilderKey(event) {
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
}

function wireDragging() {
  let dragFrom = -1;
  const list = $('#builder-list');
  list.addEventListener('dragstart', (event) => {
    const li = event.target.closest('.builder-item');
    if (!li) return;
    dragFrom = Number(li.dataset.index);
    li.classList.add('is-dragging');
    event.dataTransfer.effectAllowed = 'move';
    event.dataTransfer.setData('text/plain', String(dragFrom));
  });
  list.addEventListener('dragover', (event) => {
    const li = event.target.closest('.builder-item');
    if (!li || dragFrom < 0) return;
    event.preventDefault();
    for (const other of $$('.builder-item')) other.classList.remove('drop-before', 'drop-after');
    const box = li.getBoundingClientRect();
    li.classList.add(event.clientY < box.top + box.height / 2 ? 'drop-before' : 'drop-after');
  });
  list.addEventListener('drop', (event) => {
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
  list.addEventListener('dragend', () => {
    dragFrom = -1;
    for (const other of $$('.builder-item')) other.classList.remove('is-dragging', 'drop-before', 'drop-after');
  });
}

async function clearBuilder() {
  if (!(await mayDiscardBuilder('Clear'))) return;
  const before = builderState();
  const savedBefore = builderSaved;
  const editingBefore = playlistFiles.editingRow();
  setBuilder({ playlist: [], name: '', genre: '', description: '' }, '');
  playlistFiles.setEditing(null);
  undoableToast(
    'The playlist builder was cleared.',
    remember('the clearing of the playlist builder', () => {
      setBuilder(before, savedBefore);
      playlistFiles.setEditing(editingBefore);
    }),
  );
}

// Save updates the saved playlist loaded into the builder; asNew (and a builder not loaded from
// a saved playlist) adds a new one.
export async function saveBuilder(asNew) {
  const name = fieldText($('#pl-name').value.trim());
  if (!name) {
    toast('Give the playlist a name first.', 'error');
    $('#pl-name').focus();
    return;
  }
  const saving = {
    name,
    genre: fieldText($('#pl-genre').value.trim()),
    description: fieldText($('#pl-description').value.trim()),
    seconds: Math.round(playlistSeconds()),
    ids: playlistIds(),
  };
  try {
    const updated = await playlistFiles.savePlaylist(saving, asNew);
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
let copyCancelled = false;
let lastCopyFolder = '';

export const isCopying = () => copying;

// Copies the tracks of ids (in play order) to a folder the user chooses; label names them in the
// panel ("the playlist"), name is the playlist's.
export async function copyToFolder(ids, label, name, playlistId = '') {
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
    copy = await playlistFiles.prepareDeviceCopy(ids, name, folder, playlistId);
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
    await copy.start();
  } catch (error) {
    copying = false;
    $('#copy-panel').hidden = true;
    renderPlaylist();
    showError('The copy could not start', error);
  }
}

function copyProgress(text) {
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
    $('#copy-text').textContent = copyCancelled
      ? 'Copy cancelled. Files already copied stay in the folder.'
      : 'Copy finished: the files are numbered in play order.';
    $('#copy-cancel').disabled = true;
    renderPlaylist();
    toast(copyCancelled ? 'Copy cancelled.' : 'Playlist copied.', copyCancelled ? 'info' : 'success');
  }
}

// ------------------------------------------------------------------------------------------------
// Saved playlists

export async function runPlaylistSearch() {
  const keywords = fieldText($('#pl-keywords').value);
  const list = $('#saved-list');
  list.setAttribute('aria-busy', 'true');
  try {
    const rows = await host.searchPlaylists(keywords);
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
    list.append(
      h(
        'div',
        { class: 'results-empty' },
        keywords.trim() ? 'No saved playlist matches these keywords.' : 'No playlists saved yet.',
      ),
    );
    return;
  }
  for (const row of rows) {
    const extras = playlistFiles.savedExtras(row);
    list.append(
      h(
        'article',
        { class: 'saved-item' },
        h(
          'div',
          { class: 'saved-main' },
          h('h3', {}, row.name || 'Untitled', extras.tag),
          h(
            'div',
            { class: 'saved-meta' },
            [row.genre, countOf(row.order.length, 'track'), formatLength(row.length)].filter(Boolean).join(' · '),
          ),
          row.description ? h('p', {}, row.description) : null,
        ),
        h(
          'div',
          { class: 'saved-actions' },
          h('button', { type: 'button', class: 'button small', onclick: () => loadPlaylist(row) }, 'Load'),
          h(
            'button',
            {
              type: 'button',
              class: 'button small',
              disabled: copying,
              onclick: () => copyToFolder(row.order, `“${row.name}”`, row.name, row.id),
            },
            'Copy…',
          ),
          extras.exportButton,
          h(
            'button',
            { type: 'button', class: 'button small ghost danger', onclick: () => removePlaylist(row) },
            'Remove',
          ),
        ),
      ),
    );
  }
}

async function loadPlaylist(row) {
  if (!(await mayDiscardBuilder('Load'))) return;
  const before = builderState();
  const savedBefore = builderSaved;
  if (row.order.some((id) => !store.byId.has(id))) await store.refreshLibrary();
  const editingBefore = playlistFiles.editingRow();
  const state = {
    playlist: row.order.map((id) => {
      const track = store.byId.get(id);
      return track
        ? playlistItem(track)
        : { id, artist: '', title: `Track ${id} (not in the library)`, bpm: null, length: 0, path: '' };
    }),
    name: row.name,
    genre: row.genre,
    description: row.description,
  };
  setBuilder(state, builderKey(state));
  playlistFiles.setEditing(row);
  undoableToast(
    `Loaded “${row.name}”.`,
    remember(`the loading of “${row.name}”`, () => {
      setBuilder(before, savedBefore);
      playlistFiles.setEditing(editingBefore);
    }),
  );
}

async function removePlaylist(row) {
  const sure = await confirmDialog(`Remove the playlist “${row.name}”?`, 'Remove');
  if (!sure) return;
  try {
    await host.removePlaylist(row.id);
    playlistFiles.playlistRemoved(row.id);
    // Undoing stores the playlist again as it was (under a new number, as not yet shared).
    undoableToast(
      `Removed “${row.name}”.`,
      remember(`the removal of “${row.name}”`, async () => {
        await host.savePlaylist({
          name: row.name,
          genre: row.genre,
          description: row.description,
          seconds: row.length || 0,
          ids: row.order,
        });
        runPlaylistSearch();
      }),
    );
    runPlaylistSearch();
  } catch (error) {
    showError('The playlist could not be removed', error);
  }
}

export function initPlaylistsView() {
  lastCopyFolder = String(prefs.load('copy', { folder: '' }).folder || '');
  for (const id of ['#pl-name', '#pl-genre', '#pl-description']) $(id).addEventListener('input', keepBuilder);
  $('#builder-list').addEventListener('keydown', onBuilderKey);
  wireDragging();
  $('#pl-clear').addEventListener('click', clearBuilder);
  $('#playlist-chip').addEventListener('click', () => showView('playlists'));
  $('#pl-save').addEventListener('click', () => saveBuilder(false));
  host.on('onCopyProgress', copyProgress);
  $('#pl-copy').addEventListener('click', () =>
    copyToFolder(playlistIds(), 'the playlist', $('#pl-name').value.trim(), playlistFiles.builderPlaylistId()),
  );
  $('#copy-cancel').addEventListener('click', () => {
    copyCancelled = true;
    $('#copy-text').textContent = 'Cancelling the copy…';
    host.cancelCopyPlaylist().catch((error) => showError('The copy could not be cancelled', error));
  });
  $('#pl-search-form').addEventListener('submit', (event) => {
    event.preventDefault();
    runPlaylistSearch();
  });
}
