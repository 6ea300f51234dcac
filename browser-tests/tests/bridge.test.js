// @ts-check
// The web side of the bridge (web/bridge.js) in a real browser against the built application.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { bridgePage, freePort, startApp, startBrowser } from '../harness.js';

/** @typedef {import('../../web/types/index').Plugins} Plugins */

describe('the web side of the bridge', () => {
  /** @type {Awaited<ReturnType<typeof startBrowser>>} */ let browser;
  before(async () => {
    browser = await startBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  test('plugin functions resolve and reject as the plugins and the bridge answer', async () => {
    const app = await startApp();
    try {
      const page = await bridgePage(browser.context, app);
      const results = await page.evaluate(async () => {
        const w = /** @type {any} */ (window);
        /** @type {Plugins} */
        const plugins = w.bridgeModule.pluginsOf(w.bridge);
        /**
         * @param {Promise<unknown>} promise
         * @returns {Promise<{resolved?: unknown, rejected?: string, code?: string | null}>}
         */
        const outcome = (promise) =>
          promise.then(
            (data) => ({ resolved: data ?? null }),
            (error) => ({ rejected: error.message, code: error.code ?? null }),
          );
        return {
          supported: await outcome(plugins.FirebaseMessaging.isSupported()),
          missingKey: await outcome(
            plugins.FirebaseAnalytics.setUserProperty(/** @type {any} */ ({ value: 'x' })),
          ),
          unimplemented: await outcome(plugins.FirebaseAnalytics.isEnabled()),
          unknownMethod: await outcome(w.bridge.call('FirebaseAnalytics', 'noSuchMethod')),
          unknownPlugin: await outcome(w.bridge.call('NoSuchPlugin', 'logEvent')),
          unknownAction: await outcome(w.bridge.device('no.such.action')),
          tooLarge: await outcome(
            plugins.FirebaseAnalytics.logEvent({
              name: 'big',
              params: { blob: 'x'.repeat(1100000) },
            }),
          ),
          afterwards: await outcome(plugins.FirebaseAnalytics.logEvent({ name: 'after' })),
        };
      });
      assert.deepEqual(results.supported, { resolved: { isSupported: true } });
      assert.deepEqual(results.missingKey, { rejected: 'key must be provided.', code: null });
      assert.deepEqual(results.unimplemented, {
        rejected: 'Not implemented on iOS.',
        code: 'UNIMPLEMENTED',
      });
      assert.equal(results.unknownMethod.code, 'UNKNOWN_METHOD');
      assert.equal(results.unknownPlugin.code, 'UNKNOWN_PLUGIN');
      assert.match(results.unknownAction.rejected ?? '', /no\.such\.action/);
      assert.equal(results.tooLarge.code, 'BAD_MESSAGE');
      assert.deepEqual(results.afterwards, { resolved: null });
      await page.close();
    } finally {
      assert.equal(await app.stop(), 0, app.stderr());
    }
  });

  test('a message over the limit gets an error; a frame far over it closes with 1009', async () => {
    const app = await startApp();
    try {
      const page = await browser.context.newPage();
      await page.goto(`${app.origin}/config.json`);
      const result = await page.evaluate(
        async ({ token }) => {
          const socket = new WebSocket(`ws://${location.host}/bridge`, [
            'app-bridge',
            `token.${token}`,
          ]);
          /** @type {any[]} */
          const received = [];
          /** @type {{code: number, reason: string} | null} */
          let closed = null;
          socket.onmessage = (event) => received.push(JSON.parse(event.data));
          socket.onclose = (event) => {
            closed = { code: event.code, reason: event.reason };
          };
          await new Promise((resolve) => {
            socket.onopen = resolve;
          });
          const wait = (/** @type {() => boolean} */ predicate) =>
            new Promise((resolve) => {
              const poll = () => (predicate() ? resolve(true) : setTimeout(poll, 20));
              poll();
            });
          socket.send(
            JSON.stringify({
              type: 'call',
              id: 'big',
              plugin: 'FirebaseAnalytics',
              method: 'logEvent',
              options: { name: 'x'.repeat(2 * 1024 * 1024) },
            }),
          );
          socket.send(
            '{"type":"device","id":"d1","action":"journal.read","args":{"component":"nothing"}}',
          );
          await wait(() => received.some((message) => message.id === 'd1'));
          socket.send(`"${'y'.repeat(21 * 1024 * 1024)}"`);
          await wait(() => closed !== null);
          return {
            received,
            closed: /** @type {{code: number, reason: string} | null} */ (closed),
          };
        },
        { token: app.token },
      );
      assert.equal(result.received[0].type, 'error');
      assert.equal(result.received[0].code, 'BAD_MESSAGE');
      assert.deepEqual(result.received[1], {
        type: 'device-result',
        id: 'd1',
        ok: true,
        data: { entries: [], more: false, dropped: 0 },
      });
      assert.equal(result.closed?.code, 1009);
      assert.match(result.closed?.reason ?? '', /^message too big: the limit is \d+ bytes$/);
      await page.close();
    } finally {
      assert.equal(await app.stop(), 0, app.stderr());
    }
  });

  test("events sent while no page listens are held for the next page's listener", async () => {
    const app = await startApp();
    try {
      const first = await bridgePage(browser.context, app);
      await first.evaluate(() =>
        /** @type {any} */ (window).bridge.device('messaging.refreshToken', { token: 'held-1' }),
      );
      await first.close();
      const second = await bridgePage(browser.context, app);
      const tokens = await second.evaluate(async () => {
        const w = /** @type {any} */ (window);
        /** @type {Plugins} */
        const plugins = w.bridgeModule.pluginsOf(w.bridge);
        /** @type {string[]} */
        const seen = [];
        await plugins.FirebaseMessaging.addListener('tokenReceived', (event) =>
          seen.push(event.token),
        );
        await w.until(() => seen.length > 0);
        return seen;
      });
      assert.deepEqual(tokens, ['held-1']);
      await second.close();
    } finally {
      assert.equal(await app.stop(), 0, app.stderr());
    }
  });

  test(
    'after a restart it registers its listeners again and rejects the calls made while the ' +
      'host was away',
    async () => {
      const port = await freePort();
      const token = 'reconnect-token-0123456789abcdef';
      let app = await startApp({ port, token });
      try {
        const page = await bridgePage(browser.context, app);
        await page.evaluate(async () => {
          const w = /** @type {any} */ (window);
          /** @type {Plugins} */
          const plugins = w.bridgeModule.pluginsOf(w.bridge);
          w.tokens = [];
          w.hosts = [];
          w.bridge.addEventListener('host', (/** @type {any} */ event) =>
            w.hosts.push(event.detail),
          );
          await plugins.FirebaseMessaging.addListener('tokenReceived', (event) =>
            w.tokens.push(event.token),
          );
        });
        const before = await page.evaluate(() => /** @type {any} */ (window).bridge.host);
        assert.match(before.instance, /^[0-9a-f]{32}$/);
        assert.equal(await app.stop(), 0, app.stderr());
        await page.waitForFunction(() => /** @type {any} */ (window).bridge.state === 'retrying');
        await page.evaluate(() => {
          const w = /** @type {any} */ (window);
          w.whileAway = w.bridge.call('FirebaseMessaging', 'isSupported').then(
            (/** @type {unknown} */ data) => ({ data }),
            (/** @type {any} */ error) => ({ code: error.code }),
          );
        });
        app = await startApp({ port, token });
        await page.waitForFunction(
          () => /** @type {any} */ (window).bridge.state === 'open',
          null,
          {
            timeout: 10000,
          },
        );
        // Meant for the process that went away: not replayed into the new one.
        assert.deepEqual(await page.evaluate(() => /** @type {any} */ (window).whileAway), {
          code: 'HOST_RESTARTED',
        });
        const hosts = await page.evaluate(() => /** @type {any} */ (window).hosts);
        assert.equal(hosts.length, 1);
        assert.equal(hosts[0].restarted, true);
        assert.notEqual(hosts[0].instance, before.instance);
        const tokens = await page.evaluate(async () => {
          const w = /** @type {any} */ (window);
          await w.bridge.device('messaging.refreshToken', { token: 'after-restart' });
          await w.until(() => w.tokens.length > 0);
          return w.tokens;
        });
        assert.deepEqual(tokens, ['after-restart']);
        await page.close();
      } finally {
        assert.equal(await app.stop(), 0, app.stderr());
      }
    },
  );

  test('a call made during a drop goes out when the same host process is back', async () => {
    const app = await startApp();
    try {
      const page = await browser.context.newPage();
      await page.goto(`${app.origin}/config.json#token=${app.token}`);
      const result = await page.evaluate(async () => {
        const modulePath = '/bridge.js';
        /** @type {{Bridge: typeof import('../../web/bridge.js').Bridge}} */
        const { Bridge } = await import(modulePath);
        /** @type {WebSocket[]} */
        const sockets = [];
        // Records the sockets, so that the page can drop the connection as a network would.
        const Recording = class extends WebSocket {
          /** @param {string | URL} url @param {string | string[]} [protocols] */
          constructor(url, protocols) {
            super(url, protocols);
            sockets.push(this);
          }
        };
        const token = new URLSearchParams(location.hash.slice(1)).get('token') ?? '';
        const bridge = new Bridge({
          url: `ws://${location.host}/bridge`,
          token,
          WebSocketImpl: Recording,
        });
        const until = (/** @type {() => boolean} */ predicate) =>
          new Promise((resolve) => {
            const poll = () => (predicate() ? resolve(true) : setTimeout(poll, 20));
            poll();
          });
        bridge.connect();
        await until(() => bridge.state === 'open');
        sockets[0].close();
        await until(() => bridge.state === 'retrying');
        const whileAway = bridge.call('FirebaseMessaging', 'isSupported');
        /** @type {any[]} */
        const hosts = [];
        bridge.addEventListener('host', (/** @type {Event} */ event) =>
          hosts.push(/** @type {CustomEvent} */ (event).detail),
        );
        const data = await whileAway;
        return { data, sockets: sockets.length, restarted: hosts.map((host) => host.restarted) };
      });
      assert.deepEqual(result, { data: { isSupported: true }, sockets: 2, restarted: [false] });
      await page.close();
    } finally {
      assert.equal(await app.stop(), 0, app.stderr());
    }
  });

  test('a host that refuses the token ends the retries and the waiting calls', async () => {
    const port = await freePort();
    let app = await startApp({ port, token: 'first-token-0123456789abcdef-0123' });
    try {
      const page = await bridgePage(browser.context, app);
      await page.evaluate(() => {
        const w = /** @type {any} */ (window);
        w.states = [];
        w.bridge.addEventListener('state', (/** @type {any} */ event) =>
          w.states.push(event.detail),
        );
      });
      assert.equal(await app.stop(), 0, app.stderr());
      await page.waitForFunction(() => /** @type {any} */ (window).bridge.state === 'retrying');
      await page.evaluate(() => {
        const w = /** @type {any} */ (window);
        w.whileAway = w.bridge.call('FirebaseMessaging', 'isSupported').then(
          () => ({ settled: 'resolved' }),
          (/** @type {any} */ error) => ({ code: error.code }),
        );
      });
      app = await startApp({ port, token: 'second-token-0123456789abcdef-012' });
      await page.waitForFunction(
        () => /** @type {any} */ (window).bridge.state === 'unauthorized',
        null,
        { timeout: 10000 },
      );
      assert.deepEqual(await page.evaluate(() => /** @type {any} */ (window).whileAway), {
        code: 'UNAUTHORIZED',
      });
      // No more attempts: the state stays, and the host sees no further upgrade.
      await page.waitForTimeout(1500);
      const states = await page.evaluate(() => /** @type {any} */ (window).states);
      assert.equal(states.at(-1), 'unauthorized');
      assert.equal(
        states.filter((/** @type {string} */ state) => state === 'unauthorized').length,
        1,
      );
      assert.equal(states.indexOf('connecting', states.indexOf('unauthorized')), -1);
      await page.close();
    } finally {
      assert.equal(await app.stop(), 0, app.stderr());
    }
  });
});
