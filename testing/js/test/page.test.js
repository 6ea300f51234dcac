// @ts-check
// The page fixture in chromium: a page the host serves and a page of a dev server, each with the
// bridge connected and the device driven over the page's own connection; and the origins and
// tokens the host refuses.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startHost } from '../index.js';
import { launchChromium, openPage } from '../playwright.js';
import { devServer, fixtures } from './helpers.js';

describe('the page fixture', () => {
  /** @type {import('playwright-core').Browser} */ let browser;
  /** @type {Awaited<ReturnType<typeof devServer>>} */ let server;
  before(async () => {
    browser = await launchChromium();
    server = await devServer(fixtures);
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });

  /**
   * @param {import('../index.js').HostOptions} options
   * @param {(host: import('../index.js').Host) => Promise<void>} body
   */
  async function withHost(options, body) {
    const host = await startHost(options);
    try {
      await body(host);
    } finally {
      assert.equal(await host.stop(), 0, host.stderr());
    }
  }

  /**
   * The page's own view of a push, and the test's: the same event.
   * @param {import('../playwright.js').AppPage} app
   */
  async function pushReachesThePage(app) {
    await app.page.evaluate(() => /** @type {any} */ (window).plugins.FirebaseMessaging.getToken());
    const sent = await app.device.push({ notification: { title: 'To the page' } });
    const seenByTest = await app.waitForEvent('FirebaseMessaging', 'notificationReceived', {
      data: { notification: { id: sent.id } },
    });
    await app.page.waitForFunction(() => /** @type {any} */ (window).received.length > 0);
    const seenByPage = await app.page.evaluate(() => /** @type {any} */ (window).received[0]);
    assert.deepEqual(seenByPage, seenByTest);
    assert.equal(seenByPage.notification.title, 'To the page');
    const entry = await app.journal.waitFor({ component: 'messaging', op: 'messageReceived' });
    assert.deepEqual(entry.args.userInfo, {
      aps: { alert: { title: 'To the page' } },
      'gcm.message_id': sent.id,
    });
  }

  test('opens a page the host serves, with the bridge connected', async () => {
    await withHost({ webDir: fixtures }, async (host) => {
      const app = await openPage(browser, host);
      assert.equal(await app.page.getAttribute('body', 'data-state'), 'open');
      await pushReachesThePage(app);
      // The test's device answers never reached the page's bridge as answers to its calls.
      assert.deepEqual(
        await app.page.evaluate(() => /** @type {any} */ (window).bridge.state),
        'open',
      );
      assert.deepEqual(app.errors, []);
      await app.page.close();
    });
  });

  test("opens an allowed dev server's page, which loads the bridge from the host", async () => {
    await withHost({ allowedOrigins: [server.origin] }, async (host) => {
      const app = await openPage(browser, host, { url: `${server.origin}/` });
      assert.equal(new URL(app.page.url()).origin, server.origin);
      await pushReachesThePage(app);
      // After a reload the page connects again, and the device goes over the new connection.
      await app.reload();
      assert.equal(app.connections, 2);
      assert.deepEqual(
        await app.device.host.info(),
        await app.page.evaluate(() => {
          const { instance, startedAt } = /** @type {any} */ (window).bridge.host;
          return { instance, startedAt };
        }),
      );
      await app.page.close();
    });
  });

  test(
    'an allowed page with a token the host does not know is told so; another origin never ' +
      'connects',
    async () => {
      await withHost({ allowedOrigins: [server.origin] }, async (host) => {
        const page = await browser.newPage();
        await page.goto(
          `${server.origin}/#token=not-the-token-0123456789abcdefghij&host=127.0.0.1:${host.port}`,
        );
        // The 401 of the bridge is readable by an allowed page: the bridge stops retrying.
        await page.waitForSelector('body[data-state="unauthorized"]', { state: 'attached' });
        await page.close();
      });
      await withHost({}, async (host) => {
        // The fixture says so before it opens the page, naming the origin...
        await assert.rejects(
          openPage(browser, host, { url: `${server.origin}/` }),
          new RegExp(
            `the host does not let pages of ${server.origin} open the bridge: start it with ` +
              `allowedOrigins: \\['${server.origin}'\\]`,
          ),
        );
        // ...the host's module cannot be loaded from another origin...
        const foreign = await browser.newPage();
        /** @type {string[]} */
        const failed = [];
        foreign.on('requestfailed', (request) => failed.push(request.url()));
        await foreign.goto(host.pageUrl(`${server.origin}/`));
        await foreign.waitForSelector('body[data-state^="failed"]', { state: 'attached' });
        assert.deepEqual(failed, [`http://127.0.0.1:${host.port}/bridge.js`]);
        await foreign.close();
        // ...and its own copy of the module cannot open the bridge.
        const page = await browser.newPage();
        await page.goto(host.pageUrl(`${server.origin}/#module=local`));
        await page.waitForSelector('body[data-state="retrying"]', { state: 'attached' });
        await page.close();
        assert.match(
          host.stderr(),
          /refused an HTTP request: 403 the bridge takes connections from this server's own pages only/,
        );
      });
    },
  );
});
