// @ts-check
// Plays the phone, the user and the services through the host's device channel: one function per
// device action, grouped as the actions are (device.messaging.send(args); a group for each prefix
// of the host's action names, which a test holds to the host's device.actions), and the steps a
// test takes most (push, tap, reply, dismiss, answer the permission prompt, publish a template, the
// app's lifecycle).
import { until } from './wait.js';

/** @typedef {import('./index.js').RunAction} RunAction */
/** @typedef {import('./index.js').DeviceAction} DeviceAction */
/** @typedef {import('./index.js').DeviceNotification} DeviceNotification */
/** @typedef {import('./index.js').PushMessage} PushMessage */
/** @typedef {import('./index.js').RemoteConfigTemplate} RemoteConfigTemplate */
/** @typedef {import('./index.js').SentPush} SentPush */
/**
 * What a device needs beside its actions: the send API of the host (for push) and the host's
 * lifecycle notices on the connection (for the lifecycle steps to wait on).
 * @typedef {{
 *   send?: (message: object) => Promise<SentPush>,
 *   lifecycle?: import('./lifecycle.js').AppLifecycle,
 * }} DeviceLinks
 */

/** Why a wait for the permission prompt can only time out. */
const PROMPTING_OFF = ' (prompting is off: call promptForPermission() before the app asks)';

/** How long a lifecycle step waits for the host's notice. */
const LIFECYCLE_TIMEOUT_MS = 10000;

/**
 * The actions of one group as functions: `group.send(args)` runs "messaging.send".
 * @param {RunAction} run @param {string} prefix
 * @returns {any}
 */
function actionGroup(run, prefix) {
  return new Proxy(Object.create(null), {
    get: (_target, name) => {
      // Not a thenable, so that a group can be returned from an async function.
      if (typeof name !== 'string' || name === 'then') return undefined;
      return (/** @type {object | undefined} */ args) => run(`${prefix}.${name}`, args ?? {});
    },
  });
}

/**
 * A template that serves `values` as they stand: `{welcome: 'Hi'}` becomes
 * `{parameters: {welcome: {defaultValue: {value: 'Hi'}}}}`.
 * @param {Record<string, string>} values
 * @returns {RemoteConfigTemplate}
 */
export function templateOf(values) {
  return {
    parameters: Object.fromEntries(
      Object.entries(values).map(([key, value]) => [key, { defaultValue: { value } }]),
    ),
  };
}

export class Device {
  /** @type {RunAction} */ #run;
  /** @type {DeviceLinks} */ #links;

  /** @param {RunAction} run @param {DeviceLinks} [links] */
  constructor(run, links = {}) {
    this.#run = run;
    this.#links = links;
    this.app = actionGroup(run, 'app');
    this.analytics = actionGroup(run, 'analytics');
    this.messaging = actionGroup(run, 'messaging');
    this.notifications = actionGroup(run, 'notifications');
    this.remoteConfig = actionGroup(run, 'remoteConfig');
    this.device = actionGroup(run, 'device');
    this.journal = actionGroup(run, 'journal');
    this.host = actionGroup(run, 'host');
  }

  /**
   * Runs any device action by name.
   * @param {string} action @param {object} [args]
   */
  run(action, args = {}) {
    return this.#run(action, args);
  }

