// @ts-check
// The app's lifecycle as a connection hears it: the host's notices {"type":"app","state":…},
// counted, so that a step can wait for the next launch or termination after it began.
import { until } from './wait.js';

export class AppLifecycle {
  /** The app's state as the last notice said; a connection opens to a running app. */
  state = 'running';
  /** How many notices of each state came. @type {Record<string, number>} */
  #seen = { running: 0, terminated: 0 };

  /** @param {string} state the notice's state */
  note(state) {
    this.state = state;
    this.#seen[state] = (this.#seen[state] ?? 0) + 1;
  }

  /** @param {'running' | 'terminated'} state */
  count(state) {
    return this.#seen[state] ?? 0;
  }

  /**
   * Waits for a notice of `state` beyond the `after`-th.
   * @param {'running' | 'terminated'} state @param {number} after @param {number} timeoutMs
   */
  async waitFor(state, after, timeoutMs) {
    await until(() => this.count(state) > after, {
      timeoutMs,
      what: () => `the host's notice that the app is ${state} (the app is ${this.state})`,
    });
  }
}
