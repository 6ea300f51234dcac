// @ts-check
// The web side of the bridge: connects to the host's WebSocket at /bridge with the token from the
// page's URL fragment (and the host from it too, when another server serves the page), exposes
// each plugin by its web name with one function per method, carries listeners and kept calls,
// plays the device channel, and reconnects after a drop. The token travels as a subprotocol of
// the upgrade ("token.<token>" beside the role "app-bridge"), never in the URL. On each
// connection it first asks the host which process it is ("host.info"), so that calls made while
// the host was away are not replayed into a host that restarted; a connection that cannot open is
// checked with a plain request carrying the token in `Authorization`, so that a host that refuses
// the token (another device's, or a token given for one run) ends the retries.
//
//   import { Bridge, pluginsOf } from './bridge.js';
//   const bridge = Bridge.fromLocation();   // #token=… (and &host=127.0.0.1:PORT on a dev server)
//   const { FirebaseAnalytics } = pluginsOf(bridge);
//   await FirebaseAnalytics.logEvent({ name: 'purchase', params: { value: 3 } });

/** @typedef {import('./types/index.js').Plugins} Plugins */
/** @typedef {import('./types/index.js').CallError} CallError */
/** @typedef {import('./types/index.js').ListenerHandle} ListenerHandle */
/** @typedef {(data: any, error?: CallError) => void} AnyKeptCallback */

/** The close code with which the host hands the bridge to a newer page; no reconnect after it. */
export const REPLACED_CLOSE_CODE = 4000;
/** The subprotocol of a web layer; the host answers the upgrade with it. */
export const WEB_LAYER_PROTOCOL = 'app-bridge';
/**
 * The subprotocol of an inspector: it gets a copy of every message to and from the web layer
 * ("inspect" messages), runs device actions and reads the journal, and never takes the web layer
 * from the page that holds it.
 */
export const INSPECTOR_PROTOCOL = 'app-inspector';
/** The subprotocol that carries the token: "token.<token>". */
export const TOKEN_PROTOCOL_PREFIX = 'token.';
/**
 * The largest message the host reads (bytes of UTF-8); a larger call is refused here, since the
 * host could not tell which call it answers.
 */
export const MAX_MESSAGE_BYTES = 1024 * 1024;
const FIRST_RETRY_MS = 250;
const LAST_RETRY_MS = 5000;
/** How long the first message of a connection waits for "host.info" before calls go out anyway. */
const HOST_INFO_WAIT_MS = 5000;

/** The methods of each plugin that are kept calls (return kind "callback"). */
const KEPT_METHODS = /** @type {Record<string, string[]>} */ ({
  FirebaseRemoteConfig: ['addConfigUpdateListener'],
});

/** A call that the plugin rejected or the bridge refused. */
export class BridgeError extends Error {
  /**
   * @param {string} message
   * @param {string} [code] the bridge's error code, or "UNIMPLEMENTED", "CONNECTION_LOST",
   *   "HOST_RESTARTED" (made while the host was away; the host that came back is another
   *   process) or "UNAUTHORIZED" (the host refuses the token)
   */
  constructor(message, code) {
    super(message);
    this.name = 'BridgeError';
    this.code = code;
  }
}

/**
 * @typedef {object} Pending
 * @property {(value: any) => void} resolve
 * @property {(error: BridgeError) => void} reject
 * @property {string} text the message, kept to resend it when it has not gone out
 * @property {boolean} sent
 */

/**
 * @typedef {object} Kept
 * @property {string} text the call message, sent again after a reconnect
 * @property {AnyKeptCallback} callback
 */

/**
 * Which host process answers: `host.info`.
 * @typedef {object} HostInstance
 * @property {string} instance a random id made once per process start
 * @property {string} startedAt when that process started (RFC 3339)
 */

/**
 * Events (EventTarget): "state" (detail: the new state), "message" (detail: each message
 * received), "sent" (detail: each message sent), "journal" (detail: a journal entry pushed after
 * journal.subscribe), "protocol-error" (detail: an error message that names no call), "host"
 * (detail: {instance, startedAt, restarted}, once per connection whose host answers host.info;
 * `restarted`: another process than on the previous connection).
 *
 * States: "idle", "connecting" (also while host.info is asked), "open", "retrying",
 * "replaced" (a newer page took over; no reconnect), "unauthorized" (the host refuses the token;
 * no reconnect), "closed".
 */
