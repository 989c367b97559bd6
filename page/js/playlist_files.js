// Tempo tags and playlist files on the page: the tag tempo beside the measured one and taken into
// the library (one track or all at once), tempos written into the files' tags (off unless the
// user turns it on), M3U8 export, device-ready copies, and which saved playlist the builder is
// editing (Save updates it, "Save as new" adds another).

import { parseFields, fieldText, formatBpm, leadingNumber, dirname, joinPath } from './fields.js';
import * as prefs from './prefs.js';
import * as host from './host.js';
import { h, $ } from './dom.js';
import { tracks, selected, changed, setTagTempo, setTagBpm } from './track_store.js';
import { toast, showError, confirmDialog } from './notices.js';

// Set by initPlaylistFiles: what the playlist builder shares with this module.
// { saveBuilder(asNew), playlistIds() }
let app = null;
let writeTagsOn = false;
let editing = null; // { id, name } of the saved playlist in the builder, or null

// ------------------------------------------------------------------------------------------------
// Tag tempos

// The "|T" of a scan record: the tempo in the file's own tag, or null.
export function tagTempoOf(record) {
  const value = leadingNumber(record.T);
  return Number.isFinite(value) && value > 0 ? value : null;
}

const waitingForTag = (track) => track.tagBpm && !track.bpm;

// The small tag badge beside the tempo badge of a table row.
export function decorateTempoCell(cell, track) {
  let tag = cell.querySelector('.tag-bpm');
  if (!tag) {
    tag = document.createElement('button');
    tag.type = 'button';
    tag.className = 'tag-bpm';
    tag.dataset.act = 'tag';
    tag.tabIndex = -1;
    // Right after the tempo badge: the row's code finds the badge first and its bar last.
    cell.firstChild.after(tag);
  }
  tag.hidden = !track.tagBpm;
  if (!track.tagBpm) return;
  tag.textContent = 'tag ' + formatBpm(track.tagBpm);
  const usable = waitingForTag(track);
  tag.disabled = !usable;
  tag.classList.toggle('is-usable', usable);
  tag.title = usable ? 'Use the tempo in the file’s tag' : 'Tempo in the file’s tag (the library’s tempo is kept)';
  tag.setAttribute('aria-label', tag.title + ': ' + formatBpm(track.tagBpm) + ' BPM');
}

async function takeOne(track) {
  const reply = await host.takeTagTempo(track.path);
  const bpm = leadingNumber(parseFields(reply).b);
  setTagTempo(track, Number.isFinite(bpm) ? bpm : track.tagBpm);
}

export async function takeTagTempo(track) {
  if (!waitingForTag(track)) return;
  try {
    await takeOne(track);
    toast(`${track.title || track.file}: tempo ${formatBpm(track.bpm)} BPM taken from its tag.`, 'success');
  } catch (error) {
    showError('The tag’s tempo could not be taken', error);
  }
  changed();
  updateLibraryTools();
}

async function takeAllTagTempos() {
  const list = tracks.filter(waitingForTag);
  if (!list.length) return;
  $('#tag-take-all').disabled = true;
  let taken = 0;
  const failures = [];
  for (const track of list) {
    try {
      await takeOne(track);
      taken++;
    } catch (error) {
      failures.push(`${track.file}: ${error.message}`);
    }
  }
  changed();
  updateLibraryTools();
  if (failures.length) {
    toast(
      `Took the tag tempo of ${taken} of ${list.length} tracks. Not taken: ${failures.slice(0, 3).join('; ')}${failures.length > 3 ? '; …' : ''}`,
      'error',
    );
  } else {
    toast(`Took the tag tempo of ${taken} track${taken === 1 ? '' : 's'}.`, 'success');
  }
}

async function setWriteTags(on) {
  if (on) {
    const sure = await confirmDialog(
      'Pulsewright will change your own music files: it writes the tempo into their tags (MP3, WAV, AIFF: TBPM; WMA: WM/BeatsPerMinute; M4A: tmpo; FLAC, Ogg, Opus: BPM). ' +
        'The audio and every other tag stay as they are, and a file that cannot be written is left untouched, ' +
        'but other programs will see the new tempo. Keep a backup of your music. Turn this on?',
      'Turn on',
    );
    if (!sure) {
      $('#tag-write-switch').checked = false;
      return;
    }
  }
  try {
    await host.setTagWriteSetting(on);
    writeTagsOn = on;
  } catch (error) {
    showError('The setting could not be changed', error);
  }
  $('#tag-write-switch').checked = writeTagsOn;
  updateLibraryTools();
}

