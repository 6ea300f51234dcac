// @ts-check
// The kit's fixtures in Playwright's runner: a fresh host per test and the page with the bridge.
import { expect, test } from '../../playwright-test.js';
import { fixtures } from '../helpers.js';

test.use({ hostOptions: { webDir: fixtures } });

test('the page opens the bridge and hears a push the device sends', async ({ app }) => {
  await expect(app.page.locator('body')).toHaveAttribute('data-state', 'open');
  await app.page.evaluate(() => /** @type {any} */ (window).plugins.FirebaseMessaging.getToken());
  const sent = await app.device.push({ notification: { title: 'From the runner' } });
  const event = await app.waitForEvent('FirebaseMessaging', 'notificationReceived');
  expect(event.notification.id).toBe(sent.id);
  await expect
    .poll(() => app.page.evaluate(() => /** @type {any} */ (window).received.length))
    .toBe(1);
});

test('each test has a host of its own', async ({ app, host }) => {
  const entries = await app.journal.entries({ component: 'messaging', op: 'messageReceived' });
  expect(entries).toEqual([]);
  expect(host.stderr()).toContain(`127.0.0.1:${host.port}`);
});
