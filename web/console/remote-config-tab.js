// @ts-check
// The remote-config tab, all in one place: every key's server, fetched, active and default value
// with the source a getter reports, the template publisher and the in-app defaults, the update
// listener and the plugin's methods, with what an activation changed.
import { deviceCard, methodCard } from './calls.js';
import { h, messageOf, pretty } from './dom.js';

/** @typedef {import('./calls.js').Context} Context */
/** @typedef {import('./calls.js').Notes} Notes */

const PLUGIN = 'FirebaseRemoteConfig';

/** The getters' `source`, by number. */
export const SOURCES = /** @type {Record<number, string>} */ ({
  0: 'static',
  1: 'default',
  2: 'remote',
});

const TEMPLATE_EXAMPLE = {
  template: {
    parameters: {
      welcome_message: { defaultValue: { value: 'Hello from the server' } },
      feature_enabled: { defaultValue: { value: 'true' } },
      max_items: { defaultValue: { value: '25' } },
    },
  },
};
const DEFAULTS_EXAMPLE = {
  values: { welcome_message: 'Hello from the app', feature_enabled: 'false', max_items: '10' },
};

/**
 * @typedef {{
 *   defaults: Record<string, string>,
 *   serverTemplate: Record<string, string>,
 *   fetched: Record<string, string> | null,
 *   active: Record<string, string>,
 *   settings?: any,
 *   listeners?: number,
 * }} State
 */

/**
 * What changed between two active configurations: "welcome_message: "a" → "b"".
 * @param {Record<string, string>} before @param {Record<string, string>} after
 */
export function activeChanges(before, after) {
  const keys = [...new Set([...Object.keys(before), ...Object.keys(after)])].sort();
  /** @type {string[]} */
  const changes = [];
  for (const key of keys) {
    if (!(key in before)) changes.push(`${key}: added “${after[key]}”`);
    else if (!(key in after)) changes.push(`${key}: removed (was “${before[key]}”)`);
    else if (before[key] !== after[key]) changes.push(`${key}: “${before[key]}” → “${after[key]}”`);
  }
  return changes;
}

export class RemoteConfigTab {
  /** @param {Context} context */
  constructor(context) {
    this.context = context;
    this.table = h('tbody');
    this.tableNote = h('p', { class: 'hint', role: 'status' });
    /** @type {HTMLTextAreaElement | null} */
    this.removeOptions = null;
    const refresh = () => this.refresh().then(() => ({ notes: [] }));
    /** Snapshots the active values; tells what the activation changed. */
    const activation = {
      before: () => this.state(),
      /** @param {unknown} _data @param {State | undefined} before @returns {Promise<Notes>} */
      after: async (_data, before) => {
        const after = await this.refresh();
        if (!before || !after) return { notes: [] };
        const changes = activeChanges(before.active, after.active);
        return {
          notes:
            changes.length === 0
              ? ['activation changed nothing: the active values are as before']
              : [
                  `activation changed ${changes.length} ${changes.length === 1 ? 'key' : 'keys'}`,
                  ...changes,
                ],
        };
      },
    };
    /** @param {any} data @returns {Notes} */
    const source = (data) => ({
      notes:
        typeof data?.source === 'number'
          ? [`source ${data.source}: ${SOURCES[data.source] ?? 'unknown'}`]
          : [],
    });
    const remove = methodCard(context, PLUGIN, {
      name: 'removeConfigUpdateListener',
      example: { callbackId: '' },
      extras: { after: refresh },
    });
    const add = methodCard(context, PLUGIN, {
      name: 'addConfigUpdateListener',
      kind: 'callback',
      hint:
        'A kept call: every update (or listener error) appears under Events until it is ' +
        'removed.',
      onKept: (id) => {
        remove.editor.set(pretty({ callbackId: id }));
        this.refresh();
      },
    });
    this.panel = h(
      'div',
      { class: 'tabpanel', id: 'panel-remote-config', 'data-scroller': '' },
      this.valuesCard(),
      h('h2', { class: 'section-title' }, 'Server and app'),
      h(
        'div',
        { class: 'cards' },
        deviceCard(context, {
          action: 'remoteConfig.publish',
          title: 'Publish a template',
          example: TEMPLATE_EXAMPLE,
          hint:
            'The server serves it from now on and every update listener hears of the changed ' +
            'keys.',
          more: [['remoteConfig.setServerTemplate', 'Serve silently']],
          extras: { after: refresh },
        }).card,
        deviceCard(context, {
          action: 'remoteConfig.setDefaults',
          title: 'In-app defaults',
          example: DEFAULTS_EXAMPLE,
          hint: 'Replaces every in-app default.',
          extras: { after: refresh },
        }).card,
      ),
      h('h2', { class: 'section-title' }, 'Methods'),
      h(
        'div',
        { class: 'cards' },
        methodCard(context, PLUGIN, {
          name: 'fetchAndActivate',
          hint: 'Fetches (when the data held is older than the minimum interval), then activates.',
          extras: activation,
        }).card,
        methodCard(context, PLUGIN, {
          name: 'fetchConfig',
          example: { minimumFetchIntervalInSeconds: 0 },
          extras: { after: refresh },
        }).card,
        methodCard(context, PLUGIN, { name: 'activate', extras: activation }).card,
        methodCard(context, PLUGIN, {
          name: 'getString',
          example: { key: 'welcome_message' },
          extras: { after: source },
        }).card,
        methodCard(context, PLUGIN, {
          name: 'getBoolean',
          example: { key: 'feature_enabled' },
          extras: { after: source },
        }).card,
        methodCard(context, PLUGIN, {
          name: 'getNumber',
          example: { key: 'max_items' },
          extras: { after: source },
        }).card,
        add.card,
        remove.card,
        methodCard(context, PLUGIN, {
          name: 'setSettings',
          example: { fetchTimeoutInSeconds: 30, minimumFetchIntervalInSeconds: 0 },
          extras: { after: refresh },
        }).card,
        methodCard(context, PLUGIN, {
          name: 'setMinimumFetchInterval',
          example: { minimumFetchIntervalInSeconds: 60 },
        }).card,
        methodCard(context, PLUGIN, {
          name: 'removeAllListeners',
          hint: 'Ends every listener and kept call of this plugin.',
          extras: { after: refresh },
        }).card,
      ),
    );
  }