async function writeSelectedTags() {
  const list = tracks.filter((track) => selected.has(track.path) && track.bpm > 0);
  if (!writeTagsOn || !list.length) return;
  $('#tag-write-selected').disabled = true;
  let written = 0;
  const failures = [];
  for (const track of list) {
    try {
      await host.writeTempoTag(track.path);
      setTagBpm(track, Math.round(track.bpm));
      written++;
    } catch (error) {
      failures.push(error.message);
    }
  }
  changed();
  updateLibraryTools();
  if (failures.length) {
    toast(
      `Wrote the tempo into ${written} of ${list.length} files. Not written: ${failures.slice(0, 3).join('; ')}${failures.length > 3 ? '; …' : ''}`,
      'error',
    );
  } else {
    toast(`Wrote the tempo into the tags of ${written} file${written === 1 ? '' : 's'}.`, 'success');
  }
}

export function updateLibraryTools() {
  const take = $('#tag-take-all');
  if (!take) return;
  const waiting = tracks.filter(waitingForTag).length;
  take.disabled = waiting === 0;
  take.textContent = waiting ? `Use tag tempos (${waiting.toLocaleString()})` : 'Use tag tempos';
  const withTempo = tracks.filter((track) => selected.has(track.path) && track.bpm > 0).length;
  $('#tag-write-selected').hidden = !writeTagsOn;
  $('#tag-write-selected').disabled = !writeTagsOn || withTempo === 0;
}

function buildLibraryTools() {
  const row = h(
    'div',
    { class: 'toolbar-row tag-tools' },
    h(
      'button',
      {
        type: 'button',
        class: 'button',
        id: 'tag-take-all',
        disabled: true,
        title: 'Store the tempo in the tags of every track that has no tempo in the library yet',
      },
      'Use tag tempos',
    ),
    h(
      'label',
      { class: 'switch', title: 'Off: Pulsewright never changes your music files' },
      h('input', { type: 'checkbox', id: 'tag-write-switch' }),
      h('span', {}),
      ' Write tempos into my files’ tags',
    ),
    h(
      'button',
      { type: 'button', class: 'button', id: 'tag-write-selected', hidden: true, disabled: true },
      'Write tempo tags of selected',
    ),
  );
  $('#view-library .toolbar').append(row);
  $('#tag-take-all').addEventListener('click', takeAllTagTempos);
  $('#tag-write-switch').addEventListener('change', (event) => setWriteTags(event.target.checked));
  $('#tag-write-selected').addEventListener('click', writeSelectedTags);
  $('#track-body').addEventListener('click', () => setTimeout(updateLibraryTools));
  $('#select-all').addEventListener('change', () => setTimeout(updateLibraryTools));
}

// ------------------------------------------------------------------------------------------------
// Saved playlists: which one the builder edits

// Save updates the playlist being edited while the builder keeps its name; under another name it
// stores a new playlist, and the button says so.
const updatesEditing = () => editing && fieldText($('#pl-name').value.trim()) === editing.name;

function showSaveMode() {
  const label = $('#pl-editing');
  if (label) {
    label.hidden = !editing;
    label.textContent = editing ? `Editing “${editing.name}” #${editing.id}` : '';
  }
  $('#pl-save').textContent = updatesEditing() ? 'Save changes' : editing ? 'Save as a new playlist' : 'Save playlist';
  const asNew = $('#pl-save-new');
  if (asNew) asNew.hidden = !updatesEditing();
}

// The number of the saved playlist the builder holds, while Save would update it; else ''.
export const builderPlaylistId = () => (updatesEditing() ? editing.id : '');

export function setEditing(row) {
  editing = row ? { id: String(row.id), name: row.name } : null;
  showSaveMode();
}

// A saved playlist was removed: the builder no longer edits it.
export function playlistRemoved(id) {
  if (editing && editing.id === String(id)) setEditing(null);
}

export function editingId() {
  return editing ? editing.id : null;
}

// The saved playlist in the builder ({ id, name }), for an undo to put back; null when none.
export function editingRow() {
  return editing ? { ...editing } : null;
}

// Saves the builder's playlist ({ name, genre, description, seconds, ids }, see host.js): updates
// the playlist being edited, or adds a new one when there is none or asNew is set. Resolves true
// when it updated.
export async function savePlaylist(playlist, asNew) {
  const { name } = playlist;
  if (!asNew && updatesEditing()) {
    await host.updatePlaylist(editing.id, playlist);
    showSaveMode();
    return true;
  }
  await host.savePlaylist(playlist);
  // The newest playlist of this name is the one just saved: later saves update it.
  const rows = await host.searchPlaylists(name);
  const mine = rows.filter((row) => row.name === name).sort((a, b) => Number(b.id) - Number(a.id))[0];
  setEditing(mine || null);
  return false;
}

