// @ts-check
// The journal panel: the host's journal, newest first, read a page at a time as the view scrolls,
// searched and filtered on the host, with live entries on top. Only the rows in view are built
// (a virtual list), so that a history of any length scrolls as lightly as a short one. Clear
// clears this view only; clearing the host's journal is its own action.
import { clockTime, compact, copyButton, download, find, h, messageOf, pretty } from './dom.js';
import { VirtualList } from './virtual-list.js';

/** @typedef {import('../bridge.js').Bridge} Bridge */

/**
 * A journal entry as the host sends it.
 * @typedef {object} Entry
 * @property {string} component
 * @property {string} op
 * @property {Record<string, any>} args
 * @property {number} sequence
 * @property {string} [time] UTC, RFC 3339
 */

/**
 * @typedef {object} Query
 * @property {string} component '' for all
 * @property {string} text case-insensitive substring of the entry's JSON; '' for any
 * @property {string} kind '' for all, 'warnings', or an operation name
 */

/** @typedef {{entries: Entry[], more: boolean, dropped: number}} Page */

/** Entries asked for at a time. */
export const PAGE = 200;
/** Pages read at most for one scroll when a kind filter hides what they hold. */
const PAGES_PER_LOAD = 10;
/** Recent entries kept for the cards' look-ups (warnings of a call). */
const RECENT = 1000;
/** Entries asked for at a time by Export (the host also stops a page at about 1 MiB). */
const EXPORT_PAGE = 2000;

/** @param {Query} query @param {Entry} entry */
function matchesHost(query, entry) {
  if (query.component && entry.component !== query.component) return false;
  return !query.text || JSON.stringify(entry).toLowerCase().includes(query.text.toLowerCase());
}

/** @param {Query} query @param {Entry} entry */
function matchesKind(query, entry) {
  if (query.kind === '') return true;
  if (query.kind === 'warnings') return Array.isArray(entry.args?.warnings);
  return entry.op === query.kind;
}

/**
 * What a journaled device action did, in a word or two, and its kind: a tap, a reply and a
 * dismissal of a notification must not look alike. Undefined for other entries.
 * @param {Entry} entry @returns {{kind: string, text: string} | undefined}
 */
export function actionOf(entry) {
  if (entry.component !== 'device') return undefined;
  const args = entry.args ?? {};
  switch (entry.op) {
    case 'notifications.respond': {
      const title = args.notification?.title ? ` “${args.notification.title}”` : '';
      if (typeof args.text === 'string')
        return { kind: 'reply', text: `reply “${args.text}” to${title || ' a notification'}` };
      if (args.action === 'dismiss') return { kind: 'dismiss', text: `dismiss${title}` };
      if (args.action === 'default' || args.action === undefined)
        return { kind: 'tap', text: `tap${title}` };
      return { kind: 'tap', text: `action “${args.action}” on${title || ' a notification'}` };
    }
    case 'notifications.present':
      return {
        kind: 'push',
        text: `present${args.notification?.title ? ` “${args.notification.title}”` : ''}`,
      };
    case 'messaging.send': {
      const message = args.message ?? {};
      const to = message.token
        ? 'a token'
        : message.topic
          ? `topic “${message.topic}”`
          : message.condition
            ? 'a condition'
            : 'nobody';
      return { kind: 'push', text: `push to ${to}` };
    }
    case 'remoteConfig.publish':
    case 'remoteConfig.setServerTemplate': {
      const keys = Object.keys(args.template?.parameters ?? {}).length;
      return {
        kind: 'publish',
        text:
          `${entry.op === 'remoteConfig.publish' ? 'publish' : 'serve'} ` +
          `a template of ${keys} ${keys === 1 ? 'key' : 'keys'}`,
      };
    }
    default:
      return { kind: 'action', text: entry.op };
  }
}

/** @param {Entry} entry */
export function warningsOf(entry) {
  const warnings = entry.args?.warnings;
  return Array.isArray(warnings) ? warnings.map(String) : [];
}

