// The Workout view: a plan of segments (time and cadence), the host's proposal for it, and what
// the runner does with the proposal: lock tracks, swap one for the next best, drag tracks
// between segments, ask for another mix, save it as a playlist and copy it.
//
// The host plans (planWorkout, see workout/workout_commands.h); this module keeps the proposal
// the runner is editing and recounts each segment's length as it changes.

import { playButton } from './player.js';
import { parseFields, fieldText, formatLength, formatBpm, shownNames } from './fields.js';
import * as host from './host.js';
import { h, $ } from './dom.js';
import { choosePath } from './notices.js';

const WINDOW_SECONDS = 15;

// "5:00", "1:05:00"; "0:00" for nothing.
function clock(seconds) {
  return formatLength(Math.abs(seconds)) || '0:00';
}

// Seconds from "m:ss", "h:mm:ss" or a number of minutes; NaN when it does not read.
export function readClock(text) {
  const value = String(text ?? '').trim();
  let match = /^(\d+):([0-5]\d)$/.exec(value);
  if (match) return Number(match[1]) * 60 + Number(match[2]);
  match = /^(\d+):([0-5]\d):([0-5]\d)$/.exec(value);
  if (match) return Number(match[1]) * 3600 + Number(match[2]) * 60 + Number(match[3]);
  match = /^(\d+(?:\.\d+)?)$/.exec(value);
  if (match) return Math.round(Number(match[1]) * 60);
  return NaN;
}

// The plan text as the host reads it: lines joined with commas.
function planText() {
  return $('#wo-plan-text')
    .value.split('\n')
    .map((line) => line.trim().replace(/,$/, ''))
    .filter(Boolean)
    .join(', ');
}

// --- The proposal -------------------------------------------------------------------------------

let proposal = null; // { plan, seed, segments: [{ planned, from, to, tolerance, low, high, cut, reason, tracks }] }
let busy = false;
let hooks = {};

// Reads planWorkout's reply (lines of field records: the workout, then each segment and its tracks).
export function readProposal(reply) {
  const result = { plan: '', seed: 0, segments: [] };
  for (const line of String(reply).split('\n')) {
    const record = parseFields(line);
    if (record.S !== undefined) {
      result.segments.push({
        planned: Number(record.d),
        from: Number(record.c),
        to: Number(record.C),
        tolerance: Number(record.r),
        low: Number(record.L),
        high: Number(record.H),
        cut: record.x === '1',
        reason: record.m ?? '',
        hostSeconds: Number(record.a),
        tracks: [],
      });
    } else if (record.T !== undefined) {
      const segment = result.segments[Number(record.T)];
      if (!segment) continue;
      segment.tracks.push({
        id: record.i ?? '',
        ...shownNames(record.a ?? '', record.t ?? '', record.p ?? ''),
        bpm: Number(record.b),
        effective: Number(record.e),
        length: Number(record.l) || 0,
        half: record.h === '1',
        locked: record.k === '1',
      });
    } else if (record.w !== undefined) {
      result.plan = record.w;
      result.seed = Number(record.s) || 0;
    }
  }
  return result;
}

function actualSeconds(segment) {
  return segment.tracks.reduce((sum, track) => sum + (track.length || 0), 0);
}

function fills(segment, seconds) {
  return segment.cut
    ? seconds >= segment.planned - WINDOW_SECONDS
    : Math.abs(seconds - segment.planned) <= WINDOW_SECONDS;
}

// Why a segment is not filled, plainly. The host's reason stands while the segment holds what the
// host proposed; after the runner has changed it, the page says what it now runs.
function reasonOf(segment) {
  const seconds = actualSeconds(segment);
  if (fills(segment, seconds)) return '';
  if (!segment.changed && segment.reason) return segment.reason;
  const off = seconds - segment.planned;
  return `runs ${clock(seconds)} of ${clock(segment.planned)}: ${clock(off)} ${off > 0 ? 'over' : 'short'}`;
}

