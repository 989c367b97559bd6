// Tempo measurement of a list of tracks, one getBPM request after another.
//
// A run reports through callbacks, so that the view does not care how the tempos are measured:
//   onTrackStart(track, index, total), onTrackProgress(track, percent),
//   onTrackDone(track, result) with result { bpm } | { error } | { cancelled },
//   onBatchProgress({ done, total, percent, msLeft }), onFinish({ done, total, cancelled }).
// A library-wide batch command in the host can take the place of this class behind the same
// callbacks (start(tracks) and cancel()).

import { on, cancelScan, getBPM, measureLibrary, cancelMeasureLibrary } from './host.js';
import { parseFields } from './fields.js';

// A request that hears nothing for this long is given up (a decoder that never reports back).
const SILENCE_LIMIT_MS = 120000;

const REASONS = {
  DecodeMP3: 'the MP3 file could not be decoded',
  DecodeWMA: 'the WMA file could not be decoded',
  DecodeAudio: 'the audio file could not be decoded (its content is not what its name says, or it is damaged)',
  Decode: 'the file could not be decoded',
  BPMDetect: 'the tempo detector could not measure it',
  Library: 'the library could not store it',
};

// why: the added field e; "drm" for a file whose audio is protected by its seller.
export function reasonText(reason, why) {
  if (why === 'drm') return 'the file is protected (DRM) and cannot be decoded';
  return REASONS[reason] || (reason ? `it failed (${reason})` : 'it failed');
}

let requestSerial = 0;
let active = null; // the run whose requests are out

on('onPercentDone', (text) => active && active.event('progress', parseFields(text)));
on('onDetectBPM', (text) => active && active.event('tempo', parseFields(text)));
on('onScanBPMError', (text) => active && active.event('error', parseFields(text)));
on('onScanBPMCancelled', (text) => active && active.event('cancelled', parseFields(text)));

export class MeasureRun {
  // fresh: measure even tracks the library knows, and store nothing (getBPM's "fresh" item).
  constructor(callbacks, { fresh = false } = {}) {
    this.cb = callbacks;
    this.fresh = fresh;
    this.tracks = [];
    this.index = -1;
    this.done = 0;
    this.cancelled = false;
    this.requestId = '';
    this.currentPercent = 0;
    this.startedAt = 0;
    this.timer = null;
  }

  start(tracks) {
    if (active) throw new Error('A measurement is already running.');
    active = this;
    this.tracks = tracks.slice();
    this.startedAt = performance.now();
    this.next();
  }

  cancel() {
    if (this.cancelled) return;
    this.cancelled = true;
    // Stops a decode under way; a measurement that has begun runs to its end.
    cancelScan().catch(() => {});
  }

  get total() {
    return this.tracks.length;
  }

  next() {
    clearTimeout(this.timer);
    this.index++;
    if (this.cancelled || this.index >= this.tracks.length) {
      active = null;
      this.cb.onFinish?.({ done: this.done, total: this.total, cancelled: this.cancelled });
      return;
    }
    const track = this.tracks[this.index];
    this.requestId = 'm' + ++requestSerial;
    this.currentPercent = 0;
    this.sawProgress = false;
    this.cb.onTrackStart?.(track, this.index, this.total);
    this.reportBatch();
    this.watch();
    getBPM(track.path, this.requestId, this.fresh).catch((error) => {
      this.finishTrack({ error: error.message });
    });
  }

  watch() {
    clearTimeout(this.timer);
    this.timer = setTimeout(
      () => this.finishTrack({ error: 'no answer came from the tempo detector' }),
      SILENCE_LIMIT_MS,
    );
  }

  event(kind, payload) {
    if (payload.i !== this.requestId) return; // a late event of an earlier request
    const track = this.tracks[this.index];
    if (kind === 'progress') {
      this.sawProgress = true;
      this.currentPercent = Math.max(0, Math.min(100, Number(payload.p) || 0));
      this.cb.onTrackProgress?.(track, this.currentPercent);
      this.reportBatch();
      this.watch();
    } else if (kind === 'tempo') {
      this.finishTrack({ bpm: Number(payload.b), measured: this.sawProgress });
    } else if (kind === 'error') {
      this.finishTrack({ error: reasonText(payload.r, payload.e) });
    } else if (kind === 'cancelled') {
      this.finishTrack({ cancelled: true });
    }
  }

