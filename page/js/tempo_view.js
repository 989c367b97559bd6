// The "Find by tempo" view: the library's tracks at a target tempo, at half of it and (when asked)
// at double, each group sortable, with buttons that add tracks to the playlist builder.

import { formatLength, formatBpm, basename } from './fields.js';
import { h, $, $$, countOf, tempoClass } from './dom.js';
import { findMatching, cancelMatching } from './host.js';
import { fold } from './text_match.js';
import * as store from './track_store.js';
import { addToPlaylist, playlistIds, onBuilderChanged } from './playlists_view.js';
import { showError } from './notices.js';
import { playButton } from './player.js';

let finding = false;
let resultGroups = []; // { group, section, rows } of the last search, for re-sorting

// "85 +/- 2 BPM": numbers as the user would write them, without a needless ".0".
function plainBpm(value) {
  return String(Math.round(value * 10) / 10);
}

async function find(event) {
  event.preventDefault();
  if (finding) return;
  const target = Number($('#tempo-target').value);
  const tolerance = Math.max(2, Number($('#tempo-tolerance').value) || 2);
  const emptyArtist = $('#tempo-empty-artist').checked;
  if (!(target > 0)) return;
  finding = true;
  $('#tempo-find').disabled = true;
  $('#tempo-cancel').hidden = false;
  $('#tempo-status').textContent = 'Searching…';
  const results = $('#tempo-results');
  results.replaceChildren();
  resultGroups = [];
  // The tolerance scales with the tempo, so that half and double time are as strict. At a
  // cadence of 170 steps a minute, an 85 BPM song gives two steps per beat.
  const groups = [
    {
      label: 'At tempo',
      note: `${plainBpm(target)} +/- ${plainBpm(tolerance)} BPM: one step per beat`,
      kind: 'same',
      target,
      tolerance,
    },
    {
      label: 'Half-time',
      note: `${plainBpm(target / 2)} +/- ${plainBpm(tolerance / 2)} BPM: two steps per beat`,
      kind: 'half',
      target: target / 2,
      tolerance: tolerance / 2,
    },
  ];
  if ($('#tempo-double').checked) {
    groups.push({
      label: 'Double-time',
      note: `${plainBpm(target * 2)} +/- ${plainBpm(tolerance * 2)} BPM: one step every other beat`,
      kind: 'double',
      target: target * 2,
      tolerance: tolerance * 2,
    });
  }
  let total = 0;
  try {
    for (const group of groups) {
      const section = renderGroup(group);
      results.append(section);
      const rows = await findMatching({
        target: group.target,
        tolerance: group.tolerance,
        emptyArtist,
        onRow: (row) => {
          store.mergeLibraryRow(row);
        },
      });
      resultGroups.push({ group, section, rows });
      fillGroup(section, group, rows);
      total += rows.length;
      if (!finding) break;
    }
    $('#tempo-results-bar').hidden = total === 0;
    $('#tempo-status').textContent = !finding
      ? 'Search cancelled.'
      : total === 1
        ? '1 track fits.'
        : `${total.toLocaleString()} tracks fit.`;
    store.changed();
  } catch (error) {
    showError('The search failed', error);
    $('#tempo-status').textContent = '';
  } finally {
    finding = false;
    $('#tempo-find').disabled = false;
    $('#tempo-cancel').hidden = true;
  }
}

function renderGroup(group) {
  return h(
    'section',
    { class: 'group is-' + group.kind, 'aria-label': group.label },
    h(
      'div',
      { class: 'group-head' },
      h('span', { class: 'group-badge' }, group.label),
      h('span', { class: 'group-note' }, group.note),
      h('span', { class: 'grow' }),
      h('span', { class: 'group-count' }, 'searching…'),
    ),
    h('div', { class: 'group-rows' }),
  );
}

const resultOrder = {
  near: (group) => (a, b) => Math.abs(a.bpm - group.target) - Math.abs(b.bpm - group.target),
  bpm: () => (a, b) => a.bpm - b.bpm,
  length: () => (a, b) => (a.length || 0) - (b.length || 0),
  artist: () => (a, b) =>
    fold(a.artist || '\uffff').localeCompare(fold(b.artist || '\uffff')) || fold(a.title).localeCompare(fold(b.title)),
};

function fillGroup(section, group, rows) {
  rows.sort(resultOrder[$('#tempo-sort').value || 'near'](group));
  const seconds = rows.reduce((sum, row) => sum + (row.length || 0), 0);
  $('.group-count', section).textContent = rows.length
    ? `${countOf(rows.length, 'track')} · ${formatLength(seconds) || '0:00'}`
    : 'none';
  $('.group-head .add-all', section)?.remove();
  const body = $('.group-rows', section);
  body.replaceChildren();
  if (rows.length) {
    $('.group-head', section).append(
      h('button', { type: 'button', class: 'button small add-all', onclick: () => addToPlaylist(rows) }, 'Add all'),
    );
  }
  const shownRows = rows.slice(0, 500);
  for (const row of shownRows) {
    const name = row.title || basename(row.path);
    body.append(
      h(
        'div',
        { class: 'result-row', 'data-id': row.id },
        h('span', { class: 'group-tag is-' + group.kind }, group.label),
        h('span', { class: 'result-artist' }, row.artist || '—'),
        h('span', { class: 'result-title', title: row.path }, name),
        h('span', { class: 'bpm-badge ' + tempoClass(row.bpm) }, formatBpm(row.bpm)),
        h('span', { class: 'result-length' }, formatLength(row.length)),
        h('span', { class: 'in-playlist' }),
        h(
          'span',
          { class: 'result-actions' },
          playButton({ id: row.id, path: row.path, name, bpm: row.bpm }),
          h(
            'button',
            {
              type: 'button',
              class: 'button small',
              'aria-label': `Add ${name} to the playlist`,
              onclick: () => addToPlaylist([row]),
            },
            '+ Add',
          ),
        ),
      ),
    );
  }
  if (rows.length > shownRows.length) {
    body.append(
      h(
        'div',
        { class: 'results-more' },
        `and ${(rows.length - shownRows.length).toLocaleString()} more; narrow the tolerance to see them.`,
      ),
    );
  }
  markInPlaylist();
}

// Results that are already in the playlist say so.
function markInPlaylist() {
  const counts = new Map();
  for (const id of playlistIds()) counts.set(id, (counts.get(id) || 0) + 1);
  for (const row of $$('#tempo-results .result-row')) {
    const n = counts.get(row.dataset.id) || 0;
    row.classList.toggle('is-in-playlist', n > 0);
    $('.in-playlist', row).textContent = n === 0 ? '' : n === 1 ? 'In playlist' : `In playlist ×${n}`;
  }
}

export function initTempoView() {
  $('#tempo-presets').addEventListener('click', (event) => {
    const bpm = event.target.dataset.bpm;
    if (bpm) {
      $('#tempo-target').value = bpm;
      $('#tempo-form').requestSubmit();
    }
  });
  $('#tempo-form').addEventListener('submit', find);
  $('#tempo-cancel').addEventListener('click', () => {
    finding = false;
    cancelMatching();
  });
  $('#tempo-sort').addEventListener('change', () => {
    for (const { group, section, rows } of resultGroups) fillGroup(section, group, rows);
  });
  onBuilderChanged(markInPlaylist);
}
