// The page's side of the host's commands and notifications: one place that sends commands,
// defines every page function the host calls, and runs the host's one-at-a-time jobs (matching,
// playlist search, tempo measurement) in order.

import { parseFields, fields, decimal, shownNames } from './fields.js';

// The page functions the host calls by name, as docs/protocol.md lists them (a test holds the two
// equal). Each forwards its one text to the listeners that the views registered; their results
// do not matter to the host.
export const PAGE_FUNCTIONS = [
  'onFileScanData',
  'onFileScanDone',
  'onFileScanCancelled',
  'onPercentDone',
  'onDetectBPM',
  'onScanBPMError',
  'onScanBPMCancelled',
  'onMatchBPM',
  'onMatchBPMDone',
  'onMatchPlaylist',
  'onCopyProgress',
  'onSubmitProgress',
  'onSubmitDone',
  'onSubmitCancelled',
  'onSubmitPreview',
  'onMeasureTrack',
  'onMeasureProgress',
  'onMeasureDone',
  'onMeasureCancelled',
  'onDeviceCopyDone',
  'onTrackList',
  'onRenderProgress',
  'onRenderDone',
];

const listeners = new Map(PAGE_FUNCTIONS.map((name) => [name, new Set()]));

for (const name of PAGE_FUNCTIONS) {
  window[name] = function (text) {
    for (const listener of listeners.get(name)) {
      try {
        listener(text ?? '');
      } catch (error) {
        console.error(name, error);
      }
    }
  };
}

export function on(name, listener) {
  if (!listeners.has(name)) throw new Error(`${name} is not a page function the host calls (docs/protocol.md)`);
  listeners.get(name).add(listener);
  return () => listeners.get(name).delete(listener);
}

export class HostError extends Error {}

// Sends one command text; resolves with the reply, rejects with a HostError when the host
// answers with an error, or when the connection is lost.
export async function command(text) {
  let reply;
  try {
    reply = await window.external.InvokeFunc(text);
  } catch (error) {
    throw new HostError(error.message || String(error));
  }
  if (typeof reply === 'string' && /^\s*Error\b/.test(reply)) {
    throw new HostError(reply.replace(/^\s*Error:?\s*/, '') || reply);
  }
  return reply ?? '';
}

// Runs jobs of one kind one after another: the host keeps one cancel flag per kind, and a second
// run of a kind would share it with the first.
class JobQueue {
  constructor() {
    this.queue = [];
    this.current = null;
  }

  // job: { start(): Promise, cancel(): void }; resolves with what the job's finish() gives.
  add(job) {
    return new Promise((resolve, reject) => {
      job.resolve = resolve;
      job.reject = reject;
      this.queue.push(job);
      if (!this.current) this.next();
    });
  }

  async next() {
    const job = this.queue.shift();
    this.current = job || null;
    if (!job) return;
    try {
      await job.start();
    } catch (error) {
      this.finish(job, null, error);
    }
  }

  finish(job, value, error) {
    if (this.current !== job) return;
    if (error) job.reject(error);
    else job.resolve(value);
    this.next();
  }

  cancelAll() {
    for (const job of this.queue) job.resolve(job.partial ? job.partial() : null);
    this.queue = [];
    if (this.current) this.current.cancel();
  }
}

// --- Tempo matching: findMatchingBPM, rows by onMatchBPM, closed by onMatchBPMDone ------------

const matches = new JobQueue();

on('onMatchBPM', (text) => {
  const job = matches.current;
  if (!job) return;
  if (job.cancelled) {
    // The worker clears the flag when it starts, so a cancel sent before that is lost; ask
    // again from inside the row, which the worker sees before its next row.
    command('cancelMatchBPM').catch(() => {});
    return;
  }
  const row = parseFields(text);
  const track = {
    ...shownNames(row.a ?? '', row.t ?? '', row.p ?? ''),
    bpm: Number(row.b),
    id: row.i ?? '',
    path: row.p ?? '',
    length: row.l ? Number(row.l) : null,
  };
  job.rows.push(track);
  if (job.onRow) job.onRow(track);
});
on('onMatchBPMDone', () => {
  const job = matches.current;
  if (job) matches.finish(job, job.rows);
});

// Finds the library's tracks whose tempo lies within tolerance of target. Resolves with the rows
// (also when cancelled: with those that came).
export function findMatching({ target, tolerance, emptyArtist = false, onRow }) {
  const job = {
    rows: [],
    onRow,
    cancelled: false,
    partial: () => [],
    start: () =>
      command(
        'findMatchingBPM ' +
          fields(['b', decimal(target)], ['r', decimal(tolerance)], ...(emptyArtist ? [['a', '1']] : [])),
      ),
    cancel() {
      this.cancelled = true;
      command('cancelMatchBPM').catch(() => {});
    },
  };
  return matches.add(job);
}

export function cancelMatching() {
  matches.cancelAll();
}