  finishTrack(result) {
    clearTimeout(this.timer);
    if (active !== this) return;
    const track = this.tracks[this.index];
    this.requestId = ''; // later events of this request are ignored
    this.done++;
    this.currentPercent = 0;
    this.cb.onTrackDone?.(track, result);
    this.reportBatch();
    this.next();
  }

  reportBatch() {
    const units = this.done + this.currentPercent / 100;
    const elapsed = performance.now() - this.startedAt;
    // An estimate only once a whole track is done: one from part of the first track's decode
    // (which runs far faster than its measurement) would start low and then jump.
    const msLeft = this.done >= 1 && this.done < this.total ? (elapsed / units) * (this.total - units) : NaN;
    this.cb.onBatchProgress?.({
      done: this.done,
      current: Math.min(this.index + 1, this.total),
      total: this.total,
      percent: this.total ? (units / this.total) * 100 : 100,
      msLeft,
    });
  }
}

// Many tracks at once on every core: the host's library-wide measurement (measureLibrary).
// Tracks finish in any order, so there is no "track under way": onTrackStart and
// onTrackProgress are never called, and onBatchProgress reports finished tracks.
let librarySerial = 0;

on('onMeasureTrack', (text) => active && active.libraryEvent?.('track', parseFields(text)));
on('onMeasureProgress', (text) => active && active.libraryEvent?.('progress', parseFields(text)));
on('onMeasureDone', (text) => active && active.libraryEvent?.('done', parseFields(text)));
on('onMeasureCancelled', (text) => active && active.libraryEvent?.('cancelled', parseFields(text)));

export class LibraryMeasureRun {
  constructor(callbacks) {
    this.cb = callbacks;
    this.parallel = true;
    this.byPath = new Map();
    this.total = 0;
    this.done = 0;
    this.cancelled = false;
    this.requestId = '';
  }

  start(tracks) {
    if (active) throw new Error('A measurement is already running.');
    active = this;
    // A path is one line of the request, so a name holding a line break cannot be sent this way.
    const sendable = tracks.filter((t) => !t.path.includes('\n'));
    for (const track of sendable) this.byPath.set(track.path, track);
    this.total = sendable.length;
    this.requestId = 'L' + ++librarySerial;
    this.cb.onBatchProgress?.({ done: 0, current: 0, total: this.total, percent: 0, msLeft: NaN });
    measureLibrary(
      sendable.map((t) => t.path),
      this.requestId,
    )
      .then((reply) => {
        if (reply) this.finish(false, reply.replace(/^Error: (measureLibrary: )?/, ''));
      })
      .catch((error) => this.finish(false, error.message));
  }

  cancel() {
    if (this.cancelled) return;
    this.cancelled = true;
    cancelMeasureLibrary().catch(() => {});
  }

  libraryEvent(kind, payload) {
    if (payload.i !== this.requestId) return;
    if (kind === 'track') {
      const track = this.byPath.get(payload.p);
      if (!track) return;
      this.byPath.delete(payload.p);
      this.done++;
      const status = payload.s;
      if (status === 'measured' || status === 'known') {
        this.cb.onTrackDone?.(track, { bpm: Number(payload.b), measured: status === 'measured' });
      } else if (status === 'notempo') {
        this.cb.onTrackDone?.(track, { bpm: 0, measured: false });
      } else {
        this.cb.onTrackDone?.(track, { error: reasonText(payload.r, payload.e) });
      }
    } else if (kind === 'progress') {
      const done = Number(payload.n) || 0;
      const total = Number(payload.m) || 0;
      const left = payload.r === '' || payload.r === undefined ? NaN : Number(payload.r) * 1000;
      this.cb.onBatchProgress?.({
        done,
        current: done,
        total,
        percent: total ? (done / total) * 100 : 100,
        msLeft: left,
      });
    } else {
      this.finish(kind === 'cancelled');
    }
  }

  finish(cancelled, error) {
    if (active !== this) return;
    active = null;
    this.cb.onFinish?.({ done: this.done, total: this.total, cancelled: cancelled || this.cancelled, error });
  }
}

export function measuring() {
  return active !== null;
}
