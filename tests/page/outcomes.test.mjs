// Browser tests: how a playlist copy, a submission and start-up ended, told in plain words on
// the page. The real pulsewright on temporary folders, Debian's chromium, files made here.

import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import {
  tempDir,
  startPulsewright,
  startService,
  launchBrowser,
  openPage,
  invoke,
  choose,
  screenshot,
} from './helpers.mjs';

// A port on 127.0.0.1 that nothing listens on.
async function closedPort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

describe('copy outcomes', () => {
  let browser;
  let program;
  let page;
  let root;

  before(async () => {
    root = tempDir('pw-outcomes-');
    fs.mkdirSync(path.join(root, 'music'));
    fs.writeFileSync(path.join(root, 'music', 'here.mp3'), 'a file that is there');
    fs.writeFileSync(path.join(root, 'music', 'also here.mp3'), 'another file that is there');
    fs.mkdirSync(path.join(root, 'dest'));
    fs.writeFileSync(path.join(root, 'a file'), 'not a folder');
    program = await startPulsewright();
    browser = await launchBrowser();
    page = await openPage(browser.context, program.url);
    for (const name of ['here.mp3', 'gone.mp3', 'also here.mp3']) {
      assert.equal(await invoke(page, `addTrack |p${path.join(root, 'music', name)}|b120|d60`), '');
    }
    assert.equal(await invoke(page, 'savePlaylist |nOutcome Mix|g|d|t180|o1,2,3'), '');
  });

  after(async () => {
    if (browser) await browser.close();
    if (program) await program.stop();
    fs.rmSync(root, { recursive: true, force: true });
  });

  test('a copy with a missing file says how many were copied and which was missing', async () => {
    await page.click('.tab[data-view=playlists]');
    await page.click('#pl-search-form button');
    const saved = page.locator('.saved-item', { hasText: 'Outcome Mix' });
    await saved.waitFor();
    await saved.getByRole('button', { name: 'Copy…' }).click();
    await choose(page, path.join(root, 'dest'));
    const missing = path.join(root, 'music', 'gone.mp3');
    await page
      .locator('#copy-text', { hasText: `Copied 2 of 3 files. 1 file was missing: ${missing}` })
      .waitFor({ timeout: 30000 });
    assert.equal(await page.textContent('#copy-pct'), '2 of 3');
    await page.locator('.toast.is-error', { hasText: 'Copied 2 of 3 files' }).waitFor();
    assert.notEqual(await page.textContent('#copy-text'), 'Copy finished: the files are numbered in play order.');
    assert.deepEqual(fs.readdirSync(path.join(root, 'dest', 'Outcome Mix')).sort(), [
      '001_here.mp3',
      '002_also here.mp3',
      'Outcome Mix.m3u8',
    ]);
    await screenshot(page, '20-copy-missing');
  });

  test('a destination that is a file is refused before anything is copied', async () => {
    const target = path.join(root, 'a file');
    assert.equal(await invoke(page, `copyPlaylist |o1,3|p${target}`), '');
    await page
      .locator('.toast.is-error', { hasText: `Nothing was copied: ${target} is not a folder.` })
      .waitFor({ timeout: 30000 });
    assert.equal(await page.textContent('#copy-text'), `Nothing was copied: ${target} is not a folder.`);
    assert.equal(fs.readFileSync(target, 'utf8'), 'not a folder');
  });

  test('a folder that does not exist is refused and not made', async () => {
    const target = path.join(root, 'no such folder');
    assert.equal(await invoke(page, `copyPlaylist |o1|p${target}`), '');
    await page
      .locator('#copy-text', { hasText: `Nothing was copied: ${target}: No such file or directory.` })
      .waitFor({ timeout: 30000 });
    assert.ok(!fs.existsSync(target));
    assert.deepEqual(page.errors, []);
  });
});

