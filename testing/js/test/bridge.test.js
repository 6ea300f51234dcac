// @ts-check
// Where the web side of the bridge connects, from the page's location.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { Bridge, bridgeUrl } from '../index.js';

test('a page connects to its own host, or to the loopback host its fragment names', () => {
  /** @type {Array<[string, string, string, string | null | RegExp]>} */
  const cases = [
    // protocol, host, hash: the bridge's URL, null for none, or the TypeError
    ['http:', '127.0.0.1:8417', '#token=abc', 'ws://127.0.0.1:8417/bridge'],
    ['https:', 'app.test', '#token=a%2Bb', 'wss://app.test/bridge'],
    ['http:', 'localhost:5173', '#token=abc&host=127.0.0.1:8417', 'ws://127.0.0.1:8417/bridge'],
    ['https:', 'localhost:5173', '#host=localhost:9000&token=abc', 'ws://localhost:9000/bridge'],
    ['http:', 'localhost:5173', '#token=abc&host=%5B::1%5D:8417', 'ws://[::1]:8417/bridge'],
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
  assert.equal(bridgeUrl('LOCALHOST:1'), 'ws://LOCALHOST:1/bridge');
  assert.throws(() => new Bridge({ url: 'ws://127.0.0.1:1/bridge', token: '' }), /token/);
});

/** A WebSocket that never opens and records what it was made with. */
class FailingSocket {
  /** @type {Array<{url: string, protocols: string[]}>} */
  static made = [];
  /** @param {string} url @param {string[]} protocols */
  constructor(url, protocols) {
    FailingSocket.made.push({ url, protocols });
    /** @type {((event: {code: number}) => void) | null} */
    this.onclose = null;
    setTimeout(() => this.onclose?.({ code: 1006 }));
  }
  close() {}
}

test('the token goes in a subprotocol; a socket that never opens is checked with it', async () => {
  /** @type {Array<{url: string, init: any}>} */
  const asked = [];
  /** @type {Array<[number, string]>} */
  const cases = [
    // what the host answers the check: the state that follows
    [401, 'unauthorized'],
    [426, 'retrying'],
  ];
  for (const [status, state] of cases) {
    FailingSocket.made = [];
    const bridge = new Bridge({
      url: 'ws://127.0.0.1:8417/bridge',
      token: 'secret-token',
      WebSocketImpl: /** @type {any} */ (FailingSocket),
      fetchImpl: /** @type {any} */ (
        async (/** @type {string} */ url, /** @type {any} */ init) => {
          asked.push({ url, init });
          return { status };
        }
      ),
    });
    const settled = new Promise((resolve) => {
      bridge.addEventListener('state', () => {
        if (bridge.state === 'unauthorized') resolve(undefined);
      });
      if (state === 'retrying') setTimeout(resolve, 100);
    });
    bridge.connect();
    await settled;
    assert.equal(bridge.state, state, `after ${status}`);
    bridge.close();
    assert.deepEqual(FailingSocket.made[0], {
      url: 'ws://127.0.0.1:8417/bridge',
      protocols: ['app-bridge', 'token.secret-token'],
    });
  }
  assert.equal(asked[0].url, 'http://127.0.0.1:8417/bridge');
  assert.equal(asked[0].init.headers.Authorization, 'Bearer secret-token');
});
