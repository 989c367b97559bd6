// Browser tests of the copy at the cadence from the Workout view: the real pulsewright renders a
// proposal of generated tracks; one render is cancelled while it runs (finished files stay, no
// partial one), another completes with its playlist file and files stretched to the cadence.

import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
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
  eventually,
} from './helpers.mjs';

// Click tracks of 20 s (long enough that a cancel lands while the first is rendered), near 165.
const LIBRARY = [
  ['slow.mp3', 160, 'Ann', 'Slow'],
  ['even.mp3', 165, 'Bo', 'Even'],
  ['fast.mp3', 170, 'Cy', 'Fast'],
];

function ffprobeTag(file, tag) {
  return execFileSync('ffprobe', ['-v', 'error', '-show_entries', `format_tags=${tag}`, '-of', 'csv=p=0', file])
    .toString()
    .trim();
}

describe('the copy at the cadence', () => {
  let program;
  let browser;
  let page;
  let root;

  before(async () => {
    root = tempDir('pw-render-');
    for (const [file, bpm, artist, title] of LIBRARY) {
      makeTrack(path.join(root, 'music', file), { bpm, seconds: 20, artist, title });
    }
    fs.mkdirSync(path.join(root, 'cancelled'));
    fs.mkdirSync(path.join(root, 'done'));
    program = await startPulsewright();
    browser = await launchBrowser();
    page = await openPage(browser.context, program.url);
    for (const [file, bpm] of LIBRARY) {
      assert.equal(await invoke(page, `addTrack |p${path.join(root, 'music', file)}|b${bpm}|d20`), '');
    }
    await page.click('.tab[data-view=workout]');
    await page.fill('#wo-plan-text', '1:00 at 165 ±6');
    await page.click('#wo-propose');
    await page.locator('#wo-status', { hasText: '1 of 1 segments fit' }).waitFor();
    await page.fill('#wo-name', 'Tempo Run');
  });
  after(async () => {
    await browser?.close();
    await program?.stop();
    if (root) fs.rmSync(root, { recursive: true, force: true });
  });

  test('a render cancelled while it runs keeps its finished files and leaves no partial one', async () => {
    assert.equal(await page.inputValue('#wo-render-stretch'), '8');
    await page.click('#wo-render');
    await choose(page, path.join(root, 'cancelled'));
    await page.locator('#wo-render-text', { hasText: /Track \d of 3/ }).waitFor();
    assert.equal(await page.isDisabled('#wo-render'), true);
    await page.click('#wo-render-cancel');
    await page.locator('#wo-status', { hasText: 'The render was cancelled' }).waitFor({ timeout: 30000 });
    assert.equal(await page.isHidden('#wo-render-panel'), true);
    const names = fs.readdirSync(path.join(root, 'cancelled', 'Tempo Run'));
    assert.ok(
      names.every((name) => !name.startsWith('.pulsewright-partial-')),
      names.join(', '),
    );
    assert.ok(names.filter((name) => name.endsWith('.mp3')).length < 3, names.join(', '));
  });

  test("the render settings on the page are the host's, kept for the next render", async () => {
    await page.selectOption('#wo-render-bitrate', '128');
    await page.fill('#wo-render-fade', '2');
    await page.locator('#wo-render-fade').dispatchEvent('change');
    // Stored when each field changes; the reply says what the host keeps.
    await eventually(
      async () => /\|s8\|f2\|b128\|mmp3\|x0\|/.test(await invoke(page, 'renderSettings')),
      10000,
      'the render settings stored',
    );
  });

  test('a render that completes holds every track at the cadence, named and listed in play order', async () => {
    const cuesOn = !(await page.isDisabled('#wo-render-cues'));
    if (cuesOn) await page.check('#wo-render-cues');
    else assert.match(await page.textContent('#wo-render-why'), /Spoken cues are off: /);
    await page.click('#wo-render');
    await choose(page, path.join(root, 'done'));
    await page.locator('#wo-status', { hasText: 'Rendered 3 tracks at the cadence' }).waitFor({ timeout: 60000 });
    const folder = path.join(root, 'done', 'Tempo Run');
    const names = fs.readdirSync(folder).sort();
    assert.equal(names.length, 4, names.join(', '));
    assert.ok(names.includes('Tempo Run.m3u8'));
    const listed = fs.readFileSync(path.join(folder, 'Tempo Run.m3u8'), 'utf8');
    const tracks = names.filter((name) => name.endsWith('.mp3'));
    assert.deepEqual(
      tracks.map((name) => name.slice(0, 4)),
      ['001_', '002_', '003_'],
    );
    for (const name of tracks) {
      assert.ok(listed.includes(name), `${name} is not in the playlist file`);
      assert.equal(ffprobeTag(path.join(folder, name), 'TBPM'), '165');
      assert.equal(ffprobeTag(path.join(folder, name), 'album'), 'Tempo Run');
    }
    // The user's files are only read.
    for (const [file] of LIBRARY) {
      assert.equal(ffprobeTag(path.join(root, 'music', file), 'TBPM'), '');
    }
  });
});
