// The player: one track at a time, from any list that shows tracks (an element with
// data-play-id, or playTrack()), with play/pause, a position bar to seek with, the volume, a click
// on the beat (at the beat, half or double time) and Tap to take the tempo by ear.
//
// The audio comes from the host's /audio/<id> (the page's own origin and secret): files a browser
// cannot play are decoded by the host as they are played. The click is made here with Web Audio,
// on the beats the measurement found (trackBeats): a steady track's first beat and exact period,
// an unsteady track's every beat. Without them (a tempo measured before beats were kept, or typed)
// the click follows the tempo from the start and says it is not locked to the beat.
//
// Keys, outside text fields: Space plays or pauses (on a button it presses the button, in the
// track table it selects), T taps, 1 to 9 take the tap's offers, C switches the click on or off.

import { h, $ } from './dom.js';
import { parseFields, formatBpm, formatLength, basename } from './fields.js';
import { trackBeats } from './host.js';
import { setTrackTempo } from './tempo_fix.js';
import { showError } from './notices.js';

const LOOK_AHEAD = 0.25; // seconds of clicks scheduled ahead
const TAP_RESET = 2.5; // seconds without a tap start a new count
const MIN_TAPS = 4;
const OCTAVES = [
  [2, '×2'],
  [0.5, '÷2'],
  [1.5, '×3/2'],
  [2 / 3, '×2/3'],
];

let current = null; // { id, path, name, bpm, beats: { first, period, times, locked } }
let context = null; // the AudioContext of the click
let scheduledUntil = 0; // media time up to which clicks are scheduled
let scheduled = []; // click sources not yet played, stopped on a seek or pause
let clicksMade = 0;
let taps = [];

const audio = () => $('#player-audio');

// The beats as the measurement gave them ('|f|q|t').
function beatsFrom(reply, bpm) {
  const row = parseFields(reply || '');
  const times = (row.t || '')
    .split(',')
    .filter(Boolean)
    .map((ms) => Number(ms) / 1000);
  const period = Number(row.q) || 0;
  if (times.length > 1) return { first: times[0], period: 0, times, locked: true };
  if (period > 0) return { first: Number(row.f) || 0, period, times: [], locked: true };
  return { first: 0, period: bpm > 0 ? 60 / bpm : 0, times: [], locked: false };
}

// The click times in [from, to): the beats, every other one (half) or with the points halfway
// between them (double).
export function clickTimes(beats, rate, from, to) {
  const out = [];
  if (beats.times.length > 1) {
    const t = beats.times;
    for (let i = 0; i < t.length; i++) {
      if (rate === 0.5 && i % 2 === 1) continue;
      if (t[i] >= from && t[i] < to) out.push(t[i]);
      if (rate === 2 && i + 1 < t.length) {
        const mid = (t[i] + t[i + 1]) / 2;
        if (mid >= from && mid < to) out.push(mid);
      }
    }
    return out;
  }
  if (!(beats.period > 0)) return out;
  const step = beats.period / rate;
  const phase = beats.first - Math.floor(beats.first / step) * step;
  for (let k = Math.max(0, Math.ceil((from - phase) / step)); phase + k * step < to; k++) out.push(phase + k * step);
  return out;
}

function clickRate() {
  return Number($('#player-click-rate').value) || 1;
}

function stopScheduled() {
  for (const source of scheduled) {
    try {
      source.stop();
    } catch {
      /* already played */
    }
  }
  scheduled = [];
  scheduledUntil = 0;
}

function clickAt(when, accent) {
  const osc = context.createOscillator();
  const gain = context.createGain();
  osc.frequency.value = accent ? 1760 : 1320;
  gain.gain.setValueAtTime(0.0001, when);
  gain.gain.exponentialRampToValueAtTime(0.5 * Number($('#player-volume').value || 1) + 0.0001, when + 0.002);
  gain.gain.exponentialRampToValueAtTime(0.0001, when + 0.05);
  osc.connect(gain).connect(context.destination);
  osc.start(when);
  osc.stop(when + 0.06);
  osc.onended = () => {
    scheduled = scheduled.filter((s) => s !== osc);
  };
  scheduled.push(osc);
  clicksMade++;
  $('#player').dataset.clicks = String(clicksMade);
}

// Every few milliseconds while playing: the clicks of the next moments, placed on the audio
// clock from where the music stands now.
function scheduleClicks() {
  const media = audio();
  if (!current || media.paused || !$('#player-click').checked || !context) return;
  const now = media.currentTime;
  const from = Math.max(scheduledUntil, now);
  const to = now + LOOK_AHEAD;
  const rate = media.playbackRate || 1;
  for (const t of clickTimes(current.beats, clickRate(), from, to)) {
    clickAt(context.currentTime + (t - now) / rate, false);
  }
  scheduledUntil = to;
}

