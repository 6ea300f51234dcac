// @ts-check
// A Node client of the host's bridge: the web side of the bridge (web/bridge.js) over the `ws`
// package's WebSocket, with the plugins typed, the device and the journal. It is the host's web
// layer while it is connected: a page that opens the bridge takes it over, and the other way round.
import { WebSocket } from 'ws';
import { Bridge, pluginsOf } from '../../web/bridge.js';
import { Device } from './device.js';
import { EventLog } from './events.js';
import { Journal } from './journal.js';
import { AppLifecycle } from './lifecycle.js';
import { sendMessage } from './rest.js';
import { until } from './wait.js';

/** `ws`'s WebSocket, whose errors (a refused upgrade, say) end as the close the bridge acts on. */
class NodeWebSocket extends WebSocket {
  /** @param {string | URL} url @param {string[]} protocols */
  constructor(url, protocols) {
    super(url, protocols);
    // Without a listener an EventEmitter throws its 'error'; the 'close' that follows is enough.
    this.on('error', () => {});
  }
}

export class Client {
  /** @type {EventLog} */ #events = new EventLog();
  /**
   * Listeners the client holds for its waits, by "plugin event".
   * @type {Map<string, Promise<unknown>>}
   */
  #recording = new Map();

  /**
   * @param {Bridge} bridge
   * @param {{origin: string, token: string, projectId: string}} [host] the host whose send API
   *   the device's push uses
   */
  constructor(bridge, host) {
    this.bridge = bridge;
    /** @type {import('./index.js').Plugins} */
    this.plugins = pluginsOf(bridge);
    // bridge.js registers its listeners again when a relaunched app runs; the device's lifecycle
    // steps wait for that.
    this.lifecycle = new AppLifecycle();
    bridge.addEventListener('app', (event) =>
      this.lifecycle.note(/** @type {CustomEvent} */ (event).detail.state),
    );
    const run = /** @type {import('./index.js').RunAction} */ (
      (action, args) => bridge.device(action, args)
    );
    this.device = new Device(run, {
      lifecycle: this.lifecycle,
      send: host && ((message) => sendMessage(host, message)),
    });
    this.journal = new Journal(run);
  }

  /**
   * Waits for a listener event of a plugin that no earlier wait returned: one that came since the
   * client first waited for that event, or one that comes (events held while nobody listened
   * count too).
   * @param {string} plugin @param {string} event
   * @param {{data?: object, where?: (data: any) => boolean, timeoutMs?: number}} [options]
   */
  async waitForEvent(plugin, event, options = {}) {
    const key = `${plugin} ${event}`;
    if (!this.#recording.has(key)) {
      this.#recording.set(
        key,
        this.bridge.addListener(plugin, event, (data) => this.#events.record(plugin, event, data)),
      );
    }
    await this.#recording.get(key);
    return this.#events.waitFor(plugin, event, options);
  }

  /** Closes the connection; calls still waiting are rejected. */
  close() {
    this.bridge.close();
  }
}

/**
 * Connects a client to the host's bridge and waits until it is open.
 * @param {{bridgeUrl: string, token: string, origin?: string, projectId?: string}} host a started
 *   host, or the bridge's ws: URL and the token (the device's push then has no send API)
 * @param {{timeoutMs?: number}} [options]
 * @returns {Promise<Client>}
 */
export async function connect(host, { timeoutMs = 10000 } = {}) {
  const bridge = new Bridge({
    url: host.bridgeUrl,
    token: host.token,
    WebSocketImpl: /** @type {any} */ (NodeWebSocket),
  });
  bridge.connect();
  try {
    await until(
      () => {
        if (bridge.state === 'unauthorized') throw new Error('the host refuses the token');
        return bridge.state === 'open';
      },
      {
        timeoutMs,
        what: () => `the bridge at ${host.bridgeUrl} to open (it is ${bridge.state})`,
      },
    );
  } catch (error) {
    bridge.close();
    throw error;
  }
  const { origin, token, projectId } = host;
  return new Client(
    bridge,
    origin && token && projectId ? { origin, token, projectId } : undefined,
  );
}