  /**
   * Runs a device action with the arguments and answer its type in web/types/device.d.ts gives.
   * @template {DeviceAction} A
   * @param {A} action @param {import('./index.js').DeviceArgs<A>} args
   * @returns {Promise<import('./index.js').DeviceData<A>>}
   */
  #act(action, args) {
    return this.#run(action, args);
  }

  /**
   * Sends a push in the messaging service's HTTP v1 message format through the host's send API
   * (`POST /v1/projects/{project}/messages:send`), as a backend would. A message with no address
   * goes to this device's current registration token. Resolves with the message's `name` and its
   * `id`, which is the id of the notification it makes; a refusal rejects with a RestError.
   * @param {PushMessage & {condition?: string}} message
   * @returns {Promise<SentPush>}
   */
  async push(message) {
    const { send } = this.#links;
    if (!send)
      throw new Error(
        "push: this device does not know its host's send API (connect with a started host)",
      );
    if (
      message.token === undefined &&
      message.topic === undefined &&
      message.condition === undefined
    ) {
      const { token } = await this.#act('messaging.state', {});
      if (token === null) {
        throw new Error(
          'push: the app has no registration token yet (getToken or subscribeToTopic makes one); ' +
            'address the message to a token or a topic instead',
        );
      }
      message = { ...message, token };
    }
    return send(message);
  }

  /**
   * A notification arrives while the app is in the foreground; resolves with the presentation
   * flags the app chose.
   * @param {DeviceNotification} notification
   */
  async present(notification) {
    const { flags } = await this.#act('notifications.present', { notification });
    return flags;
  }

  /**
   * The user taps a notification: a notification object, or the answer of push() or anything
   * else with the `id` of a delivered notification.
   * @param {DeviceNotification | {id: string}} notification
   */
  tap(notification) {
    return this.#respond('tap', notification, 'default');
  }

  /** The user dismisses a notification. @param {DeviceNotification | {id: string}} notification */
  dismiss(notification) {
    return this.#respond('dismiss', notification, 'dismiss');
  }

  /**
   * The user answers a notification with text, through the text-input action `action`.
   * @param {DeviceNotification | {id: string}} notification @param {string} text
   * @param {{action?: string}} [options]
   */
  reply(notification, text, { action = 'reply' } = {}) {
    return this.#respond('reply', notification, action, text);
  }

  /**
   * Permission requests are answered at once from now on, as the user would (or with an error).
   * @param {boolean} granted @param {{error?: string}} [options]
   */
  async presetPermission(granted, { error } = {}) {
    await this.#act(
      'notifications.answerAuthorization',
      error === undefined ? { granted } : { granted, error },
    );
  }

  /** From now on a permission request waits for the user: answerPermission() answers it. */
  async promptForPermission() {
    await this.#act('notifications.clearAuthorizationAnswer', {});
    await this.#act('notifications.setPrompting', { enabled: true });
  }

  /**
   * The user answers the permission prompt: waits until the app has asked (after
   * promptForPermission()), then answers every waiting request. Resolves with their number.
   * @param {boolean} granted @param {{timeoutMs?: number}} [options]
   */
  async answerPermission(granted, { timeoutMs = 5000 } = {}) {
    let prompting = true;
    await until(
      async () => {
        const pending = await this.#act('notifications.pendingPrompts', {});
        prompting = pending.prompting;
        return pending.requests.length > 0;
      },
      {
        timeoutMs,
        what: () => `the app to ask for notification permission${prompting ? '' : PROMPTING_OFF}`,
      },
    );
    const { answered } = await this.#act('notifications.answerPrompt', { granted });
    return answered;
  }

  /**
   * Serves a template and tells every config-update listener which keys changed; resolves with
   * them. Values alone ({key: text}) serve as they stand.
   * @param {RemoteConfigTemplate | Record<string, string>} template
   */
  async publishTemplate(template) {
    const { updatedKeys } = await this.#act('remoteConfig.publish', {
      template: asTemplate(template),
    });
    return updatedKeys;
  }

  /**
   * Serves a template from now on without telling anyone.
   * @param {RemoteConfigTemplate | Record<string, string>} template
   */
  async serveTemplate(template) {
    await this.#act('remoteConfig.setServerTemplate', { template: asTemplate(template) });
  }

  /** Replaces the app's in-app defaults. @param {Record<string, string>} values */
  async setDefaults(values) {
    await this.#act('remoteConfig.setDefaults', { values });
  }

  /**
   * The system asks the app to open a URL; resolves with the app's answer.
   * @param {string} url @param {object} [options]
   */
  async openUrl(url, options = {}) {
    const { answer } = await this.#act('app.openUrl', { url, options });
    return answer;
  }

  /** The app resigns active and enters the background. */
  async background() {
    await this.#act('app.enterBackground', {});
  }

  /** The app enters the foreground and becomes active. */
  async foreground() {
    await this.#act('app.enterForeground', {});
  }

  /**
   * The phone stops the app; resolves once the host says it has gone. Calls made while it is down
   * are refused with APP_NOT_RUNNING.
   */
  async terminate() {
    await this.#lifecycleStep('terminated', () => this.#act('app.terminate', {}));
  }

  /**
   * The app starts again as at a first start, and opens `url` when one is given; resolves once it
   * runs and the connection has registered its listeners again.
   * @param {{url?: string}} [options]
   */
  async launch({ url } = {}) {
    await this.#lifecycleStep('running', () =>
      this.#act('app.launch', url === undefined ? {} : { url }),
    );
  }

  /**
   * The app is deleted and installed again: what it and the phone kept for it is forgotten. It
   * stays stopped until launch().
   */
  async reinstall() {
    const wasRunning = this.#links.lifecycle?.state === 'running';
    await this.#lifecycleStep(wasRunning ? 'terminated' : undefined, () =>
      this.#act('app.reinstall', {}),
    );
  }

  /**
   * A cold start: the app is terminated (when it runs), a push arrives through the send API, and
   * the user taps it (or acts with `action`, and `text` for a reply), which launches the app.
   * Resolves with the push's answer once the app runs again; the app hears the tap after its
   * launch steps, by its first listener for it.
   * @param {PushMessage & {condition?: string}} message
   * @param {{action?: string, text?: string}} [options]
   * @returns {Promise<SentPush>}
   */
  async coldStartFromNotification(message, { action = 'default', text } = {}) {
    if (this.#links.lifecycle?.state !== 'terminated') await this.terminate();
    const sent = await this.push(message);
    await this.#lifecycleStep('running', () =>
      this.#respond('coldStartFromNotification', sent, action, text),
    );
    return sent;
  }

  /**
   * Runs `step`, then waits for the host's notice of `state` that it causes (when the connection
   * hears notices and a state is named).
   * @param {'running' | 'terminated' | undefined} state @param {() => Promise<unknown>} step
   */
  async #lifecycleStep(state, step) {
    const { lifecycle } = this.#links;
    const before = state && lifecycle ? lifecycle.count(state) : 0;
    await step();
    if (state && lifecycle) await lifecycle.waitFor(state, before, LIFECYCLE_TIMEOUT_MS);
  }

  /**
   * @param {string} what @param {DeviceNotification | {id: string}} notification
   * @param {string} action @param {string} [text]
   */
  async #respond(what, notification, action, text) {
    const full = await this.#deliveredOrGiven(what, notification);
    return this.#act(
      'notifications.respond',
      text === undefined ? { notification: full, action } : { notification: full, action, text },
    );
  }

  /**
   * A notification with only an id (or a push's answer) is looked up in the delivered list.
   * @param {string} what @param {DeviceNotification | {id: string}} notification
   * @returns {Promise<DeviceNotification>}
   */
  async #deliveredOrGiven(what, notification) {
    const keys = Object.keys(notification).filter((key) => !PUSH_RESULT_KEYS.has(key));
    if (keys.length > 0) return notification;
    const { notifications } = await this.#act('notifications.delivered', {});
    const found = notifications.find(
      (/** @type {DeviceNotification} */ n) => n.id === notification.id,
    );
    if (!found) {
      throw new Error(
        `${what}: no delivered notification has the id "${notification.id}" ` +
          '(a push presented in the foreground without "alert" is not listed: pass the ' +
          'notification itself)',
      );
    }
    return found;
  }
}

/** The keys of push()'s answer, which names a notification by its id alone. */
const PUSH_RESULT_KEYS = new Set(['id', 'name']);

/**
 * @param {RemoteConfigTemplate | Record<string, string>} template
 * @returns {RemoteConfigTemplate}
 */
function asTemplate(template) {
  const values = Object.values(template);
  return values.length > 0 && values.every((value) => typeof value === 'string')
    ? templateOf(/** @type {Record<string, string>} */ (template))
    : /** @type {RemoteConfigTemplate} */ (template);
}
