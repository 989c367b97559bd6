// "Check these tempos": the tracks whose measured tempo a person should look at (the octave or
// metre call was close, or the beat weak) or whose tempo drifts ("unsteady", with its range),
// above the track table. "Looks right" clears a track's check in the library (confirmTempo).
// The list is read from the library (tempoChecks) when the page opens and after every
// measurement.

import { on, command } from './host.js';
import { parseFields, fields, basename } from './fields.js';

let panel = null;
let refreshTimer = null;

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text != null) node.textContent = text;
  return node;
}

function ensurePanel() {
  if (panel) return panel;
  const table = document.getElementById('track-table');
  if (!table) return null;
  panel = element('section', 'tempo-checks card');
  panel.id = 'tempo-checks';
  panel.hidden = true;
  panel.setAttribute('aria-label', 'Tempos to check');
  table.before(panel);
  return panel;
}

function checkRow(check) {
  const row = element('div', 'tempo-check');
  row.dataset.path = check.p || '';
  const name = element('span', 'tempo-check-name', basename(check.p || ''));
  name.title = check.p || '';
  row.append(name, element('span', 'tempo-check-bpm', `${Number(check.b || 0).toFixed(1)} BPM`));
  if (check.k === '1') row.append(element('span', 'badge warn tempo-check-flag', 'check this tempo'));
  if (check.u === '1') row.append(element('span', 'badge tempo-check-unsteady', `unsteady ${check.r || ''}`));
  if (check.k === '1') {
    const button = element('button', 'button', 'Looks right');
    button.type = 'button';
    button.addEventListener('click', async () => {
      button.disabled = true;
      try {
        await command('confirmTempo ' + fields(['p', check.p]));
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
    reply = await command('tempoChecks');
  } catch (error) {
    console.error('tempoChecks', error); // an older host without the command: no panel
    return;
  }
  const checks = reply.split('\n').filter(Boolean).map(parseFields);
  const flagged = checks.filter((c) => c.k === '1').length;
  target.replaceChildren(
    element('h2', 'tempo-checks-title', flagged > 0 ? `Tempos to check (${flagged})` : 'Unsteady tempos'),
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
