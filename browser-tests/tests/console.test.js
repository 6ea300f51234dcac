// @ts-check
// The dev console in a real browser against the built application, at a desktop size and at a
// phone size. A failing test leaves screenshots of its pages in browser-tests/artifacts/.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { connect } from '../../testing/js/client.js';
import { sendMessage } from '../../testing/js/rest.js';
import {
  artifacts,
  exportJournal,
  freePort,
  bridgePage,
  openConsole,
  startApp,
  startBrowser,
  waitUntilReady,
} from '../harness.js';

/** @typedef {import('playwright-core').Page} Page */
/** @typedef {{width: number, height: number}} Viewport */

const VIEWPORTS = [
  { width: 1280, height: 800 },
  { width: 390, height: 844 },
];
const TAB_OF = /** @type {Record<string, string>} */ ({
  FirebaseAnalytics: 'analytics',
  FirebaseMessaging: 'messaging',
  FirebaseRemoteConfig: 'remote-config',
});

/**
 * Shows a tab; the events and the journal have one only on a narrow screen.
 * @param {Page} page @param {string} id
 */
async function showTab(page, id) {
  const tab = page.locator(`#tabs button[data-tab="${id}"]`);
  if (await tab.isVisible()) await tab.click();
}

/** @param {Page} page @param {string} plugin @param {string} method */
function card(page, plugin, method) {
  return page.locator(`.card[data-plugin="${plugin}"][data-method="${method}"]`);
}

/**
 * Runs a card (a method card, or a device card by `data-action`) and waits for its new answer.
 * @param {Page} page @param {import('playwright-core').Locator} target
 * @param {{options?: unknown, button?: string}} [how]
 */
async function runCard(page, target, { options, button = 'button.call' } = {}) {
  if (options !== undefined) await target.locator('textarea').fill(JSON.stringify(options));
  const answer = target.locator('.answer');
  const before = await answer.getAttribute('data-run');
  await target.locator(button).click();
  await page.waitForFunction(
    ({ element, before }) =>
      element instanceof HTMLElement &&
      element.dataset.run !== before &&
      element.dataset.outcome !== 'pending',
    { element: await answer.elementHandle(), before },
  );
  return answer;
}

/**
 * Calls a method from its card.
 * @param {Page} page @param {string} plugin @param {string} method @param {unknown} [options]
 */
async function callMethod(page, plugin, method, options) {
  await showTab(page, TAB_OF[plugin]);
  return runCard(page, card(page, plugin, method), { options });
}

/** @param {Page} page @param {string} kind @param {string} text */
function streamEntry(page, kind, text) {
  return page.locator(`#stream li[data-kind="${kind}"]`, { hasText: text });
}

/** The status line's count of journal entries in the view. @param {Page} page */
async function shownCount(page) {
  const status = (await page.locator('#journal-status').textContent()) ?? '';
  return Number(/^(\d+) entr/.exec(status)?.[1] ?? 0);
}

/** @param {Page} page @param {string} action @param {unknown} [args] */
function device(page, action, args) {
  return page.evaluate(
    ([action, args]) => /** @type {any} */ (window).bridge.device(action, args),
    /** @type {const} */ ([action, args]),
  );
}

/**
 * A test that opens pages through `open`, closes them after and, when it fails, keeps a
 * screenshot of each.
 * @param {string} name @param {Viewport} viewport
 * @param {(open: (url: string) => Promise<{page: Page, errors: string[]}>) => Promise<void>} body
 */
function consoleTest(name, viewport, body) {
  test(name, async () => {
    /** @type {Page[]} */
    const pages = [];
    try {
      await body(async (url) => {
        const opened = await openConsole(browser.context, url, viewport);
        pages.push(opened.page);
        return opened;
      });
    } catch (error) {
      mkdirSync(artifacts, { recursive: true });
      const slug = name.replace(/[^a-z0-9]+/gi, '-').slice(0, 60);
      for (const [index, page] of pages.entries()) {
        if (!page.isClosed())
          await page
            .screenshot({
              path: join(artifacts, `${slug}-${viewport.width}x${viewport.height}-${index}.png`),
            })
            .catch(() => undefined);
      }
      throw error;
    } finally {
      for (const page of pages) await page.close().catch(() => undefined);
    }
  });
}

/** @type {Awaited<ReturnType<typeof startBrowser>>} */ let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
});

