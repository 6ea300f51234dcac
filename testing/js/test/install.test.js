// @ts-check
// The kit installs as a user installs it, from a path and from a git URL, and works from there.
// The git route installs this repository's last commit.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { hostBinary } from '../index.js';

const repository = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');

// Uses the installed kit as a test would: starts the host, calls a plugin, stops it.
const check = `
  import { connect, startHost } from 'app-host-test-kit';
  import { Bridge } from 'app-host-test-kit/bridge';
  import { launchChromium } from 'app-host-test-kit/playwright';
  const host = await startHost();
  const client = await connect(host);
  const answer = await client.plugins.FirebaseMessaging.isSupported();
  client.close();
  const exit = await host.stop();
  const chromium = typeof launchChromium;
  console.log(JSON.stringify({ answer, bridge: typeof Bridge, chromium, exit }));
`;

/**
 * A fresh project that installs the kit from `source` and runs the check there.
 * @param {string} source
 */
function installAndRun(source) {
  const project = mkdtempSync(join(tmpdir(), 'kit-install-'));
  try {
    // The kit's own locked versions of its dependencies, so that npm takes them from its cache.
    const locked = JSON.parse(readFileSync(join(repository, 'package-lock.json'), 'utf8')).packages;
    const dependencies = Object.fromEntries(
      ['ws', 'playwright-core'].map((name) => [name, locked[`node_modules/${name}`].version]),
    );
    writeFileSync(
      join(project, 'package.json'),
      JSON.stringify({ name: 'user-app', private: true, type: 'module', dependencies }),
    );
    execFileSync(
      'npm',
      ['install', '--no-audit', '--no-fund', '--prefer-offline', '--loglevel=error', source],
      { cwd: project, stdio: ['ignore', 'pipe', 'pipe'], timeout: 120000 },
    );
    writeFileSync(join(project, 'check.js'), check);
    const output = execFileSync(process.execPath, ['check.js'], {
      cwd: project,
      encoding: 'utf8',
      env: { ...process.env, APP_HOST_BIN: hostBinary() },
      timeout: 60000,
    });
    return { project, result: JSON.parse(output) };
  } catch (error) {
    rmSync(project, { recursive: true, force: true });
    throw error;
  }
}

const expected = {
  answer: { isSupported: true },
  bridge: 'function',
  chromium: 'function',
  exit: 0,
};

test('installs from a git URL with what it needs and nothing of its tests', () => {
  const commit = execFileSync('git', ['rev-parse', 'HEAD'], {
    cwd: repository,
    encoding: 'utf8',
  }).trim();
  const { project, result } = installAndRun(`git+file://${repository}#${commit}`);
  try {
    assert.deepEqual(result, expected);
    const installed = join(project, 'node_modules/app-host-test-kit');
    assert.ok(existsSync(join(installed, 'web/bridge.js')));
    assert.ok(existsSync(join(installed, 'web/types/device.d.ts')));
    assert.ok(!existsSync(join(installed, 'testing/js/test')));
    assert.ok(!existsSync(join(installed, 'host')));
  } finally {
    rmSync(project, { recursive: true, force: true });
  }
});

test('installs from a path', () => {
  const { project, result } = installAndRun(repository);
  try {
    assert.deepEqual(result, expected);
  } finally {
    rmSync(project, { recursive: true, force: true });
  }
});