/**
 * Where pages come from: the host's paging (journal.read with before/limit), or, for a host
 * without it, every entry held here (journal.subscribe then answers with all of them).
 */
class Source {
  /** @param {Bridge} bridge */
  constructor(bridge) {
    this.bridge = bridge;
    this.paged = false;
    /** @type {Map<number, Entry>} every entry, for a host without paging */
    this.all = new Map();
    this.dropped = 0;
  }

  /** @param {Page & {more?: boolean}} answer */
  subscribed(answer) {
    this.paged = typeof answer.more === 'boolean';
    this.dropped = Number(answer.dropped ?? 0);
    this.all.clear();
    if (!this.paged) for (const entry of answer.entries) this.all.set(entry.sequence, entry);
  }

  /** @param {Entry} entry */
  pushed(entry) {
    if (!this.paged) this.all.set(entry.sequence, entry);
  }

  /**
   * The newest `limit` entries matching `query` below `before` (all when undefined).
   * @param {Query} query @param {number | undefined} before @returns {Promise<Page>}
   */
  async read(query, before) {
    if (this.paged) {
      /** @type {Record<string, unknown>} */
      const args = { limit: PAGE };
      if (query.component) args.component = query.component;
      if (query.text) args.text = query.text;
      if (before !== undefined) args.before = before;
      const answer = await this.bridge.device('journal.read', args);
      this.dropped = Number(answer.dropped ?? this.dropped);
      return { entries: answer.entries, more: answer.more === true, dropped: this.dropped };
    }
    const matching = [...this.all.values()]
      .filter(
        (entry) => (before === undefined || entry.sequence < before) && matchesHost(query, entry),
      )
      .sort((a, b) => a.sequence - b.sequence);
    return { entries: matching.slice(-PAGE), more: matching.length > PAGE, dropped: 0 };
  }

  /**
   * The oldest `limit` entries matching `query` above `since`.
   * @param {Query} query @param {number} since @param {number} limit @returns {Promise<Page>}
   */
  async readForward(query, since, limit) {
    if (this.paged) {
      /** @type {Record<string, unknown>} */
      const args = { since, limit };
      if (query.component) args.component = query.component;
      if (query.text) args.text = query.text;
      const answer = await this.bridge.device('journal.read', args);
      return { entries: answer.entries, more: answer.more === true, dropped: this.dropped };
    }
    const matching = [...this.all.values()]
      .filter((entry) => entry.sequence > since && matchesHost(query, entry))
      .sort((a, b) => a.sequence - b.sequence);
    return { entries: matching.slice(0, limit), more: matching.length > limit, dropped: 0 };
  }
}

export class JournalPanel {
  /** @param {Bridge} bridge */
  constructor(bridge) {
    this.bridge = bridge;
    this.source = new Source(bridge);
    this.list = find('#journal', HTMLOListElement);
    this.scroller = find('#journal-scroll', HTMLElement);
    this.search = find('#journal-search', HTMLInputElement);
    this.component = find('#journal-component', HTMLSelectElement);
    this.kind = find('#journal-kind', HTMLSelectElement);
    this.status = find('#journal-status', HTMLElement);
    this.older = find('#journal-older', HTMLButtonElement);
    this.confirmBar = find('#journal-confirm', HTMLElement);
    /** @type {Query} */
    this.query = { component: '', text: '', kind: '' };
    /** @type {VirtualList<Entry>} the entries of the view, for the current query, newest first */
    this.view = new VirtualList({
      scroller: this.scroller,
      list: this.list,
      key: (entry) => entry.sequence,
      build: (entry) => this.row(entry),
      nearEnd: () => {
        if (!this.stalled) this.loadOlder();
      },
    });
    /** The last read of older pages showed nothing or failed: the list's nearness waits. */
    this.stalled = false;
    /** @type {Set<number>} the sequences of the entries expanded */
    this.expanded = new Set();
    this.exporting = false;
    this.statusFrame = 0;
    this.more = false;
    this.loading = false;
    /** Entries read for the current query that its kind filter hides. */
    this.hiddenByKind = 0;
    /** Entries up to this sequence are hidden by Clear. */
    this.clearedAt = 0;
    /** @type {number | undefined} the oldest sequence read for the current query */
    this.oldestRead = undefined;
    /**
     * The oldest sequence of this run the view knows of (the subscription's page and pushes):
     * where reading older pages starts when the newest page of a query holds nothing, as a search
     * does whose matches are all of earlier runs.
     * @type {number | undefined}
     */
    this.runOldest = undefined;
    /** A counter that ends the work of a query once another replaces it. */
    this.generation = 0;
    /** @type {Entry[]} */
    this.recent = [];
    /** @type {Entry[]} entries pushed while the newest page was being read */
    this.heldPushes = [];
    /** @type {Set<(entry: Entry) => void>} */
    this.watchers = new Set();
    this.lastSequence = 0;
    /** @type {ReturnType<typeof setTimeout> | undefined} a search typed but not yet run */
    this.typing = undefined;
    this.components = new Set();
    this.ops = new Set();
  }