for (const viewport of VIEWPORTS) {
  describe(`the dev console at ${viewport.width}×${viewport.height}`, () => {
    /** @type {Awaited<ReturnType<typeof startApp>>} */ let app;
    before(async () => {
      app = await startApp();
      await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], {
        origin: app.origin,
      });
    });
    after(async () => {
      assert.equal(await app?.stop(), 0, app?.stderr());
    });

    consoleTest(
      'fits the screen: every tab reachable, no sideways scroll, the journal in reach',
      viewport,
      async (open) => {
        const { page, errors } = await open(app.url);
        const noSidewaysScroll = async () => {
          const { scrollWidth, innerWidth, scrollX } = await page.evaluate(() => ({
            scrollWidth: document.documentElement.scrollWidth,
            innerWidth: window.innerWidth,
            scrollX: window.scrollX,
          }));
          assert.ok(
            scrollWidth <= innerWidth && scrollX === 0,
            `page is ${scrollWidth} px wide in ${innerWidth}, scrolled ${scrollX}`,
          );
        };
        const tabs = page.getByRole('tablist').getByRole('tab');
        const names = await tabs.allTextContents();
        const narrow = viewport.width < 900;
        assert.deepEqual(
          names.includes('Journal'),
          narrow,
          'the journal is a tab exactly when the screen is narrow',
        );
        // Every tab by keyboard: the strip never slides sideways and the panel lies on screen.
        await tabs.first().click();
        for (const name of names) {
          const tab = page.getByRole('tab', { name, exact: true });
          assert.equal(await tab.getAttribute('aria-selected'), 'true', name);
          const box = await tab.boundingBox();
          assert.ok(
            box && box.x >= 0 && box.x + box.width <= viewport.width,
            `the tab ${name} is on screen`,
          );
          const panel = page.getByRole('tabpanel');
          assert.equal(await panel.count(), 1);
          const panelBox = await panel.boundingBox();
          assert.ok(
            panelBox && panelBox.x >= 0 && panelBox.x + panelBox.width <= viewport.width + 1,
            `the ${name} panel is on screen`,
          );
          await noSidewaysScroll();
          await page.keyboard.press('ArrowRight');
        }
        await showTab(page, 'journal');
        const journal = page.getByRole('log', { name: 'Journal' });
        await journal.locator('li').first().waitFor();
        const journalBox = await journal.boundingBox();
        assert.ok(
          journalBox && journalBox.y + 200 < viewport.height,
          `the journal starts at ${journalBox?.y}`,
        );
        await showTab(page, 'events');
        assert.ok(await page.getByRole('log', { name: 'Events' }).isVisible());
        await noSidewaysScroll();
        assert.deepEqual(errors, []);
      },
    );

    consoleTest(
      'a host that restarted with another token: no endless retries, and the page says where to go',
      viewport,
      async (open) => {
        const port = await freePort();
        let own = await startApp({ port, token: 'first-token-0123456789abcdef-0123' });
        try {
          const { page } = await open(own.url);
          await showTab(page, 'messaging');
          const request = card(page, 'FirebaseMessaging', 'requestPermissions');
          await request.locator('button.call').click();
          await page.locator('#permission-prompt[open]').waitFor();
          assert.equal(await own.stop(), 0, own.stderr());
          // The request ended with the host: its prompt closes, its call is answered as failed.
          await page.locator('#permission-prompt:not([open])').waitFor({ state: 'attached' });
          await request
            .locator('.answer[data-outcome="reject"]', {
              hasText: 'The notification centre stopped before the user answered',
            })
            .waitFor();
          await page.waitForSelector('#state[data-state="retrying"]');
          await page.getByRole('alert').filter({ hasText: 'Lost the connection' }).waitFor();
          const getToken = card(page, 'FirebaseMessaging', 'getToken');
          await getToken.locator('button.call').click();
          await getToken.locator('.answer[data-outcome="pending"]').waitFor();
          own = await startApp({ port, token: 'second-token-0123456789abcdef-012' });
          await page.waitForSelector('#state[data-state="unauthorized"]', { timeout: 10000 });
          const alert = page.getByRole('alert');
          assert.match(
            (await alert.textContent()) ?? '',
            /holds another token than this page.*start URL/s,
          );
          await getToken
            .locator('.answer[data-outcome="error"]', { hasText: 'UNAUTHORIZED' })
            .waitFor();
          assert.ok(
            await getToken.locator('button.call').isDisabled(),
            'nothing can reach the host any more',
          );
          await page.waitForTimeout(1500);
          assert.equal(
            await page.getAttribute('#state', 'data-state'),
            'unauthorized',
            'no more retries',
          );
        } finally {
          assert.equal(await own.stop(), 0, own.stderr());
        }
      },
    );

    consoleTest(
      'a host that restarted with the same token: old answers marked stale, calls made ' +
        'meanwhile not replayed',
      viewport,
      async (open) => {
        const port = await freePort();
        const token = 'same-token-0123456789abcdef-0123456';
        let own = await startApp({ port, token });
        try {
          const { page } = await open(own.url);
          const answered = await callMethod(page, 'FirebaseMessaging', 'getToken');
          assert.equal(await answered.getAttribute('data-outcome'), 'resolve');
          assert.equal(await own.stop(), 0, own.stderr());
          await page.waitForSelector('#state[data-state="retrying"]');
          const whileAway = card(page, 'FirebaseMessaging', 'isSupported');
          await whileAway.locator('button.call').click();
          await whileAway.locator('.answer[data-outcome="pending"]').waitFor();
          own = await startApp({ port, token });
          await page.waitForSelector('#state[data-state="open"]', { timeout: 10000 });
          await whileAway
            .locator('.answer[data-outcome="error"]', { hasText: 'HOST_RESTARTED' })
            .waitFor();
          await page.getByRole('alert').filter({ hasText: 'The host restarted' }).waitFor();
          assert.equal(await answered.getAttribute('data-stale'), 'true');
          assert.match(
            (await answered.locator('.outcome').textContent()) ?? '',
            /stale: previous host process/,
          );
          // A new answer is of the new process.
          const again = await callMethod(page, 'FirebaseMessaging', 'getToken');
          assert.equal(await again.getAttribute('data-stale'), null);
        } finally {
          assert.equal(await own.stop(), 0, own.stderr());
        }
      },
    );

    consoleTest(
      "beside an app's page it shows the page's calls and events live and leaves the page the " +
        'bridge until asked for it',
      viewport,
      async (open) => {
        const appPage = await bridgePage(browser.context, app);
        try {
          const { page, errors } = await open(app.url);
          const banner = page.locator('#web-view');
          await banner.filter({ hasText: 'Your page holds the bridge' }).waitFor();
          // The console's call forms stay off the bridge while the page holds it.
          const refused = await callMethod(page, 'FirebaseAnalytics', 'logEvent');
          assert.equal(await refused.getAttribute('data-outcome'), 'error');
          assert.match((await refused.textContent()) ?? '', /PAGE_HOLDS_BRIDGE/);

          await appPage.evaluate(async () => {
            const w = /** @type {any} */ (window);
            const plugins = w.bridgeModule.pluginsOf(w.bridge);
            await plugins.FirebaseAnalytics.logEvent({ name: 'from_the_page', params: { n: 1 } });
            await plugins.FirebaseMessaging.addListener('tokenReceived', () => undefined);
            await plugins.FirebaseAnalytics.setUserProperty({ value: 'x' }).catch(() => null);
          });
          await showTab(page, 'history');
          const logged = page.locator(
            '#history li[data-source="page"][data-target="FirebaseAnalytics.logEvent"]' +
              '[data-outcome="resolve"]',
          );
          await logged.waitFor();
          assert.match((await logged.textContent()) ?? '', /from_the_page/);
          assert.match((await logged.locator('.meta').textContent()) ?? '', /^\d+ ms$/);
          const rejected = page.locator(
            '#history li[data-source="page"][data-target="FirebaseAnalytics.setUserProperty"]' +
              '[data-outcome="reject"]',
          );
          await rejected.waitFor();
          await rejected.locator('summary').click();
          assert.match((await rejected.textContent()) ?? '', /key must be provided/);
          await showTab(page, 'events');
          await page
            .locator('#stream li[data-kind="listener"]', {
              hasText: 'FirebaseMessaging.tokenReceived',
            })
            .waitFor();
          await device(page, 'messaging.refreshToken', { token: 'side-by-side' });
          await page
            .locator('#stream li[data-kind="event"]', { hasText: 'side-by-side' })
            .waitFor();
          // The page kept the bridge all along.
          assert.equal(
            await appPage.evaluate(() => /** @type {any} */ (window).bridge.state),
            'open',
          );

          // Asked for, the console takes it: the page is paused, the console's forms call.
          await banner.getByRole('button', { name: 'Use the console as the web view' }).click();
          await appPage.waitForFunction(
            () => /** @type {any} */ (window).bridge.state === 'replaced',
          );
          await banner.filter({ hasText: 'The console is the web view' }).waitFor();
          const answer = await callMethod(page, 'FirebaseAnalytics', 'logEvent');
          assert.equal(await answer.getAttribute('data-outcome'), 'resolve');
          assert.deepEqual(errors, []);
        } finally {
          await appPage.close();
        }
      },
    );

    consoleTest(
      'options are checked against the plugin types before they go, and the answer says what ' +
        'was read as absent',
      viewport,
      async (open) => {
        const { page } = await open(app.url);
        const cases = [
          {
            plugin: 'FirebaseAnalytics',
            method: 'setUserId',
            options: { userId: 5 },
            finding:
              /userId is a number, not a string or null: the plugin reads it as absent, so the user id is cleared/,
            outcome: 'warn',
          },
          {
            plugin: 'FirebaseAnalytics',
            method: 'setSessionTimeoutDuration',
            options: { duration: 'abc' },
            finding: /the default of 1800 seconds applies/,
            outcome: 'warn',
          },
          {
            plugin: 'FirebaseAnalytics',
            method: 'setSessionTimeoutDuration',
            options: { duration: 1.5 },
            finding: /a number with a fraction, not a whole number/,
            outcome: 'warn',
          },
          {
            plugin: 'FirebaseRemoteConfig',
            method: 'fetchConfig',
            options: { minimumFetchIntervalInSeconds: 'soon' },
            finding: /the default of 43200 seconds applies/,
            outcome: 'warn',
          },
          {
            plugin: 'FirebaseAnalytics',
            method: 'setUserId',
            options: { userID: 'x' },
            finding: /unknown option userID: did you mean userId\?/,
            outcome: 'resolve',
          },
          {
            plugin: 'FirebaseAnalytics',
            method: 'setConsent',
            options: { type: 'ANALYTICS_STORAGE', status: 'granted' },
            finding: /status must be one of "DENIED", "GRANTED"/,
            outcome: 'reject',
            note: /the option is status; the plugin's message calls it consentStatus/,
          },
          {
            plugin: 'FirebaseAnalytics',
            method: 'logEvent',
            options: { params: {} },
            finding: /name is required: the call is rejected with "name must be provided."/,
            outcome: 'reject',
          },
        ];
        for (const { plugin, method, options, finding, outcome, note } of cases) {
          await showTab(page, TAB_OF[plugin]);
          const target = card(page, plugin, method);
          await target.locator('textarea').fill(JSON.stringify(options));
          assert.match(
            (await target.locator('.findings').textContent()) ?? '',
            finding,
            `${method} ${JSON.stringify(options)}`,
          );
          // Flagged, yet it can still be sent, to see what the plugin answers.
          const answer = await runCard(page, target);
          assert.equal(
            await answer.getAttribute('data-outcome'),
            outcome,
            `${method}: ${await answer.textContent()}`,
          );
          if (outcome === 'warn')
            assert.match((await answer.locator('.notes').textContent()) ?? '', /read as absent/);
          if (note) assert.match((await answer.locator('.notes').textContent()) ?? '', note);
          await target.getByRole('button', { name: 'Reset' }).click();
          assert.equal(
            await target.locator('.findings li').count(),
            0,
            `the example of ${method} passes the check`,
          );
        }
        // The wrong-typed user id did what the card said: it cleared the user id.
        const { entries } = await device(page, 'journal.read', { component: 'analytics' });
        const cleared = entries.filter((/** @type {any} */ entry) => entry.op === 'setUserId');
        assert.deepEqual(
          cleared.map((/** @type {any} */ entry) => entry.args.userId),
          [null, null],
        );
      },
    );

    consoleTest(
      'a call whose service recorded warnings resolves in amber with the warnings listed, ' +
        'and the journal marks them',
      viewport,
      async (open) => {
        const { page } = await open(app.url);
        const answer = await callMethod(page, 'FirebaseAnalytics', 'logEvent', {
          name: 'ga_promo',
          params: { note: 'x'.repeat(120) },
        });
        await answer.locator('.outcome', { hasText: /resolved with 2 warnings/ }).waitFor();
        assert.equal(await answer.getAttribute('data-outcome'), 'warn');
        const notes = await answer.locator('.notes li').allTextContents();
        assert.equal(notes.length, 2, notes.join('\n'));
        assert.ok(
          notes.every((note) => note.startsWith('warning: ')),
          notes.join('\n'),
        );
        assert.match(notes.join('\n'), /ga_/);
        // A clean event stays green.
        const clean = await callMethod(page, 'FirebaseAnalytics', 'logEvent', { name: 'purchase' });
        await page.waitForTimeout(300);
        assert.equal(await clean.getAttribute('data-outcome'), 'resolve');
        await showTab(page, 'journal');
        const entry = page.locator('#journal > li[data-op="logEvent"][data-warn]', {
          hasText: 'ga_promo',
        });
        await entry.waitFor();
        assert.equal(await entry.locator('.badge.warn').textContent(), '2 warnings');
        assert.equal(await entry.locator('.warnings li').count(), 2);
      },
    );

    consoleTest(
      'the journal: numbered entries, search, filters, expand and copy, export, and Clear ' +
        'apart from clearing the host',
      viewport,
      async (open) => {
        // Its own host: the test clears the host's journal.
        const own = await startApp();
        try {
          await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], {
            origin: own.origin,
          });
          const { page } = await open(own.url);
          await callMethod(page, 'FirebaseAnalytics', 'logEvent', {
            name: 'journal_probe',
            params: { answer: 42 },
          });
          await showTab(page, 'journal');
          const rows = page.locator('#journal > li');
          const probe = page.locator('#journal > li[data-component="analytics"]', {
            hasText: 'journal_probe',
          });
          await probe.waitFor();
          assert.match((await probe.locator('.seq').textContent()) ?? '', /^#\d+$/);

          // Expanded, an entry shows its JSON pretty-printed, and copies it whole.
          await probe.locator('summary').click();
          const pretty = (await probe.locator('.entry-detail pre').textContent()) ?? '';
          assert.deepEqual(JSON.parse(pretty).args, {
            name: 'journal_probe',
            parameters: { answer: 42 },
          });
          assert.match(pretty, /\n {2}"component": "analytics"/);
          await probe.getByRole('button', { name: /^Copy entry/ }).click();
          const copied = JSON.parse(await page.evaluate(() => navigator.clipboard.readText()));
          assert.equal(copied.args.name, 'journal_probe');
          assert.equal(typeof copied.sequence, 'number');

          await page.fill('#journal-search', 'JOURNAL_PROBE');
          await page.waitForFunction(() => document.querySelectorAll('#journal > li').length === 1);
          await page.fill('#journal-search', '');
          /**
           * Waits until the view shows entries, all of them with `value` in the data field `key`.
           * @param {string} key @param {string} value
           */
          const onlyShows = (key, value) =>
            page.waitForFunction(
              ({ key, value }) => {
                const shown = [...document.querySelectorAll('#journal > li')];
                return (
                  shown.length > 0 &&
                  shown.every((li) => li instanceof HTMLElement && li.dataset[key] === value)
                );
              },
              { key, value },
            );
          await page.selectOption('#journal-component', 'appCore');
          await onlyShows('component', 'appCore');
          await page.selectOption('#journal-kind', 'configure');
          await onlyShows('op', 'configure');
          assert.equal(await rows.count(), 1);
          await page.selectOption('#journal-kind', '');
          await page.selectOption('#journal-component', '');
          await probe.waitFor();

          // Export: the entries of the view as JSON lines, oldest first.
          const lines = await exportJournal(page);
          assert.equal(lines.length, await shownCount(page));
          assert.ok(
            lines.every(
              (entry, index) => index === 0 || entry.sequence > lines[index - 1].sequence,
            ),
          );
          assert.ok(lines.some((entry) => entry.args?.name === 'journal_probe'));

          // Clear clears the view; the host keeps its journal.
          await page.click('#journal-clear');
          assert.equal(await rows.count(), 0);
          assert.match(
            (await page.locator('#journal-status').textContent()) ?? '',
            /hidden by Clear/,
          );
          assert.ok(
            (await device(page, 'journal.read', { component: 'analytics' })).entries.length > 0,
          );
          await callMethod(page, 'FirebaseAnalytics', 'logEvent', { name: 'after_clear' });
          await showTab(page, 'journal');
          await page.locator('#journal > li', { hasText: 'after_clear' }).waitFor();
          assert.equal(await probe.count(), 0);
          await page.click('#journal-show-cleared');
          await probe.waitFor();

          // Clearing the host's journal is its own, confirmed action.
          await page.click('#journal-clear-host');
          await page.getByRole('button', { name: 'Clear host journal', exact: true }).click();
          await page.waitForFunction(() => document.querySelectorAll('#journal > li').length === 0);
          assert.deepEqual(
            (await device(page, 'journal.read', { component: 'analytics' })).entries,
            [],
          );
        } finally {
          assert.equal(await own.stop(), 0, own.stderr());
        }
      },
    );

    consoleTest(
      'the journal shows what was done to the phone: a tap, a reply and a dismissal each ' +
        'look their own, a publish stands in it',
      viewport,
      async (open) => {
        // Its own host: the notification events it causes would wait for the next page's listeners.
        const own = await startApp();
        try {
          const { page } = await open(own.url);
          const notification = { id: 'journal-kinds', title: 'Kinds', body: 'b', userInfo: {} };
          const cases = [
            { args: { notification, action: 'default' }, kind: 'tap', text: 'tap “Kinds”' },
            {
              args: { notification, action: 'reply', text: 'on my way' },
              kind: 'reply',
              text: 'reply “on my way” to “Kinds”',
            },
            { args: { notification, action: 'dismiss' }, kind: 'dismiss', text: 'dismiss “Kinds”' },
          ];
          for (const { args } of cases) await device(page, 'notifications.respond', args);
          await device(page, 'remoteConfig.publish', {
            template: { parameters: { journal_kind: { defaultValue: { value: 'x' } } } },
          });
          // A refused action changed nothing and is not journaled.
          await assert.rejects(device(page, 'notifications.respond', { notification, action: 7 }));
          await showTab(page, 'journal');
          const rows = page.locator('#journal > li[data-component="device"]');
          await rows.filter({ hasText: 'publish a template of 1 key' }).waitFor();
          const looks = new Set();
          for (const { kind, text } of cases) {
            const row = rows.filter({ hasText: text });
            assert.equal(await row.count(), 1, text);
            assert.equal(await row.getAttribute('data-action'), kind);
            const badge = row.locator('.badge.action');
            looks.add(
              await badge.evaluate((element) => {
                const style = getComputedStyle(element);
                return [
                  style.backgroundColor,
                  style.color,
                  style.borderStyle,
                  style.textDecorationLine,
                ].join(' ');
              }),
            );
          }
          assert.equal(looks.size, cases.length, [...looks].join(' | '));
          assert.equal(
            await rows.filter({ hasText: 'notifications.respond' }).count(),
            cases.length,
          );
        } finally {
          assert.equal(await own.stop(), 0, own.stderr());
        }
      },
    );

    consoleTest(
      'the journal pages through a long history: newest first, older pages on scroll, search ' +
        'over all of it',
      viewport,
      async (open) => {
        const own = await startApp();
        try {
          const { page } = await open(own.url);
          await page.evaluate(async () => {
            const w = /** @type {any} */ (window);
            for (let i = 0; i < 600; ++i)
              await w.plugins.FirebaseAnalytics.logEvent({ name: `paged_${i}` });
          });
          await page.reload();
          await waitUntilReady(page);
          await showTab(page, 'journal');
          const rows = page.locator('#journal > li');
          await page.locator('#journal > li', { hasText: '"paged_599"' }).waitFor();
          const first = await shownCount(page);
          assert.ok(first <= 250, `the first page holds ${first} entries`);
          assert.match(
            (await page.locator('#journal-status').textContent()) ?? '',
            /older entries load as you scroll/,
          );
          await page.locator('#journal-scroll').evaluate((element) => {
            element.scrollTop = element.scrollHeight;
          });
          await page.waitForFunction(
            (count) =>
              Number(
                /^(\d+) entr/.exec(
                  document.querySelector('#journal-status')?.textContent ?? '',
                )?.[1],
              ) > count,
            first,
          );
          // A search reaches entries that were never loaded into the view.
          await page.fill('#journal-search', '"paged_3"');
          await page.locator('#journal > li', { hasText: '"paged_3"' }).waitFor();
          assert.equal(await rows.count(), 1);
          // Entries carry the time the host journaled them.
          assert.match(
            await rows
              .first()
              .evaluate((li) => li.querySelector('time')?.getAttribute('datetime') ?? 'no time'),
            /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/,
          );
        } finally {
          assert.equal(await own.stop(), 0, own.stderr());
        }
      },
    );

    consoleTest(
      'remote config in one place: values with their sources by name, and what an activation ' +
        'changed',
      viewport,
      async (open) => {
        const { page } = await open(app.url);
        await showTab(page, 'remote-config');
        const listener = await callMethod(page, 'FirebaseRemoteConfig', 'addConfigUpdateListener');
        const id = ((await listener.locator('.answer-body').textContent()) ?? '').match(
          /"callbackId": "(\S+)"/,
        )?.[1];
        assert.ok(id, 'the kept call shows its callback id');
        assert.match(
          await card(page, 'FirebaseRemoteConfig', 'removeConfigUpdateListener')
            .locator('textarea')
            .inputValue(),
          new RegExp(`"callbackId": "${id}"`),
        );
        await runCard(
          page,
          page.locator('#panel-remote-config .card[data-action="remoteConfig.setDefaults"]'),
        );
        const published = await runCard(
          page,
          page.locator('#panel-remote-config .card[data-action="remoteConfig.publish"]'),
        );
        assert.equal(await published.getAttribute('data-outcome'), 'resolve');
        const row = page.locator('.values tr[data-key="welcome_message"]');
        await row.locator('td', { hasText: 'Hello from the server' }).first().waitFor();
        assert.equal(await row.locator('td.source').textContent(), 'default');

        const activated = await callMethod(page, 'FirebaseRemoteConfig', 'fetchAndActivate');
        assert.match(
          (await activated.locator('.notes').textContent()) ?? '',
          /activation changed 3 keys/,
        );
        assert.match(
          (await activated.locator('.notes').textContent()) ?? '',
          /welcome_message: added “Hello from the server”/,
        );
        await page
          .locator('.values tr[data-key="welcome_message"] td.source', { hasText: 'remote' })
          .waitFor();
        const value = await callMethod(page, 'FirebaseRemoteConfig', 'getString', {
          key: 'welcome_message',
        });
        assert.deepEqual(JSON.parse((await value.locator('.answer-body').textContent()) ?? ''), {
          value: 'Hello from the server',
          source: 2,
        });
        assert.equal(await value.locator('.notes').textContent(), 'source 2: remote');
        const again = await callMethod(page, 'FirebaseRemoteConfig', 'fetchAndActivate');
        assert.match(
          (await again.locator('.notes').textContent()) ?? '',
          /activation changed nothing/,
        );

        await showTab(page, 'events');
        const update = streamEntry(
          page,
          'resolve',
          `FirebaseRemoteConfig.addConfigUpdateListener ${id}`,
        );
        await update.first().waitFor();
        assert.deepEqual(
          JSON.parse(
            (await update.first().locator('.data').textContent()) ?? '{}',
          ).updatedKeys.sort(),
          ['feature_enabled', 'max_items', 'welcome_message'],
        );
      },
    );

    consoleTest(
      'messaging: listener switches on top, the composer keeps its text, flags decoded, ' +
        'undelivered explained, dismissed leaves',
      viewport,
      async (open) => {
        const { page } = await open(app.url);
        await showTab(page, 'messaging');
        const switches = page.getByRole('switch');
        assert.equal(
          await page.locator('#panel-messaging > :first-child [role="switch"]').count(),
          3,
          'the switches come first',
        );
        for (const name of ['notificationReceived', 'notificationActionPerformed']) {
          const toggle = switches.filter({ hasText: name });
          assert.equal(await toggle.getAttribute('aria-checked'), 'false');
          await toggle.click();
          await page
            .locator(`[role="switch"][data-event="${name}"][aria-checked="true"]`)
            .waitFor();
          assert.equal(await toggle.locator('.switch-state').textContent(), 'on');
        }
        await callMethod(page, 'FirebaseMessaging', 'getToken');

        const composer = page.locator('#panel-messaging .card[data-action="messaging.send"]');
        const editor = composer.locator('textarea');
        await editor.fill((await editor.inputValue()).replace('Your order shipped', 'Kept title'));
        await composer.getByRole('button', { name: 'To this device’s token' }).click();
        await page.waitForFunction(
          (element) => element instanceof HTMLTextAreaElement && element.value.includes('"token"'),
          await editor.elementHandle(),
        );
        const message = JSON.parse(await editor.inputValue()).message;
        assert.equal(message.notification.title, 'Kept title');
        assert.equal(message.topic, undefined);
        const sent = await runCard(page, composer);
        assert.equal(await sent.getAttribute('data-outcome'), 'resolve');
        assert.match(
          (await sent.locator('.notes').textContent()) ?? '',
          /presented with flags 7: badge, sound, alert/,
        );
        await showTab(page, 'events');
        await streamEntry(page, 'event', 'FirebaseMessaging.notificationReceived').waitFor();
        await showTab(page, 'messaging');

        const delivered = page.locator('.notifications li[data-notification]');
        await delivered.first().waitFor();
        await delivered.first().locator('button.tap').click();
        await delivered.first().locator('.response', { hasText: 'tapped' }).waitFor();
        await showTab(page, 'events');
        await streamEntry(page, 'event', '"actionId":"tap"').waitFor();
        await showTab(page, 'messaging');
        await delivered.first().locator('button.dismiss').click();
        await page.locator('.notifications .dismissed-count').waitFor();
        assert.equal(await delivered.count(), 0);

        await composer.getByRole('button', { name: 'To the topic' }).click();
        await page.waitForFunction(
          (element) => element instanceof HTMLTextAreaElement && element.value.includes('"topic"'),
          await editor.elementHandle(),
        );
        const missed = await runCard(page, composer);
        assert.equal(await missed.getAttribute('data-outcome'), 'warn');
        assert.match(
          (await missed.locator('.notes').textContent()) ?? '',
          /not delivered: the app is not subscribed to the topic “news” \(subscribed: none\)/,
        );
      },
    );

    consoleTest(
      'calls: a history with re-run and copy, Ctrl+Enter, Format and Reset, edits kept ' +
        'across a reload',
      viewport,
      async (open) => {
        const { page } = await open(app.url);
        await showTab(page, 'analytics');
        const target = card(page, 'FirebaseAnalytics', 'setUserProperty');
        const editor = target.locator('textarea');
        await editor.fill('{"key":"tier","value":"gold"}');
        const answer = target.locator('.answer');
        await editor.press('Control+Enter');
        await answer.locator('.outcome', { hasText: 'resolved' }).waitFor();
        await target.getByRole('button', { name: 'Format' }).click();
        assert.equal(await editor.inputValue(), '{\n  "key": "tier",\n  "value": "gold"\n}');

        await page.reload();
        await waitUntilReady(page);
        assert.equal(
          await editor.inputValue(),
          '{\n  "key": "tier",\n  "value": "gold"\n}',
          'the edit survives a reload',
        );
        await target.getByRole('button', { name: 'Reset' }).click();
        assert.deepEqual(JSON.parse(await editor.inputValue()), {
          key: 'favorite_food',
          value: 'pizza',
        });
        await runCard(page, target);

        await showTab(page, 'history');
        const runs = page.locator('#history > li[data-target="FirebaseAnalytics.setUserProperty"]');
        await runs.first().waitFor();
        assert.equal(await runs.count(), 1, 'the history of this page only');
        assert.match((await runs.first().locator('.meta').textContent()) ?? '', /^\d+ ms$/);
        await runs
          .first()
          .getByRole('button', { name: 'Run FirebaseAnalytics.setUserProperty again' })
          .click();
        await page.waitForFunction(
          () =>
            document.querySelectorAll(
              '#history > ' +
                'li[data-target="FirebaseAnalytics.setUserProperty"][data-outcome="resolve"]',
            ).length === 2,
        );
        await runs.first().getByRole('button', { name: /^Copy/ }).click();
        const copied = JSON.parse(await page.evaluate(() => navigator.clipboard.readText()));
        assert.deepEqual(copied.options, { key: 'favorite_food', value: 'pizza' });
        assert.equal(copied.call, 'FirebaseAnalytics.setUserProperty');
        assert.equal(copied.outcome, 'resolve');
      },
    );

    consoleTest(
      'device actions: a list with argument forms and examples, and cards that show they are ' +
        'running',
      viewport,
      async (open) => {
        const { page } = await open(app.url);
        await showTab(page, 'device');
        // The tab is built from the host's own list: every action it reports, and no other.
        const { actions } = await device(page, 'device.actions');
        assert.ok(actions.length > 40);
        for (const { name } of actions) {
          await page.locator(`details.action[data-action="${name}"]`).waitFor();
        }
        assert.deepEqual(
          (
            await page
              .locator('details.action')
              .evaluateAll((items) => items.map((item) => item.getAttribute('data-action')))
          ).sort(),
          actions.map((/** @type {{name: string}} */ action) => action.name),
        );
        assert.deepEqual(
          await page
            .locator('#panel-device .action-group')
            .evaluateAll((groups) => groups.map((group) => group.getAttribute('aria-label'))),
          [
            'Application',
            'Analytics',
            'Messaging',
            'Notifications',
            'Remote config',
            'Device',
            'Journal',
            'Host',
          ],
        );
        const openUrl = page.locator('details.action[data-action="app.openUrl"]');
        assert.match((await openUrl.locator('.args').textContent()) ?? '', /"url": string/);
        await openUrl.locator('summary').click();
        // The example the host gives is the card's arguments, and its description its hint.
        const published = actions.find(
          (/** @type {{name: string}} */ action) => action.name === 'app.openUrl',
        );
        assert.deepEqual(
          JSON.parse(await openUrl.locator('textarea').inputValue()),
          published.example,
        );
        assert.ok(
          ((await openUrl.locator('.card .hint').first().textContent()) ?? '').includes(
            published.description,
          ),
        );
        const runCardOf = openUrl.locator('.card');
        // Records every state the answer passes through, so that a quick answer still shows
        // pending.
        await runCardOf.locator('.answer').evaluate((element) => {
          const seen = /** @type {string[]} */ ([]);
          /** @type {any} */ (window).seen = seen;
          new MutationObserver(() => seen.push(element.getAttribute('data-outcome') ?? '')).observe(
            element,
            { attributes: true, attributeFilter: ['data-outcome'] },
          );
        });
        const answer = await runCard(page, runCardOf);
        assert.deepEqual(JSON.parse((await answer.locator('.answer-body').textContent()) ?? ''), {
          answer: true,
        });
        assert.deepEqual(await page.evaluate(() => /** @type {any} */ (window).seen), [
          'pending',
          'resolve',
        ]);
        await page.getByRole('searchbox', { name: 'Find a device action' }).fill('prompt');
        assert.ok(
          await page
            .locator('details.action[data-action="notifications.answerPrompt"]')
            .isVisible(),
        );
        assert.ok(!(await openUrl.isVisible()));
      },
    );

    consoleTest(
      'each tab keeps its scroll position, and dark mode follows the system',
      viewport,
      async (open) => {
        const { page } = await open(app.url);
        await showTab(page, 'analytics');
        const panel = page.locator('#panel-analytics');
        await panel.evaluate((element) => {
          element.scrollTop = 400;
        });
        await showTab(page, 'messaging');
        await showTab(page, 'analytics');
        assert.equal(await panel.evaluate((element) => element.scrollTop), 400);

        const background = () =>
          page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor);
        await page.emulateMedia({ colorScheme: 'light' });
        const light = await background();
        await page.emulateMedia({ colorScheme: 'dark' });
        const dark = await background();
        const brightness = (/** @type {string} */ color) =>
          (color.match(/\d+/g) ?? []).slice(0, 3).reduce((sum, part) => sum + Number(part), 0);
        assert.ok(
          brightness(light) > 600 && brightness(dark) < 150,
          `light ${light}, dark ${dark}`,
        );
      },
    );

    consoleTest(
      "the permission prompt answers requestPermissions, from a card or from the page's own code",
      viewport,
      async (open) => {
        const { page, errors } = await open(app.url);
        await showTab(page, 'messaging');
        const prompt = page.locator('#permission-prompt');
        const request = card(page, 'FirebaseMessaging', 'requestPermissions');
        await request.locator('button.call').click();
        await page.locator('#permission-prompt[open]').waitFor();
        await prompt.getByRole('button', { name: 'Don’t Allow', exact: true }).click();
        await request.locator('.answer', { hasText: '"receive": "denied"' }).waitFor();
        for (const [choice, expected] of [
          ['Allow', 'granted'],
          ['Don’t Allow', 'denied'],
        ]) {
          // The page's code, through web/bridge.js: the console's cards play no part.
          await page.evaluate(() => {
            const w = /** @type {any} */ (window);
            w.permission = { settled: false };
            w.plugins.FirebaseMessaging.requestPermissions().then(
              (/** @type {unknown} */ result) => {
                w.permission = { settled: true, result };
              },
              (/** @type {Error} */ error) => {
                w.permission = { settled: true, error: error.message };
              },
            );
          });
          await page.locator('#permission-prompt[open]').waitFor();
          assert.deepEqual(
            await page.evaluate(() => /** @type {any} */ (window).permission),
            { settled: false },
            'the call waits for the user',
          );
          await prompt.getByRole('button', { name: choice, exact: true }).click();
          await page.waitForFunction(() => /** @type {any} */ (window).permission.settled);
          assert.deepEqual(await page.evaluate(() => /** @type {any} */ (window).permission), {
            settled: true,
            result: { receive: expected },
          });
          await page.locator('#permission-prompt:not([open])').waitFor({ state: 'attached' });
        }
        const unimplemented = await callMethod(page, 'FirebaseAnalytics', 'isEnabled');
        assert.equal(await unimplemented.getAttribute('data-outcome'), 'unimplemented');
        assert.equal(
          await unimplemented.locator('.answer-body').textContent(),
          'Not implemented on iOS.',
        );
        assert.deepEqual(errors, []);
      },
    );

    consoleTest(
      'journal rows keep the operation name whole; the badges and the argument summary give way',
      viewport,
      async (open) => {
        const { page } = await open(app.url);
        const notification = { id: 'names-1', title: 'A title long enough to crowd the row' };
        await page.evaluate(async () => {
          const w = /** @type {any} */ (window);
          await w.plugins.FirebaseAnalytics.logEvent({
            name: 'ga_crowded',
            params: { note: 'x'.repeat(120) },
          });
        });
        for (const args of [
          { notification, action: 'default' },
          { notification, action: 'reply', text: 'a reply that is long enough to crowd it too' },
        ])
          await device(page, 'notifications.respond', args);
        await showTab(page, 'journal');
        const rows = page.locator('#journal > li');
        await rows.filter({ hasText: 'reply “a reply' }).waitFor();
        await rows.filter({ hasText: 'ga_crowded' }).locator('.badge.warn').waitFor();
        const cut = await page.evaluate(() =>
          [...document.querySelectorAll('#journal > li')].slice(0, 40).flatMap((li) => {
            const row = /** @type {HTMLElement} */ (li);
            const name = /** @type {HTMLElement} */ (row.querySelector('summary > .name'));
            const expected = `${row.dataset.component}.${row.dataset.op}`;
            const box = name.getBoundingClientRect();
            const rowBox = row.getBoundingClientRect();
            const whole =
              name.textContent === expected &&
              name.scrollWidth <= name.clientWidth + 1 &&
              box.left >= rowBox.left - 1 &&
              box.right <= rowBox.right + 1;
            return whole ? [] : [`${expected} shows ${name.clientWidth} of ${name.scrollWidth} px`];
          }),
        );
        assert.deepEqual(cut, []);
      },
    );

    consoleTest(
      'an event shows its payload on one line and opens to pretty-printed JSON whose levels fold',
      viewport,
      async (open) => {
        const { page } = await open(app.url);
        const notification = {
          id: 'payload-1',
          title: 'Payload',
          userInfo: { order: { id: 42, items: ['a', 'b'] } },
        };
        await page.evaluate(() =>
          /** @type {any} */ (window).plugins.FirebaseMessaging.addListener(
            'notificationReceived',
            () => undefined,
          ),
        );
        await device(page, 'notifications.present', { notification });
        await showTab(page, 'events');
        // Each listener of the page gets the event (the switches may hold one too).
        const row = streamEntry(page, 'event', '"id":"payload-1"').first();
        await row.waitFor();
        const summary = row.locator('summary').first();
        const data = await summary.locator('.data').evaluate((element) => ({
          height: element.getBoundingClientRect().height,
          line: parseFloat(getComputedStyle(element).lineHeight) || 16,
        }));
        assert.ok(data.height < data.line * 1.5, `the folded payload is ${data.height} px high`);
        await summary.click();
        const tree = row.locator('.json');
        const text = (await tree.textContent()) ?? '';
        const payload = JSON.parse(text);
        assert.deepEqual(payload.notification.data, notification.userInfo);
        assert.equal(text, JSON.stringify(payload, null, 2), 'pretty-printed as JSON');
        // Folding a level hides what it holds and says what it folded.
        const order = tree.locator('details', {
          has: page.locator(':scope > summary', { hasText: '"order": {' }),
        });
        const items = order.locator('.json-line', { hasText: '"a"' });
        assert.ok(await items.isVisible());
        await order.locator(':scope > summary').click();
        assert.ok(!(await items.isVisible()));
        assert.equal(await order.getAttribute('open'), null);
        await order.locator(':scope > summary').click();
        assert.ok(await items.isVisible());
      },
    );

    consoleTest(
      'the delivered notifications follow a push a backend sends through the REST API',
      viewport,
      async (open) => {
        const { page } = await open(app.url);
        const { token } = await page.evaluate(() =>
          /** @type {any} */ (window).plugins.FirebaseMessaging.getToken(),
        );
        await showTab(page, 'messaging');
        const sent = await sendMessage(app, {
          token,
          notification: { title: 'From the backend', body: 'over REST' },
        });
        // No Refresh: the journaled delivery brings it.
        await page
          .locator(`.notifications li[data-notification="${sent.id}"]`, {
            hasText: 'From the backend',
          })
          .waitFor({ timeout: 5000 });
      },
    );

    consoleTest(
      'the remote-config values table scrolls inside its panel, its words whole',
      viewport,
      async (open) => {
        const { page } = await open(app.url);
        await device(page, 'remoteConfig.setDefaults', {
          values: { a_rather_long_key_name: 'a value of several words', flag: 'true' },
        });
        await showTab(page, 'remote-config');
        await page.locator('.values td.source', { hasText: 'default' }).first().waitFor();
        const scroller = page.locator('.values .table-scroll');
        await scroller.evaluate((element) => {
          element.scrollLeft = element.scrollWidth;
        });
        const faults = await page.evaluate(() => {
          const scrollerBox = /** @type {Element} */ (
            document.querySelector('.values .table-scroll')
          ).getBoundingClientRect();
          const panel = /** @type {Element} */ (document.querySelector('#panel-remote-config'));
          const found = [];
          if (panel.scrollWidth > panel.clientWidth) found.push('the panel scrolls sideways');
          for (const cell of document.querySelectorAll(
            '.values thead th, .values tbody th, .values td.source',
          )) {
            const box = cell.getBoundingClientRect();
            const text = document.createRange();
            text.selectNodeContents(cell);
            const lines = new Set([...text.getClientRects()].map((line) => Math.round(line.top)));
            if (box.right > scrollerBox.right + 1)
              found.push(`${cell.textContent} ends past the table's panel`);
            if (cell.scrollWidth > cell.clientWidth + 1 || lines.size > 1)
              found.push(`${cell.textContent} is broken over ${lines.size} lines or cut`);
          }
          return found;
        });
        assert.deepEqual(faults, []);
      },
    );

    consoleTest(
      'listener switches come back on after a reload, with their listeners',
      viewport,
      async (open) => {
        // Its own host: the switches are kept per page origin.
        const own = await startApp();
        try {
          const { page } = await open(own.url);
          await showTab(page, 'messaging');
          const received = page.locator('[role="switch"][data-event="notificationReceived"]');
          await received.click();
          await page
            .locator('[role="switch"][data-event="notificationReceived"][aria-checked="true"]')
            .waitFor();
          await page.reload();
          await waitUntilReady(page);
          await showTab(page, 'messaging');
          await page
            .locator('[role="switch"][data-event="notificationReceived"][aria-checked="true"]')
            .waitFor();
          assert.equal(
            await page.getAttribute('[role="switch"][data-event="tokenReceived"]', 'aria-checked'),
            'false',
          );
          // The host holds the listener again: its event reaches the page.
          await device(page, 'notifications.present', {
            notification: { id: 'switch-1', title: 'Heard' },
          });
          await showTab(page, 'events');
          await streamEntry(page, 'event', '"id":"switch-1"').waitFor();
          await showTab(page, 'messaging');
          await received.click();
          await page
            .locator('[role="switch"][data-event="notificationReceived"][aria-checked="false"]')
            .waitFor();
          await page.reload();
          await waitUntilReady(page);
          await page.waitForTimeout(300);
          assert.equal(await received.getAttribute('aria-checked'), 'false');
        } finally {
          assert.equal(await own.stop(), 0, own.stderr());
        }
      },
    );
  });
}

