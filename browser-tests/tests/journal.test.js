// @ts-check
// The console's journal at length: a host holding more entries than a page, shown through a list
// that builds only the rows near the view, at a desktop size. A failing test leaves a screenshot
// of its page in browser-tests/artifacts/.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { connect } from '../../testing/js/client.js';
import { artifacts, exportJournal, openConsole, startApp, startBrowser } from '../harness.js';

/** @typedef {import('playwright-core').Page} Page */

/**
 * logEvent calls journaled before the console opens: `bulk_0` … `bulk_1499`, each on one of three
 * shelves (`shelf_0` holds every third, from `bulk_0`), so that a search matches across all pages.
 */
const ENTRIES = 1500;
/** Rows the list may hold in the DOM at 1280×800: the view and a margin, far below a page. */
const MOST_ROWS = 120;

/** @type {Awaited<ReturnType<typeof startApp>>} */ let app;
/** @type {Awaited<ReturnType<typeof startBrowser>>} */ let browser;
before(async () => {
  app = await startApp();
  browser = await startBrowser();
  const client = await connect(app);
  for (let from = 0; from < ENTRIES; from += 250) {
    const calls = [];
    for (let index = from; index < Math.min(from + 250, ENTRIES); ++index)
      calls.push(
        client.plugins.FirebaseAnalytics.logEvent({
          name: `bulk_${index}`,
          params: { index, shelf: `shelf_${index % 3}` },
        }),
      );
    await Promise.all(calls);
  }
  client.close();
});
after(async () => {
  await browser?.close();
  if (app) assert.equal(await app.stop(), 0, app.stderr());
});

/**
 * A test on a console page of its own, with a screenshot when it fails.
 * @param {string} name @param {(page: Page) => Promise<void>} body
 */
function journalTest(name, body) {
  test(name, async () => {
    const { page } = await openConsole(browser.context, app.url, { width: 1280, height: 800 });
    try {
      await page.locator('#journal > li', { hasText: `"bulk_${ENTRIES - 1}"` }).waitFor();
      await body(page);
    } catch (error) {
      mkdirSync(artifacts, { recursive: true });
      const slug = name.replace(/[^a-z0-9]+/gi, '-').slice(0, 60);
      await page.screenshot({ path: join(artifacts, `journal-${slug}.png`) }).catch(() => {});
      throw error;
    } finally {
      await page.close();
    }
  });
}

/** @param {Page} page @param {string} action @param {unknown} [args] */
function device(page, action, args) {
  return page.evaluate(
    ([action, args]) => /** @type {any} */ (window).bridge.device(action, args),
    /** @type {const} */ ([action, args]),
  );
}

/** The status line's count of entries in the view. @param {Page} page */
async function shownCount(page) {
  const status = (await page.locator('#journal-status').textContent()) ?? '';
  return Number(/^(\d+) entr/.exec(status)?.[1] ?? 0);
}

/** @param {Page} page */
async function olderRemain(page) {
  return /older entries load/.test((await page.locator('#journal-status').textContent()) ?? '');
}

/** Lets the list lay out what changed (it does so once a frame). @param {Page} page */
function nextFrames(page) {
  return page.evaluate(
    () =>
      new Promise((resolve) => {
        requestAnimationFrame(() => requestAnimationFrame(resolve));
      }),
  );
}

/**
 * The rows in the DOM, in order, with their place on screen.
 * @param {Page} page
 * @returns {Promise<Array<{sequence: number, position: number, top: number, bottom: number,
 *   text: string}>>}
 */
function rowsInDom(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('#journal > li')].map((li) => {
      const box = li.getBoundingClientRect();
      return {
        sequence: Number(/** @type {HTMLElement} */ (li).dataset.sequence),
        position: Number(li.getAttribute('aria-posinset')),
        top: box.top,
        bottom: box.bottom,
        text: li.textContent ?? '',
      };
    }),
  );
}

/**
 * Checks that the list holds a bounded run of rows, newest first, each where the one before it
 * ends, and that they cover the view. @param {Page} page
 */
