// @ts-check
// The events panel: listener events, kept-call answers and bridge errors that name no call, newest
// first. A payload shows on one line and opens to its pretty-printed JSON, each level foldable.
import { clockTime, compact, copyButton, find, h, jsonTree } from './dom.js';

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
    const head = [
      h('span', { class: `tag ${kind}` }, kind),
      h('time', {}, clockTime(new Date())),
      h('span', { class: 'name' }, name),
      ' ',
    ];
    if (typeof data !== 'object' || data === null) {
      const text = data === undefined ? '' : typeof data === 'string' ? data : compact(data);
      this.list.prepend(
        h('li', { 'data-kind': kind }, ...head, h('span', { class: 'data' }, text)),
      );
    } else {
      const detail = h('div', { class: 'entry-detail' });
      const details = h(
        'details',
        {},
        h('summary', {}, ...head, h('span', { class: 'data' }, compact(data))),
        detail,
      );
      // Built when first opened, so that a long stream stays light.
      details.addEventListener('toggle', () => {
        if (!details.open || detail.childElementCount > 0) return;
        detail.append(
          jsonTree(data),
          h(
            'div',
            { class: 'row' },
            copyButton('Copy', () => compact(data), { 'aria-label': `Copy the data of ${name}` }),
          ),
        );
      });
      this.list.prepend(h('li', { 'data-kind': kind }, details));
    }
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