// The parts of a saved playlist's entry that tell same-named playlists apart and export it.
export function savedExtras(row) {
  return {
    tag: h(
      'span',
      {
        class: 'saved-id' + (editing && editing.id === String(row.id) ? ' is-editing' : ''),
        title: editing && editing.id === String(row.id) ? 'In the builder' : 'Playlist number',
      },
      ` #${row.id}`,
    ),
    exportButton: h(
      'button',
      { type: 'button', class: 'button small', onclick: () => exportPlaylist(row.order, row.name) },
      'Export M3U8…',
    ),
  };
}

function buildBuilderTools() {
  const save = $('#pl-save');
  save.after(
    h(
      'button',
      { type: 'button', class: 'button', id: 'pl-save-new', hidden: true, onclick: () => app.saveBuilder(true) },
      'Save as new',
    ),
  );
  $('#pl-copy').after(
    h(
      'button',
      {
        type: 'button',
        class: 'button',
        id: 'pl-export',
        disabled: true,
        onclick: () => exportPlaylist(app.playlistIds(), $('#pl-name').value.trim()),
      },
      'Export M3U8…',
    ),
  );
  $('.builder-actions').after(
    h('div', { class: 'status-text', id: 'pl-editing', hidden: true, 'aria-live': 'polite' }),
    h(
      'label',
      { class: 'switch', title: 'The copies are new files: their tags get the library’s tempo unless this is off' },
      h('input', { type: 'checkbox', id: 'pl-copy-tags', checked: true }),
      h('span', {}),
      ' Write tempos into the copies’ tags',
    ),
  );
  $('#pl-name').addEventListener('input', showSaveMode);
}

export function builderChanged(count) {
  const button = $('#pl-export');
  if (button) button.disabled = count === 0;
}

// ------------------------------------------------------------------------------------------------
// M3U8 export