async function checkRows(page) {
  await nextFrames(page);
  const rows = await rowsInDom(page);
  assert.ok(rows.length > 0 && rows.length <= MOST_ROWS, `${rows.length} rows in the DOM`);
  for (let index = 1; index < rows.length; ++index) {
    const [above, row] = [rows[index - 1], rows[index]];
    assert.ok(row.sequence < above.sequence, `#${row.sequence} below #${above.sequence}`);
    assert.equal(row.position, above.position + 1, `#${row.sequence}'s place in the list`);
    assert.ok(
      Math.abs(row.top - above.bottom) <= 1,
      `#${row.sequence} at ${row.top}, not ${above.bottom}`,
    );
  }
  const view = await page
    .locator('#journal-scroll')
    .evaluate((element) => element.getBoundingClientRect());
  const lastBottom = rows[rows.length - 1].bottom;
  assert.ok(
    rows[0].top <= view.top + 1,
    `the first row starts at ${rows[0].top}, the view at ${view.top}`,
  );
  if ((await shownCount(page)) > rows[rows.length - 1].position)
    assert.ok(lastBottom >= view.bottom - 1, `the rows end at ${lastBottom}, above the view's end`);
  return rows;
}

/**
 * Scrolls the journal to `top`, a number of pixels or its end.
 * @param {Page} page @param {number | 'end'} top
 */
async function scrollTo(page, top) {
  await page.locator('#journal-scroll').evaluate((element, top) => {
    element.scrollTop = top === 'end' ? element.scrollHeight : top;
  }, top);
  await nextFrames(page);
}

/**
 * Scrolls to the end of the list until the host has nothing older, checking the rows at each step.
 * @param {Page} page
 */
async function scrollThrough(page) {
  while (await olderRemain(page)) {
    const count = await shownCount(page);
    await scrollTo(page, 'end');
    await page.waitForFunction((count) => {
      const status = document.querySelector('#journal-status')?.textContent ?? '';
      return Number(/^(\d+) entr/.exec(status)?.[1] ?? 0) > count || !/older entries/.test(status);
    }, count);
    await checkRows(page);
  }
}

/** Every entry the host holds, oldest first. @param {Page} page */
async function hostEntries(page) {
  /** @type {Array<{sequence: number, args: any, op: string}>} */
  const entries = [];
  for (let since = 0; ; ) {
    const { entries: page_, more } = await device(page, 'journal.read', { since, limit: 1000 });
    entries.push(...page_);
    if (!more || page_.length === 0) return entries;
    since = page_[page_.length - 1].sequence;
  }
}

