// @ts-check
// Each device function against the host, through a Node client.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { RestError, templateOf } from '../index.js';
import { hostWithClient } from './helpers.js';

describe('the device', () => {
  const running = hostWithClient({ each: true });

  test('pushes like a backend through the send API, to this device unless addressed', async () => {
    const { client } = running;
    const { device, plugins } = client;
    await assert.rejects(
      device.push({ notification: { title: 'Early' } }),
      /push: the app has no registration token yet/,
    );
    const { token } = await plugins.FirebaseMessaging.getToken();
    const sent = await device.push({
      notification: { title: 'Hello', body: 'World' },
      data: { story: '42' },
    });
    assert.equal(sent.name, `projects/demo-app/messages/${sent.id}`);
    const received = await client.waitForEvent('FirebaseMessaging', 'notificationReceived');
    assert.deepEqual(received.notification, {
      id: sent.id,
      title: 'Hello',
      subtitle: '',
      body: 'World',
      data: {
        aps: { alert: { title: 'Hello', body: 'World' } },
        story: '42',
        'gcm.message_id': sent.id,
      },
    });
    await client.journal.waitFor({
      component: 'rest',
      args: { method: 'POST', path: '/v1/projects/demo-app/messages:send', status: 200 },
    });

    // A topic this device does not follow takes the message and delivers nothing; once it follows,
    // it does.
    const delivered = async (/** @type {string} */ id) =>
      (await device.notifications.delivered()).notifications.some((n) => n.id === id);
    const early = await device.push({ topic: 'news', notification: { title: 'Not yet' } });
    assert.equal(await delivered(early.id), false);
    await plugins.FirebaseMessaging.subscribeToTopic({ topic: 'news' });
    assert.equal(
      await delivered((await device.push({ topic: 'news', notification: { title: 'Now' } })).id),
      true,
    );

    const refusals = [
      [{ token: `${token}-other`, notification: { title: 'x' } }, 'UNREGISTERED'],
      [{ token, data: { count: 3 } }, 'INVALID_ARGUMENT', /message\.data\["count"\]/],
    ];
    for (const [message, code, words] of refusals) {
      await assert.rejects(
        device.push(/** @type {any} */ (message)),
        (/** @type {any} */ error) => {
          assert.ok(error instanceof RestError, String(error));
          assert.equal(error.code, code);
          if (words) assert.match(error.message, /** @type {RegExp} */ (words));
          return true;
        },
      );
    }
  });

  test('taps, dismisses and replies to delivered notifications by id or given whole', async () => {
    const { client } = running;
    const { device, plugins } = client;
    await plugins.FirebaseMessaging.getToken();
    const sent = await device.push({ notification: { title: 'Tap me' }, data: { story: '7' } });
    const presented = { id: 'local-1', title: 'Given', body: 'whole', userInfo: { story: '8' } };
    assert.equal(await device.present(presented), 7);
    const steps = [
      [() => device.tap(sent), { actionId: 'tap', notification: { id: sent.id, title: 'Tap me' } }],
      [
        () => device.dismiss({ id: sent.id }),
        { actionId: 'dismiss', notification: { id: sent.id } },
      ],
      [
        () => device.reply(presented, 'On my way'),
        {
          actionId: 'reply',
          inputValue: 'On my way',
          notification: { id: 'local-1', data: { story: '8' } },
        },
      ],
      [
        () => device.reply(presented, 'Yes', { action: 'answer' }),
        { actionId: 'answer', inputValue: 'Yes' },
      ],
    ];
    for (const [index, [step, expected]] of steps.entries()) {
      assert.deepEqual(await /** @type {() => Promise<unknown>} */ (step)(), { handled: true });
      const event = await client.waitForEvent('FirebaseMessaging', 'notificationActionPerformed', {
        data: /** @type {object} */ (expected),
      });
      assert.ok(event, `step ${index}`);
    }
    await assert.rejects(
      device.tap({ id: 'not-delivered' }),
      /tap: no delivered notification has the id "not-delivered"/,
    );
  });

  test('answers the permission prompt as the user, or presets the answer', async () => {
    const { device, plugins } = running.client;
    await device.presetPermission(false);
    assert.deepEqual(await plugins.FirebaseMessaging.requestPermissions(), { receive: 'denied' });

    await device.promptForPermission();
    const asked = plugins.FirebaseMessaging.requestPermissions();
    assert.equal(await device.answerPermission(true), 1);
    assert.deepEqual(await asked, { receive: 'granted' });
    assert.deepEqual(await plugins.FirebaseMessaging.checkPermissions(), { receive: 'granted' });

    await device.notifications.setPrompting({ enabled: false });
    await assert.rejects(
      device.answerPermission(true, { timeoutMs: 200 }),
      /waiting for the app to ask for notification permission \(prompting is off: call promptForPermission\(\) before the app asks\)/,
    );
  });

  test('publishes and serves templates, sets defaults, and plays the application', async () => {
    const { client } = running;
    const { device, plugins } = client;
    const { FirebaseRemoteConfig } = plugins;
    await device.setDefaults({ greeting: 'Default' });
    assert.deepEqual(await FirebaseRemoteConfig.getString({ key: 'greeting' }), {
      value: 'Default',
      source: 1,
    });
    await device.serveTemplate(templateOf({ greeting: 'Served' }));
    await FirebaseRemoteConfig.fetchAndActivate();
    assert.deepEqual(await FirebaseRemoteConfig.getString({ key: 'greeting' }), {
      value: 'Served',
      source: 2,
    });
    assert.deepEqual(
      await device.publishTemplate({
        parameters: {
          greeting: { defaultValue: { value: 'Published' } },
          extra: { defaultValue: { value: '1' } },
        },
      }),
      ['extra', 'greeting'],
    );
    assert.deepEqual((await device.remoteConfig.state()).serverTemplate, {
      greeting: 'Published',
      extra: '1',
    });

    assert.equal(await device.openUrl('myapp://product/42'), true);
    await device.app.setProxyAnswers({ openUrl: false });
    assert.equal(await device.openUrl('myapp://product/43'), false);
    await device.background();
    await device.foreground();
    const callbacks = (
      await client.journal.entries({ component: 'uikit', op: 'applicationCallback' })
    ).map((entry) => entry.args.name);
    assert.deepEqual(callbacks.slice(-4), [
      'willResignActive',
      'didEnterBackground',
      'willEnterForeground',
      'didBecomeActive',
    ]);
  });

  test("every action runs by name and a bad one is refused with the host's words", async () => {
    const { client } = running;
    const { device } = client;
    await device.run('analytics.setAppInstanceId', { id: 'fixed-id' });
    assert.deepEqual(await client.plugins.FirebaseAnalytics.getAppInstanceId(), {
      appInstanceId: 'fixed-id',
    });
    const state = await device.messaging.state();
    assert.deepEqual(
      { ...state, apnsToken: typeof state.apnsToken },
      { autoInitEnabled: true, token: null, topics: [], apnsToken: 'string' },
    );
    await assert.rejects(device.run(/** @type {any} */ ('no.such.action')), /no\.such\.action/);
    await assert.rejects(
      device.app.openUrl(/** @type {any} */ ({ url: 3 })),
      /url must be a string/,
    );
  });
});
