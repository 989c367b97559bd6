// Browser tests: the real pulsewright on temporary folders, Debian's chromium, audio made here.

import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import os from 'node:os';
import http from 'node:http';
import {
  tempDir,
  makeTrack,
  makeLongTrack,
  startPulsewright,
  startService,
  launchBrowser,
  openPage,
  waitConnected,
  choose,
  musicFolderShown,
  pageErrors,
  screenshot,
  rawRequest,
  rawUpgrade,
  eventually,
  hostPath,
  underWine,
} from './helpers.mjs';

async function tableTexts(page) {
  return page.$$eval('#track-body .row:not([hidden])', (rows) =>
    rows.map((row) => ({
      artist: row.children[1].textContent,
      title: row.children[2].textContent,
      bpm: row.children[3].firstChild.textContent,
      path: row.children[5].textContent.replace(/\u200e/g, ''),
    })),
  );
}

async function rowByTitle(page, title) {
  const rows = await tableTexts(page);
  return rows.find((row) => row.title === title);
}

function near(text, expected, within = 1.5) {
  const value = Number(text);
  return Number.isFinite(value) && Math.abs(value - expected) <= within;
}

// ------------------------------------------------------------------------------------------------

describe('the page host keeps other pages and paths out', () => {
  let program;
  let browser;
  before(async () => {
    program = await startPulsewright();
    browser = await launchBrowser();
  });
  after(async () => {
    await browser.close();
    await program.stop();
  });

  test('a request without the token is refused; the token buys a strict cookie', async () => {
    const bare = await rawRequest(program.port, '/App.html');
    assert.equal(bare.status, 403);
    assert.match(bare.body, /page address it printed/);
    assert.equal((await rawRequest(program.port, '/App.html?token=' + '0'.repeat(32))).status, 403);
    assert.equal((await rawRequest(program.port, '/bridge.js')).status, 403);

    const first = await rawRequest(program.port, '/App.html?token=' + program.token);
    assert.equal(first.status, 303);
    assert.equal(first.headers.location, '/App.html');
    const cookie = first.headers['set-cookie'][0];
    assert.match(cookie, /HttpOnly/);
    assert.match(cookie, /SameSite=Strict/);
    const pair = cookie.split(';')[0];
    const page = await rawRequest(program.port, '/App.html', { Cookie: pair });
    assert.equal(page.status, 200);
    assert.match(page.headers['content-type'], /^text\/html/);
    assert.match(
      (await rawRequest(program.port, '/bridge.js', { Cookie: pair })).headers['content-type'],
      /^text\/javascript/,
    );
    assert.match(
      (await rawRequest(program.port, '/style.css', { Cookie: pair })).headers['content-type'],
      /^text\/css/,
    );
    // DNS rebinding: the right cookie, but a name that is not this server's.
    assert.equal(
      (await rawRequest(program.port, '/App.html', { Cookie: pair, Host: `evil.example:${program.port}` })).status,
      403,
    );
  });

  test('paths outside the page folder are refused', async () => {
    const { headers } = await rawRequest(program.port, '/App.html?token=' + program.token);
    const cookie = headers['set-cookie'][0].split(';')[0];
    for (const target of [
      '/../../../../etc/passwd',
      '/%2e%2e/%2e%2e/%2e%2e/etc/passwd',
      '/js/../../App.html',
      '/..%2f..%2fetc%2fpasswd',
      '/.hidden',
    ]) {
      const reply = await rawRequest(program.port, target, { Cookie: cookie });
      assert.equal(reply.status, 403, target);
      assert.doesNotMatch(reply.body, /root:/);
    }
    assert.equal((await rawRequest(program.port, '/no-such-file.js', { Cookie: cookie })).status, 404);
  });

  test('a WebSocket upgrade from another origin is refused', async () => {
    const { headers } = await rawRequest(program.port, '/App.html?token=' + program.token);
    const cookie = headers['set-cookie'][0].split(';')[0];
    assert.equal(await rawUpgrade(program.port, { Cookie: cookie, Origin: 'http://evil.example' }), 403);
    assert.equal(
      await rawUpgrade(program.port, { Cookie: cookie, Origin: `http://127.0.0.1:${program.port + 1}` }),
      403,
    );
    assert.equal(await rawUpgrade(program.port, { Origin: program.origin }), 403); // no cookie
    assert.equal(await rawUpgrade(program.port, { Cookie: cookie }), 403); // no origin
    assert.equal(await rawUpgrade(program.port, { Cookie: cookie, Origin: program.origin }), 101);

    // And from a real page of another site, in the same browser that holds the cookie.
    const page = await openPage(browser.context, program.url);
    const other = http.createServer((request, response) => {
      response.setHeader('Content-Type', 'text/html');
      response.end('<!doctype html><title>elsewhere</title>');
    });
    await new Promise((resolve) => other.listen(0, '127.0.0.1', resolve));
    const foreign = await browser.context.newPage();
    await foreign.goto(`http://localhost:${other.address().port}/`);
    const outcome = await foreign.evaluate(
      (port) =>
        new Promise((resolve) => {
          const socket = new WebSocket(`ws://127.0.0.1:${port}/ws`);
          socket.onopen = () => resolve('open');
          socket.onerror = () => resolve('refused');
          setTimeout(() => resolve('timeout'), 5000);
        }),
      program.port,
    );
    assert.equal(outcome, 'refused');
    await foreign.close();
    other.close();
    // The real page stayed connected.
    assert.equal(await page.evaluate(() => window.external.CB_IsOurPulsewright()), true);
    await page.close();
  });

  test('a second tab replaces the first, and the first can take the page back', async () => {
    const first = await openPage(browser.context, program.url);
    assert.equal(await first.evaluate(() => window.external.CB_IsOurPulsewright()), true);
    const second = await openPage(browser.context, program.url);
    await first.waitForFunction(() => document.documentElement.dataset.connection === 'replaced');
    await first.locator('.pw-banner', { hasText: 'open in another tab' }).waitFor();
    // A tab behind another draws no frames, so it could not be photographed.
    await first.bringToFront();
    await screenshot(first, '15-replaced-tab');
    assert.equal(await second.evaluate(() => window.external.CB_IsOurPulsewright()), true);
    await assert.rejects(
      first.evaluate(() => window.external.CB_IsOurPulsewright()),
      /another tab/,
    );

    await first.getByRole('button', { name: 'Use it here' }).click();
    await waitConnected(first);
    await second.waitForFunction(() => document.documentElement.dataset.connection === 'replaced');
    assert.equal(await first.evaluate(() => window.external.CB_IsOurPulsewright()), true);
    await first.close();
    await second.close();
  });
});

