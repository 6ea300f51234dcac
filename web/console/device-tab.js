// @ts-check
// The device tab: every device action of the host, as the host lists them (device.actions), grouped
// by the part of the phone they play, each with what it does, its argument form and an example to
// run.
import { deviceCard } from './calls.js';
import { h, messageOf } from './dom.js';

/** @typedef {import('./calls.js').Context} Context */
/** @typedef {import('../types/index.js').ArgForm} ArgForm */
/** @typedef {import('../types/index.js').DeviceActionInfo} DeviceActionInfo */

/** The groups' titles by the prefix of their actions' names, in the order shown. */
const GROUPS = /** @type {Record<string, string>} */ ({
  app: 'Application',
  analytics: 'Analytics',
  messaging: 'Messaging',
  notifications: 'Notifications',
  remoteConfig: 'Remote config',
  device: 'Device',
  journal: 'Journal',
  host: 'Host',
});

/** A form's one-line text longer than this is written over several lines in the card. */
const LINE = 72;

/** @param {ArgForm} form */
function takesNothing(form) {
  return (
    form.oneOf === undefined &&
    form.properties !== undefined &&
    Object.keys(form.properties).length === 0 &&
    form.additionalProperties === undefined
  );
}

/**
 * The text of an argument form, in the notation of docs/protocol.md: `{"url": string,
 * "options"?: object}`, `"a" | "b"`, `[string]`, `{key: string}`, `string or null`. Objects
 * deeper than `depth` are `{…}`; `indent`, when given, writes long objects over several lines.
 * @param {ArgForm} form @param {{depth?: number, indent?: string}} [how]
 * @returns {string}
 */
export function formText(form, { depth = Infinity, indent } = {}) {
  if (form.oneOf) return form.oneOf.map((each) => formText(each, { depth, indent })).join(' or ');
  const types = form.type === undefined ? [] : Array.isArray(form.type) ? form.type : [form.type];
  if (types.length === 0) return 'any';
  return types.map((type) => typeText(form, type, depth, indent)).join(' or ');
}

/**
 * @param {ArgForm} form @param {string} type @param {number} depth
 * @param {string | undefined} indent
 * @returns {string}
 */
function typeText(form, type, depth, indent) {
  const inner = { depth: depth - 1, indent: indent === undefined ? undefined : `${indent}  ` };
  switch (type) {
    case 'string':
      return form.enum ? form.enum.map((choice) => JSON.stringify(choice)).join(' | ') : 'string';
    case 'boolean':
      return 'bool';
    case 'array':
      return `[${form.items ? formText(form.items, inner) : 'any'}]`;
    case 'object': {
      const members = Object.entries(form.properties ?? {}).map(
        ([name, member]) =>
          `${JSON.stringify(name)}${form.required?.includes(name) ? '' : '?'}: ` +
          formText(member, inner),
      );
      if (form.additionalProperties) {
        const others = formText(form.additionalProperties, inner);
        members.push(form.properties ? `…: ${others}` : `key: ${others}`);
      }
      if (form.properties === undefined && form.additionalProperties === undefined) return 'object';
      if (members.length === 0) return '{}';
      if (depth <= 0) return '{…}';
      const line = `{${members.join(', ')}}`;
      if (indent === undefined || line.length + indent.length <= LINE) return line;
      return `{\n${members.map((member) => `${indent}  ${member}`).join(',\n')}\n${indent}}`;
    }
    default:
      return type;
  }
}

/**
 * The group of an action: the part of its name before the dot.
 * @param {string} name
 */
function groupOf(name) {
  const dot = name.indexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

/**
 * Groups `actions` by their names' prefixes: the known groups in their order, then the others.
 * @param {DeviceActionInfo[]} actions
 * @returns {Array<[string, DeviceActionInfo[]]>}
 */
export function groupActions(actions) {
  /** @type {Map<string, DeviceActionInfo[]>} */
  const groups = new Map();
  for (const action of actions) {
    const group = groupOf(action.name);
    groups.set(group, [...(groups.get(group) ?? []), action]);
  }
  const known = Object.keys(GROUPS);
  const rank = (/** @type {string} */ group) =>
    known.includes(group) ? known.indexOf(group) : known.length;
  return [...groups.entries()]
    .sort(([a], [b]) => rank(a) - rank(b) || a.localeCompare(b))
    .map(([group, list]) => [GROUPS[group] ?? group, list]);
}

export class DeviceTab {
  /** @param {Context} context */
  constructor(context) {
    this.context = context;
    /** The list shown, as the host sent it; none before the first answer. */
    this.shown = '';
    this.search = h('input', {
      type: 'search',
      placeholder: 'Find an action',
      'aria-label': 'Find a device action',
      class: 'action-search',
    });
    this.search.addEventListener('input', () => this.filter());
    this.status = h('p', { class: 'hint', role: 'status' }, 'Asking the host for its actions…');
    this.groups = h('div', { class: 'action-groups' });
    this.panel = h(
      'div',
      { class: 'tabpanel', id: 'panel-device', 'data-scroller': '' },
      h(
        'p',
        { class: 'hint intro' },
        'Every device action of this host: open one to see an example and run it.',
      ),
      this.search,
      this.status,
      this.groups,
    );
  }

  /**
   * Asks the host for its actions (each time the connection opens: a restarted host may be
   * another build) and shows them when they differ from those shown.
   */
  async load() {
    /** @type {DeviceActionInfo[]} */
    let actions;
    try {
      ({ actions } = await this.context.bridge.device('device.actions'));
    } catch (error) {
      if (this.shown === '')
        this.status.textContent = `The host did not list its actions: ${messageOf(error)}`;
      return;
    }
    const text = JSON.stringify(actions);
    if (text === this.shown) return;
    this.shown = text;
    this.status.textContent = '';
    this.groups.replaceChildren(
      ...groupActions(actions).map(([title, list]) =>
        h(
          'section',
          { class: 'action-group', 'aria-label': title },
          h('h2', { class: 'section-title' }, title),
          ...list.map((action) => this.item(action)),
        ),
      ),
    );
    this.filter();
  }

  /** @param {DeviceActionInfo} action */
  item(action) {
    const none = takesNothing(action.args);
    const card = deviceCard(this.context, {
      action: action.name,
      title: action.name,
      example: none ? undefined : action.example,
      hint: action.description,
    }).card;
    card.classList.add('in-list');
    const summary = formText(action.args, { depth: 1 });
    const full = formText(action.args, { indent: '' });
    return h(
      'details',
      { class: 'action', 'data-action': action.name },
      h(
        'summary',
        {},
        h('code', { class: 'action-name' }, action.name),
        h('span', { class: 'args' }, none ? 'none' : summary),
        action.journaled ? '' : h('span', { class: 'kind' }, 'not journaled'),
      ),
      full === summary ? '' : h('pre', { class: 'arg-form', 'aria-label': 'Argument form' }, full),
      card,
    );
  }

  filter() {
    const text = this.search.value.trim().toLowerCase();
    for (const item of this.groups.querySelectorAll('details.action')) {
      if (item instanceof HTMLElement)
        item.hidden = text !== '' && !item.textContent?.toLowerCase().includes(text);
    }
  }
}
