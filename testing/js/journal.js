// @ts-check
// Reads the host's journal and waits for entries, over any channel that runs device actions.
import { describeMatch, matches, until } from './wait.js';

/** @typedef {import('./index.js').JournalEntry} JournalEntry */
/** @typedef {import('./index.js').JournalMatch} JournalMatch */
/** @typedef {import('./index.js').RunAction} RunAction */

/** Entries read per request while paging or polling. */
const PAGE = 500;

export class Journal {
  /** @type {RunAction} */ #run;

  /** @param {RunAction} run */
  constructor(run) {
    this.#run = run;
  }

  /**
   * One page of the journal, as `journal.read` answers it.
   * @param {import('./index.js').JournalQuery} [query]
   */
  read(query = {}) {
    return this.#run('journal.read', query);
  }

  /**
   * Every entry the host holds that matches, oldest first (read page by page).
   * @param {JournalMatch} [match] @param {{since?: number}} [options]
   * @returns {Promise<JournalEntry[]>}
   */
  async entries(match = {}, { since = 0 } = {}) {
    /** @type {JournalEntry[]} */
    const found = [];
    for await (const entries of this.#pages(match, since)) {
      found.push(...entries.filter((entry) => matches(entry, match)));
    }
    return found;
  }

  /**
   * The sequence of the newest entry (0 for none): pass it as `since` to look only at what
   * happens from now on.
   * @returns {Promise<number>}
   */
  async mark() {
    const page = await this.read({ limit: 1 });
    return page.entries.at(-1)?.sequence ?? 0;
  }

  /**
   * The first entry after `since` (default: any the host holds) that matches; rejects after
   * `timeoutMs` with an error that names what it waited for and the last entries it saw.
   * @param {JournalMatch} match
   * @param {{since?: number, timeoutMs?: number}} [options]
   * @returns {Promise<JournalEntry>}
   */
  async waitFor(match, { since = 0, timeoutMs = 5000 } = {}) {
    let cursor = since;
    /** @type {JournalEntry[]} */
    const seen = [];
    const what = `the journal entry ${describeMatch(match)}`;
    return until(
      async () => {
        for await (const entries of this.#pages(match, cursor)) {
          for (const entry of entries) {
            cursor = entry.sequence;
            if (matches(entry, match)) return entry;
            seen.push(entry);
            if (seen.length > 5) seen.shift();
          }
        }
        return undefined;
      },
      {
        timeoutMs,
        what: () =>
          `${what}; ${
            seen.length
              ? `the last entries that did not match:\n  ${seen.map(brief).join('\n  ')}`
              : `no ${match.component === undefined ? '' : `${match.component} `}entry came`
          }`,
      },
    );
  }

  /** Deletes the host's journal (the sequence goes on). */
  async clear() {
    await this.#run('journal.clear', {});
  }

  /**
   * The entries after `since` of the match's component, a page at a time, oldest first.
   * @param {JournalMatch} match @param {number} since
   * @returns {AsyncGenerator<JournalEntry[]>}
   */
  async *#pages(match, since) {
    for (let cursor = since, more = true; more; ) {
      /** @type {import('./index.js').JournalPage} */
      const page = await this.read({ ...hostFilter(match), since: cursor, limit: PAGE });
      yield page.entries;
      cursor = page.entries.at(-1)?.sequence ?? cursor;
      more = page.more && page.entries.length > 0;
    }
  }
}

/**
 * The part of a match that the host filters itself.
 * @param {JournalMatch} match
 */
function hostFilter(match) {
  return match.component === undefined ? {} : { component: match.component };
}

/** @param {JournalEntry} entry */
function brief(entry) {
  return `#${entry.sequence} ${entry.component} ${entry.op} ${JSON.stringify(entry.args)}`;
}
