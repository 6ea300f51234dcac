// @ts-check
// What the console tells about its connection: the state pill, the alert for every connection
// problem, the controls turned off while the page cannot use the bridge, and what a restarted host
// means for the answers on screen.
import { find, h } from './dom.js';

/** @typedef {import('../bridge.js').Bridge} Bridge */

const START_URL_HINT = 'app: open the dev console at http://127.0.0.1:PORT/_console/#token=…';

export class Connection {
  /**
   * @param {Bridge} bridge
   * @param {{
   *   onOpen: () => void,
   *   onDown: () => void,
   *   onRestart: (startedAt: string) => void,
   * }} handlers
   */
  constructor(bridge, handlers) {
    this.bridge = bridge;
    this.handlers = handlers;
    this.pill = find('#state', HTMLElement);
    this.notice = find('#notice', HTMLElement);
    this.workspace = find('#workspace', HTMLFieldSetElement);
    /** A note that stays until dismissed: the host restarted. */
    this.restartNote = '';
  }

  start() {
    this.bridge.addEventListener('state', (event) =>
      this.onState(/** @type {CustomEvent} */ (event).detail),
    );
    this.bridge.addEventListener('host', (event) => {
      const { restarted, startedAt } = /** @type {CustomEvent} */ (event).detail;
      if (!restarted) return;
      const started = new Date(startedAt).toLocaleTimeString();
      this.restartNote =
        `The host restarted (the new process started at ${started}). ` +
        'Answers of the previous process are marked stale; calls made while it was away were ' +
        'not sent to the new one.';
      this.handlers.onRestart(startedAt);
      this.render('open');
    });
  }

  /** @param {string} state */
  onState(state) {
    this.render(state);
    if (state === 'open') this.handlers.onOpen();
    else this.handlers.onDown();
  }

  /** @param {string} state */
  render(state) {
    const labels = /** @type {Record<string, string>} */ ({
      idle: 'starting',
      connecting: 'connecting…',
      open: 'connected',
      retrying: 'disconnected, retrying…',
      replaced: 'taken over by another page',
      unauthorized: 'token refused',
      closed: 'closed',
    });
    this.pill.dataset.state = state;
    this.pill.textContent = labels[state] ?? state;
    // Nothing on this page can reach the host in these states: every control is off.
    this.workspace.disabled =
      state === 'replaced' || state === 'unauthorized' || state === 'closed';
    this.workspace.toggleAttribute('inert', this.workspace.disabled);
    switch (state) {
      case 'connecting':
        // Each retry passes through here: the retry alert stays rather than flicker.
        if (this.notice.dataset.showing === 'retrying') return;
        return this.say('');
      case 'replaced': {
        const back = h('button', { type: 'button', class: 'primary' }, 'Take the bridge back');
        back.addEventListener('click', () => this.bridge.connect());
        return this.say(
          'Another page took over the bridge, so this page is paused and its controls are off. ' +
            'Take it back here (the other page is then paused), or close this page.',
          back,
        );
      }
      case 'unauthorized':
        return this.say(
          'The host holds another token than this page (it was given one with --token, made a ' +
            'new one with --new-token, or keeps another device), so this page cannot reach it. ' +
            'Open the start URL that the app printed on standard error when it started ' +
            `(“${START_URL_HINT}”).`,
        );
      case 'retrying':
        return this.say(
          'Lost the connection to the host; retrying. Calls made now go out when the same ' +
            'host process comes back; a restarted host does not get them.',
        );
      case 'closed':
        return this.say('The bridge is closed. Reload the page to connect again.');
      case 'open':
        if (this.restartNote) {
          const dismiss = h('button', { type: 'button', class: 'quiet' }, 'Dismiss');
          dismiss.addEventListener('click', () => {
            this.restartNote = '';
            this.say('');
          });
          return this.say(this.restartNote, dismiss);
        }
        return this.say('');
      default:
        return this.say('');
    }
  }

  /** @param {string} text @param {...Node} actions */
  say(text, ...actions) {
    this.notice.replaceChildren(...(text ? [h('p', {}, text), ...actions] : []));
    this.notice.hidden = text === '';
    this.notice.dataset.showing = text === '' ? '' : this.bridge.state;
    this.notice.dataset.level = this.bridge.state === 'open' ? 'info' : 'problem';
  }
}

/** A page without the token: says where to find it, and offers nothing else. */
export function noToken() {
  const pill = find('#state', HTMLElement);
  pill.dataset.state = 'no-token';
  pill.textContent = 'no token';
  const workspace = find('#workspace', HTMLFieldSetElement);
  workspace.disabled = true;
  workspace.hidden = true;
  const notice = find('#notice', HTMLElement);
  notice.replaceChildren(
    h(
      'p',
      {},
      'This page needs the bridge token. Open the start URL that the app printed ' +
        `when it started (“${START_URL_HINT}”).`,
    ),
  );
  notice.dataset.level = 'problem';
  notice.hidden = false;
}
