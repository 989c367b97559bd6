// The page's pure modules, run in node: filter parsing and matching, incremental ordering, the
// reading of the host's track batches, and the track store the views share.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { repoRoot } from './helpers.mjs';

// host.js defines the page functions on window when imported.
globalThis.window = globalThis;
const page = (name) => import(`${repoRoot}/page/js/${name}`);

test('fold drops accents and case', async () => {
  const { fold } = await page('text_match.js');
  for (const [text, folded] of [
    ['Café', 'cafe'],
    ['ÁNIMA', 'anima'],
    ['Straße', 'straße'],
    ['plain', 'plain'],
    ['', ''],
    [null, ''],
  ]) {
    assert.equal(fold(text), folded, String(text));
  }
  // Only the text from its first character beyond ASCII on is decomposed: the same as decomposing
  // it all, with marks after an ASCII letter, marks to reorder, and a final sigma after ASCII.
  for (const text of ['AΣ', 'ABΣ c', 'ΟΔΟΣ', 'Cafe\u0301', 'x\u0301\u0323y', 'İstanbul', 'Ⅻ ﬁx Å', 'a\u{1d400}b']) {
    assert.equal(
      fold(text),
      text
        .normalize('NFD')
        .replace(/[\u0300-\u036f]/g, '')
        .toLowerCase(),
      text,
    );
  }
});

test('the filter reads words, tempos and tempo ranges', async () => {
  const { parseFilter, matchesFilter, rowsHoldingWords, fold } = await page('text_match.js');
  // The key joined, and as the track store keeps it: its three parts.
  const track = (artist, title, bpm) => ({
    key: fold(`${artist}\n${title}\n/m/${title}.mp3`),
    parts: [fold(artist), fold(title), fold(`/m/${title}.mp3`)],
    bpm,
  });
  const tracks = {
    cadence: track('Stride Club', 'Cadence One', 170.4),
    cafe: track('Stride Club', 'Café Run', 168),
    half: track('Slow Burn', 'Half Step', 85),
    year: track('Prince', '1999', 120),
    none: track('Nobody', 'Unmeasured', null),
  };
  const cases = [
    // A number is a tempo give or take 2 BPM: 170 finds 168 and 170.4, 172.4 finds 170.4 only.
    ['170', false, ['cadence', 'cafe']],
    ['172.4', false, ['cadence']],
    ['166', false, ['cafe']],
    ['165', false, []],
    ['160-180', false, ['cadence', 'cafe']],
    ['180-160', false, ['cadence', 'cafe']],
    ['160 - 180', false, ['cadence', 'cafe']],
    ['160..180', false, ['cadence', 'cafe']],
    ['160-180', true, ['cadence', 'cafe', 'half']],
    ['170', true, ['cadence', 'cafe', 'half']],
    ['172', true, ['cadence', 'half']],
    ['CAFE', false, ['cafe']],
    ['stride 168', false, ['cafe']],
    ['1999', false, ['year']],
    ['run 160-170', false, ['cafe']],
    ['', false, ['cadence', 'cafe', 'half', 'year', 'none']],
    ['stride run', false, ['cafe']],
    ['S', false, ['cadence', 'cafe', 'half', 'none']],
  ];
  // The table's columns: the same texts, one column each.
  const names = Object.keys(tracks);
  const [artists, titles, paths] = [0, 1, 2].map((part) => names.map((name) => tracks[name].parts[part]));
  for (const [text, halfTime, expected] of cases) {
    const filter = parseFilter(text);
    for (const form of ['key', 'parts']) {
      const found = Object.entries(tracks)
        .filter(([, t]) => filter.empty || matchesFilter(filter, t[form], t.bpm, halfTime))
        .map(([name]) => name);
      assert.deepEqual(found, expected, `"${text}"${halfTime ? ' with half time' : ''} (${form})`);
    }
    if (filter.ranges.length || filter.numbers.length || filter.empty) continue;
    // Words alone are looked for in the columns, of every row or of the rows found before.
    const rows = rowsHoldingWords(filter.words, artists, titles, paths);
    assert.deepEqual(
      [...rows].map((row) => names[row]),
      expected,
      `"${text}" (columns)`,
    );
    const after = rowsHoldingWords(filter.words, artists, titles, paths, Int32Array.of(1, 2, 4));
    assert.deepEqual(
      [...after].map((row) => names[row]),
      expected.filter((name) => ['cafe', 'half', 'none'].includes(name)),
      `"${text}" (columns, of some rows)`,
    );
  }
});

