// @ts-check
// Your page in chromium with the bridge connected: opens a page of the host or of your dev server
// with the bridge's token (and host) in its fragment, and routes the page's bridge connection
// through the test, so that the test drives the device and reads the journal over the very
// connection the page holds (the host serves one web layer at a time). The page's own messages
// pass unchanged; the test's device messages carry ids of their own and their answers never reach
// the page.
import { request } from 'node:http';
import { chromium } from 'playwright-core';
import { Device } from './device.js';
import { EventLog } from './events.js';
import { Journal } from './journal.js';
import { AppLifecycle } from './lifecycle.js';
import { sendMessage } from './rest.js';
import { until } from './wait.js';

/** Ids of the test's own device messages; the web side of the bridge never makes one. */
const ID_PREFIX = 'kit-';

/** Debian's chromium, or CHROMIUM. */
export const chromiumPath = process.env.CHROMIUM ?? '/usr/bin/chromium';

/** What chromium needs to run headless in a container or CI. */
export const chromiumArgs = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/**
 * Launches the system's chromium (no browser is downloaded).
 * @param {import('playwright-core').LaunchOptions} [options]
 */
export function launchChromium(options = {}) {
  return chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    ...options,
    args: [...chromiumArgs, ...(options.args ?? [])],
  });
}

/**
 * The page's bridge connection, as the test sees it between the page and the host.
 */
class RoutedBridge {
  /** @type {import('playwright-core').WebSocketRoute | null} */ #server = null;
  /**
   * The test's device messages waiting for their answers, with the connection they went out on.
   * @type {Map<string, {
   *   server: import('playwright-core').WebSocketRoute,
   *   resolve: (data: any) => void,
   *   reject: (error: Error) => void,
   * }>}
   */
  #pending = new Map();
  #nextId = 1;
  /** Whether the host has answered a device message of the page on the current connection. */
  answered = false;
  connections = 0;
  events = new EventLog();
  lifecycle = new AppLifecycle();

