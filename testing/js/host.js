// @ts-check
// Starts the built host program for a test, on a free loopback port with a fixed token, and stops
// it.
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { bridgeUrl } from '../../web/bridge.js';

/** The repository (or the installed package) that holds this kit. */
const packageRoot = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const START_URL = /app: open the dev console at (http:\/\/127\.0\.0\.1:(\d+)\/#token=\S+)/;
/** How long stop() waits after SIGTERM before it kills the program. */
const STOP_GRACE_MS = 5000;

/**
 * The host program to run: `explicit`, else APP_HOST_BIN, else the repository's release build
 * (then its debug build) when it is there.
 * @param {string} [explicit]
 * @returns {string}
 */
export function hostBinary(explicit) {
  const named = explicit ?? process.env.APP_HOST_BIN;
  if (named) return resolve(named);
  const built = ['release', 'debug'].map((preset) =>
    resolve(packageRoot, 'build', preset, 'bin', 'app'),
  );
  const found = built.find((path) => existsSync(path));
  if (!found) {
    throw new Error(
      'no host program: build it (cmake --preset release && cmake --build --preset release), ' +
        'or name it with APP_HOST_BIN or the option `bin`',
    );
  }
  return found;
}

/**
 * The fragment that tells a page which token to use and, when another server serves the page,
 * which host to connect to.
 * @param {{token: string, port: number}} host @param {boolean} otherServer
 */
function fragmentFor(host, otherServer) {
  const token = `token=${encodeURIComponent(host.token)}`;
  return otherServer ? `${token}&host=127.0.0.1:${host.port}` : token;
}

/**
 * Starts the host and waits until it listens.
 * @param {import('./index.js').HostOptions} [options]
 * @returns {Promise<import('./index.js').Host>}
 */
export async function startHost(options = {}) {
  const {
    bin,
    webDir,
    config,
    allowedOrigins = [],
    env = {},
    port = 0,
    state = ':memory:',
    projectId = 'demo-app',
    token = randomBytes(24).toString('hex'),
    startTimeoutMs = 10000,
  } = options;
  const program = hostBinary(bin);
  // Settings left in the caller's environment must not change the device under test.
  const inherited = Object.fromEntries(
    Object.entries(process.env).filter(([name]) => !name.startsWith('APP_HOST_')),
  );
  // Each start is a fresh device that lasts as long as this host, unless the caller names a state
  // file (`state`) to keep it across starts; never the user's state folder.
  /** @type {Record<string, string>} */
  const settings = {
    APP_HOST_TRANSPORT: 'websocket',
    APP_HOST_PORT: String(port),
    APP_HOST_TOKEN: token,
    APP_HOST_STATE: state === ':memory:' ? state : resolve(state),
    APP_HOST_PROJECT_ID: projectId,
  };
  if (webDir !== undefined) settings.APP_HOST_WEB_DIR = resolve(webDir);
  if (config !== undefined) settings.APP_HOST_CONFIG = resolve(config);
  if (allowedOrigins.length > 0) settings.APP_HOST_ALLOWED_ORIGINS = allowedOrigins.join(',');
  const child = spawn(program, [], {
    env: { ...inherited, ...settings, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  let stdout = '';
  child.stdout.setEncoding('utf8').on('data', (chunk) => {
    stdout += chunk;
  });
  child.stderr.setEncoding('utf8').on('data', (chunk) => {
    stderr += chunk;
  });
  /** @type {Promise<number | null>} */
  const exited = new Promise((resolveExit) => {
    // 'close' comes after the program's output has all been read, 'exit' may come before.
    child.once('close', (code, signal) => resolveExit(code ?? (signal ? -1 : null)));
    child.once('error', () => resolveExit(-1));
  });
  // A test that fails before it stops the host must not leave it running.
  const killOnExit = () => child.kill('SIGKILL');
  process.once('exit', killOnExit);

  /** @type {RegExpExecArray} */
  const started = await new Promise((resolveStart, reject) => {
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(
        new Error(`the host did not print its start URL within ${startTimeoutMs} ms:\n${stderr}`),
      );
    }, startTimeoutMs);
    const onData = () => {
      const match = START_URL.exec(stderr);
      if (!match) return;
      clearTimeout(timer);
      child.stderr.off('data', onData);
      resolveStart(match);
    };
    child.stderr.on('data', onData);
    child.once('error', (error) => {
      clearTimeout(timer);
      reject(new Error(`the host ${program} could not be started: ${error.message}`));
    });
    exited.then((code) => {
      clearTimeout(timer);
      reject(new Error(`the host exited with status ${code} before it listened:\n${stderr}`));
    });
  });
  const listeningPort = Number(started[2]);
  const origin = `http://127.0.0.1:${listeningPort}`;
  const host = { token, port: listeningPort };
  return {
    url: started[1],
    origin,
    port: listeningPort,
    token,
    projectId,
    bridgeUrl: bridgeUrl(`127.0.0.1:${listeningPort}`),
    exited,
    stderr: () => stderr,
    stdout: () => stdout,
    pageUrl(target = '/') {
      const url = new URL(target, origin);
      const fragment = fragmentFor(host, url.origin !== origin);
      url.hash = url.hash.length > 1 ? `${url.hash.slice(1)}&${fragment}` : fragment;
      return url.href;
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        const timer = setTimeout(() => child.kill('SIGKILL'), STOP_GRACE_MS);
        await exited;
        clearTimeout(timer);
      }
      process.off('exit', killOnExit);
      return exited;
    },
  };
}
