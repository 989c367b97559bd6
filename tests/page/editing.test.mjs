// Editing that cannot hurt: dialogs answer Enter and Escape, an edited row stays in place, every
// correction, Clear, Remove and Load can be undone, unsaved work is asked about and survives a
// reload, duplicates are never added silently, and "Add a file" measures the file.

import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { makeTrack, eventually, choose } from './helpers.mjs';
import { libraryForSuite, reload, shownTitles, rowTempo, findTempo, BEHAVIOUR_VIEWPORTS } from './fixtures.mjs';

async function libraryTempo(page, filePath) {
  // What the library holds, read by a listing of its own beside any the page runs.
  return page.evaluate(async (p) => {
    const { on, command } = await import('/js/host.js');
    const { parseTrackBatch } = await import('/js/track_list.js');
    const id = 'probe' + Math.random().toString(36).slice(2);
    return new Promise((resolve) => {
      let found = null;
      const off = on('onTrackList', (text) => {
        const { head, rows } = parseTrackBatch(text);
        if (head.r !== id) return;
        for (const row of rows) if (row.path === p) found = row;
        if (head.x === '1') {
          off();
          resolve(found && { bpm: found.bpm, detection: found.detection });
        }
      });
      command(`listTracks |r${id}`);
    });
  }, filePath);
}

// The tempos of the shown rows, top to bottom.
async function shownTempos(page) {
  return page.$$eval('#track-body .row:not([hidden])', (rows) =>
    rows
      .sort((a, b) => Number(a.dataset.index) - Number(b.dataset.index))
      .map((row) => Number(row.children[3].firstChild.textContent)),
  );
}

function fastestFirst(tempos) {
  return tempos.length > 1 && tempos.every((tempo, i) => i === 0 || tempos[i - 1] >= tempo);
}

async function openEdit(page, title) {
  const row = page.locator('#track-body .row', { hasText: title });
  await row.locator('[data-act=edit]').click();
  await page.locator('#tempo-dialog').waitFor();
}

