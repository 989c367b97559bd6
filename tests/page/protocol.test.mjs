// The page against docs/protocol.md: the page functions the page defines are the ones the
// document lists, both ways. Runs in node without the browser (and as the ctest PageProtocol).

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

// host.js defines the page functions on window when imported.
globalThis.window = globalThis;

// The names in backquotes that begin the rows of the document's table under `## <section>`.
function documented(section) {
  const names = [];
  let current = '';
  for (const line of fs.readFileSync(path.join(repoRoot, 'docs', 'protocol.md'), 'utf8').split('\n')) {
    const heading = /^## (.+)$/.exec(line);
    if (heading) current = heading[1];
    const row = /^\| `([A-Za-z0-9]+)` \|/.exec(line);
    if (row && current === section) names.push(row[1]);
  }
  return names;
}

test('PAGE_FUNCTIONS are the page functions docs/protocol.md lists', async () => {
  const { PAGE_FUNCTIONS } = await import(path.join(repoRoot, 'page', 'js', 'host.js'));
  const listed = documented('Page functions');
  assert.equal(new Set(listed).size, listed.length, 'a page function is listed twice');
  assert.deepEqual([...PAGE_FUNCTIONS].sort(), [...listed].sort());
  for (const name of listed) assert.equal(typeof window[name], 'function', name);
});

test('listening to a page function the host never calls is an error', async () => {
  const { on } = await import(path.join(repoRoot, 'page', 'js', 'host.js'));
  assert.throws(() => on('onDetectTempo', () => {}), /onDetectTempo/);
});
