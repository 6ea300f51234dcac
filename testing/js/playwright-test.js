// @ts-check
// Fixtures for Playwright's own test runner (@playwright/test, which you install): `host`, a
// fresh host per test, and `app`, your page with the bridge connected. Options: `hostOptions`
// (startHost's) and `appUrl` (a path on the host, or your dev server's page). Chromium is the
// system's; no browser is downloaded.
//
// The runner refuses a second copy of @playwright/test in one process, and a linked install of
// the kit resolves its own imports from the kit's folder, so this module never imports it: it
// takes the copy the runner has already loaded, else the one your project (the working folder)
// resolves. `kitFixtures` extends a `test` you import yourself, for any other layout.
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { startHost } from './host.js';
import { attachPage, chromiumArgs, chromiumPath } from './playwright.js';

const require = createRequire(import.meta.url);

/**
 * The @playwright/test of the process: the loaded copy (the runner's), else the project's.
 * @returns {typeof import('@playwright/test')}
 */
function playwrightTest() {
  // The module that refuses a second copy; the cache is the whole process's. Its package's
  // test.js is what @playwright/test exports.
  const loaded = Object.keys(require.cache).find((path) =>
    /[\\/]playwright[\\/]lib[\\/]index\.js$/.test(path),
  );
  if (loaded) return require(join(dirname(dirname(loaded)), 'test.js'));
  try {
    return createRequire(join(process.cwd(), 'package.json'))('@playwright/test');
  } catch (error) {
    throw new Error(
      'app-host-test-kit/playwright-test needs @playwright/test in your project ' +
        `(npm install --save-dev @playwright/test), from ${process.cwd()}: ` +
        (error instanceof Error ? error.message : String(error)),
    );
  }
}

const { test: base, expect } = playwrightTest();
export { expect };

/** The `use` block of a Playwright configuration that runs the system's chromium. */
export const systemChromium = {
  browserName: /** @type {const} */ ('chromium'),
  launchOptions: { executablePath: chromiumPath, args: chromiumArgs },
};

/** The kit's fixtures and options, for `test.extend(kitFixtures)` of a `test` of your own. */
export const kitFixtures = /** @type {any} */ ({
  hostOptions: [{}, { option: true }],
  appUrl: ['/', { option: true }],
  host: async (
    /** @type {any} */ { hostOptions },
    /** @type {(host: any) => Promise<void>} */ use,
  ) => {
    const host = await startHost(hostOptions);
    try {
      await use(host);
    } finally {
      await host.stop();
    }
  },
  app: async (
    /** @type {any} */ { page, host, appUrl },
    /** @type {(app: any) => Promise<void>} */ use,
  ) => {
    await use(await attachPage(page, host, { url: appUrl }));
  },
});

/** @type {import('./playwright-test.js').KitTest} */
export const test = base.extend(kitFixtures);
