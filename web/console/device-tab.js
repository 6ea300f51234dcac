// @ts-check
// The device tab: every device action of this host, grouped, each with its argument form, what it
// does and an example to run.
import { deviceCard } from './calls.js';
import { h } from './dom.js';

/** @typedef {import('./calls.js').Context} Context */

/**
 * @typedef {object} Action
 * @property {string} action
 * @property {string} args the argument form
 * @property {string} effect
 * @property {object} [example] none: the action takes no arguments
 */

const NOTIFICATION = {
  id: 'console-1',
  title: 'Hello',
  body: 'From the console',
  userInfo: { story: '42' },
};

// The application's lifecycle actions (terminate, launch, reinstall, and a cold start from a
// notification) join the "Application" group when the host offers them.
/** @type {Array<[string, Action[]]>} */
export const ACTIONS = [
  [
    'Application',
    [
      {
        action: 'app.openUrl',
        args: '{"url": string, "options"?: object}',
        effect: 'The system asks the application to open a URL; answers {"answer": bool}.',
        example: { url: 'myapp://product/42?ref=console', options: {} },
      },
      {
        action: 'app.continueActivity',
        args: '{"activityType": string}',
        effect:
          'The system asks the application to continue a user activity; answers {"answer": bool}.',
        example: { activityType: 'NSUserActivityTypeBrowsingWeb' },
      },
      {
        action: 'app.setProxyAnswers',
        args: '{"openUrl"?: bool, "continueActivity"?: bool}',
        effect: 'What the app-delegate proxy answers from now on (both true at start).',
        example: { openUrl: false },
      },
      {
        action: 'app.postDeviceToken',
        args: '{"hex": string} or {"string": string} or {}',
        effect: 'Posts the remote-notification registration with a byte buffer, a text or nothing.',
        example: { hex: '0a1b2c3d' },
      },
      {
        action: 'app.postRemoteNotification',
        args: '{"userInfo": object or null}',
        effect: 'Posts "didReceiveRemoteNotification" application-wide.',
        example: { userInfo: { aps: { 'content-available': 1 }, story: '42' } },
      },
      {
        action: 'app.enterBackground',
        args: 'none',
        effect: 'The application resigns active and enters the background.',
      },
      {
        action: 'app.enterForeground',
        args: 'none',
        effect: 'The application enters the foreground and becomes active.',
      },
      {
        action: 'app.terminate',
        args: 'none',
        effect:
          'The app stops as a phone stops it; its pending calls are answered with ' +
          'APP_NOT_RUNNING and its listeners end. The phone goes on.',
      },
      {
        action: 'app.launch',
        args: '{"url"?: string}',
        effect:
          'The terminated app starts again from what the phone kept, opening the URL when ' +
          'one is given.',
        example: { url: 'myapp://product/42' },
      },
      {
        action: 'app.reinstall',
        args: 'none',
        effect:
          'The app is deleted (ended first when running) and installed again: what it and ' +
          'the phone kept for it is gone; the services keep theirs. ' +
          'Launch it with app.launch.',
      },
    ],
  ],
  [
    'Analytics',
    [
      {
        action: 'analytics.setAppInstanceId',
        args: '{"id": string or null}',
        effect: 'What the service reports as app instance id until the next reset.',
        example: { id: 'app-instance-1' },
      },
    ],
  ],
  [
    'Messaging',
    [
      {
        action: 'messaging.state',
        args: 'none',
        effect: 'The service’s auto-init switch, token, topics and APNs token.',
      },
      {
        action: 'messaging.send',
        args: '{"message": message, "validateOnly"?: bool}',
        effect:
          'Sends a push in the send API’s format, with its rules (the composer on the ' +
          'Messaging tab builds one).',
        example: { message: { topic: 'news', notification: { title: 'Hello', body: 'World' } } },
      },
      {
        action: 'messaging.failNextSend',
        args: '{"code": "QUOTA_EXCEEDED" | "UNAVAILABLE" | "INTERNAL" | "THIRD_PARTY_AUTH_ERROR"}',
        effect: 'The next send (here or through the REST API) fails with that error.',
        example: { code: 'UNAVAILABLE' },
      },
      {
        action: 'messaging.refreshToken',
        args: '{"token": string or null}',
        effect: 'The service reports a new registration token ("tokenReceived").',
        example: { token: 'console-token-2' },
      },
      {
        action: 'messaging.setNextToken',
        args: '{"token": string or null}',
        effect: 'What the next token requests yield; null: neither a token nor an error.',
        example: { token: 'next-token' },
      },
      {
        action: 'messaging.failNext',
        args:
          '{"op": "token" | "deleteToken" | "subscribe" | "unsubscribe", ' +
          '"description": string}',
        effect: 'The next such operation completes with an error of that description.',
        example: { op: 'token', description: 'The network is down' },
      },
    ],
  ],
  [
    'Notifications',
    [
      { action: 'notifications.delivered', args: 'none', effect: 'The delivered list.' },
      {
        action: 'notifications.setDelivered',
        args: '{"notifications": [notification]}',
        effect: 'Replaces the delivered list.',
        example: { notifications: [NOTIFICATION] },
      },
      {
        action: 'notifications.present',
        args: '{"notification": notification}',
        effect: 'A notification arrives in the foreground; answers {"flags": integer}.',
        example: { notification: NOTIFICATION },
      },
      {
        action: 'notifications.respond',
        args:
          '{"notification": notification, "action": "default" | "dismiss" | string, ' +
          '"text"?: string}',
        effect: 'The user acts on a notification; text makes it a text-input response.',
        example: { notification: NOTIFICATION, action: 'default' },
      },
      {
        action: 'notifications.setAuthorizationStatus',
        args: '{"status": integer}',
        effect:
          'The authorization status (0 not determined, 1 denied, 2 authorized, ' +
          '3 provisional, 4 ephemeral).',
        example: { status: 2 },
      },
      {
        action: 'notifications.answerAuthorization',
        args: '{"granted": bool, "error"?: string}',
        effect: 'Answers permission requests at once from now on, instead of the prompt.',
        example: { granted: true },
      },
      {
        action: 'notifications.clearAuthorizationAnswer',
        args: 'none',
        effect: 'Forgets the preset answer: requests ask the user again.',
      },
      {
        action: 'notifications.setPrompting',
        args: '{"enabled": bool}',
        effect: 'Prompting on or off (the console turns it on when it connects).',
        example: { enabled: true },
      },
      {
        action: 'notifications.pendingPrompts',
        args: 'none',
        effect: 'The permission requests waiting for the user.',
      },
      {
        action: 'notifications.answerPrompt',
        args: '{"granted": bool}',
        effect: 'The user’s answer to every waiting request.',
        example: { granted: true },
      },
    ],
  ],
  [
    'Remote config',
    [
      {
        action: 'remoteConfig.state',
        args: 'none',
        effect:
          'Defaults, server template, fetched and active values, settings and listener count.',
      },
      {
        action: 'remoteConfig.setDefaults',
        args: '{"values": {key: string}}',
        effect: 'Replaces the in-app defaults.',
        example: { values: { welcome_message: 'Hello from the app' } },
      },
      {
        action: 'remoteConfig.setServerTemplate',
        args: '{"template": template}',
        effect: 'Publishes a new version that the server serves from now on; no update is pushed.',
        example: {
          template: { parameters: { welcome_message: { defaultValue: { value: 'Hi' } } } },
        },
      },
      {
        action: 'remoteConfig.publish',
        args: '{"template": template}',
        effect: 'As above, then every update listener hears of the changed keys.',
        example: {
          template: { parameters: { welcome_message: { defaultValue: { value: 'Hi' } } } },
        },
      },
      {
        action: 'remoteConfig.pushUpdate',
        args: '{"updatedKeys": [string]}',
        effect: 'An update with exactly these keys reaches every update listener.',
        example: { updatedKeys: ['welcome_message'] },
      },
      {
        action: 'remoteConfig.listenerError',
        args: '{"description": string, "detail"?: string}',
        effect: 'Every update listener receives an error.',
        example: { description: 'The stream broke' },
      },
      {
        action: 'remoteConfig.failNext',
        args:
          '{"op": "activate" | "fetch" | "fetchAndActivate", "description"?: string, ' +
          '"status"?: "error", "detail"?: string}',
        effect: 'The next such operation fails.',
        example: { op: 'fetch', description: 'The server is unreachable' },
      },
      {
        action: 'device.setFacts',
        args:
          '{"facts": {platform, osVersion, country, language, appId, appVersion, appBuild, ' +
          'installationId, firstOpenTime, userProperties, customSignals, audiences}}',
        effect:
          'Changes what conditions are evaluated with at the next fetch; answers all the facts.',
        example: { facts: { country: 'DE', language: 'de-DE' } },
      },
      { action: 'device.facts', args: 'none', effect: 'The facts conditions are evaluated with.' },
    ],
  ],
  [
    'Journal and host',
    [
      {
        action: 'journal.read',
        args: '{"component"?, "text"?, "before"? | "since"?, "limit"?}',
        effect: 'Reads the journal (the Journal panel pages through it for you).',
        example: { component: 'analytics', limit: 20 },
      },
      {
        action: 'journal.clear',
        args: 'none',
        effect: 'Deletes the entries the host holds, for every page.',
      },
      {
        action: 'journal.subscribe',
        args: '{"limit"?: integer}',
        effect: 'Live journal entries for this page (the console subscribes by itself).',
        example: { limit: 20 },
      },
      {
        action: 'journal.unsubscribe',
        args: 'none',
        effect: 'No more live entries: the Journal panel stops updating until the page reconnects.',
      },
      {
        action: 'host.info',
        args: 'none',
        effect: 'Which host process answers: its instance id and start time.',
      },
    ],
  ],
];

