// @ts-check
// The Node client: plugin calls, listener events, kept calls, and a host that refuses it.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { BridgeError, connect, startHost } from '../index.js';
import { until } from '../wait.js';
import { hostWithClient } from './helpers.js';

describe('the Node client', () => {
  const running = hostWithClient();

  test('calls the plugins; gets their answers, rejections and unimplemented endings', async () => {
    const { client } = running;
    const { FirebaseAnalytics, FirebaseMessaging, FirebaseRemoteConfig } = client.plugins;
    assert.deepEqual(await FirebaseMessaging.isSupported(), { isSupported: true });
    assert.equal(
      await FirebaseAnalytics.logEvent({ name: 'kit_event', params: { value: 3 } }),
      undefined,
    );
    assert.deepEqual(await FirebaseRemoteConfig.getString({ key: 'absent' }), {
      value: '',
      source: 0,
    });
    const outcomes = await Promise.allSettled([
      FirebaseAnalytics.setUserProperty(/** @type {any} */ ({ value: 'x' })),
      FirebaseAnalytics.isEnabled(),
      client.bridge.call('FirebaseAnalytics', 'noSuchMethod'),
    ]);
    const reasons = outcomes.map((outcome) => outcome.status === 'rejected' && outcome.reason);
    assert.ok(reasons.every((reason) => reason instanceof BridgeError));
    assert.deepEqual(
      reasons.map((reason) => [reason.message, reason.code]),
      [
        ['key must be provided.', undefined],
        ['Not implemented on iOS.', 'UNIMPLEMENTED'],
        ['the plugin "FirebaseAnalytics" has no method "noSuchMethod"', 'UNKNOWN_METHOD'],
      ],
    );
    const entry = await client.journal.waitFor({
      component: 'analytics',
      op: 'logEvent',
      args: { name: 'kit_event' },
    });
    assert.deepEqual(entry.args.parameters, { value: 3 });
  });

  test('waits for listener events, also for ones held before it listened', async () => {
    const { client } = running;
    await client.device.messaging.refreshToken({ token: 'held-before-listening' });
    assert.deepEqual(await client.waitForEvent('FirebaseMessaging', 'tokenReceived'), {
      token: 'held-before-listening',
    });
    // Each wait takes the next event no wait took before it.
    await client.device.messaging.refreshToken({ token: 'second' });
    await client.device.messaging.refreshToken({ token: 'third' });
    assert.deepEqual(await client.waitForEvent('FirebaseMessaging', 'tokenReceived'), {
      token: 'second',
    });
    assert.deepEqual(
      await client.waitForEvent('FirebaseMessaging', 'tokenReceived', { data: { token: 'third' } }),
      { token: 'third' },
    );
    await assert.rejects(
      client.waitForEvent('FirebaseMessaging', 'tokenReceived', {
        data: { token: 'never' },
        timeoutMs: 200,
      }),
      (error) => {
        assert.equal(/** @type {Error} */ (error).name, 'TimeoutError');
        assert.match(
          /** @type {Error} */ (error).message,
          /timed out after 200 ms waiting for the FirebaseMessaging event "tokenReceived" \{"data":\{"token":"never"\}\}; its last events:\n {2}tokenReceived \{"token":"held-before-listening"\}\n {2}tokenReceived \{"token":"second"\}\n {2}tokenReceived \{"token":"third"\}$/,
        );
        return true;
      },
    );
  });

  test('a kept call gets every answer until it is removed', async () => {
    const { client } = running;
    const { FirebaseRemoteConfig } = client.plugins;
    /** @type {unknown[]} */
    const updates = [];
    const callbackId = await FirebaseRemoteConfig.addConfigUpdateListener((update, error) =>
      updates.push(update ?? error),
    );
    await client.journal.waitFor({ component: 'remoteConfig', op: 'addUpdateListener' });
    assert.deepEqual(await client.device.publishTemplate({ greeting: 'Hello' }), ['greeting']);
    await client.device.remoteConfig.listenerError({ description: 'The stream broke' });
    // The service answers on a thread of its own: the answers may come after the actions' results.
    await until(() => updates.length >= 2, { what: () => 'two answers' });
    await FirebaseRemoteConfig.removeConfigUpdateListener({ callbackId });
    await client.device.remoteConfig.pushUpdate({ updatedKeys: ['after'] });
    await client.device.host.info();
    assert.deepEqual(updates, [
      { updatedKeys: ['greeting'] },
      { message: 'The stream broke', code: undefined },
    ]);
  });
});

test('a client with a token the host does not know is refused at once', async () => {
  const host = await startHost();
  try {
    const token = 'wrong-token-0123456789abcdef0123456789';
    await assert.rejects(
      connect({ bridgeUrl: host.bridgeUrl, token }, { timeoutMs: 5000 }),
      /the host refuses the token/,
    );
  } finally {
    await host.stop();
  }
});
