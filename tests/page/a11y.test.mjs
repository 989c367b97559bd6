// Accessibility to WCAG 2.1 AA: axe-core finds nothing on any view or dialog, and the page is
// used by keyboard alone: tabs by arrow keys, one tab stop per table row, named controls,
// announced sort order and polite notices.

import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { eventually } from './helpers.mjs';
import { libraryForSuite, findTempo, rowTempo, VIEWPORTS } from './fixtures.mjs';

const axeSource = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const RULES = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice'];

async function violations(page) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(axeSource);
  const result = await page.evaluate(
    (tags) => window.axe.run(document, { runOnly: tags, resultTypes: ['violations'] }),
    RULES,
  );
  return result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
}

async function focused(page) {
  return page.evaluate(() => {
    const e = document.activeElement;
    return { id: e.id, cls: e.className, text: e.textContent.trim().slice(0, 40), index: e.dataset.index ?? null };
  });
}

for (const viewport of VIEWPORTS) {
  describe(`accessibility at ${viewport.width}x${viewport.height}`, () => {
    let page;
    libraryForSuite({ viewport }, (started) => {
      page = started.page;
    });

    test('axe-core finds no violation on any view or dialog', async () => {
      assert.deepEqual(await violations(page), [], 'library');
      await findTempo(page, 170, 12);
      assert.deepEqual(await violations(page), [], 'find by tempo');
      await page.locator('.group.is-same .add-all').click();
      await page.click('.tab[data-view=playlists]');
      await page.fill('#pl-name', 'Axe run');
      await page.click('#pl-save');
      await page.locator('.saved-item').first().waitFor();
      assert.deepEqual(await violations(page), [], 'playlists');
      await page.click('#pl-export');
      await page
        .locator('dialog.pw-chooser[open] .pw-chooser-item, dialog.pw-chooser[open] .pw-chooser-empty')
        .first()
        .waitFor();
      assert.deepEqual(await violations(page), [], 'the save dialog of Export M3U8');
      await page.keyboard.press('Escape');
      await page.locator('dialog.pw-chooser[open]').waitFor({ state: 'detached' });
      await page.click('.tab[data-view=share]');
      assert.deepEqual(await violations(page), [], 'share');
      await page.click('.tab[data-view=workout]');
      assert.deepEqual(await violations(page), [], 'workout');

      await page.click('.tab[data-view=library]');
      await page.locator('#track-body .row', { hasText: 'Easy Miles' }).locator('[data-act=edit]').click();
      await page.locator('#tempo-dialog').waitFor();
      assert.deepEqual(await violations(page), [], 'the tempo dialog');
      await page.keyboard.press('Escape');
      await page.click('#choose-folder');
      await page
        .locator('dialog.pw-chooser[open] .pw-chooser-item, dialog.pw-chooser[open] .pw-chooser-empty')
        .first()
        .waitFor();
      assert.deepEqual(await violations(page), [], 'the folder chooser');
      await page.keyboard.press('Escape');
      await page.click('#about-button');
      await page.locator('dialog.pw-about').waitFor();
      assert.deepEqual(await violations(page), [], 'the About box');
      await page.keyboard.press('Escape');
    });

    test('the tabs are one tab stop and move with the arrow keys', async () => {
      await page.locator('.tab[data-view=library]').focus();
      await page.keyboard.press('ArrowRight');
      assert.equal(await page.getAttribute('.tab[data-view=tempo]', 'aria-selected'), 'true');
      assert.equal((await focused(page)).text, 'Find by tempo');
      assert.ok(await page.locator('#view-tempo').isVisible());
      await page.keyboard.press('End');
      assert.equal((await focused(page)).text, 'Workout');
      await page.keyboard.press('ArrowRight');
      assert.equal((await focused(page)).text, 'Library', 'the arrows wrap around');
      assert.deepEqual(await page.$$eval('.tab', (tabs) => tabs.map((t) => t.tabIndex)), [0, -1, -1, -1, -1]);
      // Tab leaves the tab list at once.
      await page.keyboard.press('Tab');
      assert.notEqual((await focused(page)).cls, 'tab is-active');
      assert.ok(!(await focused(page)).cls.startsWith('tab'));
    });

    test('the table is one tab stop; rows are walked, selected and edited by keyboard', async () => {
      const stops = await page.$$eval(
        '#track-table [tabindex], #track-table button, #track-table input',
        (all) => all.filter((e) => e.tabIndex >= 0 && !e.closest('[hidden]') && e.closest('#track-body')).length,
      );
      assert.equal(stops, 1, 'one row of the body takes the tab stop');
      await page.locator('#select-all').focus();
      await page.keyboard.press('Tab');
      // From the select-all box, Tab passes the sort headers and lands on the rows.
      for (let i = 0; i < 6 && !(await focused(page)).cls.includes('row'); i++) await page.keyboard.press('Tab');
      assert.match((await focused(page)).cls, /\brow\b/);
      await page.keyboard.press('Home');
      assert.equal((await focused(page)).index, '0');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('ArrowDown');
      const at = await focused(page);
      assert.equal(at.index, '2');
      const selectedRows = () => page.locator('#track-body .row[aria-selected=true]').count();
      await eventually(async () => (await selectedRows()) === 1, 5000, 'the row under focus selected');
      await page.keyboard.press('Space');
      await eventually(async () => (await selectedRows()) === 0, 5000, 'Space toggles the selection');
      // Right reaches the row's checkbox and buttons; Enter on a button uses it.
      const title = await page.locator('#track-body .row[data-index="2"] .cell.title').textContent();
      const tempo = Number(await rowTempo(page, title));
      await page.keyboard.press('ArrowRight'); // the checkbox
      await page.keyboard.press('ArrowRight'); // measure
      await page.keyboard.press('ArrowRight'); // halve
      assert.match((await focused(page)).text, /½/);
      await page.keyboard.press('Enter');
      await eventually(
        async () => Number(await rowTempo(page, title)) === Math.round(tempo * 5) / 10,
        5000,
        'halved by keyboard',
      );
      await page.keyboard.press('Escape');
      assert.match((await focused(page)).cls, /\brow\b/);
      await page.keyboard.press('Enter');
      await page.locator('#tempo-dialog').waitFor();
      await page.keyboard.press('Escape');
      // Names: each checkbox after its track, each button after its action and track.
      const names = await page.$$eval('#track-body .row:not([hidden])', (rows) =>
        rows.map((r) => [
          r.querySelector('input').getAttribute('aria-label'),
          r.querySelector('[data-act=edit]').getAttribute('aria-label'),
          r.children[2].firstChild.textContent,
        ]),
      );
      for (const [box, edit, name] of names) {
        assert.equal(box, `Select ${name}`);
        assert.equal(edit, `Correct the tempo: ${name}`);
      }
    });

    test('sort headers announce their order; notices are polite, failures are alerts', async () => {
      await page.click('.sortable[data-sort=title]');
      const sorts = await page.$$eval('.table-head [role=columnheader][aria-sort]', (cells) =>
        cells.map((c) => [c.textContent, c.getAttribute('aria-sort')]),
      );
      assert.deepEqual(
        sorts.filter(([, s]) => s !== 'none'),
        [['Title', 'ascending']],
      );
      await page.click('.sortable[data-sort=title]');
      assert.equal(
        await page.locator('.sortable[data-sort=title]').locator('..').getAttribute('aria-sort'),
        'descending',
      );
      assert.equal(await page.getAttribute('#toasts', 'aria-live'), 'polite');
      assert.equal(await page.getAttribute('#toasts-alert', 'role'), 'alert');
      await page.locator('#track-body .row').first().locator('[data-act=double]').click();
      await page.locator('#toasts .toast').first().waitFor();
    });

    test('text contrast is at least 4.5:1 for paths, hints and muted text', async () => {
      const ratios = await page.evaluate(() => {
        const rgb = (text) =>
          text
            .match(/[\d.]+/g)
            .slice(0, 3)
            .map(Number);
        const lum = ([r, g, b]) => {
          const f = (c) => {
            c /= 255;
            return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
          };
          return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
        };
        const panel = rgb(getComputedStyle(document.querySelector('.card')).backgroundColor);
        const out = {};
        for (const selector of ['.hint', '.status-text', '.row .cell.path', '.row .cell.length', '.group-note']) {
          const e = document.querySelector(selector);
          if (!e) continue;
          const [a, b] = [lum(rgb(getComputedStyle(e).color)), lum(panel)].sort((x, y) => y - x);
          out[selector] = (a + 0.05) / (b + 0.05);
        }
        return out;
      });
      for (const [selector, ratio] of Object.entries(ratios))
        assert.ok(ratio >= 4.5, `${selector}: ${ratio.toFixed(2)}:1`);
    });
  });
}
