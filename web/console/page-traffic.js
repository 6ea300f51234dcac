// @ts-check
// The traffic of the page that holds the bridge, as the console's inspector connection sees it:
// every "inspect" copy of a message to or from the web layer. Calls and device actions of the page
// go to the call history (with their options, answer or error and duration, timed by the host),
// events, listeners and kept-call answers to the events panel. While the console itself is the
// web layer, its own runs are already in the history: only the events are taken from the copies.
import { targetName } from './calls.js';

/** @typedef {import('./calls.js').Run} Run */
/** @typedef {import('./calls.js').Context} Context */

/** Calls of the page waiting for an answer, at most; the oldest is let go beyond it. */
const WAITING = 1000;

/** Runs of the page get ids of their own, apart from the console's. */
let nextPageRun = 1;

export class PageTraffic {
  /**
   * @param {Context} context
   * @param {() => boolean} consoleIsWebLayer whether the console's own connection holds the bridge
   */
  constructor(context, consoleIsWebLayer) {
    this.context = context;
    this.consoleIsWebLayer = consoleIsWebLayer;
    /** The page's calls by id, until their answer (or their release, for kept calls). */
    /** @type {Map<string, {run: Run, started: number, kept: boolean}>} */
    this.waiting = new Map();
  }

  /** A new web layer: the previous one's calls will not be answered to it. */
  reset() {
    for (const { run, kept } of this.waiting.values()) {
      if (kept) continue;
      run.outcome = 'error';
      run.message = 'the page went away before the answer';
      this.context.record(run);
    }
    this.waiting.clear();
  }

  /**
   * One message from the inspector connection; false when it is none of the traffic.
   * @param {any} message
   */
  take(message) {
    if (message?.type === 'inspect-dropped') {
      this.context.event(
        'error',
        'inspector',
        `${message.count} messages of the page's traffic were not shown: the console fell behind`,
      );
      return true;
    }
    if (message?.type !== 'inspect') return false;
    const at = Date.parse(message.time);
    const copy = message.message;
    if (typeof copy !== 'object' || copy === null) {
      if (message.dir === 'in') this.context.event('error', 'page', `not JSON: ${message.text}`);
      return true;
    }
    if (message.dir === 'in') this.fromPage(copy, Number.isNaN(at) ? Date.now() : at);
    else this.toPage(copy, at);
    return true;
  }

  /** @param {any} copy @param {number} at */
  fromPage(copy, at) {
    if (this.consoleIsWebLayer()) return;
    const id = typeof copy.id === 'string' ? copy.id : undefined;
    /** @type {import('./calls.js').Target} */
    let target;
    if (copy.type === 'call' && typeof copy.plugin === 'string' && typeof copy.method === 'string')
      target = { plugin: copy.plugin, method: copy.method };
    else if (copy.type === 'device' && typeof copy.action === 'string')
      target = { action: copy.action };
    else return;
    const options = copy.type === 'call' ? (copy.options ?? {}) : (copy.args ?? {});
    const kept = copy.method === 'addListener';
    /** @type {Run} */
    const run = {
      id: -nextPageRun++,
      target,
      options,
      at: new Date(at),
      outcome: kept ? 'kept' : 'pending',
      notes: ['called by the page'],
      source: 'page',
    };
    if (kept) {
      this.context.event(
        'listener',
        `${copy.plugin}.${options?.eventName ?? '?'}`,
        `added by the page${id === undefined ? '' : ` (${id})`}`,
      );
      run.notes.push('its events appear under Events');
    }
    this.context.record(run);
    if (id === undefined) return;
    this.waiting.set(id, { run, started: at, kept });
    while (this.waiting.size > WAITING) {
      const oldest = this.waiting.keys().next().value;
      if (oldest === undefined) break;
      this.waiting.delete(oldest);
    }
  }

  /** @param {any} copy @param {number} at */
  toPage(copy, at) {
    const id = typeof copy.id === 'string' ? copy.id : undefined;
    const entry = id === undefined ? undefined : this.waiting.get(id);
    switch (copy.type) {
      case 'event':
        this.context.event('event', `${copy.plugin}.${copy.event}`, copy.data ?? {});
        return;
      case 'released':
        this.context.event(
          'released',
          entry ? `${targetName(entry.run.target)} ${id}` : (id ?? ''),
        );
        if (id !== undefined) this.waiting.delete(id);
        return;
      case 'error':
        if (!entry) {
          this.context.event('error', id ?? 'bridge', `${copy.code}: ${copy.message}`);
          return;
        }
        return this.settle(id, entry, at, 'error', undefined, `${copy.code}: ${copy.message}`);
      case 'resolve':
      case 'reject':
      case 'unimplemented':
      case 'device-result': {
        if (!entry) return;
        if (entry.kept) {
          // A kept call answers again and again: each answer is an event of it.
          const name = `${targetName(entry.run.target)} ${id}`;
          if (copy.type === 'resolve') this.context.event('resolve', name, copy.data ?? {});
          else this.context.event('reject', name, copy.message);
          return;
        }
        if (copy.type === 'resolve') return this.settle(id, entry, at, 'resolve', copy.data);
        if (copy.type === 'device-result')
          return copy.ok
            ? this.settle(id, entry, at, 'resolve', copy.data)
            : this.settle(id, entry, at, 'reject', undefined, copy.message);
        return this.settle(id, entry, at, copy.type, undefined, copy.message);
      }
    }
  }

  /**
   * @param {string | undefined} id @param {{run: Run, started: number}} entry @param {number} at
   * @param {Run['outcome']} outcome @param {unknown} data @param {string} [message]
   */
  settle(id, entry, at, outcome, data, message) {
    if (id !== undefined) this.waiting.delete(id);
    const { run } = entry;
    run.outcome = outcome;
    if (data !== undefined) run.data = data;
    if (message !== undefined) run.message = message;
    if (!Number.isNaN(at)) run.ms = Math.max(0, Math.round(at - entry.started));
    this.context.record(run);
  }
}
