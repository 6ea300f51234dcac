// @ts-check
// Fixtures for Playwright's own test runner (@playwright/test, which you install): `host`, a
// fresh host per test, and `app`, your page with the bridge connected. Options: `hostOptions`
// (startHost's) and `appUrl` (a path on the host, or your dev server's page). Chromium is the
// system's; no browser is downloaded.
import { test as base } from '@playwright/test';
import { startHost } from './host.js';
import { attachPage, chromiumArgs, chromiumPath } from './playwright.js';

export { expect } from '@playwright/test';

/** The `use` block of a Playwright configuration that runs the system's chromium. */
export const systemChromium = {
  browserName: /** @type {const} */ ('chromium'),
  launchOptions: { executablePath: chromiumPath, args: chromiumArgs },
};

/** @type {import('./playwright-test.js').KitTest} */
export const test = base.extend(
  /** @type {any} */ ({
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
  }),
);
