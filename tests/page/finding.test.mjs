// Finding tracks: the library filter by words and tempo (without regard to accents or case),
// sort order, filter and folder kept across reloads, files gone after a rescan, and the
// Find-by-tempo results (their order, total length, the half-time window and its wording), and a
// folder chooser whose listings arrive late.

import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  choose,
  musicFolderShown,
  tempDir,
  startPulsewright,
  launchBrowser,
  openPage,
  eventually,
  pageErrors,
  makeTrack,
  invoke,
  waitConnected,
} from './helpers.mjs';
import { libraryForSuite, reload, shownTitles, rowTempo, findTempo, BEHAVIOUR_VIEWPORTS } from './fixtures.mjs';

async function filterTo(page, text) {
  await page.fill('#track-filter', text);
  await page.waitForFunction((t) => document.querySelector('#track-filter').value === t, text);
  await page.waitForTimeout(50);
  return (await shownTitles(page)).sort();
}

async function chooseIn(page, folder, title) {
  const chooser = page.locator('dialog.pw-chooser[open]');
  await chooser.waitFor();
  assert.equal(await chooser.locator('.pw-dialog-title').textContent(), title);
  await choose(page, folder);
}

for (const viewport of BEHAVIOUR_VIEWPORTS) {
  describe(`finding at ${viewport.width}x${viewport.height}`, () => {
    let setup;
    let page;
    libraryForSuite({ viewport }, (started) => {
      setup = started;
      page = started.page;
    });

    test('the filter finds by tempo and ignores accents and case', async () => {
      const cases = [
        // A number is a tempo give or take 2 BPM; a range stays as typed.
        ['170', ['Cadence One', 'Café Run']],
        ['178', ['Fast Lane', 'Sprint Finish']],
        ['173', []],
        ['160-180', ['Cadence One', 'Café Run', 'Fast Lane', 'Sprint Finish']],
        ['160 - 170', ['Cadence One', 'Café Run']],
        ['cafe', ['Café Run']],
        ['CAFÉ', ['Café Run']],
        ['anima', ['Sprint Finish']],
        ['stride 167', ['Café Run']],
        ['85-86', ['Half Step']],
        ['nothing-like-this', []],
      ];
      for (const [text, titles] of cases)
        assert.deepEqual(await filterTo(page, text), titles.sort(), `filter "${text}"`);
      // With half time asked for, a tempo range also finds the tracks at half of it.
      await page.locator('#filter-half').check({ force: true });
      assert.deepEqual(await filterTo(page, '160-180'), [
        'Cadence One',
        'Café Run',
        'Fast Lane',
        'Half Step',
        'Sprint Finish',
      ]);
      await page.locator('#filter-half').uncheck({ force: true });
      assert.match(await page.textContent('#track-count'), /^4 of 6 tracks/);
      // How near is said beside the filter, to the eye (on hover) and to a screen reader.
      assert.match(await page.getAttribute('#track-filter', 'title'), /within 2 BPM/);
      const tip = await page.getAttribute('#track-filter', 'aria-describedby');
      assert.match(await page.textContent(`#${tip}`), /within 2 BPM/);
    });

    test('a filter typed on, taken back and typed again after a tempo change finds what it finds afresh', async () => {
      const both = ['Cadence One', 'Café Run'];
      for (const [text, titles] of [
        ['stride', both],
        ['stride 167', ['Café Run']],
        ['stride', both],
        ['stride 167', ['Café Run']],
        ['stride', both],
      ])
        assert.deepEqual(await filterTo(page, text), titles, `filter "${text}"`);
      // Halved to 84: the filters found before no longer hold.
      const cafe = () => page.locator('#track-body .row:not([hidden])', { hasText: 'Café Run' });
      await cafe().locator('[data-act=half]').click();
      await eventually(async () => (await rowTempo(page, 'Café Run')) === '84.0', 5000, 'halved');
      for (const [text, titles] of [
        ['stride 167', []],
        ['stride 84', ['Café Run']],
        ['stride', both],
      ])
        assert.deepEqual(await filterTo(page, text), titles, `after halving, filter "${text}"`);
      await cafe().locator('[data-act=double]').click();
      await eventually(async () => (await rowTempo(page, 'Café Run')) === '168.0', 5000, 'doubled back');
      assert.deepEqual(await filterTo(page, 'stride 167'), ['Café Run'], 'doubled back, filter "stride 167"');
      assert.deepEqual(await filterTo(page, 'stride 84'), [], 'doubled back, filter "stride 84"');
      await page.fill('#track-filter', '');
    });

    test('sort order, filter and folder are kept across a reload', async () => {
      await page.fill('#track-filter', 'stride');
      await page.click('.sortable[data-sort=title]');
      await page.click('.sortable[data-sort=title]');
      await page.click('#choose-folder');
      await chooseIn(page, setup.music, 'Choose a music folder');
      await musicFolderShown(page, setup.music);
      await reload(page);
      assert.equal(await page.inputValue('#track-filter'), 'stride');
      assert.deepEqual(await shownTitles(page), ['Café Run', 'Cadence One']);
      assert.equal(
        await page.locator('.sortable[data-sort=title]').locator('..').getAttribute('aria-sort'),
        'descending',
      );
      assert.equal((await page.textContent('#scan-path')).replace(/\u200e/g, ''), setup.music);
      await page.fill('#track-filter', '');
    });

    test('a rescan marks files that are gone, and they can be removed from the library', async () => {
      await page.locator('#scan-sub').check({ force: true });
      await page.click('#scan-start');
      await page.waitForFunction(() =>
        /Found 6 audio files\./.test(document.querySelector('#scan-status').textContent),
      );
      fs.rmSync(path.join(setup.music, 'Easy Miles.mp3'));
      await page.click('#scan-start');
      await page.waitForFunction(() =>
        /Found 5 audio files\./.test(document.querySelector('#scan-status').textContent),
      );
      const row = page.locator('#track-body .row', { hasText: 'Easy Miles' });
      await row.locator('.missing-tag').waitFor();
      assert.equal(await page.locator('#track-body .row.is-missing').count(), 1);
      await page
        .locator('.toast', { hasText: 'Easy Miles' })
        .getByRole('button', { name: /Remove from the library/ })
        .click();
      await page.locator('dialog.pw-dialog[open]').getByRole('button', { name: 'Remove' }).click();
      await row.waitFor({ state: 'detached' });
      await reload(page);
      assert.ok(!(await shownTitles(page)).includes('Easy Miles'), 'the library no longer lists it');
      assert.match(await page.textContent('#track-count'), /^5 of 5 tracks/);
    });

    test('find by tempo: sortable results with their total length, the half-time window as it is', async () => {
      await findTempo(page, 170, 4);
      assert.equal(await page.textContent('.group.is-same .group-note'), '170 +/- 4 BPM: one step per beat');
      assert.equal(await page.textContent('.group.is-half .group-note'), '85 +/- 2 BPM: two steps per beat');
      assert.match(
        await page.textContent('#tempo-hint'),
        /at a cadence of 170 steps per minute, an 85 BPM song gives two steps per beat/,
      );
      assert.equal(await page.locator('.group.is-double').count(), 0, 'double time only when asked');
      assert.equal(await page.textContent('.group.is-same .group-count'), '2 tracks · 0:12');
      assert.equal(await page.textContent('#tempo-status'), '3 tracks fit.');

      await findTempo(page, 176, 7);
      const order = () => page.$$eval('.group.is-same .result-title', (cells) => cells.map((c) => c.textContent));
      assert.deepEqual(await order(), ['Fast Lane', 'Sprint Finish', 'Cadence One']); // nearest first
      await page.selectOption('#tempo-sort', 'bpm');
      assert.deepEqual(await order(), ['Cadence One', 'Fast Lane', 'Sprint Finish']);
      await page.selectOption('#tempo-sort', 'artist');
      assert.deepEqual(await order(), ['Sprint Finish', 'Cadence One', 'Fast Lane']); // Ánima, Stride Club, Wind Sprint
      await page.selectOption('#tempo-sort', 'near');

      await page.locator('#tempo-double').check({ force: true });
      await findTempo(page, 85, 2);
      assert.deepEqual(await page.$$eval('.group.is-double .result-title', (c) => c.map((e) => e.textContent)), [
        'Cadence One',
        'Café Run',
      ]);
      assert.equal(await page.textContent('#tempo-status'), '3 tracks fit.');
      await page.locator('#tempo-double').uncheck({ force: true });
      await findTempo(page, 85, 2);
      assert.equal(await page.textContent('#tempo-status'), '1 track fits.');
    });

    test('the folder choosers are titled and start where the last one of their kind ended', async () => {
      const elsewhere = path.join(setup.root, 'copies');
      fs.mkdirSync(elsewhere, { recursive: true });
      await page.click('.tab[data-view=tempo]');
      await page.locator('.group.is-same .add-all').click();
      await page.click('#playlist-chip');
      await page.click('#pl-copy');
      await chooseIn(page, elsewhere, 'Choose where to copy');
      await page.locator('#copy-text', { hasText: 'Copy finished' }).waitFor({ timeout: 30000 });
      await page.click('.tab[data-view=library]');
      await page.click('#choose-folder');
      const chooser = page.locator('dialog.pw-chooser[open]');
      await chooser.waitFor();
      await page.waitForFunction((f) => document.querySelector('.pw-chooser-path')?.value === f, setup.music);
      assert.deepEqual(await chooser.locator('.pw-chooser-name').allTextContents(), ['Albums'], 'folders only');
      await chooser.getByRole('button', { name: 'Cancel' }).click();
      await page.click('#playlist-chip');
      await page.click('#pl-copy');
      await chooser.waitFor();
      await page.waitForFunction((f) => document.querySelector('.pw-chooser-path')?.value === f, elsewhere);
      await chooser.getByRole('button', { name: 'Cancel' }).click();
    });

    test('a file without tags shows its name without the extension as the title, and no artist', async () => {
      const file = path.join(setup.music, 'Morning_Run.mp3');
      makeTrack(file, { bpm: 150, seconds: 4 });
      assert.equal(await invoke(page, `addTrack |p${file}|b150|d4`), '');
      await reload(page);
      assert.deepEqual(await filterTo(page, 'morning'), ['Morning_Run']);
      const row = page.locator('#track-body .row:not([hidden])', { hasText: 'Morning_Run' });
      assert.equal(await row.locator('.cell.artist').textContent(), '—', 'the artist is left empty');
      await page.fill('#track-filter', '');
      await findTempo(page, 150, 2);
      assert.deepEqual(await page.$$eval('.group.is-same .result-title', (c) => c.map((e) => e.textContent)), [
        'Morning_Run',
      ]);
      assert.deepEqual(await page.$$eval('.group.is-same .result-artist', (c) => c.map((e) => e.textContent)), ['—']);
    });
  });
}