  start() {
    this.bridge.addEventListener('journal', (event) =>
      this.onPushed(/** @type {CustomEvent} */ (event).detail),
    );
    this.search.addEventListener('input', () => {
      clearTimeout(this.typing);
      this.typing = setTimeout(() => this.setQuery({}), 200);
    });
    this.component.addEventListener('change', () =>
      this.setQuery({ component: this.component.value }),
    );
    this.kind.addEventListener('change', () => this.setQuery({ kind: this.kind.value }));
    this.older.addEventListener('click', () => this.loadOlder());
    find('#journal-export', HTMLButtonElement).addEventListener('click', () =>
      this.export().catch((error) =>
        this.setStatus(`The journal could not be exported: ${messageOf(error)}`),
      ),
    );
    find('#journal-clear', HTMLButtonElement).addEventListener('click', () => this.clearView());
    find('#journal-show-cleared', HTMLButtonElement).addEventListener('click', () =>
      this.showCleared(),
    );
    find('#journal-clear-host', HTMLButtonElement).addEventListener('click', () => {
      this.confirmBar.hidden = false;
    });
    find('#journal-clear-host-cancel', HTMLButtonElement).addEventListener('click', () => {
      this.confirmBar.hidden = true;
    });
    find('#journal-clear-host-confirm', HTMLButtonElement).addEventListener('click', () =>
      this.clearHost(),
    );
    // Older pages load when the end of the list comes near (the list asks), or into view.
    new IntersectionObserver(
      (seen) => {
        if (seen.some((item) => item.isIntersecting)) this.loadOlder();
      },
      { root: this.scroller, rootMargin: '300px' },
    ).observe(this.older);
    this.render();
  }

  /**
   * Calls `watcher` with every entry pushed from now on; returns what stops it.
   * @param {(entry: Entry) => void} watcher
   */
  watch(watcher) {
    this.watchers.add(watcher);
    return () => this.watchers.delete(watcher);
  }

  /** Subscribes anew on every connection: the host may be another process. */
  async subscribe() {
    const generation = ++this.generation;
    try {
      const answer = await this.bridge.device('journal.subscribe', { limit: PAGE });
      if (generation !== this.generation) return;
      this.source.subscribed(answer);
      this.recent = [];
      this.runOldest = undefined;
      this.clearedAt = 0;
      for (const entry of answer.entries) this.remember(entry);
      if (this.source.paged && this.isPlainQuery()) {
        // The subscription's page is of this run only, and its `more` too; sequences follow on
        // across runs of a host with a state file, so a first sequence above 1 may have earlier
        // runs' entries below it, which reading older pages finds (or, finding none, ends).
        const first = answer.entries[0]?.sequence ?? Number.MAX_SAFE_INTEGER;
        this.show(
          { entries: answer.entries, more: answer.more || first > 1, dropped: this.source.dropped },
          true,
        );
      } else {
        await this.reload();
      }
    } catch (error) {
      this.setStatus(`The journal could not be read: ${messageOf(error)}`);
    }
  }