describe('the journal of a long history', () => {
  journalTest(
    'holds only the rows near the view, in order and in place, while scrolling down reads every ' +
      'older page',
    async (page) => {
      const first = await shownCount(page);
      assert.ok(first < ENTRIES, `the first page shows ${first} entries`);
      await checkRows(page);
      await scrollThrough(page);
      const all = await hostEntries(page);
      assert.equal(await shownCount(page), all.length);
      await scrollTo(page, 'end');
      const rows = await checkRows(page);
      assert.equal(rows[rows.length - 1].sequence, all[0].sequence);
      assert.equal(rows[rows.length - 1].position, all.length);
      // Back at the top, the newest entry is the first row again.
      await scrollTo(page, 0);
      const top = await checkRows(page);
      assert.match(top[0].text, new RegExp(`"bulk_${ENTRIES - 1}"`));
      assert.equal(top[0].position, 1);
    },
  );

  journalTest(
    'an expanded row takes the height it needs, pushes the rows below it down and stays ' +
      'expanded when scrolled away and back',
    async (page) => {
      const row = page.locator('#journal > li', { hasText: '"bulk_1495"' });
      const collapsed = (await row.boundingBox())?.height ?? 0;
      await row.locator('summary').click();
      await row.locator('.entry-detail pre').waitFor();
      await nextFrames(page);
      const expanded = (await row.boundingBox())?.height ?? 0;
      assert.ok(expanded > collapsed * 4, `${collapsed} px collapsed, ${expanded} px expanded`);
      await checkRows(page);

      await scrollTo(page, 4000);
      await checkRows(page);
      assert.equal(await row.count(), 0, 'the row left the DOM');
      await scrollTo(page, 0);
      await checkRows(page);
      assert.ok(await row.locator('details').evaluate((details) => details.hasAttribute('open')));
      assert.match((await row.locator('.entry-detail pre').textContent()) ?? '', /"bulk_1495"/);
    },
  );

  journalTest(
    'a search reaches entries never read into the view and pages through every match',
    async (page) => {
      await page.fill('#journal-search', 'SHELF_0');
      await page.waitForFunction(() => {
        const rows = [...document.querySelectorAll('#journal > li')];
        return rows.length > 0 && rows.every((li) => li.textContent?.includes('shelf_0'));
      });
      await scrollThrough(page);
      assert.equal(await shownCount(page), ENTRIES / 3);
      await scrollTo(page, 'end');
      const rows = await checkRows(page);
      assert.match(rows[rows.length - 1].text, /"bulk_0"/);
      assert.ok(rows.every((row) => row.text.includes('shelf_0')));
    },
  );

  journalTest(
    'Export writes every entry that matches, read from the host, oldest first, though the view ' +
      'has read one page',
    async (page) => {
      const all = await hostEntries(page);
      const cases = [
        { search: '', kind: '', expected: all },
        {
          search: 'SHELF_0',
          kind: '',
          expected: all.filter((entry) => entry.args?.parameters?.shelf === 'shelf_0'),
        },
        { search: '', kind: 'logEvent', expected: all.filter((entry) => entry.op === 'logEvent') },
      ];
      for (const { search, kind, expected } of cases) {
        await page.fill('#journal-search', search);
        await page.selectOption('#journal-kind', kind);
        // The view shows the query's first page, and no more.
        await page.waitForFunction(
          ({ search, kind }) => {
            const rows = [...document.querySelectorAll('#journal > li')];
            return (
              rows.length > 0 &&
              rows.every(
                (li) =>
                  li.textContent?.toLowerCase().includes(search.toLowerCase()) &&
                  (kind === '' || /** @type {HTMLElement} */ (li).dataset.op === kind),
              ) &&
              /older entries load/.test(
                document.querySelector('#journal-status')?.textContent ?? '',
              )
            );
          },
          { search, kind },
        );
        assert.ok((await shownCount(page)) < expected.length, `${search} ${kind}`);
        const lines = await exportJournal(page);
        assert.deepEqual(
          lines.map((entry) => entry.sequence),
          expected.map((entry) => entry.sequence),
          `search "${search}", kind "${kind}"`,
        );
      }
    },
  );

  journalTest(
    'a live entry comes in on top; scrolled down, the rows in view stay where they are as ' +
      'entries come in above them',
    async (page) => {
      /** @param {string[]} names */
      const log = (names) =>
        page.evaluate(async (names) => {
          const w = /** @type {any} */ (window);
          await Promise.all(names.map((name) => w.plugins.FirebaseAnalytics.logEvent({ name })));
        }, names);
      await log(['live_top']);
      await page.waitForFunction(() =>
        document.querySelector('#journal > li')?.textContent?.includes('live_top'),
      );
      await checkRows(page);

      await scrollTo(page, 3000);
      const [, anchor] = await checkRows(page);
      const count = await shownCount(page);
      await log(Array.from({ length: 40 }, (_, index) => `live_${index}`));
      await page.waitForFunction(
        (count) =>
          Number(
            /^(\d+) entr/.exec(document.querySelector('#journal-status')?.textContent ?? '')?.[1],
          ) >=
          count + 40,
        count,
      );
      const after = await checkRows(page);
      const same = after.find((row) => row.sequence === anchor.sequence);
      assert.ok(same, `#${anchor.sequence} left the view`);
      assert.ok(
        Math.abs(same.top - anchor.top) <= 1,
        `#${anchor.sequence} moved from ${anchor.top} to ${same.top}`,
      );
    },
  );
});
