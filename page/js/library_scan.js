// The Library view's folder scan: choosing the music folder, the scan's tracks taken into the
// store as the host reports them, and after a whole scan the library's tracks whose files it did
// not find, offered for removal.

import { parseFields, leadingNumber, dirname, shownNames, joinPath, folderWithSeparator } from './fields.js';
import { $, ltr, countOf } from './dom.js';
import * as host from './host.js';
import { measuring } from './measure.js';
import { scanShortfall } from './outcomes.js';
import * as playlistFiles from './playlist_files.js';
import * as store from './track_store.js';
import { tracks } from './track_store.js';
import { libraryPrefs, saveLibraryPrefs } from './library_prefs.js';
import { showView } from './tabs.js';
import { toast, showError, confirmDialog, choosePath } from './notices.js';

let folder = '';
let scanning = false;
let scanFound = 0;
let scanSeen = new Set(); // paths the scan under way reported
let scanSub = true; // the sub-folder switch of the scan under way

export const isScanning = () => scanning;
// The folder chosen for scans ('' before one is chosen).
export const scanFolder = () => folder;

function saveSettings() {
  saveLibraryPrefs({ scanFolder: folder, scanSub: $('#scan-sub').checked });
}

function showScanFolder() {
  $('#scan-path').textContent = folder ? ltr(folder) : 'No folder chosen';
  $('#scan-path').title = folder;
}

async function chooseScanFolder() {
  try {
    const path = await choosePath({ title: 'Choose a music folder', foldersOnly: true, start: folder });
    if (!path) return;
    folder = path;
    showScanFolder();
    saveSettings();
    $('#scan-start').disabled = scanning;
    showView('library');
  } catch (error) {
    showError('The folder chooser could not open', error);
  }
}

function setScanning(on) {
  scanning = on;
  $('#scan-start').hidden = on;
  $('#scan-start').disabled = !folder;
  $('#scan-cancel').hidden = !on;
  $('#choose-folder').disabled = on;
  document.body.classList.toggle('is-scanning', on);
  store.jobsChanged();
}

async function startScan() {
  if (!folder || scanning || measuring()) return;
  scanFound = 0;
  scanSeen = new Set();
  scanSub = $('#scan-sub').checked;
  setScanning(true);
  $('#scan-status').textContent = 'Scanning…';
  try {
    await host.scanFiles(folder, $('#scan-sub').checked);
  } catch (error) {
    setScanning(false);
    $('#scan-status').textContent = '';
    showError('The scan could not start', error);
  }
}

function takeScanRecord(text) {
  const record = parseFields(text);
  const recordFolder = record.D ?? '';
  const name = record.F ?? '';
  const path = joinPath(recordFolder, name);
  const track = store.trackFor(path);
  scanSeen.add(path);
  if (track.missing) store.setMissing(track, false, '');
  const names = shownNames(record.a ?? track.artist, record.t ?? track.title, path);
  if (names.artist !== track.artist || names.title !== track.title) {
    if (!store.isArriving(track)) store.resort();
  }
  store.takeScanFields(track, {
    artist: names.artist,
    title: names.title,
    year: record.y ?? track.year,
    genre: record.g ?? track.genre,
    tagBpm: playlistFiles.tagTempoOf(record),
    inLibrary: Boolean(record.B),
    bpm: record.B ? leadingNumber(record.B) : undefined,
  });
  scanFound++;
  $('#scan-status').textContent = `Scanning… ${scanFound.toLocaleString()} files`;
  store.changed();
}

function scanEnded(text) {
  setScanning(false);
  $('#scan-status').textContent = text;
  store.changedNow();
}

// After a whole scan, the library's tracks in the scanned folder that the scan did not find are
// marked missing, and the user is offered their removal from the library.
function markMissing(scanned, withSubfolders) {
  const base = folderWithSeparator(scanned);
  const inScope = (path) => (withSubfolders ? path.startsWith(base) : folderWithSeparator(dirname(path)) === base);
  const missing = tracks.filter((t) => t.pathInLibrary && t.id && inScope(t.path) && !scanSeen.has(t.path));
  for (const track of missing) store.setMissing(track, true, 'The file was not found by the last scan.');
  store.touched();
  if (!missing.length) return;
  const text =
    missing.length === 1
      ? `“${missing[0].title || missing[0].file}” is in the library, but its file was not found.`
      : `${countOf(missing.length, 'track')} in the library were not found in this folder.`;
  toast(text, 'info', { label: 'Remove from the library…', run: () => removeMissing(missing) });
}

async function removeMissing(list) {
  const gone = list.filter((t) => t.missing && t.id);
  if (!gone.length) return;
  const sure = await confirmDialog(
    `Remove ${countOf(gone.length, 'missing track')} from the library? Their files are not touched; playlists that hold them show them as not in the library.`,
    'Remove',
  );
  if (!sure) return;
  try {
    await host.removeTracks(gone.map((t) => t.id));
  } catch (error) {
    showError('The missing tracks could not be removed', error);
    return;
  }
  store.forget(gone);
  toast(`Removed ${countOf(gone.length, 'missing track')} from the library.`, 'success');
  store.changedNow();
}

// The ScanFormats setting, shown by the "Only MP3 and WMA" switch: the host keeps it, so the
// command line's scans follow it too.
let onlyClassic = false;

async function readOnlyClassic() {
  try {
    onlyClassic = parseFields(await host.scanFormatSetting()).f === 'mp3wma';
  } catch {
    onlyClassic = false;
  }
  $('#scan-classic').checked = onlyClassic;
}

async function setOnlyClassic(on) {
  try {
    await host.setScanFormatSetting(on);
    onlyClassic = on;
  } catch (error) {
    $('#scan-classic').checked = onlyClassic;
    showError('The setting could not be changed', error);
  }
}

export function initLibraryScan() {
  folder = String(libraryPrefs.scanFolder || '');
  $('#scan-sub').checked = libraryPrefs.scanSub !== false;
  Object.assign(libraryPrefs, { scanFolder: folder, scanSub: $('#scan-sub').checked });
  $('#scan-sub').addEventListener('change', saveSettings);
  $('#scan-classic').addEventListener('change', (event) => setOnlyClassic(event.target.checked));
  window.addEventListener('pulsewright:connected', readOnlyClassic);
  showScanFolder();

  $('#choose-folder').addEventListener('click', chooseScanFolder);
  $('#empty-choose').addEventListener('click', async () => {
    await chooseScanFolder();
    if (folder && !scanning) startScan();
  });
  $('#scan-start').addEventListener('click', startScan);
  $('#scan-cancel').addEventListener('click', () => {
    $('#scan-status').textContent = 'Cancelling…';
    host.cancelScan().catch((error) => showError('The scan could not be cancelled', error));
  });

  host.on('onFileScanData', takeScanRecord);
  host.on('onFileScanDone', (text) => {
    const found = scanFound
      ? `Found ${countOf(scanFound, 'audio file')}.`
      : onlyClassic
        ? 'No MP3 or WMA files were found there.'
        : 'No audio files were found there.';
    scanEnded([found, scanShortfall(text)].filter(Boolean).join(' '));
    markMissing(folder, scanSub);
  });
  host.on('onFileScanCancelled', (text) =>
    scanEnded([`Scan cancelled after ${countOf(scanFound, 'file')}.`, scanShortfall(text)].filter(Boolean).join(' ')),
  );
}
