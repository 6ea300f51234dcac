// @ts-check
// Where the web side of the bridge connects, from the page's location.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { Bridge, bridgeUrl } from '../index.js';

test('a page connects to its own host, or to the loopback host its fragment names', () => {
  /** @type {Array<[string, string, string, string | null | RegExp]>} */
  const cases = [
    // protocol, host, hash: the bridge's URL, null for none, or the TypeError
    ['http:', '127.0.0.1:8417', '#token=abc', 'ws://127.0.0.1:8417/bridge?token=abc'],
    ['https:', 'app.test', '#token=a%2Bb', 'wss://app.test/bridge?token=a%2Bb'],
    [
      'http:',
      'localhost:5173',
      '#token=abc&host=127.0.0.1:8417',
      'ws://127.0.0.1:8417/bridge?token=abc',
    ],
    [
      'https:',
      'localhost:5173',
      '#host=localhost:9000&token=abc',
      'ws://localhost:9000/bridge?token=abc',
    ],
    [
      'http:',
      'localhost:5173',
      '#token=abc&host=%5B::1%5D:8417',
      'ws://[::1]:8417/bridge?token=abc',
    ],
    ['http:', 'localhost:5173', '#host=127.0.0.1:8417', null],
    ['http:', 'localhost:5173', '', null],
    [
      'http:',
      'localhost:5173',
      '#token=abc&host=attacker.example:8417',
      /loopback name with a port.*"attacker\.example:8417"/,
    ],
    ['http:', 'localhost:5173', '#token=abc&host=127.0.0.1', /loopback/],
    ['http:', 'localhost:5173', '#token=abc&host=127.0.0.1:0', /loopback/],
    ['http:', 'localhost:5173', '#token=abc&host=127.0.0.1:65536', /loopback/],
    ['http:', 'localhost:5173', '#token=abc&host=127.0.0.1:8417/x', /loopback/],
    ['http:', 'localhost:5173', '#token=abc&host=127.0.0.1:8417@attacker.example', /loopback/],
  ];
  for (const [protocol, host, hash, expected] of cases) {
    const make = () => Bridge.fromLocation({ protocol, host, hash });
    if (expected instanceof RegExp) assert.throws(make, expected, hash);
    else assert.equal(make()?.url ?? null, expected, hash);
  }
  assert.equal(bridgeUrl('LOCALHOST:1', 't/?'), 'ws://LOCALHOST:1/bridge?token=t%2F%3F');
});
