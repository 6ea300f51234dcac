// @ts-check
// The dev console: a form per plugin method, the live stream of events and kept-call answers, the
// live journal, and the device side (push composer, remote-config templates, permission prompt,
// URL opens and user activities).
import { Bridge, BridgeError, pluginsOf } from './bridge.js';

/** @typedef {import('./types/index').Plugins} Plugins */

/**
 * A method of a plugin as the console offers it.
 * @typedef {object} MethodEntry
 * @property {string} name
 * @property {object} [example] valid options; none: the method reads none
 * @property {'promise' | 'callback'} [kind]
 */

/** @type {Record<keyof Plugins, MethodEntry[]>} */
const METHODS = {
  FirebaseAnalytics: [
    { name: 'logEvent', example: { name: 'purchase', params: { currency: 'EUR', value: 9.99, items: [{ id: 'sku-1' }] } } },
    { name: 'setCurrentScreen', example: { screenName: 'Checkout', screenClassOverride: 'CheckoutPage' } },
    { name: 'setUserId', example: { userId: 'user-123' } },
    { name: 'setUserProperty', example: { key: 'favorite_food', value: 'pizza' } },
    { name: 'getAppInstanceId' },
    { name: 'setConsent', example: { type: 'ANALYTICS_STORAGE', status: 'GRANTED' } },
    { name: 'setSessionTimeoutDuration', example: { duration: 900 } },
    { name: 'setEnabled', example: { enabled: true } },
    { name: 'isEnabled' },
    { name: 'resetAnalyticsData' },
    { name: 'initiateOnDeviceConversionMeasurementWithEmailAddress', example: { emailAddress: 'jane.doe@example.com' } },
    { name: 'initiateOnDeviceConversionMeasurementWithPhoneNumber', example: { phoneNumber: '+15551234567' } },
    { name: 'initiateOnDeviceConversionMeasurementWithHashedEmailAddress', example: { emailAddressToHash: 'Jane.Doe@example.com' } },
    { name: 'initiateOnDeviceConversionMeasurementWithHashedPhoneNumber', example: { phoneNumberToHash: '+15551234567' } },
  ],
  FirebaseMessaging: [
    { name: 'requestPermissions' },
    { name: 'checkPermissions' },
    { name: 'getToken' },
    { name: 'deleteToken' },
    { name: 'subscribeToTopic', example: { topic: 'news' } },
    { name: 'unsubscribeFromTopic', example: { topic: 'news' } },
    { name: 'getDeliveredNotifications' },
    { name: 'removeDeliveredNotifications', example: { notifications: [{ id: 'notification-id' }] } },
    { name: 'removeAllDeliveredNotifications' },
    { name: 'isSupported' },
    { name: 'createChannel', example: { id: 'general', name: 'General' } },
    { name: 'deleteChannel', example: { id: 'general' } },
    { name: 'listChannels' },
  ],
  FirebaseRemoteConfig: [
    { name: 'addConfigUpdateListener', kind: 'callback' },
    { name: 'removeConfigUpdateListener', example: { callbackId: '' } },
    { name: 'fetchAndActivate' },
    { name: 'fetchConfig', example: { minimumFetchIntervalInSeconds: 0 } },
    { name: 'activate' },
    { name: 'getString', example: { key: 'welcome_message' } },
    { name: 'getBoolean', example: { key: 'feature_enabled' } },
    { name: 'getNumber', example: { key: 'max_items' } },
    { name: 'setSettings', example: { fetchTimeoutInSeconds: 30, minimumFetchIntervalInSeconds: 0 } },
    { name: 'setMinimumFetchInterval', example: { minimumFetchIntervalInSeconds: 60 } },
  ],
};

/** The newest journal entries shown; the filter reaches older ones. */
const JOURNAL_SHOWN = 500;
/** The newest stream entries kept. */
const STREAM_SHOWN = 500;

const EVENTS = /** @type {const} */ (['notificationReceived', 'notificationActionPerformed', 'tokenReceived']);

