// @ts-check
// A list of any length of which only the rows in view (and a margin around them) are in the DOM.
// Rows may differ in height and change it (an entry expanded): each row's height is measured when
// it is shown and kept by its key; rows never shown count as the mean height measured so far. The
// rows above and below those in the DOM are stood for by the list's padding.
//
// Changes are gathered and applied once per animation frame, so that items arriving at any rate
// cost one layout a frame, of the rows shown alone. While the reader has scrolled away from the
// top, the row at the top of the view stays where it is as rows come in above it or rows above it
// turn out taller or shorter than guessed.

/** Height of a row never measured, until one is. */
const FIRST_GUESS = 26;

/** @template T */
export class VirtualList {
  /**
   * @param {object} options
   * @param {HTMLElement} options.scroller the scrolling box; the list is the first thing in it
   * @param {HTMLElement} options.list the element the rows go in
   * @param {(item: T) => number} options.key an item's lasting identity
   * @param {(item: T) => HTMLElement} options.build a new row for an item
   * @param {() => void} [options.nearEnd] called when the end of the items comes within two
   * screens of the view (to load more)
   * @param {() => void} [options.rendered] called after each frame that changed the list
   */
  constructor({ scroller, list, key, build, nearEnd, rendered }) {
    this.scroller = scroller;
    this.list = list;
    this.key = key;
    this.build = build;
    this.nearEnd = nearEnd ?? (() => {});
    this.rendered = rendered ?? (() => {});
    /** @type {T[]} in display order */
    this.items = [];
    /** @type {Set<number>} the keys of `items` and of those waiting to be added */
    this.keys = new Set();
    /** @type {T[]} items to go on top, oldest arrival first */
    this.toPrepend = [];
    /** @type {T[]} items to go below, in display order */
    this.toAppend = [];
    /** @type {Map<number, number>} measured heights by key */
    this.heights = new Map();
    this.measuredSum = 0;
    /** @type {Float64Array} tops[i]: item i's offset from the list's top; tops[n]: the total */
    this.tops = new Float64Array(1);
    this.topsValid = true;
    /** @type {Map<number, HTMLElement>} the rows in the DOM by key */
    this.rows = new Map();
    /** @type {HTMLElement[]} the rows in the DOM, in order */
    this.shownRows = [];
    this.start = 0;
    this.end = 0;
    this.frame = 0;
    this.width = 0;
    /** Whether the next frame starts the view at the top (new items). */
    this.toTop = false;
    this.resizes = new ResizeObserver((records) => {
      let changed = false;
      for (const record of records) {
        const row = /** @type {HTMLElement} */ (record.target);
        if (row.isConnected && this.remeasure(row)) changed = true;
      }
      if (changed) this.schedule();
    });
    this.sizeWatch = new ResizeObserver(() => {
      // Rows wrap differently at another width: every height measured before is a guess now.
      if (this.scroller.clientWidth !== this.width) {
        this.width = this.scroller.clientWidth;
        this.heights.clear();
        this.measuredSum = 0;
        this.topsValid = false;
      }
      this.schedule();
    });
    this.sizeWatch.observe(this.scroller);
    this.scroller.addEventListener('scroll', () => this.schedule(), { passive: true });
  }

  /** Items in the list, those waiting for the next frame included. */
  get size() {
    return this.items.length + this.toPrepend.length + this.toAppend.length;
  }

  /** @param {number} key */
  has(key) {
    return this.keys.has(key);
  }

  /** The item at the top, those waiting included. @returns {T | undefined} */
  first() {
    return this.toPrepend.at(-1) ?? this.items[0] ?? this.toAppend[0];
  }

  /** The item at the bottom, those waiting included. @returns {T | undefined} */
  last() {
    return this.toAppend.at(-1) ?? this.items.at(-1) ?? this.toPrepend[0];
  }

  /** Every item, those waiting included, in display order. */
  all() {
    this.applyPending();
    return this.items;
  }

  /**
   * Replaces the items.
   * @param {T[]} items in display order @param {{keepView?: boolean}} [options] keepView: the
   * row at the top of the view stays there (the same items, reordered or a few added); otherwise
   * the view goes to the top
   */
  reset(items, { keepView = false } = {}) {
    this.toPrepend = [];
    this.toAppend = [];
    this.items = items;
    this.keys = new Set(items.map(this.key));
    this.topsValid = false;
    if (!keepView) {
      this.toTop = true;
      for (const row of this.shownRows) this.drop(row);
      this.shownRows = [];
      this.start = 0;
      this.end = 0;
    }
    this.schedule();
  }

  /** Puts an item on top, above those already there. @param {T} item */
  prepend(item) {
    this.toPrepend.push(item);
    this.keys.add(this.key(item));
    this.schedule();
  }

  /** Puts items below those already there. @param {T[]} items in display order */
  append(items) {
    for (const item of items) {
      this.toAppend.push(item);
      this.keys.add(this.key(item));
    }
    this.schedule();
  }

  schedule() {
    if (this.frame === 0) this.frame = requestAnimationFrame(() => this.render());
  }

  /** Lays the list out now rather than at the next frame (tests and measures). */
  flush() {
    if (this.frame !== 0) cancelAnimationFrame(this.frame);
    this.render();
  }

  applyPending() {
    if (this.toPrepend.length === 0 && this.toAppend.length === 0) return 0;
    const added = this.toPrepend.length;
    const above = this.toPrepend.reverse();
    this.items = above.length > 0 ? above.concat(this.items, this.toAppend) : this.items;
    if (above.length === 0) for (const item of this.toAppend) this.items.push(item);
    this.toPrepend = [];
    this.toAppend = [];
    this.topsValid = false;
    this.start += added;
    this.end += added;
    return added;
  }