function showTime() {
  const media = audio();
  const length = Number.isFinite(media.duration) ? media.duration : 0;
  const bar = $('#player-position');
  bar.max = String(length || 0);
  if (!bar.matches(':active')) bar.value = String(media.currentTime || 0);
  $('#player-time').textContent = formatLength(media.currentTime || 0) || '0:00';
  $('#player-length').textContent = formatLength(length) || '0:00';
  bar.setAttribute('aria-valuetext', `${$('#player-time').textContent} of ${$('#player-length').textContent}`);
}

function showPlaying() {
  const playing = !audio().paused;
  const button = $('#player-play');
  button.textContent = playing ? '❚❚' : '▶';
  button.setAttribute('aria-label', playing ? 'Pause' : 'Play');
  $('#player').classList.toggle('is-playing', playing);
}

function showTempo() {
  if (!current) return;
  const locked = current.beats.locked ? '' : ' · click not locked to the beat (measure again)';
  $('#player-tempo').textContent = current.bpm > 0 ? `${formatBpm(current.bpm)} BPM${locked}` : 'no tempo yet';
}

// track: { id, path, name, bpm }. Plays it from the start, in place of whatever played.
export async function playTrack(track) {
  if (!track || !track.id) return;
  const media = audio();
  stopScheduled();
  taps = [];
  showTaps();
  current = {
    id: String(track.id),
    path: track.path || '',
    name: track.name || basename(track.path || ''),
    bpm: Number(track.bpm) || 0,
    beats: beatsFrom('', Number(track.bpm) || 0),
  };
  $('#player').hidden = false;
  $('#player').dataset.trackId = current.id;
  $('#player-title').textContent = current.name;
  showTempo();
  media.src = `/audio/${encodeURIComponent(current.id)}`;
  const playing = media.play().catch((error) => {
    if (error && error.name !== 'AbortError') showError('The track could not be played', error);
  });
  ensureContext();
  try {
    const reply = await trackBeats(current.path ? { path: current.path } : { id: current.id });
    if (current && current.id === String(track.id)) {
      current.beats = beatsFrom(reply, current.bpm);
      $('#player').dataset.beats = current.beats.locked ? 'locked' : 'tempo';
      showTempo();
    }
  } catch (error) {
    console.error('trackBeats', error); // an older host: the click follows the tempo
  }
  await playing;
}

function ensureContext() {
  if (!context) context = new AudioContext();
  if (context.state === 'suspended') context.resume().catch(() => {});
}

export function togglePlay() {
  const media = audio();
  if (!current) return;
  if (media.paused) {
    ensureContext();
    media.play().catch((error) => showError('The track could not be played', error));
  } else {
    media.pause();
  }
}

// ------------------------------------------------------------------------------------------------
// Tap

// The tempo of the taps so far: a line through their times (robust to one early or late tap),
// and the spread of the single intervals' tempos.
export function tapTempo(times) {
  if (times.length < 2) return null;
  const n = times.length;
  const meanK = (n - 1) / 2;
  const meanT = times.reduce((a, b) => a + b, 0) / n;
  let sxy = 0;
  let sxx = 0;
  times.forEach((t, k) => {
    sxy += (k - meanK) * (t - meanT);
    sxx += (k - meanK) ** 2;
  });
  const period = sxy / sxx;
  const intervals = times.slice(1).map((t, i) => 60 / (t - times[i]));
  const bpm = 60 / period;
  const spread = Math.sqrt(intervals.reduce((s, v) => s + (v - bpm) ** 2, 0) / intervals.length);
  return { bpm, spread, taps: n };
}

function tap() {
  const now = performance.now() / 1000;
  if (taps.length && now - taps[taps.length - 1] > TAP_RESET) taps = [];
  taps.push(now);
  showTaps();
}

function offer(label, bpm, how, title) {
  const key = String($('#player-tap-offers').children.length + 1);
  return h(
    'button',
    {
      type: 'button',
      class: 'button small player-offer',
      title: `${title} (key ${key})`,
      'aria-keyshortcuts': key,
      onclick: () => useTempo(bpm, how),
    },
    label,
  );
}