const TEMPLATE_EXAMPLE = {
  template: {
    parameters: {
      welcome_message: { defaultValue: { value: 'Hello from the server' } },
      feature_enabled: { defaultValue: { value: 'true' } },
      max_items: { defaultValue: { value: '25' } },
    },
  },
};
const DEFAULTS_EXAMPLE = { values: { welcome_message: 'Hello from the app', feature_enabled: 'false', max_items: '10' } };

/**
 * Creates an element.
 * @template {keyof HTMLElementTagNameMap} K
 * @param {K} tag
 * @param {Record<string, string | boolean | ((event: Event) => void)>} [attributes]
 * @param {...(Node | string)} children
 * @returns {HTMLElementTagNameMap[K]}
 */
function h(tag, attributes = {}, ...children) {
  const element = document.createElement(tag);
  for (const [key, value] of Object.entries(attributes)) {
    if (typeof value === 'function') element.addEventListener(key.slice(2), value);
    else if (value === true) element.setAttribute(key, '');
    else if (value !== false) element.setAttribute(key, value);
  }
  element.append(...children);
  return element;
}

/**
 * @template {HTMLElement} T
 * @param {string} selector @param {new () => T} type @returns {T}
 */
function find(selector, type) {
  const element = document.querySelector(selector);
  if (!(element instanceof type)) throw new Error(`the page lacks ${selector}`);
  return element;
}

/** @param {unknown} value */
function pretty(value) {
  return JSON.stringify(value, null, 2);
}

/** @param {unknown} value */
function compact(value) {
  return JSON.stringify(value);
}

/** A textarea sized to its content. @param {string} text @param {string} label */
function editor(text, label) {
  const area = h('textarea', { class: 'options', spellcheck: 'false', 'aria-label': label });
  area.value = text;
  area.rows = Math.min(12, Math.max(1, text.split('\n').length));
  return area;
}

/**
 * Parses the JSON of an editor, or shows why it cannot.
 * @param {HTMLTextAreaElement} area @param {HTMLElement} answer @returns {any}
 */
function readJson(area, answer) {
  const text = area.value.trim();
  if (text === '') return {};
  try {
    return JSON.parse(text);
  } catch (error) {
    show(answer, 'error', `not valid JSON: ${error instanceof Error ? error.message : error}`);
    return undefined;
  }
}

/**
 * Shows the outcome of a call in its answer box.
 * @param {HTMLElement} answer @param {string} outcome @param {string} text
 */
function show(answer, outcome, text) {
  answer.dataset.outcome = outcome;
  answer.textContent = text;
}

/** @param {HTMLElement} answer @param {unknown} error */
function showError(answer, error) {
  if (error instanceof BridgeError && error.code === 'UNIMPLEMENTED') {
    show(answer, 'unimplemented', `unimplemented: ${error.message}`);
  } else if (error instanceof BridgeError && error.code) {
    show(answer, 'error', `${error.code}: ${error.message}`);
  } else {
    show(answer, 'reject', `rejected: ${error instanceof Error ? error.message : String(error)}`);
  }
}

/** @param {HTMLElement} answer @param {unknown} data */
function showResolved(answer, data) {
  show(answer, 'resolve', data === undefined ? 'resolved (no data)' : `resolved ${pretty(data)}`);
}

class Console {
  /** @param {Bridge} bridge */
  constructor(bridge) {
    this.bridge = bridge;
    this.plugins = pluginsOf(bridge);
    /** @type {Map<number, any>} */
    this.journal = new Map();
    /** @type {Map<string, import('./types/index').ListenerHandle>} */
    this.listeners = new Map();
    this.stream = find('#stream', HTMLOListElement);
    this.journalList = find('#journal', HTMLOListElement);
    this.journalFilter = find('#journal-filter', HTMLSelectElement);
    this.prompt = find('#permission-prompt', HTMLDialogElement);
    this.promptSyncing = false;
    this.promptSyncAgain = false;
    /** @type {HTMLTextAreaElement | undefined} */
    this.removeListenerOptions = undefined;
    this.renderPending = false;
  }

