// @ts-check
// Waiting with a timeout that says what was waited for, and the matching rules of the kit's waits.

/** @typedef {import('./index.js').JournalEntry} JournalEntry */
/** @typedef {import('./index.js').JournalMatch} JournalMatch */

/** A wait that ran out of time; the message names what it waited for. */
export class TimeoutError extends Error {
  /** @param {string} message */
  constructor(message) {
    super(message);
    this.name = 'TimeoutError';
  }
}

const POLL_MS = 25;

/**
 * Polls until `poll` yields a truthy value, and resolves with it; rejects with a TimeoutError
 * naming `what()` after `timeoutMs` (default 5000).
 * @template T
 * @param {() => Promise<T> | T} poll
 * @param {{timeoutMs?: number, what: () => string}} options
 * @returns {Promise<NonNullable<T>>}
 */
export async function until(poll, { timeoutMs = 5000, what }) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const found = await poll();
    if (found) return found;
    if (Date.now() >= deadline)
      throw new TimeoutError(`timed out after ${timeoutMs} ms waiting for ${what()}`);
    await new Promise((resolve) => {
      setTimeout(resolve, Math.min(POLL_MS, Math.max(0, deadline - Date.now())));
    });
  }
}

/**
 * Whether `actual` holds `expected`: equal primitives and arrays (element by element, each held),
 * and for an object every key of `expected` with a value that `actual` holds there.
 * @param {unknown} actual @param {unknown} expected
 * @returns {boolean}
 */
export function holds(actual, expected) {
  if (expected === null || typeof expected !== 'object') return Object.is(actual, expected);
  if (actual === null || typeof actual !== 'object') return false;
  if (Array.isArray(expected)) {
    return (
      Array.isArray(actual) &&
      actual.length === expected.length &&
      expected.every((item, index) => holds(actual[index], item))
    );
  }
  if (Array.isArray(actual)) return false;
  const object = /** @type {Record<string, unknown>} */ (actual);
  return Object.entries(expected).every(
    ([key, value]) => Object.hasOwn(object, key) && holds(object[key], value),
  );
}

/**
 * @param {JournalEntry} entry @param {JournalMatch} match
 */
export function matches(entry, match) {
  return (
    (match.component === undefined || entry.component === match.component) &&
    (match.op === undefined || entry.op === match.op) &&
    (match.args === undefined || holds(entry.args, match.args)) &&
    (match.where === undefined || match.where(entry))
  );
}

/**
 * A match in words: `{"component":"analytics","op":"logEvent","args":{"name":"purchase"}}`, and
 * the predicate's source when there is one.
 * @param {{
 *   where?: Function,
 *   data?: unknown,
 *   component?: string,
 *   op?: string,
 *   args?: unknown,
 * }} match
 */
export function describeMatch(match) {
  const { where, ...rest } = match;
  const shown = JSON.stringify(rest);
  return where === undefined ? shown : `${shown} where ${String(where)}`;
}