  valuesCard() {
    const refresh = h('button', { type: 'button' }, 'Refresh');
    refresh.addEventListener('click', () => this.refresh());
    return h(
      'section',
      { class: 'card wide values', 'aria-label': 'Values' },
      h(
        'div',
        { class: 'card-head' },
        // The tab's first section: a heading of the tab's level, as its other sections have.
        h('h2', {}, 'Values'),
        h('div', { class: 'actions' }, refresh),
      ),
      h(
        'p',
        { class: 'hint' },
        'What each layer holds for every key, and what a getter returns now (the active ' +
          'value, else the in-app default, else the static value).',
      ),
      h(
        'div',
        // It scrolls sideways on a narrow screen: the keyboard must reach it too.
        { class: 'table-scroll', tabindex: '0', role: 'region', 'aria-label': 'Values by key' },
        h(
          'table',
          {},
          h(
            'thead',
            {},
            h(
              'tr',
              {},
              ...['key', 'server', 'fetched', 'active', 'default', 'source'].map((name) =>
                h('th', { scope: 'col' }, name),
              ),
            ),
          ),
          this.table,
        ),
      ),
      this.tableNote,
    );
  }

  /** @returns {Promise<State | undefined>} */
  async state() {
    return this.context.bridge.device('remoteConfig.state');
  }

  /** Reads the service's state and shows it; resolves with it. */
  async refresh() {
    /** @type {State | undefined} */
    let state;
    try {
      state = await this.state();
    } catch (error) {
      this.tableNote.textContent = `The values could not be read: ${messageOf(error)}`;
      return undefined;
    }
    if (!state) return undefined;
    const fetched = state.fetched ?? {};
    const keys = [
      ...new Set([
        ...Object.keys(state.serverTemplate),
        ...Object.keys(fetched),
        ...Object.keys(state.active),
        ...Object.keys(state.defaults),
      ]),
    ].sort();
    /** @param {Record<string, string>} values @param {string} key */
    const cell = (values, key) =>
      key in values ? h('td', {}, values[key]) : h('td', { class: 'none' }, '—');
    this.table.replaceChildren(
      ...keys.map((key) => {
        const source =
          key in state.active ? 'remote' : key in state.defaults ? 'default' : 'static';
        return h(
          'tr',
          { 'data-key': key },
          h('th', { scope: 'row' }, key),
          cell(state.serverTemplate, key),
          cell(fetched, key),
          cell(state.active, key),
          cell(state.defaults, key),
          h('td', { class: `source ${source}` }, source),
        );
      }),
    );
    if (keys.length === 0)
      this.table.append(
        h(
          'tr',
          {},
          h(
            'td',
            { colspan: '6', class: 'none' },
            'No key anywhere yet: publish a template or set defaults.',
          ),
        ),
      );
    const listeners =
      typeof state.listeners === 'number'
        ? ` · ${state.listeners} update ${state.listeners === 1 ? 'listener' : 'listeners'}`
        : '';
    const held = state.fetched === null ? 'Nothing fetched yet' : 'Fetched data held';
    this.tableNote.textContent = `${held}${listeners}.`;
    return state;
  }
}