describe('where the folder chooser starts', () => {
  test('in the home folder at first (not the folder the program was started in), then in the last folder chosen, across a restart', async () => {
    const root = tempDir('pw-start-');
    const [home, music, work, config] = ['home', 'music', 'work', 'config'].map((name) => path.join(root, name));
    for (const folder of [home, music, work]) fs.mkdirSync(folder, { recursive: true });
    const shownFolder = (page) =>
      page.evaluate(() => document.querySelector('dialog.pw-chooser[open] .pw-chooser-path')?.value);
    let program = await startPulsewright({ cwd: work, configDir: config, env: { HOME: home } });
    let browser = await launchBrowser();
    try {
      let page = await openPage(browser.context, program.url);
      await waitConnected(page);
      await page.click('#choose-folder');
      await page
        .locator('dialog.pw-chooser[open] .pw-chooser-item, dialog.pw-chooser[open] .pw-chooser-empty')
        .first()
        .waitFor();
      assert.equal(await shownFolder(page), home);
      await page.keyboard.press('Escape');
      await page.click('#choose-folder');
      await choose(page, music);
      await musicFolderShown(page, music);
      await browser.close();
      await program.stop();

      // A new run with the same settings, and a browser that remembers nothing.
      program = await startPulsewright({ cwd: work, configDir: config, env: { HOME: home } });
      browser = await launchBrowser();
      page = await openPage(browser.context, program.url);
      await waitConnected(page);
      await page.click('#add-file');
      await page.waitForFunction(
        (f) => document.querySelector('dialog.pw-chooser[open] .pw-chooser-path')?.value === f,
        music,
      );
      await page.keyboard.press('Escape');
      assert.deepEqual(pageErrors(page), []);
    } finally {
      await browser.close();
      await program.stop();
      fs.rmSync(root, { recursive: true, force: true });
    }
  });
});