/** @param {Context} context */
export function deviceTab(context) {
  const search = h('input', {
    type: 'search',
    placeholder: 'Find an action',
    'aria-label': 'Find a device action',
    class: 'action-search',
  });
  const groups = ACTIONS.map(([title, actions]) => {
    const items = actions.map((entry) => {
      const card = deviceCard(context, {
        action: entry.action,
        title: entry.action,
        example: entry.example,
        hint: entry.effect,
      }).card;
      card.classList.add('in-list');
      const item = h(
        'details',
        { class: 'action', 'data-action': entry.action },
        h(
          'summary',
          {},
          h('code', { class: 'action-name' }, entry.action),
          h('span', { class: 'args' }, entry.args),
        ),
        card,
      );
      return item;
    });
    return h(
      'section',
      { class: 'action-group', 'aria-label': title },
      h('h2', { class: 'section-title' }, title),
      ...items,
    );
  });
  search.addEventListener('input', () => {
    const text = search.value.trim().toLowerCase();
    for (const item of document.querySelectorAll('details.action')) {
      if (item instanceof HTMLElement)
        item.hidden = text !== '' && !item.textContent?.toLowerCase().includes(text);
    }
  });
  return h(
    'div',
    { class: 'tabpanel', id: 'panel-device', 'data-scroller': '' },
    h(
      'p',
      { class: 'hint intro' },
      'Every device action of this host: open one to see an example and run it.',
    ),
    search,
    ...groups,
  );
}