  isPlainQuery() {
    return !this.query.component && !this.query.text && !this.query.kind;
  }

  /** @param {Partial<Query>} change besides the search box, which is always read as it stands */
  setQuery(change) {
    clearTimeout(this.typing);
    this.query = { ...this.query, ...change, text: this.search.value.trim() };
    this.reload().catch((error) =>
      this.setStatus(`The journal could not be read: ${messageOf(error)}`),
    );
  }

  /** Reads the newest page of the current query. */
  async reload() {
    const generation = ++this.generation;
    this.view.reset([]);
    this.more = false;
    this.stalled = false;
    this.loading = true;
    this.heldPushes = [];
    try {
      const page = await this.source.read(this.query, undefined);
      if (generation !== this.generation) return;
      this.show(page, true);
    } finally {
      if (generation === this.generation) {
        this.loading = false;
        // What arrived while the page was read and is not in it goes on top.
        for (const entry of this.heldPushes.splice(0)) this.onPushedToView(entry);
      }
    }
    await this.fillWhenHidden(generation);
  }

  /**
   * Where the next older page of the current query ends: the oldest sequence read for it, else
   * (its newest page held nothing) the oldest of this run known, else anything held.
   */
  nextBefore() {
    return this.oldestRead ?? this.runOldest ?? Number.MAX_SAFE_INTEGER;
  }

  /** Reads the next older page of the current query. */
  async loadOlder() {
    if (this.loading || !this.more) return;
    const generation = this.generation;
    const sizeBefore = this.view.size;
    this.loading = true;
    // Stays true when these pages show nothing (a kind filter hid them) or fail, until the reader
    // asks again (the button, or the end coming into view): the list asks at every frame.
    this.stalled = true;
    try {
      for (let pages = 0; pages < PAGES_PER_LOAD && this.more; ++pages) {
        const before = this.nextBefore();
        const page = await this.source.read(this.query, before);
        if (generation !== this.generation) return;
        const shown = this.view.size;
        this.show(page, false, before);
        // A kind filter can hide a whole page: read on until something shows.
        if (this.view.size > shown) break;
      }
      this.stalled = this.view.size === sizeBefore;
    } catch (error) {
      this.setStatus(`Older entries could not be read: ${messageOf(error)}`);
    } finally {
      if (generation === this.generation) {
        this.loading = false;
        for (const entry of this.heldPushes.splice(0)) this.onPushedToView(entry);
      }
    }
  }

  /**
   * After a reload: reads on while a kind filter leaves the view empty.
   * @param {number} generation
   */
  async fillWhenHidden(generation) {
    if (generation === this.generation && this.view.size === 0 && this.more) await this.loadOlder();
  }

  /**
   * Adds a page to the view.
   * @param {Page} page @param {boolean} newest the newest page of the query
   * @param {number} [before] where an older page was asked to end
   */
  show(page, newest, before) {
    if (newest) {
      this.view.reset([]);
      this.hiddenByKind = 0;
    }
    const entries = page.entries ?? [];
    if (entries.length > 0) this.oldestRead = entries[0].sequence;
    else if (newest) this.oldestRead = undefined;
    // An older page that is empty or reaches no further back ends the paging, whatever `more`
    // says: asking again would read the same page.
    const progressed =
      newest || (entries.length > 0 && (before === undefined || entries[0].sequence < before));
    this.more = page.more === true && progressed && this.nextBefore() > this.clearedAt + 1;
    /** @type {Entry[]} */
    const added = [];
    for (const entry of entries) {
      this.learn(entry);
      if (entry.sequence <= this.clearedAt || this.view.has(entry.sequence)) continue;
      if (!matchesKind(this.query, entry)) {
        this.hiddenByKind += 1;
        continue;
      }
      added.push(entry);
    }
    this.appendOlder(added);
  }

  /**
   * Puts the entries of an older page below those shown; the list builds the rows that come into
   * view only.
   * @param {Entry[]} added oldest first
   */
  appendOlder(added) {
    const bottom = this.view.last()?.sequence ?? Infinity;
    if (added.some((entry) => entry.sequence > bottom)) {
      this.view.reset(
        [...this.view.all(), ...added].sort((a, b) => b.sequence - a.sequence),
        { keepView: true },
      );
    } else {
      this.view.append(added.reverse());
    }
    this.renderStatus();
  }

