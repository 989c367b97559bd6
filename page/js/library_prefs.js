// The Library view's settings kept across reloads: the table's sort and filter (library_view.js)
// and the scan's folder (library_scan.js), stored together.

import * as prefs from './prefs.js';

export const libraryPrefs = prefs.load('library', {
  sortKey: 'artist',
  sortUp: true,
  filterText: '',
  showKind: 'all',
  halfTime: false,
  scanFolder: '',
  scanSub: true,
});

// changes: the settings that changed; the others are stored as they were.
export function saveLibraryPrefs(changes) {
  Object.assign(libraryPrefs, changes);
  const { sortKey, sortUp, filterText, showKind, halfTime, scanFolder, scanSub } = libraryPrefs;
  prefs.save('library', { sortKey, sortUp, filterText, showKind, halfTime, scanFolder, scanSub });
}