function fileNameFor(name) {
  // Control characters are no part of a file name on any system the copy may land on.
  const safe = String(name || '')
    .trim()
    // eslint-disable-next-line no-control-regex
    .replace(/[<>:"/\\|?*\u0000-\u001f]/g, '_')
    .replace(/[. ]+$/, '');
  return (safe || 'Playlist') + '.m3u8';
}

// Where the last playlist file went: the save dialog opens there next time.
const exportPrefs = prefs.load('export', { folder: '' });

const PLAYLIST_FILE = /\.m3u8?$/i;

// The file to write: from the save dialog (the window's own, or the page's in the browser), or
// where the host has none, from the folder chooser and the playlist's name.
async function chooseExportFile(name) {
  let file;
  try {
    file = await host.savePath(fileNameFor(name), exportPrefs.folder);
  } catch (error) {
    if (!/no save dialog/.test(String(error && error.message))) throw error;
    const folder = await host.selectPath();
    return folder ? joinPath(folder, fileNameFor(name)) : '';
  }
  if (!file) return '';
  // Players know a playlist by its extension, and the host writes only these.
  return PLAYLIST_FILE.test(file) ? file : file + '.m3u8';
}

async function exportPlaylist(ids, name) {
  if (!ids.length) return;
  let file;
  try {
    file = await chooseExportFile(name);
  } catch (error) {
    showError('The save dialog could not open', error);
    return;
  }
  if (!file) return;
  exportPrefs.folder = dirname(file);
  prefs.save('export', exportPrefs);
  try {
    let reply;
    try {
      reply = await host.exportPlaylist(ids, file);
    } catch (error) {
      if (!host.exportExists(error)) throw error;
      const replace = await confirmDialog(`${file} already exists. Replace it with this playlist?`, 'Replace');
      if (!replace) return;
      reply = await host.exportPlaylist(ids, file, { replace: true });
    }
    const report = parseFields(reply);
    const problems = [];
    if (Number(report.m))
      problems.push(
        `${report.m} track${report.m === '1' ? ' has' : 's have'} no file in the library and ${report.m === '1' ? 'was' : 'were'} left out`,
      );
    if (Number(report.u))
      problems.push(
        `${report.u} file name${report.u === '1' ? ' is' : 's are'} not valid UTF-8 and ${report.u === '1' ? 'was' : 'were'} written as stored: ${(report.U || '').split('\n').join(', ')}`,
      );
    if (Number(report.x))
      problems.push(
        `${report.x} file name${report.x === '1' ? ' holds' : 's hold'} a line break, which a playlist line cannot hold, and ${report.x === '1' ? 'was' : 'were'} left out: ${(report.X || '').split('\n').join(', ')}`,
      );
    const written = `Wrote ${file} with ${report.k} entr${report.k === '1' ? 'y' : 'ies'}.`;
    toast(problems.length ? `${written} ${problems.join('; ')}.` : written, problems.length ? 'error' : 'success');
  } catch (error) {
    showError('The playlist file could not be written', error);
  }
}

// ------------------------------------------------------------------------------------------------
// Device copies

const formatBytes = (n) => {
  const units = ['bytes', 'KB', 'MB', 'GB', 'TB'];
  let value = Number(n);
  let unit = 0;
  while (value >= 1000 && unit < units.length - 1) {
    value /= 1000;
    unit++;
  }
  return `${unit ? value.toFixed(1) : value} ${units[unit]}`;
};

// Asks the host what a copy into folder would do and asks the user what needs a decision. Resolves
// with { folder, start() } (start() sends the copy), or null when the user stopped it.
export async function prepareDeviceCopy(ids, name, folder, playlistId = '') {
  const copy = { ids, folder, name: fieldText(name || 'Playlist'), playlistId: String(playlistId || '') };
  const plan = parseFields(await host.planDeviceCopy(copy));
  const needed = Number(plan.b);
  if (plan.a !== '' && plan.a != null && needed > Number(plan.a)) {
    const go = await confirmDialog(
      `The copy needs ${formatBytes(needed)} but only ${formatBytes(plan.a)} are free at ${folder}. ` +
        'Copy anyway? The files that do not fit will fail and be reported.',
      'Copy anyway',
    );
    if (!go) return null;
  }
  let remove = false;
  if (Number(plan.s) > 0) {
    const names = (plan.S || '').split('\n');
    remove = await confirmDialog(
      `${plan.f} holds ${plan.s} earlier cop${plan.s === '1' ? 'y' : 'ies'} of this playlist that ${plan.s === '1' ? 'is' : 'are'} no longer in it: ` +
        `${names.slice(0, 5).join(', ')}${names.length > 5 ? ', …' : ''}. Remove ${plan.s === '1' ? 'it' : 'them'}? ` +
        'Files that are not this playlist’s are never touched.',
      'Remove',
    );
  }
  const tags = $('#pl-copy-tags');
  const writeTags = !(tags && !tags.checked);
  return { start: () => host.copyPlaylistToDevice(copy, { writeTags, removeEarlier: remove }), folder: plan.f };
}

// The closing onCopyProgress has told the copy's outcome (copied, missing, failed, refused) in
// the playlists view; the device copy's own report adds what only it does: tags, earlier copies,
// the playlist file.
let copyState = '';
host.on('onCopyProgress', (text) => {
  const record = parseFields(text);
  if (record.c === '2') copyState = record.s ?? '';
});

host.on('onDeviceCopyDone', (text) => {
  const r = parseFields(text);
  const textBox = document.getElementById('copy-text');
  const errors = (r.e || '').split('\n').filter(Boolean);
  // Refused or stopped: the outcome already says why, and there is nothing more to tell.
  if (copyState === 'refused' || copyState === 'failed') return;
  const details = [];
  if (Number(r.t)) details.push(`tempo written into ${r.t}`);
  if (Number(r.u)) details.push(`tempo not written into ${r.u}`);
  if (Number(r.r)) details.push(`${r.r} earlier cop${r.r === '1' ? 'y' : 'ies'} removed`);
  if (Number(r.s)) details.push(`${r.s} earlier cop${r.s === '1' ? 'y' : 'ies'} kept`);
  const playlistFile = r.l ? ` Playlist file: ${r.l}.` : ' No playlist file was written.';
  const troubled = Number(r.m) || Number(r.f);
  if (troubled) {
    // Keep the outcome's words ("Copied 2 of 3 files. 1 file was missing: ...") and add to them.
    if (textBox) textBox.textContent += (details.length ? ` (${details.join(', ')}.)` : '') + playlistFile;
  } else {
    const parts = [`${r.k} file${r.k === '1' ? '' : 's'} copied`, ...details];
    const summary = (r.c === '1' ? 'Copy cancelled: ' : 'Copy finished: ') + parts.join(', ') + '.' + playlistFile;
    if (textBox) textBox.textContent = summary;
  }
  if (Number(r.u) || (!r.l && errors.length)) {
    toast(`Not everything of the copy worked: ${errors.slice(0, 3).join('; ')}`, 'error');
  }
});

export function initPlaylistFiles(context) {
  app = context;
  buildLibraryTools();
  buildBuilderTools();
  host.on('onFileScanData', () => updateLibraryTools());
  host.on('onFileScanDone', () => updateLibraryTools());
  window.addEventListener('pulsewright:connected', async () => {
    try {
      writeTagsOn = parseFields(await host.tagWriteSetting()).w === '1';
    } catch {
      writeTagsOn = false;
    }
    $('#tag-write-switch').checked = writeTagsOn;
    updateLibraryTools();
  });
}
