// Shared set-up of the layout, editing, finding and accessibility tests: a small music folder
// made at test time, a running program, and a library filled through the page's own commands.

import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import fs from 'node:fs';
import {
  tempDir,
  makeTrack,
  startPulsewright,
  launchBrowser,
  openPage,
  waitConnected,
  invoke,
  pageErrors,
} from './helpers.mjs';

export const SONGS = [
  { title: 'Cadence One', artist: 'Stride Club', bpm: 170, file: 'Cadence One.mp3' },
  { title: 'Café Run', artist: 'Stride Club', bpm: 168, file: 'Cafe Run.mp3' },
  { title: 'Half Step', artist: 'Slow Burn', bpm: 85, file: 'Albums/Half Step.mp3' },
  { title: 'Easy Miles', artist: 'Long Road', bpm: 140, file: 'Easy Miles.mp3' },
  { title: 'Fast Lane', artist: 'Wind Sprint', bpm: 176, file: 'Fast Lane.mp3' },
  { title: 'Sprint Finish', artist: 'Ánima', bpm: 180, file: 'Sprint Finish.mp3' },
];

export const VIEWPORTS = [
  { width: 800, height: 600 },
  { width: 1366, height: 768 },
];
// Behaviour does not depend on the window's size (the layout and accessibility suites check each
// size): the behaviour suites run at the smallest one only, where the table shows the fewest rows.
export const BEHAVIOUR_VIEWPORTS = [VIEWPORTS[0]];

// Makes the files, starts the program and a browser, and stores every song in the library with
// its tempo (addTrack reads the tags). Returns { root, music, program, browser, page, stop() }.
export async function startWithLibrary({ viewport = VIEWPORTS[0], songs = SONGS, seconds = 6 } = {}) {
  const root = tempDir('pw-page-');
  const music = path.join(root, 'music');
  for (const song of songs) {
    makeTrack(path.join(music, song.file), { bpm: song.bpm, seconds, artist: song.artist, title: song.title });
  }
  const program = await startPulsewright({ cwd: music });
  const browser = await launchBrowser();
  const page = await openPage(browser.context, program.url);
  await page.setViewportSize(viewport);
  for (const song of songs) {
    const reply = await invoke(page, `addTrack |p${path.join(music, song.file)}|b${song.bpm}|d${seconds}`);
    if (reply) throw new Error('addTrack: ' + reply);
  }
  await reload(page);
  return {
    root,
    music,
    program,
    browser,
    page,
    async stop() {
      await browser.close();
      await program.stop();
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
}

// Called in a suite: starts the library page before its tests and hands it to started(setup), and
// stops it after them, failing the suite on any error the page reported meanwhile.
export function libraryForSuite(options, started) {
  let setup;
  before(async () => {
    setup = await startWithLibrary(options);
    started(setup);
  });
  after(async () => {
    const errors = pageErrors(setup.page);
    await setup.stop();
    assert.deepEqual(errors, []);
  });
}

// Reloads the page and waits until the library is listed in the table.
export async function reload(page) {
  await page.reload();
  await waitConnected(page);
  // The count is written first, the rows on the next frame: wait for both.
  await page.waitForFunction(() => {
    const count = /^(\d+) of/.exec(document.querySelector('#track-count').textContent);
    return (
      count && document.querySelectorAll('#track-body .row:not([hidden])').length === Math.min(Number(count[1]), 8)
    );
  });
}

export async function shownTitles(page) {
  return page.$$eval('#track-body .row:not([hidden])', (rows) =>
    rows
      .sort((a, b) => Number(a.dataset.index) - Number(b.dataset.index))
      .map((row) => row.children[2].firstChild.textContent),
  );
}

export async function rowTempo(page, title) {
  return page.evaluate((t) => {
    const row = [...document.querySelectorAll('#track-body .row:not([hidden])')].find(
      (r) => r.children[2].firstChild.textContent === t,
    );
    return row ? row.children[3].firstChild.textContent : null;
  }, title);
}

// Finds the tracks for a target tempo on the Find by tempo view.
export async function findTempo(page, target, tolerance = 4) {
  await page.click('.tab[data-view=tempo]');
  await page.fill('#tempo-target', String(target));
  await page.fill('#tempo-tolerance', String(tolerance));
  await page.click('#tempo-find');
  await page.waitForFunction(() =>
    /tracks? fits?\.|cancelled/.test(document.querySelector('#tempo-status').textContent),
  );
}

// Clears the browser's storage of the page (kept builder, sort, filter), then reloads.
export async function forgetPageState(page) {
  await page.evaluate(() => localStorage.clear());
  await reload(page);
}