function cadenceText(segment) {
  const cadence =
    segment.from === segment.to
      ? formatBpm(segment.from).replace(/\.0$/, '')
      : `${formatBpm(segment.from).replace(/\.0$/, '')}→${formatBpm(segment.to).replace(/\.0$/, '')}`;
  return `${cadence} spm ±${segment.tolerance}${segment.cut ? ' · may end mid-track' : ''}`;
}

function allTracks() {
  return proposal ? proposal.segments.flatMap((segment) => segment.tracks) : [];
}

function render() {
  const box = $('#wo-segments');
  box.replaceChildren();
  const has = proposal && proposal.segments.length > 0;
  $('#wo-empty').hidden = has;
  for (const id of ['#wo-regenerate', '#wo-save', '#wo-copy']) $(id).disabled = !has || busy;
  $('#wo-render').disabled = !has || busy || rendering;
  if (!has) {
    $('#wo-total').textContent = '';
    return;
  }
  let planned = 0;
  let actual = 0;
  let filled = 0;
  proposal.segments.forEach((segment, index) => {
    const seconds = actualSeconds(segment);
    const ok = fills(segment, seconds);
    planned += segment.planned;
    actual += seconds;
    filled += ok ? 1 : 0;
    const reason = reasonOf(segment);
    const list = h('ol', { class: 'wo-tracks', 'data-segment': index, 'aria-label': `Tracks of segment ${index + 1}` });
    segment.tracks.forEach((track, position) => list.append(trackItem(track, index, position)));
    if (!segment.tracks.length) list.append(h('li', { class: 'wo-drop-here' }, 'Drop a track here'));
    box.append(
      h(
        'section',
        {
          class: 'wo-segment' + (ok ? ' is-filled' : ' is-short'),
          'data-segment': index,
          'data-planned': segment.planned,
          'data-actual': seconds,
          'data-filled': ok ? '1' : '0',
        },
        h(
          'header',
          { class: 'wo-segment-head' },
          h('span', { class: 'wo-segment-index' }, String(index + 1)),
          h(
            'span',
            { class: 'wo-segment-plan' },
            h('strong', {}, clock(segment.planned)),
            ' at ',
            cadenceText(segment),
          ),
          h('span', { class: 'wo-segment-lengths' }, `planned ${clock(segment.planned)} · actual ${clock(seconds)}`),
          h('span', { class: 'wo-segment-state ' + (ok ? 'is-ok' : 'is-warn') }, ok ? '✓ fits' : '! does not fit'),
        ),
        reason ? h('p', { class: 'wo-reason', role: 'note' }, reason) : null,
        list,
      ),
    );
  });
  $('#wo-total').textContent =
    `${filled} of ${proposal.segments.length} segments fit · planned ${clock(planned)} · actual ${clock(actual)}`;
  $('#wo-segments').dataset.seed = String(proposal.seed);
}

function trackItem(track, segmentIndex, position) {
  const tempo = track.half ? `${formatBpm(track.bpm)} ×2` : formatBpm(track.bpm);
  return h(
    'li',
    {
      class: 'wo-track' + (track.locked ? ' is-locked' : ''),
      draggable: 'true',
      'data-id': track.id,
      'data-segment': segmentIndex,
      'data-position': position,
    },
    h('span', { class: 'drag-handle', 'aria-hidden': 'true' }, '⋮⋮'),
    h(
      'button',
      {
        type: 'button',
        class: 'icon-button wo-lock',
        'aria-pressed': track.locked ? 'true' : 'false',
        title: track.locked ? 'Unlock: another mix may replace it' : 'Lock: keep this track where it is',
        'aria-label': 'Lock',
        onclick: () => toggleLock(track),
      },
      track.locked ? 'Locked' : 'Lock',
    ),
    h(
      'span',
      { class: 'builder-name' },
      h('strong', {}, track.title || '—'),
      h('span', {}, track.artist || 'Unknown artist'),
    ),
    h(
      'span',
      {
        class: 'bpm-badge',
        title: track.half ? `half time: a step on every beat at ${formatBpm(track.effective)} spm` : '',
      },
      tempo,
    ),
    h('span', { class: 'builder-length' }, formatLength(track.length)),
    h(
      'span',
      { class: 'wo-track-actions' },
      playButton({ id: track.id, name: track.title || '', bpm: track.bpm }),
      h(
        'button',
        {
          type: 'button',
          class: 'icon-button wo-swap',
          title: 'Swap for the next best track',
          'aria-label': 'Swap',
          disabled: busy,
          onclick: () => swap(segmentIndex, position),
        },
        '⇄',
      ),
    ),
  );
}