describe('the journal across runs of the host', () => {
  const name =
    'a search finds the entries of an earlier run and pages back through them, each page ' +
    'asked for once';
  test(name, async () => {
    const folder = mkdtempSync(join(tmpdir(), 'journal-runs-'));
    const env = { APP_HOST_STATE: join(folder, 'state.db') };
    /** @type {import('playwright-core').Page | undefined} */
    let page;
    try {
      const earlier = await startApp({ env });
      try {
        const client = await connect(earlier);
        for (let i = 0; i < 450; ++i)
          await client.plugins.FirebaseAnalytics.logEvent({ name: `purchase_${i}` });
        client.close();
      } finally {
        assert.equal(await earlier.stop(), 0, earlier.stderr());
      }
      const own = await startApp({ env });
      try {
        ({ page } = await openConsole(browser.context, own.url, VIEWPORTS[0]));
        // Every journal page the console asks for from here on.
        await page.evaluate(() => {
          const w = /** @type {any} */ (window);
          const device = w.bridge.device.bind(w.bridge);
          w.reads = [];
          w.bridge.device = (/** @type {string} */ action, /** @type {any} */ args) => {
            if (action === 'journal.read') w.reads.push(args);
            return device(action, args);
          };
        });
        const rows = page.locator('#journal > li');
        const status = page.locator('#journal-status');
        /** Scrolls to the end of the list, where older entries load (or the button loads them). */
        const toTheEnd = async () => {
          const journal = /** @type {Page} */ (page);
          await journal.locator('#journal-scroll').evaluate((element) => {
            element.scrollTop = element.scrollHeight;
          });
          const older = journal.locator('#journal-older:not([hidden])');
          // The button hides as the last page comes in: a click that finds it gone is skipped
          // rather than waited on.
          if (await older.isVisible()) await older.click({ timeout: 1000 }).catch(() => undefined);
        };
        // Without a search, older entries reach back into the earlier run: this run has a few
        // entries, and a page of the earlier run's comes below them.
        await toTheEnd();
        await page.waitForFunction(() =>
          /^[2-9]\d\d entries/.test(document.querySelector('#journal-status')?.textContent ?? ''),
        );

        await page.fill('#journal-search', 'purchase');
        // The search empties the view before it reads its first page, so once that read is asked
        // for, rows in the view are the search's: the rows of the plain view, scrolled to its
        // end, are all purchases too and prove nothing.
        await page.waitForFunction(() => {
          const reads = /** @type {any} */ (window).reads;
          const shown = [...document.querySelectorAll('#journal > li')];
          return (
            reads.some((/** @type {{text?: string}} */ read) => read.text === 'purchase') &&
            shown.length > 0 &&
            shown.every((li) => li.textContent?.includes('purchase'))
          );
        });
        await rows.filter({ hasText: '"purchase_449"' }).waitFor();
        // Older pages as the list is scrolled, until the host says there is nothing older.
        while (/older entries load/.test((await status.textContent()) ?? '')) {
          const shown = await shownCount(page);
          await toTheEnd();
          await page.waitForFunction((count) => {
            const text = document.querySelector('#journal-status')?.textContent ?? '';
            return (
              Number(/^(\d+) entr/.exec(text)?.[1]) > count || !/older entries load/.test(text)
            );
          }, shown);
        }
        // Measuring the rows it has just shown may lengthen the list below the view, as a reader
        // sees when scrolling down: scroll to the end again until the oldest entry is there.
        await page
          .waitForFunction(
            () => {
              const scroller = /** @type {HTMLElement} */ (
                document.querySelector('#journal-scroll')
              );
              scroller.scrollTop = scroller.scrollHeight;
              return [...document.querySelectorAll('#journal > li')].some((li) =>
                li.textContent?.includes('"purchase_0"'),
              );
            },
            undefined,
            { polling: 100, timeout: 20_000 },
          )
          .catch(async (error) => {
            throw new Error(
              `the oldest match is not shown; the status reads: ${await status.textContent()}`,
              { cause: error },
            );
          });
        assert.equal(await shownCount(page), 450);
        assert.ok(await page.locator('#journal-older').isHidden());
        /** @returns {Promise<Array<{text?: string, before?: number}>>} */
        const readsSoFar = () =>
          /** @type {Page} */ (page).evaluate(() => /** @type {any} */ (window).reads);
        const reads = await readsSoFar();
        await page.waitForTimeout(500);
        assert.equal((await readsSoFar()).length, reads.length, 'nothing is asked after the end');
        const searches = reads.filter((read) => read.text === 'purchase');
        assert.equal(searches[0].before, undefined, 'the first page is the newest');
        const befores = searches.slice(1).map((read) => Number(read.before));
        assert.ok(befores.length > 0, JSON.stringify(searches));
        assert.ok(
          befores.every((before, index) => index === 0 || before < befores[index - 1]),
          `each page ends where the one before began: ${JSON.stringify(searches)}`,
        );
        // Past the first, each page starts below the oldest entry shown: one of the matches.
        const matches = await device(page, 'journal.read', {
          text: 'purchase',
          since: 0,
          limit: 1000,
        });
        const sequences = new Set(
          matches.entries.map((/** @type {{sequence: number}} */ entry) => entry.sequence),
        );
        assert.deepEqual(
          befores.slice(1).filter((before) => !sequences.has(before)),
          [],
          JSON.stringify(searches),
        );
      } finally {
        await page?.close();
        assert.equal(await own.stop(), 0, own.stderr());
      }
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  });
});

describe("the dev console's access", () => {
  /** @type {Awaited<ReturnType<typeof startApp>>} */ let app;
  before(async () => {
    app = await startApp();
  });
  after(async () => {
    assert.equal(await app?.stop(), 0, app?.stderr());
  });

  test('without the token the page says how to get it and opens no bridge', async () => {
    const page = await browser.context.newPage();
    await page.goto(app.origin + '/');
    await page.waitForSelector('#state[data-state="no-token"]');
    assert.match(
      (await page.getByRole('alert').textContent()) ?? '',
      /needs the bridge token\. Open the start URL that the app printed/,
    );
    await page.close();
  });

  test('a page from another origin cannot open the bridge, even with the token', async () => {
    const foreign = createServer((_request, response) => {
      response.setHeader('Content-Type', 'text/html');
      response.end('<!doctype html><title>foreign</title>');
    });
    await new Promise((resolve) => {
      foreign.listen(0, '127.0.0.1', () => resolve(undefined));
    });
    const address = foreign.address();
    const foreignPort = typeof address === 'object' && address ? address.port : 0;
    const page = await browser.context.newPage();
    try {
      await page.goto(`http://localhost:${foreignPort}/`);
      const outcome = await page.evaluate(
        async ({ port, token }) => {
          const attempt = (/** @type {string} */ url) =>
            new Promise((resolve) => {
              const socket = new WebSocket(url, ['app-bridge', `token.${token}`]);
              socket.onopen = () => {
                socket.close();
                resolve('open');
              };
              socket.onclose = (event) => resolve(`closed ${event.code}`);
            });
          const viaLoopback = await attempt(`ws://127.0.0.1:${port}/bridge`);
          // Nor can it read the console's files across origins.
          const read = await fetch(`http://127.0.0.1:${port}/bridge.js`).then(
            () => 'read',
            () => 'blocked',
          );
          return { viaLoopback, read };
        },
        { port: app.port, token: app.token },
      );
      assert.deepEqual(outcome, { viaLoopback: 'closed 1006', read: 'blocked' });
    } finally {
      await page.close();
      foreign.close();
    }
    // The start URL is the one place the token is written; refusals are logged without it.
    assert.equal(app.stderr().split(app.token).length - 1, 1, app.stderr());
    assert.match(app.stderr(), /refused an HTTP request: 403/);
  });
});