  start() {
    this.buildTabs();
    this.bridge.addEventListener('state', (event) => this.onState(/** @type {CustomEvent} */ (event).detail));
    this.bridge.addEventListener('message', (event) => this.onMessage(/** @type {CustomEvent} */ (event).detail));
    this.bridge.addEventListener('journal', (event) => this.onJournal(/** @type {CustomEvent} */ (event).detail));
    this.bridge.addEventListener('protocol-error', (event) =>
      this.addStream('error', 'bridge', compact(/** @type {CustomEvent} */ (event).detail)));
    // The system's prompt is answered by a button, as on the phone; Escape does not dismiss it.
    this.prompt.addEventListener('cancel', (event) => event.preventDefault());
    this.prompt.addEventListener('close', () => this.onPromptClosed());
    find('#stream-clear', HTMLButtonElement).addEventListener('click', () => this.clearFeed(this.stream));
    find('#journal-clear', HTMLButtonElement).addEventListener('click', () => this.clearJournal());
    this.journalFilter.addEventListener('change', () => this.renderJournal());
    this.clearFeed(this.stream);
    this.renderJournal();
    this.bridge.connect();
  }

  buildTabs() {
    const tabs = find('#tabs', HTMLElement);
    const panels = find('#panels', HTMLElement);
    /** @type {Array<[string, string, HTMLElement]>} */
    const sections = [
      ['FirebaseAnalytics', 'Analytics', this.pluginPanel('FirebaseAnalytics')],
      ['FirebaseMessaging', 'Messaging', this.pluginPanel('FirebaseMessaging', this.listenerCards())],
      ['FirebaseRemoteConfig', 'Remote config', this.pluginPanel('FirebaseRemoteConfig')],
      ['device', 'Device and services', this.devicePanel()],
    ];
    /** @param {string} id */
    const select = (id) => {
      for (const button of tabs.querySelectorAll('button')) {
        button.setAttribute('aria-selected', String(button.dataset.tab === id));
      }
      for (const panel of panels.children) {
        if (panel instanceof HTMLElement) panel.hidden = panel.dataset.tab !== id;
      }
    };
    for (const [id, label, panel] of sections) {
      panel.dataset.tab = id;
      tabs.append(h('button', { type: 'button', role: 'tab', 'data-tab': id, onclick: () => select(id) }, label));
      panels.append(panel);
    }
    select(sections[0][0]);
  }

  /** @param {keyof Plugins} webName @param {HTMLElement[]} [extra] */
  pluginPanel(webName, extra = []) {
    const cards = h('div', { class: 'cards' });
    for (const entry of METHODS[webName]) cards.append(this.methodCard(webName, entry));
    cards.append(...extra, this.removeAllCard(webName));
    return h('div', { class: 'plugin-panel' }, h('p', { class: 'section-title' }, webName), cards);
  }

  /** @param {keyof Plugins} webName @param {MethodEntry} entry */
  methodCard(webName, entry) {
    const hasOptions = entry.example !== undefined;
    const area = editor(hasOptions ? pretty(entry.example) : '{}', `${entry.name} options`);
    const answer = h('pre', { class: 'answer', 'aria-live': 'polite' });
    const kept = entry.kind === 'callback';
    const call = async () => {
      const options = readJson(area, answer);
      if (options === undefined) return;
      show(answer, 'pending', 'calling…');
      try {
        if (kept) {
          const id = await this.bridge.keep(webName, entry.name, options, (data, error) => {
            if (error) this.addStream('reject', `${webName}.${entry.name} ${id}`, error.message);
            else this.addStream('resolve', `${webName}.${entry.name} ${id}`, compact(data));
          });
          show(answer, 'resolve', `kept call ${id}: its answers appear under Events and callbacks`);
          if (this.removeListenerOptions) this.removeListenerOptions.value = pretty({ callbackId: id });
          return;
        }
        showResolved(answer, await this.bridge.call(webName, entry.name, options));
      } catch (error) {
        showError(answer, error);
      }
    };
    if (entry.name === 'removeConfigUpdateListener') this.removeListenerOptions = area;
    const card = h('div', { class: 'card', 'data-plugin': webName, 'data-method': entry.name },
      h('div', { class: 'card-head' },
        h('h3', {}, entry.name),
        h('span', { class: 'kind' }, kept ? 'callback' : ''),
        h('div', { class: 'actions' }, h('button', { type: 'button', class: 'primary call', onclick: call }, kept ? 'Add' : 'Call'))),
      area, answer);
    return card;
  }