// Every track of the library that has a tempo, by three matching runs over (0, 600) BPM (the
// host has no listing command of its own; tolerance is capped at 100).
export async function loadLibraryIndex(onRow) {
  const seen = new Map();
  for (const target of [100, 299.999, 499.998]) {
    const rows = await findMatching({
      target,
      tolerance: 100,
      onRow: (row) => {
        if (!seen.has(row.id)) {
          seen.set(row.id, row);
          if (onRow) onRow(row);
        }
      },
    });
    void rows;
  }
  return [...seen.values()];
}

// --- Playlist search: playlistSearch, rows and the end marker "|x1" by onMatchPlaylist ----------

const searches = new JobQueue();

on('onMatchPlaylist', (text) => {
  const job = searches.current;
  if (!job) return;
  const row = parseFields(text);
  if (row.x === '1') {
    // A search that failed says why on its end marker: it is not an empty result.
    if (row.e) searches.finish(job, null, new HostError(row.e));
    else searches.finish(job, job.rows);
    return;
  }
  if (job.cancelled) return;
  job.rows.push({
    id: row.i ?? '',
    name: row.n ?? '',
    genre: row.g ?? '',
    description: row.d ?? '',
    length: row.l ? Number(row.l) : 0,
    order: (row.o ?? '').split(',').filter(Boolean),
  });
});

export function searchPlaylists(keywords) {
  const job = {
    rows: [],
    cancelled: false,
    partial: () => [],
    start: () => command('playlistSearch ' + fields(['k', keywords])),
    cancel() {
      this.cancelled = true;
      command('cancelPlaylistSearch').catch(() => {});
    },
  };
  return searches.add(job);
}

// --- Command texts ------------------------------------------------------------------------------
// Every command the views send is written here, so that a command's name and its fields are in
// one place. Each sends its command and resolves with the reply (see command()).

// The host's chooser: folders only, or folders and audio files.
// music: the music folder, where it starts when the user has chosen nothing yet.
export const selectPath = ({ foldersOnly = true, music = '' } = {}) =>
  command(
    'selPath' + (foldersOnly ? '' : ' |kfile') + (music ? `${foldersOnly ? ' ' : ''}${fields(['m', music])}` : ''),
  );
// The save dialog for a playlist file, offering name, starting in folder (else where the last
// choice was). The path to write; empty on cancel.
export const savePath = (name, folder = '') => command('savePath ' + fields(['n', name], ['s', folder]));

export const scanFiles = (folder, withSubfolders) =>
  command('scanFiles ' + fields(['p', folder], ['s', withSubfolders ? '1' : '0']));
// Also stops the decode of a tempo request under way.
export const cancelScan = () => command('cancelScan');

export const listTracks = (listing, batchRows) => command('listTracks ' + fields(['r', listing], ['n', batchRows]));
export const cancelListTracks = () => command('cancelListTracks');

// ids: library ids of the tracks to take out of the library.
export const removeTracks = (ids) => command('removeTracks ' + fields(['l', ids.join(',')]));
export const updateTrackBPM = (path, bpm) => command('updateTrackBPM ' + fields(['p', path], ['b', decimal(bpm)]));
// An undo of a tempo change: the tempo as it was set (detection 1 measured, 2 given; fromTag: given
// from the file's tag), so a measured tempo's check comes back.
export const restoreTrackTempo = (path, bpm, detection, fromTag) =>
  command(
    'restoreTrackTempo ' +
      fields(['p', path], ['b', decimal(bpm)], ['d', detection === 1 ? '1' : '2'], ['f', fromTag ? '1' : '0']),
  );
export const addTrack = (path, bpm, seconds) =>
  command('addTrack ' + fields(['p', path], ['b', decimal(bpm)], ['d', Math.round(seconds)]));

// A tempo request: the path is sent as it is, then the request's id, then "fresh" to measure a
// track again although it has a tempo.
export const getBPM = (path, requestId, fresh) => command(`getBPM ${path}|${requestId}${fresh ? '|fresh' : ''}`);
// paths: one a line; a path holding a line break cannot be sent.
export const measureLibrary = (paths, requestId) =>
  command('measureLibrary ' + fields(['l', paths.join('\n')], ['i', requestId]));
export const cancelMeasureLibrary = () => command('cancelMeasureLibrary');

export const tempoChecks = () => command('tempoChecks');
export const confirmTempo = (path) => command('confirmTempo ' + fields(['p', path]));
// how: 'tapped', 'hand', 'tag' or 'confirmed' (bpm unused). Resolves with the state before, for
// restoreTempo (an undo).
export const setTempoAs = (path, bpm, how) =>
  command('setTempo ' + fields(['p', path], ['b', how === 'confirmed' ? '' : decimal(bpm)], ['h', how]));
// before: the reply of setTempoAs.
export const restoreTempo = (path, before) => command('restoreTempo ' + fields(['p', path]) + before);
// Where the beats of a track fall: by its path, or its library id.
export const trackBeats = ({ path, id }) => command('trackBeats ' + (path ? fields(['p', path]) : fields(['i', id])));

