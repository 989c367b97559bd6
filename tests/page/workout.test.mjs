// Browser tests of the Workout view: the real pulsewright on temporary folders, Debian's
// chromium, small audio files made here and entered into the library with known tempos and
// lengths.

import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  tempDir,
  makeTrack,
  startPulsewright,
  launchBrowser,
  openPage,
  invoke,
  choose,
  screenshot,
} from './helpers.mjs';

// Each segment as the page shows it: planned and actual seconds, and its tracks.
function segments(page) {
  return page.$$eval('#wo-segments .wo-segment', (sections) =>
    sections.map((section) => ({
      planned: Number(section.dataset.planned),
      actual: Number(section.dataset.actual),
      filled: section.dataset.filled === '1',
      reason: section.querySelector('.wo-reason')?.textContent ?? '',
      tracks: [...section.querySelectorAll('.wo-track')].map((item) => ({
        id: item.dataset.id,
        title: item.querySelector('.builder-name strong').textContent,
        locked: item.querySelector('.wo-lock').getAttribute('aria-pressed') === 'true',
      })),
    })),
  );
}

function track(segmentIndex, title) {
  return `.wo-segment[data-segment="${segmentIndex}"] .wo-track:has(strong:text-is("${title}"))`;
}

// The library: file, tempo, length in seconds, artist, title. Three segments can each be filled
// exactly: 5:00 at 150 by the two warm tracks, 8:20 at 170 by the three main ones (or two of them
// and the half-time track), 5:00 at 160 by the two cool ones.
const LIBRARY = [
  ['warm1.mp3', 150, 180, 'Ann', 'Warm One'],
  ['warm2.mp3', 150, 120, 'Bo', 'Warm Two'],
  ['main1.mp3', 170, 200, 'Cy', 'Main One'],
  ['main2.mp3', 170, 200, 'Di', 'Main Two'],
  ['main3.mp3', 170, 100, 'Ed', 'Main Three'],
  ['half1.mp3', 85, 200, 'Flo', 'Half Step'],
  ['cool1.mp3', 160, 240, 'Gus', 'Cool One'],
  ['cool2.mp3', 160, 60, 'Hal', 'Cool Two'],
  ['other.mp3', 120, 300, 'Ivy', 'Elsewhere'],
];

