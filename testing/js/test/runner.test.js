// @ts-check
// The fixtures for Playwright's own test runner, run by that runner.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

test("Playwright's runner runs tests with the kit's host and page fixtures", () => {
  const run = spawnSync(
    process.execPath,
    [
      join(here, '../../../node_modules/@playwright/test/cli.js'),
      'test',
      '--config',
      join(here, 'runner/playwright.config.js'),
    ],
    { encoding: 'utf8', timeout: 120000 },
  );
  assert.equal(run.status, 0, `${run.stdout}\n${run.stderr}`);
  assert.match(run.stdout, /2 passed/);
});
