// "Check these tempos": tracks whose tempo is doubtful or drifts are listed above the track table;
// "Looks right" clears a track's check, and the library keeps that.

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
  screenshot,
  programCommand,
  clickWav,
} from './helpers.mjs';

// Clicks at bpm for seconds, as WAV: one blip on each beat that starts within the time.
function clicks(file, bpm, seconds) {
  clickWav(file, bpm, seconds, Math.floor((seconds * bpm) / 60) - 1);
}

// A click track that changes from 100 to 120 BPM halfway, as MP3.
function makeSteppingTrack(target) {
  const work = tempDir('pw-step-');
  clicks(path.join(work, 'a.wav'), 100, 24);
  clicks(path.join(work, 'b.wav'), 120, 24);
  execFileSync('sox', [path.join(work, 'a.wav'), path.join(work, 'b.wav'), path.join(work, 'step.wav')]);
  execFileSync('lame', ['--quiet', '-b', '128', '--tt', 'Tempo Change', path.join(work, 'step.wav'), target]);
  fs.rmSync(work, { recursive: true, force: true });
}

describe('tempos to check', () => {
  let program;
  let browser;
  let music;
  before(async () => {
    music = tempDir('pw-checks-');
    // A plain click at 150 is sure; an even click at 200 could as well be 100 and nothing in the
    // bass settles it; the stepping track drifts from 100 to 120.
    makeTrack(path.join(music, 'sure.mp3'), { bpm: 150, seconds: 20, title: 'Sure' });
    makeTrack(path.join(music, 'doubt.mp3'), { bpm: 200, seconds: 20, title: 'Doubt' });
    makeSteppingTrack(path.join(music, 'step.mp3'));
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

  test('doubtful and unsteady tracks are listed; "Looks right" clears the check for good', async () => {
    const page = await openPage(browser.context, program.url);
    await waitConnected(page);
    const panel = page.locator('#tempo-checks');
    await panel.waitFor({ state: 'visible' });
    const doubt = panel.locator('.tempo-check', { hasText: 'doubt.mp3' });
    await doubt.locator('.tempo-check-flag', { hasText: 'tempo may be off' }).waitFor();
    const step = panel.locator('.tempo-check', { hasText: 'step.mp3' });
    const unsteady = await step.locator('.tempo-check-unsteady').textContent();
    const range = /tempo drifts (\d+)-(\d+)/.exec(unsteady);
    assert.ok(range, unsteady);
    assert.ok(Number(range[1]) <= 103 && Number(range[2]) >= 117, unsteady);
    // Each badge explains itself in a runner's words when it has the keyboard's focus.
    const shownOnFocus = (badge) =>
      badge.evaluate((e) => {
        e.focus();
        return getComputedStyle(e, '::after').content;
      });
    assert.match(
      await shownOnFocus(step.locator('.tempo-check-unsteady')),
      new RegExp(`speeds up or slows down in this song, between ${range[1]} and ${range[2]} BPM`),
    );
    assert.match(await shownOnFocus(doubt.locator('.tempo-check-flag')), /half or double this tempo/);
    assert.equal(await panel.locator('.tempo-check', { hasText: 'sure.mp3' }).count(), 0);
    await screenshot(page, 'tempo-checks');

    await doubt.getByRole('button', { name: 'Looks right' }).click();
    await doubt.waitFor({ state: 'detached' });
    await page.reload();
    await waitConnected(page);
    await panel.locator('.tempo-check', { hasText: 'step.mp3' }).waitFor();
    assert.equal(await panel.locator('.tempo-check', { hasText: 'doubt.mp3' }).count(), 0);
  });
});
