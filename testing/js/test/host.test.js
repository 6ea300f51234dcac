// @ts-check
// Starting and stopping the host, and the page URLs it gives.
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { connect, hostBinary, startHost } from '../index.js';
import { until } from '../wait.js';

describe('startHost', () => {
  test(
    'starts on a free port with the given token, gives page URLs for both kinds of page, and ' +
      'stops cleanly',
    async () => {
      const token = 'kit-host-test-token-0123456789abcdef';
      const host = await startHost({ token });
      try {
        assert.match(host.origin, /^http:\/\/127\.0\.0\.1:\d+$/);
        assert.notEqual(host.port, 8417);
        assert.equal(host.url, `${host.origin}/#token=${token}`);
        assert.equal(host.bridgeUrl, `ws://127.0.0.1:${host.port}/bridge`);
        const cases = [
          ['/', `${host.origin}/#token=${token}`],
          ['/app/index.html?x=1', `${host.origin}/app/index.html?x=1#token=${token}`],
          [
            'http://127.0.0.1:5173/',
            `http://127.0.0.1:5173/#token=${token}&host=127.0.0.1:${host.port}`,
          ],
          [
            'http://localhost:5173/#/route',
            `http://localhost:5173/#/route&token=${token}&host=127.0.0.1:${host.port}`,
          ],
        ];
        for (const [target, expected] of cases)
          assert.equal(host.pageUrl(target), expected, target);
      } finally {
        assert.equal(await host.stop(), 0, host.stderr());
      }
      assert.equal(await host.stop(), 0, 'a second stop answers the same');
    },
  );

  test("leaves the caller's own APP_HOST_ variables out and passes its options on", async () => {
    process.env.APP_HOST_WEB_DIR = '/nonexistent-folder-of-the-caller';
    try {
      const host = await startHost({
        allowedOrigins: ['http://localhost:5173', 'http://127.0.0.1:3000'],
      });
      try {
        // Printed after the start URL, which is all startHost waits for.
        await until(() => /pages of http:\/\/127\.0\.0\.1:3000/.test(host.stderr()), {
          what: () => 'the start lines of the allowed origins',
        });
        assert.match(
          host.stderr(),
          /app: pages of http:\/\/localhost:5173 may open the bridge: http:\/\/localhost:5173\/#token=[^&]+&host=127\.0\.0\.1:\d+\n/,
        );
        assert.match(host.stderr(), /app: pages of http:\/\/127\.0\.0\.1:3000 may open the bridge/);
      } finally {
        await host.stop();
      }
    } finally {
      delete process.env.APP_HOST_WEB_DIR;
    }
  });

  test('a device ends with its host unless a state file keeps it for the next start', async () => {
    const folder = await mkdtemp(join(tmpdir(), 'kit-state-'));
    /**
     * The app instance id of a started host's device.
     * @param {import('../index.js').HostOptions} options
     */
    const instanceIdOf = async (options) => {
      const host = await startHost(options);
      const client = await connect(host);
      try {
        return (await client.plugins.FirebaseAnalytics.getAppInstanceId()).appInstanceId;
      } finally {
        client.close();
        assert.equal(await host.stop(), 0, host.stderr());
      }
    };
    try {
      const state = join(folder, 'device.db');
      const kept = await instanceIdOf({ state });
      assert.equal(await instanceIdOf({ state }), kept);
      assert.notEqual(await instanceIdOf({}), await instanceIdOf({}));
    } finally {
      await rm(folder, { recursive: true, force: true });
    }
  });

  test('a project of its own names the send API project the device pushes through', async () => {
    const host = await startHost({ projectId: 'news-staging' });
    const client = await connect(host);
    try {
      assert.equal(host.projectId, 'news-staging');
      const { token } = await client.plugins.FirebaseMessaging.getToken();
      const sent = await client.device.push({ token, notification: { title: 'Staging' } });
      assert.equal(sent.name, `projects/news-staging/messages/${sent.id}`);
    } finally {
      client.close();
      assert.equal(await host.stop(), 0, host.stderr());
    }
  });

  test('a host that cannot start rejects with its own words', async () => {
    const cases = [
      [
        { allowedOrigins: ['localhost:5173'] },
        /exited with status 2[\s\S]*APP_HOST_ALLOWED_ORIGINS: "localhost:5173" is not an origin/,
      ],
      [
        { token: 'short' },
        /exited with status 2[\s\S]*APP_HOST_TOKEN must be at least 32 characters/,
      ],
      [{ bin: '/nonexistent/bin/app' }, /could not be started/],
    ];
    for (const [options, expected] of cases) {
      await assert.rejects(startHost(/** @type {any} */ (options)), expected);
    }
  });

  test("the program is the option, else APP_HOST_BIN, else the repository's build", () => {
    const saved = process.env.APP_HOST_BIN;
    try {
      process.env.APP_HOST_BIN = '/from/the/variable/app';
      assert.equal(hostBinary('/from/the/option/app'), '/from/the/option/app');
      assert.equal(hostBinary(), '/from/the/variable/app');
      delete process.env.APP_HOST_BIN;
      // A release or debug build of this repository, or a clear error where there is none.
      try {
        assert.match(hostBinary(), /\/build\/(release|debug)\/bin\/app$/);
      } catch (error) {
        assert.match(String(error), /no host program: build it/);
      }
    } finally {
      if (saved === undefined) delete process.env.APP_HOST_BIN;
      else process.env.APP_HOST_BIN = saved;
    }
  });
});