function toggleLock(track) {
  track.locked = !track.locked;
  render();
}

function status(text) {
  $('#wo-status').textContent = text;
}

// Runs one planWorkout; resolves with the proposal read from the reply, or null after telling the
// runner what went wrong.
async function plan(request, what) {
  busy = true;
  render();
  status(`${what}…`);
  try {
    const reply = await host.planWorkout(request);
    return readProposal(reply);
  } catch (error) {
    status('');
    hooks.showError(`The workout could not be planned`, error);
    return null;
  } finally {
    busy = false;
  }
}

// The locked tracks as "segment:id" pairs, in play order.
function keptPlaces(keep = (track) => track.locked) {
  const places = [];
  proposal?.segments.forEach((segment, index) => {
    for (const track of segment.tracks) if (keep(track)) places.push(`${index}:${track.id}`);
  });
  return places.join(',');
}

function summary() {
  const filled = proposal.segments.filter((segment) => fills(segment, actualSeconds(segment))).length;
  return `${filled} of ${proposal.segments.length} segments fit within ${WINDOW_SECONDS} s.`;
}

async function propose(seed) {
  const text = planText();
  if (!text) {
    hooks.toast('Describe the workout first: add a segment or pick a template.', 'error');
    $('#wo-plan-text').focus();
    return;
  }
  // Locked tracks stay where they are while the plan is the same; a changed plan starts afresh.
  const kept = proposal && proposal.sourceText === text ? keptPlaces() : '';
  const next = await plan({ plan: fieldText(text), seed, keep: kept }, seed ? 'Mixing again' : 'Planning');
  if (!next) {
    render();
    return;
  }
  next.sourceText = text;
  proposal = next;
  render();
  status(summary());
}

// Swap: every other track stays, every other segment is frozen, and the track (with those swapped
// out of this place before) is excluded; the new track takes the old one's place.
async function swap(segmentIndex, position) {
  if (busy || !proposal) return;
  const segment = proposal.segments[segmentIndex];
  const old = segment.tracks[position];
  segment.swappedOut = segment.swappedOut || new Set();
  segment.swappedOut.add(old.id);
  const others = proposal.segments.map((_, index) => index).filter((index) => index !== segmentIndex);
  const next = await plan(
    {
      plan: fieldText(proposal.plan),
      seed: proposal.seed,
      keep: keptPlaces((track) => track !== old),
      exclude: [...segment.swappedOut].join(','),
      frozen: others.join(','),
    },
    'Finding the next best track',
  );
  if (!next) {
    render();
    return;
  }
  const kept = new Set(segment.tracks.filter((track) => track !== old).map((track) => track.id));
  const fresh = next.segments[segmentIndex].tracks.filter((track) => !kept.has(track.id));
  if (!fresh.length) {
    render();
    status(`No other track fits in place of “${old.title || 'this track'}”.`);
    return;
  }
  segment.tracks.splice(position, 1, ...fresh);
  segment.reason = next.segments[segmentIndex].reason;
  segment.changed = false;
  render();
  status(
    `Swapped “${old.title || 'the track'}” for ${fresh.map((track) => `“${track.title || 'a track'}”`).join(' and ')}.`,
  );
}

// --- Dragging tracks between segments ----------------------------------------------------------

let dragging = null; // { segment, position }

function onDragStart(event) {
  const item = event.target.closest('.wo-track');
  if (!item) return;
  dragging = { segment: Number(item.dataset.segment), position: Number(item.dataset.position) };
  item.classList.add('is-dragging');
  event.dataTransfer.effectAllowed = 'move';
  event.dataTransfer.setData('text/plain', item.dataset.id);
}

