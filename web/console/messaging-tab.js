// @ts-check
// The messaging tab: the listener switches, a card per method, the push composer and the
// notifications the device has delivered, with Tap, Reply and Dismiss.
import { deviceCard, methodCard, runRequest } from './calls.js';
import { h, messageOf, parseJson, pretty, store } from './dom.js';

/** @typedef {import('./calls.js').Context} Context */
/** @typedef {import('../types/index').ListenerHandle} ListenerHandle */

const PLUGIN = 'FirebaseMessaging';
const EVENTS = /** @type {const} */ ([
  'notificationReceived',
  'notificationActionPerformed',
  'tokenReceived',
]);

/** Where the switches that are on are kept across reloads: a JSON array of event names. */
const LISTENERS_KEY = 'console:listeners';

/**
 * Whether a journal entry may change the delivered notifications: a push that reached the app
 * (from the device, the console or a backend on the REST API), a presentation, a response, a
 * removal, or the app's life.
 * @param {import('./journal.js').Entry} entry
 */
export function changesDelivered(entry) {
  switch (entry.component) {
    case 'messaging':
      return entry.op === 'messageReceived';
    case 'notifications':
      return entry.op === 'removeDelivered' || entry.op === 'removeAllDelivered';
    case 'rest':
      return /\/messages:send$/.test(String(entry.args?.path ?? ''));
    case 'device':
      return /^(notifications\.|messaging\.send$|app\.)/.test(entry.op);
    default:
      return false;
  }
}

/** The presentation option flags, by bit. */
const FLAGS = [
  [1, 'badge'],
  [2, 'sound'],
  [4, 'alert'],
  [8, 'list'],
  [16, 'banner'],
];

/** "badge, sound, alert" for 7. @param {number} flags */
export function decodeFlags(flags) {
  const names = FLAGS.filter(([bit]) => (flags & /** @type {number} */ (bit)) !== 0).map(
    ([, name]) => name,
  );
  const rest = flags & ~FLAGS.reduce((all, [bit]) => all | /** @type {number} */ (bit), 0);
  if (rest !== 0) names.push(`unknown ${rest}`);
  return names.length > 0 ? names.join(', ') : 'none: not shown';
}

const METHODS = [
  { name: 'requestPermissions', hint: 'The permission prompt asks you, as the system would.' },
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
];

/** @param {{topic: string} | {token: string}} target */
function pushExample(target) {
  return {
    message: {
      ...target,
      notification: { title: 'Your order shipped', body: 'It arrives on Friday.' },
      data: { orderId: '42' },
      apns: { payload: { aps: { sound: 'default', badge: 1 } } },
    },
  };
}

export class MessagingTab {
  /** @param {Context} context */
  constructor(context) {
    this.context = context;
    /** @type {Map<string, ListenerHandle>} */
    this.listeners = new Map();
    /** @type {Map<string, HTMLButtonElement>} */
    this.switches = new Map();
    /** What the person did to each delivered notification, by id. @type {Map<string, string>} */
    this.responses = new Map();
    /** Whether the switches kept from an earlier visit have been turned on again. */
    this.restored = false;
    /** @type {ReturnType<typeof setTimeout> | undefined} a refresh of the delivered list to come */
    this.deliveredTimer = undefined;
    // The list follows every delivery and removal the journal shows, whoever caused it; once per
    // burst, after the burst, when the service has done with it.
    context.watchJournal((entry) => {
      if (!changesDelivered(entry)) return;
      clearTimeout(this.deliveredTimer);
      this.deliveredTimer = setTimeout(() => this.refreshDelivered(), 150);
    });
    this.deliveredList = h('ul', {
      class: 'notifications',
      'aria-label': 'Delivered notifications',
    });
    this.panel = h(
      'div',
      { class: 'tabpanel', id: 'panel-messaging', 'data-scroller': '' },
      this.switchCard(),
      h('h2', { class: 'section-title' }, 'Push and notifications'),
      h('div', { class: 'cards' }, this.composerCard(), this.deliveredCard()),
      h('h2', { class: 'section-title' }, 'Methods'),
      h(
        'div',
        { class: 'cards' },
        ...METHODS.map(
          (entry) =>
            methodCard(context, PLUGIN, {
              ...entry,
              extras:
                entry.name.startsWith('remove') || entry.name === 'requestPermissions'
                  ? {
                      after: async () => {
                        await this.refreshDelivered();
                        return { notes: [] };
                      },
                    }
                  : undefined,
            }).card,
        ),
        methodCard(context, PLUGIN, {
          name: 'removeAllListeners',
          hint: 'Ends every listener of this plugin, the switches above included.',
          extras: {
            after: () => {
              this.listeners.clear();
              this.saveSwitches();
              this.renderSwitches();
              return { notes: [] };
            },
          },
        }).card,
      ),
    );
  }