function showTaps() {
  const value = $('#player-tap-value');
  const offers = $('#player-tap-offers');
  offers.replaceChildren();
  const result = tapTempo(taps);
  if (!result) {
    value.textContent = taps.length === 1 ? 'Tap on…' : '';
    return;
  }
  value.textContent = `${formatBpm(result.bpm)} BPM ± ${result.spread.toFixed(1)} (${result.taps} taps)`;
  if (result.taps < MIN_TAPS || !current) return;
  const measured = current.bpm;
  // The measured tempo's own octave first (as exact as the measurement), then the taps' value.
  if (measured > 0) {
    if (Math.abs(result.bpm / measured - 1) <= 0.04) {
      offers.append(
        offer('Measured tempo looks right', measured, 'confirmed', 'The taps agree with the measured tempo'),
      );
    }
    for (const [ratio, label] of OCTAVES) {
      const candidate = measured * ratio;
      if (Math.abs(result.bpm / candidate - 1) <= 0.06) {
        offers.append(
          offer(
            `Use ${label}: ${formatBpm(candidate)}`,
            candidate,
            'tapped',
            `Your taps are ${label} the measured tempo: take that octave`,
          ),
        );
      }
    }
  }
  offers.append(
    offer(`Use ${formatBpm(result.bpm)}`, result.bpm, 'tapped', 'Take the tapped tempo as the track’s tempo'),
  );
}

async function useTempo(bpm, how) {
  if (!current || !current.path) return;
  try {
    await setTrackTempo({ path: current.path, bpm, how, name: current.name });
    current.bpm = how === 'confirmed' ? current.bpm : bpm;
    if (how !== 'confirmed') current.beats = { ...current.beats };
    showTempo();
    taps = [];
    showTaps();
  } catch (error) {
    showError('The tempo could not be set', error);
  }
}

// ------------------------------------------------------------------------------------------------

function typing(target) {
  return (
    target &&
    (target.isContentEditable ||
      (/^(INPUT|TEXTAREA|SELECT)$/.test(target.tagName) && !(target.type === 'range' || target.type === 'checkbox')))
  );
}

function onKey(event) {
  if (event.defaultPrevented || event.ctrlKey || event.metaKey || event.altKey || typing(event.target)) return;
  if (document.querySelector('dialog[open]')) return;
  const key = event.key.toLowerCase();
  if (key === 't' && current) {
    event.preventDefault();
    tap();
  } else if (key === 'c' && current) {
    event.preventDefault();
    $('#player-click').checked = !$('#player-click').checked;
    $('#player-click').dispatchEvent(new Event('change'));
  } else if (/^[1-9]$/.test(event.key) && current) {
    // The tap's offers by number: 1 takes the first.
    const offers = [...document.querySelectorAll('#player-tap-offers button')];
    const chosen = offers[Number(event.key) - 1];
    if (!chosen) return;
    event.preventDefault();
    chosen.click();
  } else if (
    event.key === ' ' &&
    current &&
    !event.target.closest('button, .row, [role=radio], input[type=checkbox]')
  ) {
    event.preventDefault();
    togglePlay();
  }
}

export function initPlayer() {
  const media = audio();
  media.volume = Number($('#player-volume').value);
  $('#player-play').addEventListener('click', togglePlay);
  $('#player-volume').addEventListener('input', () => {
    media.volume = Number($('#player-volume').value);
  });
  $('#player-position').addEventListener('input', () => {
    media.currentTime = Number($('#player-position').value);
  });
  $('#player-tap').addEventListener('click', tap);
  $('#player-click').addEventListener('change', () => {
    stopScheduled();
    if ($('#player-click').checked) ensureContext();
  });
  $('#player-click-rate').addEventListener('change', stopScheduled);
  for (const name of ['play', 'pause', 'ended'])
    media.addEventListener(name, () => {
      showPlaying();
      if (name !== 'play') stopScheduled();
    });
  media.addEventListener('seeking', stopScheduled);
  media.addEventListener('timeupdate', showTime);
  media.addEventListener('durationchange', showTime);
  media.addEventListener('error', () => {
    if (current && media.error)
      showError('The track could not be played', new Error(media.error.message || 'the file cannot be decoded'));
  });
  document.addEventListener('keydown', onKey);
  // Any list's play buttons.
  document.addEventListener('click', (event) => {
    const button = event.target.closest('[data-play-id]');
    if (!button) return;
    playTrack({
      id: button.dataset.playId,
      path: button.dataset.playPath || '',
      name: button.dataset.playName || '',
      bpm: Number(button.dataset.playBpm) || 0,
    });
  });
  // For the page's whole life: each round schedules the clicks of the next LOOK_AHEAD seconds.
  setInterval(scheduleClicks, 25);
}

// A play button for a list's row.
export function playButton({ id, path, name, bpm }) {
  const label = `Play ${name || basename(path || '')}`;
  return h(
    'button',
    {
      type: 'button',
      class: 'icon-button play-button',
      title: label,
      'aria-label': label,
      'data-play-id': id,
      'data-play-path': path || '',
      'data-play-name': name || '',
      'data-play-bpm': bpm || '',
    },
    '▶',
  );
}
