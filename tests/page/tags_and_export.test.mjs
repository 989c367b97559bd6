// Browser tests of tempo tags and playlist files: tag tempos shown and taken into the library,
// writing tempos into the user's files only after the switch and its warning, M3U8 export read
// back by ffmpeg, a loaded playlist updated in place (and "Save as new"), and device copies that
// replace their earlier copy.

import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync, spawnSync } from 'node:child_process';
import {
  tempDir,
  makeTrack,
  startPulsewright,
  launchBrowser,
  openPage,
  choose,
  pageErrors,
  screenshot,
  eventually,
} from './helpers.mjs';

// The frames of an MP3 as mid3v2 (mutagen, not TagLib) lists them.
function framesOf(file) {
  return execFileSync('mid3v2', ['--list', file], { encoding: 'utf8' });
}

// The entries ffmpeg's playlist reader opened for an M3U8 file, and whether one failed. The reader
// reads a copy beside it that ends with the list's end tag, so that it does not wait for the list
// to grow as it would for a live stream; the entries are the file's own.
function readPlaylistWithFfmpeg(file) {
  const copy = path.join(path.dirname(file), '.ffmpeg-check.m3u8');
  fs.writeFileSync(copy, fs.readFileSync(file, 'utf8') + '#EXT-X-ENDLIST\n');
  try {
    const result = spawnSync(
      'ffmpeg',
      [
        '-nostdin',
        '-v',
        'verbose',
        '-f',
        'hls',
        '-allowed_extensions',
        'ALL',
        '-i',
        path.basename(copy),
        '-f',
        'null',
        '-',
      ],
      { cwd: path.dirname(file), encoding: 'utf8' },
    );
    const opened = new Set([...result.stderr.matchAll(/Opening '([^']*)' for reading/g)].map((m) => m[1]));
    opened.delete(path.basename(copy));
    return { opened: [...opened], failed: /Failed to open segment|No such file/.test(result.stderr) };
  } finally {
    fs.rmSync(copy, { force: true });
  }
}

const row = (page, title) => page.locator('#track-body .row:not([hidden])', { hasText: title });

describe('tempo tags and playlist files', () => {
  let root;
  let music;
  let program;
  let browser;
  let page;

  before(async () => {
    root = tempDir('pw-tags-');
    music = path.join(root, 'music');
    makeTrack(path.join(music, 'tagged.mp3'), { bpm: 128, seconds: 8, title: 'Tag Run', artist: 'Tag Crew' });
    execFileSync('mid3v2', ['--TBPM', '128', path.join(music, 'tagged.mp3')]);
    makeTrack(path.join(music, '02 jog.mp3'), { bpm: 126, seconds: 8, title: 'Tag Jog', artist: 'Tag Crew' });
    execFileSync('mid3v2', ['--TXXX', 'BPM:126.5', path.join(music, '02 jog.mp3')]);
    makeTrack(path.join(music, 'plain.mp3'), { bpm: 100, seconds: 8, title: 'Plain Walk', artist: 'Other' });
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

  test('tag tempos are shown beside the library tempo and taken into the library', async () => {
    await page.click('#choose-folder');
    await choose(page, music);
    await page.click('#scan-start');
    await page.waitForFunction(() => /Found 3 audio files/.test(document.querySelector('#scan-status').textContent));
    const runTag = row(page, 'Tag Run').locator('.tag-bpm');
    await runTag.waitFor();
    assert.equal(await runTag.textContent(), 'tag 128.0');
    assert.equal(await row(page, 'Tag Jog').locator('.tag-bpm').textContent(), 'tag 126.5');
    assert.equal(await row(page, 'Plain Walk').locator('.tag-bpm').isHidden(), true);
    assert.equal(await page.textContent('#tag-take-all'), 'Use tag tempos (2)');
    await screenshot(page, '20-tag-tempos');

    // One track with its badge, the rest with the button.
    await runTag.click();
    await eventually(
      async () => (await row(page, 'Tag Run').locator('.bpm-badge').textContent()) === '128.0',
      5000,
      'the taken tempo',
    );
    assert.equal(await page.textContent('#tag-take-all'), 'Use tag tempos (1)');
    await page.click('#tag-take-all');
    await eventually(
      async () => (await row(page, 'Tag Jog').locator('.bpm-badge').textContent()) === '126.5',
      5000,
      'the taken tempo',
    );
    assert.equal(await page.isDisabled('#tag-take-all'), true);
    // A tag never replaces a tempo the library has: after a new scan the badges only show it.
    await page.click('#scan-start');
    await page.waitForFunction(() => /Found 3 audio files/.test(document.querySelector('#scan-status').textContent));
    assert.equal(await runTag.isDisabled(), true);
    assert.equal(await page.isDisabled('#tag-take-all'), true);
  });

  test('a tag tempo says it came from the tag, and an undone correction says so again', async () => {
    const run = row(page, 'Tag Run');
    const how = () => run.locator('.bpm-given');
    const file = path.join(music, 'tagged.mp3');
    // What the library lists for the file, read by a listing of its own.
    const listed = () =>
      page.evaluate(async (p) => {
        const { on, command } = await import('/js/host.js');
        const { parseTrackBatch } = await import('/js/track_list.js');
        const id = 'probe' + Math.random().toString(36).slice(2);
        return new Promise((resolve) => {
          let found = null;
          const off = on('onTrackList', (text) => {
            const { head, rows } = parseTrackBatch(text);
            if (head.r !== id) return;
            for (const r of rows) if (r.path === p) found = r;
            if (head.x === '1') {
              off();
              resolve(found && { bpm: found.bpm, detection: found.detection, fromTag: Boolean(found.fromTag) });
            }
          });
          command(`listTracks |r${id}`);
        });
      }, file);
    assert.equal(await how().isVisible(), true);
    assert.equal(await how().textContent(), 'from the tag');
    assert.deepEqual(await listed(), { bpm: 128, detection: 2, fromTag: true });

    await run.locator('[data-act=half]').click();
    await eventually(async () => (await how().textContent()) === 'set by hand', 5000, 'halved by hand');
    assert.deepEqual(await listed(), { bpm: 64, detection: 2, fromTag: false });
    const notice = page.locator('.toast', { hasText: 'tempo set to 64.0' });
    assert.equal(await notice.getByRole('button', { name: 'Undo' }).count(), 1);

    await page.locator('body').press('Control+z');
    await eventually(async () => (await run.locator('.bpm-badge').textContent()) === '128.0', 5000, 'undone');
    assert.equal(await how().textContent(), 'from the tag');
    await eventually(
      async () => JSON.stringify(await listed()) === JSON.stringify({ bpm: 128, detection: 2, fromTag: true }),
      5000,
      'the library has the tag tempo again',
    );
    // The notice of the change undone no longer offers to undo it.
    assert.equal(await notice.getByRole('button', { name: 'Undo' }).count(), 0);
  });

  test("writing tempos into the user's files needs the switch and its warning", async () => {
    const jog = path.join(music, '02 jog.mp3');
    assert.equal(await page.isHidden('#tag-write-selected'), true);
    // Turning it on asks first; cancelling leaves it off.
    await page.locator('#tag-write-switch').check({ force: true });
    const dialog = page.locator('dialog.pw-dialog[open]');
    await dialog.waitFor();
    assert.match(await dialog.textContent(), /change your own music files/);
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.waitForFunction(() => document.querySelector('#tag-write-switch').checked === false);
    assert.equal(await page.isHidden('#tag-write-selected'), true);

    await page.locator('#tag-write-switch').check({ force: true });
    await dialog.waitFor();
    await dialog.getByRole('button', { name: 'Turn on' }).click();
    await page.locator('#tag-write-selected').waitFor();
    await row(page, 'Tag Jog').locator('.title').click();
    await eventually(async () => !(await page.isDisabled('#tag-write-selected')), 5000, 'the write button');
    await page.click('#tag-write-selected');
    await page.locator('.toast', { hasText: 'Wrote the tempo into the tags of 1 file' }).waitFor();
    const frames = framesOf(jog);
    assert.match(frames, /^TBPM=127$/m);
    assert.match(frames, /^TIT2=Tag Jog$/m);
    assert.match(frames, /^TXXX=BPM=126\.5$/m);

    // The setting survives a reload of the page.
    await page.reload();
    await page.waitForFunction(() => document.querySelector('#tag-write-switch')?.checked === true);
    await page.locator('#tag-write-switch').uncheck({ force: true });
    await page.waitForFunction(() => document.querySelector('#tag-write-selected').hidden);
  });

  test('a playlist is exported, updated in place, saved as new and copied to a device', async () => {
    await page.click('#choose-folder');
    await choose(page, music);
    await page.click('#scan-start');
    await page.waitForFunction(() => /Found 3 audio files/.test(document.querySelector('#scan-status').textContent));
    await page.click('.tab[data-view=tempo]');
    await page.fill('#tempo-target', '127');
    await page.fill('#tempo-tolerance', '3');
    await page.click('#tempo-find');
    await page.waitForFunction(() => /tracks fit/.test(document.querySelector('#tempo-status').textContent), null, {
      timeout: 30000,
    });
    for (const title of ['Tag Run', 'Tag Jog']) {
      await page.locator('.result-row', { hasText: title }).getByRole('button', { name: /Add/ }).click();
    }
    await page.click('#playlist-chip');
    await page.fill('#pl-name', 'Tag Mix');
    await page.click('#pl-save');
    const saved = page.locator('.saved-item', { hasText: 'Tag Mix' });
    await saved.first().waitFor();
    assert.equal(await saved.count(), 1);
    assert.match(await saved.textContent(), /Tag Mix #\d+/);
    assert.equal(await page.textContent('#pl-save'), 'Save changes');

    // M3U8 export through the page's own save dialog: titled for it, the playlist's name offered,
    // the playlist files listed (not the audio files), read back by ffmpeg.
    const out = path.join(root, 'out');
    fs.mkdirSync(out, { recursive: true });
    fs.writeFileSync(path.join(out, 'Older.m3u'), '#EXTM3U\n');
    fs.copyFileSync(
      path.join(
        music,
        fs.readdirSync(music).find((f) => f.endsWith('.mp3')),
      ),
      path.join(out, 'song.mp3'),
    );
    const saveDialog = page.locator('dialog.pw-chooser[open]');
    await page.click('#pl-export');
    await saveDialog.waitFor();
    assert.equal(await saveDialog.locator('.pw-dialog-title').textContent(), 'Export the playlist');
    assert.equal(await saveDialog.getByLabel('File name').inputValue(), 'Tag Mix.m3u8');
    assert.match(await saveDialog.locator('.pw-chooser-filter').textContent(), /Playlists \(\*\.m3u8, \*\.m3u\)/);
    await saveDialog.locator('.pw-chooser-path').fill(out);
    await saveDialog.locator('.pw-chooser-path').press('Enter');
    await saveDialog.locator('.pw-chooser-item', { hasText: 'Older.m3u' }).waitFor();
    assert.equal(await saveDialog.locator('.pw-chooser-item', { hasText: 'song.mp3' }).count(), 0, 'no audio files');
    await saveDialog.getByRole('button', { name: 'Save' }).click();
    await page.locator('.toast', { hasText: 'with 2 entries' }).waitFor();
    const exported = path.join(out, 'Tag Mix.m3u8');
    const text = fs.readFileSync(exported, 'utf8');
    assert.match(text, /^#EXTM3U\n#EXTINF:8,Tag Crew - Tag Run\n/);
    const read = readPlaylistWithFfmpeg(exported);
    assert.equal(read.failed, false);
    assert.equal(read.opened.length, 2);

    // Exporting onto a file that is there asks first; Cancel leaves it, Replace writes it. The
    // dialog opens where the last export went.
    fs.writeFileSync(exported, '#EXTM3U\nthe user edited this\n');
    for (const answer of ['Cancel', 'Replace']) {
      await page.click('#pl-export');
      await saveDialog.waitFor();
      await page.waitForFunction((f) => document.querySelector('.pw-chooser-path')?.value === f, out);
      await saveDialog.getByRole('button', { name: 'Save' }).click();
      const ask = page.locator('dialog.pw-dialog[open]');
      await ask.waitFor();
      assert.match(await ask.textContent(), /Tag Mix\.m3u8 already exists\. Replace it/);
      await ask.getByRole('button', { name: answer }).click();
      if (answer === 'Cancel') {
        await eventually(async () => !(await ask.count()), 5000, 'the question to close');
        assert.equal(fs.readFileSync(exported, 'utf8'), '#EXTM3U\nthe user edited this\n');
      }
    }
    await eventually(
      async () => /^#EXTM3U\n#EXTINF:8,/.test(fs.readFileSync(exported, 'utf8')),
      5000,
      'the replaced file',
    );
    // A name typed without the extension gets it.
    await page.click('#pl-export');
    await saveDialog.waitFor();
    await saveDialog.getByLabel('File name').fill('Sunday');
    await saveDialog.getByLabel('File name').press('Enter');
    await page.locator('.toast', { hasText: 'Sunday.m3u8 with 2 entries' }).waitFor();
    assert.ok(fs.existsSync(path.join(out, 'Sunday.m3u8')));

    // Editing the loaded playlist and saving updates it.
    await page.locator('.builder-item').nth(1).focus();
    await page.keyboard.press('Delete');
    await page.click('#pl-save');
    await page.locator('.toast', { hasText: 'Saved the changes to “Tag Mix”' }).waitFor();
    await eventually(async () => /1 track/.test(await saved.first().textContent()), 5000, 'the updated entry');
    assert.equal(await saved.count(), 1);

    // "Save as new" keeps the first and adds a second of the same name, told apart by number.
    await page.click('#pl-save-new');
    await eventually(async () => (await saved.count()) === 2, 5000, 'two playlists of one name');
    const numbers = await page.$$eval('.saved-item .saved-id', (tags) => tags.map((t) => t.textContent.trim()));
    assert.equal(new Set(numbers).size, 2);
    assert.equal(await page.locator('.saved-id.is-editing').count(), 1);
    await screenshot(page, '21-saved-same-name');

    // A device copy: a folder named after the playlist, safe names, a playlist file, tempo tags.
    await page.click('.tab[data-view=tempo]');
    await page.locator('.result-row', { hasText: 'Tag Jog' }).getByRole('button', { name: /Add/ }).click();
    await page.click('#playlist-chip');
    await page.click('#pl-copy');
    await choose(page, path.join(root, 'device'));
    await page.locator('#copy-text', { hasText: 'Copy finished' }).waitFor({ timeout: 30000 });
    const folder = path.join(root, 'device', 'Tag Mix');
    await eventually(async () => fs.existsSync(path.join(folder, 'Tag Mix.m3u8')), 5000, 'the playlist file');
    assert.deepEqual(fs.readdirSync(folder).sort(), ['001_tagged.mp3', '002_jog.mp3', 'Tag Mix.m3u8']);
    assert.match(await page.textContent('#copy-text'), /2 files copied, tempo written into 2/);
    assert.match(framesOf(path.join(folder, '002_jog.mp3')), /^TBPM=127$/m);
    // The saved playlist's number tells its folder from another playlist's of the same name.
    assert.match(fs.readFileSync(path.join(folder, 'Tag Mix.m3u8'), 'utf8'), /^#EXTM3U\n#PULSEWRIGHT-PLAYLIST:\d+\n/);
    assert.match(framesOf(path.join(folder, '001_tagged.mp3')), /^TBPM=128$/m);
    const device = readPlaylistWithFfmpeg(path.join(folder, 'Tag Mix.m3u8'));
    assert.deepEqual([device.failed, device.opened.sort()], [false, ['001_tagged.mp3', '002_jog.mp3']]);

    // Copying again without the last track asks before removing its earlier copy, and leaves
    // files that are not the playlist's alone.
    fs.writeFileSync(path.join(folder, 'notes.txt'), 'mine');
    // This time without tempo tags in the copies.
    await page.locator('.builder-item').nth(1).focus();
    await page.keyboard.press('Delete');
    await page.locator('#pl-copy-tags').uncheck({ force: true });
    await page.click('#pl-copy');
    await choose(page, path.join(root, 'device'));
    const ask = page.locator('dialog.pw-dialog[open]');
    await ask.waitFor();
    assert.match(await ask.textContent(), /1 earlier copy of this playlist that is no longer in it: 002_jog\.mp3/);
    await ask.getByRole('button', { name: 'Remove' }).click();
    await page
      .locator('#copy-text', { hasText: /Copy finished: 1 file copied.*1 earlier copy removed/ })
      .waitFor({ timeout: 30000 });
    assert.deepEqual(fs.readdirSync(folder).sort(), ['001_tagged.mp3', 'Tag Mix.m3u8', 'notes.txt']);
    assert.doesNotMatch(await page.textContent('#copy-text'), /tempo written/);
  });
});
