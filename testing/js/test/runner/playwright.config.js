// @ts-check
// Playwright's own runner with the kit's fixtures, on the system's chromium.
import { defineConfig } from '@playwright/test';
import { systemChromium } from '../../playwright-test.js';

export default defineConfig({
  testDir: '.',
  testMatch: '*.test.js',
  workers: 1,
  reporter: 'line',
  outputDir: '../../../../build/kit-test-results',
  use: systemChromium,
});
