// Helpers of the browser tests: audio made at test time, the real program on a temporary data
// folder, the local submission service, and Debian's chromium driven by playwright-core.

import { chromium } from 'playwright-core';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import http from 'node:http';
import { fileURLToPath } from 'node:url';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const binary = process.env.PULSEWRIGHT_BIN;
// A Windows program (PULSEWRIGHT_BIN ending in .exe) runs under Wine (scripts/wine-run.sh, in the
// prefix WINEPREFIX names), started directly so that stopping it reaches the program itself. Wine
// reads a path from "/" on its command line as one on drive Z: (the Linux root); the page, where
// the user types and reads paths, shows the Windows program's own form (hostPath).
export const underWine = /\.exe$/i.test(binary || '');
// A test's folder as the program shows it and takes it from the page: "Z:\tmp\..." for the
// Windows program under Wine, the Linux path itself otherwise.
export function hostPath(linuxPath) {
  return underWine ? 'Z:' + linuxPath.replaceAll('/', '\\') : linuxPath;
}
export function programCommand(args) {
  if (!underWine) return { command: binary, args };
  return { command: path.join(repoRoot, 'scripts', 'wine-run.sh'), args: [binary, ...args] };
}
const wineEnvironment = underWine ? { PULSEWRIGHT_WINE_RAW: '1' } : {};
export const screenshotDir = process.env.PULSEWRIGHT_SCREENSHOTS || path.join(repoRoot, 'test-output', 'screenshots');

export function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// ------------------------------------------------------------------------------------------------
// Audio

// A click track: a short 1.2 kHz blip on every beat, as WAV (no tone in the bass); sox plays the
// blip once and then repeats it `repeats` times.
export function clickWav(file, bpm, seconds, repeats = Math.floor((seconds * bpm) / 60)) {
  const period = 60 / bpm - 0.03;
  execFileSync('sox', [
    '-q',
    '-n',
    '-r',
    '44100',
    '-c',
    '1',
    file,
    'synth',
    '0.03',
    'sine',
    '1200',
    'fade',
    '0',
    '0.03',
    '0.025',
    'pad',
    '0',
    period.toFixed(6),
    'repeat',
    String(repeats),
  ]);
}

// Writes one audio file at a known tempo. kind: "mp3" (lame, ID3 tags) or "wma" (ffmpeg, ASF).
// target may be a Buffer path (file names that are not valid UTF-8).
export function makeTrack(target, { bpm, seconds = 20, kind = 'mp3', artist, title, album }) {
  const work = tempDir('pw-wav-');
  const wav = path.join(work, 'click.wav');
  const out = path.join(work, 'out.' + kind);
  clickWav(wav, bpm, seconds);
  if (kind === 'mp3') {
    const args = ['--quiet', '-b', '128'];
    if (artist) args.push('--ta', artist);
    if (title) args.push('--tt', title);
    if (album) args.push('--tl', album);
    execFileSync('lame', [...args, wav, out]);
  } else {
    const args = ['-loglevel', 'error', '-y', '-i', wav, '-c:a', 'wmav2', '-b:a', '128k'];
    if (artist) args.push('-metadata', `artist=${artist}`);
    if (title) args.push('-metadata', `title=${title}`);
    execFileSync('ffmpeg', [...args, out]);
  }
  fs.mkdirSync(path.dirname(Buffer.isBuffer(target) ? target.toString('latin1') : target), { recursive: true });
  fs.copyFileSync(out, target);
  fs.rmSync(work, { recursive: true, force: true });
}

// A long, quiet MP3 (for cancelling a decode or a copy part-way). Encoding that much audio would
// take most of a minute, so one minute is encoded and its frames repeated: a constant bit rate
// stream without the encoder's info frame (-t) stays a valid MP3 when its frames are concatenated.
// ffmpeg then copies the frames behind the tags and an info frame of the whole length.
export function makeLongTrack(target, minutes) {
  const work = tempDir('pw-long-');
  const wav = path.join(work, 'minute.wav');
  const minute = path.join(work, 'minute.mp3');
  const frames = path.join(work, 'frames.mp3');
  execFileSync('sox', ['-q', '-n', '-r', '44100', '-c', '2', wav, 'synth', '60', 'brownnoise', 'vol', '0.05']);
  execFileSync('lame', ['--quiet', '-t', '-b', '128', wav, minute]);
  fs.writeFileSync(frames, Buffer.concat(Array(minutes).fill(fs.readFileSync(minute))));
  fs.mkdirSync(path.dirname(target), { recursive: true });
  execFileSync('ffmpeg', [
    '-nostdin',
    '-v',
    'error',
    '-y',
    '-i',
    frames,
    '-c',
    'copy',
    '-metadata',
    'title=Long Haul',
    '-metadata',
    'artist=Ultra Crew',
    '-write_id3v1',
    '1',
    target,
  ]);
  fs.rmSync(work, { recursive: true, force: true });
}