// Holds the host's folder listings on their way to the page until released, as a slow disk would.
async function slowListings(context) {
  const held = [];
  const counts = { asked: 0, answered: 0 };
  let toPage = null;
  let holding = true;
  await context.routeWebSocket(
    () => true,
    (socket) => {
      const server = socket.connectToServer();
      toPage = socket;
      socket.onMessage((message) => {
        if (JSON.parse(message).t === 'list') counts.asked++;
        server.send(message);
      });
      server.onMessage((message) => {
        if (JSON.parse(message).t !== 'listing') return socket.send(message);
        if (holding) return held.push(message);
        counts.answered++;
        socket.send(message);
      });
    },
  );
  return {
    counts,
    held: () => held.length,
    hold() {
      holding = true;
    },
    release() {
      holding = false;
      for (const message of held.splice(0)) {
        counts.answered++;
        toPage.send(message);
      }
    },
  };
}

describe('a folder chooser whose listings arrive late', () => {
  test('a path typed meanwhile stays, only the newest folder asked for is shown, and Select waits for it', async () => {
    const root = tempDir('pw-chooser-');
    const start = path.join(root, 'start');
    const other = path.join(root, 'other');
    fs.mkdirSync(path.join(other, 'In Other'), { recursive: true });
    fs.mkdirSync(start);
    const program = await startPulsewright({ cwd: start });
    const browser = await launchBrowser();
    try {
      const listings = await slowListings(browser.context);
      listings.release();
      const page = await openPage(browser.context, program.url);
      const chooser = page.locator('dialog.pw-chooser[open]');
      const field = chooser.locator('.pw-chooser-path');
      const names = () => chooser.locator('.pw-chooser-name').allTextContents();
      await page.click('#choose-folder');
      await choose(page, start);
      await musicFolderShown(page, start);
      // The music folder has gone: the chooser climbs from it to the nearest folder that is there.
      fs.rmSync(start, { recursive: true });

      // Typed while the first folder is read: neither its answer nor the climb replaces the text.
      listings.hold();
      await page.click('#choose-folder');
      await eventually(() => listings.held() === 1, 10000, 'the first listing');
      await field.fill(other);
      listings.release();
      await chooser.locator('.pw-chooser-name', { hasText: /^other$/ }).waitFor();
      assert.equal(await field.inputValue(), other);

      // Asked for while an earlier folder is still read: the earlier answer, and the climb it
      // would set off, give way to the newer request.
      await chooser.getByRole('button', { name: 'Cancel' }).click();
      listings.hold();
      await page.click('#choose-folder');
      await eventually(() => listings.held() === 1, 10000, 'the first listing');
      await field.fill(other);
      await field.press('Enter');
      await eventually(() => listings.held() === 2, 10000, "the typed folder's listing");
      listings.release();
      await chooser.locator('.pw-chooser-name', { hasText: 'In Other' }).waitFor();
      await eventually(() => listings.counts.answered === listings.counts.asked, 10000, 'every listing answered');
      assert.deepEqual(await names(), ['In Other']);
      assert.equal(await field.inputValue(), other);
      await chooser.getByRole('button', { name: 'Cancel' }).click();

      // Select means the path in the field: one typed and not yet opened, or one still being
      // read, is chosen once its listing shows it is there; one that is not there is not chosen.
      const musicFolder = () =>
        page.evaluate(() => document.querySelector('#scan-path').textContent.replace(/\u200e/g, ''));
      const inOther = path.join(other, 'In Other');
      for (const [typed, pressEnter] of [
        [inOther, false],
        [root, true],
      ]) {
        listings.hold();
        await page.click('#choose-folder');
        await eventually(() => listings.held() === 1, 10000, 'the first listing');
        await field.fill(typed);
        if (pressEnter) await field.press('Enter');
        await chooser.getByRole('button', { name: 'Select' }).click();
        assert.ok(await chooser.isVisible(), 'nothing is chosen before the folder is read');
        await eventually(() => listings.held() === 2, 10000, 'the listing of the typed folder');
        listings.release();
        await chooser.waitFor({ state: 'detached' });
        await musicFolderShown(page, typed);
      }
      await page.click('#choose-folder');
      await chooser.locator('.pw-chooser-name', { hasText: /^other$/ }).waitFor();
      await field.fill(path.join(root, 'not there'));
      await chooser.getByRole('button', { name: 'Select' }).click();
      await page.waitForFunction(() => /^(?!Reading)\S/.test(document.querySelector('.pw-chooser-status').textContent));
      assert.ok(await chooser.isVisible(), 'a folder that is not there is not chosen');
      assert.equal(await musicFolder(), root);
      // Picking in the list makes the list the choice again.
      await chooser.locator('.pw-chooser-item', { hasText: /^other$/ }).click();
      assert.equal(await field.inputValue(), root);
      await chooser.getByRole('button', { name: 'Select' }).click();
      await musicFolderShown(page, other);
      assert.deepEqual(pageErrors(page), []);
    } finally {
      await browser.close();
      await program.stop();
      fs.rmSync(root, { recursive: true, force: true });
    }
  });
});