  /** The listener switches: on means a listener of this page gets the event. */
  switchCard() {
    const switches = EVENTS.map((eventName) => {
      const button = h(
        'button',
        {
          type: 'button',
          role: 'switch',
          class: 'switch',
          'aria-checked': 'false',
          'data-event': eventName,
        },
        h('span', { class: 'switch-track', 'aria-hidden': 'true' }),
        h('span', { class: 'switch-name' }, eventName),
        h('span', { class: 'switch-state' }, 'off'),
      );
      button.addEventListener('click', () => this.toggle(eventName));
      this.switches.set(eventName, button);
      return button;
    });
    return h(
      'section',
      { class: 'card wide listeners', 'aria-label': 'Listeners' },
      h(
        'div',
        { class: 'card-head' },
        // The tab's first section: a heading of the tab's level, as its other sections have.
        h('h2', {}, 'Listeners'),
        h(
          'p',
          { class: 'hint' },
          'Events reach the Events panel; events held while nobody listened arrive on ' +
            'switching on.',
        ),
      ),
      h('div', { class: 'switches' }, ...switches),
    );
  }

  /** Turns on, once per page, the switches that were on when the page was last left. */
  async restoreSwitches() {
    if (this.restored) return;
    this.restored = true;
    /** @type {unknown} */
    let saved = [];
    try {
      saved = JSON.parse(store.get(LISTENERS_KEY) ?? '[]');
    } catch {
      // A value this page did not write: nothing to restore.
    }
    if (!Array.isArray(saved)) return;
    for (const eventName of EVENTS)
      if (saved.includes(eventName) && !this.listeners.has(eventName)) await this.toggle(eventName);
  }

  saveSwitches() {
    store.set(
      LISTENERS_KEY,
      this.listeners.size > 0 ? JSON.stringify([...this.listeners.keys()]) : null,
    );
  }

  /** @param {string} eventName */
  async toggle(eventName) {
    const button = this.switches.get(eventName);
    button?.setAttribute('aria-busy', 'true');
    try {
      const handle = this.listeners.get(eventName);
      if (handle) {
        this.listeners.delete(eventName);
        await handle.remove();
      } else {
        // The events panel shows every event message; this listener only has to exist.
        this.listeners.set(
          eventName,
          await this.context.webLayer().addListener(PLUGIN, eventName, () => undefined),
        );
      }
      this.saveSwitches();
    } catch (error) {
      this.context.event('error', `${PLUGIN}.${eventName}`, messageOf(error));
    } finally {
      button?.removeAttribute('aria-busy');
      this.renderSwitches();
    }
  }

  renderSwitches() {
    for (const [eventName, button] of this.switches) {
      const on = this.listeners.has(eventName);
      button.setAttribute('aria-checked', String(on));
      const state = button.querySelector('.switch-state');
      if (state) state.textContent = on ? 'on' : 'off';
    }
  }

