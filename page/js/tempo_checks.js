// "Check these tempos": the tracks whose measured tempo a person should look at (the octave or
// metre call was close, or the beat weak) or whose tempo drifts ("unsteady", with its range),
// above the track table. "Looks right" clears a track's check in the library (confirmTempo).
// The list is read from the library (tempoChecks) when the page opens and after every
// measurement.

import { on, tempoChecks, confirmTempo } from './host.js';
import { parseFields, basename } from './fields.js';
import { h } from './dom.js';

let panel = null;
let refreshTimer = null;

function ensurePanel() {
  if (panel) return panel;
  const table = document.getElementById('track-table');
  if (!table) return null;
  panel = h('section', { class: 'tempo-checks card', id: 'tempo-checks', hidden: true, 'aria-label': 'Tempos to check' });
  table.before(panel);
  return panel;
}

// A badge with its explanation: shown on hover and on keyboard focus, and read out with it.
function explained(badge, text) {
  badge.dataset.tip = text;
  badge.tabIndex = 0;
  badge.append(h('span', { class: 'visually-hidden' }, `: ${text}`));
  return badge;
}

function checkRow(check) {
  const row = h('div', { class: 'tempo-check', 'data-path': check.p || '' },
    h('span', { class: 'tempo-check-name', title: check.p || '' }, basename(check.p || '')),
    h('span', { class: 'tempo-check-bpm' }, `${Number(check.b || 0).toFixed(1)} BPM`));
  if (check.k === '1') {
    row.append(explained(h('span', { class: 'badge warn tempo-check-flag' }, 'tempo may be off'),
      'The measurement was unsure: the song may run at half or double this tempo. Listen to it, then correct the tempo or press Looks right.'));
  }
  if (check.u === '1') {
    const [from, to] = String(check.r || '').split('-');
    row.append(explained(h('span', { class: 'badge tempo-check-unsteady' }, `tempo drifts ${check.r || ''}`),
      from && to ? `The beat speeds up or slows down in this song, between ${from} and ${to} BPM: hard to keep an even pace to.`
        : 'The beat speeds up or slows down in this song: hard to keep an even pace to.'));
  }
  if (check.k === '1') {
    const button = h('button', { type: 'button', class: 'button' }, 'Looks right');
    button.addEventListener('click', async () => {
      button.disabled = true;
      try {
        await confirmTempo(check.p);
        refreshTempoChecks();
      } catch (error) {
        button.disabled = false;
        console.error('confirmTempo', error);
      }
    });
    row.append(button);
  }
  return row;
}

export async function refreshTempoChecks() {
  const target = ensurePanel();
  if (!target) return;
  let reply = '';
  try {
    reply = await tempoChecks();
  } catch (error) {
    console.error('tempoChecks', error); // an older host without the command: no panel
    return;
  }
  const checks = reply.split('\n').filter(Boolean).map(parseFields);
  const flagged = checks.filter((c) => c.k === '1').length;
  target.replaceChildren(
    h('h2', { class: 'tempo-checks-title' }, flagged > 0 ? `Tempos to check (${flagged})` : 'Unsteady tempos'),
    ...checks.map(checkRow));
  target.hidden = checks.length === 0;
}

// After measurements, at most once a second.
function refreshSoon() {
  clearTimeout(refreshTimer);
  refreshTimer = setTimeout(refreshTempoChecks, 1000);
}

on('onDetectBPM', refreshSoon);
on('onMeasureDone', refreshSoon);
on('onMeasureCancelled', refreshSoon);
window.addEventListener('pulsewright:connected', () => refreshTempoChecks());
