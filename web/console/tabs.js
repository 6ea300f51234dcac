// @ts-check
// The tab strip: one tab per panel, with the keyboard behaviour of a tab list. On a narrow screen
// the events and the journal leave the side column and become tabs of their own. Each tab keeps
// its scroll position.
import { find, h, store } from './dom.js';

/** Below this width the side column folds into tabs. */
const NARROW = '(max-width: 900px)';

/**
 * @typedef {object} Tab
 * @property {string} id
 * @property {string} label
 * @property {HTMLElement} panel
 * @property {boolean} [side] lives in the side column on a wide screen
 */

export class Tabs {
  /** @param {Tab[]} tabs */
  constructor(tabs) {
    this.tabs = tabs;
    this.strip = find('#tabs', HTMLElement);
    this.layout = find('#layout', HTMLElement);
    this.narrow = matchMedia(NARROW);
    /** @type {Map<string, number>} */
    this.scroll = new Map();
    /** @type {Map<string, HTMLButtonElement>} */
    this.buttons = new Map();
    this.current = store.get('console:tab') ?? tabs[0].id;
  }

  start() {
    for (const tab of this.tabs) {
      const button = h(
        'button',
        {
          type: 'button',
          role: 'tab',
          id: `tab-${tab.id}`,
          'data-tab': tab.id,
          'aria-controls': tab.panel.id,
          'data-side': tab.side ? 'true' : undefined,
        },
        tab.label,
      );
      button.addEventListener('click', () => this.select(tab.id));
      button.addEventListener('keydown', (event) => this.onKey(event, tab.id));
      this.buttons.set(tab.id, button);
      this.strip.append(button);
      tab.panel.dataset.tab = tab.id;
    }
    this.narrow.addEventListener('change', () => this.select(this.current));
    this.select(this.current);
  }

  /** The tabs a person can choose now. */
  visible() {
    return this.tabs.filter((tab) => !tab.side || this.narrow.matches);
  }

  /** @param {string} id */
  select(id) {
    const choices = this.visible();
    const chosen = choices.find((tab) => tab.id === id) ?? choices[0];
    const leaving = this.tabs.find((tab) => tab.id === this.current);
    if (leaving && leaving !== chosen)
      this.scroll.set(leaving.id, scrollerOf(leaving.panel).scrollTop);
    this.current = chosen.id;
    store.set('console:tab', chosen.id);
    const narrow = this.narrow.matches;
    this.layout.dataset.view = chosen.side ? 'side' : 'work';
    for (const tab of this.tabs) {
      const button = /** @type {HTMLButtonElement} */ (this.buttons.get(tab.id));
      const selected = tab === chosen;
      button.setAttribute('aria-selected', String(selected));
      button.tabIndex = selected ? 0 : -1;
      if (tab.side && !narrow) {
        // Beside the tabs on a wide screen: a region of its own, always shown.
        tab.panel.removeAttribute('role');
        tab.panel.removeAttribute('aria-labelledby');
        tab.panel.hidden = false;
      } else {
        tab.panel.setAttribute('role', 'tabpanel');
        tab.panel.setAttribute('aria-labelledby', button.id);
        tab.panel.hidden = !selected;
      }
    }
    const saved = this.scroll.get(chosen.id);
    if (saved !== undefined) scrollerOf(chosen.panel).scrollTop = saved;
  }

  /** Arrow keys, Home and End move between tabs. @param {KeyboardEvent} event @param {string} id */
  onKey(event, id) {
    const choices = this.visible();
    const at = choices.findIndex((tab) => tab.id === id);
    const to = { ArrowRight: at + 1, ArrowLeft: at - 1, Home: 0, End: choices.length - 1 }[
      event.key
    ];
    if (to === undefined) return;
    event.preventDefault();
    const next = choices[(to + choices.length) % choices.length];
    this.select(next.id);
    this.buttons.get(next.id)?.focus();
  }
}

/** The element of a panel that scrolls. @param {HTMLElement} panel */
function scrollerOf(panel) {
  return panel.querySelector('[data-scroller]') ?? panel;
}