  composerCard() {
    const topic = h('input', {
      type: 'text',
      value: 'news',
      'aria-label': 'topic',
      class: 'short',
    });
    const note = h('p', { class: 'findings-line', role: 'status' });
    const composer = deviceCard(this.context, {
      action: 'messaging.send',
      title: 'Compose a push',
      example: pushExample({ topic: 'news' }),
      wide: true,
      hint:
        'A message in the push service’s format; it reaches the app when addressed to its ' +
        'token or a subscribed topic.',
      extras: { after: (data, _before, options) => this.explainSend(data, options) },
    });
    /**
     * Changes only the address of the message in the editor.
     * @param {() => Promise<object | string>} address
     */
    const readdress = async (address) => {
      note.textContent = '';
      const parsed = parseJson(composer.editor.area);
      if (
        !parsed.ok ||
        typeof parsed.value?.message !== 'object' ||
        parsed.value.message === null
      ) {
        note.textContent = parsed.ok
          ? 'The editor holds no "message" object to address.'
          : parsed.error;
        return;
      }
      const target = await address();
      if (typeof target === 'string') {
        note.textContent = target;
        return;
      }
      const { token: _token, topic: _topic, condition: _condition, ...rest } = parsed.value.message;
      composer.editor.set(pretty({ ...parsed.value, message: { ...target, ...rest } }));
      const to = 'token' in target ? 'this device’s token' : `the topic “${topic.value}”`;
      note.textContent = `Addressed to ${to}.`;
    };
    const toToken = h('button', { type: 'button', class: 'to-token' }, 'To this device’s token');
    toToken.addEventListener('click', () =>
      readdress(async () => {
        const state = await this.context.bridge.device('messaging.state');
        return typeof state.token === 'string'
          ? { token: state.token }
          : 'This device has no registration token yet: call getToken first.';
      }),
    );
    const toTopic = h('button', { type: 'button', class: 'to-topic' }, 'To the topic');
    toTopic.addEventListener('click', () => readdress(async () => ({ topic: topic.value.trim() })));
    composer.card
      .querySelector('.hint')
      ?.after(
        h(
          'div',
          { class: 'row wrap' },
          h('span', { class: 'label' }, 'Address:'),
          toToken,
          toTopic,
          topic,
        ),
        note,
      );
    this.composer = composer;
    return composer.card;
  }

  /**
   * What an answer of messaging.send means.
   * @param {any} data @param {any} options
   * @returns {Promise<import('./calls.js').Notes>}
   */
  async explainSend(data, options) {
    const notes = [];
    let caveat = false;
    if (typeof data?.flags === 'number')
      notes.push(`presented with flags ${data.flags}: ${decodeFlags(data.flags)}`);
    if (data?.delivered === false) {
      caveat = true;
      notes.push(`not delivered: ${await this.whyNotDelivered(options?.message ?? {})}`);
    } else if (data?.listed === false) {
      notes.push(
        typeof data.flags === 'number'
          ? 'not listed among delivered notifications: the flags do not include alert'
          : 'not listed among delivered notifications: it has nothing to show (no title, body, ' +
              'badge or sound)',
      );
    }
    await this.refreshDelivered();
    return { notes, caveat };
  }

