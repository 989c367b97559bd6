// The Pulsewright page: wires the views. Library (track table, scan, measurement, corrections),
// Find by tempo, Playlists, Share and Workout each live in their own module; the tracks they
// share are in track_store.js, and every command text is written in host.js.

// First: its start-up notice must be the page's first command, ahead of any that waits on a
// library another program holds locked.
import './outcomes.js';
import { $ } from './dom.js';
import { measuring } from './measure.js';
import * as store from './track_store.js';
import { initUndoKeys, toast, showError, confirmDialog } from './notices.js';
import { initTabs } from './tabs.js';
import { initLibraryView, rebuildShown } from './library_view.js';
import { initLibraryScan, isScanning } from './library_scan.js';
import { initLibraryMeasure, cancelMeasuring } from './library_measure.js';
import { initLibraryEdit } from './library_edit.js';
import { initTempoView } from './tempo_view.js';
import {
  initPlaylistsView,
  restoreBuilder,
  runPlaylistSearch,
  saveBuilder,
  copyToFolder,
  playlistIds,
  isCopying,
} from './playlists_view.js';
import { initShareView, isSubmitting } from './share_view.js';
import * as playlistFiles from './playlist_files.js';
import { initWorkout } from './workout.js';
import './tempo_checks.js';
import { initPlayer } from './player.js';

initUndoKeys();
initTabs();
store.subscribe('error', showError);
initLibraryView();
initLibraryScan();
initLibraryMeasure();
initLibraryEdit();
initTempoView();
initPlaylistsView();
initShareView();
initPlayer();

$('#about-button').addEventListener('click', () => window.Pulsewright.showAbout());
$('#quit-button').addEventListener('click', async () => {
  if (
    (measuring() || isScanning() || isCopying() || isSubmitting()) &&
    !(await confirmDialog('A job is still running. Quit Pulsewright anyway?', 'Quit'))
  )
    return;
  cancelMeasuring();
  document.body.classList.add('is-ended');
  window.external.CB_Close();
});

window.addEventListener('pulsewright:connected', () => {
  store.refreshLibrary();
  runPlaylistSearch();
});
window.addEventListener('pulsewright:ended', () => document.body.classList.add('is-ended'));

playlistFiles.initPlaylistFiles({ saveBuilder, playlistIds });
restoreBuilder();
rebuildShown();
initWorkout({ toast, showError, copyToFolder, playlistsChanged: runPlaylistSearch });