// ------------------------------------------------------------------------------------------------
// The program

// The data and settings folders of a program not yet started, for the console to fill first.
export function programFolders() {
  const home = tempDir('pw-run-');
  return { home, dataDir: path.join(home, 'data'), configDir: path.join(home, 'config') };
}

// Starts `pulsewright --no-browser --port 0` on fresh data and config folders. Resolves once it
// has printed its page address.
// home: a folder made by programFolders() whose library was filled beforehand (one program at a
// time holds a data folder, so the console fills it before the program starts); configDir: the
// settings folder to use (a restart with the same settings); env: added to the program's environment.
export async function startPulsewright({
  cwd,
  serviceUrl,
  extraArgs = [],
  home = tempDir('pw-run-'),
  configDir: givenConfig,
  env,
} = {}) {
  if (!binary) throw new Error('PULSEWRIGHT_BIN names no program');
  const dataDir = path.join(home, 'data');
  const configDir = givenConfig || path.join(home, 'config');
  const args = [
    '--no-browser',
    '--port',
    '0',
    '--data-dir',
    dataDir,
    '--config-dir',
    configDir,
    '--log-file',
    path.join(home, 'pulsewright.log'),
    ...extraArgs,
  ];
  if (serviceUrl) args.push('--service-url', serviceUrl);
  const program = programCommand(args);
  const child = spawn(program.command, program.args, {
    cwd: cwd || home,
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, ...wineEnvironment, ...(env || {}) },
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const url = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('no page address within 20 s: ' + stderr)), 20000);
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const match = /Pulsewright is serving its page at (\S+)/.exec(out);
      if (match) {
        clearTimeout(timer);
        resolve(match[1]);
      }
    });
    child.on('exit', (code) => reject(new Error(`pulsewright exited with ${code} before serving: ${stderr}`)));
  });
  const parsed = new URL(url);
  return {
    url,
    home,
    dataDir,
    configDir,
    child,
    exited,
    origin: parsed.origin,
    port: Number(parsed.port),
    token: parsed.searchParams.get('token'),
    log: () => {
      try {
        return fs.readFileSync(path.join(home, 'pulsewright.log'), 'utf8');
      } catch {
        return '';
      }
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
      const result = await exited;
      clearTimeout(timer);
      return result;
    },
  };
}

// The local submission service of the submission tests, recording into a folder; it answers
// with the HTTP status given (its own default when none is) and the reply text.
export async function startService(recordDir, { status, reply = '|i42\\r\\n' } = {}) {
  const script = path.join(repoRoot, 'tests', 'submit', 'service', 'submission_service.py');
  const args = [script, '--record', recordDir];
  if (status !== undefined) args.push('--status', String(status));
  const child = spawn('python3', [...args, '--reply', reply], { stdio: ['ignore', 'pipe', 'pipe'] });
  const port = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('the submission service did not start')), 15000);
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const match = /PORT (\d+)/.exec(out);
      if (match) {
        clearTimeout(timer);
        resolve(Number(match[1]));
      }
    });
  });
  return {
    port,
    url: `http://127.0.0.1:${port}/velo-upload.php`,
    stop() {
      child.kill('SIGTERM');
      return new Promise((resolve) => child.on('exit', resolve));
    },
  };
}

// ------------------------------------------------------------------------------------------------
// The browser

export async function launchBrowser() {
  const profile = tempDir('pw-chromium-');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
    viewport: { width: 1440, height: 900 },
    // The page's policy forbids eval; the test driver's own probes need it.
    bypassCSP: true,
  });
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

export async function openPage(context, url) {
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (error) => page.errors.push(error.message));
  page.on('console', (message) => {
    if (message.type() === 'error') page.errors.push(message.text());
  });
  await page.goto(url);
  await waitConnected(page);
  return page;
}