  /** @param {keyof Plugins} webName */
  removeAllCard(webName) {
    const answer = h('pre', { class: 'answer' });
    const run = async () => {
      try {
        showResolved(answer, await this.bridge.removeAllListeners(webName));
        if (webName === 'FirebaseMessaging') this.listeners.clear();
        this.refreshListenerButtons();
      } catch (error) {
        showError(answer, error);
      }
    };
    return h('div', { class: 'card', 'data-plugin': webName, 'data-method': 'removeAllListeners' },
      h('div', { class: 'card-head' }, h('h3', {}, 'removeAllListeners'),
        h('div', { class: 'actions' }, h('button', { type: 'button', class: 'call', onclick: run }, 'Call'))),
      h('p', { class: 'hint' }, 'Ends every listener of this plugin.'), answer);
  }

  /** One card per messaging event: add or remove a listener. */
  listenerCards() {
    return EVENTS.map((eventName) => {
      const button = h('button', { type: 'button', class: 'primary listen', 'data-event': eventName }, 'Listen');
      button.addEventListener('click', async () => {
        const handle = this.listeners.get(eventName);
        if (handle) {
          this.listeners.delete(eventName);
          await handle.remove().catch(() => undefined);
        } else {
          this.listeners.set(eventName, await this.plugins.FirebaseMessaging.addListener(eventName, () => undefined));
        }
        this.refreshListenerButtons();
      });
      return h('div', { class: 'card', 'data-plugin': 'FirebaseMessaging', 'data-listener': eventName },
        h('div', { class: 'card-head' }, h('h3', {}, `addListener("${eventName}")`), h('span', { class: 'kind' }, 'event'),
          h('div', { class: 'actions' }, button)),
        h('p', { class: 'hint' }, 'Events appear under Events and callbacks; held ones arrive on listening.'));
    });
  }

  refreshListenerButtons() {
    for (const button of document.querySelectorAll('button.listen')) {
      if (!(button instanceof HTMLButtonElement)) continue;
      const on = this.listeners.has(button.dataset.event ?? '');
      button.textContent = on ? 'Remove' : 'Listen';
      button.classList.toggle('primary', !on);
    }
  }

  /**
   * Shows the system's permission prompt while authorization requests wait for the user, and
   * hides it when none does. Runs when the bridge opens, when the journal shows a new request and
   * after each answer; overlapping runs are folded into one more.
   */
  async syncPrompt() {
    if (this.promptSyncing) {
      this.promptSyncAgain = true;
      return;
    }
    this.promptSyncing = true;
    try {
      do {
        this.promptSyncAgain = false;
        const { requests } = await this.bridge.device('notifications.pendingPrompts');
        this.prompt.dataset.waiting = String(requests.length);
        if (requests.length > 0 && !this.prompt.open) {
          this.prompt.returnValue = '';
          this.prompt.showModal();
        } else if (requests.length === 0 && this.prompt.open) {
          this.prompt.close('answered elsewhere');
        }
      } while (this.promptSyncAgain);
    } catch (error) {
      this.addStream('error', 'notifications.pendingPrompts', error instanceof Error ? error.message : String(error));
    } finally {
      this.promptSyncing = false;
    }
  }

  /** The user closed the prompt: tells the notification centre the answer. */
  async onPromptClosed() {
    const choice = this.prompt.returnValue;
    try {
      if (choice === 'allow' || choice === 'deny') {
        await this.bridge.device('notifications.answerPrompt', { granted: choice === 'allow' });
      }
    } catch (error) {
      this.addStream('error', 'notifications.answerPrompt', error instanceof Error ? error.message : String(error));
    }
    // A prompt closed without an answer comes back while requests still wait.
    await this.syncPrompt();
  }