for (const viewport of BEHAVIOUR_VIEWPORTS) {
  describe(`editing at ${viewport.width}x${viewport.height}`, () => {
    let setup;
    let page;
    libraryForSuite({ viewport }, (started) => {
      setup = started;
      page = started.page;
    });

    test('Enter confirms the tempo dialog, Escape cancels it', async () => {
      await openEdit(page, 'Easy Miles');
      await page.fill('#tempo-dialog-input', '142');
      await page.keyboard.press('Enter');
      await page.locator('#tempo-dialog').waitFor({ state: 'hidden' });
      await eventually(async () => (await rowTempo(page, 'Easy Miles')) === '142.0', 5000, 'Enter saved 142');
      assert.deepEqual(await libraryTempo(page, path.join(setup.music, 'Easy Miles.mp3')), { bpm: 142, detection: 2 });

      await openEdit(page, 'Easy Miles');
      await page.fill('#tempo-dialog-input', '99');
      await page.keyboard.press('Escape');
      await page.locator('#tempo-dialog').waitFor({ state: 'hidden' });
      await page.waitForTimeout(300);
      assert.equal(await rowTempo(page, 'Easy Miles'), '142.0', 'Escape changed nothing');
      // Escape after an earlier Save must not save either (the dialog's last answer is not reused).
      assert.equal((await libraryTempo(page, path.join(setup.music, 'Easy Miles.mp3'))).bpm, 142);
    });

    test('a corrected tempo is marked in the table', async () => {
      const marks = await page.$$eval('#track-body .row:not([hidden])', (rows) =>
        Object.fromEntries(
          rows.map((row) => [row.children[2].firstChild.textContent, !row.querySelector('.bpm-given').hidden]),
        ),
      );
      // Every song was stored by addTrack (a tempo given by hand).
      assert.equal(marks['Easy Miles'], true);
    });

    test('halving with the table sorted by tempo keeps the row in place until the next sort', async () => {
      await page.click('.sortable[data-sort=bpm]'); // fastest first
      // The header changes at once, the rows on a later frame: wait for the rows themselves.
      await eventually(async () => fastestFirst(await shownTempos(page)), 5000, 'the rows sorted fastest first');
      const before = await shownTitles(page);
      const at = before.indexOf('Fast Lane');
      const row = () => page.locator(`#track-body .row[data-index="${at}"]`);
      await row().locator('[data-act=half]').click();
      await eventually(async () => (await rowTempo(page, 'Fast Lane')) === '88.0', 5000, 'halved');
      assert.deepEqual(await shownTitles(page), before, 'the order is kept');
      // A second click in the same place changes the same track.
      await row().locator('[data-act=double]').click();
      await eventually(async () => (await rowTempo(page, 'Fast Lane')) === '176.0', 5000, 'doubled back');
      await row().locator('[data-act=half]').click();
      await eventually(async () => (await rowTempo(page, 'Fast Lane')) === '88.0', 5000, 'halved again');
      // Sorting again puts it among the slow ones.
      await page.click('.sortable[data-sort=bpm]');
      await page.click('.sortable[data-sort=bpm]');
      await page.waitForFunction(
        () =>
          document.querySelector('.sortable[data-sort=bpm]').parentElement.getAttribute('aria-sort') === 'descending',
      );
      await eventually(async () => fastestFirst(await shownTempos(page)), 5000, 'the rows sorted fastest first again');
      const after = await shownTitles(page);
      assert.ok(after.indexOf('Fast Lane') > after.indexOf('Easy Miles'), after.join(', '));
    });

    test("a tempo correction is undone with Ctrl+Z and with the notice's Undo", async () => {
      const file = path.join(setup.music, 'Fast Lane.mp3');
      await page.locator('body').press('Control+z');
      await eventually(async () => (await rowTempo(page, 'Fast Lane')) === '176.0', 5000, 'Ctrl+Z restored 176');
      assert.equal((await libraryTempo(page, file)).bpm, 176);

      await page.locator('#track-body .row', { hasText: 'Fast Lane' }).locator('[data-act=double]').click();
      await eventually(async () => (await rowTempo(page, 'Fast Lane')) === '352.0', 5000, 'doubled');
      await page.locator('.toast', { hasText: 'tempo set to 352.0' }).getByRole('button', { name: 'Undo' }).click();
      await eventually(async () => (await rowTempo(page, 'Fast Lane')) === '176.0', 5000, 'Undo restored 176');
      assert.equal((await libraryTempo(page, file)).bpm, 176);
    });

    test('a second Add all adds no duplicates silently', async () => {
      await findTempo(page, 170, 4);
      const same = page.locator('.group.is-same');
      const count = await same.locator('.result-row').count();
      assert.ok(count >= 2);
      await same.getByRole('button', { name: 'Add all' }).click();
      assert.equal(
        await page.locator('.group.is-same .result-row.is-in-playlist').count(),
        count,
        'the results show what is in the playlist',
      );
      await same.getByRole('button', { name: 'Add all' }).click();
      const ask = page.locator('dialog.pw-dialog[open]');
      await ask.waitFor();
      assert.match(await ask.textContent(), /already in the playlist/);
      await ask.getByRole('button', { name: 'Cancel' }).click();
      await page.click('#playlist-chip');
      assert.equal(await page.locator('.builder-item').count(), count, 'Cancel added nothing');
      // A single duplicate asks too, and is added when the user says so.
      await page.click('.tab[data-view=tempo]');
      await same.locator('.result-row').first().getByRole('button', { name: /Add/ }).click();
      await ask.waitFor();
      await ask.getByRole('button', { name: 'Add again' }).click();
      await page.click('#playlist-chip');
      await eventually(async () => (await page.locator('.builder-item').count()) === count + 1, 5000, 'added again');
    });

    test('an unsaved builder survives a reload; Clear asks and is undone', async () => {
      await page.fill('#pl-name', 'Reload run');
      const items = await page.locator('.builder-item').count();
      await reload(page);
      await page.click('.tab[data-view=playlists]');
      assert.equal(await page.locator('.builder-item').count(), items);
      assert.equal(await page.inputValue('#pl-name'), 'Reload run');

      await page.click('#pl-clear');
      const ask = page.locator('dialog.pw-dialog[open]');
      await ask.waitFor();
      assert.match(await ask.textContent(), /not saved/);
      await ask.getByRole('button', { name: 'Clear' }).click();
      await eventually(async () => (await page.locator('.builder-item').count()) === 0, 5000, 'cleared');
      await page.locator('.toast', { hasText: 'cleared' }).getByRole('button', { name: 'Undo' }).click();
      assert.equal(await page.locator('.builder-item').count(), items);
      assert.equal(await page.inputValue('#pl-name'), 'Reload run');
    });

    test('Load asks before replacing unsaved work and is undone; a removed playlist comes back', async () => {
      await page.click('#pl-save');
      await page.locator('.saved-item', { hasText: 'Reload run' }).waitFor();
      // Saved: Load replaces without asking.
      await page.locator('.builder-item .remove').first().click();
      const edited = await page.locator('.builder-item').count();
      await page.locator('.saved-item', { hasText: 'Reload run' }).getByRole('button', { name: 'Load' }).click();
      const ask = page.locator('dialog.pw-dialog[open]');
      await ask.waitFor();
      await ask.getByRole('button', { name: 'Load' }).click();
      await eventually(async () => (await page.locator('.builder-item').count()) === edited + 1, 5000, 'loaded');
      await page.locator('.toast', { hasText: 'Loaded' }).getByRole('button', { name: 'Undo' }).click();
      assert.equal(await page.locator('.builder-item').count(), edited);

      await page.locator('.saved-item', { hasText: 'Reload run' }).getByRole('button', { name: 'Remove' }).click();
      await page.locator('dialog.pw-dialog[open]').getByRole('button', { name: 'Remove' }).click();
      await page.locator('.saved-item', { hasText: 'Reload run' }).waitFor({ state: 'detached' });
      await page.locator('.toast', { hasText: 'Removed “Reload run”' }).getByRole('button', { name: 'Undo' }).click();
      await page.locator('.saved-item', { hasText: 'Reload run' }).waitFor();
      assert.match(
        await page.locator('.saved-item', { hasText: 'Reload run' }).textContent(),
        new RegExp(`${edited + 1} tracks`),
      );
    });

    test('"Add a file" measures the file and offers its tempo', async () => {
      const file = path.join(setup.root, 'extra', 'Tempo Test.mp3');
      makeTrack(file, { bpm: 150, seconds: 12, title: 'Tempo Test', artist: 'Extra' });
      await page.click('.tab[data-view=library]');
      await page.click('#add-file');
      const chooser = page.locator('dialog.pw-chooser[open]');
      await chooser.waitFor();
      assert.equal(await chooser.locator('.pw-dialog-title').textContent(), 'Choose a file to add');
      await chooser.locator('.pw-chooser-path').fill(path.dirname(file));
      await chooser.locator('.pw-chooser-path').press('Enter');
      await chooser.locator('.pw-chooser-item', { hasText: 'Tempo Test.mp3' }).click();
      await chooser.getByRole('button', { name: 'Select' }).click();
      await page.locator('#add-dialog').waitFor();
      await page.waitForFunction(
        () => /^Measured: /.test(document.querySelector('#add-dialog-status').textContent),
        null,
        { timeout: 60000 },
      );
      const offered = Number(await page.inputValue('#add-dialog-bpm'));
      assert.ok(Math.abs(offered - 150) < 2, `offered ${offered}`);
      await page.locator('#add-dialog-bpm').press('Enter');
      await page.locator('#add-dialog').waitFor({ state: 'hidden' });
      const stored = await libraryTempo(page, file);
      assert.ok(stored && Math.abs(stored.bpm - 150) < 2 && stored.detection === 1, JSON.stringify(stored));
      // A measured tempo carries no "set by hand" mark.
      // The row takes the file's tags from the library.
      const row = page.locator('#track-body .row', { has: page.locator('.cell.title', { hasText: /^Tempo Test$/ }) });
      await row.waitFor();
      assert.equal(await row.locator('.cell.artist').textContent(), 'Extra');
      assert.equal(await row.locator('.bpm-given').isHidden(), true);
    });

    test('"Measure again" measures afresh and replaces the tempo only when the user takes it', async () => {
      const file = path.join(setup.root, 'extra', 'Tempo Test.mp3');
      const row = page.locator('#track-body .row', { hasText: 'Tempo Test' });
      await row.locator('[data-act=edit]').click();
      await page.fill('#tempo-dialog-input', '100');
      await page.keyboard.press('Enter');
      await eventually(async () => (await rowTempo(page, 'Tempo Test')) === '100.0', 5000, 'set to 100');
      // The library knows this track: a plain request would answer 100 at once.
      await row.locator('[data-act=measure]').click();
      const offer = page.locator('.toast', { hasText: 'measured again at' });
      await offer.waitFor({ timeout: 60000 });
      assert.match(await offer.textContent(), /the library keeps 100\.0 BPM/);
      assert.equal((await libraryTempo(page, file)).bpm, 100, 'nothing replaced before the user says so');
      assert.equal(await rowTempo(page, 'Tempo Test'), '100.0');
      await offer.getByRole('button', { name: /^Use 1[45]\d\.\d BPM$/ }).click();
      await eventually(
        async () => Math.abs((await libraryTempo(page, file)).bpm - 150) < 2,
        5000,
        'the new tempo kept',
      );
      await eventually(
        async () => Math.abs(Number(await rowTempo(page, 'Tempo Test')) - 150) < 2,
        5000,
        'the table shows it',
      );
    });

    test('a tempo typed while the measurement lands is taken as typed', async () => {
      // Long enough that the field has the focus well before the measured tempo arrives.
      const file = path.join(setup.root, 'extra', 'Typed Over.mp3');
      makeTrack(file, { bpm: 120, seconds: 300, title: 'Typed Over', artist: 'Extra' });
      await page.click('.tab[data-view=library]');
      await page.click('#add-file');
      await choose(page, path.dirname(file), 'Typed Over.mp3');
      // The dialog opens once the chooser's answer reaches the page; until then its status still
      // reads what the last use left there.
      await page.waitForFunction(
        () =>
          document.querySelector('#add-dialog').open &&
          /^Measuring/.test(document.querySelector('#add-dialog-status').textContent),
      );
      // Focused and checked in one step, so the measurement cannot land in between.
      const statusWhenFocused = await page.evaluate(() => {
        document.querySelector('#add-dialog-bpm').focus();
        return document.querySelector('#add-dialog-status').textContent;
      });
      assert.match(statusWhenFocused, /^Measuring/);
      await page.waitForFunction(
        () => /^Measured: /.test(document.querySelector('#add-dialog-status').textContent),
        null,
        { timeout: 60000 },
      );
      await page.keyboard.type('150');
      assert.equal(await page.inputValue('#add-dialog-bpm'), '150');
      await page.locator('#add-dialog').getByRole('button', { name: 'Add' }).click();
      await page.locator('#add-dialog').waitFor({ state: 'hidden' });
      await eventually(async () => (await libraryTempo(page, file))?.bpm === 150, 10000, 'the typed tempo stored');
    });

    test('library rows go into the playlist builder: the selected ones, or one by its own button', async () => {
      await page.click('.tab[data-view=playlists]');
      if (await page.locator('.builder-item').count()) {
        await page.click('#pl-clear');
        await page.locator('dialog.pw-dialog[open]').getByRole('button', { name: 'Clear' }).click();
        await eventually(async () => (await page.locator('.builder-item').count()) === 0, 5000, 'cleared');
      }
      await page.click('.tab[data-view=library]');
      assert.ok(await page.isDisabled('#add-selected'), 'nothing selected, nothing to add');
      for (const title of ['Half Step', 'Sprint Finish']) {
        await page
          .locator('#track-body .row', { hasText: title })
          .locator('input[type=checkbox]')
          .check({ force: true });
      }
      await page.click('#add-selected');
      const builderTitles = () =>
        page.$$eval('.builder-item .builder-name strong', (s) => s.map((e) => e.textContent).sort());
      await eventually(async () => (await builderTitles()).length === 2, 5000, 'the selected rows added');
      assert.deepEqual(await builderTitles(), ['Half Step', 'Sprint Finish']);
      const row = page.locator('#track-body .row', { hasText: 'Cadence One' });
      await row.hover();
      await row.getByRole('button', { name: 'Add to the playlist: Cadence One' }).click();
      await eventually(async () => (await builderTitles()).length === 3, 5000, 'the row added');
      assert.deepEqual(await builderTitles(), ['Cadence One', 'Half Step', 'Sprint Finish']);
      for (const title of ['Half Step', 'Sprint Finish']) {
        await page
          .locator('#track-body .row', { hasText: title })
          .locator('input[type=checkbox]')
          .uncheck({ force: true });
      }
    });
  });
}