function dropTarget(event) {
  const list = event.target.closest('.wo-tracks');
  if (!list) return null;
  const item = event.target.closest('.wo-track');
  let position = list.querySelectorAll('.wo-track').length;
  if (item) {
    const box = item.getBoundingClientRect();
    position = Number(item.dataset.position) + (event.clientY >= box.top + box.height / 2 ? 1 : 0);
  }
  return { segment: Number(list.dataset.segment), position };
}

function onDragOver(event) {
  if (!dragging || !dropTarget(event)) return;
  event.preventDefault();
  event.dataTransfer.dropEffect = 'move';
}

// A dragged track is placed by the runner: it is locked where it lands.
function onDrop(event) {
  const target = dragging && dropTarget(event);
  if (!target) return;
  event.preventDefault();
  moveTrack(dragging, target);
  dragging = null;
}

export function moveTrack(from, to) {
  const source = proposal.segments[from.segment];
  const [track] = source.tracks.splice(from.position, 1);
  let position = to.position;
  if (from.segment === to.segment && position > from.position) position -= 1;
  proposal.segments[to.segment].tracks.splice(position, 0, track);
  track.locked = true;
  source.changed = true;
  proposal.segments[to.segment].changed = true;
  render();
  status(summary());
}

// --- Saving and copying ------------------------------------------------------------------------

async function saveAsPlaylist() {
  if (!proposal || busy) return;
  const name = fieldText($('#wo-name').value.trim());
  if (!name) {
    hooks.toast('Give the playlist a name first.', 'error');
    $('#wo-name').focus();
    return;
  }
  const places = keptPlaces(() => true);
  if (!places) {
    hooks.toast('The proposal has no tracks to save.', 'error');
    return;
  }
  try {
    const reply = parseFields(
      await host.saveWorkoutPlaylist({ name, plan: fieldText(proposal.plan), seed: proposal.seed, places }),
    );
    status(`Saved “${name}” as a playlist (${allTracks().length} tracks, ${clock(Number(reply.l) || 0)}).`);
    hooks.toast(`Saved “${name}”.`, 'success');
    hooks.playlistsChanged?.();
    loadSavedWorkouts();
  } catch (error) {
    hooks.showError('The workout could not be saved', error);
  }
}

let copyPending = false;
let copyCancelled = false;

function copyProposal() {
  if (!proposal) return;
  const ids = allTracks().map((track) => track.id);
  if (!ids.length) return;
  copyPending = true;
  copyCancelled = false;
  hooks.copyToFolder(ids, 'the workout', $('#wo-name').value.trim() || 'Workout');
}

// The copy's progress, told here too: the copy panel itself is on the Playlists view.
function copyProgress(text) {
  if (!copyPending) return;
  const record = parseFields(text);
  if (record.c === '0') {
    status(`Copying the workout… ${record.p}%`);
  } else if (record.c === '1') {
    copyCancelled = true;
  } else if (record.c === '2') {
    copyPending = false;
    status(
      copyCancelled
        ? 'The copy was cancelled; the files already copied stay in the folder.'
        : 'Copied the workout: the files are numbered in play order.',
    );
  }
}

// --- The copy at the cadence: each track stretched to its segment's cadence by the host -------

let rendering = false;

async function loadRenderSettings() {
  try {
    const settings = parseFields(await host.renderSettings());
    if (settings.s !== undefined) $('#wo-render-stretch').value = settings.s;
    if (settings.m) $('#wo-render-format').value = settings.m;
    if (settings.b) $('#wo-render-bitrate').value = settings.b;
    if (settings.f !== undefined) $('#wo-render-fade').value = settings.f;
    if (settings.x !== undefined) $('#wo-render-crossfade').value = settings.x;
    const cues = settings.c === '1';
    $('#wo-render-cues').disabled = !cues;
    if (!cues) $('#wo-render-cues').checked = false;
    $('#wo-render-why').textContent = cues ? '' : `Spoken cues are off: ${settings.r || 'espeak-ng is not installed'}.`;
  } catch (error) {
    hooks.showError('The render settings could not be read', error);
  }
}

