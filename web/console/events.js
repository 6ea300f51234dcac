// @ts-check
// The events panel: listener events, kept-call answers and bridge errors that name no call, newest
// first.
import { clockTime, compact, find, h } from './dom.js';

/** The newest entries kept in the panel. */
const SHOWN = 500;

export class EventsPanel {
  constructor() {
    this.list = find('#stream', HTMLOListElement);
    this.status = find('#stream-status', HTMLElement);
    this.dropped = 0;
  }

  start() {
    find('#stream-clear', HTMLButtonElement).addEventListener('click', () => {
      this.list.replaceChildren();
      this.dropped = 0;
      this.renderStatus();
    });
    this.renderStatus();
  }

  /**
   * @param {string} kind event, resolve, reject, error, released
   * @param {string} name @param {unknown} [data] shown as compact JSON unless a string
   */
  add(kind, name, data) {
    const text = data === undefined ? '' : typeof data === 'string' ? data : compact(data);
    this.list.prepend(
      h(
        'li',
        { 'data-kind': kind },
        h('span', { class: `tag ${kind}` }, kind),
        h('time', {}, clockTime(new Date())),
        h('span', { class: 'name' }, name),
        ' ',
        h('span', { class: 'data' }, text),
      ),
    );
    while (this.list.children.length > SHOWN) {
      this.list.lastElementChild?.remove();
      ++this.dropped;
    }
    this.renderStatus();
  }

  renderStatus() {
    const count = this.list.children.length;
    this.status.textContent =
      count === 0
        ? 'Listener events and kept-call answers appear here.'
        : `${count} shown${this.dropped > 0 ? ` · ${this.dropped} older not shown` : ''}`;
  }
}