  /** Turns the notification centre's prompting on, then shows what already waits. */
  async startPrompting() {
    try {
      await this.bridge.device('notifications.setPrompting', { enabled: true });
    } catch (error) {
      this.addStream('error', 'notifications.setPrompting', error instanceof Error ? error.message : String(error));
      return;
    }
    await this.syncPrompt();
  }

  devicePanel() {
    const cards = h('div', { class: 'cards' });
    cards.append(
      this.pushCard(),
      this.deliveredCard(),
      this.deviceCard('remoteConfig.publish', 'Publish a template', TEMPLATE_EXAMPLE,
        'The server serves it from now on and every update listener hears of the changed keys.',
        [['remoteConfig.setServerTemplate', 'Serve silently']]),
      this.deviceCard('remoteConfig.setDefaults', 'In-app defaults', DEFAULTS_EXAMPLE, ''),
      this.deviceCard('app.openUrl', 'Open a URL', { url: 'myapp://product/42?ref=console', options: {} },
        'The system asks the application to open a URL.'),
      this.deviceCard('app.continueActivity', 'Continue a user activity', { activityType: 'NSUserActivityTypeBrowsingWeb' },
        'The system asks the application to continue an activity.'),
      this.deviceCard('messaging.refreshToken', 'New registration token', { token: 'console-token-2' },
        'The messaging service reports a new token ("tokenReceived").'),
      this.deviceCard('notifications.answerAuthorization', 'Preset the permission answer', { granted: true },
        'Answers permission requests at once from now on, instead of the prompt. “Ask me” brings the prompt back.',
        [['notifications.clearAuthorizationAnswer', 'Ask me']]),
      this.deviceCard('analytics.setAppInstanceId', 'App instance id', { id: 'app-instance-1' }, ''),
      this.rawDeviceCard(),
    );
    return h('div', { class: 'device-panel' }, h('p', { class: 'section-title' }, 'Play the phone, the user and the services'), cards);
  }

  /**
   * A card that runs one device action with JSON args.
   * @param {string} action @param {string} title @param {object} example @param {string} hint
   * @param {Array<[string, string]>} [more] other actions on the same args: [action, label]
   */
  deviceCard(action, title, example, hint, more = []) {
    const area = editor(pretty(example), `${action} arguments`);
    const answer = h('pre', { class: 'answer' });
    /** @param {string} which */
    const run = async (which) => {
      const args = readJson(area, answer);
      if (args === undefined) return;
      try {
        showResolved(answer, await this.bridge.device(which, args));
      } catch (error) {
        showError(answer, error);
      }
    };
    const buttons = [
      ...more.map(([other, label]) => h('button', { type: 'button', onclick: () => run(other) }, label)),
      h('button', { type: 'button', class: 'primary call', onclick: () => run(action) }, 'Run'),
    ];
    return h('div', { class: 'card', 'data-action': action },
      h('div', { class: 'card-head' }, h('h3', {}, title), h('div', { class: 'actions' }, ...buttons)),
      hint ? h('p', { class: 'hint' }, hint, ' ', h('code', {}, action)) : h('p', { class: 'hint' }, h('code', {}, action)),
      area, answer);
  }

  pushCard() {
    const area = editor(pretty(this.pushExample('news')), 'push message');
    const answer = h('pre', { class: 'answer' });
    const send = async () => {
      const args = readJson(area, answer);
      if (args === undefined) return;
      try {
        const result = await this.bridge.device('messaging.send', args);
        showResolved(answer, result);
        await this.refreshDelivered();
      } catch (error) {
        showError(answer, error);
      }
    };
    const useToken = async () => {
      try {
        const state = await this.bridge.device('messaging.state');
        const target = typeof state.token === 'string' ? { token: state.token } : { topic: 'news' };
        area.value = pretty(this.pushExample(target));
        area.rows = Math.min(14, area.value.split('\n').length);
        show(answer, 'resolve', typeof state.token === 'string' ? 'addressed to the current token' : 'no token yet: call getToken first');
      } catch (error) {
        showError(answer, error);
      }
    };
    return h('div', { class: 'card wide', 'data-action': 'messaging.send' },
      h('div', { class: 'card-head' }, h('h3', {}, 'Compose a push'),
        h('div', { class: 'actions' },
          h('button', { type: 'button', onclick: useToken }, 'To this device’s token'),
          h('button', { type: 'button', class: 'primary call', onclick: send }, 'Send'))),
      h('p', { class: 'hint' }, 'A message in the push service’s format; it reaches the app when addressed to its token or a subscribed topic. ', h('code', {}, 'messaging.send')),
      area, answer);
  }