export const tagWriteSetting = () => command('tagWriteSetting');
// f "mp3wma": scans list MP3 and WMA files only; "all": every format the program reads.
export const scanFormatSetting = () => command('scanFormatSetting');
export const setScanFormatSetting = (onlyClassic) =>
  command('setScanFormatSetting ' + fields(['f', onlyClassic ? 'mp3wma' : 'all']));
export const setTagWriteSetting = (on) => command('setTagWriteSetting ' + fields(['w', on ? '1' : '0']));
export const takeTagTempo = (path) => command('takeTagTempo ' + fields(['p', path]));
export const writeTempoTag = (path) => command('writeTempoTag ' + fields(['p', path]));

// playlist: { name, genre, description, seconds, ids }, its texts already safe for a field.
const playlistFields = ({ name, genre, description, seconds, ids }) =>
  fields(['n', name], ['g', genre], ['d', description], ['t', Math.round(seconds)], ['o', ids.join(',')]);
export const savePlaylist = (playlist) => command('savePlaylist ' + playlistFields(playlist));
export const updatePlaylist = (id, playlist) =>
  command('updatePlaylist ' + fields(['i', id]) + playlistFields(playlist));
export const removePlaylist = (id) => command('removePlaylist ' + fields(['i', id]));
// replace: the user has agreed to replace a playlist file that is already there; without it
// such a file is refused (exportExists tells that refusal).
export const exportPlaylist = (ids, file, { replace = false } = {}) =>
  command('exportPlaylist ' + fields(['o', ids.join(',')], ['f', file]) + (replace ? fields(['r', '1']) : ''));
export const exportExists = (error) => /the playlist file already exists/.test(String(error && error.message));

// copy: { ids, folder, name, playlistId }; the plan tells the room needed and free and the earlier
// copies. playlistId (a saved playlist's number) is how a copy knows its own folder.
const deviceCopyFields = ({ ids, folder, name, playlistId }) =>
  fields(['o', ids.join(',')], ['p', folder], ['n', name]) + (playlistId ? fields(['i', playlistId]) : '');
export const planDeviceCopy = (copy) => command('planDeviceCopy ' + deviceCopyFields(copy));
// writeTags false: the copies' tags are left as they are; removeEarlier: earlier copies no longer
// in the playlist go.
export const copyPlaylistToDevice = (copy, { writeTags = true, removeEarlier = false } = {}) =>
  command(
    'copyPlaylistToDevice ' +
      deviceCopyFields(copy) +
      (writeTags ? '' : fields(['w', '0'])) +
      (removeEarlier ? fields(['r', '1']) : ''),
  );
export const cancelCopyPlaylist = () => command('cancelCopyPlaylist');

export const submitBPM = () => command('submitBPM');
export const cancelSubmit = () => command('cancelSubmit');
export const submitPreview = async () => parseFields(await command('submitPreview'));

export const startupNotice = () => command('startupNotice');

// request: { plan, seed, keep, exclude, frozen }; exclude and frozen are sent only when given.
export const planWorkout = ({ plan, seed, keep, exclude, frozen }) =>
  command(
    'planWorkout ' +
      fields(
        ['w', plan],
        ['s', seed],
        ['k', keep],
        ...(exclude === undefined ? [] : [['x', exclude]]),
        ...(frozen === undefined ? [] : [['z', frozen]]),
      ),
  );
export const listWorkoutPlans = () => command('listWorkoutPlans');
export const saveWorkoutPlan = (name, plan) => command('saveWorkoutPlan ' + fields(['n', name], ['w', plan]));
export const removeWorkoutPlan = (id) => command('removeWorkoutPlan ' + fields(['i', id]));
export const listWorkoutPlaylists = () => command('listWorkoutPlaylists');
// workout: { name, plan, seed, places }: saved as a playlist of the genre "Workout".
export const saveWorkoutPlaylist = ({ name, plan, seed, places }) =>
  command(
    'saveWorkoutPlaylist ' +
      fields(['n', name], ['g', 'Workout'], ['d', plan], ['w', plan], ['s', seed], ['q', places]),
  );

// The render at the cadence (render/render_commands.h): its stored settings, and one render of
// the proposal's tracks. render: { plan, places, name, folder, cues, singleFile, language, stretch }.
export const renderSettings = () => command('renderSettings');
// settings: { stretch, fade, bitRate, format, crossfade } as renderSettings gives them.
export const setRenderSettings = ({ stretch, fade, bitRate, format, crossfade }) =>
  command('setRenderSettings ' + fields(['s', stretch], ['f', fade], ['b', bitRate], ['m', format], ['x', crossfade]));
export const renderWorkout = ({ plan, places, name, folder, cues, singleFile, language, stretch }) =>
  command(
    'renderWorkout ' +
      fields(
        ['w', plan],
        ['v', places],
        ['n', name],
        ['p', folder],
        ['q', cues ? '1' : '0'],
        ['o', singleFile ? '1' : '0'],
        ['l', language],
        ['s', stretch],
      ),
  );
export const cancelRenderWorkout = () => command('cancelRenderWorkout');
