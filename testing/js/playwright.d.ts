// Your page in chromium with the bridge connected.
import type { Browser, BrowserContext, LaunchOptions, Page } from 'playwright-core';
import type { Device, EventWait, Host, Journal, RecordedEvent } from './index.js';

export declare const chromiumPath: string;
export declare const chromiumArgs: string[];
export declare function launchChromium(options?: LaunchOptions): Promise<Browser>;

/** A page whose bridge connection runs through the test. */
export interface AppPage {
  page: Page;
  /** The device, over the page's own bridge connection. */
  device: Device;
  journal: Journal;
  /** Uncaught errors of the page, and what it logged as errors (a module refused by CORS, say). */
  errors: string[];
  /** Waits until the page has opened the bridge (openPage has waited once already). */
  waitForBridge(options?: { timeoutMs?: number }): Promise<void>;
  /** Reloads the page and waits until it has opened the bridge anew. */
  reload(options?: { timeoutMs?: number }): Promise<void>;
  /**
   * Waits for a listener event that the host sent to the page, and that no earlier wait returned.
   */
  waitForEvent(
    plugin: string,
    event: string,
    options?: EventWait & { since?: number },
  ): Promise<any>;
  /** The listener events the host sent to the page so far. */
  readonly events: readonly RecordedEvent[];
  /** How many bridge connections the page has opened. */
  readonly connections: number;
}

export interface PageOptions {
  /** A path on the host, or a page of a dev server whose origin the host allows. Default "/". */
  url?: string;
  timeoutMs?: number;
}

export declare function attachPage(page: Page, host: Host, options?: PageOptions): Promise<AppPage>;
export declare function openPage(
  context: Browser | BrowserContext,
  host: Host,
  options?: PageOptions,
): Promise<AppPage>;