export function waitConnected(page) {
  return page.waitForFunction(() => document.documentElement.dataset.connection === 'open');
}

// The errors the page reported, but for the lost connection of a program that has stopped.
export function pageErrors(page) {
  return page.errors.filter((e) => !/WebSocket|ERR_CONNECTION/.test(e));
}

// Calls a host function the way the page's own code does; its reply.
export function invoke(page, text) {
  return page.evaluate((command) => window.external.InvokeFunc(command), text);
}

// Fills the page's folder chooser: shows folder, clicks the entry named pick (when given), and
// confirms with Select. The field holds the typed path at once, but the list is the earlier
// folder's until the listing arrives (late on a busy machine), and a pick made in it is lost when
// the new list is drawn: wait until the chooser shows folder and reads no more.
export async function choose(page, linuxFolder, pick) {
  const folder = hostPath(linuxFolder);
  const chooser = page.locator('dialog.pw-chooser[open]');
  await chooser.waitFor();
  await chooser.locator('.pw-chooser-path').fill(folder);
  await chooser.locator('.pw-chooser-path').press('Enter');
  await page.waitForFunction((f) => {
    const shown = document.querySelector('dialog.pw-chooser[open] .pw-chooser-choice');
    const status = document.querySelector('dialog.pw-chooser[open] .pw-chooser-status');
    return shown?.textContent.replace(/\u200e/g, '') === f && !status.textContent.startsWith('Reading');
  }, folder);
  if (pick) await chooser.locator('.pw-chooser-item', { hasText: pick }).first().click();
  await chooser.getByRole('button', { name: 'Select' }).click();
  await chooser.waitFor({ state: 'detached' });
}

// The page's save dialog (Export M3U8): opens folder, keeps the file name offered, and saves.
export async function saveIn(page, linuxFolder) {
  const folder = hostPath(linuxFolder);
  const dialog = page.locator('dialog.pw-chooser[open]');
  await dialog.waitFor();
  await dialog.locator('.pw-chooser-path').fill(folder);
  await dialog.locator('.pw-chooser-path').press('Enter');
  await page.waitForFunction((f) => document.querySelector('.pw-chooser-path')?.value === f, folder);
  await dialog.getByRole('button', { name: 'Save' }).click();
  await dialog.waitFor({ state: 'detached' });
}

// The chooser closes before its answer has made the round trip through the host: waits until the
// page shows folder as its music folder.
export function musicFolderShown(page, folder) {
  return page.waitForFunction(
    (f) => document.querySelector('#scan-path').textContent.replace(/\u200e/g, '') === f,
    hostPath(folder),
  );
}

export async function screenshot(page, name) {
  fs.mkdirSync(screenshotDir, { recursive: true });
  await page.screenshot({ path: path.join(screenshotDir, name + '.png') });
}

// A raw HTTP request (no URL clean-up, so "/../" reaches the server as written).
export function rawRequest(port, target, headers = {}) {
  return new Promise((resolve, reject) => {
    const request = http.request(
      { host: '127.0.0.1', port, path: target, method: 'GET', headers: { Host: `127.0.0.1:${port}`, ...headers } },
      (response) => {
        let body = '';
        response.on('data', (chunk) => {
          body += chunk;
        });
        response.on('end', () => resolve({ status: response.statusCode, headers: response.headers, body }));
      },
    );
    request.on('error', reject);
    request.end();
  });
}

// A WebSocket upgrade by hand; resolves with the HTTP status of the answer (101 when accepted).
export function rawUpgrade(port, headers = {}) {
  return new Promise((resolve, reject) => {
    const request = http.request({
      host: '127.0.0.1',
      port,
      path: '/ws',
      method: 'GET',
      headers: {
        Host: `127.0.0.1:${port}`,
        Connection: 'Upgrade',
        Upgrade: 'websocket',
        'Sec-WebSocket-Version': '13',
        'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==',
        ...headers,
      },
    });
    request.on('upgrade', (response, socket) => {
      socket.destroy();
      resolve(response.statusCode);
    });
    request.on('response', (response) => {
      response.resume();
      resolve(response.statusCode);
    });
    request.on('error', reject);
    request.end();
  });
}

// Waits until fn() is true (polling), or fails after timeoutMs.
export async function eventually(fn, timeoutMs = 10000, what = 'a condition') {
  const end = Date.now() + timeoutMs;
  for (;;) {
    if (await fn()) return;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}
