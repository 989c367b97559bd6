// The Library view's tempo measurement: one track or a few chosen ones are measured one request
// after another, with a bar for the track under way; every track without a tempo goes to the
// host's library-wide measurement, which uses every core and reports tracks as they finish.

import { formatBpm, formatDuration } from './fields.js';
import { $, $$ } from './dom.js';
import { LibraryMeasureRun, MeasureRun, measuring } from './measure.js';
import * as store from './track_store.js';
import { isScanning } from './library_scan.js';
import { setTempo } from './library_edit.js';
import { toast } from './notices.js';

let run = null;

// Stops the measurement under way, if any.
export function cancelMeasuring() {
  if (run) run.cancel();
}

// The stored tempo stays until the user takes the one just measured.
function offerNewTempo(track, bpm) {
  const name = track.title || track.file;
  if (!(bpm > 0)) {
    toast(`${name}: no steady beat was found this time; the stored ${formatBpm(track.bpm)} BPM stays.`, 'info');
  } else if (formatBpm(bpm) === formatBpm(track.bpm)) {
    toast(`${name}: measured again at ${formatBpm(bpm)} BPM, as stored.`, 'success');
  } else {
    toast(`${name}: measured again at ${formatBpm(bpm)} BPM; the library keeps ${formatBpm(track.bpm)} BPM.`, 'info', {
      label: `Use ${formatBpm(bpm)} BPM`,
      run: () => setTempo(track, bpm),
    });
  }
}

const trackName = (track) => (track.title ? `${track.artist || 'Unknown artist'} — ${track.title}` : track.file);

// parallel: the library-wide measurement. fresh: "Measure again" of a track with a tempo; the new
// value replaces the stored one only when the user accepts it on the notice.
export function startMeasuring(list, { parallel = false, fresh = false } = {}) {
  if (measuring() || isScanning() || !list.length) return;
  for (const track of list) store.queueForMeasuring(track);
  $('#measure-panel').hidden = false;
  $('#measure-cancel').disabled = false;
  $('#measure-title').textContent =
    list.length === 1 ? 'Measuring one track' : `Measuring ${list.length.toLocaleString()} tracks`;
  for (const element of $$('.measure-track-row')) element.hidden = parallel;
  $('#measure-track').textContent = parallel ? 'On every core of this computer' : '';
  const Run = parallel ? LibraryMeasureRun : MeasureRun;
  run = new Run({
    onTrackStart(track) {
      store.setMeasureState(track, 'measuring');
      $('#measure-track').textContent = trackName(track);
      setBar('#measure-track-bar', '#measure-track-pct', 0);
      store.touched();
    },
    onTrackProgress(track, percent) {
      store.setMeasurePercent(track, percent);
      setBar('#measure-track-bar', '#measure-track-pct', percent);
      store.touched();
    },
    onTrackDone(track, result) {
      store.setMeasurePercent(track, 0);
      if (fresh && 'bpm' in result && track.bpm > 0) {
        store.setMeasureState(track, '');
        offerNewTempo(track, result.bpm);
      } else if ('bpm' in result) {
        store.setMeasuredTempo(track, result.bpm, result.measured);
      } else if (result.cancelled) {
        store.setMeasureOutcome(track, '', 'Measurement cancelled.');
      } else {
        store.setMeasureOutcome(track, 'error', `Could not measure: ${result.error}.`);
        toast(`${track.file}: ${result.error}.`, 'error');
      }
      setBar('#measure-track-bar', '#measure-track-pct', 100);
      if (parallel) $('#measure-track').textContent = `Last: ${trackName(track)}`;
      store.changed();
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
      for (const track of list) if (track.state === 'queued') store.setMeasureState(track, '');
      const failed = list.filter((t) => t.state === 'error');
      $('#measure-title').textContent = cancelled
        ? `Cancelled after ${done.toLocaleString()} of ${total.toLocaleString()} tracks`
        : `Measured ${done.toLocaleString()} of ${total.toLocaleString()} tracks` +
          (failed.length ? ` · ${failed.length} failed: ${failureText(failed)}` : '');
      $('#measure-cancel').disabled = true;
      run = null;
      store.changedNow();
      setTimeout(() => {
        if (!measuring()) $('#measure-panel').hidden = true;
      }, 6000);
      store.refreshLibrary();
    },
  });
  if (fresh && run instanceof MeasureRun) run.fresh = true;
  run.start(list);
  store.jobsChanged();
  store.changed();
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

export function initLibraryMeasure() {
  $('#measure-cancel').addEventListener('click', () => {
    cancelMeasuring();
    $('#measure-title').textContent = 'Cancelling… the track being measured finishes first.';
    $('#measure-cancel').disabled = true;
  });
}
