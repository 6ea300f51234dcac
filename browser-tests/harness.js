// @ts-check
// Starts the built application (with the test kit's startHost) and Debian's chromium for the
// browser tests.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startHost } from '../testing/js/host.js';

export { freePort } from '../testing/js/test/helpers.js';

const here = dirname(fileURLToPath(import.meta.url));

/** The program under test: APP_BIN, or the debug build. */
export const appBinary = process.env.APP_BIN ?? resolve(here, '../build/debug/bin/app');

/**
 * Starts the application on a loopback port with a fixed token and waits for its start URL.
 * @param {{port?: number, token?: string, env?: Record<string, string>}} [options] `env`: more
 * APP_HOST_* settings
 */
export function startApp({ port = 0, token, env } = {}) {
  return startHost({ bin: appBinary, port, token, env });
}

/**
 * Debian's chromium, headless, with a fresh profile.
 * @returns {Promise<{
 *   context: import('playwright-core').BrowserContext,
 *   close: () => Promise<void>,
 * }>}
 */
export async function startBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'browser-tests-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1440, height: 900 },
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/**
 * Opens the console and waits until its bridge is connected, the journal subscribed and the
 * notification centre's prompting on (the prompt has looked for waiting requests once).
 * @param {import('playwright-core').BrowserContext} context @param {string} url
 * @param {{width: number, height: number}} [viewport]
 */
export async function openConsole(context, url, viewport) {
  const page = await context.newPage();
  if (viewport) await page.setViewportSize(viewport);
  /** @type {string[]} */
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(url);
  await waitUntilReady(page);
  return { page, errors };
}

/** @param {import('playwright-core').Page} page */
export async function waitUntilReady(page) {
  await page.waitForSelector('#state[data-state="open"]');
  await page.waitForSelector('#journal li[data-component]', { state: 'attached' });
  await page.waitForSelector('#permission-prompt[data-waiting]', { state: 'attached' });
}

/** Where screenshots of failed tests go. */
export const artifacts = resolve(here, 'artifacts');

// Runs in the page: loads the bridge module and connects with the page's token, as an app does.
const connectInPage = `
  window.until = (predicate, ms = 5000) => new Promise((resolve, reject) => {
    const started = Date.now();
    const poll = () => predicate() ? resolve(true)
      : Date.now() - started > ms ? reject(new Error('timed out')) : setTimeout(poll, 20);
    poll();
  });
  window.bridgeModule = await import('/bridge.js');
  window.bridge = window.bridgeModule.Bridge.fromLocation();
  window.bridge.connect();
  await window.until(() => window.bridge.state === 'open');
`;

/**
 * Opens a same-origin page of the app with the token in its fragment and connects a bridge there,
 * as the web layer: an app's page.
 * @param {import('playwright-core').BrowserContext} context
 * @param {{origin: string, token: string}} app
 */
export async function bridgePage(context, app) {
  const page = await context.newPage();
  await page.goto(`${app.origin}/config.json#token=${app.token}`);
  await page.evaluate(`(async () => { ${connectInPage} })()`);
  return page;
}

/**
 * Clicks the journal's Export and reads the file it downloads, a JSON value a line.
 * @param {import('playwright-core').Page} page @returns {Promise<any[]>}
 */
export async function exportJournal(page) {
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.click('#journal-export'),
  ]);
  return readFileSync((await download.path()) ?? '', 'utf8')
    .split('\n')
    .filter((line) => line !== '')
    .map((line) => JSON.parse(line));
}
