// @ts-check
// How the dev console's journal copes with a long history on disk: the host runs on a state file
// whose journal holds ENTRIES entries of earlier runs (default one million, written by
// `journal_fill` beside the program, not sent through it), and beside it, in the same run, on one
// of BASELINE entries (default 200). For each it measures, in a window of 1280×800:
//
// - newestPageMs: from the page's navigation until the view holds the newest page of the history
//   (200 entries: the few that this run of the program journals as it starts, then the newest of
//   the earlier runs', read as a second page) with the newest entry's row built;
// - searchMs: from typing a search for an early entry to its row (the search box's 200 ms wait for
//   more typing included);
// - scroll: the frame intervals while the journal is scrolled down 120 px a frame for FRAMES
//   frames (default 600) as older pages load: median, p95, max, the share over 50 ms, and the most
//   rows the list held in the DOM at once.
//
//   APP_BIN=../build/release/bin/app npm run bench      (ENTRIES, BASELINE, FRAMES to change)
//
// A measure, not a test: it asserts nothing and prints one JSON object. Frame times in headless
// chromium follow its own compositor, so read them beside the baseline of the same run, not as a
// display's.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { appBinary, openConsole, startApp, startBrowser } from '../harness.js';

const ENTRIES = Number(process.env.ENTRIES ?? 1_000_000);
const BASELINE = Number(process.env.BASELINE ?? 200);
/** Frames scrolled through, 120 px each. */
const FRAMES = Number(process.env.FRAMES ?? 600);
/** The console's page of entries. */
const PAGE = 200;
const fill = process.env.JOURNAL_FILL ?? join(dirname(appBinary), 'journal_fill');

const round = (/** @type {number} */ value) => Math.round(value * 10) / 10;

/**
 * The figures of a console over a journal of `entries` entries on disk.
 * @param {Awaited<ReturnType<typeof startBrowser>>} browser @param {string} folder
 * @param {number} entries
 */
async function measure(browser, folder, entries) {
  const state = join(folder, `journal-${entries}.db`);
  const fillStarted = Date.now();
  execFileSync(fill, [state, String(entries)], { stdio: ['ignore', 'ignore', 'inherit'] });
  const fillSeconds = (Date.now() - fillStarted) / 1000;
  const app = await startApp({ env: { APP_HOST_STATE: state } });
  try {
    // Once before measuring, so that neither journal is measured with the browser's caches cold.
    await (await openConsole(browser.context, app.url)).page.close();
    const { page } = await openConsole(browser.context, app.url, { width: 1280, height: 800 });
    /** Whether the view holds the history's newest page, and the time. */
    const newestPage = () =>
      page
        .waitForFunction(
          (page) => {
            const status = document.querySelector('#journal-status')?.textContent ?? '';
            const first = document.querySelector('#journal > li[aria-posinset="1"]');
            return Number(/^(\d+) entr/.exec(status)?.[1] ?? 0) >= page && first
              ? performance.now()
              : false;
          },
          PAGE,
          { polling: 'raf', timeout: 60000 },
        )
        .then((handle) => handle.jsonValue());
    // From the start of the page's navigation (performance.now()'s origin).
    const newestPageMs = await newestPage();

    // A search for an entry from the start of the history, from the keystroke to its row.
    const oldName = `"bench_${Math.floor(entries / 10)}"`;
    const searchMs = await page.evaluate(
      (name) =>
        new Promise((resolve) => {
          const box = /** @type {HTMLInputElement} */ (document.querySelector('#journal-search'));
          const started = performance.now();
          box.value = name;
          box.dispatchEvent(new Event('input'));
          const look = () => {
            const rows = document.querySelectorAll('#journal > li');
            if (rows.length === 1 && rows[0].textContent?.includes(name))
              resolve(performance.now() - started);
            else requestAnimationFrame(look);
          };
          requestAnimationFrame(look);
        }),
      oldName,
    );

    await page.fill('#journal-search', '');
    // The search showed one entry; the plain view shows a page again.
    await newestPage();
    // Scrolls down a frame at a time while older pages load, and keeps each frame's interval.
    const scroll = /** @type {{intervals: number[], mostRows: number, loaded: string}} */ (
      await page.evaluate(
        (frames) =>
          new Promise((resolve) => {
            const scroller = /** @type {HTMLElement} */ (document.querySelector('#journal-scroll'));
            /** @type {number[]} */
            const intervals = [];
            let mostRows = 0;
            let last = performance.now();
            const step = (/** @type {number} */ now) => {
              intervals.push(now - last);
              last = now;
              mostRows = Math.max(mostRows, document.querySelectorAll('#journal > li').length);
              scroller.scrollTop += 120;
              if (intervals.length < frames) requestAnimationFrame(step);
              else
                resolve({
                  intervals,
                  mostRows,
                  loaded: document.querySelector('#journal-status')?.textContent ?? '',
                });
            };
            requestAnimationFrame(step);
          }),
        FRAMES,
      )
    );
    await page.close();
    const intervals = scroll.intervals.slice(1).sort((a, b) => a - b);
    const at = (/** @type {number} */ share) =>
      intervals[Math.min(intervals.length - 1, Math.floor(share * intervals.length))];
    const over50 = intervals.filter((interval) => interval > 50).length;
    return {
      entries,
      fillSeconds: round(fillSeconds),
      newestPageMs: round(Number(newestPageMs)),
      searchMs: round(/** @type {number} */ (searchMs)),
      scroll: {
        frames: intervals.length,
        frameMsMedian: round(at(0.5)),
        frameMsP95: round(at(0.95)),
        frameMsMax: round(intervals[intervals.length - 1]),
        framesOver50Ms: over50,
        shareOver50Ms: round((100 * over50) / intervals.length) / 100,
        mostRowsInDom: scroll.mostRows,
        status: scroll.loaded,
      },
    };
  } finally {
    await app.stop();
  }
}

const folder = mkdtempSync(join(tmpdir(), 'journal-bench-'));
const browser = await startBrowser();
try {
  const baseline = await measure(browser, folder, BASELINE);
  const long = await measure(browser, folder, ENTRIES);
  console.log(JSON.stringify({ baseline, long }, null, 2));
} finally {
  await browser.close();
  rmSync(folder, { recursive: true, force: true });
}
