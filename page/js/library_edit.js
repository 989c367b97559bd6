// The Library view's corrections: a tempo set by hand (Halve, Double, the "Correct the tempo"
// dialog), which can be undone, and "Add a file", which measures the chosen file and asks for
// the tempo only when that cannot be done.

import { formatBpm, basename } from './fields.js';
import { $, $$ } from './dom.js';
import * as host from './host.js';
import { MeasureRun, measuring } from './measure.js';
import * as store from './track_store.js';
import { isScanning, scanFolder } from './library_scan.js';
import { remember } from './undo.js';
import { setTrackTempo } from './tempo_fix.js';
import { refreshTempoChecks } from './tempo_checks.js';
import { toast, undoableToast, showError, choosePath } from './notices.js';

// Sets a tempo by hand (Detection 2). The row stays where it is until the user sorts again, and
// the change can be undone.
export async function setTempo(track, bpm, { undoable = true } = {}) {
  if (!Number.isFinite(bpm) || bpm <= 0) return;
  const before = {
    bpm: track.bpm,
    detection: track.detection,
    fromTag: Boolean(track.fromTag),
    inLibrary: track.pathInLibrary,
    note: track.note,
  };
  try {
    if (track.pathInLibrary && undoable) {
      // The library keeps how it was set; its undo puts back the tempo, how and the check.
      await setTrackTempo({ path: track.path, bpm, how: 'hand', name: track.title || track.file, track });
      store.setNote(track, 'Tempo set by hand.');
      return;
    }
    if (track.pathInLibrary) {
      await host.updateTrackBPM(track.path, bpm);
    } else {
      // Not in the library under this path yet: a correction would change no row.
      await host.addTrack(track.path, bpm, track.length || 0);
      store.markInLibrary(track);
    }
    store.setHandTempo(track, bpm);
    const name = track.title || track.file;
    const text = `${name}: tempo set to ${formatBpm(bpm)} BPM.`;
    if (undoable)
      undoableToast(
        text,
        remember(`the tempo of “${name}”`, () => restoreTempo(track, before)),
      );
    else toast(text, 'success');
    store.changed();
    refreshTempoChecks();
  } catch (error) {
    showError('The tempo could not be changed', error);
  }
}

// Puts back a tempo as it was before a correction, and how it was set (measured, with its check;
// from the tag; by hand). A track that was not in the library before is taken out of it again.
async function restoreTempo(track, before) {
  if (before.inLibrary) {
    await host.restoreTrackTempo(track.path, before.bpm || 0, before.detection, before.fromTag);
  } else {
    if (!track.id) await store.refreshLibrary();
    if (track.id) await host.removeTracks([track.id]);
    store.leaveLibrary(track);
  }
  store.restoreTempoOf(track, before);
  store.changed();
  refreshTempoChecks();
}

// ------------------------------------------------------------------------------------------------
// "Correct the tempo"

let tempoDialogTrack = null;

export function openTempoDialog(track) {
  tempoDialogTrack = track;
  $('#tempo-dialog-track').textContent = track.title
    ? `${track.artist || 'Unknown artist'} — ${track.title}`
    : track.file;
  $('#tempo-dialog-input').value = track.bpm ? formatBpm(track.bpm) : '';
  $('#tempo-dialog').returnValue = '';
  $('#tempo-dialog').showModal();
  $('#tempo-dialog-input').select();
}

function wireTempoDialog() {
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
}

// ------------------------------------------------------------------------------------------------
// "Add a file": a tempo request stores the chosen file with its play length; the user may type a
// tempo at any time.

let addPath = '';
let addMeasure = null; // { run, percent, outcome: Promise<{bpm, measured}|{error}> }

async function chooseFileToAdd() {
  try {
    const path = await choosePath({ title: 'Choose a file to add', foldersOnly: false, start: scanFolder() });
    if (!path) return;
    addPath = path;
    $('#add-dialog-path').textContent = path;
    $('#add-dialog-bpm').value = '';
    $('#add-dialog-length').value = '';
    $('#add-dialog').returnValue = '';
    $('#add-dialog').showModal();
    startAddMeasure(path);
  } catch (error) {
    showError('The file chooser could not open', error);
  }
}