test('a filter narrows the one before only when it can keep no track that one left out', async () => {
  const { parseFilter, matchesFilter, narrows, fold } = await page('text_match.js');
  const cases = [
    ['', 'stride', true],
    ['strid', 'stride', true],
    ['stride', 'stride ', true],
    ['stride ', 'stride 1', true],
    ['stride 1', 'stride 17', false],
    ['1', '17', false],
    ['160-18', '160-180', false],
    ['160-', '160-180', false],
    ['run stride', 'run strides', true],
    ['run stride', 'runs stride', false],
    ['CAF', 'café', true],
    ['stride', 'strid', false],
    ['stride 17', 'stride', false],
    ['170', '170 run', true],
  ];
  // Each claim of narrowing is checked against tracks: none found by the new filter may be one the
  // old filter left out.
  const tracks = ['Stride Club|Run 1|170.4', 'Striders|Runs 17|85', 'Café Strides|Run|160', 'Nobody|Quiet|']
    .map((line) => line.split('|'))
    .map(([artist, title, bpm]) => ({ key: [fold(artist), fold(title)], bpm: bpm ? Number(bpm) : null }));
  for (const [before, after, expected] of cases) {
    const previous = parseFilter(before);
    const next = parseFilter(after);
    assert.equal(narrows(previous, next), expected, `"${before}" then "${after}"`);
    if (!expected) continue;
    const keeps = (filter, t) => filter.empty || matchesFilter(filter, t.key, t.bpm);
    for (const t of tracks)
      if (keeps(next, t)) assert.ok(keeps(previous, t), `"${after}" finds ${t.key} that "${before}" did not`);
  }
});

test("paths are taken apart and joined in the host system's own form", async () => {
  const { dirname, basename, joinPath, folderWithSeparator } = await page('fields.js');
  // [path, its folder, its name]
  for (const [path, folder, name] of [
    ['/music/run/a.mp3', '/music/run', 'a.mp3'],
    ['/a.mp3', '/', 'a.mp3'],
    ['/music/odd\\name.mp3', '/music', 'odd\\name.mp3'],
    ['C:\\Music\\Run\\a.mp3', 'C:\\Music\\Run', 'a.mp3'],
    ['C:\\a.mp3', 'C:\\', 'a.mp3'],
    ['C:\\Music/Run\\a.mp3', 'C:\\Music/Run', 'a.mp3'],
    ['\\\\server\\share\\a.mp3', '\\\\server\\share', 'a.mp3'],
  ]) {
    assert.equal(dirname(path), folder, path);
    assert.equal(basename(path), name, path);
  }
  for (const [folder, name, joined] of [
    ['/music', 'a.mp3', '/music/a.mp3'],
    ['/music/', 'a.mp3', '/music/a.mp3'],
    ['/', 'a.mp3', '/a.mp3'],
    ['Z:\\tmp\\music', 'albums', 'Z:\\tmp\\music\\albums'],
    ['C:\\', 'a.mp3', 'C:\\a.mp3'],
    ['C:\\Music/', 'a.mp3', 'C:\\Music/a.mp3'],
  ]) {
    assert.equal(joinPath(folder, name), joined, folder);
  }
  assert.equal(folderWithSeparator('/music'), '/music/');
  assert.equal(folderWithSeparator('D:\\Music'), 'D:\\Music\\');
});

