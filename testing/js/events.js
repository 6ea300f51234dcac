// @ts-check
// The listener events that reached the web layer, and waits for them.
import { describeMatch, holds, until } from './wait.js';

/** @typedef {{plugin: string, event: string, data: any}} RecordedEvent */

export class EventLog {
  /** @type {RecordedEvent[]} */ #events = [];
  /** The indices of the events that a wait returned. @type {Set<number>} */ #taken = new Set();

  /** @param {string} plugin @param {string} event @param {any} data */
  record(plugin, event, data) {
    this.#events.push({ plugin, event, data });
  }

  /** Every event so far, oldest first. @returns {readonly RecordedEvent[]} */
  get all() {
    return this.#events;
  }

  /**
   * The data of the first event of `plugin` named `event` that no earlier wait returned, from the
   * `since`-th recorded on (default: all), whose data holds `data` and satisfies `where`; rejects
   * after `timeoutMs` naming what it waited for and the events of that plugin it saw.
   * @param {string} plugin @param {string} event
   * @param {{
   *   data?: object,
   *   where?: (data: any) => boolean,
   *   since?: number,
   *   timeoutMs?: number,
   * }} [options]
   */
  waitFor(plugin, event, { data, where, since = 0, timeoutMs = 5000 } = {}) {
    const fits = (/** @type {RecordedEvent} */ e, /** @type {number} */ index) =>
      index >= since &&
      !this.#taken.has(index) &&
      e.plugin === plugin &&
      e.event === event &&
      (data === undefined || holds(e.data, data)) &&
      (where === undefined || where(e.data));
    return until(
      () => {
        const index = this.#events.findIndex(fits);
        if (index < 0) return undefined;
        this.#taken.add(index);
        return { data: this.#events[index].data };
      },
      {
        timeoutMs,
        what: () => {
          const others = this.#events
            .slice(since)
            .filter((e) => e.plugin === plugin)
            .slice(-5)
            .map((e) => `${e.event} ${JSON.stringify(e.data)}`);
          const match = data || where ? ` ${describeMatch({ data, where })}` : '';
          return (
            `the ${plugin} event "${event}"${match}; ` +
            (others.length
              ? `its last events:\n  ${others.join('\n  ')}`
              : `no ${plugin} event came`)
          );
        },
      },
    ).then((found) => found.data);
  }
}