function startAddMeasure(path) {
  addMeasure = null;
  const status = $('#add-dialog-status');
  if (measuring() || isScanning()) {
    status.textContent = 'Type the tempo: another job is measuring or scanning now.';
    return;
  }
  status.textContent = 'Measuring the tempo…';
  const job = { percent: 0 };
  job.outcome = new Promise((resolve) => {
    job.run = new MeasureRun({
      onTrackProgress(track, percent) {
        job.percent = percent;
        if (addMeasure === job) status.textContent = `Measuring the tempo… ${Math.floor(percent)}%`;
      },
      onTrackDone(track, result) {
        resolve(result);
      },
    });
  });
  job.outcome.then((result) => {
    if (addMeasure !== job) return;
    if (result.bpm > 0) {
      offerMeasuredTempo(formatBpm(result.bpm));
      status.textContent = `Measured: ${formatBpm(result.bpm)} BPM. Add it, or type another tempo.`;
    } else if (result.bpm === 0) {
      status.textContent = 'No steady beat was found: type the tempo.';
    } else if (!result.cancelled) {
      status.textContent = `The tempo could not be measured (${result.error}): type it.`;
    }
  });
  addMeasure = job;
  job.run.start([{ path }]);
}

// The measured tempo goes into the field unless the user has typed there. Into a field that has the
// focus it goes selected, so that the next key typed replaces it rather than running on after it
// ("150.0150" is no tempo, and the dialog would refuse to close).
function offerMeasuredTempo(text) {
  const field = $('#add-dialog-bpm');
  if (field.value || field.validity.badInput) return;
  field.value = text;
  if (document.activeElement === field) field.select();
}

async function withdrawMeasuredFile(path) {
  try {
    await store.refreshLibrary();
    const track = store.byPath.get(path);
    if (!track || !track.id) return;
    await host.removeTracks([track.id]);
    store.leaveLibrary(track);
    store.clearTempo(track);
    store.changed();
  } catch (error) {
    showError('The measured file could not be taken out of the library again', error);
  }
}

// Ends the dialog's measurement: a decode is stopped, a measurement under way runs to its end.
async function settleAddMeasure() {
  const job = addMeasure;
  addMeasure = null;
  if (!job) return null;
  if (job.percent < 50) job.run.cancel();
  return job.outcome;
}

async function addDialogClosed() {
  const adding = $('#add-dialog').returnValue === 'add' && addPath;
  const measured = await settleAddMeasure();
  if (!adding) {
    // Cancel adds nothing: a measurement that finished meanwhile stored the file, so it goes.
    if (measured && measured.measured) await withdrawMeasuredFile(addPath);
    return;
  }
  const bpm = Number($('#add-dialog-bpm').value);
  const parts = $('#add-dialog-length').value.trim().split(':').filter(Boolean).map(Number);
  const length = parts.reduce((total, part) => total * 60 + part, 0) || 0;
  try {
    if (measured && measured.measured && measured.bpm > 0) {
      // The tempo request stored the file already; keep the user's own tempo when it differs.
      if (formatBpm(bpm) !== formatBpm(measured.bpm)) await host.updateTrackBPM(addPath, bpm);
    } else {
      await host.addTrack(addPath, bpm, length);
    }
    const keptMeasured =
      measured && measured.measured && measured.bpm > 0 && formatBpm(bpm) === formatBpm(measured.bpm);
    const track = store.trackFor(addPath);
    store.setAddedTempo(track, {
      bpm: keptMeasured ? measured.bpm : bpm,
      detection: keptMeasured ? 1 : 2,
      length,
      note: keptMeasured ? '' : 'Added by hand.',
    });
    toast(`Added ${basename(addPath)} at ${formatBpm(bpm)} BPM.`, 'success');
    store.changed();
    store.refreshLibrary();
  } catch (error) {
    showError('The file could not be added', error);
  }
}

export function initLibraryEdit() {
  wireTempoDialog();
  // Enter in a dialog's field confirms with the dialog's main button; Escape cancels.
  for (const form of $$('#tempo-dialog-form, #add-dialog-form')) {
    form.addEventListener('keydown', (event) => {
      if (event.key !== 'Enter' || !event.target.matches('input')) return;
      event.preventDefault();
      form.requestSubmit(form.querySelector('.pw-primary'));
    });
  }
  $('#add-file').addEventListener('click', chooseFileToAdd);
  $('#add-dialog').addEventListener('close', addDialogClosed);
}