export class Bridge extends EventTarget {
  /** @type {string} */ #url;
  /** @type {string} */ #token;
  /** Whether it connects as an inspector rather than as the web layer. */
  #inspector = false;
  /** @type {typeof WebSocket} */ #WebSocketImpl;
  /** @type {WebSocket | null} */ #socket = null;
  /**
   * @type {'idle' | 'connecting' | 'open' | 'retrying' | 'replaced' | 'unauthorized' | 'closed'}
   */
  #state = 'idle';
  /** @type {typeof fetch | undefined} */ #fetchImpl;
  /** @type {HostInstance | null} */ #host = null;
  /** The id of the host.info request of this connection, while it waits. */
  /** @type {string | null} */ #hostInfoId = null;
  /** @type {ReturnType<typeof setTimeout> | undefined} */ #hostInfoTimer;
  /** Whether the current socket opened: a socket that never opens is checked with a request. */
  #opened = false;
  #nextId = 1;
  #retryMs = FIRST_RETRY_MS;
  /** @type {ReturnType<typeof setTimeout> | undefined} */ #retryTimer;
  /** @type {Map<string, Pending>} */ #pending = new Map();
  /** @type {Map<string, Kept>} */ #kept = new Map();

  /**
   * @param {{url: string, token: string, inspector?: boolean, WebSocketImpl?: typeof WebSocket,
   *   fetchImpl?: typeof fetch}} options
   *   `url`: the ws: URL of the bridge (bridgeUrl); `token`: the host's token, offered as a
   *   subprotocol; `inspector`: connect as an inspector (its calls of plugins are refused);
   *   `fetchImpl`: what checks a connection that cannot open (default: the page's fetch)
   */
  constructor({
    url,
    token,
    inspector = false,
    WebSocketImpl = globalThis.WebSocket,
    fetchImpl = globalThis.fetch?.bind(globalThis),
  }) {
    super();
    if (typeof token !== 'string' || token === '') {
      throw new TypeError("the bridge needs the host's token: new Bridge({url, token})");
    }
    this.#url = url;
    this.#token = token;
    this.#inspector = inspector;
    this.#WebSocketImpl = WebSocketImpl;
    this.#fetchImpl = fetchImpl;
  }

  /**
   * The bridge with the token of the page's fragment ("#token=..."): of the host that served the
   * page, or of the host that the fragment names ("#token=...&host=127.0.0.1:8417") when another
   * server serves it (a dev server whose origin the host allows). Null when the fragment has no
   * token; throws a TypeError for a `host` that is not a loopback name with a port, since the
   * page would send its calls wherever a link's fragment pointed.
   * @param {Pick<Location, 'hash' | 'host' | 'protocol'>} [location]
   * @param {{inspector?: boolean}} [options] `inspector`: connect as an inspector
   */
  static fromLocation(location = window.location, { inspector = false } = {}) {
    const fragment = new URLSearchParams(location.hash.slice(1));
    const token = fragment.get('token');
    if (!token) return null;
    const host = fragment.get('host');
    if (host !== null) return new Bridge({ url: bridgeUrl(host), token, inspector });
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    return new Bridge({ url: `${scheme}//${location.host}/bridge`, token, inspector });
  }

  /** Whether it connects as an inspector. */
  get inspector() {
    return this.#inspector;
  }

  get state() {
    return this.#state;
  }

  /** The WebSocket URL it connects to (without the token). */
  get url() {
    return this.#url;
  }

  /** The host process of the last connection whose host answered host.info; null before. */
  get host() {
    return this.#host;
  }

  /**
   * Connects, and keeps reconnecting after a drop until close(), a newer page takes over or the
   * host refuses the token. After "replaced" it takes the bridge back from the newer page.
   */
  connect() {
    if (this.#state === 'connecting' || this.#state === 'open') return;
    clearTimeout(this.#retryTimer);
    this.#setState('connecting');
    const socket = new this.#WebSocketImpl(this.#url, [
      this.#inspector ? INSPECTOR_PROTOCOL : WEB_LAYER_PROTOCOL,
      TOKEN_PROTOCOL_PREFIX + this.#token,
    ]);
    this.#socket = socket;
    this.#opened = false;
    socket.onopen = () => this.#onOpen(socket);
    socket.onmessage = (event) => this.#onMessage(String(event.data));
    socket.onclose = (event) => this.#onClose(socket, event.code);
  }

