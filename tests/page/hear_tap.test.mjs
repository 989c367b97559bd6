// Hear it and fix it: tracks play in the page (an MP3 as it is, a WMA decoded by the host) with a
// click on the beat; Tap takes a tempo by ear; a flagged row is fixed with ÷2 and the fix undone;
// and the page stays usable at laptop sizes with a long check list.

import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {
  tempDir,
  makeTrack,
  startPulsewright,
  programFolders,
  launchBrowser,
  openPage,
  waitConnected,
  invoke,
  pageErrors,
  screenshot,
  programCommand,
} from './helpers.mjs';

// Rows of "Tempos to check" written straight into the library, as measurements would leave them.
function addFlaggedRows(dataDir, count) {
  const script = `
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], timeout=10)
db.execute("CREATE TABLE IF NOT EXISTS tempo_checks (Path TEXT PRIMARY KEY, Confidence REAL, NeedsCheck INTEGER, Unsteady INTEGER, LowBPM REAL, HighBPM REAL)")
for i in range(int(sys.argv[2])):
    p = "/nowhere/flagged %02d.mp3" % i
    db.execute("INSERT INTO tracks (Artist, Title, Detection, BPM, Submitted, LastPath, PlayLen) VALUES ('Many', ?, 1, 150, 0, ?, 200)", ("Flagged %02d" % i, p))
    db.execute("INSERT OR REPLACE INTO tempo_checks VALUES (?, 0.2, 1, 0, 150, 150)", (p,))
db.commit()
`;
  execFileSync('python3', ['-c', script, path.join(dataDir, 'bpm.db'), String(count)]);
}

async function audioState(page) {
  return page.evaluate(() => {
    const a = document.getElementById('player-audio');
    return { time: a.currentTime, paused: a.paused, error: a.error && a.error.message, duration: a.duration };
  });
}

async function waitPlayingPast(page, seconds) {
  await page.waitForFunction(
    (s) => {
      const a = document.getElementById('player-audio');
      return !a.paused && a.currentTime > s;
    },
    seconds,
    { timeout: 15000 },
  );
}