test('mergeSorted places new items as a full sort would', async () => {
  const { mergeSorted } = await page('sorted.js');
  const compare = (a, b) => a - b;
  let seed = 7;
  const random = () => (seed = (seed * 48271) % 2147483647) / 2147483647;
  let sorted = [];
  const all = [];
  for (let batch = 0; batch < 20; batch++) {
    const extra = Array.from({ length: 1 + Math.floor(random() * 50) }, () => Math.floor(random() * 100));
    all.push(...extra);
    sorted = mergeSorted(sorted, extra, compare);
    assert.deepEqual(sorted, [...all].sort(compare));
  }
  assert.equal(mergeSorted(sorted, [], compare), sorted, 'nothing new keeps the same list');
});

test('a track batch is read into its head and rows', async () => {
  const { parseTrackBatch } = await page('track_list.js');
  assert.deepEqual(parseTrackBatch('|rT1|n2|x1|i5|aA:B|tT|b85.5|p/x/y.mp3|l200|d2|i6|a|t|b|p/z|l|d'), {
    head: { r: 'T1', n: '2', x: '1' },
    rows: [
      { id: '5', artist: 'A:B', title: 'T', bpm: 85.5, path: '/x/y.mp3', length: 200, detection: 2 },
      { id: '6', artist: '', title: '', bpm: NaN, path: '/z', length: null, detection: 0 },
    ],
  });
  assert.deepEqual(parseTrackBatch('|rT2|n0|x1|eno such table'), {
    head: { r: 'T2', n: '0', x: '1', e: 'no such table' },
    rows: [],
  });
  assert.deepEqual(parseTrackBatch(''), { head: {}, rows: [] });
});

test('the track store merges library rows into known tracks and keeps the table order', async () => {
  const store = await page('track_store.js');
  const titles = (list) => list.map((t) => t.title);
  const byArtist = 'artist';
  Object.assign(store.trackFor('/m/b.mp3'), { artist: 'Beta', title: 'Scanned' });
  store.mergeLibraryRow({ id: '7', path: '/m/b.mp3', artist: '', title: '', bpm: 170, length: 200, detection: 2 });
  store.mergeLibraryRow({
    id: '8',
    path: '/m/c.mp3',
    artist: 'Gamma',
    title: 'Listed',
    bpm: NaN,
    length: null,
    detection: 0,
  });
  const b = store.byId.get('7');
  assert.deepEqual(
    [b.artist, b.title, b.bpm, b.length, b.detection, b.pathInLibrary],
    ['Beta', 'Scanned', 170, 200, 2, true],
    'an empty library field keeps what the scan found',
  );
  assert.equal(store.byPath.get('/m/c.mp3').bpm, null, 'no tempo in the row: none on the track');
  assert.deepEqual(titles(store.tableOrder(byArtist)), ['Scanned', 'Listed']);

  // An arrival takes its place; an edited track keeps its place until the user sorts again.
  Object.assign(store.trackFor('/m/a.mp3'), { artist: 'Alpha', title: 'Arrived' });
  b.artist = 'Zeta';
  const merged = store.tableOrder(byArtist);
  assert.deepEqual(titles(merged), ['Arrived', 'Scanned', 'Listed']);
  assert.equal(store.tableOrder(byArtist), merged, 'nothing new: the same order');
  store.resort();
  assert.deepEqual(titles(store.tableOrder(byArtist)), ['Arrived', 'Listed', 'Scanned']);

  store.selected.add('/m/b.mp3');
  store.forget([b]);
  assert.deepEqual(
    [store.byPath.has('/m/b.mp3'), store.byId.has('7'), store.selected.has('/m/b.mp3')],
    [false, false, false],
  );
  assert.deepEqual(titles(store.tracks), ['Listed', 'Arrived']);
  assert.deepEqual(titles(store.tableOrder(byArtist)), ['Arrived', 'Listed']);
});