// ------------------------------------------------------------------------------------------------

describe('a runner uses Pulsewright from start to end', () => {
  let program;
  let service;
  let browser;
  let page;
  let root;
  let music;
  const expected = [
    { title: 'Cadence One', artist: 'Stride Club', bpm: 170, file: 'Cadence One.mp3' },
    { title: 'Half Step', artist: 'Slow Burn', bpm: 85, file: 'Albums/Half Step.mp3' },
    { title: 'Untitled Groove', artist: '', bpm: 128, file: 'groove.mp3' },
    { title: 'Fast Lane', artist: 'Wind Sprint', bpm: 172, file: 'Fast Lane.wma', kind: 'wma' },
    { title: 'Easy Miles', artist: 'Long Road', bpm: 140, file: 'Albums/Easy Miles.wma', kind: 'wma' },
    { title: 'Café Run', artist: 'Stride Club', bpm: 168, file: Buffer.from('caf\xe9 run.mp3', 'latin1') },
  ];

  before(async () => {
    root = tempDir('pw-walk-');
    music = path.join(root, 'music');
    for (const track of expected) {
      const target = Buffer.isBuffer(track.file)
        ? Buffer.concat([Buffer.from(music + '/'), track.file])
        : path.join(music, track.file);
      makeTrack(target, {
        bpm: track.bpm,
        kind: track.kind || 'mp3',
        artist: track.artist || undefined,
        title: track.title,
      });
    }
    fs.writeFileSync(path.join(music, 'broken.mp3'), Buffer.alloc(4096, 0x5a));
    fs.writeFileSync(path.join(music, 'notes.txt'), 'not audio');
    makeTrack(path.join(root, 'extra', 'extra.mp3'), { bpm: 150, title: 'Extra Mile', artist: 'Side Street' });
    makeLongTrack(path.join(root, 'long', 'long.mp3'), 40);
    fs.mkdirSync(path.join(root, 'dest'));
    fs.mkdirSync(path.join(root, 'dest-cancel'));
    service = await startService(path.join(root, 'service'));
    program = await startPulsewright({ cwd: music, serviceUrl: service.url });
    browser = await launchBrowser();
    page = await openPage(browser.context, program.url);
  });

  after(async () => {
    if (browser) await browser.close();
    if (program) await program.stop();
    if (service) await service.stop();
    if (page) assert.deepEqual(pageErrors(page), []);
  });

  test('the page behaves as the host window did', async () => {
    await screenshot(page, '01-library-empty');
    assert.equal(await page.evaluate(() => window.external.CB_IsOurPulsewright()), true);
    // About box.
    await page.click('#about-button');
    const about = page.locator('dialog.pw-about');
    await about.waitFor();
    assert.equal(await about.locator('.pw-dialog-title').textContent(), 'About Pulsewright');
    assert.match(await about.textContent(), /Pulsewright Version 1\.0/);
    await screenshot(page, '12-about');
    await about.getByRole('button', { name: 'OK' }).click();
    await about.waitFor({ state: 'detached' });
    // A page alert is the page's own dialog: titled Pulsewright, an error icon, one OK button.
    await page.evaluate(() => window.alert('Something went wrong'));
    const box = page.locator('dialog.pw-message[open]');
    await box.waitFor();
    assert.equal(await box.locator('.pw-dialog-title').textContent(), 'Pulsewright');
    assert.equal(await box.locator('.pw-big-icon svg').count(), 1);
    assert.equal(await box.locator('button').count(), 1);
    await screenshot(page, '13-alert');
    await box.getByRole('button', { name: 'OK' }).click();
    // A closed dialog leaves the document on its close event, a task later.
    await box.waitFor({ state: 'detached' });
    // The demonstration member shows the host's own message box.
    const custom = page.evaluate(() => window.external.CB_CustomFunction());
    await box.waitFor();
    assert.match(await box.textContent(), /Do whatever you like here!/);
    await box.getByRole('button', { name: 'OK' }).click();
    await custom;
    // No context menu; F5, Ctrl+O, Ctrl+P, Ctrl+N are swallowed.
    const prevented = await page.evaluate(() => {
      const results = {};
      const fire = (name, init) => {
        const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
        document.body.dispatchEvent(event);
        results[name] = event.defaultPrevented;
      };
      fire('F5', { key: 'F5' });
      fire('Ctrl+O', { key: 'o', ctrlKey: true });
      fire('Ctrl+P', { key: 'p', ctrlKey: true });
      fire('Ctrl+N', { key: 'n', ctrlKey: true });
      fire('plain a', { key: 'a' });
      const menu = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
      document.body.dispatchEvent(menu);
      results.contextmenu = menu.defaultPrevented;
      return results;
    });
    assert.deepEqual(prevented, {
      F5: true,
      'Ctrl+O': true,
      'Ctrl+P': true,
      'Ctrl+N': true,
      'plain a': false,
      contextmenu: true,
    });
    await page.evaluate(() => {
      window.stillHere = true;
    });
    await page.keyboard.press('F5');
    await page.waitForTimeout(300);
    assert.equal(await page.evaluate(() => window.stillHere), true);
    // An unknown command is an error in words.
    assert.equal(await page.evaluate(() => window.external.InvokeFunc('noSuchCommand')), 'Error: unknown function');
  });

  test('scanning without and with sub-folders fills the table as files arrive', async () => {
    await page.click('#choose-folder');
    const chooser = page.locator('dialog.pw-chooser[open]');
    await chooser.waitFor();
    // With no folder chosen before it starts in the home folder (the program's own folder says
    // nothing about the music).
    // (Wine's home folder is the Windows profile folder of the same user.)
    const home = underWine ? `C:\\users\\${os.userInfo().username}` : os.homedir();
    await page.waitForFunction((f) => document.querySelector('.pw-chooser-path').value === f, home);
    await chooser.locator('.pw-chooser-path').fill(hostPath(music));
    await chooser.locator('.pw-chooser-path').press('Enter');
    await page.waitForFunction((f) => document.querySelector('.pw-chooser-path').value === f, hostPath(music));
    await chooser.locator('.pw-chooser-item', { hasText: 'Albums' }).waitFor();
    const names = await chooser.locator('.pw-chooser-name').allTextContents();
    assert.deepEqual(names, ['Albums'], 'choosing a music folder lists only folders');
    assert.equal(await chooser.locator('.pw-dialog-title').textContent(), 'Choose a music folder');
    await screenshot(page, '02-folder-chooser');
    await chooser.getByRole('button', { name: 'Select' }).click();
    await chooser.waitFor({ state: 'detached' });
    // The chosen path is shown once the chooser's answer has reached the page, perhaps a task later.
    await page
      .waitForFunction(
        (f) => document.querySelector('#scan-path').textContent.replace(/\u200e/g, '') === f,
        hostPath(music),
        { timeout: 5000 },
      )
      .catch(() => {});
    assert.equal((await page.textContent('#scan-path')).replace(/\u200e/g, ''), hostPath(music));

    await page.locator('#scan-sub').uncheck({ force: true });
    await page.click('#scan-start');
    await page.waitForFunction(() => /Found 5 audio files/.test(document.querySelector('#scan-status').textContent));
    let rows = await tableTexts(page);
    assert.equal(rows.length, 5);
    assert.ok(!rows.some((row) => row.title === 'Half Step'), 'the sub-folder was not entered');

    await page.locator('#scan-sub').check({ force: true });
    await page.click('#scan-start');
    await page.waitForFunction(() => /Found 7 audio files/.test(document.querySelector('#scan-status').textContent));
    rows = await tableTexts(page);
    assert.equal(rows.length, 7);
    const halfStep = rows.find((row) => row.title === 'Half Step');
    // On Windows the walk gives the names below the folder chosen in lower case (its ASCII
    // letters), as the Windows program always has.
    const scannedName = underWine ? path.join('albums', 'half step.mp3') : path.join('Albums', 'Half Step.mp3');
    assert.equal(halfStep.path, hostPath(path.join(music, scannedName)));
    assert.equal(halfStep.artist, 'Slow Burn');
    assert.ok(
      rows.some((row) => row.title === 'Café Run'),
      'a file name that is not UTF-8 is listed',
    );
    assert.ok(
      rows.every((row) => row.bpm === '—'),
      'nothing is measured yet',
    );
    await screenshot(page, '03-library-scanned');
  });

  test('the table sorts and filters', async () => {
    const byTitle = ['broken', 'Cadence One', 'Café Run', 'Easy Miles', 'Fast Lane', 'Half Step', 'Untitled Groove'];
    // The table redraws at its own pace: wait for the order rather than read it at once.
    const shownInOrder = (order) =>
      page.waitForFunction(
        (titles) =>
          JSON.stringify(
            [...document.querySelectorAll('#track-body .row:not([hidden])')].map((row) => row.children[2].textContent),
          ) === JSON.stringify(titles),
        order,
        { timeout: 5000 },
      );
    await page.click('.sortable[data-sort=title]');
    await shownInOrder(byTitle).catch(() => {});
    assert.deepEqual(
      (await tableTexts(page)).map((row) => row.title),
      byTitle,
    );
    await page.click('.sortable[data-sort=title]');
    await shownInOrder([...byTitle].reverse()).catch(() => {});
    assert.deepEqual(
      (await tableTexts(page)).map((row) => row.title),
      [...byTitle].reverse(),
    );
    await page.fill('#track-filter', 'stride');
    await page.waitForFunction(() => document.querySelectorAll('#track-body .row:not([hidden])').length === 2);
    await page.fill('#track-filter', '');
    await page.click('.sortable[data-sort=artist]');
  });

  test('measuring every track without a tempo uses every core and shows the batch progress', async () => {
    // Every text the batch line shows, for the checks after the run.
    await page.evaluate(() => {
      window.batchTexts = [];
      const line = document.querySelector('#measure-batch-text');
      new MutationObserver(() => window.batchTexts.push(line.textContent)).observe(line, {
        childList: true,
        characterData: true,
        subtree: true,
      });
    });
    await page.click('#measure-missing');
    await page.locator('#measure-panel').waitFor();
    await page.waitForFunction(() => / of 7 done/.test(document.querySelector('#measure-batch-text').textContent));
    await screenshot(page, '04-measuring');
    await page.waitForFunction(
      () => /Measured 7 of 7 tracks · 1 failed/.test(document.querySelector('#measure-title').textContent),
      null,
      { timeout: 180000 },
    );
    const texts = await page.evaluate(() => window.batchTexts);
    for (let n = 1; n <= 7; n++)
      assert.ok(
        texts.some((t) => t.startsWith(`${n} of 7 done`)),
        `${n} of 7 done was shown`,
      );
    assert.ok(
      texts.some((t) => /of 7 done · about .+ left$/.test(t)),
      'the time left was shown',
    );
    assert.ok(!texts.some((t) => /^7 of 7 done.* left/.test(t)), 'no time left once every track is done');
    // The failure is named with its reason.
    assert.match(await page.textContent('#measure-title'), /1 failed: broken\.mp3 \(.*could not be decoded\)/);
    assert.match(await page.textContent('#measure-batch-pct'), /^100%$/);
    const rows = await tableTexts(page);
    for (const track of expected) {
      const row = rows.find((r) => r.title === track.title);
      assert.ok(row, track.title);
      assert.ok(near(row.bpm, track.bpm), `${track.title}: ${row.bpm} is not near ${track.bpm}`);
    }
    // The broken file failed, and the page says why in words.
    assert.equal(rows.find((r) => r.path.endsWith('broken.mp3')).bpm, 'failed');
    await page.locator('.toast.is-error', { hasText: 'could not be decoded' }).first().waitFor();
    await screenshot(page, '05-library-measured');
    // The library index gave every measured track its play length.
    await page.waitForFunction(
      () =>
        [...document.querySelectorAll('#track-body .row:not([hidden]) .cell.length')].filter(
          (cell) => cell.textContent === '0:20',
        ).length === 6,
    );
  });

  test('one track is measured again from the library at once', async () => {
    const row = page.locator('#track-body .row', { hasText: 'Cadence One' });
    await row.hover();
    await row.locator('[data-act=measure]').click();
    await page.waitForFunction(() =>
      /Measured 1 of 1 tracks/.test(document.querySelector('#measure-title').textContent),
    );
    assert.ok(near((await rowByTitle(page, 'Cadence One')).bpm, 170));
  });

  test('a tempo is corrected by hand, halved and doubled', async () => {
    const row = page.locator('#track-body .row', { hasText: 'Untitled Groove' });
    await row.hover();
    await row.locator('[data-act=edit]').click();
    await page.locator('#tempo-dialog').waitFor();
    await page.fill('#tempo-dialog-input', '130');
    await screenshot(page, '06-correct-tempo');
    await page.locator('#tempo-dialog').getByRole('button', { name: 'Save' }).click();
    await eventually(async () => (await rowByTitle(page, 'Untitled Groove')).bpm === '130.0', 5000, 'tempo 130');
    await row.hover();
    await row.locator('[data-act=half]').click();
    await eventually(async () => (await rowByTitle(page, 'Untitled Groove')).bpm === '65.0', 5000, 'tempo 65');
    await row.hover();
    await row.locator('[data-act=double]').click();
    await eventually(async () => (await rowByTitle(page, 'Untitled Groove')).bpm === '130.0', 5000, 'tempo 130 again');
  });

  test('a file is added to the library by hand', async () => {
    await page.click('#add-file');
    await choose(page, path.join(root, 'extra'), 'extra.mp3');
    await page.locator('#add-dialog').waitFor();
    assert.equal(await page.textContent('#add-dialog-path'), hostPath(path.join(root, 'extra', 'extra.mp3')));
    await page.fill('#add-dialog-bpm', '150');
    await page.fill('#add-dialog-length', '3:20');
    await page.locator('#add-dialog').getByRole('button', { name: 'Add' }).click();
    await eventually(
      async () => (await tableTexts(page)).some((r) => r.path.endsWith('extra.mp3') && r.bpm === '150.0'),
      5000,
      'the added file',
    );
  });

  test('a measurement is cancelled, and the batch stops', async () => {
    await page.click('#choose-folder');
    await choose(page, path.join(root, 'long'));
    await musicFolderShown(page, path.join(root, 'long'));
    await page.click('#scan-start');
    await page.waitForFunction(() => /Found 1 audio file\./.test(document.querySelector('#scan-status').textContent));
    await page.click('.segmented [data-show=none]');
    // Titles descending: the long track is measured first, and cancelled while it decodes.
    await page.click('.sortable[data-sort=title]');
    await page.click('.sortable[data-sort=title]');
    // The table redraws at its own pace: wait for the new order before reading it.
    await page.waitForFunction(
      () => document.querySelector('#track-body .row:not([hidden])')?.children[2].textContent === 'Long Haul',
    );
    const shown = await tableTexts(page);
    assert.deepEqual(shown.map((r) => r.title).sort(), ['Long Haul', 'broken'].sort());
    await page.click('#select-all');
    await page.click('#measure-selected');
    await page.waitForFunction(() => /Track 1 of 2/.test(document.querySelector('#measure-batch-text').textContent));
    await page.click('#measure-cancel');
    await page.waitForFunction(
      () => /Cancelled after 1 of 2 tracks/.test(document.querySelector('#measure-title').textContent),
      null,
      { timeout: 120000 },
    );
    await page.click('.segmented [data-show=all]');
    await page.click('#select-all');
    await page.click('#select-all');
  });

  test('tracks for a target tempo, with half-time ones labelled', async () => {
    await page.click('.tab[data-view=tempo]');
    await page.fill('#tempo-target', '170');
    await page.fill('#tempo-tolerance', '4');
    await page.click('#tempo-find');
    await page.waitForFunction(
      () => /tracks? fits?\./.test(document.querySelector('#tempo-status').textContent),
      null,
      { timeout: 30000 },
    );
    const group = (kind) =>
      page.$$eval(`.group.is-${kind} .result-title`, (cells) => cells.map((c) => c.textContent).sort());
    assert.deepEqual(await group('same'), ['Cadence One', 'Café Run', 'Fast Lane']);
    assert.deepEqual(await group('half'), ['Half Step']);
    assert.deepEqual(await group('double'), []);
    assert.equal(await page.textContent('.group.is-half .group-badge'), 'Half-time');
    assert.equal(await page.locator('.group.is-half .group-tag').first().textContent(), 'Half-time');
    await screenshot(page, '07-find-by-tempo');

    // The empty-artist switch keeps only tracks without an artist.
    await page.fill('#tempo-target', '130');
    await page.click('#tempo-find');
    await page.waitForFunction(
      () => /tracks? fits?\./.test(document.querySelector('#tempo-status').textContent),
      null,
      { timeout: 30000 },
    );
    assert.deepEqual(await group('same'), ['Untitled Groove']);
    await page.locator('#tempo-empty-artist').check({ force: true });
    await page.click('#tempo-find');
    await page.waitForFunction(
      () => /tracks? fits?\./.test(document.querySelector('#tempo-status').textContent),
      null,
      { timeout: 30000 },
    );
    assert.deepEqual(await group('same'), []); // "groove" has its artist from the file name
    await page.locator('#tempo-empty-artist').uncheck({ force: true });

    await page.fill('#tempo-target', '170');
    await page.click('#tempo-find');
    await page.waitForFunction(
      () => /tracks? fits?\./.test(document.querySelector('#tempo-status').textContent),
      null,
      { timeout: 30000 },
    );
    await page.locator('.group.is-same').getByRole('button', { name: 'Add all' }).click();
    await page.locator('.group.is-half .result-row').first().getByRole('button', { name: /Add/ }).click();
    assert.match(await page.textContent('#playlist-chip-text'), /Playlist · 4 · 1:20/);
  });

  test('the playlist is ordered by keyboard and by drag, trimmed and saved', async () => {
    await page.click('#playlist-chip');
    const titles = () => page.$$eval('.builder-item .builder-name strong', (items) => items.map((i) => i.textContent));
    const before = await titles();
    assert.equal(before.length, 4);
    assert.equal(before[3], 'Half Step');
    // Keyboard: Alt+Up moves the focused track up.
    await page.locator('.builder-item').nth(3).focus();
    await page.keyboard.press('Alt+ArrowUp');
    assert.equal((await titles())[2], 'Half Step');
    // Drag: the first track dropped below the last.
    const first = (await titles())[0];
    await page
      .locator('.builder-item')
      .nth(0)
      .dragTo(page.locator('.builder-item').nth(3), { targetPosition: { x: 40, y: 40 } });
    assert.equal((await titles())[3], first);
    // Remove one with the keyboard.
    await page.locator('.builder-item').nth(0).focus();
    const removed = (await titles())[0];
    await page.keyboard.press('Delete');
    assert.equal((await titles()).length, 3);
    assert.ok(!(await titles()).includes(removed));
    assert.match(await page.textContent('#builder-total'), /3 tracks · 1:00/);
    // Put the removed one back at the end, then save.
    await page.click('.tab[data-view=tempo]');
    await page.locator('.result-row', { hasText: removed }).getByRole('button', { name: /Add/ }).click();
    await page.click('#playlist-chip');
    await page.fill('#pl-name', "Runner's 170");
    await page.fill('#pl-genre', 'Electronic');
    await page.fill('#pl-description', 'Steady cadence for the long run');
    await screenshot(page, '08-playlist-builder');
    await page.click('#pl-save');
    await page.locator('.saved-item', { hasText: "Runner's 170" }).waitFor();
  });

  test('saved playlists are found by keyword, loaded and removed', async () => {
    await page.fill('#pl-keywords', 'CADENCE');
    await page.click('#pl-search-form button');
    await page.locator('.saved-item', { hasText: "Runner's 170" }).waitFor();
    await page.fill('#pl-keywords', 'nothing-like-this');
    await page.click('#pl-search-form button');
    await page.locator('.saved-list', { hasText: 'No saved playlist matches' }).waitFor();
    await page.fill('#pl-keywords', 'electro');
    await page.click('#pl-search-form button');
    const saved = page.locator('.saved-item', { hasText: "Runner's 170" });
    await saved.waitFor();
    assert.match(await saved.textContent(), /4 tracks · 1:20/);

    await page.click('#pl-clear');
    assert.equal(await page.locator('.builder-item').count(), 0);
    await saved.getByRole('button', { name: 'Load' }).click();
    await eventually(async () => (await page.locator('.builder-item').count()) === 4, 5000, 'the loaded playlist');
    assert.equal(await page.inputValue('#pl-name'), "Runner's 170");
    await screenshot(page, '09-saved-playlists');

    // A second, throw-away playlist is removed again.
    await page.fill('#pl-name', 'Scratch');
    await page.click('#pl-save');
    await page.fill('#pl-keywords', '');
    await page.click('#pl-search-form button');
    const scratch = page.locator('.saved-item', { hasText: 'Scratch' });
    await scratch.waitFor();
    await scratch.getByRole('button', { name: 'Remove' }).click();
    await page.locator('dialog.pw-dialog').getByRole('button', { name: 'Remove' }).click();
    await scratch.waitFor({ state: 'detached' });
    await page.locator('.saved-item', { hasText: "Runner's 170" }).waitFor();
  });

  test('the playlist is copied into a folder under numbered names', async () => {
    const order = await page.$$eval('.builder-item .builder-name strong', (items) => items.map((i) => i.textContent));
    await page.click('#pl-copy');
    await choose(page, path.join(root, 'dest'));
    await page.locator('#copy-text', { hasText: 'Copy finished' }).waitFor({ timeout: 30000 });
    assert.equal(await page.textContent('#copy-pct'), '100%');
    await screenshot(page, '10-copy-done');
    // The copies go into a folder named after the playlist, beside their playlist file; a name
    // that is not UTF-8 gets "_" for its stray bytes, as FAT file systems need.
    const name = await page.inputValue('#pl-name');
    const copied = fs
      .readdirSync(Buffer.from(path.join(root, 'dest', name)), { encoding: 'buffer' })
      .map((file) => file.toString('latin1'))
      .sort();
    assert.equal(copied.length, 5);
    const fileOf = underWine
      ? {
          // The scan's lower-cased names; Wine shows the Linux file's stray byte as U+FFFD, which
          // a Windows name may hold.
          'Cadence One': 'cadence one.mp3',
          'Fast Lane': 'fast lane.wma',
          'Half Step': 'half step.mp3',
          'Café Run': Buffer.from('caf\ufffd run.mp3').toString('latin1'),
        }
      : {
          'Cadence One': 'Cadence One.mp3',
          'Fast Lane': 'Fast Lane.wma',
          'Half Step': 'Half Step.mp3',
          'Café Run': 'caf_ run.mp3',
        };
    assert.deepEqual(copied, [...order.map((title, i) => `00${i + 1}_${fileOf[title]}`), `${name}.m3u8`]);
  });

  test('a copy is cancelled part-way', async () => {
    // The long track, added by hand so that it has a library id, six times over.
    await page.click('.tab[data-view=library]');
    await page.click('#add-file');
    await choose(page, path.join(root, 'long'), 'long.mp3');
    await page.fill('#add-dialog-bpm', '120');
    await page.locator('#add-dialog').getByRole('button', { name: 'Add' }).click();
    await page.click('.tab[data-view=tempo]');
    await page.fill('#tempo-target', '120');
    await page.fill('#tempo-tolerance', '2');
    await page.click('#tempo-find');
    await page.waitForFunction(
      () => /tracks? fits?\./.test(document.querySelector('#tempo-status').textContent),
      null,
      { timeout: 30000 },
    );
    await page.click('#playlist-chip');
    await page.click('#pl-clear');
    await page.click('.tab[data-view=tempo]');
    const longRow = page.locator('.group.is-same .result-row', { hasText: 'Long Haul' });
    for (let i = 0; i < 6; i++) {
      await longRow.getByRole('button', { name: /Add/ }).click();
      // From the second on, the page asks before adding a track that is already in the playlist.
      if (i > 0) await page.locator('dialog.pw-dialog[open]').getByRole('button', { name: 'Add again' }).click();
    }
    await page.click('#playlist-chip');
    // Cancel in the same moment the copy starts: the panel still shows the last copy, and a round
    // trip from the test takes long enough on a busy machine for a fast disk to finish the copy.
    await page.evaluate(() => {
      const text = document.querySelector('#copy-text');
      const cancel = document.querySelector('#copy-cancel');
      new MutationObserver((changes, observer) => {
        if (!text.textContent.startsWith('Copying ') || cancel.disabled) return;
        observer.disconnect();
        cancel.click();
      }).observe(text, { childList: true, characterData: true, subtree: true });
    });
    await page.click('#pl-copy');
    await choose(page, path.join(root, 'dest-cancel'));
    await page.locator('#copy-text', { hasText: 'Copy cancelled' }).waitFor({ timeout: 30000 });
    // The builder was cleared, so the playlist has no name: its folder is "Playlist", and its
    // playlist file names the copies made before the cancel.
    const left = fs.readdirSync(path.join(root, 'dest-cancel', 'Playlist')).filter((file) => file !== 'Playlist.m3u8');
    assert.ok(left.length < 6, `the copy went on: ${left.join(', ')}`);
    assert.ok(
      left.every((name) => /^\d{3}_long\.mp3$/.test(name)),
      `a partial file was left: ${left.join(', ')}`,
    );
  });

  test('unsent data is submitted in three stages', async () => {
    await page.click('.tab[data-view=share]');
    await page.click('#submit-start');
    await page.locator('#submit-status', { hasText: 'Sent' }).waitFor({ timeout: 60000 });
    assert.deepEqual(await page.$$eval('#stages li', (items) => items.map((li) => li.className)), [
      'is-done',
      'is-done',
      'is-done',
    ]);
    await screenshot(page, '11-share-done');
    const recorded = fs.readdirSync(path.join(root, 'service'));
    assert.equal(recorded.length, 1);
    const folder = path.join(root, 'service', recorded[0]);
    assert.equal(fs.readFileSync(path.join(folder, 'checks'), 'utf8').trim(), 'ok');
    assert.equal(fs.readFileSync(path.join(folder, 'archive-checks'), 'utf8').trim(), 'ok');
    // A second run has nothing new to send and ends at once.
    await page.click('#submit-start');
    await page.locator('#submit-status', { hasText: 'Sent' }).waitFor();
    assert.equal(fs.readdirSync(path.join(root, 'service')).length, 1);
  });

  test('Quit ends the program', async () => {
    await page.click('#quit-button');
    await page.locator('.pw-banner.is-ended', { hasText: 'Pulsewright has closed' }).waitFor({ timeout: 15000 });
    await screenshot(page, '16-ended');
    const { code } = await Promise.race([
      program.exited,
      new Promise((resolve) => setTimeout(() => resolve({ code: 'still running' }), 15000)),
    ]);
    assert.equal(code, 0);
  });
});