describe('hear it and fix it', () => {
  let program;
  let browser;
  let music;
  before(async () => {
    music = tempDir('pw-hear-');
    makeTrack(path.join(music, 'steady.mp3'), { bpm: 120, seconds: 8, title: 'Steady' });
    makeTrack(path.join(music, 'windows.wma'), { bpm: 100, seconds: 8, title: 'Windows', kind: 'wma' });
    // An even click at 200 could as well be 100: flagged to check.
    makeTrack(path.join(music, 'doubt.mp3'), { bpm: 200, seconds: 20, title: 'Doubt' });
    // The console measures into the library first: one program at a time holds a data folder.
    const folders = programFolders();
    const measuring = programCommand([
      'invoke',
      '--data-dir',
      folders.dataDir,
      '--config-dir',
      folders.configDir,
      `measureLibrary |p${music}|s1|w1|i1`,
    ]);
    execFileSync(measuring.command, measuring.args);
    program = await startPulsewright({ home: folders.home });
    browser = await launchBrowser();
  });
  after(async () => {
    await browser.close();
    await program.stop();
    fs.rmSync(music, { recursive: true, force: true });
  });

  test('an MP3 and a WMA play with the click on, and seek; Space pauses', async () => {
    const page = await openPage(browser.context, program.url);
    await waitConnected(page);
    const steady = page.locator('#track-body .row', { hasText: 'Steady' });
    await steady.waitFor();
    await steady.hover();
    await steady.getByRole('button', { name: /^Play/ }).click();
    await waitPlayingPast(page, 0.3);
    assert.equal(await page.locator('#player').getAttribute('data-beats'), 'locked');
    await page.locator('#player-click').check({ force: true });
    await page.waitForFunction(() => Number(document.getElementById('player').dataset.clicks || 0) >= 3, null, {
      timeout: 10000,
    });
    await page.locator('#player-position').fill('5');
    await waitPlayingPast(page, 5);
    await page.locator('#player-title').click(); // away from any button: Space is the player's
    await page.keyboard.press('Space');
    await page.waitForFunction(() => document.getElementById('player-audio').paused);

    const wma = page.locator('#track-body .row', { hasText: 'Windows' });
    await wma.hover();
    await wma.getByRole('button', { name: /^Play/ }).click();
    await waitPlayingPast(page, 0.5);
    const started = await audioState(page);
    assert.equal(started.error, null);
    assert.ok(started.duration > 7.5 && started.duration < 9, `a decoded WMA knows its length: ${started.duration}`);
    // A seek far into the file: the host decodes from there.
    await page.locator('#player-position').fill('6');
    await waitPlayingPast(page, 6.2);
    assert.equal(pageErrors(page).length, 0, pageErrors(page).join('\n'));
    await screenshot(page, 'player');
    await page.close();
  });

  test('Tap takes the tempo by ear, offers the octave, and is undone', async () => {
    const page = await openPage(browser.context, program.url);
    await waitConnected(page);
    const steady = page.locator('#track-body .row', { hasText: 'Steady' });
    await steady.waitFor();
    await steady.hover();
    await steady.getByRole('button', { name: /^Play/ }).click();
    await waitPlayingPast(page, 0.2);
    await page.locator('#player-title').click();
    // Taps at 240 a minute: twice the measured 120.
    for (let i = 0; i < 6; i++) {
      await page.keyboard.press('t');
      await page.waitForTimeout(250);
    }
    const value = await page.locator('#player-tap-value').textContent();
    const tapped = Number(/([\d.]+) BPM/.exec(value)[1]);
    assert.ok(Math.abs(tapped - 240) < 25, value);
    // The measured tempo's octave is the first offer: key 1 takes it.
    assert.match(await page.locator('#player-tap-offers button').first().textContent(), /×2: 240/);
    await page.keyboard.press('1');
    await page.locator('#track-body .row', { hasText: 'Steady' }).locator('.bpm-badge', { hasText: '240' }).waitFor();
    await page.getByRole('button', { name: 'Undo' }).first().click();
    await page.locator('#track-body .row', { hasText: 'Steady' }).locator('.bpm-badge', { hasText: '120' }).waitFor();
    const beats = await invoke(page, `trackBeats |p${path.join(music, 'steady.mp3')}`);
    assert.match(beats, /^\|f[\d.]+\|q0\.5\d*\|t$/);
    await page.close();
  });

  test('a flagged row is fixed with ÷2 and the fix is undone', async () => {
    const page = await openPage(browser.context, program.url);
    await waitConnected(page);
    const panel = page.locator('#tempo-checks');
    const doubt = panel.locator('.tempo-check', { hasText: 'doubt.mp3' });
    await doubt.waitFor();
    const title = panel.locator('.tempo-checks-title');
    const count = Number(/\((\d+)\)/.exec(await title.textContent())[1]);
    const shown = Number(/([\d.]+) BPM/.exec(await doubt.locator('.tempo-check-bpm').textContent())[1]);
    await doubt.getByRole('button', { name: /÷2/ }).click();
    await doubt.waitFor({ state: 'detached' });
    if (count > 1)
      await page.waitForFunction(
        (n) => document.querySelector('.tempo-checks-title').textContent.includes(`(${n})`),
        count - 1,
      );
    const row = page.locator('#track-body .row', { hasText: 'Doubt' });
    await row.locator('.bpm-badge', { hasText: String(Math.round(shown / 2)) }).waitFor();
    await page.getByRole('button', { name: 'Undo' }).first().click();
    await panel.locator('.tempo-check', { hasText: 'doubt.mp3' }).waitFor();
    assert.match(
      await panel.locator('.tempo-check', { hasText: 'doubt.mp3' }).locator('.tempo-check-bpm').textContent(),
      new RegExp(shown.toFixed(1)),
    );
    // The library holds the measured tempo again, as measured.
    const checks = await invoke(page, 'tempoChecks');
    assert.match(checks, /doubt\.mp3\|b[\d.]+\|c[\d.]+\|k1\|u0\|r[\d-]+\|i\d+\|hmeasured/);
    await page.close();
  });

  test('by keyboard alone: from a row to check, its tempo halved in four keys', async () => {
    const page = await openPage(browser.context, program.url);
    await waitConnected(page);
    const doubt = page.locator('#tempo-checks .tempo-check', { hasText: 'doubt.mp3' });
    await doubt.waitFor();
    await doubt.getByRole('button', { name: /^Play/ }).focus();
    await page.keyboard.press('Enter'); // play, to listen
    await waitPlayingPast(page, 0.2);
    await page.keyboard.press('Tab'); // ×2
    await page.keyboard.press('Tab'); // ÷2
    await page.keyboard.press('Enter');
    await doubt.waitFor({ state: 'detached' });
    await page.keyboard.press('Control+z'); // and back, for the tests after
    await page.locator('#tempo-checks .tempo-check', { hasText: 'doubt.mp3' }).waitFor();
    await page.close();
  });

  test('with 40 rows to check the page is reachable at 1280x720 and 1366x768', async () => {
    addFlaggedRows(program.dataDir, 40);
    for (const viewport of [
      { width: 1280, height: 720 },
      { width: 1366, height: 768 },
    ]) {
      const page = await openPage(browser.context, program.url);
      await page.setViewportSize(viewport);
      await waitConnected(page);
      const panel = page.locator('#tempo-checks');
      await panel.locator('.tempo-check', { hasText: 'flagged 39' }).waitFor({ state: 'attached' });
      const box = await panel.boundingBox();
      assert.ok(box.height <= viewport.height / 3 + 1, `the list takes ${box.height}px of ${viewport.height}`);
      // It scrolls on its own: the last row is reached by the wheel over the list.
      await panel.hover();
      await page.mouse.wheel(0, 4000);
      await panel.locator('.tempo-check', { hasText: 'flagged 39' }).evaluate(
        (el) =>
          new Promise((resolve) => {
            const check = () =>
              el.getBoundingClientRect().bottom <= el.closest('#tempo-checks').getBoundingClientRect().bottom + 1
                ? resolve()
                : requestAnimationFrame(check);
            check();
          }),
      );
      // The track table keeps room for rows, and the wheel over the page brings all of it on screen.
      const table = await page.locator('#track-body').boundingBox();
      assert.ok(table.height >= 120, `the table has ${table.height}px`);
      await page.locator('.toolbar').hover();
      await page.mouse.wheel(0, 2000);
      await page.waitForFunction(
        (h) => {
          const r = document.getElementById('track-body').getBoundingClientRect();
          return r.top >= 0 && r.bottom <= h + 1;
        },
        viewport.height,
        { timeout: 5000 },
      );
      // The keyboard reaches the table's rows past the list, and they show.
      await page.locator('#track-body .row').first().focus();
      await page.keyboard.press('ArrowDown');
      const focused = await page.evaluate(() => {
        const r = document.activeElement.getBoundingClientRect();
        return { top: r.top, bottom: r.bottom, row: document.activeElement.classList.contains('row') };
      });
      assert.ok(focused.row && focused.top >= 0 && focused.bottom <= viewport.height, JSON.stringify(focused));
      // Folded, the list gives its room back.
      await panel.getByRole('button', { name: 'Hide' }).click();
      const folded = await panel.boundingBox();
      assert.ok(folded.height < 80 && folded.height < box.height / 2, `folded: ${folded.height}px`);
      await screenshot(page, `checks-${viewport.width}x${viewport.height}`);
      await panel.getByRole('button', { name: 'Show' }).click();
      await page.close();
    }
  });
});
