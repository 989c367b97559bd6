// The page's layout from 800x600 up, and at 200 % zoom: nothing wider than the window, the top
// bar on one line with Quit in view, and every control of each view clickable where it is shown.

import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { screenshot } from './helpers.mjs';
import { libraryForSuite, findTempo, VIEWPORTS } from './fixtures.mjs';

// True when a click at the element's centre reaches the element itself (nothing lies over it).
async function clickable(page, selector) {
  const locator = page.locator(selector).first();
  await locator.scrollIntoViewIfNeeded();
  return locator.evaluate((element) => {
    const box = element.getBoundingClientRect();
    if (box.width < 1 || box.height < 1) return false;
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return hit === element || element.contains(hit);
  });
}

async function overflow(page) {
  return page.evaluate(() => ({
    page: document.documentElement.scrollWidth - window.innerWidth,
    views: [...document.querySelectorAll('.view.is-active, .view.is-active .card')]
      .map((e) => e.scrollWidth - e.clientWidth)
      .reduce((a, b) => Math.max(a, b), 0),
  }));
}

async function checkTopBar(page, viewport) {
  const bar = await page.locator('.topbar').boundingBox();
  const quit = await page.locator('#quit-button').boundingBox();
  const tabs = await page.locator('.tabs').boundingBox();
  // One line: Quit sits level with the tabs, and the bar is no taller than its tallest item.
  assert.ok(
    quit.y < tabs.y + tabs.height && tabs.y < quit.y + quit.height,
    `Quit at ${quit.y}, tabs at ${tabs.y}: the bar wrapped`,
  );
  assert.ok(bar.height <= tabs.height + 30, `the top bar is ${bar.height}px tall`);
  assert.ok(quit.x >= 0 && quit.x + quit.width <= viewport.width, `Quit is at ${quit.x}..${quit.x + quit.width}`);
  assert.ok(await clickable(page, '#quit-button'), 'Quit can be clicked');
}

for (const viewport of [...VIEWPORTS, { width: 683, height: 384, zoom: true }]) {
  const name = viewport.zoom ? '200 % zoom of 1366x768' : `${viewport.width}x${viewport.height}`;
  describe(`the layout at ${name}`, () => {
    let page;
    libraryForSuite({ viewport: { width: viewport.width, height: viewport.height } }, (started) => {
      page = started.page;
    });

    test('the library: no sideways scrolling, the row buttons can be used', async () => {
      await checkTopBar(page, viewport);
      assert.deepEqual(await overflow(page), { page: 0, views: 0 });
      // Every tab on one line ("Find by tempo" does not wrap).
      const tabHeights = await page.$$eval('.tab', (tabs) => tabs.map((t) => t.getBoundingClientRect().height));
      assert.equal(new Set(tabHeights).size, 1, `tab heights ${tabHeights}`);
      for (const act of ['measure', 'half', 'double', 'edit', 'add']) {
        const button = page.locator(`#track-body .row:not([hidden]) [data-act=${act}]`).first();
        const box = await button.boundingBox();
        assert.ok(box && box.width >= 24 && box.height >= 24, `${act} is ${box && box.width}x${box && box.height}`);
        assert.ok(await clickable(page, `#track-body .row:not([hidden]) [data-act=${act}]`), `${act} can be clicked`);
      }
      await screenshot(page, `layout-${viewport.width}-library`);
    });

    test('find by tempo: the results show several rows', async () => {
      await findTempo(page, 170, 12);
      await checkTopBar(page, viewport);
      assert.deepEqual(await overflow(page), { page: 0, views: 0 });
      const results = await page.locator('#tempo-results').boundingBox();
      const row = await page.locator('.result-row').first().boundingBox();
      assert.ok(
        results.height >= row.height * 4,
        `the results list is ${results.height}px for rows of ${row.height}px`,
      );
      assert.ok(await clickable(page, '.group.is-same .add-all'), 'Add all can be clicked');
      await page.click('.group.is-same .add-all');
      await screenshot(page, `layout-${viewport.width}-tempo`);
    });

    test('playlists: Save, Copy and Clear can be clicked and the builder shows several tracks', async () => {
      await page.click('.tab[data-view=playlists]');
      await checkTopBar(page, viewport);
      assert.deepEqual(await overflow(page), { page: 0, views: 0 });
      for (const id of ['#pl-save', '#pl-copy', '#pl-clear', '#pl-name']) {
        assert.ok(await clickable(page, id), `${id} can be clicked`);
      }
      const list = await page.locator('#builder-list').boundingBox();
      const item = await page.locator('.builder-item').first().boundingBox();
      assert.ok(list.height >= item.height * 3, `the builder list is ${list.height}px for items of ${item.height}px`);
      if (!viewport.zoom) {
        // At the window sizes themselves, Save is in view without scrolling.
        await page.locator('.view.is-active').evaluate((view) => {
          view.scrollTop = 0;
        });
        const save = await page.locator('#pl-save').boundingBox();
        assert.ok(save.y + save.height <= viewport.height, `Save is at ${save.y}, below the window`);
      }
      await page.fill('#pl-name', 'Layout check');
      await page.click('#pl-save');
      await page.locator('.saved-item', { hasText: 'Layout check' }).waitFor();
      // Notices come and go over the corner; the layout itself must leave the buttons free.
      await page.evaluate(() => document.querySelectorAll('.toast').forEach((t) => t.remove()));
      assert.ok(await clickable(page, '.saved-item button'), "a saved playlist's Load can be clicked");
      await screenshot(page, `layout-${viewport.width}-playlists`);
    });

    test('share: no sideways scrolling', async () => {
      await page.click('.tab[data-view=share]');
      await checkTopBar(page, viewport);
      assert.deepEqual(await overflow(page), { page: 0, views: 0 });
      assert.ok(await clickable(page, '#submit-start'));
    });
  });
}

