// The whole library in batched notifications: listTracks answers with onTrackList batches
// (see library/track_listing.h), so 100,000 tracks arrive in a hundred round trips instead of
// one per track. A host without listTracks is read by the older tempo-range matching runs.

import { on, listTracks, cancelListTracks, loadLibraryIndex } from './host.js';

// Rows per batch, about 125 kB. The browser takes in a message's text at a cost that grows faster
// than its length: 100,000 rows arrive in 0.6 s as 1,000-row batches and in 1.6 s as 5,000-row
// ones, while the host reads the next batch as the page takes one (see bench/page).
const LIST_BATCH = 1000;

let serial = 0;
let current = null; // { id, onRows, resolve, reject, count }

// Reads one batch: the head fields ("|r|n|x", "|e", "|c") up to the first "|i", then rows, each
// starting at its "|i" field. Values never hold "|" (the host writes it as ":"). The text is
// walked with indexOf rather than split: a batch of thousands of rows is read several times
// faster, with less garbage.
export function parseTrackBatch(text) {
  const head = {};
  const rows = [];
  let row = null;
  const s = String(text ?? '');
  let at = s.indexOf('|');
  while (at >= 0 && at < s.length - 1) {
    const next = s.indexOf('|', at + 1);
    const value = s.slice(at + 2, next < 0 ? s.length : next);
    const letter = s[at + 1];
    if (letter === 'i') {
      row = { id: value, artist: '', title: '', bpm: NaN, path: '', length: null, detection: 0 };
      rows.push(row);
    } else if (!row) {
      if (letter !== '|') head[letter] = value;
    } else if (letter === 'a') row.artist = value;
    else if (letter === 't') row.title = value;
    else if (letter === 'b') row.bpm = value === '' ? NaN : Number(value);
    else if (letter === 'p') row.path = value;
    else if (letter === 'l') row.length = value ? Number(value) : null;
    else if (letter === 'd') row.detection = Number(value) || 0;
    else if (letter === 'h') row.setBy = value;
    else if (letter === 'f') row.fromTag = value === '1'; // only sent when it is
    at = next;
  }
  return { head, rows };
}

// Batches are answered at once and read in a task of their own, one after another: the host
// reads and sends the next batch while the page takes in this one.
const waitingBatches = [];
let draining = false;

on('onTrackList', (text) => {
  waitingBatches.push(text);
  if (!draining) {
    draining = true;
    setTimeout(drainOne, 0);
  }
});

function drainOne() {
  const text = waitingBatches.shift();
  if (text !== undefined) takeBatch(text);
  if (waitingBatches.length) setTimeout(drainOne, 0);
  else draining = false;
}

function takeBatch(text) {
  const { head, rows } = parseTrackBatch(text);
  const run = current;
  if (!run || head.r !== run.id) return; // a batch of a listing given up
  run.count += rows.length;
  if (rows.length) run.onRows(rows);
  if (head.x === '1') {
    current = null;
    if (head.e) run.reject(new Error(head.e));
    else run.resolve({ count: run.count, cancelled: head.c === '1' });
  }
}

// Lists every track of the library; onRows(rows) is called once per batch. Resolves with
// { count, cancelled } after the last batch. A listing still running is given up first.
export async function listLibrary(onRows) {
  if (current) {
    current.resolve({ count: current.count, cancelled: true });
    current = null;
    cancelListTracks().catch(() => {});
  }
  const id = 'T' + ++serial;
  const done = new Promise((resolve, reject) => {
    current = { id, onRows, resolve, reject, count: 0 };
  });
  let reply;
  try {
    reply = await listTracks(id, LIST_BATCH);
  } catch (error) {
    if (current && current.id === id) current = null;
    if (/unknown function/i.test(error.message)) return listByMatching(onRows);
    throw error;
  }
  void reply;
  return done;
}

async function listByMatching(onRows) {
  const rows = await loadLibraryIndex((row) => onRows([{ ...row, detection: 0 }]));
  return { count: rows.length, cancelled: false };
}