// ------------------------------------------------------------------------------------------------

describe('a large library', () => {
  let program;
  let browser;
  let page;
  let root;

  before(async () => {
    root = tempDir('pw-big-');
    const one = path.join(root, 'one.mp3');
    makeTrack(one, { bpm: 160, seconds: 4, title: 'Loop', artist: 'Many' });
    for (let folder = 0; folder < 100; folder++) {
      const dir = path.join(root, 'big', `disc ${String(folder).padStart(3, '0')}`);
      fs.mkdirSync(dir, { recursive: true });
      for (let i = 0; i < 100; i++) fs.linkSync(one, path.join(dir, `track ${String(i).padStart(3, '0')}.mp3`));
    }
    // Nothing listens on the discard port: an upload that should not happen fails at once.
    program = await startPulsewright({ cwd: root, serviceUrl: 'http://127.0.0.1:9/velo-upload.php' });
    browser = await launchBrowser();
    page = await openPage(browser.context, program.url);
  });

  after(async () => {
    if (browser) await browser.close();
    if (program) await program.stop();
    fs.rmSync(root, { recursive: true, force: true });
  });

  test('a scan of 10,000 files can be cancelled', async () => {
    await page.click('#choose-folder');
    await choose(page, path.join(root, 'big'));
    await page.click('#scan-start');
    await page.waitForFunction(() => /Scanning… \d/.test(document.querySelector('#scan-status').textContent));
    await page.click('#scan-cancel');
    await page.waitForFunction(
      () => /Scan cancelled after/.test(document.querySelector('#scan-status').textContent),
      null,
      { timeout: 30000 },
    );
    const count = await page.evaluate(() =>
      Number(/after ([\d,]+)/.exec(document.querySelector('#scan-status').textContent)[1].replace(/,/g, '')),
    );
    assert.ok(count > 0 && count < 10000, `${count} files before the cancel`);
  });

  test('the table stays light with 10,000 rows', async () => {
    await page.click('#scan-start');
    await page.waitForFunction(
      () => /Found 10,000 audio files/.test(document.querySelector('#scan-status').textContent),
      null,
      { timeout: 180000 },
    );
    assert.match(await page.textContent('#track-count'), /10,000 of 10,000 tracks/);
    const rendered = await page.locator('#track-body .row').count();
    assert.ok(rendered < 120, `${rendered} row elements for 10,000 rows`);
    await page.click('.sortable[data-sort=path]');
    await page.click('.sortable[data-sort=path]');
    await page
      .waitForFunction(
        () =>
          /disc 099\/track 099\.mp3/.test(
            document.querySelector('#track-body .row:not([hidden]) .cell.path')?.textContent,
          ),
        null,
        { timeout: 5000 },
      )
      .catch(() => {});
    const separator = underWine ? '\\' : '/';
    assert.ok((await tableTexts(page))[0].path.endsWith(`disc 099${separator}track 099.mp3`));
    await page.fill('#track-filter', `disc 042${separator}track 00`);
    await page.waitForFunction(() => /^10 of 10,000/.test(document.querySelector('#track-count').textContent));
    await page.fill('#track-filter', '');
    await page.locator('#track-body').evaluate((body) => {
      body.scrollTop = body.scrollHeight;
    });
    await page.waitForFunction(
      (last) =>
        [...document.querySelectorAll('#track-body .row:not([hidden]) .cell.path')].some((cell) =>
          cell.textContent.includes(last),
        ),
      `disc 000${separator}track 000.mp3`,
    );
    await screenshot(page, '14-large-library');
  });

  test('a submission is cancelled while the export runs', async () => {
    // 3,000 unsent rows make an export long enough to cancel.
    await page.evaluate(
      async (folder) => {
        for (let i = 0; i < 3000; i++) {
          await window.external.InvokeFunc(
            `addTrack |p${folder}/disc 000/track ${String(i % 100).padStart(3, '0')}.mp3|b${150 + (i % 20)}|d4`,
          );
        }
      },
      path.join(root, 'big'),
    );
    await page.click('.tab[data-view=share]');
    await page.click('#submit-start');
    await page.waitForFunction(() => document.querySelector('#stages li[data-stage="0"]').className === 'is-active');
    await page.click('#submit-cancel');
    await page.locator('#submit-status', { hasText: 'cancelled' }).waitFor({ timeout: 60000 });
    assert.equal(await page.locator('#stages li.is-stopped').count(), 1);
    await page.locator('.toast.is-error', { hasText: 'did not complete' }).waitFor();
  });
});