describe('submission outcomes', () => {
  let browser;
  let root;

  before(async () => {
    root = tempDir('pw-submit-outcomes-');
    browser = await launchBrowser();
  });

  after(async () => {
    if (browser) await browser.close();
    fs.rmSync(root, { recursive: true, force: true });
  });

  // Starts a program (with serviceUrl, when given), stores one unsent track unless told not to,
  // clicks Send, and gives back the status line and the toast the page showed.
  async function submitAndRead({ serviceUrl, unsent = true, expect }) {
    const program = await startPulsewright({ serviceUrl });
    const page = await openPage(browser.context, program.url);
    try {
      if (unsent) assert.equal(await invoke(page, `addTrack |p${path.join(root, 'x.mp3')}|b128|d200`), '');
      await page.click('.tab[data-view=share]');
      await page.click('#submit-start');
      await page.locator('#submit-status', { hasText: expect }).waitFor({ timeout: 60000 });
      const status = await page.textContent('#submit-status');
      const toast = await page.locator('.toast').last().textContent();
      assert.deepEqual(page.errors, []);
      return { status, toast, page, program };
    } finally {
      await page.close();
      await program.stop();
    }
  }

  // Runs fn(service, record) beside a submission service stand-in that answers with the HTTP
  // status given and records each request in the folder record (named name, made here).
  async function withService(name, status, fn) {
    const record = path.join(root, name);
    fs.mkdirSync(record);
    const service = await startService(record, { status, reply: '|i42' });
    try {
      await fn(service, record);
    } finally {
      await service.stop();
    }
  }

  test('no service configured is told as such', async () => {
    const { status, toast } = await submitAndRead({ expect: 'No submission service is configured' });
    assert.match(status, /nothing was sent/);
    assert.match(toast, /did not complete: no service is configured/);
  });

  test('a service answering 500 is told with its status, and nothing counts as sent', async () => {
    await withService('service-500', 500, async (service, record) => {
      const { status, toast } = await submitAndRead({ serviceUrl: service.url, expect: 'HTTP 500' });
      assert.match(status, /The service answered with an error \(HTTP 500\)/);
      assert.match(status, /Nothing was marked as sent/);
      assert.match(toast, /the service answered 500/);
      assert.equal(fs.readdirSync(record).length, 1, 'the request went out once');
    });
  });

  test('a service that cannot be reached is told as such', async () => {
    const url = `http://127.0.0.1:${await closedPort()}/velo-upload.php`;
    const { status, toast } = await submitAndRead({ serviceUrl: url, expect: 'could not be reached' });
    assert.match(status, /^The service could not be reached/);
    assert.match(toast, /could not be reached/);
  });

  test('nothing new to send is told as such, and nothing is sent', async () => {
    await withService('service-nothing', 200, async (service, record) => {
      const { status } = await submitAndRead({ serviceUrl: service.url, unsent: false, expect: 'Nothing new to send' });
      assert.equal(status, 'Nothing new to send: everything has been sent already.');
      assert.equal(fs.readdirSync(record).length, 0);
    });
  });

  test('the Share view says what goes out and where, without any path', async () => {
    await withService('service-preview', 200, async (service) => {
      const program = await startPulsewright({ serviceUrl: service.url });
      const page = await openPage(browser.context, program.url);
      try {
        assert.equal(await invoke(page, `addTrack |p${path.join(root, 'x.mp3')}|b128|d200`), '');
        assert.equal(await invoke(page, 'savePlaylist |nWarm up|o1'), '');
        await page.click('.tab[data-view=share]');
        const preview = page.locator('#submit-preview');
        await preview.filter({ hasText: 'Sends 1 tempo' }).waitFor();
        const before = await preview.textContent();
        assert.match(before, /Sends 1 tempo .* and 1 playlist .* to http:\/\/127\.0\.0\.1:\d+\/velo-upload\.php\./);
        assert.ok(!before.includes(root), before);
        await page.click('#submit-start');
        await page.locator('#submit-status', { hasText: 'Thank you' }).waitFor({ timeout: 60000 });
        await preview.filter({ hasText: 'Nothing new to send to http://127.0.0.1' }).waitFor();
        assert.deepEqual(page.errors, []);
      } finally {
        await page.close();
        await program.stop();
      }
    });
  });

  test('a submission the service takes is told as sent', async () => {
    await withService('service-ok', 200, async (service) => {
      const { status, toast } = await submitAndRead({ serviceUrl: service.url, expect: 'Thank you' });
      assert.equal(status, 'Sent. Thank you for sharing!');
      assert.match(toast, /were sent/);
    });
  });
});

