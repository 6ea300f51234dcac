// @ts-check
// Starts the built application and Debian's chromium for the browser tests.
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));

/** The program under test: APP_BIN, or the debug build. */
export const appBinary = process.env.APP_BIN ?? resolve(here, '../build/debug/bin/app');

/** A port that was free a moment ago. */
export async function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      server.close(() => resolvePort(typeof address === 'object' && address ? address.port : 0));
    });
  });
}

/**
 * @typedef {object} RunningApp
 * @property {string} url the start URL with the token
 * @property {string} origin
 * @property {number} port
 * @property {string} token
 * @property {() => string} stderr what the program wrote to standard error so far
 * @property {() => Promise<number | null>} stop ends it with SIGTERM; resolves with its exit code
 */

/**
 * Starts the application on a loopback port with a fixed token and waits for its start URL.
 * @param {{port?: number, token?: string}} [options]
 * @returns {Promise<RunningApp>}
 */
export async function startApp({ port = 0, token = randomBytes(24).toString('hex') } = {}) {
  const child = spawn(appBinary, [], {
    env: { ...process.env, APP_HOST_TRANSPORT: 'websocket', APP_HOST_PORT: String(port), APP_HOST_TOKEN: token },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  const exited = new Promise((resolveExit) => child.once('exit', (code) => resolveExit(code)));
  const url = await new Promise((resolveUrl, reject) => {
    const timer = setTimeout(() => reject(new Error(`no start URL within 10 s:\n${stderr}`)), 10000);
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (chunk) => {
      stderr += chunk;
      const match = /(http:\/\/127\.0\.0\.1:\d+\/#token=\S+)/.exec(stderr);
      if (match) {
        clearTimeout(timer);
        resolveUrl(match[1]);
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`the app exited with ${code}:\n${stderr}`));
    });
  });
  const parsed = new URL(url);
  return {
    url,
    origin: parsed.origin,
    port: Number(parsed.port),
    token,
    stderr: () => stderr,
    stop: async () => {
      if (child.exitCode === null) child.kill('SIGTERM');
      return exited;
    },
  };
}

/**
 * Debian's chromium, headless, with a fresh profile.
 * @returns {Promise<{context: import('playwright-core').BrowserContext, close: () => Promise<void>}>}
 */
export async function startBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'browser-tests-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1440, height: 900 },
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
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