  /** @param {Entry} entry */
  onPushed(entry) {
    this.source.pushed(entry);
    this.remember(entry);
    for (const watcher of this.watchers) watcher(entry);
    if (this.loading) this.heldPushes.push(entry);
    else this.onPushedToView(entry);
  }

  /** @param {Entry} entry */
  onPushedToView(entry) {
    if (!matchesHost(this.query, entry) || !matchesKind(this.query, entry)) return;
    if (entry.sequence <= this.clearedAt || this.view.has(entry.sequence)) return;
    // The list adds what arrives within a frame at once, keeping what the reader looks at in
    // place when they have scrolled down; the status line follows at the same frame.
    if (entry.sequence > (this.view.first()?.sequence ?? 0)) {
      this.view.prepend(entry);
    } else {
      this.view.reset(
        [...this.view.all(), entry].sort((a, b) => b.sequence - a.sequence),
        { keepView: true },
      );
    }
    if (this.statusFrame === 0)
      this.statusFrame = requestAnimationFrame(() => {
        this.statusFrame = 0;
        this.renderStatus();
      });
  }

  /** @param {Entry} entry */
  remember(entry) {
    this.lastSequence = Math.max(this.lastSequence, entry.sequence);
    this.runOldest = Math.min(this.runOldest ?? entry.sequence, entry.sequence);
    this.recent.push(entry);
    if (this.recent.length > RECENT) this.recent.splice(0, this.recent.length - RECENT);
    this.learn(entry);
  }

  /** Offers the entry's component and operation in the filters. @param {Entry} entry */
  learn(entry) {
    if (!this.components.has(entry.component)) {
      this.components.add(entry.component);
      insertSorted(this.component, entry.component, entry.component);
    }
    if (!this.ops.has(entry.op)) {
      this.ops.add(entry.op);
      insertSorted(this.kind, entry.op, `op: ${entry.op}`);
    }
  }

  render() {
    this.view.flush();
    this.renderStatus();
  }

  renderStatus() {
    const parts = [];
    const count = this.view.size;
    parts.push(
      count === 0
        ? this.isPlainQuery()
          ? 'Nothing journaled yet.'
          : 'No entry matches.'
        : `${count} ${count === 1 ? 'entry' : 'entries'} shown`,
    );
    if (this.more) parts.push('older entries load as you scroll');
    if (this.hiddenByKind > 0)
      parts.push(
        `${this.hiddenByKind} read ${this.hiddenByKind === 1 ? 'entry' : 'entries'} ` +
          'hidden by the kind filter',
      );
    if (this.clearedAt > 0) parts.push(`entries up to #${this.clearedAt} hidden by Clear`);
    if (this.source.dropped > 0)
      parts.push(
        `${this.source.dropped} earlier entries of this run are no longer held by the host`,
      );
    this.setStatus(parts.join(' · '));
    this.older.hidden = !this.more;
    find('#journal-show-cleared', HTMLButtonElement).hidden = this.clearedAt === 0;
  }

  /** @param {string} text */
  setStatus(text) {
    this.status.textContent = text;
  }