// The render's settings, kept by the host for the next render and the command line's.
async function saveRenderSettings() {
  const number = (id, most) => {
    const text = $(id).value.trim();
    return /^\d+(\.\d+)?$/.test(text) && Number(text) <= most ? text : null;
  };
  const stretch = number('#wo-render-stretch', 50);
  const fade = number('#wo-render-fade', 30);
  const crossfade = number('#wo-render-crossfade', 30);
  if (stretch === null || fade === null || crossfade === null) {
    hooks.toast('The stretch is a percentage from 0 to 50, the fade and the cross-fade 0 to 30 seconds.', 'error');
    return false;
  }
  try {
    await host.setRenderSettings({
      stretch,
      fade,
      crossfade,
      bitRate: $('#wo-render-bitrate').value,
      format: $('#wo-render-format').value,
    });
    return true;
  } catch (error) {
    hooks.showError('The render settings could not be stored', error);
    return false;
  }
}

async function startRender() {
  if (!proposal || busy || rendering) return;
  const places = keptPlaces(() => true);
  if (!places) {
    hooks.toast('The proposal has no tracks to render.', 'error');
    return;
  }
  const stretch = $('#wo-render-stretch').value.trim();
  if (!/^\d+(\.\d+)?$/.test(stretch) || Number(stretch) > 50) {
    hooks.toast('The stretch limit is a percentage from 0 to 50, such as 8.', 'error');
    $('#wo-render-stretch').focus();
    return;
  }
  if (!(await saveRenderSettings())) return;
  let folder;
  try {
    folder = await choosePath({ title: 'Choose where to render the workout', foldersOnly: true });
  } catch (error) {
    hooks.showError('The folder chooser could not open', error);
    return;
  }
  if (!folder || rendering) return;
  rendering = true;
  render();
  $('#wo-render-panel').hidden = false;
  $('#wo-render-cancel').disabled = false;
  $('#wo-render-text').textContent = 'Rendering…';
  $('#wo-render-bar').style.width = '0%';
  $('#wo-render-pct').textContent = '0%';
  try {
    await host.renderWorkout({
      plan: fieldText(proposal.plan),
      places,
      name: fieldText($('#wo-name').value.trim() || 'Workout'),
      folder,
      cues: $('#wo-render-cues').checked,
      singleFile: $('#wo-render-single').checked,
      language: document.documentElement.lang || navigator.language || 'en',
      stretch,
    });
    status('Rendering the workout at its cadence…');
  } catch (error) {
    rendering = false;
    $('#wo-render-panel').hidden = true;
    render();
    hooks.showError('The render could not start', error);
  }
}

function renderProgress(text) {
  if (!rendering) return;
  const record = parseFields(text);
  const overall = Math.max(0, Math.min(100, Number(record.p) || 0));
  $('#wo-render-text').textContent = `Track ${record.t} of ${record.n}: ${record.a}%`;
  $('#wo-render-bar').style.width = overall + '%';
  $('#wo-render-pct').textContent = overall + '%';
}

function firstLine(text) {
  return (
    String(text ?? '')
      .split('\n')
      .find(Boolean) ?? ''
  );
}

function renderDone(text) {
  rendering = false;
  $('#wo-render-panel').hidden = true;
  render();
  const record = parseFields(text);
  const rendered = Number(record.k) || 0;
  const own = Number(record.x) || 0;
  const ownText = own
    ? ` ${own} ${own === 1 ? 'track plays' : 'tracks play'} at ${own === 1 ? 'its' : 'their'} own tempo: the stretch would pass the limit.`
    : '';
  if (record.s === 'done') {
    status(`Rendered ${rendered} ${rendered === 1 ? 'track' : 'tracks'} at the cadence into ${record.d}.${ownText}`);
    hooks.toast('The workout is rendered.', 'success');
  } else if (record.s === 'cancelled') {
    status(
      `The render was cancelled: ${rendered} finished ${rendered === 1 ? 'file stays' : 'files stay'} in ${record.d}, and no partial file.`,
    );
  } else if (record.s === 'refused') {
    status(`Nothing was rendered: ${firstLine(record.e)}`);
    hooks.toast('Nothing was rendered.', 'error');
  } else {
    status(
      `Rendered ${rendered} of ${record.m} tracks; not all went well: ${firstLine(record.e) || firstLine(record.w)}`,
    );
    hooks.toast('The render did not finish whole.', 'error');
  }
}