  /** @param {any} message */
  async whyNotDelivered(message) {
    const state = await this.context.bridge.device('messaging.state').catch(() => null);
    if (!state)
      return 'the message reached neither this device’s token nor a topic it subscribed to';
    if (typeof message.token === 'string') {
      return typeof state.token === 'string'
        ? `it is addressed to another token; this device’s token is ${state.token.slice(0, 12)}…`
        : 'this device has no registration token yet (call getToken)';
    }
    const topic = String(message.topic ?? '').replace(/^\/topics\//, '');
    const topics = Array.isArray(state.topics) ? state.topics : [];
    const subscribed = topics.length > 0 ? topics.join(', ') : 'none';
    return `the app is not subscribed to the topic “${topic}” (subscribed: ${subscribed})`;
  }

  deliveredCard() {
    const refresh = h('button', { type: 'button' }, 'Refresh');
    refresh.addEventListener('click', () => this.refreshDelivered());
    return h(
      'section',
      { class: 'card wide', 'data-card': 'delivered', 'aria-label': 'Delivered notifications' },
      h(
        'div',
        { class: 'card-head' },
        h('h3', {}, 'Delivered notifications'),
        h('div', { class: 'actions' }, refresh),
      ),
      h(
        'p',
        { class: 'hint' },
        'Act on a notification as the user would. A dismissed one leaves the list, as in the ' +
          'notification centre.',
      ),
      this.deliveredList,
    );
  }

  async refreshDelivered() {
    let notifications;
    try {
      ({ notifications } = await this.context.bridge.device('notifications.delivered'));
    } catch {
      return;
    }
    const list = this.deliveredList;
    list.replaceChildren();
    const dismissed = notifications.filter(
      (/** @type {any} */ n) => this.responses.get(n.id) === 'dismissed',
    ).length;
    for (const notification of notifications) {
      if (this.responses.get(notification.id) === 'dismissed') continue;
      list.append(this.notificationRow(notification));
    }
    if (list.childElementCount === 0)
      list.append(h('li', { class: 'hint empty' }, 'Nothing delivered.'));
    if (dismissed > 0) {
      list.append(
        h(
          'li',
          { class: 'hint dismissed-count' },
          `${dismissed} dismissed ${dismissed === 1 ? 'notification is' : 'notifications are'} ` +
            `hidden; the host still lists ${dismissed === 1 ? 'it' : 'them'} ` +
            'for getDeliveredNotifications.',
        ),
      );
    }
  }

  /** @param {any} notification */
  notificationRow(notification) {
    const reply = h('input', {
      type: 'text',
      placeholder: 'reply text',
      'aria-label': 'reply text',
    });
    const outcome = h(
      'p',
      { class: 'response', role: 'status' },
      this.responses.get(notification.id) ?? '',
    );
    /** @param {string} action @param {string} label @param {string} [text] */
    const respond = async (action, label, text) => {
      outcome.textContent = `${label}…`;
      try {
        const args = text === undefined ? { notification, action } : { notification, action, text };
        const run = await this.respond(args);
        const done =
          action === 'dismiss'
            ? 'dismissed'
            : action === 'default'
              ? 'tapped'
              : `replied “${text}”`;
        const handled =
          run.outcome === 'resolve' && /** @type {any} */ (run.data)?.handled === false
            ? ' (no handler received it)'
            : '';
        this.responses.set(notification.id, done);
        outcome.textContent =
          run.outcome === 'resolve' ? done + handled : `${label} failed: ${run.message}`;
        if (action === 'dismiss' && run.outcome === 'resolve') await this.refreshDelivered();
      } catch (error) {
        outcome.textContent = `${label} failed: ${messageOf(error)}`;
      }
    };
    const button = (
      /** @type {string} */ cls,
      /** @type {string} */ label,
      /** @type {() => void} */ onclick,
    ) => h('button', { type: 'button', class: cls, onclick }, label);
    const title = notification.title ?? '';
    return h(
      'li',
      { 'data-notification': notification.id },
      h(
        'div',
        {},
        h('span', { class: 'title' }, title || '(no title)'),
        ' ',
        h('span', { class: 'body' }, notification.body ?? ''),
      ),
      h(
        'div',
        { class: 'row wrap' },
        button('tap', 'Tap', () => respond('default', 'Tap')),
        button('dismiss', 'Dismiss', () => respond('dismiss', 'Dismiss')),
        reply,
        button('reply', 'Reply', () => respond('reply', 'Reply', reply.value)),
      ),
      outcome,
    );
  }

  /** @param {object} args */
  respond(args) {
    return runRequest(this.context, { action: 'notifications.respond' }, args);
  }
}
