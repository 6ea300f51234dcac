// The web side of the bridge (web/bridge.js), as a page or a bundler imports it from the kit:
// `import { Bridge, pluginsOf } from 'app-host-test-kit/bridge'`.
import type {
  CallError,
  DeviceAction,
  DeviceArgs,
  DeviceData,
  ListenerHandle,
  Plugins,
} from '../../web/types/index.js';

export type { CallError, ListenerHandle, Plugins } from '../../web/types/index.js';

/** The close code with which the host hands the bridge to a newer page; no reconnect after it. */
export declare const REPLACED_CLOSE_CODE: 4000;
/** The subprotocol of a web layer; the host answers the upgrade with it. */
export declare const WEB_LAYER_PROTOCOL: 'app-bridge';
/** The subprotocol of an inspector, which watches the web layer and never takes it. */
export declare const INSPECTOR_PROTOCOL: 'app-inspector';
/** The subprotocol that carries the token: "token.<token>". */
export declare const TOKEN_PROTOCOL_PREFIX: 'token.';
/** The largest message the host reads (bytes of UTF-8). */
export declare const MAX_MESSAGE_BYTES: number;

/** A call that the plugin rejected or the bridge refused. */
export declare class BridgeError extends Error {
  constructor(message: string, code?: string);
  /**
   * The bridge's error code, or "UNIMPLEMENTED", "CONNECTION_LOST", "HOST_RESTARTED",
   * "UNAUTHORIZED".
   */
  code: string | undefined;
}

export type BridgeState =
  | 'idle'
  | 'connecting'
  | 'open'
  | 'retrying'
  | 'replaced'
  | 'unauthorized'
  | 'closed';

/** Which host process answers: `host.info`. */
export interface HostInstance {
  instance: string;
  startedAt: string;
}

export interface BridgeOptions {
  /** The bridge's ws: URL (see bridgeUrl). */
  url: string;
  /** The host's token, offered as the subprotocol "token.<token>" beside "app-bridge". */
  token: string;
  /**
   * Connect as an inspector ("app-inspector"): a copy of every message to and from the web layer
   * arrives as an "inspect" message, device actions and the journal work, plugin calls are
   * refused, and the page that holds the web layer keeps it.
   */
  inspector?: boolean;
  WebSocketImpl?: typeof WebSocket;
  fetchImpl?: typeof fetch;
}

/**
 * Events: "state", "message", "sent", "journal", "protocol-error", "host" (CustomEvent, the
 * value in `detail`).
 */
export declare class Bridge extends EventTarget {
  constructor(options: BridgeOptions);
  /**
   * With the token of the page's fragment ("#token=..."), of the host that served the page or of
   * the host the fragment names ("&host=127.0.0.1:8417"). Null without a token; a TypeError for a
   * host that is not a loopback name with a port.
   */
  static fromLocation(
    location?: Pick<Location, 'hash' | 'host' | 'protocol'>,
    options?: { inspector?: boolean },
  ): Bridge | null;
  readonly state: BridgeState;
  /** Whether it connects as an inspector. */
  readonly inspector: boolean;
  /** The WebSocket URL it connects to (without the token). */
  readonly url: string;
  readonly host: HostInstance | null;
  connect(): void;
  close(): void;
  call(plugin: string, method: string, options?: object): Promise<any>;
  keep(
    plugin: string,
    method: string,
    options: object,
    callback: (data: any, error?: CallError) => void,
  ): Promise<string>;
  addListener(
    plugin: string,
    eventName: string,
    listener: (data: any) => void,
  ): Promise<ListenerHandle>;
  removeAllListeners(plugin: string): Promise<void>;
  device<A extends DeviceAction>(action: A, args?: DeviceArgs<A>): Promise<DeviceData<A>>;
  device(action: string, args?: object): Promise<any>;
  plugin(webName: string): any;
}

/**
 * The ws: URL of the bridge of the host at `host` ("127.0.0.1:8417"); the token goes to
 * `new Bridge({url, token})`.
 */
export declare function bridgeUrl(host: string): string;

/** The three plugins of this application, typed. */
export declare function pluginsOf(bridge: Bridge): Plugins;