// --- Plans: templates and saved ones ----------------------------------------------------------

let plans = [];

async function loadPlans() {
  try {
    const reply = await host.listWorkoutPlans();
    plans = reply
      .split('\n')
      .filter(Boolean)
      .map((line) => {
        const record = parseFields(line);
        return { id: record.i ?? '', name: record.n ?? '', plan: record.w ?? '', builtIn: record.b === '1' };
      });
  } catch (error) {
    hooks.showError('The workout plans could not be read', error);
    return;
  }
  const select = $('#wo-template');
  const chosen = select.value;
  select.replaceChildren(h('option', { value: '' }, 'Build your own…'));
  const groups = [
    ['Templates', plans.filter((p) => p.builtIn)],
    ['Your plans', plans.filter((p) => !p.builtIn)],
  ];
  for (const [label, list] of groups) {
    if (!list.length) continue;
    const group = h('optgroup', { label });
    for (const p of list) group.append(h('option', { value: p.id }, p.name));
    select.append(group);
  }
  select.value = plans.some((p) => p.id === chosen) ? chosen : '';
  updatePlanButtons();
}

function updatePlanButtons() {
  const chosen = plans.find((p) => p.id === $('#wo-template').value);
  $('#wo-remove-plan').disabled = !chosen || chosen.builtIn;
}

async function savePlan() {
  const text = planText();
  const name = fieldText($('#wo-plan-name').value.trim());
  if (!text) {
    hooks.toast('Describe the workout first: add a segment or pick a template.', 'error');
    return;
  }
  if (!name) {
    hooks.toast('Give the plan a name first.', 'error');
    $('#wo-plan-name').focus();
    return;
  }
  try {
    const reply = parseFields(await host.saveWorkoutPlan(name, fieldText(text)));
    await loadPlans();
    $('#wo-template').value = reply.i ?? '';
    updatePlanButtons();
    $('#wo-plan-name').value = '';
    hooks.toast(`Saved the plan “${name}”.`, 'success');
  } catch (error) {
    hooks.showError('The plan could not be saved', error);
  }
}

async function removePlan() {
  const chosen = plans.find((p) => p.id === $('#wo-template').value);
  if (!chosen || chosen.builtIn) return;
  try {
    await host.removeWorkoutPlan(chosen.id);
    $('#wo-template').value = '';
    await loadPlans();
    hooks.toast(`Removed the plan “${chosen.name}”.`, 'success');
  } catch (error) {
    hooks.showError('The plan could not be removed', error);
  }
}

function addSegment() {
  const seconds = readClock($('#wo-seg-duration').value);
  const cadence = $('#wo-seg-cadence')
    .value.trim()
    .replace(/\s*(?:-|–|to)\s*/, '-');
  const tolerance = $('#wo-seg-tolerance').value.trim();
  if (!Number.isFinite(seconds) || seconds < 1) {
    hooks.toast('Give the segment a duration such as 5:00.', 'error');
    $('#wo-seg-duration').focus();
    return;
  }
  if (!/^\d+(\.\d+)?(-\d+(\.\d+)?)?$/.test(cadence)) {
    hooks.toast('Give the segment a cadence such as 170, or 150-160 for a ramp.', 'error');
    $('#wo-seg-cadence').focus();
    return;
  }
  if (tolerance && !/^\d+(\.\d+)?$/.test(tolerance)) {
    hooks.toast('The tolerance is a number of steps per minute, such as 3.', 'error');
    $('#wo-seg-tolerance').focus();
    return;
  }
  let segment = `${clock(seconds)} at ${cadence}`;
  if (tolerance) segment += ` ±${tolerance}`;
  if ($('#wo-seg-cut').checked) segment += ' cut';
  const text = planText();
  $('#wo-plan-text').value = text ? `${text}, ${segment}` : segment;
  $('#wo-template').value = '';
  updatePlanButtons();
  $('#wo-seg-duration').value = '';
  $('#wo-seg-duration').focus();
}

