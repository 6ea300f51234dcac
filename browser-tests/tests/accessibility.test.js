// @ts-check
// The dev console checked with axe-core over every tab, at a desktop and a phone size, in the
// light and the dark color scheme, with content on every tab (answers, events, journal rows with
// warnings and device actions, delivered notifications, remote-config values, history).
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { after, before, describe, test } from 'node:test';
import { openConsole, startApp, startBrowser } from '../harness.js';

/** @typedef {import('playwright-core').Page} Page */

const axePath = createRequire(import.meta.url).resolve('axe-core/axe.min.js');

const VIEWPORTS = [
  { width: 1280, height: 800 },
  { width: 390, height: 844 },
];
const SCHEMES = /** @type {const} */ (['light', 'dark']);
/** Impacts that fail the check for every rule. */
const SEVERE = new Set(['serious', 'critical']);
/** Rules that fail the check at any impact. */
const STRICT = new Set([
  'landmark-one-main',
  'region',
  'heading-order',
  'listitem',
  'aria-allowed-role',
]);

/**
 * Fills every tab with what a session shows: answers, events, journal rows with warnings and
 * device actions, a delivered notification, remote-config values and history.
 * @param {Page} page
 */
async function fill(page) {
  await page.evaluate(async () => {
    const w = /** @type {any} */ (window);
    const { FirebaseAnalytics, FirebaseMessaging } = w.plugins;
    await FirebaseAnalytics.logEvent({ name: 'ga_promo', params: { note: 'x'.repeat(120) } });
    await FirebaseMessaging.addListener('notificationReceived', () => undefined);
    const { token } = await FirebaseMessaging.getToken();
    await w.bridge.device('messaging.send', {
      message: { token, notification: { title: 'Hello', body: 'A delivered one' } },
    });
    await w.bridge.device('remoteConfig.publish', {
      template: { parameters: { welcome: { defaultValue: { value: 'Hi' } } } },
    });
  });
  // Answers on cards and runs in the history, through the console's own cards.
  for (const [tab, selector] of [
    ['analytics', '.card[data-method="logEvent"]'],
    ['messaging', '.card[data-method="getToken"]'],
    ['remote-config', '.card[data-method="getString"]'],
  ]) {
    await page.locator(`#tabs button[data-tab="${tab}"]`).click();
    const card = page.locator(selector);
    await card.locator('button.call').click();
    await card.locator('.answer:not([hidden]):not([data-outcome="pending"])').waitFor();
  }
  await page.locator('.notifications li[data-notification]').first().waitFor({ state: 'attached' });
  await page.locator('.values tr[data-key="welcome"]').waitFor({ state: 'attached' });
  await page.locator('#journal > li[data-warn]').first().waitFor({ state: 'attached' });
}

/**
 * The violations that fail the check, on the page as it is shown.
 * @param {Page} page
 * @returns {Promise<string[]>}
 */
async function violations(page) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ path: axePath });
  /** @type {Array<{id: string, impact: string | null, nodes: Array<{target: unknown[]}>}>} */
  const found = await page.evaluate(async () => {
    const result = await /** @type {any} */ (window).axe.run(document, {
      resultTypes: ['violations'],
    });
    return result.violations.map((/** @type {any} */ violation) => ({
      id: violation.id,
      impact: violation.impact,
      nodes: violation.nodes.map((/** @type {any} */ node) => ({ target: node.target })),
    }));
  });
  return found
    .filter((violation) => SEVERE.has(violation.impact ?? '') || STRICT.has(violation.id))
    .map(
      (violation) =>
        `${violation.id} (${violation.impact}, ${violation.nodes.length} nodes): ` +
        violation.nodes
          .slice(0, 3)
          .map((node) => JSON.stringify(node.target))
          .join(' '),
    );
}

describe('the dev console for assistive technology', () => {
  /** @type {Awaited<ReturnType<typeof startBrowser>>} */ let browser;
  /** @type {Awaited<ReturnType<typeof startApp>>} */ let app;
  before(async () => {
    browser = await startBrowser();
    app = await startApp();
  });
  after(async () => {
    await browser?.close();
    assert.equal(await app?.stop(), 0, app?.stderr());
  });

  for (const viewport of VIEWPORTS) {
    const size = `${viewport.width}×${viewport.height}`;
    test(`axe-core finds nothing serious on any tab at ${size}, light and dark`, async () => {
      const { page, errors } = await openConsole(browser.context, app.url, viewport);
      try {
        await fill(page);
        /** @type {string[]} */
        const failures = [];
        const tabs = page.locator('#tabs button[role="tab"]');
        for (const scheme of SCHEMES) {
          await page.emulateMedia({ colorScheme: scheme });
          for (let index = 0; index < (await tabs.count()); ++index) {
            const tab = tabs.nth(index);
            if (!(await tab.isVisible())) continue;
            await tab.click();
            const name = await tab.textContent();
            for (const violation of await violations(page))
              failures.push(`${scheme}, ${name}: ${violation}`);
          }
        }
        assert.deepEqual(failures, []);
        assert.deepEqual(errors, []);
      } finally {
        await page.close();
      }
    });
  }
});
