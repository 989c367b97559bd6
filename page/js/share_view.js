// The Share view: sends the tempos and playlists not sent yet to the service, in three stages
// (writing the export file, packing, uploading), each with its bar.

import { $, $$ } from './dom.js';
import * as host from './host.js';
import { submitOutcome } from './outcomes.js';
import { parseFields } from './fields.js';
import { toast, showError } from './notices.js';
import { onViewShown } from './tabs.js';

const STAGE_NAMES = ['Writing the export file', 'Packing', 'Uploading'];
let submitting = false;

export const isSubmitting = () => submitting;

const count = (n, one, many) => `${Number(n).toLocaleString()} ${Number(n) === 1 ? one : many}`;

// What a submission would send now, and where: counts and fields only, never a file path.
export function previewSentence(preview) {
  const tempos = Number(preview.t) || 0;
  const playlists = Number(preview.p) || 0;
  if (!preview.u) {
    return 'No submission service is configured, so nothing can be sent. Start Pulsewright with --service-url URL, or set the ServiceURL setting.';
  }
  if (tempos === 0 && playlists === 0) return `Nothing new to send to ${preview.u}.`;
  return (
    `Sends ${count(tempos, 'tempo', 'tempos')} (artist, title, album, year, genre, tempo, ` +
    `how it was found, play length) and ${count(playlists, 'playlist', 'playlists')} (name, genre, ` +
    `description, play length, track numbers), with this installation's id, to ${preview.u}. ` +
    'No file names or folders are sent.'
  );
}

async function refreshPreview() {
  try {
    $('#submit-preview').textContent = previewSentence(await host.submitPreview());
  } catch (error) {
    $('#submit-preview').textContent = 'What would be sent cannot be counted: ' + (error.message || error);
  }
}

function resetStages() {
  for (const li of $$('#stages li')) {
    li.className = '';
    $('.bar-fill', li).style.width = '0%';
    $('.stage-pct', li).textContent = '–';
  }
}

async function startSubmit() {
  if (submitting) return;
  submitting = true;
  resetStages();
  $('#submit-start').disabled = true;
  $('#submit-cancel').hidden = false;
  $('#submit-cancel').disabled = false;
  $('#submit-status').textContent = 'Starting…';
  try {
    await host.submitBPM();
  } catch (error) {
    submitEnded();
    showError('The submission could not start', error);
  }
}

function submitProgress(text) {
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
}

function submitEnded(text) {
  submitting = false;
  refreshPreview();
  $('#submit-start').disabled = false;
  $('#submit-cancel').hidden = true;
  if (text != null) $('#submit-status').textContent = text;
}

function submitDone(text) {
  for (const li of $$('#stages li')) {
    if (li.className) {
      li.className = 'is-done';
      $('.bar-fill', li).style.width = '100%';
      $('.stage-pct', li).textContent = '100%';
    }
  }
  const outcome = submitOutcome(true, text);
  submitEnded(
    outcome ? outcome.status : 'Sent. Thank you for sharing! (When there was nothing new, nothing was sent.)',
  );
  toast(outcome ? outcome.toast : 'Your tempos and playlists were sent.', outcome ? outcome.kind : 'success');
}

function submitCancelled(text) {
  for (const li of $$('#stages li')) if (li.className === 'is-active') li.className = 'is-stopped';
  const outcome = submitOutcome(false, text);
  submitEnded(
    outcome
      ? outcome.status
      : 'The submission was cancelled, or the service could not be reached. Nothing was marked as sent; try again later.',
  );
  toast(outcome ? outcome.toast : 'The submission did not complete.', 'error');
}

export function initShareView() {
  $('#submit-start').addEventListener('click', startSubmit);
  $('#submit-cancel').addEventListener('click', () => {
    $('#submit-status').textContent = 'Cancelling… (an upload under way finishes first)';
    $('#submit-cancel').disabled = true;
    host.cancelSubmit().catch((error) => showError('The submission could not be cancelled', error));
  });
  host.on('onSubmitProgress', submitProgress);
  host.on('onSubmitDone', submitDone);
  host.on('onSubmitCancelled', submitCancelled);
  onViewShown('share', refreshPreview);
  // After a sent run has marked its rows: what is left now.
  host.on('onSubmitPreview', (text) => {
    $('#submit-preview').textContent = previewSentence(parseFields(text));
  });
}
