// @ts-check
// The app's lifecycle through the kit: terminate, launch, reinstall and a cold start from a
// tapped notification, with the Node client following each relaunch.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { until } from '../index.js';
import { hostWithClient } from './helpers.js';

describe("the app's lifecycle", () => {
  const running = hostWithClient({ each: true });

  test(
    "a terminated app refuses calls until it launches; the client's listeners hear it again " +
      'after',
    async () => {
      const { client } = running;
      const { device, plugins } = client;
      /** @type {unknown[]} */
      const heard = [];
      await plugins.FirebaseMessaging.addListener('notificationReceived', (event) =>
        heard.push(event),
      );

      await device.terminate();
      assert.equal(client.lifecycle.state, 'terminated');
      await assert.rejects(plugins.FirebaseAnalytics.logEvent({ name: 'while_down' }), {
        code: 'APP_NOT_RUNNING',
        message: 'the app is not running',
      });
      await assert.rejects(device.terminate(), /the app is not running/);
      await assert.rejects(device.openUrl('myapp://while-down'), /not running/);

      await device.launch({ url: 'myapp://story/9' });
      assert.equal(client.lifecycle.state, 'running');
      await assert.rejects(device.launch(), /the app is already running/);
      await client.journal.waitFor({
        component: 'device',
        op: 'app.launch',
        args: { url: 'myapp://story/9' },
      });
      await plugins.FirebaseAnalytics.logEvent({ name: 'after_launch' });
      await device.present({ id: 'after-launch', title: 'Back' });
      await until(() => heard.length === 1, {
        what: () => 'the listener registered before the launch to hear a notification',
      });
      assert.equal(/** @type {any} */ (heard[0]).notification.id, 'after-launch');
    },
  );

  test('a reinstall forgets what the app kept and leaves it stopped until launched', async () => {
    const { client } = running;
    const { device, plugins } = client;
    const { token } = await plugins.FirebaseMessaging.getToken();
    const { appInstanceId } = await plugins.FirebaseAnalytics.getAppInstanceId();
    await device.reinstall();
    await assert.rejects(plugins.FirebaseMessaging.getToken(), { code: 'APP_NOT_RUNNING' });
    assert.equal((await device.messaging.state()).token, null);
    await device.launch();
    assert.notEqual((await plugins.FirebaseMessaging.getToken()).token, token);
    assert.notEqual(
      (await plugins.FirebaseAnalytics.getAppInstanceId()).appInstanceId,
      appInstanceId,
    );
  });

  test('a tapped push cold-starts the app, whose first listener hears the tap once', async () => {
    const { client } = running;
    const { device, plugins } = client;
    await plugins.FirebaseMessaging.getToken();
    // Registered before the app stops: the client registers it again when the app runs.
    const tapped = client.waitForEvent('FirebaseMessaging', 'notificationActionPerformed', {
      timeoutMs: 10000,
    });
    const sent = await device.coldStartFromNotification({
      notification: { title: 'Breaking' },
      data: { story: '5' },
    });
    assert.equal(client.lifecycle.state, 'running');
    const event = await tapped;
    assert.equal(event.actionId, 'tap');
    assert.equal(event.notification.id, sent.id);
    assert.equal(event.notification.data.story, '5');
    await assert.rejects(
      client.waitForEvent('FirebaseMessaging', 'notificationActionPerformed', { timeoutMs: 300 }),
      /timed out/,
      'the tap is heard once',
    );

    // From a stopped app, the step does not terminate it first; a reply is a text action.
    await device.terminate();
    const replied = client.waitForEvent('FirebaseMessaging', 'notificationActionPerformed', {
      timeoutMs: 10000,
    });
    await device.coldStartFromNotification(
      { notification: { title: 'Ask' } },
      { action: 'reply', text: 'Later' },
    );
    assert.deepEqual((await replied).inputValue, 'Later');
  });
});
