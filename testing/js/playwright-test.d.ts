// Fixtures for Playwright's own test runner.
import type {
  Fixtures,
  PlaywrightTestArgs,
  PlaywrightTestOptions,
  PlaywrightWorkerArgs,
  PlaywrightWorkerOptions,
  TestType,
} from '@playwright/test';
import type { Host, HostOptions } from './index.js';
import type { AppPage } from './playwright.js';

export { expect } from '@playwright/test';

export interface KitFixtures {
  /** startHost's options. */
  hostOptions: HostOptions;
  /** A path on the host, or your dev server's page. Default "/". */
  appUrl: string;
  /** A fresh host for the test. */
  host: Host;
  /** Your page with the bridge connected. */
  app: AppPage;
}

export type KitTest = TestType<
  PlaywrightTestArgs & PlaywrightTestOptions & KitFixtures,
  PlaywrightWorkerArgs & PlaywrightWorkerOptions
>;

/** `test` of the @playwright/test your runner loaded, with the kit's fixtures. */
export declare const test: KitTest;

/** The kit's fixtures, for `test.extend(kitFixtures)` of a `test` you import yourself. */
export declare const kitFixtures: Fixtures<
  KitFixtures,
  object,
  PlaywrightTestArgs & PlaywrightTestOptions,
  PlaywrightWorkerArgs & PlaywrightWorkerOptions
>;

/** The `use` block of a configuration that runs the system's chromium. */
export declare const systemChromium: {
  browserName: 'chromium';
  launchOptions: { executablePath: string; args: string[] };
};