  /** @param {string | {token: string} | {topic: string}} target */
  pushExample(target) {
    const address = typeof target === 'string' ? { topic: target } : target;
    return {
      message: {
        ...address,
        notification: { title: 'Your order shipped', body: 'It arrives on Friday.' },
        data: { orderId: '42' },
        apns: { payload: { aps: { sound: 'default', badge: 1 } } },
      },
    };
  }

  deliveredCard() {
    this.deliveredList = h('ul', { class: 'notifications' });
    return h('div', { class: 'card wide', 'data-card': 'delivered' },
      h('div', { class: 'card-head' }, h('h3', {}, 'Delivered notifications'),
        h('div', { class: 'actions' }, h('button', { type: 'button', onclick: () => this.refreshDelivered() }, 'Refresh'))),
      h('p', { class: 'hint' }, 'Act on a notification as the user would.'),
      this.deliveredList);
  }

  async refreshDelivered() {
    const list = this.deliveredList;
    if (!list) return;
    const { notifications } = await this.bridge.device('notifications.delivered');
    list.replaceChildren();
    if (notifications.length === 0) list.append(h('li', { class: 'hint' }, 'Nothing delivered.'));
    for (const notification of notifications) {
      const reply = h('input', { type: 'text', placeholder: 'reply text', 'aria-label': 'reply text' });
      const answer = h('pre', { class: 'answer' });
      /** @param {string} action @param {string} [text] */
      const respond = async (action, text) => {
        try {
          const args = text === undefined ? { notification, action } : { notification, action, text };
          showResolved(answer, await this.bridge.device('notifications.respond', args));
        } catch (error) {
          showError(answer, error);
        }
      };
      list.append(h('li', { 'data-notification': notification.id },
        h('div', {}, h('span', { class: 'title' }, notification.title || '(no title)'), ' ',
          h('span', { class: 'body' }, notification.body || '')),
        h('div', { class: 'row' },
          h('button', { type: 'button', class: 'tap', onclick: () => respond('default') }, 'Tap'),
          h('button', { type: 'button', class: 'dismiss', onclick: () => respond('dismiss') }, 'Dismiss'),
          reply,
          h('button', { type: 'button', class: 'reply', onclick: () => respond('reply', reply.value) }, 'Reply')),
        answer));
    }
  }

  rawDeviceCard() {
    const action = h('input', { type: 'text', value: 'journal.read', 'aria-label': 'device action' });
    const area = editor(pretty({ component: 'analytics' }), 'device action arguments');
    const answer = h('pre', { class: 'answer' });
    const run = async () => {
      const args = readJson(area, answer);
      if (args === undefined) return;
      try {
        showResolved(answer, await this.bridge.device(action.value.trim(), args));
      } catch (error) {
        showError(answer, error);
      }
    };
    return h('div', { class: 'card', 'data-action': 'raw' },
      h('div', { class: 'card-head' }, h('h3', {}, 'Any device action'),
        h('div', { class: 'actions' }, h('button', { type: 'button', class: 'primary call', onclick: run }, 'Run'))),
      h('div', { class: 'row' }, action), area, answer);
  }

  /** @param {string} state */
  onState(state) {
    const pill = find('#state', HTMLElement);
    pill.dataset.state = state;
    const labels = /** @type {Record<string, string>} */ ({
      connecting: 'connecting…', open: 'connected', retrying: 'disconnected, retrying…',
      replaced: 'taken over by another page', closed: 'closed',
    });
    pill.textContent = labels[state] ?? state;
    if (state === 'replaced') {
      this.notice('Another page took over the bridge. Reload this page to take it back.');
    } else if (state === 'open') {
      this.notice('');
      this.subscribeJournal();
      this.startPrompting();
      this.refreshDelivered().catch(() => undefined);
    }
  }

