// How fast the page shows, sorts and filters a large library, measured in the browser against
// the real program: the time from the page's connection to the last row listed and drawn, a
// click on a sort header (a new column, then the same one again: the other direction), and each
// keystroke of a filter, up to the next drawn frame.
//
//   bench/page/run.sh build/bin/pulsewright [--tracks 100000] [--runs 3]
//
// The library is written straight into bpm.db (python3's sqlite3) before the program starts, so
// only the page and its host are measured.

import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { parseArgs } from 'node:util';
import { tempDir, startPulsewright, launchBrowser } from '../../tests/page/helpers.mjs';

const { values } = parseArgs({ options: { tracks: { type: 'string', default: '100000' }, runs: { type: 'string', default: '3' } } });
const tracks = Number(values.tracks);
const runs = Number(values.runs);

function fillLibrary(dataDir) {
  // The same columns addTrack and a measurement write; artists repeat as in a real collection.
  const script = `
import sqlite3, random, sys
db = sqlite3.connect(sys.argv[1])
random.seed(7)
rows = []
for i in range(int(sys.argv[2])):
    artist = 'Artist %d' % (i % 2903)
    title = 'Title %d %s' % (i, random.choice(['Run', 'Café', 'Stride', 'Night', 'Road']))
    bpm = round(random.uniform(60, 200), 6)
    path = '/home/runner/Music/%s/Album %d/%06d %s.mp3' % (artist, i % 97, i, title)
    rows.append((artist, title, 'Album', '2001', 'Pop', 1 + (i % 7 == 0), bpm, '%032x' % i, 0, path, 180 + i % 120))
db.executemany('INSERT INTO tracks (Artist, Title, Album, Year, Genre, Detection, BPM, ID3MD5, Submitted, LastPath, PlayLen) VALUES (?,?,?,?,?,?,?,?,?,?,?)', rows)
db.commit()
`;
  execFileSync('python3', ['-c', script, path.join(dataDir, 'bpm.db'), String(tracks)]);
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

async function measureOnce(program, browser) {
  const page = await browser.context.newPage();
  await page.addInitScript(() => {
    window.addEventListener('pulsewright:connected', () => { window.benchConnectedAt ??= performance.now(); });
  });
  await page.goto(program.url);
  const total = tracks.toLocaleString('en-US');
  await page.waitForFunction((t) => document.querySelector('#track-count').textContent.startsWith(`${t} of ${t}`) &&
    document.querySelectorAll('#track-body .row:not([hidden])').length > 0, total, { timeout: 600000, polling: 'raf' });
  const shownMs = await page.evaluate(() => performance.now() - window.benchConnectedAt);

  const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  const sortMs = await page.evaluate(async (frame) => {
    const next = eval(frame);
    const times = [];
    // Back to the artist at the end, so that the filter is typed in the same order as before.
    for (const key of ['title', 'bpm', 'path', 'artist', 'bpm', 'bpm', 'path', 'path', 'artist']) {
      const start = performance.now();
      document.querySelector(`.sortable[data-sort=${key}]`).click();
      await next();
      times.push(performance.now() - start);
    }
    return times;
  }, nextFrame.toString());

  const keyMs = await page.evaluate(async (frame) => {
    const next = eval(frame);
    const input = document.querySelector('#track-filter');
    const times = [];
    for (const text of ['s', 'st', 'str', 'stri', 'strid', 'stride', 'stride ', 'stride 1', 'stride 17', 'stride 170',
      'stride 17', 'stride', 'cafe', '160-180', '']) {
      const start = performance.now();
      input.value = text;
      input.dispatchEvent(new Event('input', { bubbles: true }));
      await next();
      times.push(performance.now() - start);
    }
    return times;
  }, nextFrame.toString());
  await page.close();
  // The first four are new columns; the sixth and eighth flip the direction.
  return { shownMs, sortMs: sortMs.slice(0, 4), flipMs: [sortMs[5], sortMs[7]], keyMs };
}

const home = tempDir('pw-bench-page-');
// A first start makes the library file with its tables and indexes.
let program = await startPulsewright({ cwd: home });
const { dataDir } = program;
await program.stop();
fillLibrary(dataDir);
program = await startPulsewright({ cwd: home, extraArgs: ['--data-dir', dataDir] });
const browser = await launchBrowser();
try {
  const results = [];
  for (let run = 0; run < runs; run++) {
    const result = await measureOnce(program, browser);
    results.push(result);
    console.log(`run ${run + 1}: shown in ${result.shownMs.toFixed(0)} ms; sorts ${result.sortMs.map((t) => t.toFixed(0)).join('/')} ms ` +
      `(flipped: bpm ${result.flipMs[0].toFixed(0)}, path ${result.flipMs[1].toFixed(0)} ms); ` +
      `keystrokes median ${median(result.keyMs).toFixed(0)} ms, worst ${Math.max(...result.keyMs).toFixed(0)} ms`);
  }
  const shown = results.map((r) => r.shownMs);
  const sorts = results.flatMap((r) => r.sortMs);
  const flips = results.flatMap((r) => r.flipMs);
  const keys = results.flatMap((r) => r.keyMs);
  console.log(`${tracks.toLocaleString('en-US')} tracks, ${runs} runs: shown, sortable and filterable ` +
    `${median(shown).toFixed(0)} ms after connecting (median; worst ${Math.max(...shown).toFixed(0)} ms); ` +
    `sort median ${median(sorts).toFixed(0)} ms (worst ${Math.max(...sorts).toFixed(0)} ms), ` +
    `the other way median ${median(flips).toFixed(0)} ms (worst ${Math.max(...flips).toFixed(0)} ms); ` +
    `filter keystroke median ${median(keys).toFixed(0)} ms (worst ${Math.max(...keys).toFixed(0)} ms)`);
} finally {
  await browser.close();
  await program.stop();
}
