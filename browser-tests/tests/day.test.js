// @ts-check
// A developer's day beside the host: pages that stay connected across restarts, the console beside
// the developer's own web folder, and a dev server's page that calls the REST API.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { freePort, openConsole, startApp, startBrowser } from '../harness.js';

/** @type {Awaited<ReturnType<typeof startBrowser>>} */
let browser;
/** A folder of the test's own, for state and web files. */
let scratch = '';

before(async () => {
  browser = await startBrowser();
  scratch = mkdtempSync(join(tmpdir(), 'day-test-'));
});
after(async () => {
  await browser.close();
  rmSync(scratch, { recursive: true, force: true });
});

/**
 * Serves one page on a free loopback port: another origin, as a developer's dev server is.
 * @returns {Promise<{origin: string, close: () => void}>}
 */
async function otherOrigin() {
  const server = createServer((_request, response) => {
    response.writeHead(200, { 'content-type': 'text/html' });
    response.end('<!doctype html><title>dev server</title>');
  });
  await new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve(undefined));
  });
  const address = server.address();
  const port = typeof address === 'object' && address ? address.port : 0;
  return { origin: `http://127.0.0.1:${port}`, close: () => server.close() };
}

describe('a working day beside the host', () => {
  test('a restart with the default state keeps an open console working, same URL', async () => {
    const port = await freePort();
    // The project's default device, in a state folder of the test's own.
    const options = { port, token: null, state: null, env: { XDG_STATE_HOME: scratch } };
    let own = await startApp(options);
    try {
      const { page, errors } = await openConsole(browser.context, own.url);
      const firstUrl = own.url;
      assert.equal(await own.stop(), 0, own.stderr());
      await page.waitForSelector('#state[data-state="retrying"]');
      own = await startApp(options);
      assert.equal(own.url, firstUrl, 'the host keeps its token with the device');
      await page.waitForSelector('#state[data-state="open"]', { timeout: 15000 });
      await page.getByRole('alert').filter({ hasText: 'The host restarted' }).waitFor();
      const answer = await page.evaluate(() =>
        /** @type {any} */ (window).plugins.FirebaseMessaging.isSupported(),
      );
      assert.deepEqual(answer, { isSupported: true });
      assert.deepEqual(errors, []);
      await page.close();
    } finally {
      assert.equal(await own.stop(), 0, own.stderr());
    }
  });

  test('with a web folder set the console is at /_console/ and the root is the app', async () => {
    const web = join(scratch, 'web');
    mkdirSync(web);
    writeFileSync(join(web, 'index.html'), '<!doctype html><title>my app</title><h1>mine</h1>');
    const own = await startApp({ env: { APP_HOST_WEB_DIR: web } });
    try {
      assert.match(own.url, /\/_console\/#token=/);
      // The second start line follows the first, which is all startApp waits for.
      const appLine = /app: open your app at (http:\/\/127\.0\.0\.1:\d+\/#token=\S+)\n/;
      for (let i = 0; i < 100 && !appLine.test(own.stderr()); ++i) {
        await new Promise((resolve) => {
          setTimeout(resolve, 20);
        });
      }
      assert.equal(appLine.exec(own.stderr())?.[1], own.pageUrl('/'), own.stderr());
      const { page, errors } = await openConsole(browser.context, own.url);
      assert.equal(await page.title(), 'Dev console');
      assert.deepEqual(errors, []);
      await page.goto(own.pageUrl('/'));
      assert.equal(await page.locator('h1').textContent(), 'mine');
      await page.close();
    } finally {
      assert.equal(await own.stop(), 0, own.stderr());
    }
  });

  test("the REST API answers an allowed page's preflight, and no other page's", async () => {
    const allowed = await otherOrigin();
    const other = await otherOrigin();
    const own = await startApp({ env: { APP_HOST_ALLOWED_ORIGINS: allowed.origin } });
    try {
      /** @type {Array<[string, string | {status: number, etag: boolean}]>} */
      const cases = [
        [allowed.origin, { status: 200, etag: true }],
        [other.origin, 'blocked'],
      ];
      for (const [origin, expected] of cases) {
        const page = await browser.context.newPage();
        await page.goto(origin);
        const outcome = await page.evaluate(
          async ({ api, token }) => {
            try {
              // A request with the token (and If-Match) is one the browser asks about first.
              const response = await fetch(api, {
                headers: { Authorization: `Bearer ${token}`, 'If-Match': '*' },
              });
              return { status: response.status, etag: response.headers.get('ETag') !== null };
            } catch {
              return 'blocked';
            }
          },
          { api: `${own.origin}/v1/projects/${own.projectId}/remoteConfig`, token: own.token },
        );
        assert.deepEqual(outcome, expected, origin);
        await page.close();
      }
      // The refused page's preflight was answered with nothing that lets it read.
      assert.match(own.stderr(), /refused an HTTP request: 403/);
    } finally {
      allowed.close();
      other.close();
      assert.equal(await own.stop(), 0, own.stderr());
    }
  });
});