  /** @param {string} text */
  notice(text) {
    const notice = find('#notice', HTMLElement);
    notice.textContent = text;
    notice.hidden = text === '';
  }

  async subscribeJournal() {
    try {
      const { entries } = await this.bridge.device('journal.subscribe', { limit: JOURNAL_SHOWN });
      this.journal.clear();
      this.addJournal(entries);
    } catch (error) {
      this.addStream('error', 'journal.subscribe', error instanceof Error ? error.message : String(error));
    }
  }

  /** @param {any} message */
  onMessage(message) {
    switch (message.type) {
      case 'event':
        return this.addStream('event', `${message.plugin}.${message.event}`, compact(message.data));
      case 'released':
        return this.addStream('released', message.id, '');
      case 'error':
        if (message.id !== undefined) this.addStream('error', message.id, `${message.code}: ${message.message}`);
        return;
    }
  }

  /** @param {HTMLOListElement} feed */
  clearFeed(feed) {
    feed.replaceChildren(h('li', { class: 'empty' }, feed === this.stream
      ? 'Listener events and kept-call answers appear here.'
      : 'Nothing journaled yet.'));
  }

  /** @param {string} kind @param {string} name @param {string} data */
  addStream(kind, name, data) {
    this.stream.querySelector('.empty')?.remove();
    const time = new Date().toLocaleTimeString();
    this.stream.prepend(h('li', { 'data-kind': kind },
      h('span', { class: `tag ${kind}` }, kind), h('span', { class: 'name' }, name), ' ',
      h('span', { class: 'data' }, data), h('span', { class: 'time' }, time)));
    while (this.stream.children.length > STREAM_SHOWN) this.stream.lastElementChild?.remove();
  }

  /** A journal entry pushed live. @param {any} entry */
  onJournal(entry) {
    this.addJournal([entry]);
    if (entry.component === 'notifications' && entry.op === 'requestAuthorization') this.syncPrompt();
  }

  /** @param {any[]} entries */
  addJournal(entries) {
    for (const entry of entries) this.journal.set(entry.sequence, entry);
    // Many entries can arrive at once: draw the list once per frame.
    if (this.renderPending) return;
    this.renderPending = true;
    requestAnimationFrame(() => {
      this.renderPending = false;
      this.renderJournal();
    });
  }

  async clearJournal() {
    try {
      await this.bridge.device('journal.clear');
    } finally {
      this.journal.clear();
      this.renderJournal();
    }
  }

  renderJournal() {
    const components = new Set([...this.journal.values()].map((entry) => entry.component));
    const chosen = this.journalFilter.value;
    const known = new Set([...this.journalFilter.options].map((option) => option.value));
    for (const component of [...components].sort()) {
      if (!known.has(component)) this.journalFilter.append(h('option', { value: component }, component));
    }
    const shown = [...this.journal.values()]
      .filter((entry) => chosen === '' || entry.component === chosen)
      .sort((a, b) => b.sequence - a.sequence);
    if (shown.length === 0) {
      this.clearFeed(this.journalList);
      return;
    }
    this.journalList.replaceChildren(...shown.slice(0, JOURNAL_SHOWN).map((entry) =>
      h('li', { 'data-component': entry.component, 'data-op': entry.op },
        h('span', { class: 'name' }, `${entry.component}.${entry.op}`), ' ',
        h('span', { class: 'data' }, compact(entry.args)))));
  }
}

const bridge = Bridge.fromLocation();
if (bridge) {
  // For code run in the page, such as the browser's developer tools: `bridge` and `plugins` are the
  // console's own connection (one web layer at a time), and their calls are the page's own.
  Object.assign(window, { bridge, plugins: pluginsOf(bridge) });
  new Console(bridge).start();
} else {
  const pill = find('#state', HTMLElement);
  pill.dataset.state = 'no-token';
  pill.textContent = 'no token';
  const notice = find('#notice', HTMLElement);
  notice.textContent = 'This page needs the bridge token. Open the URL that the app printed when it started (it ends in #token=…).';
  notice.hidden = false;
}