// Whether each shown field's placeholder fits inside it, measured in the field's own font.
async function cutPlaceholders(page) {
  return page.$$eval('.view.is-active input[placeholder], .view.is-active textarea[placeholder]', (fields) => {
    const context = document.createElement('canvas').getContext('2d');
    return fields
      .filter((field) => field.offsetParent && field.tagName === 'INPUT')
      .filter((field) => {
        const style = getComputedStyle(field);
        context.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
        const room = field.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
        return context.measureText(field.placeholder).width > room + 1;
      })
      .map((field) => `#${field.id}: "${field.placeholder}"`);
  });
}

for (const viewport of [
  { width: 1280, height: 720 },
  { width: 1366, height: 768 },
]) {
  describe(`notices and placeholders at ${viewport.width}x${viewport.height}`, () => {
    let page;
    libraryForSuite({ viewport }, (started) => {
      page = started.page;
    });

    test('notices leave every row button free; no placeholder is cut', async () => {
      await page.evaluate(async () => {
        const { toast } = await import('/js/notices.js');
        toast('Wrote /home/runner/Music/Playlists/Sunday long run.m3u8 with 12 entries.', 'success');
        toast('Tempo of “Cadence One” set to 85.0 BPM.', 'success', { label: 'Undo', run: () => {} });
        toast('Measured 4 tracks.', 'info');
      });
      await page.locator('.toast').nth(2).waitFor();
      for (const act of ['measure', 'half', 'double', 'edit', 'add']) {
        const buttons = page.locator(`#track-body .row:not([hidden]) [data-act=${act}]`);
        for (let i = 0; i < (await buttons.count()); i++) {
          const seen = await buttons.nth(i).evaluate((element) => {
            const box = element.getBoundingClientRect();
            const scroller = element.closest('.table-body, #track-body') || document.body;
            const room = scroller.getBoundingClientRect();
            if (box.bottom > room.bottom || box.top < room.top) return true; // scrolled out of view
            const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
            return hit === element || element.contains(hit);
          });
          assert.ok(seen, `row ${i}'s ${act} button lies under a notice`);
        }
      }
      for (const view of ['library', 'tempo', 'playlists', 'workout']) {
        await page.click(`.tab[data-view=${view}]`);
        assert.deepEqual(await cutPlaceholders(page), [], view);
      }
      await page.click('.tab[data-view=library]');
    });
  });
}
