// @ts-check
// How the dev console's journal copes with a long history: with ENTRIES journal entries in the
// host (default one million), how long the console takes to show the newest page after it is
// opened, how long a search over the whole history takes to show its result, and how evenly
// frames come while the journal is scrolled down through older pages. Prints one JSON object.
//
//   APP_BIN=../build/release/bin/app node bench/journal.bench.js
//
// A measure, not a test: it asserts nothing. Frame times in headless chromium follow its own
// compositor, so read them as a comparison between builds of the console, not as a display's.
import { openConsole, startApp, startBrowser } from '../harness.js';

const ENTRIES = Number(process.env.ENTRIES ?? 1_000_000);
/** Calls sent before their answers are waited for. */
const IN_FLIGHT = 2000;
/** Frames scrolled through, 120 px each. */
const FRAMES = Number(process.env.FRAMES ?? 600);

const app = await startApp({
  env: {
    APP_HOST_JOURNAL_ENTRIES: String(ENTRIES + 10_000),
    APP_HOST_JOURNAL_MIB: String(Math.ceil(ENTRIES / 1000) + 64),
  },
});
const browser = await startBrowser();
try {
  // Fills the journal from a page of the host's origin over a socket of its own, pipelined.
  const filler = await browser.context.newPage();
  await filler.goto(`${app.origin}/bridge.js`);
  const fillStarted = Date.now();
  await filler.evaluate(
    async ({ url, token, total, inFlight }) => {
      const socket = new WebSocket(url, ['app-bridge', `token.${token}`]);
      await new Promise((resolve, reject) => {
        socket.onopen = resolve;
        socket.onerror = reject;
      });
      let sent = 0;
      let answered = 0;
      await new Promise((resolve) => {
        const send = () => {
          while (sent < total && sent - answered < inFlight) {
            socket.send(
              JSON.stringify({
                type: 'call',
                id: `b${sent}`,
                plugin: 'FirebaseAnalytics',
                method: 'logEvent',
                options: { name: `bench_${sent}`, params: { index: sent } },
              }),
            );
            ++sent;
          }
        };
        socket.onmessage = (event) => {
          if (JSON.parse(event.data).type === 'resolve' && ++answered === total) resolve(undefined);
          else send();
        };
        send();
      });
      socket.close();
    },
    {
      url: `ws://127.0.0.1:${app.port}/bridge`,
      token: app.token,
      total: ENTRIES,
      inFlight: IN_FLIGHT,
    },
  );
  const fillSeconds = (Date.now() - fillStarted) / 1000;
  await filler.close();

  const newestName = `"bench_${ENTRIES - 1}"`;
  const { page } = await openConsole(browser.context, app.url, { width: 1280, height: 800 });
  // From the start of the page's navigation to the newest entry on screen.
  const newestPageMs = await page
    .waitForFunction(
      (name) => {
        const row = [...document.querySelectorAll('#journal > li')].find((li) =>
          li.textContent?.includes(name),
        );
        return row ? performance.now() : false;
      },
      newestName,
      { polling: 'raf', timeout: 60000 },
    )
    .then((handle) => handle.jsonValue());

  // A search for an entry from the start of the history, from the keystroke to its row (the
  // search box waits 200 ms for more typing before it asks the host; that is included).
  const oldName = `"bench_${Math.floor(ENTRIES / 10)}"`;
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
  await page.waitForFunction(
    (name) => document.querySelector('#journal > li')?.textContent?.includes(name),
    newestName,
  );
  // Scrolls down a frame at a time while older pages load, and keeps each frame's interval.
  const scroll = await page.evaluate(
    (frames) =>
      new Promise((resolve) => {
        const scroller = /** @type {HTMLElement} */ (document.querySelector('#journal-scroll'));
        /** @type {number[]} */
        const intervals = [];
        let last = performance.now();
        const step = (/** @type {number} */ now) => {
          intervals.push(now - last);
          last = now;
          scroller.scrollTop += 120;
          if (intervals.length < frames) requestAnimationFrame(step);
          else resolve({ intervals, rows: document.querySelectorAll('#journal > li').length });
        };
        requestAnimationFrame(step);
      }),
    FRAMES,
  );
  const intervals = /** @type {{intervals: number[], rows: number}} */ (scroll).intervals
    .slice(1)
    .sort((a, b) => a - b);
  const at = (/** @type {number} */ share) =>
    intervals[Math.min(intervals.length - 1, Math.floor(share * intervals.length))];
  const round = (/** @type {number} */ value) => Math.round(value * 10) / 10;
  console.log(
    JSON.stringify(
      {
        entries: ENTRIES,
        fillSeconds: round(fillSeconds),
        newestPageMs: round(Number(newestPageMs)),
        searchMs: round(/** @type {number} */ (searchMs)),
        scroll: {
          frames: intervals.length,
          rowsLoaded: /** @type {{rows: number}} */ (scroll).rows,
          frameMsMedian: round(at(0.5)),
          frameMsP95: round(at(0.95)),
          frameMsMax: round(intervals[intervals.length - 1]),
          framesOver50Ms: intervals.filter((interval) => interval > 50).length,
        },
      },
      null,
      2,
    ),
  );
} finally {
  await browser.close();
  await app.stop();
}