  /** @param {import('playwright-core').WebSocketRoute} page */
  attach(page) {
    const server = page.connectToServer();
    this.#server = server;
    this.answered = false;
    this.connections += 1;
    page.onMessage((message) => server.send(message));
    page.onClose((code, reason) => server.close({ code, reason }));
    server.onMessage((message) => {
      if (this.#take(String(message), server)) return;
      page.send(message);
    });
    server.onClose((code, reason) => {
      page.close({ code, reason });
      if (this.#server === server) this.#server = null;
      for (const [id, pending] of this.#pending) {
        if (pending.server !== server) continue;
        this.#pending.delete(id);
        pending.reject(new Error("the page's bridge connection closed before the host answered"));
      }
    });
  }

  /**
   * Handles what is meant for the test and notes what the page is sent; true when the page must
   * not see it.
   * @param {string} text @param {import('playwright-core').WebSocketRoute} server
   */
  #take(text, server) {
    /** @type {any} */
    let message;
    try {
      message = JSON.parse(text);
    } catch {
      return false;
    }
    if (message?.type === 'event')
      this.events.record(message.plugin, message.event, message.data ?? {});
    // The page hears the lifecycle notice too: its bridge registers its listeners again.
    if (message?.type === 'app') this.lifecycle.note(message.state);
    const id = message?.id;
    if (typeof id !== 'string' || !id.startsWith(ID_PREFIX)) {
      if (message?.type === 'device-result' && server === this.#server) this.answered = true;
      return false;
    }
    const pending = this.#pending.get(id);
    if (!pending) return true;
    this.#pending.delete(id);
    if (message.type === 'device-result' && message.ok) pending.resolve(message.data);
    else pending.reject(new Error(message.message ?? `the device action failed: ${text}`));
    return true;
  }

  get connected() {
    return this.#server !== null;
  }

  /** @type {import('./index.js').RunAction} */
  run = (action, args) =>
    new Promise((resolve, reject) => {
      const server = this.#server;
      if (!server) {
        reject(new Error(`${action}: the page has no bridge connection`));
        return;
      }
      const id = `${ID_PREFIX}${this.#nextId++}`;
      this.#pending.set(id, { server, resolve, reject });
      server.send(JSON.stringify({ type: 'device', id, action, args }));
    });
}

/**
 * Rejects at once, naming the origin, when the host would refuse the bridge to pages of `url`'s
 * origin (neither its own nor an allowed one): the host answers a plain request for the bridge
 * from such a page 403 before it looks at anything else.
 * @param {import('./index.js').Host} host @param {string} url
 */
async function checkOrigin(host, url) {
  const { origin } = new URL(url);
  if (origin === host.origin) return;
  /** @type {number | undefined} */
  const status = await new Promise((resolve, reject) => {
    const probe = request(new URL('/bridge', host.origin), { headers: { origin } }, (answer) => {
      answer.resume();
      resolve(answer.statusCode);
    });
    probe.on('error', reject);
    probe.end();
  });
  if (status === 403) {
    throw new Error(
      `the host does not let pages of ${origin} open the bridge: start it with ` +
        `allowedOrigins: ['${origin}'] (APP_HOST_ALLOWED_ORIGINS)`,
    );
  }
}

/**
 * Routes `page`'s bridge connection to `host` through the test, opens `url` (a path on the host,
 * or a page of a dev server whose origin the host allows: another origin rejects at once) with
 * the token in its fragment, and waits until the page has opened the bridge.
 * @param {import('playwright-core').Page} page
 * @param {import('./index.js').Host} host
 * @param {{url?: string, timeoutMs?: number}} [options]
 * @returns {Promise<import('./index.js').AppPage>}
 */
export async function attachPage(page, host, { url = '/', timeoutMs = 10000 } = {}) {
  const routed = new RoutedBridge();
  /** @type {string[]} */
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(message.text());
  });
  await page.routeWebSocket(
    (address) => address.port === String(host.port) && address.pathname === '/bridge',
    (route) => routed.attach(route),
  );
  const address = host.pageUrl(url);
  await checkOrigin(host, address);
  await page.goto(address);
  /**
   * Waits until the page holds a bridge connection after the `after`-th it opened, and the host
   * has answered the page's first device message over it (the web side of the bridge asks
   * "host.info" and sends nothing else until it is answered): the page's bridge is then open.
   * @param {number} after @param {number} waitMs
   */
  const waitForConnection = async (after, waitMs) => {
    await until(() => routed.connected && routed.connections > after && routed.answered, {
      timeoutMs: waitMs,
      what: () =>
        'the page to open the bridge (does it connect with Bridge.fromLocation()?)' +
        (errors.length ? `; page errors: ${errors.join('; ')}` : ''),
    });
    // What went to the page before this evaluation has been handled by the page after it.
    await page.evaluate(() => undefined);
  };
  const appPage = {
    page,
    device: new Device(routed.run, {
      lifecycle: routed.lifecycle,
      send: (message) => sendMessage(host, message),
    }),
    journal: new Journal(routed.run),
    errors,
    /** @param {{timeoutMs?: number}} [options] */
    waitForBridge: ({ timeoutMs: waitMs = timeoutMs } = {}) => waitForConnection(0, waitMs),
    /** @param {{timeoutMs?: number}} [options] */
    reload: async ({ timeoutMs: waitMs = timeoutMs } = {}) => {
      const before = routed.connections;
      await page.reload();
      await waitForConnection(before, waitMs);
    },
    /**
     * @param {string} plugin @param {string} event
     * @param {{
     *   data?: object,
     *   where?: (data: any) => boolean,
     *   since?: number,
     *   timeoutMs?: number,
     * }} [options]
     */
    waitForEvent: (plugin, event, options) => routed.events.waitFor(plugin, event, options),
    get events() {
      return routed.events.all;
    },
    get connections() {
      return routed.connections;
    },
  };
  await appPage.waitForBridge();
  return appPage;
}

/**
 * A new page of `context` (a browser or a browser context) with `attachPage`.
 * @param {import('playwright-core').Browser | import('playwright-core').BrowserContext} context
 * @param {import('./index.js').Host} host
 * @param {{url?: string, timeoutMs?: number}} [options]
 */
export async function openPage(context, host, options) {
  const page = await context.newPage();
  try {
    return await attachPage(page, host, options);
  } catch (error) {
    await page.close();
    throw error;
  }
}