  /** Closes for good; calls still waiting are rejected. */
  close() {
    clearTimeout(this.#retryTimer);
    clearTimeout(this.#hostInfoTimer);
    this.#setState('closed');
    const socket = this.#socket;
    this.#socket = null;
    socket?.close(1000, 'the page closed the bridge');
    this.#failPending('the bridge was closed', () => true);
  }

  /**
   * Calls a promise method; resolves with its data (undefined for none).
   * @param {string} plugin @param {string} method @param {object} [options]
   * @returns {Promise<any>}
   */
  call(plugin, method, options = {}) {
    const id = this.#newId('c');
    return this.#request(id, { type: 'call', id, plugin, method, options });
  }

  /**
   * Starts a kept call: `callback` gets every answer until the call is released. Resolves with
   * its callback id.
   * @param {string} plugin @param {string} method @param {object} options
   * @param {AnyKeptCallback} callback
   * @returns {Promise<string>}
   */
  keep(plugin, method, options, callback) {
    const id = this.#newId('k');
    const text = JSON.stringify({ type: 'call', id, plugin, method, options });
    if (tooLarge(text)) {
      return Promise.reject(
        new BridgeError(`the message is over ${MAX_MESSAGE_BYTES} bytes`, 'BAD_MESSAGE'),
      );
    }
    this.#kept.set(id, { text, callback });
    this.#send(text);
    return Promise.resolve(id);
  }

  /**
   * Listens to an event of a plugin.
   * @param {string} plugin @param {string} eventName @param {(data: any) => void} listener
   * @returns {Promise<ListenerHandle>}
   */
  addListener(plugin, eventName, listener) {
    const id = this.#newId('l');
    const text = JSON.stringify({
      type: 'call',
      id,
      plugin,
      method: 'addListener',
      options: { eventName },
    });
    this.#kept.set(id, { text, callback: (data) => data !== undefined && listener(data) });
    this.#send(text);
    return Promise.resolve({
      remove: async () => {
        if (!this.#kept.delete(id)) return;
        await this.call(plugin, 'removeListener', { eventName, callbackId: id });
      },
    });
  }

  /** @param {string} plugin @returns {Promise<void>} */
  removeAllListeners(plugin) {
    return this.call(plugin, 'removeAllListeners');
  }

  /**
   * Runs a device action; resolves with its data, rejects with its message.
   * @param {string} action @param {object} [args] @returns {Promise<any>}
   */
  device(action, args = {}) {
    const id = this.#newId('d');
    return this.#request(id, { type: 'device', id, action, args });
  }

  /**
   * A plugin by web name: every property is a method of it. Kept methods take
   * `(options?, callback)`.
   * @param {string} webName @returns {any}
   */
  plugin(webName) {
    const kept = KEPT_METHODS[webName] ?? [];
    return new Proxy(Object.create(null), {
      get: (_target, name) => {
        // Not a thenable, so that a plugin can be returned from an async function.
        if (typeof name !== 'string' || name === 'then') return undefined;
        if (name === 'addListener') {
          return (/** @type {string} */ eventName, /** @type {(data: any) => void} */ listener) =>
            this.addListener(webName, eventName, listener);
        }
        if (kept.includes(name)) {
          return (/** @type {any} */ options, /** @type {AnyKeptCallback} */ callback) =>
            typeof options === 'function'
              ? this.keep(webName, name, {}, options)
              : this.keep(webName, name, options ?? {}, callback);
        }
        return (/** @type {object | undefined} */ options) =>
          this.call(webName, name, options ?? {});
      },
    });
  }

  /** @param {string} prefix */
  #newId(prefix) {
    return `${prefix}${this.#nextId++}`;
  }

  /** @param {Bridge['state']} state */
  #setState(state) {
    if (this.#state === state) return;
    this.#state = state;
    this.dispatchEvent(new CustomEvent('state', { detail: state }));
  }

  /** @param {string} id @param {object} message */
  #request(id, message) {
    return new Promise((resolve, reject) => {
      const text = JSON.stringify(message);
      if (tooLarge(text)) {
        reject(new BridgeError(`the message is over ${MAX_MESSAGE_BYTES} bytes`, 'BAD_MESSAGE'));
        return;
      }
      const pending = { resolve, reject, text, sent: false };
      this.#pending.set(id, pending);
      pending.sent = this.#send(text);
    });
  }

  /**
   * Sends when open; what cannot go now goes out when the connection is open and its host known.
   * @param {string} text @param {boolean} [early] sends while the host is still being asked
   */
  #send(text, early = false) {
    if (this.#state !== 'open' && !(early && this.#state === 'connecting')) return false;
    if (this.#socket?.readyState !== 1) return false;
    this.#socket.send(text);
    this.dispatchEvent(new CustomEvent('sent', { detail: JSON.parse(text) }));
    return true;
  }

  /**
   * The socket opened: asks the host which process it is before anything else goes out.
   * @param {WebSocket} socket
   */
  #onOpen(socket) {
    if (socket !== this.#socket) return;
    this.#opened = true;
    this.#retryMs = FIRST_RETRY_MS;
    const id = this.#newId('h');
    this.#hostInfoId = id;
    this.#hostInfoTimer = setTimeout(() => this.#onHostInfo(id, undefined), HOST_INFO_WAIT_MS);
    this.#send(JSON.stringify({ type: 'device', id, action: 'host.info' }), true);
  }

  /**
   * The answer to host.info (undefined: none, or a host without the action). Calls made while
   * the host was away go out now, unless the host is another process than before: they were
   * meant for that one, so they are rejected.
   * @param {string} id @param {any} data
   */
  #onHostInfo(id, data) {
    if (id !== this.#hostInfoId) return;
    this.#hostInfoId = null;
    clearTimeout(this.#hostInfoTimer);
    const known =
      data && typeof data.instance === 'string'
        ? { instance: data.instance, startedAt: String(data.startedAt ?? '') }
        : null;
    const restarted =
      known !== null && this.#host !== null && this.#host.instance !== known.instance;
    if (known) this.#host = known;
    if (restarted) {
      this.#failPending(
        'the host restarted before this call went out',
        (pending) => !pending.sent,
        'HOST_RESTARTED',
      );
    }
    this.#setState('open');
    if (known) this.dispatchEvent(new CustomEvent('host', { detail: { ...known, restarted } }));
    // Listeners and kept calls live on the host per connection: register them again.
    for (const kept of this.#kept.values()) this.#send(kept.text);
    for (const pending of this.#pending.values()) {
      if (!pending.sent) pending.sent = this.#send(pending.text);
    }
  }

  /** @param {string} text */
  #onMessage(text) {
    /** @type {any} */
    let message;
    try {
      message = JSON.parse(text);
    } catch {
      return;
    }
    this.dispatchEvent(new CustomEvent('message', { detail: message }));
    const id = typeof message.id === 'string' ? message.id : undefined;
    if (id !== undefined && id === this.#hostInfoId) {
      return this.#onHostInfo(
        id,
        message.type === 'device-result' && message.ok ? message.data : undefined,
      );
    }
    switch (message.type) {
      case 'journal':
        this.dispatchEvent(new CustomEvent('journal', { detail: message.entry }));
        return;
      case 'app':
        // The app was terminated (its calls answered, its listeners gone) or launched again: a
        // new web layer, which gets the listeners and kept calls again, as after a reconnect.
        if (message.state === 'running')
          for (const kept of this.#kept.values()) this.#send(kept.text);
        this.dispatchEvent(new CustomEvent('app', { detail: { state: message.state } }));
        return;
      case 'error':
        if (id === undefined) {
          this.dispatchEvent(new CustomEvent('protocol-error', { detail: message }));
          return;
        }
        this.#kept.delete(id);
        return this.#settle(id, undefined, new BridgeError(message.message, message.code));
      case 'resolve':
        return this.#settle(id, message.data);
      case 'reject':
        return this.#settle(id, undefined, new BridgeError(message.message));
      case 'unimplemented':
        return this.#settle(id, undefined, new BridgeError(message.message, 'UNIMPLEMENTED'));
      case 'event':
        if (id !== undefined) this.#kept.get(id)?.callback(message.data ?? {});
        return;
      case 'released':
        if (id !== undefined) this.#kept.delete(id);
        return;
      case 'device-result':
        if (message.ok) return this.#settle(id, message.data);
        return this.#settle(id, undefined, new BridgeError(message.message));
    }
  }

  /** @param {string | undefined} id @param {any} data @param {BridgeError} [error] */
  #settle(id, data, error) {
    if (id === undefined) return;
    const pending = this.#pending.get(id);
    if (pending) {
      this.#pending.delete(id);
      if (error) pending.reject(error);
      else pending.resolve(data);
      return;
    }
    const kept = this.#kept.get(id);
    if (kept) {
      if (error) kept.callback(undefined, { message: error.message, code: error.code });
      else kept.callback(data);
    }
  }

  /** @param {WebSocket} socket @param {number} code */
  #onClose(socket, code) {
    if (socket !== this.#socket) return;
    this.#socket = null;
    this.#hostInfoId = null;
    clearTimeout(this.#hostInfoTimer);
    // What went out on this connection will not be answered on the next one.
    this.#failPending('the connection to the bridge was lost', (pending) => pending.sent);
    if (this.#state === 'closed') return;
    if (code === REPLACED_CLOSE_CODE) {
      this.#setState('replaced');
      this.#failPending('another page took over the bridge', () => true);
      return;
    }
    this.#setState('retrying');
    if (this.#opened) {
      this.#scheduleRetry();
      return;
    }
    // A browser does not tell why an upgrade failed: a plain request to the same URL with the
    // token does (401 for a token the host does not hold, 426 for the one it holds).
    this.#tokenRefused().then((refused) => {
      if (this.#state !== 'retrying' || this.#socket !== null) return;
      if (!refused) {
        this.#scheduleRetry();
        return;
      }
      this.#setState('unauthorized');
      this.#failPending(
        "the host refuses this page's token: it holds another one (open the URL it printed)",
        () => true,
        'UNAUTHORIZED',
      );
    });
  }

  #scheduleRetry() {
    this.#retryTimer = setTimeout(() => this.connect(), this.#retryMs);
    this.#retryMs = Math.min(this.#retryMs * 2, LAST_RETRY_MS);
  }

