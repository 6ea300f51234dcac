// @ts-check
// A user's app with Playwright's runner and the kit installed linked, as the README says: the
// app's own @playwright/test runs the kit's fixtures (the kit loads no copy of its own), with the
// app's dev server started by the runner's `webServer`.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { cpSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { hostBinary } from '../index.js';
import { freePort } from './helpers.js';

const here = dirname(fileURLToPath(import.meta.url));
const repository = resolve(here, '../../..');

test("a linked install runs under the app's own Playwright runner", async () => {
  const app = mkdtempSync(join(tmpdir(), 'kit-runner-app-'));
  try {
    cpSync(join(here, 'fixtures/runner-app'), app, { recursive: true });
    const npm = (/** @type {string[]} */ ...args) =>
      execFileSync('npm', [...args, '--no-audit', '--no-fund', '--prefer-offline'], {
        cwd: app,
        stdio: ['ignore', 'pipe', 'pipe'],
        timeout: 180000,
      });
    npm('ci');
    npm('install', '--no-save', repository);
    const run = spawnSync(
      process.execPath,
      [join(app, 'node_modules/@playwright/test/cli.js'), 'test'],
      {
        cwd: app,
        encoding: 'utf8',
        timeout: 180000,
        env: {
          ...process.env,
          APP_HOST_BIN: hostBinary(),
          DEV_PORT: String(await freePort()),
        },
      },
    );
    assert.equal(run.status, 0, `${run.stdout}\n${run.stderr}`);
    assert.match(run.stdout, /1 passed/);
  } finally {
    rmSync(app, { recursive: true, force: true });
  }
});
