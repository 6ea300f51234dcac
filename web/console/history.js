// @ts-check
// The call history: every call and device action the console ran, and those of the page that
// holds the bridge, newest first, with its options, answer and duration; each can be run again or
// copied.
import { answerJson, targetName } from './calls.js';
import { clockTime, compact, copyButton, h, pretty } from './dom.js';

/** @typedef {import('./calls.js').Run} Run */

/** The newest runs kept. */
const KEPT = 300;

export class HistoryPanel {
  /** @param {(run: Run) => void} rerun */
  constructor(rerun) {
    this.rerun = rerun;
    this.list = h('ol', { id: 'history', class: 'history', 'aria-label': 'Call history' });
    this.status = h('p', { id: 'history-status', class: 'feed-status' });
    this.clear = h('button', { type: 'button', class: 'quiet', id: 'history-clear' }, 'Clear');
    this.panel = h(
      'div',
      { class: 'tabpanel', id: 'panel-history', 'data-scroller': '' },
      h('div', { class: 'panel-head' }, h('h2', {}, 'Call history'), this.clear),
      this.status,
      this.list,
    );
    /** @type {Map<number, HTMLLIElement>} */
    this.rows = new Map();
    this.dropped = 0;
  }

  start() {
    this.clear.addEventListener('click', () => {
      this.list.replaceChildren();
      this.rows.clear();
      this.dropped = 0;
      this.renderStatus();
    });
    this.renderStatus();
  }

  /** Adds a run, or shows its new state. @param {Run} run */
  record(run) {
    const row = this.row(run);
    const existing = this.rows.get(run.id);
    if (existing) {
      row
        .querySelector('details')
        ?.toggleAttribute('open', existing.querySelector('details')?.open ?? false);
      existing.replaceWith(row);
    } else {
      this.list.prepend(row);
      while (this.list.children.length > KEPT) {
        const last = this.list.lastElementChild;
        if (last instanceof HTMLElement) this.rows.delete(Number(last.dataset.run));
        last?.remove();
        ++this.dropped;
      }
    }
    this.rows.set(run.id, row);
    this.renderStatus();
  }

  /** @param {Run} run */
  row(run) {
    const name = targetName(run.target);
    // Named by its content, so that what a screen reader says is what the button shows.
    const rerun = h(
      'button',
      {
        type: 'button',
        class: 'rerun',
        disabled: run.outcome === 'kept' || run.outcome === 'pending',
      },
      'Run',
      h('span', { class: 'visually-hidden' }, ` ${name}`),
      ' again',
    );
    rerun.addEventListener('click', () => this.rerun(run));
    const body = h(
      'div',
      { class: 'history-detail' },
      h('p', { class: 'label' }, 'Options'),
      h('pre', {}, pretty(run.options)),
      ...(run.outcome === 'pending'
        ? []
        : [
            h('p', { class: 'label' }, 'Answer'),
            h('pre', {}, run.data !== undefined ? pretty(run.data) : (run.message ?? '(no data)')),
          ]),
      ...(run.notes.length > 0
        ? [h('ul', { class: 'notes' }, ...run.notes.map((note) => h('li', {}, note)))]
        : []),
    );
    return h(
      'li',
      {
        'data-run': String(run.id),
        'data-outcome': run.outcome,
        'data-target': name,
        'data-source': run.source ?? 'console',
      },
      h(
        'details',
        {},
        h(
          'summary',
          {},
          h('time', { datetime: run.at.toISOString() }, clockTime(run.at)),
          h('span', { class: 'name' }, name),
          run.source === 'page' ? h('span', { class: 'badge source' }, 'page') : '',
          h(
            'span',
            { class: `badge ${run.outcome}` },
            run.outcome === 'resolve' ? 'resolved' : run.outcome,
          ),
          h('span', { class: 'meta' }, run.ms === undefined ? '' : `${run.ms} ms`),
          h('span', { class: 'data' }, compact(run.options)),
        ),
        body,
      ),
      h(
        'div',
        { class: 'row history-actions' },
        rerun,
        copyButton('Copy', () => compact(answerJson(run)), {
          'aria-label': `Copy ${name} as JSON`,
        }),
      ),
    );
  }

  renderStatus() {
    const count = this.list.children.length;
    const dropped = this.dropped > 0 ? ` · ${this.dropped} older not kept` : '';
    this.status.textContent =
      count === 0
        ? 'Calls and device actions you run, and those of the page that holds the bridge, ' +
          'appear here.'
        : `${count} ${count === 1 ? 'run' : 'runs'}${dropped}`;
  }
}