describe('scan outcomes', () => {
  test('files whose names hold "|" are counted and told, not passed over in silence', async () => {
    const root = tempDir('pw-scan-outcomes-');
    const music = path.join(root, 'music');
    fs.mkdirSync(path.join(music, 'a|folder'), { recursive: true });
    for (const name of ['plain.mp3', 'one|two.mp3', 'three|four.wma', 'not|audio.txt']) {
      fs.writeFileSync(path.join(music, name), 'data');
    }
    fs.writeFileSync(path.join(music, 'a|folder', 'inside.mp3'), 'data');
    const program = await startPulsewright();
    const browser = await launchBrowser();
    try {
      const page = await openPage(browser.context, program.url);
      await page.click('#choose-folder');
      await choose(page, music);
      await page.click('#scan-start');
      await page.locator('#scan-status', { hasText: 'Found 1 audio file.' }).waitFor({ timeout: 30000 });
      assert.equal(
        await page.textContent('#scan-status'),
        'Found 1 audio file. 2 files could not be listed: their names hold "|". 1 folder could not be read.',
      );
      assert.deepEqual(page.errors, []);
    } finally {
      await browser.close();
      await program.stop();
      fs.rmSync(root, { recursive: true, force: true });
    }
  });
});

describe('start-up outcomes', () => {
  test('a library locked by another program: the page shows and says so', async () => {
    const root = tempDir('pw-locked-');
    const dataDir = path.join(root, 'data');
    fs.mkdirSync(dataDir);
    const library = path.join(dataDir, 'bpm.db');
    const holder = spawn(
      'python3',
      [
        '-c',
        [
          'import sqlite3, sys, time',
          'c = sqlite3.connect(sys.argv[1], isolation_level=None)',
          'c.execute("CREATE TABLE IF NOT EXISTS held (x)")',
          'c.execute("BEGIN EXCLUSIVE")',
          'c.execute("INSERT INTO held VALUES (1)")',
          'print("locked", flush=True)',
          'time.sleep(300)',
        ].join('\n'),
        library,
      ],
      { stdio: ['ignore', 'pipe', 'inherit'] },
    );
    await new Promise((resolve, reject) => {
      holder.stdout.on('data', (chunk) => {
        if (String(chunk).includes('locked')) resolve();
      });
      holder.on('exit', (code) => reject(new Error(`the lock holder ended with ${code}`)));
    });
    const browser = await launchBrowser();
    let program;
    try {
      const started = Date.now();
      program = await startPulsewright({ extraArgs: ['--data-dir', dataDir] });
      assert.ok(Date.now() - started < 30000, 'start-up waited out the library lock');
      const page = await openPage(browser.context, program.url);
      const notice = page.locator('#startup-notice');
      await notice.waitFor({ timeout: 15000 });
      assert.match(await notice.textContent(), /is locked by another program/);
      assert.match(await notice.textContent(), new RegExp(library.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')));
      assert.equal(await notice.getAttribute('role'), 'alert');
      await screenshot(page, '21-library-locked');
    } finally {
      holder.kill('SIGTERM');
      await browser.close();
      if (program) await program.stop();
      fs.rmSync(root, { recursive: true, force: true });
    }
  });
});