// --- Saved workouts: open one to edit it ------------------------------------------------------

async function loadSavedWorkouts() {
  let rows = [];
  try {
    const reply = await host.listWorkoutPlaylists();
    rows = reply.split('\n').filter(Boolean).map(parseFields);
  } catch (error) {
    hooks.showError('The saved workouts could not be read', error);
    return;
  }
  const list = $('#wo-saved-list');
  list.replaceChildren();
  if (!rows.length) list.append(h('div', { class: 'results-empty' }, 'Workouts you save appear here.'));
  for (const row of rows) {
    list.append(
      h(
        'article',
        { class: 'saved-item' },
        h(
          'div',
          { class: 'saved-main' },
          h('h3', {}, row.n || 'Untitled'),
          h('div', { class: 'saved-meta' }, row.w || ''),
        ),
        h(
          'div',
          { class: 'saved-actions' },
          h('button', { type: 'button', class: 'button small', onclick: () => openSaved(row) }, 'Open'),
        ),
      ),
    );
  }
}

// Shows a saved workout as it was saved: every track kept in its segment, nothing added.
async function openSaved(row) {
  $('#wo-plan-text').value = row.w || '';
  $('#wo-name').value = row.n || '';
  const next = await plan(
    { plan: fieldText(row.w || ''), seed: row.s || '0', keep: row.q || '', frozen: '*' },
    'Opening the workout',
  );
  if (!next) {
    render();
    return;
  }
  for (const segment of next.segments) for (const track of segment.tracks) track.locked = false;
  next.sourceText = planText();
  proposal = next;
  render();
  status(`Opened “${row.n}”. ${summary()}`);
}

// --- Wiring --------------------------------------------------------------------------------------

// hooks: { toast(text, kind), showError(what, error), copyToFolder(ids, label, name), playlistsChanged() }
export function initWorkout(given) {
  hooks = given;
  $('#wo-plan-form').addEventListener('submit', (event) => {
    event.preventDefault();
    propose(0);
  });
  $('#wo-regenerate').addEventListener('click', () => propose((proposal?.seed || 0) + 1));
  $('#wo-add-segment').addEventListener('click', addSegment);
  for (const id of ['#wo-seg-duration', '#wo-seg-cadence', '#wo-seg-tolerance']) {
    $(id).addEventListener('keydown', (event) => {
      if (event.key === 'Enter') {
        event.preventDefault();
        addSegment();
      }
    });
  }
  $('#wo-template').addEventListener('change', () => {
    const chosen = plans.find((p) => p.id === $('#wo-template').value);
    if (chosen) $('#wo-plan-text').value = chosen.plan;
    updatePlanButtons();
  });
  $('#wo-save-plan').addEventListener('click', savePlan);
  $('#wo-remove-plan').addEventListener('click', removePlan);
  $('#wo-save').addEventListener('click', saveAsPlaylist);
  $('#wo-copy').addEventListener('click', copyProposal);
  const box = $('#wo-segments');
  box.addEventListener('dragstart', onDragStart);
  box.addEventListener('dragover', onDragOver);
  box.addEventListener('drop', onDrop);
  box.addEventListener('dragend', () => {
    dragging = null;
    for (const item of box.querySelectorAll('.is-dragging')) item.classList.remove('is-dragging');
  });
  host.on('onCopyProgress', copyProgress);
  $('#wo-render').addEventListener('click', startRender);
  for (const id of ['#wo-render-format', '#wo-render-bitrate', '#wo-render-fade', '#wo-render-crossfade']) {
    $(id).addEventListener('change', saveRenderSettings);
  }
  $('#wo-render-cancel').addEventListener('click', () => {
    $('#wo-render-cancel').disabled = true;
    $('#wo-render-text').textContent = 'Cancelling…';
    host.cancelRenderWorkout().catch((error) => hooks.showError('The render could not be cancelled', error));
  });
  host.on('onRenderProgress', renderProgress);
  host.on('onRenderDone', renderDone);
  window.addEventListener('pulsewright:connected', () => {
    loadPlans();
    loadSavedWorkouts();
    loadRenderSettings();
  });
  render();
}
