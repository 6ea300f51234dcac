// @ts-check
// The news app in chromium against the host, driven with the test kit: the host serves the app's
// folder, and each test plays the user, the phone and the services.
import assert from 'node:assert/strict';
import { dirname, join } from 'node:path';
import { after, afterEach, before, beforeEach, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { connect, startHost } from 'app-host-test-kit';
import { launchChromium, openPage } from 'app-host-test-kit/playwright';

const appFolder = join(dirname(fileURLToPath(import.meta.url)), '..');

describe('the news app', () => {
  /** @type {Awaited<ReturnType<typeof launchChromium>>} */ let browser;
  /** @type {import('app-host-test-kit').Host} */ let host;
  before(async () => {
    browser = await launchChromium();
  });
  after(async () => {
    await browser?.close();
  });
  beforeEach(async () => {
    host = await startHost({
      webDir: appFolder,
      projectId: 'news-example',
      env: { APP_HOST_REMOTE_CONFIG_TEMPLATE: join(appFolder, 'remote-config.json') },
    });
  });
  afterEach(async () => {
    assert.equal(await host.stop(), 0, host.stderr());
  });

  /** Opens the app and waits until it has started (its welcome comes from remote config). */
  async function openApp() {
    const app = await openPage(browser, host);
    await app.journal.waitFor({ component: 'remoteConfig', op: 'addUpdateListener' });
    return app;
  }

  test('asks for permission, shows its token and subscribes to the news topic', async () => {
    const app = await openApp();
    const { page, device } = app;
    await device.promptForPermission();
    await page.click('#enable');
    assert.equal(await device.answerPermission(true), 1);
    await page
      .locator('#permission', { hasText: 'Notifications are on: you get the news.' })
      .waitFor();
    const { token, topics } = await device.messaging.state();
    assert.equal(await page.textContent('#token'), token);
    assert.deepEqual(topics, ['news']);
    assert.equal(await page.isHidden('#enable'), true);
    await app.journal.waitFor({
      component: 'analytics',
      op: 'logEvent',
      args: { name: 'notification_permission', parameters: { granted: true } },
    });
    assert.deepEqual(app.errors, []);
  });

  test('says so when the user declines, and registers for nothing', async () => {
    const app = await openApp();
    await app.device.presetPermission(false);
    await app.page.click('#enable');
    await app.page
      .locator('#permission', { hasText: 'you can turn them on in Settings' })
      .waitFor();
    await app.journal.waitFor({
      component: 'analytics',
      op: 'logEvent',
      args: { name: 'notification_permission', parameters: { granted: false } },
    });
    assert.equal(await app.page.textContent('#token'), 'none yet');
    assert.deepEqual((await app.device.messaging.state()).topics, []);
  });

  test('lists pushes to its topic while open; a tap opens the article and logs it', async () => {
    const app = await openApp();
    const { page, device } = app;
    await device.presetPermission(true);
    await page.click('#enable');
    await page.locator('#permission', { hasText: 'you get the news' }).waitFor();
    const sent = await device.push({
      topic: 'news',
      notification: { title: 'Rates fall', body: 'A first cut this year' },
      data: { article: 'rates-1' },
    });
    await page
      .locator(`#inbox li[data-id="${sent.id}"]`, { hasText: 'Rates fall: A first cut this year' })
      .waitFor();

    await device.tap(sent);
    await page.locator('#article[data-article="rates-1"]').waitFor();
    assert.equal(await page.textContent('#article-title'), 'Rates fall');
    await app.journal.waitFor({
      component: 'analytics',
      op: 'logEvent',
      args: { name: 'open_article', parameters: { article: 'rates-1', source: 'notification' } },
    });

    await device.reply(sent, 'Good news');
    await app.journal.waitFor({
      component: 'analytics',
      op: 'logEvent',
      args: { name: 'notification_reply', parameters: { article: 'rates-1', length: 9 } },
    });
    await device.dismiss(sent);
    await app.journal.waitFor({
      component: 'analytics',
      op: 'logEvent',
      args: { name: 'notification_dismissed' },
    });
    await page.click('#back');
    await page.locator('#home').waitFor();
  });

  test('a tap that came before the page listened opens its article once it runs', async () => {
    // What the web content sees on a cold start: the tap's event is held for its first listener.
    const client = await connect(host);
    await client.device.tap({
      id: 'morning-1',
      title: 'Morning briefing',
      userInfo: { article: 'briefing-7' },
    });
    client.close();
    const app = await openPage(browser, host);
    await app.page.locator('#article[data-article="briefing-7"]').waitFor();
    assert.equal(await app.page.textContent('#article-title'), 'Morning briefing');
  });

  test('a tap that launched the app opens its article (a cold start)', async () => {
    const app = await openApp();
    const { page, device } = app;
    await device.presetPermission(true);
    await page.click('#enable');
    await page.locator('#permission', { hasText: 'you get the news' }).waitFor();
    const since = await app.journal.mark();
    // Terminated, the app hears nothing of the push; the tap launches it, and its listener, set
    // again as it starts, gets the tap.
    await device.coldStartFromNotification({
      topic: 'news',
      notification: { title: 'Overnight vote', body: 'The count goes on' },
      data: { article: 'vote-3' },
    });
    await page.locator('#article[data-article="vote-3"]').waitFor();
    assert.equal(await page.textContent('#article-title'), 'Overnight vote');
    await app.journal.waitFor(
      {
        component: 'analytics',
        op: 'logEvent',
        args: { name: 'open_article', parameters: { article: 'vote-3', source: 'notification' } },
      },
      { since },
    );
    assert.deepEqual(app.errors, []);
  });

  test('takes its texts from remote config and follows a published template', async () => {
    const app = await openApp();
    const { page, device } = app;
    assert.equal(await page.textContent('#welcome'), "Today's news");
    assert.equal(await page.isHidden('#banner'), true);
    assert.deepEqual(
      await device.publishTemplate({
        welcome_message: 'Election night',
        show_banner: 'yes',
        banner_text: 'Live results',
      }),
      ['banner_text', 'show_banner', 'welcome_message'],
    );
    await page.locator('#welcome', { hasText: 'Election night' }).waitFor();
    await page.locator('#banner:visible', { hasText: 'Live results' }).waitFor();
    await device.publishTemplate({ parameters: {} });
    await page.locator('#welcome', { hasText: 'Welcome' }).waitFor();
  });

  test('logs its opening and its screens', async () => {
    const app = await openApp();
    const analytics = (/** @type {Record<string, unknown>} */ args) => ({
      component: 'analytics',
      op: 'logEvent',
      args,
    });
    const opened = await app.journal.waitFor(analytics({ name: 'app_open' }));
    const home = await app.journal.waitFor(
      analytics({ name: 'screen_view', parameters: { screen_name: 'home' } }),
    );
    assert.ok(home.sequence > opened.sequence);
  });
});
