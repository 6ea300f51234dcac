// @ts-check
// Whether the console's call forms act as the web view. The console watches as an inspector and
// never takes the web layer from the page that holds it: its forms call the plugins through a
// web-layer connection of its own, opened only when no page holds the bridge, or when the person
// asks for it ("Use the console as the web view": the page is then paused, as when another page
// takes the bridge, until it is reloaded or takes the bridge back).
import { BridgeError } from '../bridge.js';
import { h } from './dom.js';

/** @typedef {import('../bridge.js').Bridge} Bridge */
/** @typedef {'page' | 'console' | 'none'} Holder */

export class WebView {
  /**
   * @param {Bridge} inspector the console's inspector connection
   * @param {() => Bridge | null} makeWebLayer a web-layer connection to the same host
   * @param {{onConsoleOpen: () => void}} handlers
   */
  constructor(inspector, makeWebLayer, handlers) {
    this.inspector = inspector;
    this.makeWebLayer = makeWebLayer;
    this.handlers = handlers;
    /** @type {Bridge | null} */
    this.own = null;
    /** Whether the host says a web layer is connected (the console's own counts). */
    this.connected = false;
    this.text = h('p', {});
    this.use = h(
      'button',
      { type: 'button', class: 'primary', id: 'use-console' },
      'Use the console as the web view',
    );
    this.element = h('div', { id: 'web-view', class: 'web-view' }, this.text, this.use);
  }

  start() {
    this.use.addEventListener('click', () => this.ownWebLayer());
    this.inspector.addEventListener('message', (event) => {
      const message = /** @type {CustomEvent} */ (event).detail;
      if (message?.type !== 'inspect-web-layer') return;
      this.connected = message.connected === true;
      this.render();
    });
    this.inspector.addEventListener('state', (event) => {
      // The host says again who holds the bridge once the inspector is back.
      if (/** @type {CustomEvent} */ (event).detail !== 'open') this.connected = false;
      this.render();
    });
    this.render();
  }

  /** @returns {Holder} */
  get holder() {
    // From the moment it asks (the host answers its first messages as the web layer's), and while
    // it is away with the host: it takes the bridge again when the host comes back.
    const state = this.own?.state;
    if (state === 'open' || state === 'connecting' || state === 'retrying') return 'console';
    return this.connected ? 'page' : 'none';
  }

  /**
   * The connection the call forms use: the console's own web layer, opened now when no page holds
   * the bridge; a BridgeError when a page does.
   */
  forCalls() {
    if (this.holder === 'page') {
      throw new BridgeError(
        'a page holds the bridge, and its calls show in the history: use the console as the ' +
          'web view to call from here',
        'PAGE_HOLDS_BRIDGE',
      );
    }
    return this.ownWebLayer();
  }

  /** Opens the console's web-layer connection (taking the bridge over) unless it is open. */
  ownWebLayer() {
    if (!this.own) {
      const own = this.makeWebLayer();
      if (!own) throw new BridgeError('the page has no token', 'UNAUTHORIZED');
      this.own = own;
      own.addEventListener('state', (event) => {
        if (/** @type {CustomEvent} */ (event).detail === 'open') this.handlers.onConsoleOpen();
        this.render();
      });
    }
    // Calls made while it connects go out once it is open.
    this.own.connect();
    return this.own;
  }

  render() {
    const holder = this.holder;
    this.element.dataset.holder = holder;
    this.element.hidden = this.inspector.state !== 'open';
    this.use.hidden = holder !== 'page';
    this.text.textContent =
      holder === 'page'
        ? 'Your page holds the bridge: its calls, answers and events show here live, and its ' +
          "device actions and journal too. The console's call forms stay off so as not to take " +
          'the bridge from it.'
        : holder === 'console'
          ? 'The console is the web view: its call forms call the plugins. A page that connects ' +
            'takes the bridge back.'
          : "No page holds the bridge: the console's call forms act as the web view.";
  }
}