describe('the workout builder', () => {
  let program;
  let browser;
  let page;
  let root;
  const fileOf = new Map(LIBRARY.map(([file, , , , title]) => [title, file]));

  before(async () => {
    root = tempDir('pw-workout-');
    for (const [file, , , artist, title] of LIBRARY) {
      makeTrack(path.join(root, 'music', file), { bpm: 120, seconds: 2, artist, title });
    }
    fs.mkdirSync(path.join(root, 'dest'));
    program = await startPulsewright();
    browser = await launchBrowser();
    page = await openPage(browser.context, program.url);
    for (const [file, bpm, seconds] of LIBRARY) {
      assert.equal(await invoke(page, `addTrack |p${path.join(root, 'music', file)}|b${bpm}|d${seconds}`), '');
    }
  });
  after(async () => {
    await browser?.close();
    await program?.stop();
    if (root) fs.rmSync(root, { recursive: true, force: true });
  });

  test('a plan of three segments gets a proposal whose segments each land within 15 s', async () => {
    await page.click('.tab[data-view=workout]');
    for (const [duration, cadence] of [
      ['5:00', '150'],
      ['8:20', '170'],
      ['5:00', '160'],
    ]) {
      await page.fill('#wo-seg-duration', duration);
      await page.fill('#wo-seg-cadence', cadence);
      await page.click('#wo-add-segment');
    }
    assert.equal(await page.inputValue('#wo-plan-text'), '5:00 at 150, 8:20 at 170, 5:00 at 160');
    await page.click('#wo-propose');
    await page.locator('#wo-status', { hasText: '3 of 3 segments fit' }).waitFor();
    const shown = await segments(page);
    assert.deepEqual(
      shown.map((s) => s.planned),
      [300, 500, 300],
    );
    for (const segment of shown) {
      assert.ok(Math.abs(segment.actual - segment.planned) <= 15, JSON.stringify(segment));
      assert.ok(segment.filled);
      assert.equal(segment.reason, '');
    }
    assert.deepEqual(shown[0].tracks.map((t) => t.title).sort(), ['Warm One', 'Warm Two']);
    assert.deepEqual(shown[1].tracks.map((t) => t.title).sort(), ['Main One', 'Main Three', 'Main Two']);
    assert.deepEqual(shown[2].tracks.map((t) => t.title).sort(), ['Cool One', 'Cool Two']);
    assert.match(await page.textContent('#wo-total'), /3 of 3 segments fit · planned 18:20 · actual 18:20/);
    await screenshot(page, 'workout-1-proposal');
  });

  test('a track is swapped for the next best, and a segment that has none says so', async () => {
    await page.click(`${track(1, 'Main Two')} .wo-swap`);
    await page.locator('#wo-status', { hasText: 'Swapped “Main Two” for “Half Step”' }).waitFor();
    const shown = await segments(page);
    assert.deepEqual(
      shown[1].tracks.map((t) => t.title),
      ['Main One', 'Half Step', 'Main Three'],
    );
    assert.ok(shown[1].filled);
    await page.click(`${track(0, 'Warm One')} .wo-swap`);
    await page.locator('#wo-status', { hasText: 'No other track fits in place of “Warm One”' }).waitFor();
    assert.deepEqual(
      (await segments(page))[0].tracks.map((t) => t.title),
      ['Warm One', 'Warm Two'],
    );
  });

  test('a locked track stays through another mix', async () => {
    await page.click(`${track(1, 'Main One')} .wo-lock`);
    assert.equal(await page.getAttribute(`${track(1, 'Main One')} .wo-lock`, 'aria-pressed'), 'true');
    const seedBefore = await page.getAttribute('#wo-segments', 'data-seed');
    await page.click('#wo-regenerate');
    await page.waitForFunction(
      (seed) =>
        document.querySelector('#wo-segments').dataset.seed !== seed &&
        /segments fit/.test(document.querySelector('#wo-status').textContent),
      seedBefore,
    );
    const shown = await segments(page);
    const main = shown[1].tracks.find((t) => t.title === 'Main One');
    assert.ok(main && main.locked, JSON.stringify(shown[1]));
    for (const segment of shown) assert.ok(segment.filled, JSON.stringify(segment));
  });

  test('a track dragged to another segment is counted there and the page says what each now runs', async () => {
    await page.dragAndDrop(track(2, 'Cool Two'), `.wo-segment[data-segment="0"] .wo-tracks`);
    let shown = await segments(page);
    assert.deepEqual(
      shown.map((s) => s.actual),
      [360, 500, 240],
    );
    assert.equal(shown[0].reason, 'runs 6:00 of 5:00: 1:00 over');
    assert.equal(shown[2].reason, 'runs 4:00 of 5:00: 1:00 short');
    assert.ok(shown[0].tracks.find((t) => t.title === 'Cool Two').locked);
    await screenshot(page, 'workout-2-dragged');
    // And back.
    await page.dragAndDrop(track(0, 'Cool Two'), `.wo-segment[data-segment="2"] .wo-tracks`);
    shown = await segments(page);
    assert.deepEqual(
      shown.map((s) => s.filled),
      [true, true, true],
    );
  });

  test('the proposal is saved as a normal playlist and copied in play order', async () => {
    const order = (await segments(page)).flatMap((s) => s.tracks.map((t) => t.title));
    await page.fill('#wo-name', 'Tempo Test');
    await page.click('#wo-save');
    await page.locator('#wo-status', { hasText: 'Saved “Tempo Test” as a playlist (7 tracks, 18:20)' }).waitFor();
    await page.locator('#wo-saved-list .saved-item', { hasText: 'Tempo Test' }).waitFor();

    // A playlist like any other: found by the playlists' search.
    await page.click('.tab[data-view=playlists]');
    await page.fill('#pl-keywords', 'Tempo Test');
    await page.click('#pl-search-form button');
    const saved = page.locator('#saved-list .saved-item', { hasText: 'Tempo Test' });
    await saved.waitFor();
    assert.match(await saved.textContent(), /7 tracks/);

    await page.click('.tab[data-view=workout]');
    await page.click('#wo-copy');
    await choose(page, path.join(root, 'dest'));
    await page.locator('#wo-status', { hasText: 'Copied the workout' }).waitFor({ timeout: 30000 });
    // A device copy: a folder named after the workout, with its playlist file beside the copies.
    const copied = fs.readdirSync(path.join(root, 'dest', 'Tempo Test')).sort();
    assert.deepEqual(copied, [...order.map((title, i) => `00${i + 1}_${fileOf.get(title)}`), 'Tempo Test.m3u8']);
    await screenshot(page, 'workout-3-saved');
  });

  test('a saved workout opens again as it was saved', async () => {
    const before = await segments(page);
    await page.fill('#wo-plan-text', '');
    await page
      .locator('#wo-saved-list .saved-item', { hasText: 'Tempo Test' })
      .getByRole('button', { name: 'Open' })
      .click();
    await page.locator('#wo-status', { hasText: 'Opened “Tempo Test”' }).waitFor();
    assert.equal(await page.inputValue('#wo-plan-text'), '5:00 at 150, 8:20 at 170, 5:00 at 160');
    const after = await segments(page);
    assert.deepEqual(
      after.map((s) => s.tracks.map((t) => t.id)),
      before.map((s) => s.tracks.map((t) => t.id)),
    );
  });

  test('a segment the library cannot fill says why', async () => {
    await page.fill('#wo-plan-text', '5:00 at 150, 12:00 at 178');
    await page.click('#wo-propose');
    await page.locator('#wo-status', { hasText: '1 of 2 segments fit' }).waitFor();
    const shown = await segments(page);
    assert.equal(shown[1].filled, false);
    assert.equal(shown[1].reason, 'no tracks between 176 and 180 BPM (or 88 and 90, half time): 0:00 of 12:00');
    assert.deepEqual(page.errors, []);
  });
});