  /** Whether the host answers the token with 401; false when it cannot tell. */
  async #tokenRefused() {
    if (!this.#fetchImpl) return false;
    try {
      const url = new URL(this.#url);
      url.protocol = url.protocol === 'wss:' ? 'https:' : 'http:';
      const response = await this.#fetchImpl(url.href, {
        cache: 'no-store',
        credentials: 'omit',
        headers: { Authorization: `Bearer ${this.#token}` },
      });
      return response.status === 401;
    } catch {
      return false; // the host is away, or another origin's: retry as before
    }
  }

  /**
   * @param {string} reason @param {(pending: Pending) => boolean} which
   * @param {string} [code]
   */
  #failPending(reason, which, code = 'CONNECTION_LOST') {
    for (const [id, pending] of [...this.#pending]) {
      if (!which(pending)) continue;
      this.#pending.delete(id);
      pending.reject(new BridgeError(reason, code));
    }
  }
}

/**
 * A loopback name and a port, as the host listens: "127.0.0.1:8417", "localhost:8417",
 * "[::1]:8417".
 */
const LOOPBACK_HOST = /^(?:localhost|127\.0\.0\.1|\[::1\]):([1-9][0-9]{0,4})$/i;

/**
 * The WebSocket URL of the bridge of the host at `host` ("127.0.0.1:8417"); the token goes to
 * `new Bridge({url, token})`. The host listens on the loopback addresses only, so anything else
 * is refused with a TypeError.
 * @param {string} host
 */
export function bridgeUrl(host) {
  const port = LOOPBACK_HOST.exec(host)?.[1];
  if (port === undefined || Number(port) > 65535) {
    throw new TypeError(
      "the bridge's host must be a loopback name with a port, such as 127.0.0.1:8417, " +
        `not "${host}"`,
    );
  }
  return `ws://${host}/bridge`;
}

/** @param {string} text */
function tooLarge(text) {
  // Cheap first: a UTF-8 byte is at least one and at most three per UTF-16 unit.
  if (text.length * 3 <= MAX_MESSAGE_BYTES) return false;
  return (
    text.length > MAX_MESSAGE_BYTES || new TextEncoder().encode(text).length > MAX_MESSAGE_BYTES
  );
}

/**
 * The three plugins of this application, typed.
 * @param {Bridge} bridge
 * @returns {Plugins}
 */
export function pluginsOf(bridge) {
  return {
    FirebaseAnalytics: bridge.plugin('FirebaseAnalytics'),
    FirebaseMessaging: bridge.plugin('FirebaseMessaging'),
    FirebaseRemoteConfig: bridge.plugin('FirebaseRemoteConfig'),
  };
}
