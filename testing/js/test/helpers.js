// @ts-check
// What the kit's tests share: a host with a client for a suite or each test, a page for the
// browser, and a static server that plays a dev server
// (it serves the bridge's module at /bridge.js too, as a bundler would).
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { createServer as createTcpServer } from 'node:net';
import { dirname, extname, join, normalize } from 'node:path';
import { after, afterEach, before, beforeEach } from 'node:test';
import { fileURLToPath } from 'node:url';
import { connect, startHost } from '../index.js';

const here = dirname(fileURLToPath(import.meta.url));
/** A folder with one page that connects the bridge (index.html). */
export const fixtures = join(here, 'fixtures');
/** The bridge's module, which a dev server serves as "/bridge.js" as a bundler would. */
const bridgeModule = join(here, '../../../web/bridge.js');

/** @returns {Promise<number>} a port that was free a moment ago */
export function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createTcpServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      server.close(() => resolvePort(typeof address === 'object' && address ? address.port : 0));
    });
  });
}

/**
 * Serves `folder` on a free loopback port, as a developer's dev server would.
 * @param {string} folder
 * @returns {Promise<{origin: string, close: () => Promise<void>}>}
 */
export async function devServer(folder) {
  const server = createServer(async (request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url ?? '/', 'http://x').pathname));
    try {
      const file =
        path === '/bridge.js'
          ? bridgeModule
          : join(folder, path.endsWith('/') ? `${path}index.html` : path);
      const body = await readFile(file);
      response.writeHead(200, {
        'content-type': extname(path) === '.js' ? 'text/javascript' : 'text/html',
      });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve(undefined));
  });
  const address = server.address();
  const port = typeof address === 'object' && address ? address.port : 0;
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}

/**
 * A host and a Node client connected to it, for the whole suite or afresh for each test; the host
 * must stop cleanly after.
 * @param {{each?: boolean}} [options]
 */
export function hostWithClient({ each = false } = {}) {
  /** @type {import('../index.js').Host | undefined} */ let host;
  /** @type {import('../index.js').Client | undefined} */ let client;
  (each ? beforeEach : before)(async () => {
    host = await startHost();
    client = await connect(host);
  });
  (each ? afterEach : after)(async () => {
    client?.close();
    const stopped = host;
    host = client = undefined;
    if (stopped) assert.equal(await stopped.stop(), 0, stopped.stderr());
  });
  return {
    get host() {
      return /** @type {import('../index.js').Host} */ (host);
    },
    get client() {
      return /** @type {import('../index.js').Client} */ (client);
    },
  };
}