test('a failed measurement is told in words, a protected file as such', async () => {
  const { reasonText } = await page('measure.js');
  assert.equal(reasonText('DecodeMP3'), 'the MP3 file could not be decoded');
  assert.match(reasonText('DecodeAudio'), /^the audio file could not be decoded/);
  assert.equal(reasonText('DecodeAudio', 'drm'), 'the file is protected (DRM) and cannot be decoded');
  assert.equal(reasonText('Decode', 'drm'), 'the file is protected (DRM) and cannot be decoded');
  assert.equal(reasonText('Odd'), 'it failed (Odd)');
});

// The table's full sort against the plain definition of each order (compareFor over the tracks,
// ties in arrival order) on a library with many equal keys, accents and tracks without a tempo.
async function assertTableOrders(store, label) {
  const columns = ['artist', 'title', 'bpm', 'length', 'path'];
  for (const column of columns) {
    for (const up of [true, false]) {
      store.resort();
      const shown = store.tableOrder(column, up);
      const expected = store.tracks.map(store.keysOf).sort(store.compareFor(column, up));
      const at = shown.findIndex((track, i) => track !== expected[i]);
      assert.ok(
        at < 0 && shown.length === expected.length,
        `${label}: by ${column} ${up ? 'up' : 'down'}, first wrong row ${at}: ${shown[at]?.path} for ${expected[at]?.path}`,
      );
    }
  }
}

function addLibraryRows(store, count, first = 0) {
  let seed = 11;
  const random = (n) => (seed = (seed * 48271) % 2147483647) % n;
  const names = ['Run', 'Café', 'run', 'Straße', 'ÁNIMA', 'anima', '', 'Night'];
  for (let i = first; i < first + count; i++) {
    store.mergeLibraryRow({
      id: `s${i}`,
      path: `/lib/${names[random(8)]} ${random(40)}/${String(random(500)).padStart(4, '0')} ${i}.mp3`,
      artist: random(5) ? `Artist ${names[random(8)]} ${random(30)}` : '',
      title: random(9) ? `${names[random(8)]} ${random(60)}` : '',
      // Tempos from few values (many ties) and from many, 0 ("no beat") and none among them;
      // lengths from few values.
      bpm: random(6) ? (random(2) ? 60 + random(50) * 2.5 : 60 + random(100000) / 997) : random(2) ? 0 : NaN,
      length: random(4) ? 120 + random(30) : null,
      detection: 1,
    });
  }
}

test('the table sorts a large library as the plain comparison would, after edits and removals too', async () => {
  const store = await page('track_store.js');
  const before = store.tracks.slice();
  addLibraryRows(store, 20000);
  await assertTableOrders(store, 'listed');
  // Sorting again by a column whose ranks are kept, after names and tempos changed, and after
  // tracks arrived and left.
  for (let i = 0; i < store.tracks.length; i += 97) {
    store.tracks[i].title = i % 2 ? 'Edited' : store.tracks[i].title + ' again';
    store.tracks[i].bpm = i % 3 ? 171 : null;
  }
  await assertTableOrders(store, 'edited');
  addLibraryRows(store, 500, 20000);
  store.forget(store.tracks.filter((track, i) => i % 13 === 0 && !before.includes(track)));
  await assertTableOrders(store, 'after arrivals and removals');
  store.forget(store.tracks.filter((track) => !before.includes(track)));
});

test('the table sorts a library of more than 200,000 tracks as the plain comparison would', async () => {
  const store = await page('track_store.js');
  const before = store.tracks.slice();
  addLibraryRows(store, 210000);
  for (const [column, up] of [
    ['title', true],
    ['artist', false],
    ['bpm', false],
    ['artist', true],
    ['title', false],
  ]) {
    store.resort();
    const shown = store.tableOrder(column, up);
    const expected = store.tracks.map(store.keysOf).sort(store.compareFor(column, up));
    assert.ok(
      shown.every((track, i) => track === expected[i]),
      `by ${column}`,
    );
  }
  store.forget(store.tracks.filter((track) => !before.includes(track)));
});
