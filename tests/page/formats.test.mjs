// Browser test of the audio formats beyond MP3 and WMA: a folder with one file of each
// (tests/support/make_format_folder.sh) is scanned with its tags and tag tempos, measured (a
// mislabelled file refused), found by tempo, exported to M3U8 and copied to a device with the
// tempo written into each copy's own field; the "Only MP3 and WMA" switch limits the scan.

import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import {
  repoRoot,
  tempDir,
  startPulsewright,
  launchBrowser,
  openPage,
  choose,
  saveIn,
  pageErrors,
  screenshot,
  eventually,
} from './helpers.mjs';
import { rowTempo } from './fixtures.mjs';

const TAGGED = ['M4A', 'ALAC', 'FLAC', 'Vorbis', 'Opus', 'WAV', 'AIFF'];
const tagTool = path.join(repoRoot, 'tests', 'scan', 'tag_tool.py');
const row = (page, title) => page.locator('#track-body .row:not([hidden])', { hasText: title });

describe('audio formats beyond MP3 and WMA', () => {
  let root;
  let music;
  let program;
  let browser;
  let page;

  before(async () => {
    root = tempDir('pw-formats-');
    music = path.join(root, 'music');
    execFileSync(path.join(repoRoot, 'tests', 'support', 'make_format_folder.sh'), [music, '120', '8', '118']);
    fs.copyFileSync(path.join(music, 'song.wav'), path.join(music, 'wrong.flac'));
    for (const folder of ['out', 'device']) fs.mkdirSync(path.join(root, folder));
    program = await startPulsewright({ cwd: music });
    browser = await launchBrowser();
    page = await openPage(browser.context, program.url);
  });

  after(async () => {
    if (browser) await browser.close();
    if (program) await program.stop();
    if (page) assert.deepEqual(pageErrors(page), []);
  });

  test('every format is listed with its tags and tag tempo, and measured', async () => {
    assert.match(
      await page.textContent('#track-empty'),
      /audio files \(MP3, WMA, M4A, AAC, FLAC, Ogg, Opus, WAV or AIFF\)/,
    );
    await page.click('#choose-folder');
    await choose(page, music);
    await page.click('#scan-start');
    // Eight formats and the mislabelled file; the film is no track.
    await page.waitForFunction(() => /Found 9 audio files/.test(document.querySelector('#scan-status').textContent));
    for (const label of TAGGED) {
      const tagged = row(page, `Title ${label}`);
      await tagged.waitFor();
      assert.match(await tagged.textContent(), new RegExp(`Artist ${label}`));
      assert.equal(await tagged.locator('.tag-bpm').textContent(), 'tag 118.0');
    }
    assert.equal(await row(page, 'film').count(), 0);

    await page.click('#measure-missing');
    await page.locator('#measure-panel').waitFor();
    await page.waitForFunction(
      () => /Measured 9 of 9 tracks · 1 failed/.test(document.querySelector('#measure-title').textContent),
      null,
      { timeout: 180000 },
    );
    assert.match(await page.textContent('#measure-title'), /wrong\.flac \(the (audio )?file could not be decoded/);
    for (const label of TAGGED) {
      const tempo = Number(await rowTempo(page, `Title ${label}`));
      assert.ok(Math.abs(tempo - 120) <= 120 * 0.04, `${label}: ${tempo}`);
    }
    await screenshot(page, '40-formats-measured');
  });

  test('the tracks are found by tempo, exported to M3U8 and copied with their tempo tags', async () => {
    await page.click('.tab[data-view=tempo]');
    await page.fill('#tempo-target', '120');
    await page.fill('#tempo-tolerance', '3');
    await page.click('#tempo-find');
    await page.waitForFunction(() => /tracks fit/.test(document.querySelector('#tempo-status').textContent), null, {
      timeout: 30000,
    });
    for (const label of TAGGED) {
      await page
        .locator('.result-row', { hasText: `Title ${label}` })
        .getByRole('button', { name: /Add/ })
        .click();
    }
    await page.click('#playlist-chip');
    await page.fill('#pl-name', 'Formats');
    await page.click('#pl-save');
    await page.locator('.saved-item', { hasText: 'Formats' }).first().waitFor();

    await page.click('#pl-export');
    await saveIn(page, path.join(root, 'out'));
    await page.locator('.toast', { hasText: `with ${TAGGED.length} entries` }).waitFor();
    const listed = fs.readFileSync(path.join(root, 'out', 'Formats.m3u8'), 'utf8');
    for (const name of ['aac.m4a', 'alac.m4a', 'song.flac', 'vorbis.ogg', 'song.opus', 'song.wav', 'song.aiff']) {
      assert.match(listed, new RegExp(`/${name.replace('.', '\\.')}\\n`));
    }

    await page.click('#pl-copy');
    await choose(page, path.join(root, 'device'));
    await page.locator('#copy-text', { hasText: 'Copy finished' }).waitFor({ timeout: 30000 });
    assert.match(
      await page.textContent('#copy-text'),
      new RegExp(`${TAGGED.length} files copied, tempo written into ${TAGGED.length}`),
    );
    const folder = path.join(root, 'device', 'Formats');
    const copies = fs.readdirSync(folder).filter((name) => !name.endsWith('.m3u8'));
    assert.equal(copies.length, TAGGED.length);
    for (const copy of copies) {
      const dump = execFileSync('/usr/bin/python3', [tagTool, 'dump', path.join(folder, copy)], { encoding: 'utf8' });
      assert.match(dump, /^(tmpo|bpm|TBPM=TBPM)=1(19|20|21)$/m, `${copy}: ${dump}`);
      assert.match(dump, /(©ART|artist|TPE1=TPE1)=Artist /, `${copy}: ${dump}`);
    }
  });

  test('the "Only MP3 and WMA" switch limits the scan and is kept', async () => {
    await page.click('.tab[data-view=library]');
    await page.locator('#scan-classic').check({ force: true });
    await eventually(
      async () => /\|fmp3wma/.test(await page.evaluate(() => window.external.InvokeFunc('scanFormatSetting'))),
      5000,
      'the setting',
    );
    await page.click('#scan-start');
    await page.waitForFunction(() =>
      /No MP3 or WMA files were found there/.test(document.querySelector('#scan-status').textContent),
    );
    await page.reload();
    await page.waitForFunction(() => document.querySelector('#scan-classic')?.checked === true);
    await page.locator('#scan-classic').uncheck({ force: true });
    await eventually(
      async () => /\|fall/.test(await page.evaluate(() => window.external.InvokeFunc('scanFormatSetting'))),
      5000,
      'the setting',
    );
    await page.click('#scan-start');
    await page.waitForFunction(() => /Found 9 audio files/.test(document.querySelector('#scan-status').textContent));
  });
});
