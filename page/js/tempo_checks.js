// "Tempos to check": the tracks whose measured tempo a person should look at (the octave or metre
// call was close, the beat weak, or the file's tag says another tempo) or whose tempo drifts
// ("unsteady", with its range), above the track table. Each row can be played, and fixed where
// the doubt is shown: ×2, ÷2, ×3/2, ×2/3, the tag's tempo, or "Looks right" (for a row that only
// drifts, "Dismiss"); every fix can be undone, and a fixed row leaves the list at once.
//
// The list takes at most a third of the window and scrolls on its own; it folds away. It is read
// from the library (tempoChecks) when the page opens, after every measurement and after a fix.

import { on, tempoChecks } from './host.js';
import { parseFields, basename, formatBpm } from './fields.js';
import { h } from './dom.js';
import { playButton } from './player.js';
import { setTrackTempo } from './tempo_fix.js';
import { showError } from './notices.js';

const FIXES = [
  ['×2', 2],
  ['÷2', 0.5],
  ['×3/2', 1.5],
  ['×2/3', 2 / 3],
];

let panel = null;
let refreshTimer = null;
let folded = localStorage.getItem('pulsewright.checksFolded') === '1';
let checks = [];

function ensurePanel() {
  if (panel) return panel;
  const table = document.getElementById('track-table');
  if (!table) return null;
  panel = h('section', {
    class: 'tempo-checks card',
    id: 'tempo-checks',
    hidden: true,
    'aria-label': 'Tempos to check',
  });
  table.before(panel);
  return panel;
}

async function fix(check, row, bpm, how) {
  for (const button of row.querySelectorAll('button')) button.disabled = true;
  try {
    await setTrackTempo({ path: check.p, bpm, how, name: basename(check.p || '') });
    // Gone at once; the list is read again behind it.
    checks = checks.filter((c) => c !== check);
    draw();
  } catch (error) {
    for (const button of row.querySelectorAll('button')) button.disabled = false;
    showError('The tempo could not be changed', error);
  }
}

function fixButton(check, row, label, bpm, how, title) {
  const button = h(
    'button',
    { type: 'button', class: 'button small', title, 'aria-label': `${title}: ${basename(check.p || '')}` },
    label,
  );
  button.addEventListener('click', () => fix(check, row, bpm, how));
  return button;
}

// A badge with its explanation: shown on hover and on keyboard focus, and read out with it.
function explained(badge, text) {
  badge.dataset.tip = text;
  badge.tabIndex = 0;
  badge.append(h('span', { class: 'visually-hidden' }, `: ${text}`));
  return badge;
}

function checkRow(check) {
  const bpm = Number(check.b || 0);
  const name = basename(check.p || '');
  const row = h('div', { class: 'tempo-check', 'data-path': check.p || '', role: 'group', 'aria-label': name });
  if (check.i) row.append(playButton({ id: check.i, path: check.p, name, bpm }));
  row.append(
    h('span', { class: 'tempo-check-name', title: check.p || '' }, name),
    h('span', { class: 'tempo-check-bpm' }, `${bpm.toFixed(1)} BPM`),
  );
  if (check.k === '1' && !check.g) {
    row.append(
      explained(
        h('span', { class: 'badge warn tempo-check-flag' }, 'tempo may be off'),
        'The measurement was unsure: the song may run at half or double this tempo. Listen to it, then fix the tempo or press Looks right.',
      ),
    );
  }
  if (check.g) {
    const tag = Number(check.g);
    row.append(
      h(
        'span',
        { class: 'badge warn tempo-check-flag tempo-check-tag' },
        check.o === 'octave' ? `the tag says ${formatBpm(tag)}, another octave` : `the tag says ${formatBpm(tag)}`,
      ),
    );
  }
  if (check.u === '1') {
    const [from, to] = String(check.r || '').split('-');
    row.append(
      explained(
        h('span', { class: 'badge tempo-check-unsteady' }, `tempo drifts ${check.r || ''}`),
        from && to
          ? `The beat speeds up or slows down in this song, between ${from} and ${to} BPM: hard to keep an even pace to.`
          : 'The beat speeds up or slows down in this song: hard to keep an even pace to.',
      ),
    );
  }
  const fixes = h('span', { class: 'tempo-check-fixes' });
  if (check.k === '1' && bpm > 0) {
    for (const [label, ratio] of FIXES) {
      fixes.append(fixButton(check, row, label, bpm * ratio, 'hand', `Set ${formatBpm(bpm * ratio)} BPM (${label})`));
    }
  }
  if (check.g) {
    fixes.append(
      fixButton(
        check,
        row,
        `Use the tag's ${formatBpm(Number(check.g))}`,
        Number(check.g),
        'tag',
        `Take the tag's tempo, ${formatBpm(Number(check.g))} BPM`,
      ),
    );
  }
  fixes.append(
    check.k === '1'
      ? fixButton(check, row, 'Looks right', bpm, 'confirmed', 'The measured tempo looks right')
      : fixButton(check, row, 'Dismiss', bpm, 'confirmed', 'The tempo is right; take it off the list'),
  );
  row.append(fixes);
  return row;
}

function draw() {
  const target = ensurePanel();
  if (!target) return;
  const flagged = checks.filter((c) => c.k === '1').length;
  const title = flagged > 0 ? `Tempos to check (${flagged})` : 'Unsteady tempos';
  const toggle = h(
    'button',
    {
      type: 'button',
      class: 'button small ghost tempo-checks-fold',
      'aria-expanded': folded ? 'false' : 'true',
      'aria-controls': 'tempo-checks-rows',
    },
    folded ? 'Show' : 'Hide',
  );
  toggle.addEventListener('click', () => {
    folded = !folded;
    localStorage.setItem('pulsewright.checksFolded', folded ? '1' : '0');
    draw();
  });
  const rows = h(
    'div',
    { class: 'tempo-checks-rows', id: 'tempo-checks-rows', hidden: folded },
    ...checks.map(checkRow),
  );
  target.classList.toggle('is-folded', folded);
  target.replaceChildren(
    h('div', { class: 'tempo-checks-head' }, h('h2', { class: 'tempo-checks-title' }, title), toggle),
    rows,
  );
  target.hidden = checks.length === 0;
}

export async function refreshTempoChecks() {
  if (!ensurePanel()) return;
  let reply = '';
  try {
    reply = await tempoChecks();
  } catch (error) {
    console.error('tempoChecks', error); // an older host without the command: no panel
    return;
  }
  checks = reply.split('\n').filter(Boolean).map(parseFields);
  draw();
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
window.addEventListener('pulsewright:tempos-changed', () => refreshTempoChecks());
