// @ts-check
// The dev console in a real browser against the built application.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, describe, test } from 'node:test';
import { openConsole, startApp, startBrowser } from '../harness.js';

/** @typedef {import('playwright-core').Page} Page */

/** Clicks the call button of a method card. @param {Page} page @param {string} plugin @param {string} method */
async function callMethod(page, plugin, method) {
  const card = page.locator(`.card[data-plugin="${plugin}"][data-method="${method}"]`);
  await card.locator('button.call').click();
  await card.locator('.answer[data-outcome]:not([data-outcome="pending"])').waitFor();
  return card.locator('.answer');
}

/** @param {Page} page @param {string} id */
async function showTab(page, id) {
  await page.click(`#tabs button[data-tab="${id}"]`);
}

/** The stream entry of a kind whose text holds `text`. @param {Page} page @param {string} kind @param {string} text */
function streamEntry(page, kind, text) {
  return page.locator(`#stream li[data-kind="${kind}"]`, { hasText: text });
}

describe('the dev console', () => {
  /** @type {Awaited<ReturnType<typeof startApp>>} */ let app;
  /** @type {Awaited<ReturnType<typeof startBrowser>>} */ let browser;

  before(async () => {
    app = await startApp();
    browser = await startBrowser();
  });
  after(async () => {
    await browser?.close();
    assert.equal(await app?.stop(), 0, app?.stderr());
  });

  test('loads with the token, calls logEvent and sees the journal entry live', async () => {
    const { page, errors } = await openConsole(browser.context, app.url);
    const answer = await callMethod(page, 'FirebaseAnalytics', 'logEvent');
    assert.equal(await answer.textContent(), 'resolved (no data)');
    const entry = page.locator('#journal li[data-component="analytics"][data-op="logEvent"]');
    await entry.first().waitFor();
    assert.match(await entry.first().textContent() ?? '', /"name":"purchase"/);

    // A bad option is the plugin's reject, shown as such.
    const card = page.locator('.card[data-method="logEvent"]');
    await card.locator('textarea').fill('{"params": {}}');
    await card.locator('button.call').click();
    await card.locator('.answer[data-outcome="reject"]').waitFor();
    assert.equal(await card.locator('.answer').textContent(), 'rejected: name must be provided.');

    await page.selectOption('#journal-filter', 'appCore');
    assert.equal(await page.locator('#journal li[data-component="analytics"]').count(), 0);
    assert.ok(await page.locator('#journal li[data-component="appCore"]').count() > 0);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('a composed push reaches a notificationReceived listener, and a tap its action listener', async () => {
    const { page } = await openConsole(browser.context, app.url);
    await showTab(page, 'FirebaseMessaging');
    for (const event of ['notificationReceived', 'notificationActionPerformed']) {
      await page.click(`button.listen[data-event="${event}"]`);
      await page.locator(`button.listen[data-event="${event}"]`, { hasText: 'Remove' }).waitFor();
    }
    assert.match(await (await callMethod(page, 'FirebaseMessaging', 'getToken')).textContent() ?? '', /"token"/);

    await showTab(page, 'device');
    const composer = page.locator('.card[data-action="messaging.send"]');
    await composer.getByRole('button', { name: 'To this device’s token' }).click();
    await composer.locator('.answer', { hasText: 'addressed to the current token' }).waitFor();
    await composer.locator('button.call').click();
    await composer.locator('.answer[data-outcome="resolve"]', { hasText: '"delivered": true' }).waitFor();
    await streamEntry(page, 'event', 'FirebaseMessaging.notificationReceived').waitFor();
    assert.match(
      await streamEntry(page, 'event', 'FirebaseMessaging.notificationReceived').textContent() ?? '',
      /"title":"Your order shipped"/,
    );

    const delivered = page.locator('.notifications li[data-notification]').first();
    await delivered.waitFor();
    await delivered.locator('button.tap').click();
    await streamEntry(page, 'event', 'FirebaseMessaging.notificationActionPerformed').waitFor();
    assert.match(
      await streamEntry(page, 'event', 'notificationActionPerformed').textContent() ?? '',
      /"actionId":"tap"/,
    );
    await page.close();
  });

  test('a published template reaches an addConfigUpdateListener callback', async () => {
    const { page } = await openConsole(browser.context, app.url);
    await showTab(page, 'FirebaseRemoteConfig');
    const answer = await callMethod(page, 'FirebaseRemoteConfig', 'addConfigUpdateListener');
    const id = /kept call (\S+):/.exec(await answer.textContent() ?? '')?.[1];
    assert.ok(id, 'the kept call shows its callback id');
    // The remove form is prefilled with that id.
    assert.match(
      await page.locator('.card[data-method="removeConfigUpdateListener"] textarea').inputValue(),
      new RegExp(`"callbackId": "${id}"`),
    );

    await showTab(page, 'device');
    const publish = page.locator('.card[data-action="remoteConfig.publish"]');
    await publish.locator('button.call').click();
    await publish.locator('.answer[data-outcome="resolve"]').waitFor();
    const update = streamEntry(page, 'resolve', `FirebaseRemoteConfig.addConfigUpdateListener ${id}`);
    await update.waitFor();
    const keys = JSON.parse(await update.locator('.data').textContent() ?? '{}').updatedKeys;
    assert.deepEqual([...keys].sort(), ['feature_enabled', 'max_items', 'welcome_message']);

    await showTab(page, 'FirebaseRemoteConfig');
    const activated = await callMethod(page, 'FirebaseRemoteConfig', 'fetchAndActivate');
    assert.equal(await activated.getAttribute('data-outcome'), 'resolve', await activated.textContent() ?? '');
    const value = await callMethod(page, 'FirebaseRemoteConfig', 'getString');
    assert.deepEqual(JSON.parse((await value.textContent() ?? '').replace(/^resolved /, '')),
      { value: 'Hello from the server', source: 2 });
    await page.close();
  });

  test('the permission prompt answers requestPermissions with the user\'s choice', async () => {
    const { page } = await openConsole(browser.context, app.url);
    await showTab(page, 'FirebaseMessaging');
    for (const [choice, expected] of [['Don’t Allow', 'denied'], ['Allow', 'granted']]) {
      const card = page.locator('.card[data-method="requestPermissions"]');
      await card.locator('button.call').click();
      await page.locator('#permission-prompt[open]').waitFor();
      await page.locator('#permission-prompt').getByRole('button', { name: choice, exact: true }).click();
      await card.locator('.answer', { hasText: `"receive": "${expected}"` }).waitFor();
    }
    const check = await callMethod(page, 'FirebaseMessaging', 'checkPermissions');
    assert.match(await check.textContent() ?? '', /"receive": "granted"/);
    await page.close();
  });

  test('a page\'s own requestPermissions waits for the prompt and gets the user\'s answer', async () => {
    const { page, errors } = await openConsole(browser.context, app.url);
    const prompt = page.locator('#permission-prompt');
    for (const [choice, expected] of [['Allow', 'granted'], ['Don’t Allow', 'denied']]) {
      // The page's code, through web/bridge.js: the console's method forms play no part.
      await page.evaluate(() => {
        const w = /** @type {any} */ (window);
        w.permission = { settled: false };
        w.plugins.FirebaseMessaging.requestPermissions().then(
          (/** @type {unknown} */ result) => { w.permission = { settled: true, result }; },
          (/** @type {Error} */ error) => { w.permission = { settled: true, error: error.message }; });
      });
      await page.locator('#permission-prompt[open]').waitFor();
      assert.deepEqual(await page.evaluate(() => /** @type {any} */ (window).permission), { settled: false },
        'the call waits for the user');
      await prompt.getByRole('button', { name: choice, exact: true }).click();
      await page.waitForFunction(() => /** @type {any} */ (window).permission.settled);
      assert.deepEqual(await page.evaluate(() => /** @type {any} */ (window).permission),
        { settled: true, result: { receive: expected } });
      await page.locator('#permission-prompt:not([open])').waitFor({ state: 'attached' });
    }
    const check = await page.evaluate(() => /** @type {any} */ (window).plugins.FirebaseMessaging.checkPermissions());
    assert.deepEqual(check, { receive: 'denied' });
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('methods the platform does not offer show as unimplemented', async () => {
    const { page } = await openConsole(browser.context, app.url);
    const answer = await callMethod(page, 'FirebaseAnalytics', 'isEnabled');
    assert.equal(await answer.getAttribute('data-outcome'), 'unimplemented');
    assert.equal(await answer.textContent(), 'unimplemented: Not implemented on iOS.');
    await page.close();
  });

  test('a newer page takes the bridge over and the older one says so', async () => {
    const first = await openConsole(browser.context, app.url);
    const second = await openConsole(browser.context, app.url);
    await first.page.waitForSelector('#state[data-state="replaced"]');
    assert.match(await first.page.locator('#notice').textContent() ?? '', /Another page took over/);
    // The older page does not fight back: the newer one stays connected.
    await second.page.waitForTimeout(600);
    assert.equal(await second.page.getAttribute('#state', 'data-state'), 'open');
    await first.page.close();
    await second.page.close();
  });

  test('without the token the page says how to get it and opens no bridge', async () => {
    const page = await browser.context.newPage();
    await page.goto(app.origin + '/');
    await page.waitForSelector('#state[data-state="no-token"]');
    assert.match(await page.locator('#notice').textContent() ?? '', /Open the URL that the app printed/);
    await page.close();
  });

  test('a page from another origin cannot open the bridge, even with the token', async () => {
    const foreign = createServer((_request, response) => {
      response.setHeader('Content-Type', 'text/html');
      response.end('<!doctype html><title>foreign</title>');
    });
    await new Promise((resolve) => foreign.listen(0, '127.0.0.1', () => resolve(undefined)));
    const address = foreign.address();
    const foreignPort = typeof address === 'object' && address ? address.port : 0;
    const page = await browser.context.newPage();
    try {
      await page.goto(`http://localhost:${foreignPort}/`);
      const outcome = await page.evaluate(async ({ port, token }) => {
        const attempt = (/** @type {string} */ url) => new Promise((resolve) => {
          const socket = new WebSocket(url);
          socket.onopen = () => { socket.close(); resolve('open'); };
          socket.onclose = (event) => resolve(`closed ${event.code}`);
        });
        const viaLoopback = await attempt(`ws://127.0.0.1:${port}/bridge?token=${token}`);
        // Nor can it read the console's files across origins.
        const read = await fetch(`http://127.0.0.1:${port}/bridge.js`).then(() => 'read', () => 'blocked');
        return { viaLoopback, read };
      }, { port: app.port, token: app.token });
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