  /** @param {Entry} entry */
  row(entry) {
    const warnings = warningsOf(entry);
    const action = actionOf(entry);
    const detail = h('div', { class: 'entry-detail' });
    const details = h(
      'details',
      { open: this.expanded.has(entry.sequence) },
      h(
        'summary',
        {},
        h('span', { class: 'seq' }, `#${entry.sequence}`),
        entry.time
          ? h('time', { datetime: entry.time, title: entry.time }, clockTime(new Date(entry.time)))
          : '',
        h('span', { class: 'name' }, `${entry.component}.${entry.op}`),
        action ? h('span', { class: `badge action ${action.kind}` }, action.text) : '',
        warnings.length > 0
          ? h(
              'span',
              { class: 'badge warn' },
              `${warnings.length} ${warnings.length === 1 ? 'warning' : 'warnings'}`,
            )
          : '',
        h('span', { class: 'data' }, compact(entry.args)),
      ),
      detail,
    );
    // Pretty-printed only when opened, so that long histories stay light.
    const fill = () => {
      if (!details.open || detail.childElementCount > 0) return;
      detail.append(
        h('pre', {}, pretty(entry)),
        h(
          'div',
          { class: 'row' },
          copyButton('Copy', () => compact(entry), {
            'aria-label': `Copy entry #${entry.sequence}`,
          }),
        ),
      );
    };
    // An expanded entry stays expanded when its row is built again (scrolled away and back).
    details.addEventListener('toggle', () => {
      if (details.open) this.expanded.add(entry.sequence);
      else this.expanded.delete(entry.sequence);
      fill();
    });
    fill();
    return h(
      'li',
      {
        'data-component': entry.component,
        'data-op': entry.op,
        'data-sequence': String(entry.sequence),
        'data-warn': warnings.length > 0 ? 'true' : undefined,
        'data-action': action?.kind,
      },
      details,
      warnings.length > 0
        ? h('ul', { class: 'warnings' }, ...warnings.map((text) => h('li', {}, text)))
        : '',
    );
  }

  clearView() {
    this.clearedAt = Math.max(this.lastSequence, this.view.first()?.sequence ?? 0);
    this.view.reset([]);
    this.more = false;
    this.render();
  }

  showCleared() {
    this.clearedAt = 0;
    this.reload().catch((error) => this.setStatus(messageOf(error)));
  }

  async clearHost() {
    this.confirmBar.hidden = true;
    try {
      await this.bridge.device('journal.clear');
      this.clearedAt = 0;
      this.source.all.clear();
      await this.reload();
    } catch (error) {
      this.setStatus(`The host's journal was not cleared: ${messageOf(error)}`);
    }
  }

  /**
   * Downloads every entry the view holds when scrolled to its end, oldest first, as JSON lines:
   * the whole history that matches the search and the filters, read from the host a page at a
   * time (not only the pages read so far), up to the newest entry known when Export was pressed,
   * without those that Clear hides.
   */
  async export() {
    if (this.exporting) return;
    const button = find('#journal-export', HTMLButtonElement);
    const query = { ...this.query };
    const newest = Math.max(this.lastSequence, this.view.first()?.sequence ?? 0);
    const upTo = newest > 0 ? newest : Number.MAX_SAFE_INTEGER;
    /** @type {string[]} a page's lines each */
    const parts = [];
    let count = 0;
    let since = this.clearedAt;
    this.exporting = true;
    button.disabled = true;
    try {
      for (let done = false; !done; ) {
        const page = await this.source.readForward(query, since, EXPORT_PAGE);
        const entries = page.entries ?? [];
        let lines = '';
        const last = entries[entries.length - 1]?.sequence ?? since;
        done = !page.more || last <= since;
        for (const entry of entries) {
          if (entry.sequence > upTo) {
            done = true;
            break;
          }
          if (!matchesKind(query, entry)) continue;
          lines += `${compact(entry)}\n`;
          ++count;
        }
        since = last;
        parts.push(lines);
        if (!done) this.setStatus(`Exporting: ${count} entries so far…`);
      }
    } finally {
      this.exporting = false;
      button.disabled = false;
      this.renderStatus();
    }
    const stamp = new Date().toISOString().replace(/[:.]/g, '-');
    download(`journal-${stamp}.jsonl`, parts, 'application/x-ndjson');
  }
}

/**
 * Adds an option to a select in order of its value, after the fixed first options.
 * @param {HTMLSelectElement} select @param {string} value @param {string} label
 */
function insertSorted(select, value, label) {
  const option = h('option', { value }, label);
  const after = [...select.options].find(
    (existing) => existing.dataset.learned !== undefined && existing.value > value,
  );
  option.dataset.learned = '';
  select.insertBefore(option, after ?? null);
}