  /** The mean measured height, for rows not measured. */
  guess() {
    return this.heights.size > 0 ? this.measuredSum / this.heights.size : FIRST_GUESS;
  }

  layout() {
    if (this.topsValid) return;
    const count = this.items.length;
    if (this.tops.length < count + 1) this.tops = new Float64Array(Math.max(count + 1, 1024) * 2);
    const guess = this.guess();
    let top = 0;
    for (let index = 0; index < count; ++index) {
      this.tops[index] = top;
      top += this.heights.get(this.key(this.items[index])) ?? guess;
    }
    this.tops[count] = top;
    this.topsValid = true;
  }

  /** The first item whose bottom is below `offset`. @param {number} offset */
  indexAt(offset) {
    let low = 0;
    let high = this.items.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (this.tops[middle + 1] <= offset) low = middle + 1;
      else high = middle;
    }
    return low;
  }

  /** Keeps a shown row's height; says whether it changed. @param {HTMLElement} row */
  remeasure(row) {
    const key = Number(row.dataset.key);
    const height = row.getBoundingClientRect().height;
    // A row in a hidden panel measures nothing; it keeps what it had.
    if (height === 0) return false;
    const known = this.heights.get(key);
    if (known !== undefined && Math.abs(known - height) < 0.5) return false;
    this.measuredSum += height - (known ?? 0);
    this.heights.set(key, height);
    this.topsValid = false;
    return true;
  }

  /** @param {HTMLElement} row */
  drop(row) {
    this.resizes.unobserve(row);
    this.rows.delete(Number(row.dataset.key));
    row.remove();
  }

  render() {
    this.frame = 0;
    const viewTop = this.scroller.scrollTop;
    // A hidden panel (a tab not shown) has no view: it holds the first rows, unmeasured, until it
    // is shown and its size changes.
    const hidden = this.scroller.clientHeight === 0;
    const viewHeight = hidden ? 800 : this.scroller.clientHeight;
    // The row at the top of the view, and how far above the view's top it starts.
    this.layout();
    const anchor = this.items.length > 0 ? this.indexAt(viewTop) : 0;
    const anchorShift = this.items.length > 0 ? viewTop - this.tops[anchor] : 0;
    const added = this.applyPending();
    const keep = !this.toTop && viewTop > 0;
    if (this.toTop) this.scroller.scrollTop = 0;
    this.toTop = false;
    // Shows the rows of the view; measuring them may move the rows that are in view, so again
    // until they stay (a few times at most: each pass measures rows it had guessed).
    for (let pass = 0; pass < 4; ++pass) {
      this.layout();
      if (keep) {
        const wanted = this.tops[anchor + added] + anchorShift;
        if (Math.abs(this.scroller.scrollTop - wanted) >= 1) this.scroller.scrollTop = wanted;
      }
      const top = this.scroller.scrollTop;
      const margin = Math.max(200, viewHeight / 2);
      const start = this.indexAt(Math.max(0, top - margin));
      let end = this.indexAt(top + viewHeight + margin) + 1;
      end = Math.min(end, this.items.length);
      this.showRows(start, end);
      let changed = false;
      // Rows measured before are watched for changes of height (the ResizeObserver): only new
      // ones are measured here, each measurement after a change costing a layout of the list.
      if (!hidden)
        for (const row of this.shownRows)
          if (!this.heights.has(Number(row.dataset.key)) && this.remeasure(row)) changed = true;
      if (!changed) break;
    }
    this.layout();
    this.list.style.paddingTop = `${this.tops[this.start]}px`;
    this.list.style.paddingBottom = `${this.tops[this.items.length] - this.tops[this.end]}px`;
    const below = this.tops[this.items.length] - (this.scroller.scrollTop + viewHeight);
    this.rendered();
    if (!hidden && below < 2 * viewHeight) this.nearEnd();
  }

  /**
   * Makes the rows of items [start, end) the DOM's, building only those not there yet.
   * @param {number} start @param {number} end
   */
  showRows(start, end) {
    /** @type {HTMLElement[]} */
    const wanted = [];
    const keep = new Set();
    for (let index = start; index < end; ++index) keep.add(this.key(this.items[index]));
    for (const row of this.shownRows) if (!keep.has(Number(row.dataset.key))) this.drop(row);
    let next = /** @type {Element | null} */ (this.list.firstElementChild);
    for (let index = start; index < end; ++index) {
      const item = this.items[index];
      const key = this.key(item);
      let row = this.rows.get(key);
      if (row === undefined) {
        row = this.build(item);
        row.dataset.key = String(key);
        this.rows.set(key, row);
        this.resizes.observe(row);
      }
      const position = String(index + 1);
      if (row.getAttribute('aria-posinset') !== position)
        row.setAttribute('aria-posinset', position);
      if (row === next) next = row.nextElementSibling;
      else this.list.insertBefore(row, next);
      wanted.push(row);
    }
    this.shownRows = wanted;
    this.start = start;
    this.end = end;
    const setSize = String(this.items.length);
    for (const row of wanted)
      if (row.getAttribute('aria-setsize') !== setSize) row.setAttribute('aria-setsize', setSize);
    this.list.style.paddingTop = `${this.tops[start]}px`;
    this.list.style.paddingBottom = `${this.tops[this.items.length] - this.tops[end]}px`;
  }
}
