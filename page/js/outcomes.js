// How jobs ended, in plain words: the closing notifications of a playlist copy, a submission and
// a folder scan carry what happened (added fields a host of this version sends), and start-up may
// have gone on without the library. Each function takes the notification's text and gives the
// words for the page; a host that sends none of the fields gets null (or empty text), and the
// caller keeps its older wording.

import { parseFields } from './fields.js';
import { startupNotice } from './host.js';

const plural = (n, one, many) => `${Number(n).toLocaleString()} ${n === 1 ? one : many}`;
const number = (text) => (text === undefined || text === '' ? 0 : Number(text) || 0);

// The closing onCopyProgress ("|c2|p100|s…|n…|m…|x…|f…|r…"). Returns null for a record without
// the added fields, else { complete, cancelled, text, toast, kind, percent }.
export function copyOutcome(text) {
  const record = parseFields(text);
  if (record.s === undefined) return null;
  const copied = number(record.n);
  const listed = number(record.m);
  const missing = number(record.x);
  const failed = number(record.f);
  const problem = record.r || '';
  const counted = `Copied ${copied.toLocaleString()} of ${plural(listed, 'file', 'files')}`;
  if (record.s === 'refused') {
    const words = `Nothing was copied: ${problem}.`;
    return { complete: false, cancelled: false, text: words, toast: words, kind: 'error', percent: '0%' };
  }
  if (record.s === 'failed') {
    const words = `The copy stopped: ${problem}. ${counted}.`;
    return {
      complete: false,
      cancelled: false,
      text: words,
      toast: words,
      kind: 'error',
      percent: `${copied} of ${listed}`,
    };
  }
  if (record.s === 'cancelled') {
    const words = `Copy cancelled: ${counted.charAt(0).toLowerCase() + counted.slice(1)}. Files already copied stay in the folder.`;
    return {
      complete: false,
      cancelled: true,
      text: words,
      toast: 'Copy cancelled.',
      kind: 'info',
      percent: 'cancelled',
    };
  }
  if (missing === 0 && failed === 0) {
    return {
      complete: true,
      cancelled: false,
      text: 'Copy finished: the files are numbered in play order.',
      toast: 'Playlist copied.',
      kind: 'success',
      percent: '100%',
    };
  }
  let words = `${counted}. `;
  if (missing > 0 && failed > 0) {
    words += `${plural(missing, 'file was', 'files were')} missing and ${failed.toLocaleString()} could not be copied. First problem: ${problem}`;
  } else if (missing > 0) {
    words += `${plural(missing, 'file was', 'files were')} missing: ${problem}`;
  } else {
    words += `${plural(failed, 'file', 'files')} could not be copied: ${problem}`;
  }
  return {
    complete: false,
    cancelled: false,
    text: words,
    toast: words,
    kind: 'error',
    percent: `${copied} of ${listed}`,
  };
}

// onSubmitDone / onSubmitCancelled ("|r<reason>|s<status>|e<detail>"). Returns null without a
// reason, else { status, toast, kind }.
export function submitOutcome(done, text) {
  const record = parseFields(text);
  const reason = record.r;
  if (!reason) return null;
  const detail = record.e ? ` (${record.e})` : '';
  const kept = 'Nothing was marked as sent; it goes again next time.';
  switch (reason) {
    case 'sent':
      return { status: 'Sent. Thank you for sharing!', toast: 'Your tempos and playlists were sent.', kind: 'success' };
    case 'nothing':
      return {
        status: 'Nothing new to send: everything has been sent already.',
        toast: 'Nothing new to send.',
        kind: 'info',
      };
    case 'cancelled':
      return {
        status: `The submission was cancelled. ${kept}`,
        toast: 'The submission did not complete: it was cancelled.',
        kind: 'error',
      };
    case 'noservice':
      return {
        status:
          'No submission service is configured, so nothing was sent. Start Pulsewright with --service-url URL, or set the ServiceURL setting.',
        toast: 'The submission did not complete: no service is configured.',
        kind: 'error',
      };
    case 'status':
      return {
        status: `The service answered with an error (HTTP ${record.s || '?'}), so it did not take the data. ${kept} Try again later.`,
        toast: `The submission did not complete: the service answered ${record.s || 'with an error'}.`,
        kind: 'error',
      };
    case 'unreachable':
      return {
        status: `The service could not be reached${detail}. ${kept} Try again later.`,
        toast: 'The submission did not complete: the service could not be reached.',
        kind: 'error',
      };
    default:
      return {
        status: `The submission failed${detail}. ${kept}`,
        toast: 'The submission did not complete: it failed.',
        kind: done ? 'info' : 'error',
      };
  }
}

// onFileScanDone / onFileScanCancelled ("|x<files>|d<folders>"): what the scan could not show,
// as a sentence, or empty text.
export function scanShortfall(text) {
  const record = parseFields(text);
  const files = number(record.x);
  const folders = number(record.d);
  const parts = [];
  if (files > 0)
    parts.push(
      `${plural(files, 'file', 'files')} could not be listed: ${files === 1 ? 'its name holds' : 'their names hold'} "|".`,
    );
  if (folders > 0) parts.push(`${plural(folders, 'folder', 'folders')} could not be read.`);
  return parts.join(' ');
}

// Asks the host, once connected, whether start-up went on without something, and shows it until
// the page is closed.
export async function showStartupNotice() {
  let notice = '';
  try {
    notice = await startupNotice();
  } catch {
    return; // an older host has no such command
  }
  let banner = document.querySelector('#startup-notice');
  if (!notice) {
    if (banner) banner.remove();
    return;
  }
  if (!banner) {
    banner = document.createElement('div');
    banner.id = 'startup-notice';
    banner.className = 'startup-notice';
    banner.setAttribute('role', 'alert');
    document.body.prepend(banner);
  }
  banner.textContent = notice;
}

window.addEventListener('pulsewright:connected', showStartupNotice);
